// The interpreter bridge: runs guest code that has no translation in the 65816
// interpreter on the shared register file, over the console's bus, charging
// every access and internal cycle to the one master clock and keeping the audio
// unit in step with it. Every run entry point funnels into interp_bridge_run_ex2,
// which wraps the run loop (interp_run_loop.cpp) with the nesting bookkeeping
// that yields and non-local returns rely on. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/interp/interp816.h"
#include "runtime/translated/cpu_state.h"

extern "C" {

// Size of the "SRBI" rollback record.
constexpr size_t kInterpBridgeRbStateSize = 584;

// PC of the interpreted instruction being executed (the register write log
// reads it); 0 outside a run and during bounces into translated code.
extern uint32_t g_interp_wlog_pc24;
// Bumped by every interpreted bus write.
extern uint64_t g_interp_bridge_write_epoch;
// Instructions executed by the bridge (wait fast path included) and calls from
// interpreted code into translated code.
extern uint64_t g_interp_bridge_steps;
extern uint64_t g_interp_bridge_bounces;

// Called before every bounce into translated code (target, M, X); unset here.
typedef void (*InterpBridgeBounceHook)(uint32_t target_pc24, uint8_t m_flag, uint8_t x_flag);
extern InterpBridgeBounceHook g_interp_bridge_bounce_hook;

// Run results: 0 bailed (step cap, or a contained bail in a scheduler mode);
// 1 ended or yielded normally; n + 2 a translated callee asked to unwind n native
// frames beyond this run. Scheduler mode: 0 none, -2 until quiescent, else the yield PC.
enum { kInterpRunBail = 0, kInterpRunDone = 1 };
enum { kInterpSchedNone = 0, kInterpSchedUntilQuiescent = -2 };

// Plain run: ends at a return that lifts S above the S at entry.
int interp_bridge_run(CpuState *cpu, uint32_t pc);
// Scheduler run with a yield PC and flag address (wanted flag value 0).
int interp_bridge_run_scheduler(CpuState *cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr);
// Scheduler run with a yield PC, flag address and wanted flag value.
int interp_bridge_run_loop(CpuState *cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr, uint8_t want);
// Until-quiescent run (stops at a deadline, a pending IRQ, WAI or quiescence).
int interp_bridge_run_until_quiescent(CpuState *cpu, uint32_t pc);
// Interrupt handler: the run ends at RTI.
int interp_bridge_run_interrupt(CpuState *cpu, uint32_t pc);
// Resume run: ends before any PC of the stop list (bit 23 ignored).
int interp_bridge_resume_task(CpuState *cpu, uint32_t pc, uint16_t exit_s, const uint32_t *stop_pcs, int count);
// The general form. out_first receives PB:PC after an instruction whenever the
// step counter is 0 there; out_return receives PB:PC when a return ends the run.
int interp_bridge_run_ex2(CpuState *cpu, uint32_t pc, uint16_t exit_s, uint32_t *out_first, uint32_t *out_return,
                          int32_t sched_mode, uint16_t flag_addr, uint8_t want, int resume, const uint32_t *stop_pcs,
                          int stop_count, int interrupt);

// The interpreter's bus (user = the CpuState). The word forms return false to
// have the interpreter do two byte accesses instead.
uint8_t bridge_bus_read(void *cpu, uint32_t addr);
void bridge_bus_write(void *cpu, uint32_t addr, uint8_t value);
bool bridge_bus_read_word(void *cpu, uint32_t lo, uint32_t hi, uint16_t *out);
bool bridge_bus_write_word(void *cpu, uint32_t lo, uint32_t hi, uint16_t value, int high_first);
// Two byte reads, low first, in one call (instruction operands).
uint16_t bridge_bus_read_pair(void *cpu, uint32_t lo, uint32_t hi);

// Brings the audio unit up to master_clock (what interpreted code ran since).
void bridge_apu_flush(CpuState *cpu);
// Register copies between the register file and an interpreter instance.
void sync_cpu_to_interp(const CpuState *cpu, Interp816 *in);
void sync_interp_to_cpu(const Interp816 *in, CpuState *cpu);
// Clears the dynamic-value cache and the four progress epochs.
void interp_bridge_reset_dynamic_cache(void);

// The "SRBI" rollback record (584 bytes). Save writes nothing to null; load
// ignores null and a buffer whose tag is not "SRBI".
size_t interp_bridge_rb_state_size(void);
void interp_bridge_rb_state_save(uint8_t *buffer);
void interp_bridge_rb_state_load(const uint8_t *buffer);

}  // extern "C"

