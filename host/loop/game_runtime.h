// The console runtime as the host drives it: registering the game, SnesInit,
// one frame, the draw hook, the picture processor's render target, the
// widescreen copy, battery RAM and reset. The program that links the runtime
// installs its table before quillon_desktop_main; without one, every
// operation reports that no runtime is available and SnesInit fails.
//
// Call sequence: init, read_sram and runahead_configure at start-up; each
// frame run_frame (or runahead_run_frame), then begin_drawing on the host's
// frame, draw, and widescreen_present when the frame is shown; reset and
// save_load on the player's commands; write_sram and runahead_shutdown at
// shut-down. Main thread only.
//
// Failures: init, save_load and load_snapshot answer false (the unavailable
// runtime's always do, saying so on standard error). An init that fails is a
// start-up problem: the host ends through Die, naming the ROM.
#pragma once
#include <cstddef>
#include <cstdint>

struct RtlGameInfo;

extern "C" {

struct HostGameRuntime {
  const char *name;  // for the report, e.g. "interpreter"
  // RtlRegisterGame then SnesInit with the ROM bytes (which it copies; the
  // host frees them afterwards); false when it failed.
  bool (*init)(const RtlGameInfo *game, const char *rom_path, const uint8_t *rom, size_t size);
  // RtlRunFrame with the pad word (players 1 and 2, controller-present bits 30 and 31).
  void (*run_frame)(uint32_t pad_word);
  // The game's draw hook: renders the frame into the target of begin_drawing.
  void (*draw)(void);
  // PpuBeginDrawing (pixels, pitch in bytes, flags) and PpuSetExtraSpace (margin).
  void (*begin_drawing)(uint32_t *pixels, size_t pitch, uint32_t flags, unsigned margin);
  // RtlWidescreenPresent: copies the host frame (rows width pixels apart); a
  // null dst copies nothing (the frame is shown where it lies) and takes only
  // the frame captures.
  int (*widescreen_present)(uint32_t *dst, size_t dst_pitch, const uint32_t *frame, int width, int height);
  double (*last_frame_periods)(void);  // RtlLastFramePeriods, normally 1
  uint32_t (*frame_counter)(void);      // snes_frame_counter
  void (*reset)(void);                  // RtlReset with battery RAM kept
  void (*read_sram)(void);              // RtlReadSram
  void (*write_sram)(void);             // RtlWriteSram
  void (*set_skip_picture)(bool skip);  // the Snes record's skip-picture flag
  // RtlSaveLoad (command 1 saves, else loads; slot) and RtlLoadSnapshot (path):
  // true on success. Without a snapshot engine both report "not available".
  bool (*save_load)(int command, int slot);
  bool (*load_snapshot)(const char *path);
  // Run-ahead (each may be null: no run-ahead): the depth from config.ini,
  // then QUILLON_RUNAHEAD over it; the capture it calls (present 0: the real
  // frame was run and is not shown; 1: the frame to show has been run); one
  // frame through it, true when it ran and captured the frame itself; and
  // freeing its state at shut-down.
  void (*runahead_configure)(int frames);
  void (*runahead_set_capture)(void (*capture)(void *context, int present), void *context);
  bool (*runahead_run_frame)(uint32_t pad_word);
  void (*runahead_shutdown)(void);
};

// Installs the runtime (null restores the unavailable one). The table is copied.
void quillon_host_set_runtime(const HostGameRuntime *runtime);
const HostGameRuntime *quillon_host_runtime(void);

}  // extern "C"
