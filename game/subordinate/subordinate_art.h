// The subordinate's built-in art: the 32 x 32 portrait, the 16 x 16 pose of
// game state $27 (colour indices, 0 transparent) and the portrait's six
// palettes (colours 1 to 9 of an object palette, one row per selection colour).
#pragma once
#include <cstdint>

namespace subordinate {

extern const char *const kPortrait[32];
extern const char *const kPose27[16];
extern const uint16_t kPortraitColors[6][9];

}  // namespace subordinate
