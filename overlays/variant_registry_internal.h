// What the variant selector reads of the registry.
#pragma once
#include <cstdint>

#include "overlays/variant_registry.h"

namespace variants {

// The active variant's group: every registered variant with its group, at
// most 32, by selector order (ties in registration order); count returned.
int build_group(VariantRecord *out[32]);
// Forgets the selector's state (tests).
void selector_reset();

}  // namespace variants
