// The match loop's schedule over a clock the test moves: a tick the peers
// hold back stays due and its time is caught up afterwards, a few ticks an
// iteration, up to six frame periods behind; only a wait the scheduler's
// pacing asked for moves the schedule. The loop here takes the program's
// steps in its order (due? admitted? run and catch up, or wait and note the
// wait) over the same rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "netplay/match_schedule.h"

namespace {

// The console's NTSC frame: 357,366 cycles of its 21.477 MHz master clock.
constexpr double kHz = 21477272.727 / 357366.0;
constexpr double kPeriod = 1.0 / kHz;
constexpr double kWork = 0.001;  // a tick's work
constexpr double kPoll = 0.001;  // one wait for the peers' traffic

struct Played {
  int ticks = 0;
  int most_in_one_iteration = 0;
};

// Ten seconds of a match whose peers admit no tick from `hold_at` for
// `hold_for` seconds (none: a zero length); `pacing`: the scheduler asked
// for that wait.
Played Play(double hold_at, double hold_for, bool pacing) {
  SnesHostClock clock{};
  snes_host_clock_reset(&clock, 0.0, kHz, 60.0);
  Played out;
  double now = 0.0;
  while (now < 10.0) {
    if (!snes_host_clock_simulation_due(&clock, now)) {
      now = clock.next_simulation;
      continue;
    }
    if (now >= hold_at && now < hold_at + hold_for) {
      const double asked = now;
      now += kPoll;
      match_schedule_after_wait(&clock, asked, now, pacing, true);
      continue;
    }
    int ran = 0;
    for (int extra = 0;; extra++) {
      now += kWork;
      ran++;
      snes_host_clock_simulation_done(&clock, now, true, 1.0);
      if (!match_schedule_another_due(&clock, now, extra, true)) break;
    }
    out.ticks += ran;
    out.most_in_one_iteration = std::max(out.most_in_one_iteration, ran);
    match_schedule_after_ticks(&clock, now);
  }
  return out;
}

TEST(MatchSchedule, AHeldTickStaysDueAndOnlyTheTimePastSixPeriodsOrAPacedWaitIsLost) {
  // Ten seconds hold 601 deadlines (periods 0 to 600, the last at 9.984 s).
  // The peers hold the tick due at period 120 (1.997 s); the wait ends on the
  // poll that passes the hold, a whole number of milliseconds after it.
  const double at = 120 * kPeriod - 1e-6;  // the clock's sum of 120 periods, not a rounding above it
  struct Case {
    const char *what;
    double hold_for;
    bool pacing;
    int ticks;  // played in the ten seconds
    int most;   // the most ticks one iteration ran
  } cases[] = {
      {"no wait", 0, false, 601, 1},
      // 50 ms is 3.005 periods: the held tick and the two that came due run
      // back to back (each tick's 1 ms of work counts), the next one on its
      // own at once, and none is lost.
      {"a 50 ms wait", 0.0495, false, 601, 3},
      // 90 ms is 5.41 periods: four in one iteration, the cap of three more
      // than the first, and the rest in the next two.
      {"a 90 ms wait", 0.0895, false, 601, 4},
      // 250 ms is 15.02 periods: the schedule keeps six of them and lets
      // the rest go, its deadlines 150.2 ms later from there on, so the last
      // one before ten seconds is period 591.
      {"a 250 ms wait", 0.2495, false, 592, 4},
      // Pacing moves the schedule by its wait, 50 ms: the last deadline
      // before ten seconds is period 597, and nothing is caught up.
      {"a 50 ms wait the pacing asked for", 0.0495, true, 598, 1},
  };
  for (const Case &c : cases) {
    const Played p = Play(at, c.hold_for, c.pacing);
    EXPECT_EQ(p.ticks, c.ticks) << c.what;
    EXPECT_EQ(p.most_in_one_iteration, c.most) << c.what;
  }
}

}  // namespace
