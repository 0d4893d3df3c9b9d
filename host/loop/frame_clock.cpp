/*
 * Keeps two deadlines in a record the caller owns, one for guest frames and one for presents. The
 * frame loop asks whether one is due, does the work and then reports it done, which moves that
 * deadline on. Nothing here reads a clock or waits, and snes_host_clock_reset must fill the record
 * first because later calls divide by its rates.
 */
#include "host/loop/frame_clock.h"

#include <algorithm>
#include <cmath>

namespace {
bool PositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }
}  // namespace

extern "C" {

void snes_host_clock_reset(SnesHostClock *c, double now, double simulation_hz, double presentation_hz) {
  c->simulation_hz = PositiveFinite(simulation_hz) ? simulation_hz : 60.098811862;
  c->presentation_hz = PositiveFinite(presentation_hz) ? presentation_hz : 60.0;
  c->next_simulation = now;
  c->next_presentation = now;
  c->simulations = 0;
  c->presentations = 0;
  c->presentations_missed = 0;
}

bool snes_host_clock_simulation_due(const SnesHostClock *c, double now) { return now >= c->next_simulation; }

void snes_host_clock_simulation_done(SnesHostClock *c, double now, bool keep_schedule, double frame_periods) {
  double next = c->next_simulation + frame_periods / c->simulation_hz;
  // At 60 Hz a deadline of 10.000 finished at 10.050 moves to 10.0167; without keep_schedule it
  // becomes 10.0667 instead, so no catch-up burst follows.
  if (!keep_schedule && now > next) next = now + 1.0 / c->simulation_hz;
  c->next_simulation = next;
  c->simulations++;
}

bool snes_host_clock_presentation_due(const SnesHostClock *c, double now) { return now >= c->next_presentation; }

void snes_host_clock_presentation_done(SnesHostClock *c, double now) {
  double period = 1.0 / c->presentation_hz;
  double late = now - c->next_presentation;
  // Whole periods missed are skipped so the deadline stays on its old grid: at 100 Hz and 25 ms
  // late, 2 are missed and it moves 3 periods, to 5 ms past now.
  uint64_t missed = late > 0.0 ? uint64_t(std::floor(late / period)) : 0;
  c->next_presentation += double(missed + 1) * period;
  c->presentations++;
  c->presentations_missed += missed;
}

double snes_host_clock_alpha(const SnesHostClock *c, double now) {
  double a = 1.0 - (c->next_simulation - now) * c->simulation_hz;
  // Written as a negated test so that NaN also gives 0.
  if (!(a > 0.0)) return 0.0;
  return a > 1.0 ? 1.0 : a;
}

double snes_host_clock_next_deadline(const SnesHostClock *c) {
  if (std::isnan(c->next_simulation)) return c->next_presentation;
  return c->next_simulation < c->next_presentation ? c->next_simulation : c->next_presentation;
}

int snes_host_clock_periods_behind(const SnesHostClock *c, double now) {
  const double behind = (now - c->next_simulation) * c->simulation_hz;
  // The cap keeps the conversion to int in range.
  return behind >= 1.0 ? int(std::min(std::floor(behind), 1e6)) : 0;
}

void snes_host_clock_hold(SnesHostClock *c, double seconds) {
  if (seconds > 0) c->next_simulation += seconds;
}

void snes_host_clock_bound_backlog(SnesHostClock *c, double now, double periods) {
  const double earliest = now - periods / c->simulation_hz;
  if (c->next_simulation < earliest) c->next_simulation = earliest;
}

bool snes_host_valid_fps(double v) {
  return v == 0 || v == 60 || v == 90 || v == 120 || v == 144 || v == 165 || v == 240 || v == 360;
}

double snes_host_presentation_hz(double chosen, double display_hz) {
  // 0 counts as valid but means follow the display, as does an unlisted rate such as 75.
  if (chosen != 0 && snes_host_valid_fps(chosen)) return chosen;
  if (!std::isfinite(display_hz) || display_hz < 1.0) return 60.0;
  return display_hz > 360.0 ? 360.0 : display_hz;
}

bool snes_host_frame_skip_due(double lateness, double simulation_hz, bool skipped_last) {
  return lateness > 0.0 && lateness < 4.0 / simulation_hz && !skipped_last;
}

}  // extern "C"
