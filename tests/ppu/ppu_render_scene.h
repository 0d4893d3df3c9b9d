// Synthetic scenes for the rendering tests and the benchmark: tile, map, palette and
// sprite writers over a Ppu, and a frame runner into a 256x224 buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "tests/ppu/ppu_fixture.h"

namespace scene {

inline PpuPtr NewPpu() {
  PpuPtr p(ppu_init());
  p->inidisp = 0x0F;
  return p;
}

inline uint16_t Rgb(int r, int g, int b) { return static_cast<uint16_t>((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

// The frame pixel a 15-bit colour gives at full brightness.
inline uint32_t Px(uint16_t c) {
  auto t = [](int v) { return static_cast<uint32_t>((((v * 8) | (v / 4)) * 15 * 4370) >> 16); };
  return t(c & 31) << 16 | t((c >> 5) & 31) << 8 | t((c >> 10) & 31);
}

// Writes one 8x8 character at word address addr; pix[row][col] are colour numbers.
inline void PutChar(Ppu* p, uint32_t addr, int bpp, const uint8_t pix[8][8]) {
  for (int r = 0; r < 8; ++r) {
    uint16_t planes[4] = {0, 0, 0, 0};
    for (int c = 0; c < 8; ++c) {
      const int v = pix[r][c];
      for (int pl = 0; pl < bpp; ++pl)
        if ((v >> pl) & 1) planes[pl / 2] |= static_cast<uint16_t>(1 << ((pl & 1) * 8 + (7 - c)));
    }
    for (int w = 0; w < bpp / 2; ++w) p->vram[(addr + r + 8 * w) & 0x7FFF] = planes[w];
  }
}

// A character whose pixels come from a function of (row, col).
inline void PutCharFn(Ppu* p, uint32_t addr, int bpp, const std::function<int(int, int)>& f) {
  uint8_t pix[8][8];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) pix[r][c] = static_cast<uint8_t>(f(r, c));
  PutChar(p, addr, bpp, pix);
}

inline void PutSolidChar(Ppu* p, uint32_t addr, int bpp, int colour) {
  PutCharFn(p, addr, bpp, [&](int, int) { return colour; });
}

// An arrow-like shape that shows flips: a diagonal, a bar on the top row, a left column.
inline void PutMarkChar(Ppu* p, uint32_t addr, int bpp, int fg, int bg) {
  PutCharFn(p, addr, bpp, [&](int r, int c) { return (r == 0 || c == 0 || r == c) ? fg : (c > r ? bg : 0); });
}

inline uint16_t MapEntry(int tile, int pal, bool prio, bool hflip = false, bool vflip = false) {
  return static_cast<uint16_t>((tile & 0x3FF) | (pal & 7) << 10 | (prio ? 0x2000 : 0) | (hflip ? 0x4000 : 0) |
                               (vflip ? 0x8000 : 0));
}

// Fills a 32x32 map at word base with f(tx, ty).
inline void FillMap(Ppu* p, uint32_t base, const std::function<uint16_t(int, int)>& f, int w = 32, int h = 32) {
  for (int ty = 0; ty < h; ++ty)
    for (int tx = 0; tx < w; ++tx) {
      uint32_t a = base + (ty & 31) * 32 + (tx & 31) + ((tx & 32) ? 1024 : 0) + ((ty & 32) ? (w > 32 ? 2048 : 1024) : 0);
      p->vram[a & 0x7FFF] = f(tx, ty);
    }
}

inline void SetSprite(Ppu* p, int n, int x, int y, int tile, int pal, int prio, bool large, bool name1 = false,
                      bool hflip = false, bool vflip = false) {
  p->oam[2 * n] = static_cast<uint16_t>((x & 0xFF) | (y & 0xFF) << 8);
  const int attr = (name1 ? 1 : 0) | (pal & 7) << 1 | (prio & 3) << 4 | (hflip ? 0x40 : 0) | (vflip ? 0x80 : 0);
  p->oam[2 * n + 1] = static_cast<uint16_t>((tile & 0xFF) | attr << 8);
  uint8_t& h = p->high_oam[n >> 2];
  const int sh = (n & 3) * 2;
  h = static_cast<uint8_t>((h & ~(3 << sh)) | (((x >> 8) & 1) | (large ? 2 : 0)) << sh);
}

// Moves every sprite off the visible lines (y 240).
inline void HideSprites(Ppu* p) {
  for (int n = 0; n < 128; ++n) SetSprite(p, n, 0, 240, 0, 0, 0, false);
}

// A distinct colour per CGRAM index, so that any pixel names its source.
inline void DistinctPalette(Ppu* p) {
  for (int i = 0; i < 256; ++i) p->cgram[i] = static_cast<uint16_t>((i * 37 + 5) & 0x7FFF);
}

struct Frame {
  std::vector<uint32_t> px = std::vector<uint32_t>(256 * 224, 0xDEADBEEF);
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * 256 + x]; }
};

// Runs line 0 then lines 1-224 into frame (pitch 1,024 bytes, layered renderer).
inline void RunFrame(Ppu* p, Frame& f, uint32_t flags = kPpuRenderLayered, bool with_line0 = true) {
  PpuBeginDrawing(p, f.px.data(), 1024, flags);
  if (with_line0) ppu_runLine(p, 0);
  for (int l = 1; l <= 224; ++l) ppu_runLine(p, l);
}

}  // namespace scene

