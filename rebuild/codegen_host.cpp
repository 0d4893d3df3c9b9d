/*
 * Locates the project's root folder and answers the path and file questions that go with it.
 * discover_project_root tries an environment switch first, then climbs from the executable's
 * folder, then from the working folder. Every candidate must pass accept_root before take_root
 * copies it into the shared g_codegen_host, which has no lock here. The file names that identify a
 * root come from the config stored there, with built-in defaults, so the config has to be set
 * before a search.
 */
#include "rebuild/codegen_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "runtime/base/env_switch.h"

CodegenHostState g_codegen_host;

const char *cfg_text(const char *value, const char *fallback) { return value && *value ? value : fallback; }
const char *cfg_project_root_env() {
  return cfg_text(g_codegen_host.cfg ? g_codegen_host.cfg->project_root_env : nullptr, "QUILLON_PROJECT_ROOT");
}
const char *rebuild_switch(const char *name) {
  static std::mutex s_lock;
  static std::map<std::string, EnvSwitch> s_switches;  // a node's key outlives its switch
  std::lock_guard<std::mutex> hold(s_lock);
  auto it = s_switches.find(name);
  if (it == s_switches.end()) {
    // The node goes in with an empty switch first, so the switch can be built on the key stored in
    // the map and not on the caller's string, which may not last.
    it = s_switches.emplace(name, nullptr).first;
    it->second = EnvSwitch(it->first.c_str());
  }
  return it->second.value();
}
const char *cfg_cli_path() {
  return cfg_text(g_codegen_host.cfg ? g_codegen_host.cfg->cli_path : nullptr, "quillon/quillon_cli.py");
}
const char *cfg_root_marker() {
  return cfg_text(g_codegen_host.cfg ? g_codegen_host.cfg->root_marker : nullptr, "recomp/bank00.cfg");
}

bool join_path(const char *a, const char *b, char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  // Cleared before a and b are read, so out must not overlap either. When the result does not fit,
  // out stays empty: "/p" and "x.py" make 7 characters and need 8 bytes.
  out[0] = 0;
  if (!a) a = "";
  if (!b) b = "";
  size_t la = std::strlen(a), lb = std::strlen(b);
  bool sep = la > 0 && a[la - 1] != '/' && a[la - 1] != '\\';
  size_t total = la + (sep ? 1 : 0) + lb;
  if (total + 1 > out_size) return false;
  std::memcpy(out, a, la);
  if (sep) out[la] = '/';
  std::memcpy(out + la + (sep ? 1 : 0), b, lb);
  out[total] = 0;
  return true;
}

