// Byte patches that change memory only when it holds exactly the expected bytes,
// and a registry that can take every applied patch out and put it back. The C
// entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include "runtime/translated/translated_program.h"

// Empties the registry and the suspension depth (tests).
void guarded_patch_reset();
uint32_t guarded_patch_suspend_depth();
