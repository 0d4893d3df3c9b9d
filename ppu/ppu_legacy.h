// Legacy per-pixel renderer: each output pixel on its own walks the current mode's layer
// list from front to back, takes the first opaque pixel, applies the colour window,
// colour math and brightness, and goes straight into the frame. The line driver uses it
// when render_flags bit 0 (layered renderer) is clear. Beside the layered renderer's
// features it covers mode 7's second plane (EXTBG); of the widescreen settings it reads
// only the margins and the anchor band.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

extern "C" {

// Mode numbers of the layer lists: 0-7 are BGMODE bits 0-2; 8 is mode 1 with BG3 in
// front (BGMODE bit 3); 9 is mode 7 with EXTBG (SETINI bit 6).
extern const uint8_t layer_count_per_mode[10];
extern const uint8_t layers_per_mode[10][12];      // 0-3 BG1-BG4, 4 objects
extern const uint8_t priorities_per_mode[10][12];  // tile priority bit, or object priority
extern const uint8_t bit_depths_per_mode[10][4];   // 5: no such layer; 7: mode 7's second plane

// Writes row line - 1 (line 1-239) of the render target, columns -ws_left..255 + ws_right.
void ppu_draw_whole_line_legacy(Ppu* ppu, int line);
// The pixel at column x of a line on screen 0 (main) or 1 (sub): returns the layer code
// (0-3 BG1-BG4, 4 object with colour math, 5 backdrop, 6 object without) and the colour
// as three 5-bit channels.
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int screen, int* r, int* g, int* b);

}  // extern "C"
