/*
 * Prepares a rebuild that runs after this program has exited. host_rebuild_game finds or fetches
 * the tools, clears a build tree that belongs to another folder, and writes a shell script whose
 * variables come from g_codegen_host. The script waits for this process, configures if needed,
 * builds and starts the game, logging as it goes. resolve_tools must have filled the host state
 * before the text is made, because the script's paths are fixed at that moment.
 */
#include "rebuild/rebuild_script.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/base/paths.h"
#include "rebuild/toolchain.h"
#include "runtime/base/file_replace.h"

namespace {

void report(QuillonProgressFn progress, void *user, float f, const char *msg) {
  if (progress) progress(user, f, msg);
}

void set_err(char *err, size_t size, const char *text) {
  if (err && size) std::snprintf(err, size, "%s", text);
}

// Each value passes through sh_quote, so a space, $ or quote in a path reaches the script as plain
// text and is not expanded.
void var_line(std::string &s, const char *name, const char *value) {
  s += name;
  s += "=";
  s += sh_quote(value);
  s += "\n";
}

// The value of CMAKE_HOME_DIRECTORY in a CMakeCache.txt; false when none.
bool cache_home(const char *cache_path, std::string *home) {
  FILE *f = std::fopen(cache_path, "r");
  if (!f) return false;
  char line[2048];
  bool found = false;
  static const char kKey[] = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  while (std::fgets(line, sizeof line, f)) {
    // sizeof counts the terminating zero, so one less compares just the key, and the rest of the
    // line is the folder.
    if (std::strncmp(line, kKey, sizeof kKey - 1) != 0) continue;
    *home = line + sizeof kKey - 1;
    while (!home->empty() && (home->back() == '\n' || home->back() == '\r')) home->pop_back();
    found = true;
    break;
  }
  std::fclose(f);
  return found;
}

}  // namespace

// A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote added
// and the string opened again: it's becomes 'it'\''s'. Null gives '', an empty word.
std::string sh_quote(const char *text) {
  std::string q = "'";
  for (const char *p = text ? text : ""; *p; p++) {
    if (*p == '\'') q += "'\\''";
    else q += *p;
  }
  return q + "'";
}

