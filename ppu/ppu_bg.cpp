#include "ppu/ppu_bg.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "ppu/ppu_bands.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_mode7.h"
#include "ppu/ppu_sprites.h"
#include "ppu/ppu_tile_row.h"
#include "ppu/ppu_window.h"
#include "ppu/ppu_ws_shadow.h"

namespace {

constexpr int kO = kPpuLineOrigin;

// Tile palettes of 8-bit BG1 pixels, per screen, for direct colour.
uint8_t s_direct_pal[2][kPpuLineEntries];

inline const uint16_t* TileSource(const Ppu* p) { return p->alt_tile_source ? p->alt_tile_source : p->vram; }

inline bool LayerEnabled(const Ppu* p, int sub, int layer) {
  const uint8_t t = sub ? p->ts : p->tm;
  return ((t >> layer) & 1) && ((g_snes_ppu_dbg_layer_mask >> layer) & 1);
}

void LayerSpans(const Ppu* p, PpuWindows* w, int sub, int layer, int line) {
  const uint8_t tw = sub ? p->tsw : p->tmw;
  if ((tw >> layer) & 1)
    PpuWindows_CalcWithExtra(w, p, layer, line, p->ws_left, p->ws_right);
  else
    PpuWindows_Clear(w, p, layer, line);
}

inline bool MosaicOn(const Ppu* p, int layer) { return (p->mosaic >> 4) != 0 && ((p->mosaic >> layer) & 1); }
inline int MosaicSize(const Ppu* p) { return (p->mosaic >> 4) + 1; }

// Cuts [x0, x1) into mosaic blocks: the first ends where the block holding the start
// (clamped into the picture) ends, the others are size columns; f(x, length).
template <class F>
void ForMosaicBlocks(int x0, int x1, int size, F&& f) {
  const int c = std::clamp(x0, 0, 255);
  int end = c - c % size + size;
  if (end <= x0) end = x0 + size;  // spans right of the picture (window expansion only)
  int x = x0;
  while (x < x1) {
    const int e = std::min(end, x1);
    f(x, e - x);
    x = e;
    end = x + size;
  }
}

// Character base (words) of a layer from BG12NBA / BG34NBA.
inline uint32_t CharBase(const Ppu* p, int layer) {
  const uint8_t nba = layer < 2 ? p->bg12nba : p->bg34nba;
  return static_cast<uint32_t>((nba >> ((layer & 1) * 4)) & 15) << 12;
}

// Tile-map geometry of one layer.
struct MapGeom {
  uint32_t base;
  bool wide, tall;
};
inline MapGeom Map(const Ppu* p, int layer) {
  const uint8_t sc = p->bgsc[layer];
  return {static_cast<uint32_t>(sc & 0xFC) << 8, (sc & 1) != 0, (sc & 2) != 0};
}
// Word address of the entry at tile column tc and tile row tr (each 0-63 meaningful).
inline uint32_t MapAddr(const MapGeom& m, int tc, int tr) { return ppu_bgMapAddr(m.base, m.wide, m.tall, tc, tr); }

// Colour numbers of one 8-pixel character row, leftmost first (before any flip).
inline void DecodeRow(const uint16_t* vr, uint32_t addr, int bpp, uint8_t out[8]) {
  uint32_t planes[4] = {vr[addr & 0x7FFF], 0, 0, 0};
  if (bpp >= 4) planes[1] = vr[(addr + 8) & 0x7FFF];
  if (bpp == 8) {
    planes[2] = vr[(addr + 16) & 0x7FFF];
    planes[3] = vr[(addr + 24) & 0x7FFF];
  }
  for (int i = 0; i < 8; ++i) {
    const int bit = 7 - i;
    int c = 0;
    for (int w = 0; w < bpp / 2; ++w) {
      c |= ((planes[w] >> bit) & 1) << (2 * w);
      c |= ((planes[w] >> (8 + bit)) & 1) << (2 * w + 1);
    }
    out[i] = static_cast<uint8_t>(c);
  }
}

// DecodeRow by table, for the per-pixel and mosaic renderers (the long way while the
// reference switch is set).
inline void DecodeRowFast(const uint16_t* vr, uint32_t addr, int bpp, uint8_t out[8]) {
  if (g_ppu_reference_render) {
    DecodeRow(vr, addr, bpp, out);
    return;
  }
  uint64_t px = bpp == 2 ? ppu_rowBytes<2>(0, vr, addr) : ppu_rowBytes<4>(0, vr, addr);
  if (bpp == 8) px |= ppu_rowBytes<4>(0, vr, addr + 16) << 4;
  std::memcpy(out, &px, 8);
}

// Viewport inset (only while a line enhancer is registered): cuts a span to the columns
// whose layer column may be drawn.
inline void InsetClip(const Ppu* p, int layer, int shift, int* x0, int* x1) {
  if (!p->line_enhancer) return;
  const int l = p->ws_viewport_inset[0][layer], r = p->ws_viewport_inset[1][layer];
  if (l == 0 && r == 0) {
    if (layer == 0) {
      *x0 = std::max(*x0, 0);
      *x1 = std::min(*x1, 256);
    }
    return;
  }
  *x0 = std::max(*x0, l - shift);
  *x1 = std::min(*x1, 256 - r - shift);
}

inline bool AnyMargin(const Ppu* p) { return p->ws_left || p->ws_right || p->ws_extra; }
inline uint16_t* ScreenLine(Ppu* p, int sub) { return sub ? p->sub_line : p->main_line; }

// Widescreen span rewrites of the plain renderers: the 4-bit layers take their anchor
// band (unless an elastic band remaps them), BG3 drawn into its own screen line takes
// the HUD split; otherwise the margin gap applies.
void AdjustSpans(Ppu* p, const uint16_t* dst, int line, int sub, int layer, int bpp, PpuWindows* win, int16_t* shift) {
  if (!AnyMargin(p)) return;
  if (bpp == 4) {
    if (PpuWidescreenLayerElasticBandAt(p, layer, line) < 0 && ppu_applyAnchorBand(p, layer, line, win, shift)) return;
  } else if (layer == 2 && dst == ScreenLine(p, sub) && ppu_applyHudSplit(p, line, win, shift)) {
    return;
  }
  PpuApplyMarginGap(p, layer, win, shift);
}

// The span loop of the plain renderer; the shadow form asks the world-tile shadow for
// every tile-map entry (a separate instance keeps the common loop free of the call).
// This is the long way, one decoded pixel at a time; DrawPlainSpansFast below gives
// the same entries.
template <int kBpp, bool kShadow>
void DrawPlainSpansRef(Ppu* p, uint16_t* dst, int line, int layer, uint16_t hi, uint16_t lo, const PpuWindows& win,
                       const int16_t* shift) {
  const uint16_t* vr = TileSource(p);
  const MapGeom m = Map(p, layer);
  const uint32_t chr = CharBase(p, layer);
  const int v = line + p->vscroll[layer];
  const int tr = v >> 3;
  const int r = v & 7;
  constexpr int words = kBpp * 4;
  constexpr int pal_mul = 1 << kBpp;
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    if (kBpp == 4) InsetClip(p, layer, shift[k], &x0, &x1);  // the 2-bit layers ignore insets
    int u = x0 + p->hscroll[layer] + shift[k];
    for (int x = x0; x < x1;) {
      const uint32_t ma = MapAddr(m, u >> 3, tr);
      uint16_t e = vr[ma];
      if (kShadow) e = WsShadowTile(layer, x, v, p->hscroll[layer], static_cast<uint16_t>(ma), e);
      const int fine = u & 7;
      const int n = std::min(8 - fine, x1 - x);
      const int row = (e & 0x8000) ? 7 - r : r;
      uint8_t pix[8];
      DecodeRow(vr, chr + (e & 0x3FF) * words + row, kBpp, pix);
      if (e & 0x4000) std::reverse(pix, pix + 8);
      const uint16_t w = static_cast<uint16_t>(((e & 0x2000) ? hi : lo) + ((e >> 10) & 7) * pal_mul);
      uint16_t* d = dst + kO + x;
      for (int i = 0; i < n; ++i) {
        const uint8_t c = pix[fine + i];
        if (c && d[i] < w) d[i] = static_cast<uint16_t>(w + c);
      }
      x += n;
      u += n;
    }
  }
}

