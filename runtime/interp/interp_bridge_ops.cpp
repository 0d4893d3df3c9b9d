// The instruction set over the bridge's bus (see interp_bridge_ops.h).
#include "runtime/interp/interp_bridge_ops.h"

#include "runtime/interp/interp816_ops.h"

namespace bridge_detail {

// The bridge's bus as the instruction set asks for it, for accesses inside
// the main CPU's step (bus timing on): the instance's user pointer is the
// register file; word accesses are always made here (the callbacks make them
// all while the short cuts are on), and operand words are read as pairs.
struct BridgeBus {
#define TINDRAL_BUS_ACCESS [[gnu::always_inline]] static
  TINDRAL_BUS_ACCESS CpuState *cpu(Interp816 *c) { return static_cast<CpuState *>(c->user); }
  TINDRAL_BUS_ACCESS uint8_t read(Interp816 *c, uint32_t a) { return bus_read<true>(cpu(c), a); }
  TINDRAL_BUS_ACCESS void write(Interp816 *c, uint32_t a, uint8_t v) { bus_write<true>(cpu(c), a, v); }
  TINDRAL_BUS_ACCESS bool read_word(Interp816 *c, uint32_t lo, uint32_t hi, uint16_t *v) {
    return bus_read_word<true>(cpu(c), lo, hi, v);
  }
  TINDRAL_BUS_ACCESS bool write_word(Interp816 *c, uint32_t lo, uint32_t hi, uint16_t v, int high_first) {
    return bus_write_word<true>(cpu(c), lo, hi, v, high_first);
  }
  TINDRAL_BUS_ACCESS constexpr bool has_pair(const Interp816 *) { return true; }
  TINDRAL_BUS_ACCESS uint16_t read_pair(Interp816 *c, uint32_t lo, uint32_t hi) { return bus_read_pair<true>(cpu(c), lo, hi); }
#undef TINDRAL_BUS_ACCESS
};

const interp816_detail::OpFn (*const kBridgeOps)[256] = interp816_detail::ops::OpTable<BridgeBus>::ops;

}  // namespace bridge_detail
