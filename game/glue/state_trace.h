// TND_STATE_TRACE: every N frames, a digest of work RAM on standard error, so
// two runs (or two netplay peers) can be compared frame by frame.
#pragma once
#include <cstdint>
#include <cstdio>

// Called once a frame after the plug-ins' hooks; reads the period on its first call.
void tnd_state_trace_frame(FILE *out);
// Forgets the period and the counter (tests).
void tnd_state_trace_reset_for_tests();