// Eight entries at d under the store rule, all at once: a non-zero colour number c
// becomes w + c where the entry is below w.
inline void StoreTile8(uint16_t* d, uint64_t px, uint16_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
  const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  // Lanes kept: transparent (c == 0) or an entry at or above w (w - old saturates to 0).
  const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(c, zero), _mm_cmpeq_epi16(_mm_subs_epu16(wv, old), zero));
  const __m128i out = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, _mm_add_epi16(wv, c)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
}

// The same rule for n pixels of a row whose first is byte `fine`.
inline void StoreTilePart(uint16_t* d, uint64_t px, uint16_t w, int fine, int n) {
  px >>= 8 * fine;
  for (int i = 0; i < n; ++i, px >>= 8) {
    const uint8_t c = static_cast<uint8_t>(px);
    if (c && d[i] < w) d[i] = static_cast<uint16_t>(w + c);
  }
}

// StoreTile8 for an 8-bit BG1, which also keeps the tile palette of every entry it
// writes (direct colour reads it).
inline void StoreTile8Pal(uint16_t* d, uint8_t* pal_out, uint64_t px, uint16_t w, uint8_t pal) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
  const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(c, zero), _mm_cmpeq_epi16(_mm_subs_epu16(wv, old), zero));
  const __m128i out = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, _mm_add_epi16(wv, c)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  const __m128i keep8 = _mm_packs_epi16(keep, keep);  // 0xFF where the entry stays
  const __m128i old_pal = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pal_out));
  const __m128i new_pal = _mm_or_si128(_mm_and_si128(keep8, old_pal),
                                       _mm_andnot_si128(keep8, _mm_set1_epi8(static_cast<char>(pal))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pal_out), new_pal);
}

inline void StoreTilePartPal(uint16_t* d, uint8_t* pal_out, uint64_t px, uint16_t w, uint8_t pal, int fine, int n) {
  px >>= 8 * fine;
  for (int i = 0; i < n; ++i, px >>= 8) {
    const uint8_t c = static_cast<uint8_t>(px);
    if (c && d[i] < w) {
      d[i] = static_cast<uint16_t>(w + c);
      pal_out[i] = pal;
    }
  }
}

// One unit of eight columns at d (fine: its first pixel's byte, n: its width) under
// the store rule, keeping palettes where pal_out is given.
inline void StoreUnit(uint16_t* d, uint8_t* pal_out, uint64_t px, uint16_t w, uint8_t pal, int fine, int n) {
  if (pal_out) {
    if (n == 8)
      StoreTile8Pal(d, pal_out, px, w, pal);
    else
      StoreTilePartPal(d, pal_out, px, w, pal, fine, n);
  } else if (n == 8) {
    StoreTile8(d, px, w);
  } else {
    StoreTilePart(d, px, w, fine, n);
  }
}

