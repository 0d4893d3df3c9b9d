#include "runtime/console/apu_deferral.h"

#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"

namespace {

bool s_on = true;
bool s_owed = false;     // catch-ups recorded and not run yet
Apu *s_apu = nullptr;    // the unit they are owed to
uint64_t s_position = 0; // the apuCycles they bring it to
uint64_t s_flushes = 0;

void settle_from_lock() { rtl_apu_settle(); }

// Starts owing catch-ups to the console's unit when that can be exact. Once
// started, none of this changes before the unit is settled: the timeline, the
// unit, its anchor and its queue change only under the lock or between runs.
bool begin() {
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  // Without a timeline the sync is a second legacy catch-up, without an anchor
  // it anchors at the unit's time, and a recorder wants its events in place.
  if (!s_on || !apu || !g_apu_frame_time_valid || !apu->anchorValid || audio_trace_installed() ||
      !apu_portQueueInOrder(apu))
    return false;
  s_apu = apu;
  s_position = apu->apuCycles;
  s_owed = true;
  g_apu_lock_settle = settle_from_lock;
  return true;
}

}  // namespace

bool rtl_apu_defer_flush(uint64_t sync_master, bool catchup, double owed_add) {
  if (!s_owed && !begin()) return false;
  // The flush's own steps, in its order, on the same values.
  Snes *s = g_snes;
  if (catchup) s->apu_owed_cycles += owed_add;
  g_apu_last_sync_master = sync_master;
  uint64_t position = s_position;
  if (catchup) position += snes_catchup_take(s);
  const uint64_t reach = apu_guestCyclePosition(s_apu, position, rtl_apu_target_for_master(g_cpu.master_clock));
  ++s_flushes;
  if (reach - position >= kApuSyncBudget) {
    // A sync that could meet its budget runs for real, which reports it.
    s_position = position;
    rtl_apu_settle();
    ApuLockGuard lock;
    rtl_sync_apu_to_cpu_locked();
    return true;
  }
  s_position = reach;
  if (reach - s_apu->apuCycles >= kApuDeferralCapCycles) rtl_apu_settle();
  return true;
}

void rtl_apu_settle(void) {
  if (!s_owed) return;
  s_owed = false;
  g_apu_lock_settle = nullptr;
  ApuLockGuard lock;
  if (s_position > s_apu->apuCycles) apu_runCycles(s_apu, s_position - s_apu->apuCycles);
}

bool rtl_apu_deferred(void) { return s_owed; }
uint64_t rtl_apu_deferred_flushes(void) { return s_flushes; }

void rtl_apu_defer_forget(const Apu *apu) {
  if (!s_owed || s_apu != apu) return;
  s_owed = false;
  g_apu_lock_settle = nullptr;
}

void rtl_apu_set_deferral(bool on) {
  if (!on) rtl_apu_settle();
  s_on = on;
}
