// The 65816 instruction set over the instance's own callbacks (the set itself
// is in interp816_ops.h), interrupt entry and the BRK report count.
#include "runtime/interp/interp816_ops.h"

namespace interp816_detail {

unsigned g_brk_reports;

using namespace ops;

void enter_interrupt(C *c, uint16_t vector) {
  // Native frame in both modes; the pushes still keep S in page 1 in emulation mode.
  if (c->flag_e) {
    push8<4, CallbackBus>(c, c->k);
    push16<4, CallbackBus>(c, c->pc);
    push8<4, CallbackBus>(c, interp816_getFlags(c));
  } else {
    push8<0, CallbackBus>(c, c->k);
    push16<0, CallbackBus>(c, c->pc);
    push8<0, CallbackBus>(c, interp816_getFlags(c));
  }
  ++c->cycles;
  vector_to<CallbackBus>(c, vector);
}

}  // namespace interp816_detail

extern "C" void interp816_reset_reports(void) { interp816_detail::g_brk_reports = 0; }
