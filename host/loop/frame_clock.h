// The frame loop's fixed-step clock: the guest runs at its own rate on
// simulation deadlines while presents may follow the display on theirs.
// Plain functions over one record; all times are MonotonicSeconds values.
#pragma once
#include <cstdint>

extern "C" {

struct SnesHostClock {
  double next_simulation;
  double next_presentation;
  double simulation_hz;
  double presentation_hz;
  uint64_t simulations;
  uint64_t presentations;
  uint64_t presentations_missed;
};

// Rates that are not positive finite numbers become 60.098811862 and 60.0.
void snes_host_clock_reset(SnesHostClock *clock, double now, double simulation_hz, double presentation_hz);
bool snes_host_clock_simulation_due(const SnesHostClock *clock, double now);
// Moves the simulation deadline on by the frame's periods; without keep
// schedule a deadline already passed drops the backlog (now + one period).
void snes_host_clock_simulation_done(SnesHostClock *clock, double now, bool keep_schedule, double frame_periods);
bool snes_host_clock_presentation_due(const SnesHostClock *clock, double now);
void snes_host_clock_presentation_done(SnesHostClock *clock, double now);
// How far the current guest frame period has run, 0 to 1.
double snes_host_clock_alpha(const SnesHostClock *clock, double now);
double snes_host_clock_next_deadline(const SnesHostClock *clock);

// A match's schedule: a tick the peers hold back stays due, and the time
// waited for it is caught up once they admit it, within a bound.
// Whole periods the schedule is behind at `now` (0 while the deadline is ahead).
int snes_host_clock_periods_behind(const SnesHostClock *clock, double now);
// Moves the schedule later by `seconds`: a hold meant to slow this side down.
void snes_host_clock_hold(SnesHostClock *clock, double seconds);
// Lets go of lateness past `periods` frame periods: the deadline is kept no
// earlier than that many periods before `now`.
void snes_host_clock_bound_backlog(SnesHostClock *clock, double now, double periods);

bool snes_host_valid_fps(double value);
double snes_host_presentation_hz(double chosen, double display_hz);

// The frame-skip rule: a frame that ends late by less than four periods skips
// its present, but never two frames in a row.
bool snes_host_frame_skip_due(double lateness, double simulation_hz, bool skipped_last);

}  // extern "C"