namespace scene {

// A pleasant palette: group g (16 entries each) gets its own hue, colour c its shade.
inline void NicePalette(Ppu* p) {
  for (int i = 0; i < 256; ++i) {
    const int g = (i >> 4) & 7, c = i & 15;
    const int hi = 8 + c + c / 2, lo = c / 2;
    int r = (g & 1) ? hi : lo, gr = (g & 2) ? hi : lo, b = (g & 4) ? hi : lo;
    if (g == 0) r = gr = b = 4 + c + c / 2;
    if (i >= 128) {  // sprite palettes: warmer
      r = std::min(31, r + 6);
    }
    p->cgram[i] = Rgb(r, gr, b);
  }
  p->cgram[0] = Rgb(2, 3, 8);
}

// Standard layout: BG1-BG4 characters at 0x1000, 0x2000, 0x3000, 0x5000, maps at
// 0x6000 + 0x400 n (32x32), sprite characters at 0x4000 (sizes chosen by the caller).
inline void StandardLayout(Ppu* p) {
  p->bg12nba = 0x21;
  p->bg34nba = 0x53;
  for (int l = 0; l < 4; ++l) p->bgsc[l] = static_cast<uint8_t>((0x18 + l) << 2);
  p->obsel = 0x02;
}
inline uint32_t CharBaseOf(int layer) { return layer == 0 ? 0x1000 : layer == 1 ? 0x2000 : layer == 2 ? 0x3000 : 0x5000; }
inline uint32_t MapBaseOf(int layer) { return 0x6000 + 0x400 * layer; }

// Tiles 1-5 of a layer: mark (flips), checker, solid, ring, gradient.
inline void StandardTiles(Ppu* p, int layer, int bpp) {
  const uint32_t base = CharBaseOf(layer);
  const int words = bpp * 4;
  const int top = (1 << std::min(bpp, 4)) - 1;
  PutMarkChar(p, base + 1 * words, bpp, top, top > 3 ? 5 : 2);
  PutCharFn(p, base + 2 * words, bpp, [&](int r, int c) { return ((r / 2 + c / 2) & 1) ? 1 : (top > 3 ? 9 : 3); });
  PutSolidChar(p, base + 3 * words, bpp, top > 3 ? 7 : 2);
  PutCharFn(p, base + 4 * words, bpp, [&](int r, int c) {
    const int d = (2 * r - 7) * (2 * r - 7) + (2 * c - 7) * (2 * c - 7);
    return d < 20 ? 0 : d < 60 ? top : 0;
  });
  PutCharFn(p, base + 5 * words, bpp, [&](int r, int c) { return 1 + (r + c) % top; });
}

// Sprite characters: the 16x16 grid of tiles forms one 128x128 picture of rings.
inline void SpriteSheet(Ppu* p, uint32_t base = 0x4000) {
  for (int t = 0; t < 256; ++t) {
    const int tx = t & 15, ty = t >> 4;
    PutCharFn(p, base + t * 16, 4, [&](int r, int c) {
      const int gx = (tx * 8 + c) & 31, gy = (ty * 8 + r) & 31;  // repeats every 32 pixels
      const int dx = gx - 15, dy = gy - 15;
      const int d = dx * dx + dy * dy;
      if (gx == 0 || gy == 0) return 15;
      return d < 200 ? 1 + (d / 16) % 14 : 0;
    });
  }
}

}  // namespace scene

namespace scene {

// Like RunFrame, with a hook that may change registers before each line is drawn.
inline void RunFrameWith(Ppu* p, Frame& f, const std::function<void(Ppu*, int)>& before_line,
                         uint32_t flags = kPpuRenderLayered) {
  PpuBeginDrawing(p, f.px.data(), 1024, flags);
  ppu_runLine(p, 0);
  for (int l = 1; l <= 224; ++l) {
    if (before_line) before_line(p, l);
    ppu_runLine(p, l);
  }
}

}  // namespace scene
