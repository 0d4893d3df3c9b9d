// Run-ahead: after each real frame the whole state is kept in a rollback blob,
// up to four more frames run with the same inputs and without sound, the last
// of them is shown, and the kept state comes back, so the player sees what the
// current input will produce a few frames from now. The host calls
// snes_runahead_run_frame in place of RtlRunFrame in offline play.
// Main thread only.
#pragma once
#include <cstdint>

constexpr int kRunaheadMaxFrames = 4;

extern "C" {

// present 0: the real frame was drawn into the picture processor but is not
// shown; present 1: the frame to show has been run, draw and present it.
typedef void (*RunaheadCaptureFn)(void *context, int present);

// Clamps to 0..4; a change is announced on standard error. Returns the count.
int snes_runahead_set_frames(int frames);
int snes_runahead_frames(void);
// QUILLON_RUNAHEAD, when set and not empty, sets the count.
void snes_runahead_configure(void);
void snes_runahead_set_capture(RunaheadCaptureFn capture, void *context);
// Frames above 0, a console and no netplay session.
bool snes_runahead_active(void);
// True when it ran the frame (with or without run-ahead); false when the host
// should run it with RtlRunFrame.
bool snes_runahead_run_frame(uint32_t inputs);
// Frees the blob buffer.
void snes_runahead_shutdown(void);

}  // extern "C"

// Forgets the count, the capture, the warnings and the buffer (tests).
void runahead_reset_for_tests();
