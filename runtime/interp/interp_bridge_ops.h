// The main CPU's step in the bridge's runs: the instruction set compiled over
// the bridge's own bus (interp_bridge_bus.h), so that the opcode fetch and the
// handler's accesses take the page table's short cuts inline instead of going
// through the instance's callbacks. It makes the accesses the callbacks make
// while the short cuts are on, in the same order. Private to the bridge.
#pragma once
#include <cstdint>

#include "runtime/interp/interp816.h"
#include "runtime/interp/interp816_internal.h"
#include "runtime/interp/interp_bridge_bus.h"

namespace bridge_detail {

// The handlers over the bridge's bus, by width mode and opcode.
extern const interp816_detail::OpFn (*const kBridgeOps)[256];

// The width mode of the handler tables (interp816_detail::width_mode) by the
// flags X, M and E as bits 0, 1 and 2 (flags that are 0 or 1, as the bridge's
// instance keeps them; with E set M and X are too).
constexpr uint8_t kWidthModeByFlags[8] = {0, 1, 2, 3, 4, 4, 4, 4};
inline unsigned width_flags(const Interp816 &in) { return in.flag_x | in.flag_m << 1 | in.flag_e << 2; }

// interp816_runOpcode for an instance whose callbacks are the bridge's, while
// the bus short cuts are on and bus timing is (the run loop's execution of
// an instruction, the step's page speeds brought up, step_speeds_refresh): a step that executes an instruction with no
// profile on is made here; any other (a profile, a pending stop, NMI, wait or
// IRQ) by interp816_runOpcode itself. `flags` is width_flags(*c); `op_at` the
// opcode's byte in the page table, or null when its page is not mapped.
// kProfilesOff: the caller saw the profiles off (they stay so within a run).
template <bool kProfilesOff = false>
[[gnu::always_inline]] inline unsigned bridge_run_opcode(Interp816 *c, unsigned flags, const uint8_t *op_at) {
  using namespace interp816_detail;
  if ((!kProfilesOff && __builtin_expect(g_profile_flags != 0, 0)) || __builtin_expect(pending_special(c), 0))
    return interp816_runOpcode(c);
  c->cycles = 0;
  ++s_interp816_opcodes_run;
  const uint32_t pc24 = uint32_t(c->k) << 16 | c->pc;
  CpuState *const cpu = static_cast<CpuState *>(c->user);
  const uint8_t op = op_at ? read_mapped<true>(cpu, s_fast_pages, pc24, op_at) : bus_read_slow(cpu, pc24);
  c->pc = uint16_t(c->pc + 1);
  g_interp816_cur_pc = pc24;
  c->cycles = uint8_t(cyclesPerOpcode[op]);
  kBridgeOps[kWidthModeByFlags[flags]][op](c);
  const unsigned cycles = c->cycles;
  ++s_interp816_insns;
  s_interp816_cycles += cycles;
  s_interp_page_cycles[pc24 >> 8] += cycles;
  ++s_interp_page_insns[pc24 >> 8];
  return cycles;
}

}  // namespace bridge_detail
