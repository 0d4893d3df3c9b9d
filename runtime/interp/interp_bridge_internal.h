// Private seam between the bridge, its run loop, the scheduler, the hooks and
// the rings: the file-scope state they share. Not for other parts: they use
// interp_bridge.h, lle_scheduler.h, pre_opcode_hooks.h and bridge_rings.h.
#pragma once
#include <cstdint>

#include "runtime/cart/cart.h"
#include "runtime/console/apu_deferral.h"
#include "runtime/console/bus_pages.h"
#include "runtime/interp/interp816.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/translated/cpu_state.h"

extern "C" int _interp_run_core(CpuState *cpu, uint32_t pc, uint16_t exit_s, uint32_t *out_first,
                                uint32_t *out_return, int32_t sched_mode, uint16_t flag_addr, uint8_t want,
                                int resume, const uint32_t *stop_pcs, int stop_count, int interrupt);

namespace bridge_detail {

// The run loop's once-per-process report limits and coverage checkpoint
// clocks back to their start (the bridge's reset for tests).
void run_loop_reset_reports();

// Nesting of interpreter runs on the native stack.
struct Nesting {
  int32_t bridge_depth = 0;
  int32_t sched_depth = 0;
  int32_t yield_pc = 0;
  uint16_t yield_flag_addr = 0;
  uint8_t yield_flag_value = 0;
  uint16_t owner_exit_s = 0;
  uint8_t owner_exit_valid = 0;
  uint32_t owner_is_scheduler = 0;
};
extern Nesting s_nest;

// Bus timing and progress tracking.
extern uint32_t s_bus_timing_active;
extern uint32_t s_bus_cycles;
extern uint64_t s_bus_master;
extern uint64_t s_apu_pending_master;
// QUILLON_INTERP_NOAPU as the current run read it.
extern bool s_apu_off;
extern uint64_t s_continuous_read_epoch;
extern uint64_t s_volatile_read_epoch;
extern uint64_t s_dynamic_progress_epoch;
struct DynamicValue {
  uint32_t addr;
  uint8_t value;
  uint8_t valid;
};
extern DynamicValue s_dynamic_values[64];

// The console view of the current run, set when a run starts (and by tests):
// the page table only when the register file's work RAM is the console's.
extern const SnesBusPages *s_pages;
// s_pages while the bus short cuts are on, else s_no_pages (no page mapped,
// so the per-access paths need no null test).
extern const SnesBusPages s_no_pages;
extern const SnesBusPages *s_fast_pages;
extern bool s_bus_short_cuts;
inline bool bus_short_cuts_active() { return s_fast_pages != &s_no_pages; }
extern Cart *s_cart;
void refresh_bus_view(const CpuState *cpu);

// The beam and the refresh charge behind a run's instructions. While the
// master clock stays below s_quiet_until (the beam inside its stretch of the
// line with no IRQ point to pass, no line's refresh due), a charge leaves
// both where the last charge that reached them left them, and marks them
// owed: bringing them up later to the clock then leaves what bringing them up
// after every instruction would have (snes_sync_stays_within_stretch,
// snes_refresh_quiet_horizon). They are brought up before anything can look
// at them: an access the page table does not serve, a hook, translated code,
// the run's end. At 0 (outside a run, another CPU's run) every charge brings
// them up.
extern uint64_t s_quiet_until;
extern bool s_beam_owed;
// interp_bridge_set_beam_catch_up_where_looked_at.
extern bool s_beam_catch_up_where_looked_at;
// interp_bridge_set_inline_instruction_bus.
extern bool s_inline_instruction_bus;
void settle_beam_now();
inline void settle_beam() {
  if (s_beam_owed) settle_beam_now();
}
// Bumped wherever code other than the instructions themselves may run
// (an access the page table does not serve, a hook, translated code, a run's
// start and end): the run loop's own copies of what such code may switch (a
// PC hook, coverage capture) are taken again after it moves.
extern uint64_t s_outside_epoch;
// Settles, and has the next charge bring them up and look again: what runs
// next may change the beam's events (a register write, a DMA, a hook).
inline void settle_beam_for_outside() {
  settle_beam();
  s_quiet_until = 0;
  ++s_outside_epoch;
}

// Scheduler state (lle_scheduler.cpp).
extern uint64_t s_lle_master_deadline;
extern uint32_t s_lle_resume_pc24;
extern uint32_t s_lle_wai_yield;
extern uint8_t s_lle_quiescent_yield;
extern uint8_t s_lle_unwind_active;
extern uint32_t s_lle_unwind_pc24;
extern int32_t s_lle_unwind_owner_depth;
extern uint32_t s_lle_unwind_is_deadline;
extern uint8_t s_lle_next_unwind_is_deadline;
extern int32_t s_interp_bounce_owner_depth;
extern int32_t s_interp_bounce_recomp_base;
// Whether a scheduler run may bounce to target (policy, single target, exclusions, target file).
bool bounce_allowed_in_scheduler();
bool target_excluded(uint32_t target);
// Arms a yield unwind to pc owned by owner_depth (not a deadline unwind).
void arm_unwind(uint32_t pc, int32_t owner_depth, bool deadline);
void disarm_unwind();
void lle_scheduler_reset();
// The run state of the scheduler only (resume PC, deadline, yields, unwinds).
void lle_scheduler_reset_console_state();

// bridge_bus_read of an audio port (a low bank's $2140-$217F) without the
// decoding, while the bus short cuts are on; the long way otherwise.
uint8_t bridge_bus_read_audio_port(void *cpu, uint32_t addr);
// `count` byte reads from addr up in its bank (the values left unread), as the
// wait fast path fetches an instruction of its body from work RAM.
void bridge_bus_read_run(void *cpu, uint32_t addr, int count);

// Master clocks of one byte access (the same table as cpu_region_speed).
int region_speed(uint32_t addr24);

// Only an SA-1 board follows the frame timeline in the audio flush: the audio
// unit of this system keeps no frame-timing flag of its own.
inline bool apu_follows_timeline(const Cart *c) {
  return c && c->type == kCartSa1 && c->sa1 && rtl_apu_frame_timeline_active();
}

// bridge_apu_flush made within a run (where the run's cartridge is the
// console's), the unit's cycles possibly left owed (apu_deferral.h). Inline:
// the run loop makes it after every write.
inline void bridge_apu_flush_deferrable(CpuState *cpu) {
  if (s_apu_pending_master != 0 && !s_apu_off &&
      rtl_apu_defer_flush(cpu->master_clock, s_apu_pending_master, !apu_follows_timeline(s_cart))) {
    s_apu_pending_master = 0;
    return;
  }
  bridge_apu_flush(cpu);
}

}  // namespace bridge_detail
