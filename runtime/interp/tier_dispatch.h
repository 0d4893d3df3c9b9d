// Tier dispatch: control transfers that translated code could not resolve when
// it was generated (indirect jumps and calls, rewritten returns, calls into
// routines never translated, banks the translation did not cover) run in the
// interpreter, are recorded for the next generation, and tell the caller how to
// continue: 0 carry on, n unwind n translated frames, 0x40000000 a yield unwind
// is pending. Installed as the dispatcher's interpreter tier.
#pragma once
#include <cstdint>

#include "runtime/translated/cpu_state.h"

extern "C" {

// Coverage site kinds of the transfers.
enum { kTierSiteIndirectDispatch = 0, kTierSiteIndirectGoto, kTierSiteBankMiss, kTierSiteCallGap, kTierSiteGotoGap };

int interp_tier_dispatch(CpuState *cpu, uint32_t target);
int interp_tier_dispatch_interrupt(CpuState *cpu, uint32_t target);
int interp_tier_dispatch_tail(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes);
int interp_tier_dispatch_tail_ex(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                 uint8_t kind);
int interp_tier_dispatch_balanced(CpuState *cpu, uint32_t target, uint32_t site, uint16_t exit_s, uint8_t ret_bytes,
                                  uint8_t kind);
int interp_tier_dispatch_popped_return(CpuState *cpu, uint32_t target, uint32_t site, uint16_t saved_s);
int interp_tier_dispatch_rewritten_return(CpuState *cpu, uint32_t target, uint32_t site);
int interp_tier_run_call_frame(CpuState *cpu, uint32_t target, uint32_t site, uint8_t ret_bytes, uint32_t *resume_out);
int interp_tier_run_call(CpuState *cpu, uint32_t target, uint32_t site);
int interp_tier_dispatch_bank_miss(CpuState *cpu, uint32_t site, uint16_t exit_s, uint8_t ret_bytes);
int32_t interp_tier_hit_count(void);
// Discovery entries; the sums of their completed and bail hits (each pointer may be null).
uint32_t interp_tier2_stats(uint32_t *out_count, uint64_t *out_completed, uint64_t *out_bails);

}  // extern "C"

// Makes the tier dispatch the dispatcher's interpreter tier (done at start-up;
// again after cpu_dispatch_reset in tests).
void interp_tier_install();
// Zeroes the hit count (tests).
void interp_tier_reset_for_tests();
