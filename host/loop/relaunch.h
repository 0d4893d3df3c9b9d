// Restarting the program after the in-game launcher or a return to the lobby:
// the request, its argument order, and starting this executable again.
#pragma once
#include <cstddef>

extern "C" {

struct HostRelaunch {
  bool requested;
  bool resume;         // resume from resume_path
  bool open_launcher;  // "--launcher", else "--no-launcher"
  char rom_path[1024];
  char resume_path[1024];
  // A return to the lobby: "online" or "lan", then ':' and why the match
  // ended when the room has a code for it; empty otherwise.
  char lobby_return[80];
};
extern HostRelaunch g_relaunch;

// Fills argv (at most max entries, null-terminated; max must leave room for
// 10 entries) with the restart arguments in order: "--launcher" or
// "--no-launcher", "--config" and the path when one was given, "--resume-state"
// and the snapshot when resuming, "--lobby-return" and the room it returns
// to, "--rom" and the ROM path. Returns the count.
int quillon_relaunch_arguments(const HostRelaunch *request, const char *config_path, const char **argv, int max);

// Starts /proc/self/exe with the arguments (argv[0] becomes the executable's
// path) and returns at once; false (with a "[relaunch]" line) when it could not.
bool quillon_host_relaunch(int argc, const char *const *argv);

// A match from the lobby ended: restart into the launcher on its rooms (kind
// "online" or "lan"), saying why it ended (a room error code, or "").
void quillon_host_request_lobby_return(const char *kind, const char *code);

}  // extern "C"
