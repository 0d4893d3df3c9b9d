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
};
extern HostRelaunch g_relaunch;

// Fills argv (at most max entries, null-terminated; max must leave room for
// 8 entries) with the restart arguments in order: "--launcher" or
// "--no-launcher", "--config" and the path when one was given, "--resume-state"
// and the snapshot when resuming, "--rom" and the ROM path. Returns the count.
int quillon_relaunch_arguments(const HostRelaunch *request, const char *config_path, const char **argv, int max);

// Starts /proc/self/exe with the arguments (argv[0] becomes the executable's
// path) and returns at once; false (with a "[relaunch]" line) when it could not.
bool quillon_host_relaunch(int argc, const char *const *argv);

}  // extern "C"
