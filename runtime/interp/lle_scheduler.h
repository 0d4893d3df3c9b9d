// Scheduler state shared by the interpreter bridge, translated code and the
// frame drivers: the master-clock deadline of a scheduler run, the resume PC at
// which the driver restarts the guest, the WAI and quiescence yield flags, the
// yield-unwind protocol by which translated code several native frames deep
// gives control back to the interpreter run that called it, the bounce policy
// and the audio flush threshold. Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/translated/cpu_state.h"
// The deadline poll and the yield unwind, which translated code calls, are
// declared in the boundary header.
#include "runtime/translated/translated_program.h"

extern "C" {

// Result a translated function returns while a yield unwind is pending.
constexpr int kLleYieldUnwind = kCpuYieldUnwind;

void interp_bridge_set_master_deadline(uint64_t master);
int interp_bridge_in_lle_scheduler(void);
uint32_t interp_bridge_lle_resume_pc(void);
// Stores pc as the resume PC with a resume-ring entry (site "external").
void interp_bridge_set_lle_resume_pc(uint32_t pc);
// Stores pc as the resume PC with a resume-ring entry of the given site.
void lle_resume_set(uint32_t pc, int site, uint16_t s);
// Return the flag and clear it.
int interp_bridge_lle_took_wai(void);
int interp_bridge_lle_took_quiescent(void);
int interp_bridge_has_direct_paired_bounce(void);
int interp_bridge_return_targets_owner(uint16_t s_after_return, uint16_t s_compare);
// Keeps the first min(count, 16) targets, masked to 24 bits.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t *pcs, int count);
// Stores the sign of policy (-1 follow QUILLON_LLE_BOUNCE, 0 never, 1 bounce) and returns it.
int interp_bridge_set_scheduler_aot_policy(int policy);
// Audio flush threshold in master clocks (QUILLON_LLE_APU_FLUSH_THRESH, default 1,024).
uint64_t bridge_bounce_flush_thresh(void);

}  // extern "C"

// The unwind as armed now (tests, reports).
struct LleUnwindView {
  uint8_t active;
  uint32_t pc24;
  int32_t owner_depth;
  uint32_t is_deadline;
  uint8_t next_is_deadline;
  int32_t bounce_owner_depth;
  int32_t bounce_recomp_base;
  uint64_t deadline;
};
LleUnwindView lle_scheduler_view();