// What the bridge's nesting and progress state looks like now (tests, reports).
struct InterpBridgeView {
  int32_t bridge_depth;
  int32_t sched_depth;
  int32_t yield_pc;
  uint16_t yield_flag_addr;
  uint8_t yield_flag_value;
  uint16_t owner_exit_s;
  uint8_t owner_exit_valid;
  uint32_t owner_is_scheduler;
  uint64_t apu_pending_master;
  uint64_t continuous_read_epoch;
  uint64_t volatile_read_epoch;
  uint64_t dynamic_progress_epoch;
  uint32_t bus_timing_active;
};
InterpBridgeView interp_bridge_view();

// The display name a run entered at pc pushes on the shadow stack
// ("interp@$%06X", or "interp@(table full)" once 4,096 PCs have names).
const char *interp_bridge_scope_name(uint32_t pc);

// The step cap of every run (QUILLON_INTERP_STEP_CAP; at least 1,000, default 2,000,000).
uint32_t interp_bridge_step_cap();

// What one console's runs leave behind for the next (console creation and
// reset): the progress epochs, the dynamic-value cache, the pending audio
// flush, the bus counters, the resume PC, the deadline and the yield flags.
// Hooks, policies and switches stay.
void interp_bridge_reset_console_state();

// Everything back to start-up: nesting, progress, scope names, scheduler,
// hooks and rings; switches read again (tests).
void interp_bridge_reset_for_tests();

// Off: every bus access of the bridge goes through the accessors and the memory
// map, and the interpreter makes its word accesses as bytes (the long way the
// page short cuts are compared against). On at start-up and after a reset.
void interp_bridge_set_bus_short_cuts(bool on);
// Off: the main CPU's steps run the instruction set through the instance's
// bus callbacks instead of the set compiled over the bridge's own bus (the
// long way that one is compared against). On at start-up and after a reset.
void interp_bridge_set_inline_instruction_bus(bool on);
// Off: every instruction's charge brings the beam and the refresh charge up
// to the CPU's clock, instead of only where something looks at them (the
// long way the catch-up where looked at is compared against). On at start-up
// and after a reset.
void interp_bridge_set_beam_catch_up_where_looked_at(bool on);
// Off: a port wait makes its checks before every instruction of its steady
// passes too, as the rest of the wait does (the long way the once-a-pass
// checks are compared against). On at start-up.
void interp_bridge_set_steady_port_passes(bool on);
// Off: a light pass of a port wait that repeats the last one (the same byte
// read, the same guest state at its end) is made instruction by instruction
// too, instead of from the last one's record (the long way that one is
// compared against). On at start-up.
void interp_bridge_set_repeated_port_passes(bool on);
// Steady passes run since start-up, and the light ones among them (whose
// refresh charge and beam are brought up once a pass).
uint64_t interp_bridge_steady_port_passes(void);
uint64_t interp_bridge_light_port_passes(void);
// Light passes made from the record of the one before (all counted above too).
uint64_t interp_bridge_repeated_port_passes(void);
// Off: a wait in work RAM on a coprocessor's status register makes every
// pass instruction by instruction, instead of the passes that repeat its last
// quiet one in bulk (the long way those are compared against). On at
// start-up.
void interp_bridge_set_coprocessor_status_passes(bool on);
// Passes of such waits made in bulk since start-up.
uint64_t interp_bridge_coprocessor_status_passes(void);