// The plain span loop a tile at a time: one map entry, one table-decoded character row
// and, for the whole tiles between a span's partial first and last ones, one
// eight-entry store. The 16x16 form (kBig) works in the same eight-column units, each
// one half of a 16x16 tile's row.
template <int kBpp, bool kShadow, bool kBig = false>
void DrawPlainSpansFast(Ppu* p, uint16_t* dst, int line, int layer, uint16_t hi, uint16_t lo,
                        const PpuWindows& win, const int16_t* shift, uint8_t* pal_line = nullptr) {
  static_assert(!(kShadow && kBig), "the 16x16 margin shadow takes the per-pixel renderer");
  const uint16_t* vr = TileSource(p);
  const MapGeom m = Map(p, layer);
  const uint32_t chr = CharBase(p, layer);
  constexpr int kTileShift = kBig ? 4 : 3;
  const int v = line + p->vscroll[layer];
  const int tr = v >> kTileShift;
  const int r = v & ((1 << kTileShift) - 1);  // the row within the tile
  constexpr int words = kBpp * 4;
  constexpr int pal_mul = kBpp == 8 ? 0 : 1 << kBpp;  // 8-bit colour numbers take no palette
  // The entry's word by its priority and palette bits (entry bits 10-13).
  uint16_t wtab[16];
  for (int i = 0; i < 16; ++i) wtab[i] = static_cast<uint16_t>(((i & 8) ? hi : lo) + (i & 7) * pal_mul);
  // Character row, decoding table and (16x16) lower-half tile step by the entry's flip
  // bits (bits 14-15).
  const uint64_t* flip_tab[4];
  uint32_t flip_row[4];
  int flip_step[4];
  for (int i = 0; i < 4; ++i) {
    const int fy = (i & 2) ? (1 << kTileShift) - 1 - r : r;
    flip_tab[i] = kPpuPlaneBytes.v[i & 1];
    flip_row[i] = chr + static_cast<uint32_t>(fy & 7);
    flip_step[i] = fy >= 8 ? 16 : 0;
  }
  // The map row in the left and right maps; a tile column picks one by bit 5.
  const uint32_t row_addr[2] = {MapAddr(m, 0, tr), MapAddr(m, 32, tr)};
  const int hofs = p->hscroll[layer];
  // One eight-column unit: its decoded row and word.
  uint8_t pal = 0;  // the last unit's tile palette
  const auto tile = [&](int x, int u, uint64_t* px, uint16_t* w) {
    const int tc = u >> kTileShift;
    const uint32_t ma = (row_addr[(tc >> 5) & 1] + (tc & 31)) & 0x7FFF;
    uint16_t e = vr[ma];
    if (kShadow) e = WsShadowTile(layer, x, v, p->hscroll[layer], static_cast<uint16_t>(ma), e);
    const int flips = e >> 14;
    uint32_t t = e & 0x3FF;
    if (kBig) t = (t + flip_step[flips] + (((u >> 3) ^ flips) & 1)) & 0x3FF;  // right half: the next tile
    *px = ppu_rowBytesIn<kBpp>(flip_tab[flips], vr, flip_row[flips] + t * words);
    *w = wtab[(e >> 10) & 15];
    pal = static_cast<uint8_t>((e >> 10) & 7);
  };
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    if (kBpp == 4 && !kBig) InsetClip(p, layer, shift[k], &x0, &x1);  // the others ignore insets
    int u = x0 + hofs + shift[k];
    int x = x0;
    uint64_t px;
    uint16_t w;
    if (x < x1 && (u & 7)) {  // the partial first unit
      const int n = std::min(8 - (u & 7), x1 - x);
      tile(x, u, &px, &w);
      StoreUnit(dst + kO + x, pal_line ? pal_line + kO + x : nullptr, px, w, pal, u & 7, n);
      x += n;
      u += n;
    }
    for (; x + 8 <= x1; x += 8, u += 8) {
      tile(x, u, &px, &w);
      if (pal_line)
        StoreTile8Pal(dst + kO + x, pal_line + kO + x, px, w, pal);
      else
        StoreTile8(dst + kO + x, px, w);
    }
    if (x < x1) {  // the partial last unit
      tile(x, u, &px, &w);
      StoreUnit(dst + kO + x, pal_line ? pal_line + kO + x : nullptr, px, w, pal, 0, x1 - x);
    }
  }
}

template <int kBpp, bool kShadow>
void DrawPlainSpans(Ppu* p, uint16_t* dst, int line, int layer, uint16_t hi, uint16_t lo, const PpuWindows& win,
                    const int16_t* shift) {
  if (g_ppu_reference_render)
    DrawPlainSpansRef<kBpp, kShadow>(p, dst, line, layer, hi, lo, win, shift);
  else
    DrawPlainSpansFast<kBpp, kShadow>(p, dst, line, layer, hi, lo, win, shift);
}

// 8x8 tiles of 2 or 4 bits per pixel, one map entry and one character row per tile.
void DrawPlain(Ppu* p, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi, uint16_t lo) {
  if (!LayerEnabled(p, sub, layer)) return;
  PpuWindows win;
  LayerSpans(p, &win, sub, layer, line);
  int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // band shifts; all 0 without bands
  AdjustSpans(p, dst, line, sub, layer, bpp, &win, shift);
  if (bpp == 2) {
    DrawPlainSpans<2, false>(p, dst, line, layer, hi, lo, win, shift);
  } else if (layer < 2 && WsShadowLayerActive(layer)) {
    // The world-tile shadow supplies the 4-bit layers' tiles in the margins.
    DrawPlainSpans<4, true>(p, dst, line, layer, hi, lo, win, shift);
  } else {
    DrawPlainSpans<4, false>(p, dst, line, layer, hi, lo, win, shift);
  }
}

// 8x8 tiles with mosaic: one pixel per block fills the block.
void DrawPlainMosaic(Ppu* p, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi, uint16_t lo) {
  if (!LayerEnabled(p, sub, layer)) return;
  PpuWindows win;
  LayerSpans(p, &win, sub, layer, line);
  const uint16_t* vr = TileSource(p);
  const MapGeom m = Map(p, layer);
  const uint32_t chr = CharBase(p, layer);
  const int v = ppu_mosaicLine(p, line) + p->vscroll[layer];
  const int size = MosaicSize(p);
  const int words = bpp * 4;
  const int pal_mul = 1 << bpp;
  const bool shadow = bpp == 4 && layer < 2 && WsShadowLayerActive(layer);
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    if (bpp == 4) InsetClip(p, layer, 0, &x0, &x1);
    int u = x0 + p->hscroll[layer];
    ForMosaicBlocks(x0, x1, size, [&](int x, int len) {
      const uint32_t ma = MapAddr(m, u >> 3, v >> 3);
      uint16_t e = vr[ma];
      if (shadow) e = WsShadowTile(layer, x, v, p->hscroll[layer], static_cast<uint16_t>(ma), e);
      const int row = (e & 0x8000) ? 7 - (v & 7) : (v & 7);
      const int col = (e & 0x4000) ? 7 - (u & 7) : (u & 7);
      uint8_t pix[8];
      DecodeRowFast(vr, chr + (e & 0x3FF) * words + row, bpp, pix);
      const uint8_t c = pix[col];
      u += len;
      if (!c) return;
      const uint16_t base = (e & 0x2000) ? hi : lo;
      const uint16_t val = static_cast<uint16_t>(base + ((e >> 10) & 7) * pal_mul + c);
      uint16_t* d = dst + kO + x;
      for (int i = 0; i < len; ++i)
        if (d[i] < base) d[i] = val;
    });
  }
}

