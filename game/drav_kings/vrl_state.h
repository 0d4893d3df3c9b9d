// The prequel reader's state, shared by the image holder and the art decoders.
#pragma once
#include <cstdint>

#include "game/drav_kings/vrl_rom.h"

namespace vrl {

struct State {
  const uint8_t *image = nullptr;  // 4 MiB without copier header
  uint8_t *owned = nullptr;        // the buffer behind image when the reader read it
  bool searched = false;
  bool decoded = false;
  char found_path[kVrlPathMax] = {};
  uint8_t fire_tiles[256][32] = {};
  uint8_t effect_tiles[64][32] = {};
};
State &state();

}  // namespace vrl
