// Execution-mode policy (may optimized replacements run, whose results count),
// resolved once per process. The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include "runtime/translated/translated_program.h"

enum {
  kExecutionModeOff = 0,
  kExecutionModeOn = 1,
  kExecutionModeForce = 2,
  kExecutionModeVerify = 3,
  kExecutionModeAuto = 4,
};
enum { kExecutionModeStoredNames = 32 };

// Forgets the resolved mode, the registrations and the fallbacks (tests).
void quillon_execution_mode_reset();
// A stored optimization name (null beyond the count or the 32 stored).
const char *quillon_execution_optimization_at(uint32_t index);