bool is_file(const char *path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const char *path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dirs(const char *path) {
  if (!path || !*path) return false;
  std::string p(path);
  // Starts at 1 so that a leading slash does not yield an empty name. mkdir results are ignored
  // because existing folders fail too; the final is_dir decides.
  for (size_t i = 1; i < p.size(); i++) {
    if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
  }
  mkdir(p.c_str(), 0755);
  return is_dir(path);
}

bool remove_tree(const char *path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow symbolic links
  struct stat st;
  // lstat sees the link itself, so a dangling symbolic link still counts as present. A path that
  // never existed counts as removed.
  return lstat(path, &st) != 0;
}

namespace {

// Another user (or everyone) may change what is in it: never a project root.
bool writable_by_others(const char *path) {
  struct stat st;
  // A path that cannot be examined counts as writable, so accept_root refuses it.
  if (stat(path, &st) != 0) return true;
  if (st.st_mode & S_IWOTH) return true;
  return st.st_uid != getuid() && st.st_uid != 0;
}

bool accept_root(const char *folder) {
  if (!looks_like_project_root(folder)) return false;
  char cli[1100];
  // Cannot overflow: looks_like_project_root has just joined the same two strings into a buffer of
  // this size.
  join_path(folder, cfg_cli_path(), cli, sizeof cli);
  return !writable_by_others(folder) && !writable_by_others(cli);
}

bool take_root(const char *folder) {
  if (std::strlen(folder) >= sizeof g_codegen_host.project_root) return false;
  std::strcpy(g_codegen_host.project_root, folder);
  return true;
}

// The start folder and up to seven ancestors.
bool walk_up(const char *start) {
  char cur[1024], up[1024];
  if (!start || !*start || std::strlen(start) >= sizeof cur) return false;
  std::strcpy(cur, start);
  for (int i = 0; i < 8; i++) {
    if (accept_root(cur)) return take_root(cur);
    parent_dir(cur, up, sizeof up);
    // An empty result means the parent did not fit; "/" and "." are their own parents, which ends
    // the climb.
    if (!up[0] || std::strcmp(up, cur) == 0) return false;
    std::strcpy(cur, up);
  }
  return false;
}

}  // namespace

std::string exe_folder() {
  std::string d = g_codegen_host.exe_dir;
  while (d.size() > 2 && d.compare(d.size() - 2, 2, "/.") == 0) d.resize(d.size() - 2);
  return d;
}

int looks_like_project_root(const char *folder) {
  if (!folder || !*folder) return 0;
  char a[1100], b[1100];
  if (!join_path(folder, cfg_cli_path(), a, sizeof a) || !join_path(folder, cfg_root_marker(), b, sizeof b)) return 0;
  return is_file(a) && is_file(b) ? 1 : 0;
}

// Works on the text alone, without touching the disk: "/a/b/./" is trimmed to "/a/b" and gives
// "/a", while a bare name gives ".".
void parent_dir(const char *path, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  std::string p(path ? path : "");
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A trailing "/." names the same folder.
  while (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
    p.resize(p.size() - 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
  }
  size_t slash = p.rfind('/');
  std::string up;
  if (slash == std::string::npos) up = ".";
  else if (slash == 0) up = "/";
  else {
    up = p.substr(0, slash);
    while (up.size() > 1 && up.back() == '/') up.pop_back();
  }
  if (up.size() + 1 > out_size) return;
  std::memcpy(out, up.c_str(), up.size() + 1);
}

int discover_project_root() {
  const char *env = rebuild_switch(cfg_project_root_env());
  if (env && *env && accept_root(env) && take_root(env)) return 1;
  // Beside the executable first: the working folder may be anywhere.
  if (g_codegen_host.exe_dir[0] && walk_up(exe_folder().c_str())) return 1;
  char cwd[1024];
  if (getcwd(cwd, sizeof cwd) && cwd[0] && walk_up(cwd)) return 1;
  return 0;
}

int file_is_newer(const char *path) {
  struct stat a, b;
  if (!path || stat(path, &a) != 0 || stat(g_codegen_host.exe_path, &b) != 0) return 0;
  // Nanoseconds count only within the same second: 101.1 is newer than 100.9. Equal times, or a
  // failed stat, give 0.
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec ? 1 : 0;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec ? 1 : 0;
}

extern "C" int quillon_codegen_host_sources_missing(const QuillonCodegenHostConfig *cfg) {
  if (!cfg || !cfg->cmake_target || !cfg->exe_name) return 0;
  // Stored before the search, which reads its names from it. Only the pointer is kept, so the
  // config must outlive later use.
  g_codegen_host.cfg = cfg;
  if (!g_codegen_host.ready && !discover_project_root()) return 0;
  char marker[1100];
  if (!join_path(g_codegen_host.project_root, cfg_text(cfg->sources_marker, "src/gen/dispatch_v2.c"), marker,
                 sizeof marker))
    return 1;
  return is_file(marker) ? 0 : 1;
}

// The switches cached inside rebuild_switch survive this reset.
void codegen_host_reset_for_tests() { g_codegen_host = CodegenHostState{}; }

extern "C" void quillon_codegen_host_offer_progress_window(int on) { g_codegen_host.progress_window = on ? 1 : 0; }
