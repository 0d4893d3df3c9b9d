// The extra characters' palette choosers: which sprite palette a composed
// figure draws with (its own lines only, a palette already loaded for its
// key, a free one, or the native figure's), and the colours of a figure key.
#pragma once
#include <cstdint>

struct Ppu;

namespace extra_characters {

// Figure keys: family * 8 + colour; kBlackKey marks the all-black variant.
constexpr uint32_t kBlackKey = 0x1000;

void load_palette(Ppu *ppu, int32_t palette, uint32_t key);
int32_t figure_palette(Ppu *ppu, uint32_t key, int32_t native_palette, const int32_t *native_slots, int native_count,
                       int32_t top_line, int32_t bottom_line);
// Applies the palette loads due at a line (0 or less counts as line 1).
void apply_line_loads(Ppu *ppu, int line);

}  // namespace extra_characters
