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
  double device_poll;    // MonotonicSeconds when the window system and the devices were last asked (0: never)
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
// Whether the window system and the input devices are asked again for their
// events: never asked (0), a millisecond or more since, or the clock went back.
bool snes_host_device_poll_due(double previous_poll, double now);
// QUILLON_NO_FRAME_SKIP (read once) set to a nonzero number disables frame skip.
bool FrameSkipAllowed(void);
void WaitUntil(double deadline);

}  // extern "C"

union SDL_Event;

extern "C" {

// Where the input devices join the loop (each slot may be null).
enum HostFrameStep { kHostFrameRun, kHostFrameNext, kHostFrameEnd };
struct HostDeviceHooks {
  // After the window, the renderer and the sound device: gestures, the touch
  // pad, the self-test pad, the gamepads and the script.
  void (*start)(void);
  bool (*handle_event)(const SDL_Event *event);  // true when it consumed the event
  // Once per iteration after the event pump, with the frame counter.
  void (*after_events)(uint32_t frame);
  // Between the clock and the guest frame: the keyboard poll, the guest input,
  // the overlays it opens, the script. kHostFrameRun with the pad word for
  // RtlRunFrame (controller-present bits included), kHostFrameNext to start
  // the next iteration, kHostFrameEnd when the loop must end (the hook sets
  // the loop's exit reason).
  int (*prepare_frame)(uint32_t frame, uint32_t *pad_word);
  void (*frame_done)(void);  // after the guest frame
  void (*stop)(void);        // shut-down, before SDL quits
};
void quillon_host_set_device_hooks(const HostDeviceHooks *hooks);

// The netplay match as the host sees it (installed by a program that plays
// online; every slot may be null).
struct HostNetplayHooks {
  // Before the devices: true when a match is pending (the host then treats
  // the run as a netplay session); *host_seat is set for the room's host.
  bool (*pending)(bool *host_seat);
  // After the devices and the game: starts the match; false ends the run.
  bool (*start)(void);
  bool (*active)(void);
  // One iteration of the frame loop while the match is active.
  void (*iteration)(void);
  // After the loop, before shut-down.
  void (*stop)(void);
  // Optional: a slot key during the match (command 1 save, else load); the
  // match saves or loads on every seat or says why not.
  int (*request_slot)(int command, int slot);
};
void quillon_host_set_netplay_hooks(const HostNetplayHooks *hooks);
const HostNetplayHooks *quillon_host_netplay_hooks(void);

// The simulation frame's capture (picture, the game's draw hooks) for frame.
void quillon_host_capture_frame(uint32_t frame);
// The window's own gestures (Ctrl+wheel scale, Shift+double-click border)
// for an event no device or command took.
void quillon_host_window_event(const SDL_Event *e);

}  // extern "C"
