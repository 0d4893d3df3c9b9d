// Background renderers: place one screen line's background layers of the current BG
// mode into a line buffer as prioritised entries (rank bits 15-12, layer id 11-8, CGRAM
// index 7-0; the larger entry is in front). Nothing here touches the frame.
//
// Priority words per mode (high byte = rank and layer id, low byte = colour base):
//   mode 0     BG1 C000/8000, BG2 B120/7120, BG3 3240/1240, BG4 3160/1160
//   mode 1     BG1 C000/8000, BG2 B100/7100, BG3 F200 (BGMODE bit 3) or 3200 / 1200
//   modes 2-5  BG1 C000/4000, BG2 8100/1100 (BG1 high, O2, BG2 high, O1, BG1 low, O0, BG2 low)
//   mode 6     BG1 C000/4000
//   mode 7     BG1 5000
// Objects sit at ranks 2, 6, 10 and 14 (priorities 0-3).
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

extern "C" {

// Per-mode dispatcher: objects and backgrounds of the line into main_line (sub 0) or
// sub_line (sub 1).
void PpuDrawBackgrounds(Ppu* ppu, int line, int sub);

// Choose the 8x8, mosaic or 16x16 renderer for a 2- or 4-bit layer. Widescreen band
// mappings hook in here; with no margins every layer takes the direct path.
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic);

// 8x8 tiles, 2 or 4 bits per pixel, plain and mosaic forms.
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo);
// 16x16 tiles, 2 or 4 bits per pixel, optional mosaic.
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi,
                          uint16_t lo, bool mosaic);

// Offset-per-tile (mode 2), 4 bits per pixel, into the screen's own line buffer; also
// fills the layer-capture rows.
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int sub, int layer, uint16_t hi, uint16_t lo);
// Records a 4-bit layer into the capture rows without drawing (mode 1).
void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int sub, int layer);

// 8 bits per pixel BG1 (modes 3 and 4), 8x8 or 16x16 tiles; offset-per-tile in mode 4.
void PpuDrawBackground_8bpp(Ppu* ppu, uint16_t* dst, int line, int sub, uint16_t hi, uint16_t lo);
// High-resolution layers of modes 5 and 6 sampled at 256 columns: the main screen shows
// the odd half-pixels, the sub screen the even ones; offset-per-tile in mode 6.
void PpuDrawBackgroundHires(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi,
                            uint16_t lo);

}  // extern "C"

// VRAM word address of the tile-map entry at tile column tc and row tr (each 0-63
// meaningful) of a map at base with BGnSC's 64-column (wide) and 64-row (tall) bits.
inline uint32_t ppu_bgMapAddr(uint32_t base, bool wide, bool tall, int tc, int tr) {
  uint32_t a = base + static_cast<uint32_t>(tr & 31) * 32 + (tc & 31);
  if ((tc & 32) && wide) a += 1024;
  if ((tr & 32) && tall) a += wide ? 2048 : 1024;
  return a & 0x7FFF;
}

// Tile palette (0-7) of each column drawn by an 8-bit BG1 on the last call for that
// screen, indexed like a line buffer; the line driver reads it for direct colour.
const uint8_t* ppu_bgDirectPalettes(int sub);
