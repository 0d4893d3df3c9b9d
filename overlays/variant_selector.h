// The in-game variant selector: while the game shows the screen that the
// active variant's work-RAM test recognises, Left and Right cycle through the
// variants of its group, Up and Down pick a save profile, A or Start ask the
// host to switch, and B, Y or X go back; a band across the top of the
// picture shows the choice. Main thread only.
#pragma once
#include <cstdint>

#include "overlays/variant_registry.h"

extern "C" {

void snes_variant_selector_sync(void);
// Once per frame: the 12-bit pad word and the 128 KiB work RAM; returns the
// word the game sees.
uint16_t snes_variant_selector_filter_input(uint16_t buttons, const uint8_t *wram);
int snes_variant_selector_visible(void);
int snes_variant_selector_highlight_index(void);
int snes_variant_selector_highlight_profile(void);
int snes_variant_selector_take_switch(VariantRecord **record, int *profile);
void snes_variant_selector_draw(uint32_t *pixels, int pitch_bytes, int width, int height);

}  // extern "C"
