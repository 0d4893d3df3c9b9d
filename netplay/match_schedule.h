// How a match's frame loop keeps the guest's rate over the frame clock: a
// tick the peers hold back stays due and the time it waited is caught up by
// running the ticks that came due back to back, a few more an iteration, up to
// a bound; time lost past the bound (a long cut of the link, which every seat
// waits out alike) is let go. Only the scheduler's pacing, which slows this
// side down on purpose, moves the schedule by a wait.
#pragma once

#include "host/loop/frame_clock.h"

// At most this many ticks an iteration past the first, up to this many frame
// periods behind.
constexpr int kMatchCatchUpTicksPerIteration = 3;
constexpr double kMatchCatchUpPeriods = 6.0;

// After `extra` ticks past an admitted iteration's first: whether another
// has come due (a loop without frame pacing runs every admitted tick).
bool match_schedule_another_due(const SnesHostClock *clock, double now, int extra, bool paced);
// After an iteration's admitted ticks: lateness past the bound is let go.
void match_schedule_after_ticks(SnesHostClock *clock, double now);
// After an iteration whose due tick was not admitted, waited from `asked` to
// `after`: the tick stays due; a wait the scheduler's pacing asked for moves
// the schedule by its length. A loop without frame pacing starts its clock
// afresh.
void match_schedule_after_wait(SnesHostClock *clock, double asked, double after, bool pacing, bool paced);
