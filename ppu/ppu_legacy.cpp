/*
 * Computes one pixel at a time by searching the mode's layers from front to back. MakeCtx decodes
 * the registers once for a line, Resolve walks the parallel layer and priority lists for a column,
 * and BgPixel, with SampleTile or the mode 7 sampler, supplies background colours. Objects are not
 * evaluated here: they are read from obj_line, which must already hold the line being drawn.
 * ppu_draw_whole_line_legacy resolves the main screen, and the sub screen where colour math needs
 * it, then writes through the brightness tables.
 */
#include "ppu/ppu_legacy.h"

#include <algorithm>

#include "ppu/ppu_bg.h"
#include "ppu/ppu_mode7.h"

extern "C" {

// Number of valid entries in a row of the two lists below. The zero padding after them would read
// as BG1 with priority 0, so a walk has to stop at this count.
const uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

const uint8_t layers_per_mode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3},  // 0
    {4, 0, 1, 4, 0, 1, 4, 2, 4, 2},        // 1
    {4, 0, 4, 1, 4, 0, 4, 1},              // 2
    {4, 0, 4, 1, 4, 0, 4, 1},              // 3
    {4, 0, 4, 1, 4, 0, 4, 1},              // 4
    {4, 0, 4, 1, 4, 0, 4, 1},              // 5
    {4, 0, 4, 4, 0, 4},                    // 6
    {4, 4, 4, 0, 4},                       // 7
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},        // 8: mode 1, BG3 in front
    {4, 4, 1, 4, 0, 4, 1},                 // 9: mode 7, EXTBG
};

// Pairs index by index with layers_per_mode: in mode 1, entry 3 is layer 4 with priority 2, so
// those objects lie behind the high-priority tiles of BG1 and BG2.
const uint8_t priorities_per_mode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0},  // 0
    {3, 1, 1, 2, 0, 0, 1, 1, 0, 0},        // 1
    {3, 1, 2, 1, 1, 0, 0, 0},              // 2
    {3, 1, 2, 1, 1, 0, 0, 0},              // 3
    {3, 1, 2, 1, 1, 0, 0, 0},              // 4
    {3, 1, 2, 1, 1, 0, 0, 0},              // 5
    {3, 1, 2, 1, 0, 0},                    // 6
    {3, 2, 1, 0, 0},                       // 7
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},        // 8
    {3, 2, 1, 1, 0, 0, 0},                 // 9
};

const uint8_t bit_depths_per_mode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

}  // extern "C"

