// Restarting the program after the in-game launcher (the request, its
// argument order, starting this executable again), and the request to go
// back to the launcher's rooms in this process after a match from them.
#pragma once
#include <cstddef>
#include <cstdint>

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

// A match from the launcher's rooms ended and this process goes back to them:
// the lobby connection and the LAN room live here, so the players are still
// in the room they played from. `room` is a QuillonLobbyReturn; `code` says
// why the match ended (a room error code, or ""); `lan_room` is the LAN room's
// endpoint to show again ("" for an online room).
struct HostRoomReturn {
  bool requested;
  int32_t room;
  char code[64];
  char lan_room[64];
};
extern HostRoomReturn g_room_return;
void quillon_host_request_room_return(int32_t room, const char *code, const char *lan_room);
// A scripted run (tests) names the launcher script of the launcher it comes
// back to; the first launcher's script would replay the way into the match.
void quillon_host_take_return_script(void);

}  // extern "C"
