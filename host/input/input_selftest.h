// Input self-tests that run without a person, switched on by host switches
// and reported on standard error. The pad self-test (OVERLAY_SELFTEST_PAD, a
// frame number) attaches a virtual SDL gamepad, holds the save-state
// browser's gesture and then the rewind gesture on it, and checks that each
// overlay opens and closes from pad input alone. The frame-triggered switches
// OVERLAY_SELFTEST_LOADAT, OVERLAY_SELFTEST (with OVERLAY_SELFTEST_SAVEONLY or
// OVERLAY_SELFTEST_SAVELOAD) and INGAME_LAUNCHER_SELFTEST open the save-state
// menu or the in-game launcher from the frame loop at a given frame.
#pragma once
#include <cstdint>

extern "C" {

extern long g_selftest_pad_frame;    // -1 when off
extern int g_selftest_pad_phase;     // 0 none, 1 save-state browser, 2 rewind
extern unsigned g_selftest_pad_opened;  // 1 browser, 2 rewind
extern bool g_selftest_pad_failed;

// At start-up before the gamepads are opened.
void OverlaySelftestPadAttach(void);
// The virtual pad's instance id, 0 when none is attached.
uint32_t OverlaySelftestPadId(void);
// Once per frame-loop iteration after the events were pumped.
void OverlaySelftestPadMainTick(uint32_t frame);
// On every event pump of the save-state browser's and the rewind browser's
// loops, with the pump count since the overlay opened; true when the test
// gave up on the overlay and it must close.
bool OverlaySelftestPadTick(int pump);
// Releases the virtual buttons 0 to 14.
void SelftestPadReleaseAll(void);
// Detaches the virtual pad (shut-down).
void OverlaySelftestPadDetach(void);

// The frame-triggered switches: right after the keyboard poll, and right after
// the guest input was gathered.
void OverlaySelftestAfterPoll(uint32_t frame);
void OverlaySelftestAfterInput(uint32_t frame);

// Forgets the switches and the pad state (tests).
void OverlaySelftestResetForTests(void);

}  // extern "C"
