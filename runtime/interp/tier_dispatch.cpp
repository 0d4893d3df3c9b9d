/*
 * Hands a guest target that translated code could not resolve to interp_bridge_run_ex2 and turns
 * the run's result into the caller's next step. Most entry points share one path: count the hit,
 * sample the register widths, announce site and target for coverage, run, then record how the run
 * ended. They differ in how they treat S after a bail or a completed return. A run result of 2 or
 * more stands for r - 2 translated frames to unwind, so 5 unwinds three. Tail and rewritten-return
 * dispatches may request a yield unwind instead of running the target.
 */
#include "runtime/interp/tier_dispatch.h"

#include <cstdlib>

#include "runtime/base/env_switch.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/translated/coverage_capture.h"
#include "runtime/translated/dispatcher.h"
#include "runtime/translated/translated_program.h"
#include "runtime/translated/write_log.h"

using namespace bridge_detail;

namespace {

int32_t s_tier_hits = 0;
EnvSwitch s_sw_wlog_target("QUILLON_WLOG_INTERP_TARGET");

// The guest PC whose interpreted runs open a write-log scope.
uint32_t wlog_target_pc24() {
  const char *v = s_sw_wlog_target.value();
  // Read as hexadecimal, with or without 0x; text that does not start with a hex number gives 0.
  if (v && *v) return uint32_t(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
  return 0xBB8CB5;
}

inline uint8_t widths(const CpuState *cpu) {
  // Packs E, M and X into bits 2, 1 and 0, so native mode with M set and X clear gives 2. Callers
  // sample it before the run, because interpreted code can change the flags and the record must
  // describe the state at entry.
  return uint8_t((cpu->flag_e ? 4 : 0) | (cpu->flag_m ? 2 : 0) | (cpu->flag_x ? 1 : 0));
}

// Outcome of a run for the coverage record: bail, completed, or yielded.
inline int outcome(int r) {
  // The yield flags are tested first; otherwise a run that yielded would be filed as a bail or a
  // completion.
  if (s_lle_unwind_active || s_lle_wai_yield) return kTier2Yielded;
  return r == kInterpRunBail ? kTier2Bail : kTier2Completed;
}

// Runs target with exit S and a first out-pointer preset to the target.
int run(CpuState *cpu, uint32_t target, uint16_t exit_s, uint32_t *first, int interrupt) {
  *first = target;
  return interp_bridge_run_ex2(cpu, target, exit_s, first, nullptr, kInterpSchedNone, 0, 0, 0, nullptr, 0,
                               interrupt);
}

// The common pattern of the plain dispatches: count, discover, run, record.
int run_recorded(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, int interrupt) {
  ++s_tier_hits;
  const uint8_t w = widths(cpu);
  tier2_discover(site, target, w, kTierSiteIndirectDispatch, -1);
  uint32_t first;
  const int r = run(cpu, target, exit_s, &first, interrupt);
  tier2_record(site, target, w, kTierSiteIndirectDispatch, outcome(r));
  return r;
}

// Whether every shadow-stack level from the bounce base to the top has one entry S.
bool levels_share_entry_s() {
  // Base 2 and top 5 compare levels 3 and 4 with level 2. A missing base, or fewer than two
  // levels, counts as sharing.
  const int32_t base = s_interp_bounce_recomp_base, top = g_recomp_stack_top;
  if (base < 0 || base >= top - 1) return true;
  for (int32_t i = base; i < top && i < kRecompStackLevels; ++i)
    if (g_cpu_entry_s[i] != g_cpu_entry_s[base]) return false;
  return true;
}

}  // namespace

void interp_tier_install() {
  CpuTierDispatch tier;
  tier.popped_return = interp_tier_dispatch_popped_return;
  tier.run_call = interp_tier_run_call;
  tier.run_call_frame = interp_tier_run_call_frame;
  cpu_dispatch_set_tier(tier);
}

extern "C" {

int interp_tier_dispatch(CpuState *cpu, uint32_t target) {
  target &= 0xFFFFFF;
  const int r = run_recorded(cpu, target, target, cpu->s, 0);
  if (s_lle_unwind_active) return kLleYieldUnwind;
  // A bail, a completion and a result of 2 all let the caller carry on; 3 unwinds one frame.
  return r < 3 ? 0 : r - 2;
}

int interp_tier_dispatch_interrupt(CpuState *cpu, uint32_t target) {
  target &= 0xFFFFFF;
  // The destructor leaves the context on every return, so enter and leave stay paired. While it is
  // active, tail dispatches are routed to this function.
  struct Context {
    Context() { cpu_interrupt_context_enter(); }
    ~Context() { cpu_interrupt_context_leave(); }
  } context;
  const int r = run_recorded(cpu, target, target, cpu->s, 1);
  // Here a frame count from the run wins over a pending yield unwind; the other dispatches test
  // them the other way round.
  if (r >= 2) return r - 2;
  return s_lle_unwind_active ? kLleYieldUnwind : 0;
}

int interp_tier_dispatch_tail(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes) {
  return interp_tier_dispatch_tail_ex(cpu, target, site, exit_s, ret_bytes, 0);
}

int interp_tier_dispatch_tail_ex(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                 uint8_t kind) {
  // Tested before the bounce owner, so a tail dispatch inside an interrupt runs its target at once
  // even when an interpreter run owns this code. Site, exit S, return size and kind are not used
  // on that path.
  if (cpu_interrupt_context_active()) return interp_tier_dispatch_interrupt(cpu, target);
  if (s_interp_bounce_owner_depth > 0) return interp_bridge_lle_yield_unwind(cpu, target);
  return interp_tier_dispatch_balanced(cpu, target, site, exit_s, ret_bytes, kind);
}

int interp_tier_dispatch_balanced(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                  uint8_t kind) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  ++s_tier_hits;
  const uint8_t w = widths(cpu);
  if (kind == 0) tier2_discover(site, target, w, 0, -1);
  uint32_t first;
  int r;
  if (target == wlog_target_pc24()) {
    wlog_scope_enter("interp:scoped_target");
    struct Exit {
      ~Exit() { wlog_scope_exit(); }
    } exit_scope;
    r = run(cpu, target, exit_s, &first, 0);
  } else {
    r = run(cpu, target, exit_s, &first, 0);
  }
  // A nonzero kind learns the target by running: the site is the interpreted
  // jump, the target where its first instruction went.
  if (kind == 0) tier2_record(site, target, w, 0, outcome(r));
  else tier2_record(target, first & 0xFFFFFF, w, kind, outcome(r));
  if (s_lle_unwind_active) return kLleYieldUnwind;
  if (r >= 2) return r - 2;
  // With a nonzero kind the target takes the site's part, as in the record above.
  if (r == kInterpRunBail) return cpu_unresolved_abandon_balanced(cpu, kind ? target : site, exit_s, ret_bytes);
  // A balanced return leaves S at exit_s + ret_bytes modulo 65,536: $1FF0 and 2 bytes give $1FF2.
  // For any other S the post-return lookup decides how many frames to skip; without a positive
  // answer the caller carries on.
  if (cpu->s != uint16_t(exit_s + ret_bytes)) {
    const int m = cpu_resolve_post_return_skip(cpu->s);
    if (m > 0) return m;
  }
  return 0;
}

int interp_tier_dispatch_popped_return(CpuState *cpu, uint32_t target, uint32_t site, uint16_t saved_s) {
  const int r = run_recorded(cpu, target & 0xFFFFFF, site & 0xFFFFFF, cpu->s, 0);
  if (s_lle_unwind_active) return kLleYieldUnwind;
  if (r >= 2) return r - 2;
  // After a bail S returns to the caller's saved value; a completed run keeps the S it ended with.
  if (r == kInterpRunBail) cpu->s = saved_s;
  return 0;
}

int interp_tier_dispatch_rewritten_return(CpuState *cpu, uint32_t target, uint32_t site) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  if (s_interp_bounce_owner_depth > 0) {
    const int32_t base = s_interp_bounce_recomp_base;
    if (base < 0) return interp_bridge_lle_yield_unwind(cpu, target);
    // The signed 16-bit difference keeps the order right across a wrap of S. S $1FF0 against an
    // owner exit of $1FF2 gives -2 and passes; $1FF4 gives +2 and does not.
    const bool leaves_owner = base == 0 || !s_nest.owner_exit_valid || s_nest.owner_is_scheduler ||
                              int16_t(uint16_t(cpu->s - s_nest.owner_exit_s)) <= 0;
    if (leaves_owner && levels_share_entry_s()) return interp_bridge_lle_yield_unwind(cpu, target);
  }
  const uint16_t s = cpu->s;
  const int r = run_recorded(cpu, target, site, s, 0);
  if (s_lle_unwind_active) return kLleYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunDone) {
    const int m = cpu_resolve_post_return_skip(cpu->s);
    return m >= 2 ? m : 1;  // at least the current frame unwinds
  }
  // The run may have moved S before it bailed, so the value from before it is put back.
  cpu->s = s;
  return 0;
}

