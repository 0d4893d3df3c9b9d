// The frame loop's three touches of the audio unit's frame timeline: at a
// console reset, at the start of a frame and at its end (the audio unit run up
// to the frame's audio target). Kept in one place so the loop does not care
// which part of the audio bridge does the work.
#pragma once
#include <cstdint>

// Timeline back to the legacy path, anchored at the system master clock.
void rtl_frame_audio_reset();
// This frame's base is the audio target the previous frame reached.
void rtl_frame_audio_begin();
// Under the APU lock: the audio unit runs to the frame's target (17,088 audio
// cycles a frame). False when it did not get there within its budget.
bool rtl_frame_audio_finish();
// The audio target the frame that just ended ran to.
uint64_t rtl_frame_audio_last_target();
