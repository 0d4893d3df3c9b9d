#include "host/loop/relaunch.h"

#include <spawn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/paths.h"
#include "host/loop/host_session.h"

extern char **environ;

HostRelaunch g_relaunch;

extern "C" {

int quillon_relaunch_arguments(const HostRelaunch *r, const char *config_path, const char **argv, int max) {
  int n = 0;
  if (max < 11) return 0;
  argv[n++] = r->open_launcher ? "--launcher" : "--no-launcher";
  if (config_path && *config_path) argv[n++] = "--config", argv[n++] = config_path;
  if (r->resume && r->resume_path[0]) argv[n++] = "--resume-state", argv[n++] = r->resume_path;
  if (r->lobby_return[0]) argv[n++] = "--lobby-return", argv[n++] = r->lobby_return;
  argv[n++] = "--rom";
  argv[n++] = r->rom_path;
  argv[n] = nullptr;
  return n;
}

bool quillon_host_relaunch(int argc, const char *const *argv) {
  char exe[1024];
  if (!quillon_exe_path(exe, sizeof exe)) {
    std::fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return false;
  }
  // An argument vector, not a command line: nothing is re-parsed by a shell.
  const char *args[64];
  if (argc < 0 || argc > 62) return false;
  args[0] = exe;
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) return false;
    args[i + 1] = argv[i];
  }
  args[argc + 1] = nullptr;
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char *const *>(args), environ);
  if (rc != 0) {
    std::fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s %s\n", rc, exe, std::strerror(rc));
    return false;
  }
  std::fprintf(stderr, "[relaunch] started %s as process %d\n", exe, int(pid));
  return true;
}

void quillon_host_request_lobby_return(const char *kind, const char *code) {
  g_relaunch.requested = true;
  g_relaunch.resume = false;
  g_relaunch.open_launcher = true;
  std::snprintf(g_relaunch.rom_path, sizeof g_relaunch.rom_path, "%s", g_rom_path ? g_rom_path : "");
  g_relaunch.resume_path[0] = 0;
  std::snprintf(g_relaunch.lobby_return, sizeof g_relaunch.lobby_return, "%s%s%s", kind ? kind : "online",
                code && *code ? ":" : "", code && *code ? code : "");
  // A scripted run (tests) names the launcher script of the program it comes
  // back as; the first run's script would replay the way into the match.
  if (const char *next = std::getenv("RUV_SCRIPT_RETURN")) {
    ::setenv("RUV_SCRIPT", next, 1);
    ::unsetenv("RUV_SCRIPT_RETURN");
  }
}

}  // extern "C"
