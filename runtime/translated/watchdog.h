// Frame watchdog (ends a guest frame that ran more than five seconds of wall
// time) and the memory-refresh charge. The C entry points are declared in
// runtime/translated/translated_program.h.
#pragma once
#include <cstdint>
#include <exception>

#include "runtime/translated/translated_program.h"

// Wall clock in milliseconds. The default is std::chrono::steady_clock; tests inject their own.
using WatchdogClock = uint64_t (*)();
void watchdog_set_clock(WatchdogClock clock);  // null restores the default
uint64_t watchdog_now_ms();

// Thrown by WatchdogCheck when the frame ran too long, only while a frame runs
// under watchdog_run_frame (which catches it); elsewhere the trip is reported and
// recorded in g_watchdog_tripped, and the frame goes on.
struct WatchdogTrip : std::exception {
  const char *what() const noexcept override { return "frame watchdog tripped"; }
};

// The frame loop's recovery point: WatchdogFrameStart, then frame(). When the
// watchdog trips, the unwound frame's runtime state is put back to what a frame
// start leaves (shadow stack, tail-call and interrupt contexts, plus each recovery
// hook) and true is returned; the frame loop then runs its end-of-frame steps.
bool watchdog_run_frame(void (*frame)());

// Other runtime parts that keep per-frame state (the interpreter bridge, the
// scheduler) register a reset here; called after a trip, in registration order.
// Returns false when the table (8 hooks) is full.
bool watchdog_add_recovery_hook(void (*hook)());

// Calls of WatchdogCheck since the frame started (the figure the trip report prints).
uint64_t watchdog_frame_calls();

// Master clocks of a line, after which the refresh charge falls due (the
// figure of snes_refresh_charge).
constexpr uint64_t kRefreshStepLineClocks = 1364;

// snes_refresh_charge for callers that charge after every instruction (the
// interpreter bridge): within a line only the phase moves, without a call.
// `now` is g_cpu.master_clock as the caller just stored it.
inline void snes_refresh_charge_step(uint64_t now) {
  const uint64_t upto = g_refresh_charged_upto;
  if (upto - 1 < now) {  // started (upto != 0) and upto <= now, in one compare
    const uint64_t delta = now - upto + s_refresh_phase;
    if (delta < kRefreshStepLineClocks) {  // less than a line: nothing to charge yet
      s_refresh_phase = delta;
      g_refresh_charged_upto = now;
      return;
    }
  }
  snes_refresh_charge();
}

// Whether snes_refresh_charge_step at times from `now` on, up to `end`, would
// only move the phase (no line's charge falls due): then steps at several of
// those times in turn leave what the step at the last leaves.
inline bool snes_refresh_charge_quiet_through(uint64_t now, uint64_t end) {
  const uint64_t upto = g_refresh_charged_upto;
  return upto - 1 < now && end - upto + s_refresh_phase < kRefreshStepLineClocks;
}

// The first `now` from which snes_refresh_charge_step no longer only moves
// the phase: it does only that for every `now` from the last charge up to
// this one, not included (none when this is 0, or not above the last charge).
inline uint64_t snes_refresh_quiet_horizon() {
  const uint64_t upto = g_refresh_charged_upto;
  if (upto == 0 || s_refresh_phase >= kRefreshStepLineClocks) return 0;
  return upto + (kRefreshStepLineClocks - s_refresh_phase);
}

// Watchdog and refresh state back to start-up, default clock, no hooks (tests).
void watchdog_reset();