namespace {

// Index of column 0 in the line buffers; left margin columns are negative and lie before it.
constexpr int kO = kPpuLineOrigin;

struct Rgb5 {
  int r, g, b;
};
inline Rgb5 Split(uint16_t c) { return {c & 31, (c >> 5) & 31, (c >> 10) & 31}; }

// One layer's fixed parameters for the line.
struct LayerGeom {
  int bpp;  // 2, 4, 8; 7 for the EXTBG plane; 5 absent
  uint32_t map_base, chr;
  bool wide, tall;
  int xshift, yshift;  // tile size 8 or 16 (hires: 16 half-pixels across)
  int hofs, vofs;
  int anchor_x0 = 0, anchor_x1 = 0;  // anchor band columns (x0 0: none)
};

// Everything a pixel look-up needs that does not change across the line.
struct LineCtx {
  const Ppu* p;
  int line;
  int mode;  // list number 0-9
  int bg_mode;
  bool hires;
  int mosaic_size;
  const uint16_t* vr;
  LayerGeom g[4];
};

inline uint32_t MapAddr(const LayerGeom& g, int tc, int tr) { return ppu_bgMapAddr(g.map_base, g.wide, g.tall, tc, tr); }

// Not a pure read: in mode 7 it also stores the line's start position in the Ppu, where BgPixel
// picks it up. Any change of scroll, matrix or mode registers needs a new context.
LineCtx MakeCtx(Ppu* p, int line) {
  LineCtx c{};
  c.p = p;
  c.line = line;
  c.bg_mode = p->bgmode & 7;
  c.mode = c.bg_mode;
  if (c.bg_mode == 1 && (p->bgmode & 8)) c.mode = 8;
  if (c.bg_mode == 7 && (p->setini & 0x40)) c.mode = 9;
  c.hires = c.bg_mode == 5 || c.bg_mode == 6;
  c.mosaic_size = (p->mosaic >> 4) + 1;
  // The alternative source replaces VRAM for map entries as well as tile data.
  c.vr = p->alt_tile_source ? p->alt_tile_source : p->vram;
  for (int l = 0; l < 4; ++l) {
    LayerGeom& g = c.g[l];
    g.bpp = bit_depths_per_mode[c.mode][l];
    const uint8_t sc = p->bgsc[l];
    // Bits 2-7 give the map's word address in steps of 0x400, and bits 0 and 1 its size: 0x53 is a
    // map at 0x5000, both wide and tall.
    g.map_base = static_cast<uint32_t>(sc & 0xFC) << 8;
    g.wide = sc & 1;
    g.tall = sc & 2;
    const uint8_t nba = l < 2 ? p->bg12nba : p->bg34nba;
    // One nibble per layer, the low one for BG1 and BG3: bg12nba 0x42 puts BG1 tiles at word
    // 0x2000 and BG2 tiles at 0x4000.
    g.chr = static_cast<uint32_t>((nba >> ((l & 1) * 4)) & 15) << 12;
    const bool big = (p->bgmode >> (4 + l)) & 1;
    g.xshift = big || c.hires ? 4 : 3;
    g.yshift = big ? 4 : 3;
    g.hofs = p->hscroll[l];
    g.vofs = p->vscroll[l];
    if ((p->ws_left || p->ws_right) && c.bg_mode != 7) {
      // A layer has two possible bands, at l and 4 + l, with the end line excluded. The first one
      // wins on a shared line, even if its x0 of 0 then means no anchoring.
      int i = -1;
      if (p->ws_anchor_band_start[l] <= line && line < p->ws_anchor_band_end[l])
        i = l;
      else if (p->ws_anchor_band_start[4 + l] <= line && line < p->ws_anchor_band_end[4 + l])
        i = 4 + l;
      if (i >= 0 && p->ws_anchor_band_x0[i] != 0 && p->ws_anchor_band_x0[i] < p->ws_anchor_band_x1[i]) {
        g.anchor_x0 = p->ws_anchor_band_x0[i];
        g.anchor_x1 = p->ws_anchor_band_x1[i];
      }
    }
  }
  if (c.bg_mode == 7) {
    // The line's start position, with the line mosaicked from the frame's mosaic start.
    int l = line;
    if ((p->mosaic & 1) && c.mosaic_size >= 2) l = line - (line - p->mosaic_start) % c.mosaic_size;
    ppu_mode7StartForLine(p, l, &p->m7_start_x, &p->m7_start_y);
  }
  return c;
}

// Whether the layer's windows cover column x (0-3 BG, 4 objects, 5 colour window); the
// console's windows never reach the margins.
bool WindowCovers(const Ppu* p, int layer, int x) {
  // Four bits per layer, two layers to a byte: bit 0 inverts window 1, bit 1 enables it, and bits
  // 2 and 3 do the same for window 2.
  const uint8_t sel = static_cast<uint8_t>((p->windowsel[layer >> 1] >> ((layer & 1) * 4)) & 15);
  const bool w1_on = sel & 2, w2_on = sel & 8;
  // Both edges are inclusive. A left edge beyond the right one matches no column, so the inverted
  // window then covers every column.
  const bool in1 = x >= p->window[0] && x <= p->window[1];
  const bool in2 = x >= p->window[2] && x <= p->window[3];
  const bool s1 = w1_on && (in1 != ((sel & 1) != 0));
  const bool s2 = w2_on && (in2 != ((sel & 4) != 0));
  if (w1_on && w2_on) {
    // The combining logic (OR, AND, XOR, XNOR) counts only with both windows enabled; otherwise
    // the enabled one decides alone.
    switch ((p->wbgobjlog[layer >> 2] >> ((layer & 3) * 2)) & 3) {
      case 0: return s1 || s2;
      case 1: return s1 && s2;
      case 2: return s1 != s2;
      default: return s1 == s2;
    }
  }
  return s1 || s2;
}

// Colour number of a tiled layer at layer column u, row v; the tile's palette and
// priority bit through the outs.
int SampleTile(const LineCtx& c, const LayerGeom& g, int u, int v, int* pal, int* prio) {
  const uint16_t e = c.vr[MapAddr(g, u >> g.xshift, v >> g.yshift)];
  const int xmask = (1 << g.xshift) - 1, ymask = (1 << g.yshift) - 1;
  int fx = u & xmask, fy = v & ymask;
  // Flipping comes before the choice of 8x8 part, so the halves of a 16-pixel tile swap too:
  // column 3 becomes 12, which is tile + 1, column 4.
  if (e & 0x4000) fx = xmask - fx;
  if (e & 0x8000) fy = ymask - fy;
  int tile = e & 0x3FF;
  if (fx >= 8) tile += 1;
  if (fy >= 8) tile += 16;
  tile &= 0x3FF;
  // A tile takes bpp * 4 words: 8, 16 or 32. Each word holds one row of two bit planes, the lower
  // plane in the low byte, and the next pair lies 8 words further on.
  const uint32_t a = g.chr + static_cast<uint32_t>(tile) * static_cast<uint32_t>(g.bpp * 4) + (fy & 7);
  const int bit = 7 - (fx & 7);
  int px = 0;
  for (int w = 0; w < g.bpp / 2; ++w) {
    const uint16_t plane = c.vr[(a + 8 * w) & 0x7FFF];
    px |= ((plane >> bit) & 1) << (2 * w);
    px |= ((plane >> (8 + bit)) & 1) << (2 * w + 1);
  }
  *pal = (e >> 10) & 7;
  *prio = (e >> 13) & 1;
  return px;
}

// Offset-per-tile of modes 2, 4 and 6: the scroll in force at column c of a layer.
void OffsetPerTile(const LineCtx& c, int layer, int col, int* hofs, int* vofs) {
  const Ppu* p = c.p;
  const LayerGeom& g = c.g[layer];
  *hofs = g.hofs;
  *vofs = g.vofs;
  const int n = (col + (g.hofs & 7)) >> 3;  // 0 is the layer's first, partly scrolled tile
  // The first tile and the left margin keep the register scroll.
  if (n < 1) return;
  const LayerGeom& m3 = c.g[2];  // BG3's map holds the offsets
  const int sh3 = (p->bgmode & 0x40) ? 4 : 3;
  // Tile n takes its offsets from BG3 column n - 1, counted from BG3's own scroll.
  const int col3 = (p->hscroll[2] + 8 * n - 8) >> sh3;
  const uint16_t eh = c.vr[MapAddr(m3, col3, p->vscroll[2] >> sh3)];
  const uint16_t bit = static_cast<uint16_t>(0x2000 << layer);
  // Mode 4 reads a single entry, whose bit 15 selects vertical or horizontal; modes 2 and 6 read a
  // second one 8 lines lower for the vertical offset.
  if (c.bg_mode == 4) {
    if (eh & bit) {
      if (eh & 0x8000)
        *vofs = eh & 0x3FF;
      else
        *hofs = (eh & 0x3F8) | (g.hofs & 7);
    }
    return;
  }
  const uint16_t ev = c.vr[MapAddr(m3, col3, (p->vscroll[2] + 8) >> sh3)];
  // The layer keeps its own fine scroll in the low three bits: entry 0x2048 with hofs 5 gives 0x4D
  // for BG1. A vertical offset replaces the whole value.
  if (eh & bit) *hofs = (eh & 0x3F8) | (g.hofs & 7);
  if (ev & bit) *vofs = ev & 0x3FF;
}

inline bool MosaicOn(const LineCtx& c, int layer) { return c.mosaic_size >= 2 && ((c.p->mosaic >> layer) & 1); }

// A background entry's pixel at column x: the colour index (0 when transparent), with
// direct colour through *direct when the layer is an 8-bit one and CGWSEL bit 0 is set.
int BgPixel(const LineCtx& c, int layer, int want_prio, int x, int screen, bool window_on, uint16_t* direct,
            bool* is_direct) {
  const Ppu* p = c.p;
  const LayerGeom& g = c.g[layer];
  int col = x;
  // Spreads the picture around a fixed middle band. With x0 64, x1 192 and margins of 40, columns
  // -40 to 23 show 0 to 63, 64 to 191 stay put, 232 to 295 show 192 to 255, and the gaps are
  // transparent. A layer windowed on this screen is not moved.
  if (g.anchor_x0 && !window_on) {
    const int L = p->ws_left, R = p->ws_right;
    if (col < g.anchor_x0 - L)
      col += L;
    else if (col < g.anchor_x0)
      return 0;
    else if (col >= g.anchor_x1 + R)
      col -= R;
    else if (col >= g.anchor_x1)
      return 0;
  }
  int line = c.line;
  const bool mosaic = MosaicOn(c, layer);
  if (mosaic) {
    // Done after the anchor shift, so blocks line up with source columns; the window test in
    // Resolve still uses the unsnapped column.
    col -= col % c.mosaic_size;
    line -= (line - p->mosaic_start) % c.mosaic_size;
  }
  int idx, pal = 0;
  if (c.bg_mode == 7) {
    const int xp = (p->m7sel & 1) ? 255 - col : col;
    const int32_t X = p->m7_start_x + p->m7matrix[0] * xp, Y = p->m7_start_y + p->m7matrix[2] * xp;
    const int v = ppu_mode7Sample(p, X, Y);
    if (g.bpp == 7) {  // the EXTBG plane: bit 7 is the pixel's priority
      if (((v >> 7) & 1) != want_prio) return 0;
      idx = v & 0x7F;
    } else {
      idx = v;
    }
  } else {
    int hofs = g.hofs, vofs = g.vofs;
    if (c.bg_mode == 2 || c.bg_mode == 4 || c.bg_mode == 6) OffsetPerTile(c, layer, col, &hofs, &vofs);
    int u = col + hofs;
    // Main and sub screen take the odd and even half-pixel of the same column; under mosaic both
    // use the even one.
    if (c.hires) u = 2 * u + (mosaic ? 0 : (screen == 0 ? 1 : 0));
    int vl = line;
    // With interlace the map has two rows per line, and the field chooses between them.
    if (c.hires && (p->setini & 1)) vl = 2 * line + (mosaic || p->odd_frame ? 0 : 1);
    int prio;
    const int px = SampleTile(c, g, u, vl + vofs, &pal, &prio);
    if (!px || prio != want_prio) return 0;
    const int per = g.bpp == 8 ? 256 : 1 << g.bpp;
    // Mode 0 gives each layer its own 32 colours: BG3 with palette 5 and pixel 2 has group 21 and
    // index 2 + 21 * 4 = 86.
    const int group = pal + (c.bg_mode == 0 ? 8 * layer : 0);
    idx = (px + group * per) & 0xFF;
    if (g.bpp == 8) idx = px;
  }
  // Catches mode 7's colour 0; tiled layers have already returned on a zero pixel.
  if (!idx) return 0;
  if (g.bpp == 8 && (p->cgwsel & 1)) {
    *is_direct = true;
    // The index supplies the upper bits of each channel and the tile palette one bit below them.
    // Index 0xFF with palette 0 gives 28, 28, 24; palette 7 raises that to 30, 30, 28.
    const int r = (idx & 7) << 2 | (pal & 1) << 1;
    const int gr = ((idx >> 3) & 7) << 2 | ((pal >> 1) & 1) << 1;
    const int b = ((idx >> 6) & 3) << 3 | ((pal >> 2) & 1) << 2;
    *direct = static_cast<uint16_t>(r | gr << 5 | b << 10);
  }
  return idx;
}

// Walks the mode's list at column x; returns the layer code and the 15-bit colour.
int Resolve(const LineCtx& c, int x, int screen, uint16_t* colour) {
  const Ppu* p = c.p;
  const uint8_t enabled = static_cast<uint8_t>((screen ? p->ts : p->tm) & g_snes_ppu_dbg_layer_mask);
  const uint8_t windowed = screen ? p->tsw : p->tmw;
  const int n = layer_count_per_mode[c.mode];
  for (int i = 0; i < n; ++i) {
    const int layer = layers_per_mode[c.mode][i];
    const int prio = priorities_per_mode[c.mode][i];
    if (!((enabled >> layer) & 1)) continue;
    const bool window_on = (windowed >> layer) & 1;
    if (window_on && WindowCovers(p, layer, x)) continue;
    if (layer == 4) {
      if (x < -kO || x >= kPpuLineEntries - kO) continue;
      const uint16_t e = p->obj_line[kO + x];
      // obj_line holds one object entry per column, so it matches only the list position whose
      // rank, 4 * priority + 2, equals its own.
      if ((e >> 12) != 4 * prio + 2 || !(e & 0xFF)) continue;
      const int idx = e & 0xFF;
      // Bit 15 marks a column whose extra object brings its own 15-bit colour instead of a CGRAM
      // index.
      if (p->extra_objects && p->extra_object_count && (p->extra_color_line[kO + x] & 0x8000))
        *colour = p->extra_color_line[kO + x] & 0x7FFF;
      else
        *colour = p->cgram[idx] & 0x7FFF;
      // Object palettes 0-3 (indices 128-191) never take part in colour math, so they get a
      // separate code.
      return idx < 192 ? kPpuLayerObjNoMath : kPpuLayerObjMath;
    }
    if (c.g[layer].bpp == 5) continue;
    uint16_t direct = 0;
    bool is_direct = false;
    const int idx = BgPixel(c, layer, prio, x, screen, window_on, &direct, &is_direct);
    if (!idx) continue;
    *colour = is_direct ? direct : static_cast<uint16_t>(p->cgram[idx] & 0x7FFF);
    return layer;
  }
  *colour = p->cgram[0] & 0x7FFF;
  return kPpuLayerBackdrop;
}

}  // namespace