// "/a//b/" and "\a\b" both become "/a/b", while a lone "/" stays. The result stops at 1399
// characters, and null gives an empty string.
std::string normalise_tree_path(const char *path) {
  std::string out;
  for (const char *p = path ? path : ""; *p && out.size() < 1399; p++) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// CMake refuses a cache that was made for another source folder, as happens when a project is
// moved or copied. The tree is left alone when it has no cache, when the cache names no home, or
// when both paths normalise to the same text.
bool drop_foreign_build_tree(const char *build_dir, const char *project_root) {
  char cache[1400];
  if (!join_path(build_dir, "CMakeCache.txt", cache, sizeof cache) || !is_file(cache)) return false;
  std::string home;
  if (!cache_home(cache, &home) || normalise_tree_path(home.c_str()) == normalise_tree_path(project_root))
    return false;
  std::fprintf(stderr, "quillon-codegen: build tree was configured in another folder; reconfiguring for %s\n",
               project_root);
  std::remove(cache);
  std::string dir = build_dir;
  remove_tree((dir + "/CMakeFiles").c_str());
  std::string deps = dir + "/_deps";
  // The sub-builds under _deps are CMake projects with caches of their own, which record the old
  // folder too. The suffix has nine characters, so "sdl-subbuild" is removed while "sdl-src" stays
  // and need not be fetched again.
  if (DIR *d = opendir(deps.c_str())) {
    while (dirent *e = readdir(d)) {
      size_t n = std::strlen(e->d_name);
      if (n > 9 && std::strcmp(e->d_name + n - 9, "-subbuild") == 0) remove_tree((deps + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  return true;
}

// The variables come first, each quoted, and the fixed script body follows and refers to them by
// name. The body is a raw string, so none of its own $ or quotes need escaping here.
std::string rebuild_script_text(long parent_pid, const char *progress_viewer) {
  std::string s = "#!/bin/sh\n";
  std::string title = std::string(g_codegen_host.display) + " - rebuilding";
  // Comments cannot hold a line break; the title is only informative.
  for (char &c : title)
    if (c == '\n' || c == '\r') c = ' ';
  s += "# " + title + "\n";
  char pid[32];
  std::snprintf(pid, sizeof pid, "%ld", parent_pid);
  var_line(s, "PARENT_PID", pid);
  var_line(s, "CMAKE", g_codegen_host.cmake);
  var_line(s, "BUILD_DIR", g_codegen_host.build_dir);
  var_line(s, "EXE", g_codegen_host.exe_path);
  var_line(s, "ROOT", g_codegen_host.project_root);
  var_line(s, "TARGET", g_codegen_host.cmake_target);
  var_line(s, "GAME_NAME", g_codegen_host.display);
  var_line(s, "PACK", g_codegen_host.toolchain_root);
  var_line(s, "VIEWER", progress_viewer ? progress_viewer : "");
  // A pipeline's status is that of its last command, tee, so logged passes the real exit code
  // through the STATUS file and assumes 1 if that is missing. START is the log's size before this
  // run, which lets the window skip older output. A cache without build.ninja is a configure that
  // never finished, so it is cleared. Source files dated in the future are touched before
  // configuring, because ninja judges what is out of date by file times. env.sh is sourced before
  // CMake runs, so its settings reach the build.
  s += R"SH(LOG="$BUILD_DIR/quillon_rebuild.log"
FAILED="$BUILD_DIR/quillon_rebuild_failed.txt"
STATUS="$BUILD_DIR/quillon_rebuild_status.txt"
# What the player sees goes to the terminal the setup was started from and to the log.
say() {
  echo "$1"
  echo "$1" >>"$LOG"
}
logged() {
  { "$@" 2>&1; echo $? >"$STATUS"; } | tee -p -a "$LOG"
  code=1
  if [ -f "$STATUS" ]; then read -r code <"$STATUS"; fi
  rm -f "$STATUS"
  return "$code"
}
fail() {
  say ""
  say "$1"
  echo failed > "$FAILED"
  exit 1
}
START=$(wc -c <"$LOG" 2>/dev/null || echo 0)
rm -f "$FAILED"
if [ -n "$VIEWER" ] && [ -x "$VIEWER" ] && [ -z "$QUILLON_NO_REBUILD_WINDOW" ] &&
  { [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; }; then
  "$VIEWER" --rebuild-progress "$LOG" "$$" "$START" "$GAME_NAME" </dev/null >/dev/null 2>&1 &
fi
say "Waiting for $GAME_NAME to exit..."
while kill -0 "$PARENT_PID" 2>/dev/null; do
  sleep 1
done
if [ -n "$PACK" ] && [ -f "$PACK/env.sh" ]; then
  . "$PACK/env.sh"
fi
cd "$ROOT" || fail "The project folder is gone: $ROOT"
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && [ ! -f "$BUILD_DIR/build.ninja" ]; then
  rm -f "$BUILD_DIR/CMakeCache.txt"
  rm -rf "$BUILD_DIR/CMakeFiles"
fi
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  rm -f "$BUILD_DIR/build.ninja"
  for d in "$BUILD_DIR"/_deps/*-subbuild; do
    if [ -d "$d" ]; then rm -rf "$d"; fi
  done
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  find "$ROOT" -path "$BUILD_DIR" -prune -o -type f -newermt now -exec touch -c {} + 2>/dev/null
  say "Configuring..."
  logged "$CMAKE" -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release ||
    fail "Configure failed. The errors are above and in $LOG."
fi
say "Building..."
logged "$CMAKE" --build "$BUILD_DIR" --parallel --target "$TARGET" ||
  fail "Build failed. The errors are above and in $LOG."
rm -f "$FAILED"
say "Starting $GAME_NAME..."
"$EXE" --launcher 2>&1 | tee -p -a "$LOG"
)SH";
  return s;
}

// Nothing is built here: success means that the script is ready and the caller may exit. Each
// failing step puts its reason in err and returns 0.
extern "C" int host_rebuild_game(const char *, char *out, size_t out_size, char *err, size_t err_size,
                                 QuillonProgressFn progress, void *user) {
  // Cleared first and set again after the script is in place, so that no failure below leaves the
  // relaunch pointing at a helper.
  g_codegen_host.relaunch_is_helper = 0;
  if (!g_codegen_host.ready || !g_codegen_host.build_dir[0]) {
    set_err(err, err_size, "Project tree is not available.");
    return 0;
  }
  char reason[256];
  // Mode 1 downloads a pack when none is usable. It ends with its own resolve_tools call, so the
  // tool paths in g_codegen_host are filled in on either route.
  if (!resolve_tools(reason, sizeof reason)) {
    report(progress, user, 0.02f, "Toolchain missing — fetching…");
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user)) return 0;
  }
  if (!g_codegen_host.cmake[0]) {
    set_err(err, err_size, "CMake build environment is not available.");
    return 0;
  }
  // With the foreign cache gone the script finds no CMakeCache.txt, removes the old build.ninja
  // and configures anew.
  drop_foreign_build_tree(g_codegen_host.build_dir, g_codegen_host.project_root);
  report(progress, user, 0.40f, "Scheduling rebuild after exit…");
  if (!join_path(g_codegen_host.build_dir, "recomp_deferred_rebuild.sh", g_codegen_host.helper_path,
                 sizeof g_codegen_host.helper_path)) {
    set_err(err, err_size, "Failed to form helper path.");
    return 0;
  }
  make_dirs(g_codegen_host.build_dir);
  char viewer[1100] = {};
  // An empty viewer makes the script's -n test fail, so the rebuild runs without a window.
  if (g_codegen_host.progress_window && !quillon_exe_path(viewer, sizeof viewer)) viewer[0] = 0;
  // The script waits for this very process, so its text has to be made by the program that is
  // about to exit.
  std::string text = rebuild_script_text(long(getpid()), viewer);
  if (!ReplaceFileContents(g_codegen_host.helper_path, text.data(), text.size())) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "Failed to write rebuild helper: %s", g_codegen_host.helper_path);
    set_err(err, err_size, msg);
    // Emptied so that the host state does not name a script that was not written.
    g_codegen_host.helper_path[0] = 0;
    return 0;
  }
  chmod(g_codegen_host.helper_path, 0755);
  g_codegen_host.relaunch_is_helper = 1;
  if (out && out_size) std::snprintf(out, out_size, "%s", g_codegen_host.helper_path);
  report(progress, user, 1.0f, "Exiting so the game can be rebuilt safely…");
  return 1;
}
