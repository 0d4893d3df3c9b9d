// The regeneration host: the configuration a game hands over, the state it
// keeps for the whole process (project tree, build folder, resolved tools,
// generator log) and the project-root discovery. Plain functions over one
// module record, g_codegen_host; only one job of the launcher touches it at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {

// What a game hands to quillon_codegen_host_apply. Texts are borrowed and
// must outlive the host; null or empty selects the default noted.
struct QuillonCodegenHostConfig {
  const char *display_name;      // "Game"
  const char *project_root_env;  // "QUILLON_PROJECT_ROOT"
  const char *build_dir_env;     // "QUILLON_BUILD_DIR"
  const char *force_setup_env;   // "QUILLON_FORCE_SETUP"
  const char *cli_path;          // "quillon/quillon_cli.py"
  const char *root_marker;       // "recomp/bank00.cfg"
  const char *cfg_dir;           // "recomp"
  const char *out_dir;           // "src/gen"
  const char *funcs_h;           // null: "recomp/funcs.h"; empty: no header argument
  const char *sources_marker;    // "src/gen/dispatch_v2.c"
  const char *build_dir;         // "build"
  const char *cmake_target;      // required
  const char *exe_name;          // required
  const char *expected_crc32;    // optional
  const char *expected_sha256;   // optional
  uint32_t cfg_roots;            // nonzero: " --cfg-roots"
  const char *rebuild_hint;      // tooltip of generate-and-rebuild
  const char *manual_hint;       // tooltip of generate-only
};

// Progress sink: fraction 0..1 (negative leaves the bar as it is) and a text or null.
typedef void (*QuillonProgressFn)(void *user, float fraction, const char *message);

// 1 when the generated sources are missing (0 when they exist, when the
// configuration lacks a target or executable name, or when no project root is found).
int quillon_codegen_host_sources_missing(const QuillonCodegenHostConfig *cfg);

// The program handles --rebuild-progress: the deferred rebuild opens its
// progress window with it on a desktop.
void quillon_codegen_host_offer_progress_window(int on);

}  // extern "C"

// ---- host state (one per process; a reset is one assignment)
struct CodegenHostState {
  const QuillonCodegenHostConfig *cfg = nullptr;
  int ready = 0;
  char project_root[1024] = {};
  char exe_dir[1100] = {};
  char toolchain_root[1100] = {};
  char cmake[512] = {};
  char python[512] = {};
  char cli_path[1100] = {};
  char build_dir[1100] = {};
  char exe_path[1100] = {};
  char helper_path[1100] = {};
  char display[128] = {};
  char cfg_dir[256] = {};
  char out_dir[256] = {};
  char funcs_h[256] = {};
  char cmake_target[256] = {};
  int has_funcs_h = 0;
  int cfg_roots = 0;
  int relaunch_is_helper = 0;
  // The program can show the rebuild's progress window (--rebuild-progress).
  int progress_window = 0;
};
extern CodegenHostState g_codegen_host;

// Configuration texts with their defaults applied.
const char *cfg_text(const char *value, const char *fallback);
const char *cfg_project_root_env();
const char *cfg_cli_path();
const char *cfg_root_marker();
// A switch of the rebuild read through the cached switch reader (its name may
// come from the configuration, so one cached switch per name). Null when unset.
const char *rebuild_switch(const char *name);

// Joins two path parts with one "/" (none when `a` is empty or already ends
// in one). False, with an empty output, when the result does not fit.
bool join_path(const char *a, const char *b, char *out, size_t out_size);
bool is_file(const char *path);
bool is_dir(const char *path);
// Creates the folder and its missing parents (failures ignored); true when it then is a folder.
bool make_dirs(const char *path);
// Removes a file tree without following links. True when nothing is left.
bool remove_tree(const char *path);

// g_codegen_host.exe_dir without its trailing "/." (empty when unknown).
std::string exe_folder();

// 1 when the folder holds the generator script and the root marker as files.
int looks_like_project_root(const char *folder);
// Finds the project root: the folder the project-root variable names, then
// the executable's folder and its ancestors, then the working folder and its
// ancestors (eight folders each); a folder that others may write to is never
// taken. 1 with g_codegen_host.project_root set, else 0 and g_codegen_host.project_root unchanged.
int discover_project_root();
// The next folder up ("/" stays "/"); out has the same capacity as the input's.
void parent_dir(const char *path, char *out, size_t out_size);

// 1 when the file was last written later than the rebuilt executable g_codegen_host.exe_path.
int file_is_newer(const char *path);

// Tests: forget every configuration and path of the host state.
void codegen_host_reset_for_tests();
