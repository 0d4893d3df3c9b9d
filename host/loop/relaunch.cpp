/*
 * Restarts the program with arguments that carry its present state over, and keeps the request to
 * go back to a room. The two globals only hold requests: filling them starts nothing. At shutdown,
 * once the window and SDL are gone, g_relaunch is turned into an argument list, which then goes to
 * the spawn call.
 */
#include "host/loop/relaunch.h"

#include <spawn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/paths.h"
#include "host/loop/host_session.h"
#include "runtime/base/env_switch.h"

extern char **environ;

HostRelaunch g_relaunch;
HostRoomReturn g_room_return;

extern "C" {

int quillon_relaunch_arguments(const HostRelaunch *r, const char *config_path, const char **argv, int max) {
  int n = 0;
  // The longest list is 1 + 2 + 2 + 2 = 7 arguments and the closing null, 8 slots, so nothing
  // below needs a bounds check. A smaller max returns 0 with argv untouched.
  if (max < 9) return 0;
  argv[n++] = r->open_launcher ? "--launcher" : "--no-launcher";
  // Paths are borrowed, not copied: config_path and *r must outlive the use of argv.
  if (config_path && *config_path) argv[n++] = "--config", argv[n++] = config_path;
  if (r->resume && r->resume_path[0]) argv[n++] = "--resume-state", argv[n++] = r->resume_path;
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
  // 62 arguments, the executable's path and the closing null fill the 64 slots exactly.
  if (argc < 0 || argc > 62) return false;
  args[0] = exe;
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) return false;
    args[i + 1] = argv[i];
  }
  args[argc + 1] = nullptr;
  pid_t pid;
  // The kernel's link picks the program; exe serves only as argv[0] and in the messages.
  // posix_spawn returns its error number, so rc, not errno, goes to strerror.
  int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char *const *>(args), environ);
  if (rc != 0) {
    std::fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s %s\n", rc, exe, std::strerror(rc));
    return false;
  }
  std::fprintf(stderr, "[relaunch] started %s as process %d\n", exe, int(pid));
  return true;
}

void quillon_host_request_room_return(int32_t room, const char *code, const char *lan_room) {
  g_room_return = HostRoomReturn{};
  g_room_return.requested = true;
  g_room_return.room = room;
  std::snprintf(g_room_return.code, sizeof g_room_return.code, "%s", code ? code : "");
  std::snprintf(g_room_return.lan_room, sizeof g_room_return.lan_room, "%s", lan_room ? lan_room : "");
}

void quillon_host_take_return_script(void) {
  // Each return takes the next script: RUV_SCRIPT_RETURN, then RUV_SCRIPT_RETURN2.
  const char *next = std::getenv("RUV_SCRIPT_RETURN");
  // With RETURN=a and RETURN2=b, the first call leaves RUV_SCRIPT=a and RETURN=b, the second
  // RUV_SCRIPT=b and no RETURN, and a third changes nothing. RUV_SCRIPT is set first because next
  // points into the environment entry replaced below.
  if (!next) return;
  ::setenv("RUV_SCRIPT", next, 1);
  if (const char *after = std::getenv("RUV_SCRIPT_RETURN2")) {
    ::setenv("RUV_SCRIPT_RETURN", after, 1);
    ::unsetenv("RUV_SCRIPT_RETURN2");
  } else {
    ::unsetenv("RUV_SCRIPT_RETURN");
  }
  env_switch_reset();
}

}  // extern "C"