// What a per-pixel renderer does besides sampling tiles.
struct PixelOpts {
  int bpp = 4;
  bool big = false;    // 16x16 tiles
  bool hires = false;  // modes 5 and 6: 512 half-pixels sampled at 256 columns
  int opt = 0;         // offset-per-tile: 2 two entries (modes 2, 6), 4 one entry (mode 4)
  bool mosaic = false;
  bool record_pal = false;  // keep tile palettes for direct colour
  bool draw = true;         // false: capture only
  bool capture_pixels = false;
  bool capture_palette = false;
  bool anchor = false;      // offset-per-tile takes the layer's anchor band
};

// One map entry and one decoded character row, cached between neighbouring pixels.
struct TileSampler {
  const uint16_t* vr;
  MapGeom m;
  uint32_t chr;
  int bpp, xshift, yshift;
  uint32_t last_map = ~0u, last_chr = ~0u;
  uint16_t entry = 0;
  uint8_t pix[8] = {};

  // Colour number at layer column u, row v; the map entry through *e.
  int Sample(int u, int v, uint16_t* e) {
    const uint32_t ma = MapAddr(m, u >> xshift, v >> yshift);
    if (ma != last_map) {
      last_map = ma;
      entry = vr[ma];
    }
    *e = entry;
    return SampleEntry(entry, u, v);
  }
  // Colour number of a given map entry at fine position (u, v) within its tile.
  int SampleEntry(uint16_t entry, int u, int v) {
    const int xmask = (1 << xshift) - 1, ymask = (1 << yshift) - 1;
    int fx = u & xmask, fy = v & ymask;
    if (entry & 0x4000) fx = xmask - fx;
    if (entry & 0x8000) fy = ymask - fy;
    int tile = entry & 0x3FF;
    if (fx >= 8) tile += 1;
    if (fy >= 8) tile += 16;
    tile &= 0x3FF;
    const uint32_t ca = (chr + tile * (bpp * 4) + (fy & 7)) & 0x7FFF;
    if (ca != last_chr) {
      last_chr = ca;
      DecodeRowFast(vr, ca, bpp, pix);
    }
    return pix[fx & 7];
  }
};

void DrawPerPixel(Ppu* p, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo,
                  const PixelOpts& o) {
  const bool capture_row = (o.capture_pixels || o.capture_palette) && !sub && line >= 1 && line <= 224;
  uint8_t* cap = capture_row && o.capture_pixels ? p->mode2_capture_pixels[line - 1] : nullptr;
  uint8_t* capal = capture_row && o.capture_palette ? p->mode2_bg1_palette[line - 1] : nullptr;
  if (cap) std::memset(cap, 0, 256);
  if (capal) std::memset(capal, 0, 256);
  if (!LayerEnabled(p, sub, layer)) return;
  if (!o.draw && !cap && !capal) return;
  PpuWindows win;
  LayerSpans(p, &win, sub, layer, line);
  int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (o.anchor && AnyMargin(p) && PpuWidescreenLayerElasticBandAt(p, layer, line) < 0)
    ppu_applyAnchorBand(p, layer, line, &win, shift);
  // 16x16 layers take margin tiles and their fine position from the world-tile shadow.
  const bool shadow = o.big && !o.hires && !o.opt && o.draw && layer < 2 && WsShadowLayerActive(layer);
  TileSampler ts{TileSource(p), Map(p, layer), CharBase(p, layer), o.bpp, o.big || o.hires ? 4 : 3,
                 o.big ? 4 : 3};
  const int hofs = p->hscroll[layer], vofs = p->vscroll[layer];
  int vline = o.mosaic ? ppu_mosaicLine(p, line) : line;
  if (o.hires && (p->setini & 1)) vline = 2 * vline + (o.mosaic || p->odd_frame ? 0 : 1);
  const int pal_mul = o.bpp == 8 ? 0 : 1 << o.bpp;
  // Offset-per-tile source: BG3's map, read once per 8-column tile.
  const MapGeom m3 = Map(p, 2);
  const int sh3 = (p->bgmode & 0x40) ? 4 : 3;
  const int row3 = p->vscroll[2] >> sh3;
  const uint16_t opt_bit = static_cast<uint16_t>(0x2000 << layer);
  int opt_tile = -1;
  int opt_h = hofs, opt_v = vofs;  // scroll in force for the current tile column
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    if (!o.draw) {
      x0 = std::max(x0, 0);
      x1 = std::min(x1, 256);
    }
    if (o.opt) InsetClip(p, layer, shift[k], &x0, &x1);
    for (int x = x0; x < x1; ++x) {
      int xs = x + shift[k];
      if (o.mosaic) xs = p->mosaic_table[std::clamp(xs, 0, 255)];
      int u = xs + hofs, v = vline + vofs;
      if (o.opt) {
        const int n = (xs + (hofs & 7)) >> 3;  // screen tile column; 0 is the partly scrolled one
        if (n != opt_tile) {
          opt_tile = n;
          opt_h = hofs;
          opt_v = vofs;
          if (n >= 1) {
            const int col3 = (p->hscroll[2] + 8 * n - 8) >> sh3;
            const uint16_t eh = ts.vr[MapAddr(m3, col3, row3)];
            if (o.opt == 4) {
              if (eh & opt_bit) {
                if (eh & 0x8000)
                  opt_v = eh & 0x3FF;
                else
                  opt_h = (eh & 0x3F8) | (hofs & 7);
              }
            } else {
              const uint16_t ev = ts.vr[MapAddr(m3, col3, row3 + 1)];
              if (eh & opt_bit) opt_h = (eh & 0x3F8) | (hofs & 7);
              if (ev & opt_bit) opt_v = ev & 0x3FF;
            }
          }
        }
        u = xs + opt_h;
        v = vline + opt_v;
      }
      if (o.hires) u = 2 * u + (o.mosaic || sub ? 0 : 1);
      uint16_t e;
      int c;
      if (shadow && (x < 0 || x > 255)) {
        const uint32_t ma = MapAddr(ts.m, u >> 4, v >> 4);
        e = WsShadowTile(layer, x, v, hofs, static_cast<uint16_t>(ma), ts.vr[ma]);
        int fu = u, fv = v;
        const int wx = x + WsShadowWorldX(layer);
        if (wx >= 0) fu = wx;
        const int wy = WsShadowPresentWorldY(layer) + ((v - WsShadowScrollY(layer)) & 1023);
        if (wy >= 0) fv = wy;
        c = ts.SampleEntry(e, fu, fv);
      } else {
        c = ts.Sample(u, v, &e);
      }
      const int pal = (e >> 10) & 7;
      if (x >= 0 && x < 256) {
        if (cap) cap[x] = c ? static_cast<uint8_t>(16 * pal + c) : 0;
        if (capal) capal[x] = static_cast<uint8_t>(16 * pal);
      }
      if (!o.draw || !c) continue;
      const uint16_t w = static_cast<uint16_t>(((e & 0x2000) ? hi : lo) + pal * pal_mul);
      uint16_t& d = dst[kO + x];
      if (d < w) {
        d = static_cast<uint16_t>(w + c);
        if (o.record_pal) s_direct_pal[sub][kO + x] = static_cast<uint8_t>(pal);
      }
    }
  }
}