extern "C" {

// Builds a full context per call. The object pixel comes from obj_line as last filled, whichever
// line is asked for. A null ppu leaves the outputs untouched.
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int screen, int* r, int* g, int* b) {
  if (!ppu) return kPpuLayerBackdrop;
  const LineCtx c = MakeCtx(ppu, line);
  uint16_t colour;
  const int code = Resolve(c, x, screen ? 1 : 0, &colour);
  const Rgb5 s = Split(colour);
  if (r) *r = s.r;
  if (g) *g = s.g;
  if (b) *b = s.b;
  return code;
}

void ppu_draw_whole_line_legacy(Ppu* p, int line) {
  if (!p || !p->render_target || line < 1 || line > 239) return;
  uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->render_target) +
                                              static_cast<size_t>(line - 1) * p->render_pitch);
  // Column 0 sits ws_extra pixels into the row, so ws_left must not exceed ws_extra.
  const int extra = p->ws_extra;
  const int x0 = -p->ws_left, x1 = 256 + p->ws_right;
  if (p->inidisp & 0x80) {
    for (int x = x0; x < x1; ++x) row[x + extra] = 0;
    return;
  }
  const LineCtx c = MakeCtx(p, line);
  const uint8_t* T = p->brightness_table;
  // Two 5-bit channels add up to at most 62, so the table for halved results starts after 63
  // entries and sums need no clamp before the lookup.
  const uint8_t* H = p->brightness_table + 63;
  // Both fields use the same codes: 0 nowhere, 1 outside the colour window, 2 inside it, 3
  // everywhere.
  const int clip = p->cgwsel >> 6, prevent = (p->cgwsel >> 4) & 3;
  const bool use_sub = p->cgwsel & 2, subtract = p->cgadsub & 0x80, half_reg = p->cgadsub & 0x40;
  const Rgb5 fixed = Split(p->fixed_color & 0x7FFF);
  for (int x = x0; x < x1; ++x) {
    uint16_t colour;
    const int code = Resolve(c, x, 0, &colour);
    Rgb5 m = Split(colour);
    const bool inside = WindowCovers(p, 5, x);
    const bool black = clip == 3 || (clip == 2 && inside) || (clip == 1 && !inside);
    if (black) m = {0, 0, 0};
    const bool prevented = prevent == 3 || (prevent == 2 && inside) || (prevent == 1 && !inside);
    const uint8_t* tab = T;
    // Codes 0-5 match the enable bits of cgadsub; code 6, objects without math, fails the first
    // test.
    if (code <= 5 && ((p->cgadsub >> code) & 1) && !prevented) {
      Rgb5 o = fixed;
      bool half = half_reg && !black;  // a main pixel clipped to black is not halved
      if (use_sub) {
        uint16_t sc;
        if (Resolve(c, x, 1, &sc) != kPpuLayerBackdrop)
          o = Split(sc);
        else
          half = false;  // the sub screen's backdrop: the fixed colour, never halved
      }
      if (subtract)
        m = {std::max(m.r - o.r, 0), std::max(m.g - o.g, 0), std::max(m.b - o.b, 0)};
      else
        m = {m.r + o.r, m.g + o.g, m.b + o.b};
      if (half) tab = H;
    }
    row[x + extra] = static_cast<uint32_t>(tab[m.r]) << 16 | static_cast<uint32_t>(tab[m.g]) << 8 | tab[m.b];
  }
}

}  // extern "C"
