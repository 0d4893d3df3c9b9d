// Tier dispatch: control transfers that translated code could not resolve when
// it was generated (indirect jumps and calls, rewritten returns, calls into
// routines never translated, banks the translation did not cover) run in the
// interpreter, are recorded for the next generation, and tell the caller how to
// continue: 0 carry on, n unwind n translated frames, 0x40000000 a yield unwind
// is pending. Installed as the dispatcher's interpreter tier.
#pragma once
#include <cstdint>

// The interp_tier_* entry points and the site kinds are declared with the rest
// of the boundary translated code is built against.
#include "runtime/translated/translated_program.h"

// Makes the tier dispatch the dispatcher's interpreter tier (done at start-up;
// again after cpu_dispatch_reset in tests).
void interp_tier_install();
// Zeroes the hit count (tests).
void interp_tier_reset_for_tests();