// Offset-per-tile layers of 8x8 tiles without mosaic, margins or captures, a screen
// tile column at a time: the column's scroll (from BG3's map, as in DrawPerPixel)
// keeps the layer's fine scroll, so each column is one map entry and one character
// row. opt is 4 (mode 4: one entry, horizontal or vertical) or 2 (both entries).
template <int kBpp>
void DrawOptSpansFast(Ppu* p, uint16_t* dst, int line, int layer, uint16_t hi, uint16_t lo, const PpuWindows& win,
                      int opt, uint8_t* pal_line) {
  const uint16_t* vr = TileSource(p);
  const MapGeom m = Map(p, layer);
  const uint32_t chr = CharBase(p, layer);
  constexpr int words = kBpp * 4;
  constexpr int pal_mul = kBpp == 8 ? 0 : 1 << kBpp;
  const int hofs = p->hscroll[layer], vofs = p->vscroll[layer];
  const MapGeom m3 = Map(p, 2);
  const int sh3 = (p->bgmode & 0x40) ? 4 : 3;
  const int row3 = p->vscroll[2] >> sh3;
  const uint16_t opt_bit = static_cast<uint16_t>(0x2000 << layer);
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    InsetClip(p, layer, 0, &x0, &x1);
    for (int x = x0; x < x1;) {
      const int n = (x + (hofs & 7)) >> 3;  // screen tile column; 0 is the partly scrolled one
      const int end = std::min(x1, 8 * (n + 1) - (hofs & 7));
      int opt_h = hofs, opt_v = vofs;
      if (n >= 1) {
        const int col3 = (p->hscroll[2] + 8 * n - 8) >> sh3;
        const uint16_t eh = vr[MapAddr(m3, col3, row3)];
        if (opt == 4) {
          if (eh & opt_bit) {
            if (eh & 0x8000)
              opt_v = eh & 0x3FF;
            else
              opt_h = (eh & 0x3F8) | (hofs & 7);
          }
        } else {
          const uint16_t ev = vr[MapAddr(m3, col3, row3 + 1)];
          if (eh & opt_bit) opt_h = (eh & 0x3F8) | (hofs & 7);
          if (ev & opt_bit) opt_v = ev & 0x3FF;
        }
      }
      const int u = x + opt_h, v = line + opt_v;
      const uint16_t e = vr[MapAddr(m, u >> 3, v >> 3)];
      const int row = (e & 0x8000) ? 7 - (v & 7) : v & 7;
      const uint64_t px = ppu_rowBytesIn<kBpp>(kPpuPlaneBytes.v[(e >> 14) & 1], vr, chr + (e & 0x3FF) * words + row);
      const uint8_t pal = static_cast<uint8_t>((e >> 10) & 7);
      const uint16_t w = static_cast<uint16_t>(((e & 0x2000) ? hi : lo) + pal * pal_mul);
      StoreUnit(dst + kO + x, pal_line ? pal_line + kO + x : nullptr, px, w, pal, u & 7, end - x);
      x = end;
    }
  }
}

// Whether DrawOptSpansFast draws what DrawPerPixel would for these options.
bool OptFastFits(const Ppu* p, const PixelOpts& o) {
  return !g_ppu_reference_render && o.draw && !o.big && !o.hires && !o.mosaic && !o.capture_pixels &&
         !o.capture_palette && !AnyMargin(p);
}

// An offset-per-tile layer the short way when it fits, else pixel by pixel.
void DrawOpt(Ppu* p, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo, const PixelOpts& o) {
  if (!OptFastFits(p, o)) {
    DrawPerPixel(p, dst, line, sub, layer, hi, lo, o);
    return;
  }
  if (!LayerEnabled(p, sub, layer)) return;
  PpuWindows win;
  LayerSpans(p, &win, sub, layer, line);
  uint8_t* pal_line = o.record_pal ? s_direct_pal[sub] : nullptr;
  if (o.bpp == 2)
    DrawOptSpansFast<2>(p, dst, line, layer, hi, lo, win, o.opt, pal_line);
  else if (o.bpp == 4)
    DrawOptSpansFast<4>(p, dst, line, layer, hi, lo, win, o.opt, pal_line);
  else
    DrawOptSpansFast<8>(p, dst, line, layer, hi, lo, win, o.opt, pal_line);
}

// The capture line of an overlay slot goes back into the screen's line by priority; an
// exclusive slot keeps its rectangle's columns for the surface alone.
void MergeCapture(const Ppu* p, int slot, uint16_t* dst) {
  int from, to;
  ppu_visibleRange(p, &from, &to);
  const uint16_t* cap = p->overlay_line[slot];
  const PpuOverlayCapture& c = p->overlay_capture[slot];
  const int skip0 = c.exclusive ? kO + c.x0 : to, skip1 = c.exclusive ? kO + c.x1 : to;
  for (int i = from; i < to; ++i) {
    if (i >= skip0 && i < skip1) continue;
    if (cap[i] > dst[i]) dst[i] = cap[i];
  }
}

// Draws layer `slot`, which owns the overlay slot of its number: while the slot
// captures the line, the layer goes into the slot's capture line, the main screen's
// row goes to the surface, and the capture is merged back; otherwise straight into
// dst, which a layer off on this screen leaves as it is (its renderers draw nothing).
template <class F>
void DrawWithSlot(Ppu* p, int slot, int line, int sub, uint16_t* dst, F&& draw) {
  if (!ppu_overlaySlotActive(p, slot, line)) {
    if (LayerEnabled(p, sub, slot)) draw(dst);
    return;
  }
  uint16_t* cap = p->overlay_line[slot];
  std::fill(cap, cap + kPpuLineEntries, 0);
  draw(cap);
  if (!sub) PpuWriteOverlayRenderLine(p, slot, line);
  MergeCapture(p, slot, dst);
}

}  // namespace

