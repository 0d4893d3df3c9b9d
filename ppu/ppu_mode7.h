// Mode 7 plane: the affine-transformed 1024x1024 plane on BG1 with its outside-field
// modes (repeat, transparent, tile 0) and screen flips, drawn into a line buffer.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

// Start of the transform for a picture line (1/256 pixel units), before the
// per-column steps; honours the vertical flip.
void ppu_mode7LineStart(const Ppu* ppu, int line, int32_t* x0, int32_t* y0);
// The same for a line already mosaicked by the caller (the vertical flip still applies).
void ppu_mode7StartForLine(const Ppu* ppu, int line, int32_t* x0, int32_t* y0);
// Colour index (0 transparent) at plane position (x, y) in 1/256 pixel units,
// following the M7SEL outside-field mode.
uint8_t ppu_mode7Sample(const Ppu* ppu, int32_t x, int32_t y);
// Draws the plane on BG1 into dst (entries 0x5000 + colour; no priority test).
void ppu_drawMode7(Ppu* ppu, uint16_t* dst, int line, int sub);
