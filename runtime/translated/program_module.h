// Registry of the translated programs an executable carries (up to 16), and
// which one is active. The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include "runtime/translated/translated_program.h"

enum { kProgramModuleRegistrySize = 16 };

// Empties the registry and makes no module active (tests).
void snes_program_module_reset();