int interp_tier_run_call_frame(CpuState *cpu, uint32_t target, uint32_t site, uint8_t ret_bytes, uint32_t *resume_out) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  ++s_tier_hits;
  const uint8_t w = widths(cpu);
  tier2_discover(site, target, w, 0, -1);
  // The return address is already on the stack, so a balanced return ends ret_bytes above the
  // present S: $1FED and 2 bytes give $1FEF. This must be worked out before the run changes S.
  const uint16_t expected = uint16_t(cpu->s + ret_bytes);
  uint32_t first = target;
  const int r = interp_bridge_run_ex2(cpu, target, cpu->s, &first, resume_out, kInterpSchedNone, 0, 0, 0, nullptr, 0,
                                      0);
  tier2_record(site, target, w, 0, outcome(r));
  if (s_lle_unwind_active) return kLleYieldUnwind;
  if (r >= 2) return r - 2;
  if (r == kInterpRunBail) {
    // A bail drops the return address as if the routine had returned, which keeps the caller's
    // stack level.
    cpu->s = expected;
    return 0;
  }
  if (cpu->s == expected) return 0;
  // S ended somewhere other than the caller expects, so at least one frame unwinds even when the
  // lookup finds no match.
  const int m = cpu_resolve_post_return_skip(cpu->s);
  return m >= 2 ? m : 1;
}

