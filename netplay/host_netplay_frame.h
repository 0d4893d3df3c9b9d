// The desktop host's netplay frame path: one loop iteration while a match
// runs (deadline, the host-authority guest's early run, the barrier, the
// catch-up frames with the seats' inputs, the present), the local pad with
// its scripted test input, the event pump while netplay waits, and the
// frame-skip note with its on-screen line. Main thread only.
#pragma once
#include <cstdint>

extern "C" {

struct RecompLauncherCNetplayCallbacks;
struct RecompLauncherCNetplayLaunch;

// The launcher's netplay table over the lobby glue with this game's identity
// (set up on the first call, shut down at exit); null when it cannot start.
const RecompLauncherCNetplayCallbacks *snes_netplay_launcher_table(void);

// Installs the host's netplay hooks: a match is pending when the
// configuration (defaults, then the environment) is enabled.
void snes_netplay_host_install(void);
// A match agreed in the launcher: the next pending check builds the
// configuration from this launch record (then the environment) instead.
// A record whose valid flag is 0, or null, forgets one given before.
void snes_netplay_host_set_launch(const RecompLauncherCNetplayLaunch *launch);
// The program came back from a lobby match that ended for this reason (a room
// error code): the launcher's netplay screens say so.
void snes_netplay_host_note_return(const char *code);

void NetplayReplayFrame(uint32_t pad_word, uint32_t frame);

// Starts SDL's video, audio and gamepad parts together when they are not all
// running; 0, or -1 with the reason logged.
int snes_host_ensure_sdl(void);
// The game's session-reset hook, when it has one.
void snes_host_session_reset(void);
uint16_t netplay_capture_pad(void);
// The quit the iteration's pass over the events saw (0 none, 1 Escape, 2 the
// window closed), given once.
void netplay_poll_events(void *unused, int *exit_code);
// The match's one pass over the event queue per iteration: the synced menu's
// keys, Escape, the devices and commands, the window's gestures.
void netplay_pump_events(void);
void NetplayNoteFrameSkip(int skipped, double frame_seconds);

// The scripted test input's pad word for a frame (QUILLON_NET_TEST_INPUT and
// QUILLON_NET_TEST_INPUT_SCRIPT, read once); -1 when neither is set.
int netplay_test_input_pad(uint32_t frame);
// The frame-skip windows' millisecond clock (null: SDL's ticks).
void netplay_frame_set_skip_clock(uint64_t (*clock_ms)(void));
// Forgets the test input read once and the frame-skip window (tests).
void netplay_frame_reset_for_tests(void);

}  // extern "C"
