#include "runtime/console/apu_deferral.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"

ApuDeferral g_apu_deferral = {nullptr, 0, 0, false, true, false, false, true, {}, 0, 0};

namespace {

void settle_from_lock() { rtl_apu_settle(); }

}  // namespace

// Once started, none of what this looks at changes before the unit is
// settled: the timeline, the unit, its anchor and its queue change only under
// the lock or between runs.
bool rtl_apu_defer_begin(void) {
  ApuDeferral &d = g_apu_deferral;
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  // Without a timeline the sync is a second legacy catch-up, without an anchor
  // it anchors at the unit's time, and a recorder wants its events in place.
  if (!d.on || !apu || !g_apu_frame_time_valid || !apu->anchorValid || audio_trace_installed() ||
      !apu_portQueueInOrder(apu))
    return false;
  d.apu = apu;
  d.position = apu->apuCycles;
  d.owed = true;
  g_apu_lock_settle = settle_from_lock;
  return true;
}

void rtl_apu_defer_sync_for_real(uint64_t position) {
  g_apu_deferral.position = position;
  rtl_apu_settle();
  ApuLockGuard lock;
  rtl_sync_apu_to_cpu_locked();
}

void rtl_apu_settle(void) {
  ApuDeferral &d = g_apu_deferral;
  if (!d.owed) return;
  d.owed = false;
  g_apu_lock_settle = nullptr;
  if (d.ahead) {
    d.ahead = false;
    if (d.position < d.apu->apuCycles && d.overshoots++ == 0)
      std::fprintf(stderr, "[apu] the unit was seen %llu cycles past what the CPU owed it\n",
                   static_cast<unsigned long long>(d.apu->apuCycles - d.position));
  }
  ApuLockGuard lock;
  if (d.position > d.apu->apuCycles) apu_runCycles(d.apu, d.position - d.apu->apuCycles);
}

bool rtl_apu_look_ahead(uint64_t until) {
  ApuDeferral &d = g_apu_deferral;
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (d.ahead || !d.on || !d.look_ahead_on || !apu || !g_apu_frame_time_valid || audio_trace_installed()) return false;
  rtl_apu_settle();
  ApuLockGuard lock;
  // A pending write would be delivered by the look-ahead, where the owed
  // catch-ups' stop rule still looks at it.
  if (!apu->anchorValid || apu->queueWrite != apu->queueRead) return false;
  const uint64_t guest = rtl_apu_target_for_master(until);
  if (guest < apu->guestAnchor) return false;
  // The catch-up of any read at or after `until` reaches at least this.
  const uint64_t reach = apu_guestTarget(apu, guest);
  const uint64_t from = apu->apuCycles;
  if (reach <= from) return false;
  std::memcpy(d.ahead_before, apu->toCpu, sizeof d.ahead_before);
  const uint32_t changes = apu->outputChanges;
  audio_trace_set_producer(1);
  apu_runCyclesUntilOutputChange(apu, std::min(reach - from, kApuLookAheadCapCycles));
  audio_trace_set_producer(0);
  d.ahead_changed = apu->outputChanges != changes;
  d.apu = apu;
  d.position = from;
  d.owed = true;
  d.ahead = true;
  ++d.look_aheads;
  g_apu_lock_settle = settle_from_lock;
  return true;
}

void rtl_apu_set_look_ahead(bool on) { g_apu_deferral.look_ahead_on = on; }

bool rtl_apu_deferred(void) { return g_apu_deferral.owed; }
uint64_t rtl_apu_deferred_flushes(void) { return g_apu_deferral.flushes; }

void rtl_apu_defer_forget(const Apu *apu) {
  ApuDeferral &d = g_apu_deferral;
  if (!d.owed || d.apu != apu) return;
  d.owed = false;
  d.ahead = false;
  g_apu_lock_settle = nullptr;
}

void rtl_apu_set_deferral(bool on) {
  if (!on) rtl_apu_settle();
  g_apu_deferral.on = on;
}