int interp_tier_run_call(CpuState *cpu, uint32_t target, uint32_t site) {
  return interp_tier_run_call_frame(cpu, target, site, 2, nullptr);
}

int interp_tier_dispatch_bank_miss(CpuState *cpu, uint32_t site, uint16_t exit_s, uint8_t ret_bytes) {
  site &= 0xFFFFFF;
  ++s_tier_hits;
  const uint8_t w = widths(cpu);
  // The missed PC serves as both site and target, because execution continues at that very
  // address.
  tier2_discover(site, site, w, kTierSiteBankMiss, -1);
  uint32_t first;
  const int r = run(cpu, site, exit_s, &first, 0);
  tier2_record(site, site, w, kTierSiteBankMiss, outcome(r));
  if (s_lle_unwind_active) return kLleYieldUnwind;
  if (r >= 2) return r - 2;
  // Completion is accepted whatever S the run ended with, unlike in the balanced dispatch.
  if (r == kInterpRunDone) return 0;
  return cpu_unresolved_abandon_balanced(cpu, site, exit_s, ret_bytes);
}

int32_t interp_tier_hit_count(void) { return s_tier_hits; }

uint32_t interp_tier2_stats(uint32_t *out_count, uint64_t *out_completed, uint64_t *out_bails) {
  uint64_t completed = 0, bails = 0;
  const uint32_t n = tier2_discovery_totals(&completed, &bails);
  // Each out-pointer may be null; the count is also the return value.
  if (out_count) *out_count = n;
  if (out_completed) *out_completed = completed;
  if (out_bails) *out_bails = bails;
  return n;
}

}  // extern "C"

void interp_tier_reset_for_tests() { s_tier_hits = 0; }
