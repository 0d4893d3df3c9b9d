// The HUD faces' ROM patch: the bytes each site must hold, the bytes written
// there, and the routines placed in the two free areas of bank $C5.
#pragma once
#include <cstddef>
#include <cstdint>

#include "game/normal_hud/normal_hud.h"

namespace normal_hud {

extern const uint8_t kCallPatch[4], kGuardPatch[2], kDeathPatch[5], kRespawnPatch[4], kTickPatch[3];

// The free areas as the patch writes them: the routines, $FF elsewhere.
void build_scratch(uint8_t out[kScratchLength]);
void build_release(uint8_t out[kReleaseLength]);

}  // namespace normal_hud
