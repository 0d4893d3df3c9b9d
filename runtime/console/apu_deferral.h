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

// What is owed (inline below; the rest of it in apu_deferral.cpp).
struct ApuDeferral {
  Apu *apu;           // the unit it is owed to
  uint64_t position;  // the apuCycles the owed catch-ups bring it to
  uint64_t flushes;   // flushes done as deferred catch-ups since start-up
  bool owed;
  bool on;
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
  if (reach - d.apu->apuCycles >= kApuDeferralCapCycles) rtl_apu_settle();
  return true;
}

// True while catch-ups are owed.
bool rtl_apu_deferred(void);
// Flushes done as deferred catch-ups since start-up.
uint64_t rtl_apu_deferred_flushes(void);
// Forgets what is owed to an audio unit about to be freed.
void rtl_apu_defer_forget(const Apu *apu);
// On by default; off makes every flush run at once (tests compare the two).
void rtl_apu_set_deferral(bool on);
