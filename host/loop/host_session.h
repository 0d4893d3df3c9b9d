// State of one run of the desktop program that start-up, the frame loop and
// shut-down share (main thread only).
#pragma once
#include <cstdint>

#include "host/host_args.h"
#include "host/loop/frame_clock.h"

extern "C" {

extern QuillonHostArgs g_host_args;
extern char g_rom_path_buf[1024];
extern const char *g_rom_path;
extern bool g_audio_unavailable;
extern uint32_t g_win_flags;
extern bool g_paused;
extern bool g_turbo;
extern bool g_netplay_session;
extern bool g_netplay_host_owns_sram;
extern bool g_config_changed_in_play;  // volume or fullscreen changed: rewrite config.ini

// The loop's state and its result.
struct HostLoop {
  SnesHostClock clock;
  bool running;
  const char *exit_reason;
  uint32_t frame_counter;
  uint64_t presents;
  uint32_t frame_limit;  // RUN_FRAMES - 1, or the largest value
  bool profile_report;
  uint32_t profile_start_frame;
  double origin_seconds;
  double origin_cpu;
  double iteration_end;  // MonotonicSeconds at the end of the previous iteration (stall guard)
  uint32_t frames_skipped;
  bool frame_skipped_last;
  bool script_failed;
};
extern HostLoop g_loop;

// Second phase of start-up: devices and the game; 0 when the loop may run,
// otherwise the exit status.
int quillon_desktop_start_devices(void);
void quillon_desktop_run_loop(void);
// Shut-down in order, with the restart when one was asked for; the exit status.
int quillon_desktop_shutdown(void);

void GameReset(void);
void ConsoleReset(void);

// The stall guard: true when the span from the previous iteration's end to
// this iteration's head exceeds 0.05 s (the clock is then re-based).
bool snes_host_stalled(double previous_iteration_end, double now);
// QUILLON_NO_FRAME_SKIP (read once) set to a nonzero number disables frame skip.
bool FrameSkipAllowed(void);
void WaitUntil(double deadline);

}  // extern "C"

union SDL_Event;

extern "C" {

// Where audio output and input devices join the loop (each slot may be null).
struct HostDeviceHooks {
  bool (*handle_event)(const SDL_Event *event);  // true when it consumed the event
  uint32_t (*guest_input)(void);                 // pad word of players 1 and 2 (24 bits)
  bool (*open_audio)(void);                      // after the renderer; false: continue without sound
  void (*set_audio_paused)(bool paused);
  void (*close_audio)(void);
};
void quillon_host_set_device_hooks(const HostDeviceHooks *hooks);

}  // extern "C"
