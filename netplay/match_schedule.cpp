/*
 * Decides how many due ticks one loop iteration may run and how much lateness the clock keeps; the
 * clock passed in holds the state between calls.
 */
#include "netplay/match_schedule.h"

bool match_schedule_another_due(const SnesHostClock *clock, double now, int extra, bool paced) {
  // With a limit of 3, extra 0 to 2 can pass.
  return extra < kMatchCatchUpTicksPerIteration && (!paced || snes_host_clock_periods_behind(clock, now) > 0);
}

void match_schedule_after_ticks(SnesHostClock *clock, double now) {
  snes_host_clock_bound_backlog(clock, now, kMatchCatchUpPeriods);
}

void match_schedule_after_wait(SnesHostClock *clock, double asked, double after, bool pacing, bool paced) {
  if (pacing) snes_host_clock_hold(clock, after - asked);
  if (paced)
    snes_host_clock_bound_backlog(clock, after, kMatchCatchUpPeriods);
  else
    snes_host_clock_reset(clock, after, clock->simulation_hz, clock->presentation_hz);
}
