#include "ppu/ppu_mode7.h"

#include <emmintrin.h>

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

// One column of a span, as ppu_mode7Sample samples it, with the settings read
// once for the span (stores to the line buffer could otherwise alias them).
template <bool kBounded>
inline void PlainColumn(uint16_t* d, int col, int32_t x, int32_t y, const uint16_t* vr, bool fill) {
  uint32_t tile;
  if (kBounded && static_cast<uint32_t>(x | y) > 0x3FFFF) {
    if (!fill) return;  // transparent outside the plane
    tile = 0;
  } else {
    tile = vr[((x >> 11) & 127) + ((y >> 11) & 127) * 128] & 0xFF;
  }
  const uint8_t ci = static_cast<uint8_t>(vr[(tile * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)) & 0x7FFF] >> 8);
  if (ci) d[col] = static_cast<uint16_t>(0x5000 + ci);
}

// A span without mosaic, eight columns at a time: the eight positions' tile-map
// words and their rows and columns within the tile are worked out in vectors,
// the two VRAM bytes of each column are read one by one, and the eight entries
// are stored over the line buffer's in one go (0x5000 + colour where the colour
// is not 0). Outside the plane (bounded), tile 0 stands for the tile when
// `fill`, else the column is transparent. The last columns go one by one.
template <bool kBounded>
void PlainSpan(uint16_t* d, int x0, int x1, int32_t x, int32_t y, int32_t da, int32_t dc, const uint16_t* vr,
               bool fill) {
  int col = x0;
  if (x1 - x0 >= 8) {
    const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
    const auto times = [](__m128i v, int32_t k) {  // each lane's 32-bit product with k (SSE2 has no pmulld)
      const __m128i kk = _mm_set1_epi32(k);
      const __m128i even = _mm_mul_epu32(v, kk), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), kk);
      return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    };
    __m128i xl = _mm_add_epi32(_mm_set1_epi32(x), times(lanes, da));
    __m128i yl = _mm_add_epi32(_mm_set1_epi32(y), times(lanes, dc));
    __m128i xh = _mm_add_epi32(xl, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(da) * 4u)));
    __m128i yh = _mm_add_epi32(yl, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dc) * 4u)));
    const __m128i step_x = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(da) * 8u));
    const __m128i step_y = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dc) * 8u));
    const __m128i row_bits = _mm_set1_epi32(0x3F80), column_bits = _mm_set1_epi32(0x7F);
    const __m128i fine_row = _mm_set1_epi32(0x38), fine_column = _mm_set1_epi32(7);
    const __m128i outside_bits = _mm_set1_epi32(static_cast<int32_t>(~0x3FFFFu));
    const __m128i zero = _mm_setzero_si128(), entry_base = _mm_set1_epi16(0x5000);
    // Tile-map word: ((y >> 11) & 127) * 128 + ((x >> 11) & 127); within the tile:
    // ((y >> 8) & 7) * 8 + ((x >> 8) & 7).
    const auto map_word = [&](__m128i px, __m128i py) {
      return _mm_or_si128(_mm_and_si128(_mm_srai_epi32(py, 4), row_bits),
                          _mm_and_si128(_mm_srai_epi32(px, 11), column_bits));
    };
    const auto in_tile = [&](__m128i px, __m128i py) {
      return _mm_or_si128(_mm_and_si128(_mm_srai_epi32(py, 5), fine_row),
                          _mm_and_si128(_mm_srai_epi32(px, 8), fine_column));
    };
    const auto inside = [&](__m128i px, __m128i py) {  // all ones where (x | y) <= 0x3FFFF
      return _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(px, py), outside_bits), zero);
    };
    alignas(16) uint16_t words[8], fine[8], tile_keep[8], colour_keep[8], colours[8];
    for (; col + 8 <= x1; col += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_packs_epi32(map_word(xl, yl), map_word(xh, yh)));
      _mm_store_si128(reinterpret_cast<__m128i*>(fine), _mm_packs_epi32(in_tile(xl, yl), in_tile(xh, yh)));
      if (kBounded) {
        const __m128i in = _mm_packs_epi32(inside(xl, yl), inside(xh, yh));
        const __m128i all = _mm_set1_epi16(-1);
        // Outside: tile 0 when filling, else no colour.
        _mm_store_si128(reinterpret_cast<__m128i*>(tile_keep), fill ? in : all);
        _mm_store_si128(reinterpret_cast<__m128i*>(colour_keep), fill ? all : in);
      }
      // Read back from memory (a load a lane is cheaper here than taking lanes out of a register).
      asm volatile("" : : "r"(words), "r"(fine), "r"(tile_keep), "r"(colour_keep) : "memory");
      for (int i = 0; i < 8; ++i) {
        uint32_t tile = vr[words[i]] & 0xFF;
        if (kBounded) tile &= tile_keep[i];
        uint16_t c = static_cast<uint16_t>(vr[tile * 64 + fine[i]] >> 8);
        if (kBounded) c &= colour_keep[i];
        colours[i] = c;
      }
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(colours));
      const __m128i keep = _mm_cmpeq_epi16(c, zero);
      __m128i* at = reinterpret_cast<__m128i*>(d + col);
      const __m128i old = _mm_loadu_si128(at);
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, _mm_or_si128(c, entry_base))));
      xl = _mm_add_epi32(xl, step_x), xh = _mm_add_epi32(xh, step_x);
      yl = _mm_add_epi32(yl, step_y), yh = _mm_add_epi32(yh, step_y);
      x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(da) * 8u);
      y = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(dc) * 8u);
    }
  }
  for (; col < x1; ++col, x += da, y += dc) PlainColumn<kBounded>(d, col, x, y, vr, fill);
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
      const uint16_t* vr = p->alt_tile_source ? p->alt_tile_source : p->vram;
      const bool fill = p->m7sel & 0x40;
      if (p->m7sel & 0x80) PlainSpan<true>(d, x0, x1, x, y, da, dc, vr, fill);
      else PlainSpan<false>(d, x0, x1, x, y, da, dc, vr, fill);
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
