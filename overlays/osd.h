// On-screen display: the status line (measured frames per second, turbo marker),
// one toast that any part of the program can push, and the volume bar. They are
// drawn into two overlay images that the host blends over each presented frame.
// Main thread only; all state is file-static, nothing is allocated.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kSnesOsdTextMax = 63;           // characters of a toast or the status line
constexpr int kSnesOsdToastDefaultMs = 2000;  // a toast pushed for 0 or less ms
constexpr int kSnesOsdVolumeMs = 1500;
constexpr int kSnesOsdToastLinesMax = 3;  // lines a toast may be broken into to fit a width
// 16-pixel lines 2 pixels apart inside a 4-pixel border: the status line and a toast's lines.
constexpr int kSnesOsdPanelMaxWidth = 1032, kSnesOsdPanelMaxHeight = (1 + kSnesOsdToastLinesMax) * 18 - 2 + 8;
constexpr int kSnesOsdVolumeWidth = 60, kSnesOsdVolumeHeight = 160;

// Where the display reads time: a 32-bit millisecond tick (it may wrap) and a
// high-resolution counter with its frequency. The default is the process's steady
// clock; the host installs SDL's (snes_osd_use_sdl_clock), tests their own.
struct SnesOsdClock {
  uint32_t (*ticks_ms)(void);
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
};
// Installs a clock (copied; null members or a null clock restore the default).
void snes_osd_set_clock(const SnesOsdClock *clock);
// Stops the millisecond tick where it stands, so a toast or the volume bar stays
// until it is replaced: for a test that judges a picture with a toast in it,
// however slowly its machine gets there. The frame meter's counter keeps running;
// installing a clock or a reset lets the tick move again.
void snes_osd_hold_ticks(void);

// Flips the FPS display; turning it on restarts the meter.
void snes_osd_toggle_fps(void);
// Sets the FPS display; no effect when unchanged; turning it on restarts the meter.
void snes_osd_set_fps_visible(int visible);
int snes_osd_fps_visible(void);
// Records one presented frame for the meter (the frame loop calls it once a frame).
void snes_osd_note_frame(void);
// Smoothed frames per second over the last 64 frames (0 before the first interval).
float snes_osd_fps(void);
// Sets the turbo marker of the status line; no effect when unchanged.
void snes_osd_set_turbo(int on);
int snes_osd_turbo(void);

// Shows a toast of at most 63 characters for duration_ms (2,000 when 0 or less),
// replacing the current one at once; a null or empty text is ignored.
void snes_osd_push(const char *text, int duration_ms);
// "Slot N saved" / "Slot N loaded" / "Slot N empty" for a zero-based slot index
// (shown as index + 1), for 2,000 ms.
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_empty(int slot);
// Shows the volume bar at this percentage (clamped to 0..100) for 1,500 ms.
void snes_osd_note_volume(int percent);

// The text panel (status line above the toast) as an overlay image; returns visible.
int snes_osd_image(const uint32_t **pixels, int *width, int *height);
// The same panel at most max_width pixels wide where it can be: the toast broken
// at spaces (inside a word too long for a line) into at most three lines.
int snes_osd_image_within(int max_width, const uint32_t **pixels, int *width, int *height);
// The volume bar as a 60 by 160 overlay image; returns visible.
int snes_osd_volume_image(const uint32_t **pixels, int *width, int *height);
// Whether the host must present a frame for the display's sake: something is
// shown, or something has just disappeared and the picture must be redrawn.
int snes_osd_needs_present(void);
// The host has presented a frame with the display composed in.
void snes_osd_present_done(void);

// The texts shown now ("" when none): for the host report and tests.
const char *snes_osd_toast_text(void);
const char *snes_osd_status_text(void);

// Back to the start-up state (nothing shown, FPS display and turbo off, default
// clock): for tests and for a host that starts a new session in the same process.
void snes_osd_reset(void);

}  // extern "C"
