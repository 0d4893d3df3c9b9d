// The deferred rebuild: the running program cannot be rebuilt under itself,
// so the rebuild job only prepares the build folder and writes a POSIX sh
// script, "recomp_deferred_rebuild.sh", that the relaunch starts in a session
// of its own just before the program exits. The script waits for the
// program's process to end, configures the build tree with Ninja in Release
// mode when it has none, builds the game's target, leaves
// "quillon_rebuild_failed.txt" on failure, and starts the rebuilt program with
// "--launcher". Its output goes both to the terminal the setup was started
// from and to "quillon_rebuild.log"; on a desktop it also opens the progress
// window (`progress_viewer` started with --rebuild-progress).
#pragma once
#include <cstddef>
#include <string>

#include "rebuild/codegen_host.h"

extern "C" {
// 1 and the script's path in the output when the script was written; else 0 and the reason.
int host_rebuild_game(const char *rom_path, char *out, size_t out_size, char *err, size_t err_size,
                      QuillonProgressFn progress, void *user);
}

// The text in single quotes for sh: every ' becomes '\'' (nothing inside is special).
std::string sh_quote(const char *text);
// The script for the current host state, waiting for process `parent_pid`;
// `progress_viewer`: the program that shows the progress window (empty: none).
std::string rebuild_script_text(long parent_pid, const char *progress_viewer = "");
// Normalised form of a folder for comparing build trees: "\" as "/", no
// doubled "/", no trailing "/" (case is kept: Linux names differ by case).
std::string normalise_tree_path(const char *path);
// Removes a build tree configured from another project folder (its
// CMakeCache.txt, CMakeFiles and the _deps sub-builds). True when it did.
bool drop_foreign_build_tree(const char *build_dir, const char *project_root);
