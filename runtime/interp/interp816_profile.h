// Process-wide counters and optional profiles of interpreted execution, shared
// by every interpreter instance (main CPU and SA-1). The counters always run;
// the two profiles are switched on by the environment and cost one branch per
// step when off.
//   QUILLON_PHASE_MS (exists)                 sample every 8th step's PC
//   QUILLON_INTERP_OPCODE_HIST (true-ish)     time one opcode in 64 on the host clock
#pragma once
#include <cstdint>

extern "C" {

// Steps of any kind (interrupt entries and WAI/STP idle steps included) plus external accounts.
extern uint64_t s_interp816_opcodes_run;
// Executed instructions plus external accounts.
extern uint64_t s_interp816_insns;
// Cycles of executed instructions plus external cycles.
extern uint64_t s_interp816_cycles;
// Per-page cycles and instructions; index = 24-bit instruction address >> 8.
extern uint64_t s_interp_page_cycles[65536];
extern uint64_t s_interp_page_insns[65536];
// Bank:address of the opcode being executed or last accounted.
extern uint32_t g_interp816_cur_pc;

uint64_t interp816_insns_total(void);
uint64_t interp816_cycles_total(void);
// The page's count; 0 for a page above 65,535.
uint64_t interp816_page_cycles(uint32_t page);
uint64_t interp816_page_insns(uint32_t page);
uint32_t interp816_page_count(void);
// One instruction's worth of work done for the interpreter outside it (inline:
// the wait fast path accounts every instruction it runs).
inline void interp816_account_external(uint32_t addr24, uint32_t cycles) {
  addr24 &= 0xFFFFFF;
  ++s_interp816_opcodes_run;
  ++s_interp816_insns;
  s_interp816_cycles += cycles;
  s_interp_page_cycles[addr24 >> 8] += cycles;
  ++s_interp_page_insns[addr24 >> 8];
  g_interp816_cur_pc = addr24;
}
// Prints the sampled PCs ranked by count to standard error, then clears them.
void interp816_perf_dump(void);
// Prints the opcode timing table to standard error, then clears it.
void interp816_opcode_hist_dump(void);
// Host monotonic clock in nanoseconds; 0 when it cannot be read.
uint64_t quillon_host_now_ns(void);

}  // extern "C"

// Re-reads the two profile switches (they are otherwise read once, at the
// first step); for tests and benchmarks that change the environment. Makes
// every cached switch of the process read again (env_switch_reset).
void interp816_profile_reload_switches();
// Zeroes every counter, table and profile (tests and benchmarks only).
void interp816_profile_clear_all();
// Current PC-sample total and one opcode's histogram entry (for tests).
uint32_t interp816_pc_sample_total();
uint32_t interp816_opcode_hist_count(uint8_t opcode);