const uint8_t* ppu_bgDirectPalettes(int sub) { return s_direct_pal[sub ? 1 : 0]; }

extern "C" {

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo) {
  DrawPlain(ppu, dst, line, sub, layer, 2, hi, lo);
}
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo) {
  DrawPlain(ppu, dst, line, sub, layer, 4, hi, lo);
}
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo) {
  DrawPlainMosaic(ppu, dst, line, sub, layer, 2, hi, lo);
}
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo) {
  DrawPlainMosaic(ppu, dst, line, sub, layer, 4, hi, lo);
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi,
                          uint16_t lo, bool mosaic) {
  if (!mosaic && !g_ppu_reference_render && !(layer < 2 && WsShadowLayerActive(layer))) {
    // Without mosaic and the margin shadow, the tile-at-a-time loop gives the same entries.
    if (!LayerEnabled(ppu, sub, layer)) return;
    PpuWindows win;
    LayerSpans(ppu, &win, sub, layer, line);
    const int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (bpp == 2)
      DrawPlainSpansFast<2, false, true>(ppu, dst, line, layer, hi, lo, win, shift);
    else
      DrawPlainSpansFast<4, false, true>(ppu, dst, line, layer, hi, lo, win, shift);
    return;
  }
  PixelOpts o;
  o.bpp = bpp == 2 ? 2 : 4;
  o.big = true;
  o.mosaic = mosaic;
  DrawPerPixel(ppu, dst, line, sub, layer, hi, lo, o);
}

// A layer with a widescreen band mapping (elastic, world mirror, stretch, repeat,
// mirror) is drawn alone into a scratch line that the mapping merges into dst; every
// other layer is drawn straight into dst.
static void DrawPolicy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi, uint16_t lo,
                       bool mosaic) {
  if (!LayerEnabled(ppu, sub, layer)) return;  // every renderer below draws nothing then
  const auto draw = [&](uint16_t* d) {
    if ((ppu->bgmode >> (4 + layer)) & 1)
      PpuDrawBackgroundBig(ppu, d, line, sub, layer, bpp, hi, lo, mosaic);
    else if (mosaic)
      DrawPlainMosaic(ppu, d, line, sub, layer, bpp, hi, lo);
    else
      DrawPlain(ppu, d, line, sub, layer, bpp, hi, lo);
  };
  int slot;
  const int mapping = ppu_bandMappingFor(ppu, layer, line, &slot);
  if (mapping == kPpuMapDirect) {
    draw(dst);
    return;
  }
  uint16_t scratch[kPpuLineEntries];
  ppu_fillVisible(ppu, scratch, kPpuEntryCleared);
  draw(scratch);
  ppu_bandMap(ppu, mapping, slot, layer, scratch, dst);
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic) {
  DrawPolicy(ppu, dst, line, sub, layer, 2, hi, lo, mosaic);
}
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic) {
  DrawPolicy(ppu, dst, line, sub, layer, 4, hi, lo, mosaic);
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int sub, int layer, uint16_t hi, uint16_t lo) {
  PixelOpts o;
  o.bpp = 4;
  o.big = (ppu->bgmode >> (4 + layer)) & 1;
  o.opt = 2;
  o.mosaic = MosaicOn(ppu, layer);
  o.capture_pixels = ppu->mode2_capture == layer + 1;
  o.capture_palette = ppu->mode2_capture != 0 && layer == 0;
  o.anchor = true;  // only with margins, which DrawOpt leaves to the long way
  DrawOpt(ppu, ScreenLine(ppu, sub), line, sub, layer, hi, lo, o);
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int sub, int layer) {
  if (sub || line < 1 || line > 224) return;
  PixelOpts o;
  o.bpp = 4;
  o.big = (ppu->bgmode >> (4 + layer)) & 1;
  o.draw = false;
  o.capture_pixels = ppu->mode2_capture == layer + 1;
  o.capture_palette = ppu->mode2_capture != 0 && layer == 0;
  if (!o.capture_pixels && !o.capture_palette) return;
  DrawPerPixel(ppu, nullptr, line, sub, layer, 0, 0, o);
}

void PpuDrawBackground_8bpp(Ppu* ppu, uint16_t* dst, int line, int sub, uint16_t hi, uint16_t lo) {
  PixelOpts o;
  o.bpp = 8;
  o.big = ppu->bgmode & 0x10;
  o.opt = (ppu->bgmode & 7) == 4 ? 4 : 0;
  o.mosaic = MosaicOn(ppu, 0);
  o.record_pal = true;
  if (o.opt) {
    DrawOpt(ppu, dst, line, sub, 0, hi, lo, o);
    return;
  }
  if (!o.mosaic && !g_ppu_reference_render && !(o.big && WsShadowLayerActive(0))) {
    // Without mosaic (and, for 16x16 tiles, the margin shadow) the tile-at-a-time loop
    // gives the same entries and palettes.
    if (!LayerEnabled(ppu, sub, 0)) return;
    PpuWindows win;
    LayerSpans(ppu, &win, sub, 0, line);
    const int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (o.big)
      DrawPlainSpansFast<8, false, true>(ppu, dst, line, 0, hi, lo, win, shift, s_direct_pal[sub]);
    else
      DrawPlainSpansFast<8, false>(ppu, dst, line, 0, hi, lo, win, shift, s_direct_pal[sub]);
    return;
  }
  DrawPerPixel(ppu, dst, line, sub, 0, hi, lo, o);
}

}  // extern "C"

