// The generate job: runs the generator script on the player's ROM with the
// resolved Python, reads its JSON-lines progress from standard output while it
// runs, logs its output to "quillon_rebuild.log" in the build folder, keeps a
// recognised hint and the last error lines, and turns a failure into one
// short reason for the launcher.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "rebuild/codegen_host.h"

extern char g_step_log_path[1400];
extern FILE *g_step_log;
extern char g_step_hint[240];
extern char g_step_errs[6][200];
extern int g_step_err_n;

extern "C" {
// 1 and the ROM path in the output when the generator succeeded; else 0 and the reason.
int host_prepare_generate(const char *rom_path, char *out, size_t out_size, char *err, size_t err_size,
                          QuillonProgressFn progress, void *user);
}

// The generator's argument vector for the ROM.
std::vector<std::string> generate_command(const char *rom_path);
// 1 when the generator exited with 0; else 0 and the reason.
int run_generate(const char *rom_path, QuillonProgressFn progress, void *user, char *err, size_t err_size);
// Interprets one line of the generator's output.
void handle_progress_line(const char *line, QuillonProgressFn progress, void *user);
// Logs one line and captures the hint and error lines in it.
void step_log_line(const char *line);
// Tests: closes the log and forgets the captured lines.
void generate_job_reset_for_tests();
