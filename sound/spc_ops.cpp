// The SPC700's C entry points over its instruction set (spc_ops.h).
#include "sound/spc_ops.h"

extern "C" void spc_doOpcode(Spc *s, uint8_t op) { spc_ops::dispatch(s, op); }

extern "C" int spc_runOpcode(Spc *spc) { return spc_ops::step(spc); }
