#include "ppu/ppu_mode7.h"

#include <algorithm>

#include "ppu/ppu_line.h"
#include "ppu/ppu_window.h"

namespace {

inline int32_t Sext13(int16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 19) >> 19; }

// Keeps the low 10 bits and takes the sign from bit 13 of the 14-bit difference.
inline int32_t Clip10(int32_t v) {
  v &= 0x3FFF;
  return (v & 0x2000) ? ((v & 0x3FF) | ~0x3FF) : (v & 0x3FF);
}

}  // namespace

void ppu_mode7LineStart(const Ppu* p, int line, int32_t* x0, int32_t* y0) {
  ppu_mode7StartForLine(p, (p->mosaic & 1) ? ppu_mosaicLine(p, line) : line, x0, y0);
}

void ppu_mode7StartForLine(const Ppu* p, int line, int32_t* x0, int32_t* y0) {
  const int32_t a = p->m7matrix[0], b = p->m7matrix[1], c = p->m7matrix[2], d = p->m7matrix[3];
  const int32_t cx = Sext13(p->m7matrix[4]), cy = Sext13(p->m7matrix[5]);
  const int32_t hofs = Sext13(p->m7matrix[6]), vofs = Sext13(p->m7matrix[7]);
  int32_t l = line;
  if (p->m7sel & 2) l = 255 - l;
  const int32_t h = Clip10(hofs - cx), w = Clip10(vofs - cy);
  *x0 = cx * 256 + ((a * h) & ~63) + ((b * w) & ~63) + ((b * l) & ~63);
  *y0 = cy * 256 + ((c * h) & ~63) + ((d * w) & ~63) + ((d * l) & ~63);
}

uint8_t ppu_mode7Sample(const Ppu* p, int32_t x, int32_t y) {
  const uint16_t* vr = p->alt_tile_source ? p->alt_tile_source : p->vram;
  uint32_t tile;
  if ((p->m7sel & 0x80) && static_cast<uint32_t>(x | y) > 0x3FFFF) {
    if (!(p->m7sel & 0x40)) return 0;  // transparent outside the plane
    tile = 0;                          // tile 0's pattern outside the plane
  } else {
    tile = vr[((x >> 11) & 127) + ((y >> 11) & 127) * 128] & 0xFF;
  }
  return static_cast<uint8_t>(vr[(tile * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)) & 0x7FFF] >> 8);
}

void ppu_drawMode7(Ppu* p, uint16_t* dst, int line, int sub) {
  const uint8_t t = sub ? p->ts : p->tm;
  if (!(t & 1) || !(g_snes_ppu_dbg_layer_mask & 1)) return;
  PpuWindows win;
  if (((sub ? p->tsw : p->tmw) & 1))
    PpuWindows_CalcWithExtra(&win, p, 0, line, p->ws_left, p->ws_right);
  else
    PpuWindows_Clear(&win, p, 0, line);
  int32_t sx, sy;
  ppu_mode7LineStart(p, line, &sx, &sy);
  const bool flip = p->m7sel & 1;
  const int32_t a = p->m7matrix[0], c = p->m7matrix[2];
  const int32_t da = flip ? -a : a, dc = flip ? -c : c;
  const bool mosaic = (p->mosaic & 1) && (p->mosaic >> 4) != 0;
  const int size = (p->mosaic >> 4) + 1;
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    const int x0 = win.edges[k], x1 = win.edges[k + 1];
    const int32_t xp = flip ? 255 - x0 : x0;
    int32_t x = sx + a * xp, y = sy + c * xp;
    uint16_t* d = dst + kPpuLineOrigin;
    if (!mosaic && !g_ppu_reference_render) {
      // ppu_mode7Sample with the settings read once for the span (stores to the line
      // buffer could otherwise alias them).
      const uint16_t* vr = p->alt_tile_source ? p->alt_tile_source : p->vram;
      const bool bounded = p->m7sel & 0x80, fill = p->m7sel & 0x40;
      for (int col = x0; col < x1; ++col, x += da, y += dc) {
        uint32_t tile;
        if (bounded && static_cast<uint32_t>(x | y) > 0x3FFFF) {
          if (!fill) continue;  // transparent outside the plane
          tile = 0;
        } else {
          tile = vr[((x >> 11) & 127) + ((y >> 11) & 127) * 128] & 0xFF;
        }
        const uint8_t ci = static_cast<uint8_t>(vr[(tile * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)) & 0x7FFF] >> 8);
        if (ci) d[col] = static_cast<uint16_t>(0x5000 + ci);
      }
      continue;
    }
    if (!mosaic) {
      for (int col = x0; col < x1; ++col, x += da, y += dc) {
        const uint8_t ci = ppu_mode7Sample(p, x, y);
        if (ci) d[col] = static_cast<uint16_t>(0x5000 + ci);
      }
      continue;
    }
    // Mosaic: one sample per block, as the tiled layers cut their blocks.
    const int cs = std::clamp(x0, 0, 255);
    int end = cs - cs % size + size;
    if (end <= x0) end = x0 + size;
    for (int col = x0; col < x1;) {
      const int e = std::min(end, x1);
      const uint8_t ci = ppu_mode7Sample(p, x, y);
      if (ci)
        for (int i = col; i < e; ++i) d[i] = static_cast<uint16_t>(0x5000 + ci);
      x += da * (e - col);
      y += dc * (e - col);
      col = e;
      end = col + size;
    }
  }
}
