/*
 * Checks the ROM, runs the generator as a child process and turns its output into progress
 * reports, a log and one failure text. host_prepare_generate clears what the last run captured,
 * opens the log and calls run_generate, which cuts the child's output into lines.
 * handle_progress_line tells plain text from JSON events, and step_log_line keeps a hint and
 * recent error lines in the buffers below. run_generate reads those buffers once the child has
 * ended. They have no lock, so only one run may be active at a time.
 */
#include "rebuild/generate_job.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/platform/child_process.h"
#include "rebuild/json_text.h"
#include "rebuild/toolchain.h"
#include "runtime/cart/rom_identity.h"

char g_step_log_path[1400];
// Opened by the first run that has a build folder and then kept open, so later runs append to the
// same file.
FILE *g_step_log = nullptr;
char g_step_hint[240];
// Holds the latest six error lines, oldest first, each cut to 199 characters.
char g_step_errs[6][200];
char g_generator_error[400];  // the generator's last "error" event
int g_step_err_n = 0;

namespace {

constexpr const char *kStepName = "quillon generate";
// The generator's exit status for a file that is not a cartridge image.
constexpr int kGeneratorNotARom = 4;
constexpr const char *kFutureFilesHint =
    "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . -exec "
    "touch {} +";

void report(QuillonProgressFn progress, void *user, float f, const char *msg) {
  if (progress) progress(user, f, msg);
}

void set_err(char *err, size_t size, const char *text) {
  if (err && size) std::snprintf(err, size, "%s", text);
}

// Appends while the text so far plus `slack` stays below the buffer's size.
void append_if_room(char *err, size_t size, size_t slack, const char *fmt, const char *arg) {
  // With a size of 100 and a slack of 8, a text of 91 characters is still extended and one of 92
  // is not. snprintf cuts whatever exceeds the space left.
  size_t n = std::strlen(err);
  if (n + slack >= size) return;
  std::snprintf(err + n, size - n, fmt, arg);
}

}  // namespace

void step_log_line(const char *line) {
  std::fprintf(stderr, "  %s\n", line);
  if (g_step_log) {
    std::fprintf(g_step_log, "%s\n", line);
    // Flushed line by line so that the log is current while the generator is still running.
    std::fflush(g_step_log);
  }
  // The first match wins; the hint stays until the next run clears it.
  if (!g_step_hint[0] && std::strstr(line, "still dirty after 100 tries"))
    std::snprintf(g_step_hint, sizeof g_step_hint, "%s", kFutureFilesHint);
  static const char *const kErrorWords[] = {"error",  "Error",       "ERROR",
                                            "FAILED", "undefined reference", "fatal",
                                            "No such file", "ninja: build stopped"};
  // Plain, case-sensitive substring tests, so a line such as "0 errors" is kept too. The break
  // stores a line once even if several words match.
  for (const char *w : kErrorWords) {
    if (!std::strstr(line, w)) continue;
    if (g_step_err_n == 6) {
      // Moves entries 1 to 5 down to 0 to 4, which drops the oldest and frees the last slot for
      // the new line.
      std::memmove(g_step_errs[0], g_step_errs[1], sizeof g_step_errs[0] * 5);
      g_step_err_n = 5;
    }
    std::snprintf(g_step_errs[g_step_err_n++], sizeof g_step_errs[0], "%s", line);
    break;
  }
}

void handle_progress_line(const char *line, QuillonProgressFn progress, void *user) {
  if (!line || !*line) return;
  if (line[0] != '{') {
    step_log_line(line);
    return;
  }
  if (!progress) return;
  char event[64];
  json_get_string(line, "event", event, sizeof event);
  if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
    static char message[4096];  // the worker thread's only; too large for its stack frame budget
    if (!json_get_string(line, "message", message, sizeof message)) return;
    // Kept apart from the error lines because run_generate shows it as the whole reason when the
    // generator reports that the file is not a cartridge image.
    if (event[0] == 'e') std::snprintf(g_generator_error, sizeof g_generator_error, "%.399s", message);
    step_log_line(message);
    progress(user, -1.0f, message);
  } else if (std::strcmp(event, "phase") == 0) {
    char message[4096], phase[256];
    json_get_string(line, "message", message, sizeof message);
    json_get_string(line, "phase", phase, sizeof phase);
    double pct = -1;
    // An event without a percentage passes a negative fraction, which leaves the bar where it is.
    if (!json_get_number(line, "pct", &pct)) pct = -1;
    const char *text = message[0] ? message : phase[0] ? phase : nullptr;
    progress(user, float(pct), text);
  }
}

// Each value is an element of its own, so a ROM path with spaces stays one argument. The path must
// not be null, since it becomes a std::string.
std::vector<std::string> generate_command(const char *rom_path) {
  const CodegenHostState &h = g_codegen_host;
  std::vector<std::string> argv = {h.python, h.cli_path,  "generate",  "--project-root", h.project_root,
                                   "--rom",  rom_path,    "--cfg-dir", h.cfg_dir,        "--out-dir",
                                   h.out_dir};
  if (h.has_funcs_h) {
    argv.push_back("--funcs-h");
    argv.push_back(h.funcs_h);
  }
  if (h.cfg_roots) argv.push_back("--cfg-roots");
  if (h.cfg && h.cfg->expected_crc32 && *h.cfg->expected_crc32) {
    argv.push_back("--expected-crc32");
    argv.push_back(std::string(h.cfg->expected_crc32).substr(0, 95));
  }
  if (h.cfg && h.cfg->expected_sha256 && *h.cfg->expected_sha256) {
    argv.push_back("--expected-sha256");
    argv.push_back(std::string(h.cfg->expected_sha256).substr(0, 159));
  }
  // Asks for the JSON lines that handle_progress_line interprets.
  argv.push_back("--json-progress");
  return argv;
}