namespace {

// Four half-pixels of a character row from its plane bytes: a row's plane-pair word
// (plane 0 low, plane 1 high) shifted so the wanted half-pixels sit on the even bits,
// those eight bits gathered into a byte (plane 0's four low, plane 1's four high),
// and the byte looked up as four 2-bit colour numbers, one a byte. Unflipped, column
// f shows row pixel 2f + half (bit 7 - 2f - half of a plane byte, gathered bit 3 - f);
// flipped, it shows pixel 7 - 2f - half of the entry's right tile (bit 2f + half,
// gathered bit f).
struct PpuHalfPixelBytes {
  uint32_t v[2][256];
};
constexpr PpuHalfPixelBytes MakeHalfPixelBytes() {
  PpuHalfPixelBytes t{};
  for (int b = 0; b < 256; ++b)
    for (int f = 0; f < 4; ++f) {
      t.v[0][b] |= static_cast<uint32_t>(((b >> (3 - f)) & 1) | ((b >> (7 - f)) & 1) << 1) << (8 * f);
      t.v[1][b] |= static_cast<uint32_t>(((b >> f) & 1) | ((b >> (4 + f)) & 1) << 1) << (8 * f);
    }
  return t;
}
constexpr PpuHalfPixelBytes kHalfPixelBytes = MakeHalfPixelBytes();

// The even bits of each 16-bit word of w gathered into the word's low byte.
inline uint64_t GatherEvenBits(uint64_t w) {
  w &= 0x5555555555555555ull;
  w = (w | (w >> 1)) & 0x3333333333333333ull;
  w = (w | (w >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  return (w | (w >> 4)) & 0x00FF00FF00FF00FFull;
}

// The eight screen columns of one hi-res entry at the half-pixel `half`: character
// rows a (the entry's left tile) and b (its right one) at VRAM word addresses, each
// plane pair's address wrapping as ppu_rowBytes's.
template <int kBpp>
inline uint64_t HiresColumns(const uint16_t* vr, uint32_t a, uint32_t b, int half, bool flip) {
  if (flip) std::swap(a, b);  // the right tile's half-pixels come first, backwards
  const uint32_t* t = kHalfPixelBytes.v[flip ? 1 : 0];
  const int shift = flip ? half : 1 - half;
  if constexpr (kBpp == 2) {
    const uint64_t g = GatherEvenBits((vr[a & 0x7FFF] | uint64_t(vr[b & 0x7FFF]) << 16) >> shift);
    return t[g & 0xFF] | uint64_t(t[(g >> 16) & 0xFF]) << 32;
  } else {
    const uint64_t w = vr[a & 0x7FFF] | uint64_t(vr[(a + 8) & 0x7FFF]) << 16 | uint64_t(vr[b & 0x7FFF]) << 32 |
                       uint64_t(vr[(b + 8) & 0x7FFF]) << 48;
    const uint64_t g = GatherEvenBits(w >> shift);
    return (t[g & 0xFF] | t[(g >> 16) & 0xFF] << 2) | uint64_t(t[(g >> 32) & 0xFF] | t[(g >> 48) & 0xFF] << 2) << 32;
  }
}

// A hi-res layer (modes 5 and 6) without mosaic, a map entry at a time: an entry
// is 16 half-pixels wide (two character rows side by side), of which the main
// screen shows the odd and the sub screen the even ones, so each entry gives
// eight screen columns at the layer's fine scroll, as an 8x8 tile does in the
// other modes. With offset-per-tile (opt 2, mode 6) each screen tile column
// takes its scroll from BG3's map as in DrawPerPixel; the column keeps the
// layer's fine scroll, so it is still one entry.
template <int kBpp, bool kOpt>
void DrawHiresSpansFast(Ppu* p, uint16_t* dst, int line, int sub, int layer, uint16_t hi, uint16_t lo, bool big,
                        const PpuWindows& win) {
  const uint16_t* vr = TileSource(p);
  const MapGeom m = Map(p, layer);
  const uint32_t chr = CharBase(p, layer);
  int vline = line;
  if (p->setini & 1) vline = 2 * vline + (p->odd_frame ? 0 : 1);
  const int yshift = big ? 4 : 3, ymask = (1 << yshift) - 1;
  const int hofs = p->hscroll[layer], vofs = p->vscroll[layer];
  const int half = sub ? 0 : 1;  // the half-pixel this screen shows
  constexpr int pal_mul = 1 << kBpp;
  constexpr int words = kBpp * 4;
  // The entry's word by its priority and palette bits (entry bits 10-13).
  uint16_t wtab[16];
  for (int i = 0; i < 16; ++i) wtab[i] = static_cast<uint16_t>(((i & 8) ? hi : lo) + (i & 7) * pal_mul);
  const MapGeom m3 = Map(p, 2);
  const int sh3 = (p->bgmode & 0x40) ? 4 : 3;
  const int row3 = p->vscroll[2] >> sh3;
  const uint16_t opt_bit = static_cast<uint16_t>(0x2000 << layer);
  // The scroll of the screen tile column n (0 is the partly scrolled one).
  const auto column_scroll = [&](int n, int* h, int* v) {
    *h = hofs;
    *v = vofs;
    if (n < 1) return;
    const int col3 = (p->hscroll[2] + 8 * n - 8) >> sh3;
    const uint16_t eh = vr[MapAddr(m3, col3, row3)];
    const uint16_t ev = vr[MapAddr(m3, col3, row3 + 1)];
    if (eh & opt_bit) *h = (eh & 0x3F8) | (hofs & 7);
    if (ev & opt_bit) *v = ev & 0x3FF;
  };
  // Without offset-per-tile every column shows the map row of one line: its two
  // maps' row addresses (a tile column picks one by bit 5), and by the entry's
  // vertical flip the character row and the 16x16 lower-half tile step.
  const int v_line = vline + vofs;
  const uint32_t row_addr[2] = {MapAddr(m, 0, v_line >> yshift), MapAddr(m, 32, v_line >> yshift)};
  uint32_t flip_row[2];
  uint32_t flip_step[2];
  for (int f = 0; f < 2; ++f) {
    const int fy = f ? ymask - (v_line & ymask) : v_line & ymask;
    flip_row[f] = chr + static_cast<uint32_t>(fy & 7);
    flip_step[f] = fy >= 8 ? 16 : 0;
  }
  for (int k = 0; k < win.count; ++k) {
    if ((win.masked >> k) & 1) continue;
    int x0 = win.edges[k], x1 = win.edges[k + 1];
    if (kOpt) InsetClip(p, layer, 0, &x0, &x1);
    for (int x = x0; x < x1;) {
      int col;  // in screen columns; the entry is col >> 3, the half-pixel 2 * col + half
      uint16_t e;
      uint32_t row, tile;
      if constexpr (kOpt) {
        int h, vs;
        column_scroll((x + (hofs & 7)) >> 3, &h, &vs);
        col = x + h;
        const int v = vline + vs;
        e = vr[MapAddr(m, col >> 3, v >> yshift)];
        int fy = v & ymask;
        if (e & 0x8000) fy = ymask - fy;
        row = chr + static_cast<uint32_t>(fy & 7);
        tile = (e & 0x3FF) + (fy >= 8 ? 16 : 0);
      } else {
        col = x + hofs;
        const int tc = col >> 3;
        e = vr[(row_addr[(tc >> 5) & 1] + (tc & 31)) & 0x7FFF];
        row = flip_row[e >> 15];
        tile = (e & 0x3FF) + flip_step[e >> 15];
      }
      // Column f shows half-pixel 2f + half of the entry's sixteen, counted
      // from the right end when the entry is flipped.
      const uint64_t px =
          HiresColumns<kBpp>(vr, row + (tile & 0x3FF) * words, row + ((tile + 1) & 0x3FF) * words, half, e & 0x4000);
      const int fine = col & 7;
      const int n = std::min(8 - fine, x1 - x);
      const uint16_t w = wtab[(e >> 10) & 15];
      if (n == 8)
        StoreTile8(dst + kO + x, px, w);
      else
        StoreTilePart(dst + kO + x, px, w, fine, n);
      x += n;
    }
  }
}

}  // namespace

extern "C" {

void PpuDrawBackgroundHires(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int bpp, uint16_t hi,
                            uint16_t lo) {
  const bool big = (ppu->bgmode >> (4 + layer)) & 1;
  const int opt = (ppu->bgmode & 7) == 6 ? 2 : 0;
  if (!MosaicOn(ppu, layer) && !g_ppu_reference_render) {
    if (!LayerEnabled(ppu, sub, layer)) return;
    PpuWindows win;
    LayerSpans(ppu, &win, sub, layer, line);
    if (bpp == 2)
      opt ? DrawHiresSpansFast<2, true>(ppu, dst, line, sub, layer, hi, lo, big, win)
          : DrawHiresSpansFast<2, false>(ppu, dst, line, sub, layer, hi, lo, big, win);
    else
      opt ? DrawHiresSpansFast<4, true>(ppu, dst, line, sub, layer, hi, lo, big, win)
          : DrawHiresSpansFast<4, false>(ppu, dst, line, sub, layer, hi, lo, big, win);
    return;
  }
  PixelOpts o;
  o.bpp = bpp == 2 ? 2 : 4;
  o.big = (ppu->bgmode >> (4 + layer)) & 1;
  o.hires = true;
  o.opt = (ppu->bgmode & 7) == 6 ? 2 : 0;
  o.mosaic = MosaicOn(ppu, layer);
  DrawPerPixel(ppu, dst, line, sub, layer, hi, lo, o);
}

void PpuDrawBackgrounds(Ppu* ppu, int line, int sub) {
  uint16_t* dst = ScreenLine(ppu, sub);
  const int mode = ppu->bgmode & 7;
  if (mode != 7 && ppu->line_has_objects == 1) PpuDrawSprites(ppu, line, sub, true);
  switch (mode) {
    case 0: {
      static constexpr uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
      static constexpr uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};
      for (int l = 0; l < 4; ++l)
        DrawWithSlot(ppu, l, line, sub, dst, [&](uint16_t* d) {
          PpuDrawBackground_2bpp_policy(ppu, d, line, sub, l, static_cast<uint16_t>(kMode0Hi[l] + 32 * l),
                                        static_cast<uint16_t>(kMode0Lo[l] + 32 * l), MosaicOn(ppu, l));
        });
      break;
    }
    case 1:
      if (ppu->mode2_capture) {
        PpuCaptureBackground_4bpp(ppu, line, sub, 0);
        PpuCaptureBackground_4bpp(ppu, line, sub, 1);
      }
      DrawWithSlot(ppu, 0, line, sub, dst, [&](uint16_t* d) {
        PpuDrawBackground_4bpp_policy(ppu, d, line, sub, 0, 0xC000, 0x8000, MosaicOn(ppu, 0));
      });
      DrawWithSlot(ppu, 1, line, sub, dst, [&](uint16_t* d) {
        PpuDrawBackground_4bpp_policy(ppu, d, line, sub, 1, 0xB100, 0x7100, MosaicOn(ppu, 1));
      });
      DrawWithSlot(ppu, 2, line, sub, dst, [&](uint16_t* d) {
        PpuDrawBackground_2bpp_policy(ppu, d, line, sub, 2, (ppu->bgmode & 8) ? 0xF200 : 0x3200, 0x1200,
                                      MosaicOn(ppu, 2));
      });
      break;
    case 2:
      PpuDrawBackground_4bpp_opt(ppu, line, sub, 0, 0xC000, 0x4000);
      PpuDrawBackground_4bpp_opt(ppu, line, sub, 1, 0x8100, 0x1100);
      break;
    case 3:
      PpuDrawBackground_8bpp(ppu, dst, line, sub, 0xC000, 0x4000);
      PpuDrawBackground_4bpp_policy(ppu, dst, line, sub, 1, 0x8100, 0x1100, MosaicOn(ppu, 1));
      break;
    case 4: {
      PpuDrawBackground_8bpp(ppu, dst, line, sub, 0xC000, 0x4000);
      PixelOpts o;
      o.bpp = 2;
      o.big = ppu->bgmode & 0x20;
      o.opt = 4;
      o.mosaic = MosaicOn(ppu, 1);
      DrawOpt(ppu, dst, line, sub, 1, 0x8100, 0x1100, o);
      break;
    }
    case 5:
      PpuDrawBackgroundHires(ppu, dst, line, sub, 0, 4, 0xC000, 0x4000);
      PpuDrawBackgroundHires(ppu, dst, line, sub, 1, 2, 0x8100, 0x1100);
      break;
    case 6:
      PpuDrawBackgroundHires(ppu, dst, line, sub, 0, 4, 0xC000, 0x4000);
      break;
    default:
      DrawWithSlot(ppu, 0, line, sub, dst, [&](uint16_t* d) { ppu_drawMode7(ppu, d, line, sub); });
      if (ppu->line_has_objects == 1) PpuDrawSprites(ppu, line, sub, false);
      break;
  }
}

}  // extern "C"
