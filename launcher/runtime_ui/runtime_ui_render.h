// The runtime settings menu drawn in software straight into the game's
// 32-bit ARGB frame, sized for the console's 256 x 224 picture and scaled by
// whole multiples for larger frames, lettered with a built-in 5 x 7 font.
#pragma once
#include <cstdint>

#include "launcher/runtime_ui/runtime_ui.h"

extern "C" {

// Draws the menu's state (or only its toast when closed) over the frame in
// place; counts a running status line down by one frame while open. Does
// nothing for null pixels, a non-positive size or a pitch below width * 4.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi *ui, uint32_t *pixels, int32_t width, int32_t height,
                                       int32_t pitch);

}  // extern "C"

// 64 glyphs for the characters 32 to 95: row r is bits 5r..5r+4, bit 4 the
// leftmost column.
extern const uint64_t kMenuFont5x7[64];