int run_generate(const char *rom_path, QuillonProgressFn progress, void *user, char *err, size_t err_size) {
  ChildPipe child;
  if (!child_spawn_reading(generate_command(rom_path), g_codegen_host.project_root, &child)) {
    set_err(err, err_size, "Failed to spawn quillon generate.");
    return 0;
  }
  char chunk[512];
  char line[1024];
  // Lives outside the read loop because a line may span several chunks.
  size_t len = 0;
  while (true) {
    ssize_t got = read(child.out_fd, chunk, sizeof chunk);
    // A signal that interrupts the read is not the end of the output, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; i++) {
      char c = chunk[i];
      if (c == '\r') continue;
      if (c == '\n') {
        line[len] = 0;
        handle_progress_line(line, progress, user);
        len = 0;
      } else if (len < sizeof line - 1) {
        line[len++] = c;
      }
    }
  }
  // Output that ends without a newline still has its last line handled.
  if (len) {
    line[len] = 0;
    handle_progress_line(line, progress, user);
  }
  // Called only after the output has been read to its end, so the child cannot be stuck writing to
  // a full pipe while this process waits for it.
  int code = child_finish(&child);
  if (code == 0) return 1;
  if (code == 3) {
    set_err(err, err_size, "ROM verification failed (wrong dump).");
    return 0;
  }
  if (code == kGeneratorNotARom) {
    std::snprintf(err, err_size, "%s", g_generator_error[0] ? g_generator_error : "The file is not a ROM.");
    return 0;
  }
  if (err && err_size) {
    std::snprintf(err, err_size, "%s failed (exit %d).", kStepName, code);
    if (g_step_hint[0]) append_if_room(err, err_size, 8, "\n%s", g_step_hint);
    // The newest error line comes first, then the one before it, each cut to 120 characters to
    // keep the launcher's text short. Standard error gets the full list further down.
    if (g_step_err_n >= 1) append_if_room(err, err_size, 8, "\n%.120s", g_step_errs[g_step_err_n - 1]);
    if (g_step_err_n >= 2) append_if_room(err, err_size, 8, "\n%.120s", g_step_errs[g_step_err_n - 2]);
    append_if_room(err, err_size, 12, "\nLog: %s", g_step_log_path);
  }
  std::fprintf(stderr, "quillon-codegen: %s failed (exit %d)\n", kStepName, code);
  if (g_step_hint[0]) std::fprintf(stderr, "quillon-codegen: %s\n", g_step_hint);
  for (int i = 0; i < g_step_err_n; i++) std::fprintf(stderr, "quillon-codegen:   %s\n", g_step_errs[i]);
  std::fprintf(stderr, "quillon-codegen: full log: %s\n", g_step_log_path);
  return 0;
}

extern "C" int host_prepare_generate(const char *rom_path, char *out, size_t out_size, char *err, size_t err_size,
                                     QuillonProgressFn progress, void *user) {
  if (!g_codegen_host.ready) {
    set_err(err, err_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!rom_path || !*rom_path) {
    set_err(err, err_size, "No ROM selected.");
    return 0;
  }
  // A file the game cannot run is refused now, not after the long build.
  char refusal[1400];
  if (!quillon_rom_check_file(rom_path, true, refusal, sizeof refusal)) {
    set_err(err, err_size, refusal);
    return 0;
  }
  char reason[256];
  // Resolved again for each run, because the tools may have been installed after the host was
  // configured.
  if (!resolve_tools(reason, sizeof reason)) {
    set_err(err, err_size, reason);
    return 0;
  }
  // Must happen before the generator starts, or a failure could be explained with lines from an
  // earlier run.
  g_step_hint[0] = 0;
  g_step_err_n = 0;
  g_generator_error[0] = 0;
  if (!g_step_log && g_codegen_host.build_dir[0]) {
    make_dirs(g_codegen_host.build_dir);
    if (join_path(g_codegen_host.build_dir, "quillon_rebuild.log", g_step_log_path, sizeof g_step_log_path))
      g_step_log = std::fopen(g_step_log_path, "a");
  }
  if (g_step_log) {
    std::fprintf(g_step_log, "\n==== %s ====\n", kStepName);
    std::fflush(g_step_log);
  }
  std::fprintf(stderr, "quillon-codegen: ==== %s ====\n", kStepName);
  report(progress, user, 0.02f, "Starting the generator…");
  if (!run_generate(rom_path, progress, user, err, err_size)) return 0;
  if (out && out_size) std::snprintf(out, out_size, "%s", rom_path);
  report(progress, user, 1.0f, "Generate complete");
  return 1;
}

void generate_job_reset_for_tests() {
  if (g_step_log) std::fclose(g_step_log);
  g_step_log = nullptr;
  g_step_log_path[0] = g_step_hint[0] = 0;
  g_step_err_n = 0;
}
