// Line driver and frame output: ppu_runLine evaluates the sprites of a line, has the
// background renderers fill the main and sub line buffers, composes them with the
// colour window, colour math and brightness, and writes 32-bit pixels (blue bits 0-7,
// green 8-15, red 16-23) into the host's render target. High-resolution lines (modes 5
// and 6, pseudo-hires) show the average of each column's sub- and main-screen half-pixels.
// An HD mode 7 surface, when bound, gets the line resampled or enlarged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ppu/ppu.h"

extern "C" {

// render_flags bits read here; the others pass through from the host.
enum : uint32_t {
  kPpuRenderLayered = 1u << 0,         // layered renderer (else the per-pixel one)
  kPpuRenderNoSpriteLimits = 1u << 3,  // no 32-sprite / 34-sliver limits, no STAT77 flags
};

// Binds the render target for the frames to come (pitch in bytes). The first call in
// the process reads QUILLON_LAYER_MASK into g_snes_ppu_dbg_layer_mask.
void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, size_t pitch, uint32_t flags);

// Line 0 starts a frame (mosaic table, STAT77 flags cleared, odd-frame toggle);
// lines 1-239 render row line - 1. A frame whose first call is not line 0 gets the
// frame-start step run for it, so drivers that only draw lines 1-224 stay correct.
void ppu_runLine(Ppu* ppu, int line);

// Binds count extra objects (array owned by the caller; null stores count 0).
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count);

// Composes extra objects into caller buffers whose index 0 is picture column left and
// which hold length entries; row is the picture row (line - 1). True when any pixel was
// written. Entries, colours and keys follow the line-buffer conventions.
bool PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int left, int length,
                            int first_sprite, uint16_t* entries, uint16_t* colours, uint64_t* keys);

}  // extern "C"

// The entries of a line buffer that a line's passes cover (groups of four around the
// picture and its margins), and a fill of them.
void ppu_visibleRange(const Ppu* ppu, int* from, int* to);
void ppu_fillVisible(const Ppu* ppu, uint16_t* buf, uint16_t value);

// Sprite width and height for an OBSEL size pair (bits 5-7) and a sprite's size bit;
// pairs 6 and 7 are rectangular (16x32 small; 32x64 and 32x32 large).
int ppu_spriteSize(uint8_t obsel, bool large);
int ppu_spriteHeight(uint8_t obsel, bool large);
// Rebuilds brightness_table for INIDISP brightness b (0-15).
void ppu_buildBrightnessTable(Ppu* ppu, int brightness);
// Writes the 127 entries of that table for brightness b into table.
void ppu_brightnessTableFor(int brightness, uint8_t* table);
// Test support: the next PpuBeginDrawing reads QUILLON_LAYER_MASK again.
void ppu_line_reset_switches_for_test();
// Rebuilds mosaic_table for block size s + 1 (s = MOSAIC bits 4-7).
void ppu_buildMosaicTable(Ppu* ppu, int size_minus_one);
// The picture line (1 and up) whose rows a vertically mosaicked layer shows on `line`:
// blocks start at the first picture line, so lines 1 to s + 1 show line 1.
int ppu_mosaicLine(const Ppu* ppu, int line);

// Test support: while set, the line renderer takes its long ways (pixel-by-pixel tile
// decoding, per-pixel palette lookups, a sprite-by-sprite range scan), the reference
// that the tile-at-a-time, cached-palette and vector range paths are checked against.
extern bool g_ppu_reference_render;
