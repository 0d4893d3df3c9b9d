// Rewind: a ring of in-memory snapshots taken every few frames, each with a
// small thumbnail, and the filmstrip browser that scrubs back through them and
// resumes from the chosen moment. Off during netplay. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

constexpr int kSnesRewindDefaultDepth = 60, kSnesRewindDefaultInterval = 6;
constexpr int kSnesRewindMinDepth = 4, kSnesRewindMaxDepth = 240;
constexpr int kSnesRewindMaxInterval = 60;
constexpr int kSnesRewindImageWidth = 512, kSnesRewindImageHeight = 176;

void snes_rewind_set_defaults(int enabled, int depth, int interval);
void snes_rewind_configure(void);
void snes_rewind_shutdown(void);
int snes_rewind_enabled(void);
// Notes the picture of the frame just run (kept by the caller until the next
// frame's); the ring's thumbnail is made from it only when it takes a snapshot.
void snes_rewind_note_framebuffer(const uint32_t *pixels, int width, int height);
// Notes the picture just presented (null: one the frame loop does not keep),
// while it is still in the cache: when the next frame's snapshot will take it
// (the picture noted then is this one), its thumbnail is made now.
void snes_rewind_note_presented(const uint32_t *pixels, int width, int height);
void snes_rewind_note_frame(void);
int snes_rewind_open(void);
int snes_rewind_is_open(void);
void snes_rewind_step(int direction);
float snes_rewind_selected_seconds(void);
int snes_rewind_commit(void);
void snes_rewind_close(void);
int snes_rewind_overlay_image(const uint32_t **pixels, int *width, int *height);

// For the host report and tests: ring depth, interval, snapshots held, the
// selection (snapshots back from the newest) and the measured snapshot size.
int snes_rewind_depth(void);
int snes_rewind_interval(void);
int snes_rewind_count(void);
int snes_rewind_selection(void);
size_t snes_rewind_snapshot_size(void);

}  // extern "C"

// The filmstrip's frame position p (0..5, left to right) shows this many
// snapshots back, or -1 when that position is empty.
int snes_rewind_strip_entry(int selection, int count, int position);
// The time-back label for a selection, "-%d.%dS".
void snes_rewind_time_label(int interval, int selection, char *out, size_t size);
