// Private seam between the interpreter's step loop, its instruction set and
// its profiles. Not for owners: they use interp816.h.
#pragma once
#include <cstdint>

#include "runtime/interp/interp816.h"

namespace interp816_detail {

using OpFn = void (*)(Interp816 *);

// Handlers by width mode and opcode. Mode 0-3 is native with (M << 1 | X),
// mode 4 is emulation (8-bit everything, page-1 stack, page-wrapped direct page).
extern const OpFn kOps[5][256];

inline unsigned width_mode(const Interp816 *c) {
  return c->flag_e ? 4u : (c->flag_m ? 2u : 0u) | (c->flag_x ? 1u : 0u);
}

// Interrupt entry with the native frame (in emulation mode too).
void enter_interrupt(Interp816 *c, uint16_t vector);

// Profile switches: bit 0 PC sampling, bit 1 opcode timing; kUnresolved until
// the environment has been read. Zero means both are off (the fast path).
constexpr uint8_t kProfilePcSampling = 1;
constexpr uint8_t kProfileOpcodeHist = 2;
constexpr uint8_t kProfileUnresolved = 0x80;
extern uint8_t g_profile_flags;
// Reads the switches when still unresolved; returns the resolved flags.
uint8_t profile_resolve();
// PC sampling at the start of a step (every 8th step is recorded).
void profile_sample_step(uint32_t next_pc24);
// Opcode timing: true when this execution should be timed; then the result.
bool profile_hist_begin();
void profile_hist_add(uint8_t opcode, uint64_t elapsed_ns);

}  // namespace interp816_detail
