// The mod runtime's side of the game-variant registry: the declared variants
// of the selected package versions are published into it (each row filled
// into a registry record), and the registry asks the runtime whether a
// variant's feature is on and where its source ROM is.
#pragma once
#include <vector>

#include "mods/mod_validation.h"

namespace Quillon {

// Clears the registry's declared variants and registers one record a row.
void publish_to_variant_registry(const std::vector<DeclaredVariant> &variants);

}  // namespace Quillon
