// Deferred audio catch-ups. The interpreter brings the audio unit up to the
// CPU after every write it makes (thousands of times a frame), each time
// taking the lock and running a handful of audio cycles. The unit runs
// cycle-exactly, so n cycles now and m cycles later leave the same state as
// n + m cycles later when nothing reaches the unit in between. A deferred
// catch-up does its accounting at once (the legacy path's owed cycles, the
// catch-up statistics, the last sync time) and only notes the audio time the
// unit would have reached; the unit is run there in one go before anything
// can see or change it: the next RtlApuLock on this thread (every path to the
// unit takes it), the end of the interpreter run, or when the owed cycles
// pass kApuDeferralCapCycles (so the audio thread's output lags by at most
// that much). Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"

// Eight lines of audio time (half a millisecond): far below what the output
// buffers hold, and enough for the unit to run its quiet stretches in one go.
constexpr uint64_t kApuDeferralCapCycles = 512;

// Most audio cycles one look-ahead runs (a sixth of a frame).
constexpr uint64_t kApuLookAheadCapCycles = 2048;

// What is owed (inline below; the rest of it in apu_deferral.cpp).
//
// A look-ahead runs the unit past what is owed while the CPU waits on a port:
// nothing reaches the unit before the CPU's wait ends, and the unit runs
// cycle-exactly, so running it early leaves it as running it later does. The
// run stops after the first cycle that changed a byte the CPU reads, and
// short of where the CPU's run could end. Until the catch-ups reach it again
// a port read finds the bytes as they were at the owed position: the ones
// before the change. The CPU's wait reads the ports all along, so it reaches
// the unit before anything else can see it.
struct ApuDeferral {
  Apu *apu;           // the unit it is owed to
  uint64_t position;  // the apuCycles the owed catch-ups bring it to
  uint64_t flushes;   // flushes done as deferred catch-ups since start-up
  bool owed;
  bool on;
  bool ahead;            // the unit stands past position, after a look-ahead
  bool ahead_changed;    // the look-ahead stopped at a change of toCpu
  bool look_ahead_on;
  uint8_t ahead_before[4];  // toCpu before that change
  uint64_t look_aheads;     // look-aheads run since start-up
  uint64_t overshoots;      // settles that found the unit past what was owed (never, if the bound holds)
};
extern ApuDeferral g_apu_deferral;

// Starts owing catch-ups to the console's unit when that can be exact.
bool rtl_apu_defer_begin(void);
// Owed up to position; the sync of this flush then runs for real.
void rtl_apu_defer_sync_for_real(uint64_t position);
// Runs the unit to where the deferred catch-ups left it (takes the lock).
void rtl_apu_settle(void);

// The interpreter's flush of `pending` master clocks (the lock held through
// it): with catchup, adds their audio cycles to the console's owed cycles, sets
// g_apu_last_sync_master to sync_master and runs the legacy catch-up; then the
// guest-clock sync of rtl_sync_apu_to_cpu_locked. Done as a deferred catch-up
// when that is exact (true); false with nothing done when the caller must
// flush for real (no frame timeline, no clock anchor yet, an audio trace
// recorder installed, deferral off).
inline bool rtl_apu_defer_flush(uint64_t sync_master, uint64_t pending, bool catchup) {
  ApuDeferral &d = g_apu_deferral;
  if (!d.owed && !rtl_apu_defer_begin()) return false;
  // The flush's own steps, in its order, on the same values.
  Snes *s = g_snes;
  if (catchup) s->apu_owed_cycles += double(pending) * kApuCyclesPerMasterClock;
  g_apu_last_sync_master = sync_master;
  uint64_t position = d.position;
  if (catchup) position += snes_catchup_take(s);
  const uint64_t reach = apu_guestCyclePosition(d.apu, position, rtl_apu_target_for_master(g_cpu.master_clock));
  ++d.flushes;
  if (__builtin_expect(reach - position >= kApuSyncBudget, 0)) {
    rtl_apu_defer_sync_for_real(position);  // a sync that could meet its budget reports it
    return true;
  }
  d.position = reach;
  if (__builtin_expect(d.ahead, 0)) {
    if (reach < d.apu->apuCycles) return true;  // still short of where the look-ahead ran
    d.ahead = false;
  }
  if (reach - d.apu->apuCycles >= kApuDeferralCapCycles) rtl_apu_settle();
  return true;
}

// While the unit stands past what is owed, the byte a read of port 0-3 finds
// at the owed position: false when the unit is not ahead.
inline bool rtl_apu_ahead_port(const Apu *apu, int port, uint8_t *value) {
  const ApuDeferral &d = g_apu_deferral;
  if (__builtin_expect(!d.ahead, 1) || d.apu != apu) return false;
  *value = d.ahead_changed ? d.ahead_before[port] : apu->toCpu[port];
  return true;
}

// The CPU is in a wait that reads an audio port every pass and will go on
// doing so at least until master clock `until` unless a byte it reads
// changes: runs the console's unit ahead, at most as far as the CPU's
// catch-ups reach by then. True when it ran.
bool rtl_apu_look_ahead(uint64_t until);
// On by default; off leaves every port read to catch the unit up as it goes.
void rtl_apu_set_look_ahead(bool on);

// True while catch-ups are owed.
bool rtl_apu_deferred(void);
// Flushes done as deferred catch-ups since start-up.
uint64_t rtl_apu_deferred_flushes(void);
// Forgets what is owed to an audio unit about to be freed.
void rtl_apu_defer_forget(const Apu *apu);
// On by default; off makes every flush run at once (tests compare the two).
void rtl_apu_set_deferral(bool on);
