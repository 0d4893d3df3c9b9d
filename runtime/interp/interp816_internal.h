// Private seam between the interpreter's step loop, its instruction set (with
// the owners that compile the set over their own bus) and its profiles. Not
// for other owners: they use interp816.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/interp/interp816.h"

namespace interp816_detail {

using OpFn = void (*)(Interp816 *);

// Width modes of the handler tables: 0-3 is native with (M << 1 | X), 4 is
// emulation (8-bit everything, page-1 stack, page-wrapped direct page).
inline unsigned width_mode(const Interp816 *c) {
  return c->flag_e ? 4u : (c->flag_m ? 2u : 0u) | (c->flag_x ? 1u : 0u);
}

// Whether a stop, NMI, wait or IRQ is pending: the four bytes are adjacent, so
// one load tests them all.
static_assert(offsetof(Interp816, nmi_wanted) == offsetof(Interp816, irq_wanted) + 1 &&
                  offsetof(Interp816, waiting) == offsetof(Interp816, irq_wanted) + 2 &&
                  offsetof(Interp816, stopped) == offsetof(Interp816, irq_wanted) + 3,
              "the pending-event bytes are adjacent");
inline bool pending_special(const Interp816 *c) {
  uint32_t bytes;
  std::memcpy(&bytes, &c->irq_wanted, sizeof bytes);
  return bytes != 0;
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
