#include "ppu/ppu_line.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ppu/ppu_bands.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_legacy.h"
#include "ppu/ppu_math_span.h"
#include "ppu/ppu_mode7.h"
#include "ppu/ppu_tile_row.h"
#include "ppu/ppu_window.h"
#include "ppu/ppu_wlog.h"
#include "runtime/base/env_switch.h"

bool g_ppu_reference_render = false;

namespace {

constexpr int kO = kPpuLineOrigin;

// Sprite widths and heights per OBSEL size pair. Pairs 6 and 7 are the console's
// rectangular sizes: 16x32 small, and 32x64 or 32x32 large.
constexpr uint8_t kSmall[8] = {8, 8, 8, 16, 16, 32, 16, 16};
constexpr uint8_t kLarge[8] = {16, 32, 64, 32, 64, 64, 32, 32};
constexpr uint8_t kSmallH[8] = {8, 8, 8, 16, 16, 32, 32, 32};
constexpr uint8_t kLargeH[8] = {16, 32, 64, 32, 64, 64, 64, 32};

// QUILLON_WS_OBJ_EDGE_CLIP: a first character "0" turns edge clipping off (read once).
bool EdgeClipEnabled() {
  static EnvSwitch s_edge_clip("QUILLON_WS_OBJ_EDGE_CLIP");
  const char* v = s_edge_clip.value();
  return !(v && v[0] == '0');
}

inline bool HintBit(const uint8_t* mask, int n) { return (mask[n >> 3] >> (n & 7)) & 1; }

inline int SpriteX9(const Ppu* p, int n) {
  return (p->oam[2 * n] & 0xFF) | (((p->high_oam[n >> 2] >> ((n & 3) * 2)) & 1) << 8);
}
inline bool SpriteLarge(const Ppu* p, int n) { return (p->high_oam[n >> 2] >> ((n & 3) * 2 + 1)) & 1; }

// The sprite's x on the widened line: 9-bit x wraps left unless the right margin shows it.
int EffectiveX(const Ppu* p, int n) {
  const int x9 = SpriteX9(p, n);
  if (x9 < p->ws_right + 256) {
    if ((x9 & 256) && p->oam_right_hints_on && !HintBit(p->oam_right_hints, n)) return x9 - 512;
    return x9;
  }
  return x9 - 512;
}

// Per-sprite history at frame start: motion counts let moving sprites into the left margin.
void UpdateSpriteHistory(Ppu* p) {
  for (int n = 0; n < 128; ++n) {
    const int x = EffectiveX(p, n);
    const uint16_t w0 = p->oam[2 * n], w1 = p->oam[2 * n + 1];
    const uint32_t key = (w0 >> 8) | static_cast<uint32_t>(w1) << 8 | static_cast<uint32_t>(SpriteLarge(p, n)) << 24;
    const bool seen = HintBit(p->oam_hist_seen, n);
    if (seen && p->oam_hist_key[n] == key) {
      const int dx = std::abs(x - p->oam_hist_x[n]);
      if (dx >= 1 && dx <= 31)
        p->oam_motion[n] = 4;
      else if (p->oam_motion[n] > 0)
        --p->oam_motion[n];
    } else {
      p->oam_motion[n] = 0;
      p->oam_hist_seen[n >> 3] |= static_cast<uint8_t>(1 << (n & 7));
    }
    p->oam_hist_x[n] = static_cast<int16_t>(x);
    p->oam_hist_key[n] = key;
  }
}

void FrameStart(Ppu* p) {
  const int size = (p->mosaic >> 4) + 1;
  if (size != p->mosaic_cache) ppu_buildMosaicTable(p, size - 1);
  p->mosaic_start = 1;
  p->time_over = 0;
  p->range_over = 0;
  p->odd_frame ^= 1;
}

void FillVisible(const Ppu* p, uint16_t* buf, uint16_t value) { ppu_fillVisible(p, buf, value); }

inline bool InShiftRange(const Ppu* p, int n) {
  return (p->ws_oam_shift_count && n >= p->ws_oam_shift_start && n < p->ws_oam_shift_start + p->ws_oam_shift_count) ||
         (p->ws_oam_shift2_count && n >= p->ws_oam_shift2_start &&
          n < p->ws_oam_shift2_start + p->ws_oam_shift2_count);
}

// Bit n set for each sprite n whose top lies at most max_h - 1 lines above `line - 1`
// (mod 256); one sprite at a time.
unsigned __int128 NearSpritesRef(const Ppu* p, int line, int max_h) {
  unsigned __int128 marks = 0;
  for (int n = 0; n < 128; ++n)
    if (((line - 1 - (p->oam[2 * n] >> 8)) & 255) < max_h) marks |= static_cast<unsigned __int128>(1) << n;
  return marks;
}

// The same sixteen sprites at a time: the y byte is byte 1 of each sprite's four OAM
// bytes; the distance is a wrapping byte difference compared without sign.
unsigned __int128 NearSprites(const Ppu* p, int line, int max_h) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i top = _mm_set1_epi8(static_cast<char>(line - 1));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(max_h - 1));
  const __m128i* oam = reinterpret_cast<const __m128i*>(p->oam);
  unsigned __int128 marks = 0;
  for (int g = 0; g < 8; ++g) {
    __m128i y[4];
    for (int j = 0; j < 4; ++j) y[j] = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(oam + 4 * g + j), 8), low);
    const __m128i ys = _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]));
    const __m128i d = _mm_sub_epi8(top, ys);
    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(d, limit), d);
    marks |= static_cast<unsigned __int128>(static_cast<uint32_t>(_mm_movemask_epi8(in))) << (16 * g);
  }
  return marks;
}

// A sliver's eight pixels over obj_line at d: every non-zero colour number c makes
// the entry base | c.
inline void StoreSliver(uint16_t* d, uint64_t px, uint16_t base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
  const __m128i keep = _mm_cmpeq_epi16(c, zero);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i val = _mm_or_si128(_mm_set1_epi16(static_cast<short>(base)), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, val)));
}

struct RangeSprite {
  uint8_t n;
  int16_t x;
  int16_t margin;  // left clipping margin M
  int16_t right;   // right margin of the visible range (the HUD's full margin when always visible)
};

// Range, fetch and extra objects for one line into obj_line.
[[gnu::always_inline]] inline void EvaluateSprites(Ppu* p, int line) {
  const bool extra = p->extra_objects && p->extra_object_count;
  if (extra) {
    std::fill(std::begin(p->extra_color_line), std::end(p->extra_color_line), 0);
    std::fill(std::begin(p->obj_depth_line), std::end(p->obj_depth_line), ~0ull);
  }
  const bool no_limits = p->render_flags & kPpuRenderNoSpriteLimits;
  const int first = (p->oamaddh & 0x80) ? (p->oamaddl >> 1) & 127 : 0;
  const int small = kSmall[p->obsel >> 5], large = kLarge[p->obsel >> 5];
  const int small_h = kSmallH[p->obsel >> 5], large_h = kLargeH[p->obsel >> 5];
  const bool obj_interlace = p->setini & 2;
  const bool hud_always = p->ws_hud & 0x80;

  // No sprite is taller than this: lines farther below a sprite's top leave it out
  // before its size is looked up.
  const int max_h = std::max(small_h, large_h) >> (obj_interlace ? 1 : 0);

  // One pass over OAM marks the sprites with the line inside the tallest size
  // (the loop vectorises); the scan below visits only those, in OAM order from
  // `first`.
  unsigned __int128 marks = g_ppu_reference_render ? NearSpritesRef(p, line, max_h) : NearSprites(p, line, max_h);
  if (first) marks = marks >> first | marks << (128 - first);

  RangeSprite range[128];
  int count = 0;
  for (; marks; marks &= marks - 1) {
    const uint64_t lo = static_cast<uint64_t>(marks);
    const int i = lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<uint64_t>(marks >> 64));
    const int n = (first + i) & 127;
    const int y = p->oam[2 * n] >> 8;
    const bool big = SpriteLarge(p, n);
    const int size = big ? large : small;
    const int height = (big ? large_h : small_h) >> (obj_interlace ? 1 : 0);
    if (((line - 1 - y) & 255) >= height) continue;
    int x = EffectiveX(p, n);
    int margin = p->ws_left, right = p->ws_right;
    if (p->ws_hud_oam_band && (y >= 224 || y < p->ws_hud_oam_band) && InShiftRange(p, n)) {
      const int ml = hud_always ? p->ws_extra : p->ws_left, mr = hud_always ? p->ws_extra : p->ws_right;
      if (x >= 0 && x < p->ws_hud_x0)
        x -= ml;
      else if (x >= p->ws_hud_x1 && x <= 255)
        x += mr;
      if (hud_always) margin = right = p->ws_extra;
    }
    if (x + size <= 0 && x + size > -margin && p->oam_left_hints_on && !HintBit(p->oam_left_hints, n) &&
        p->oam_motion[n] == 0)
      continue;  // only moving sprites may appear in the left margin unhinted
    if (x + size <= -margin) continue;
    if (count == 32 && !no_limits) {
      p->range_over = 1;
      break;
    }
    range[count++] = {static_cast<uint8_t>(n), static_cast<int16_t>(x), static_cast<int16_t>(margin),
                      static_cast<int16_t>(right)};
  }

  const uint16_t* vr = p->alt_tile_source ? p->alt_tile_source : p->vram;
  const uint32_t name_base = static_cast<uint32_t>(p->obsel & 3) << 13;
  const uint32_t name_gap = static_cast<uint32_t>(((p->obsel >> 3) & 3) + 1) << 12;
  const bool edge_clip_env = EdgeClipEnabled();
  // Overlay slot 4 captures sprites of its range inside its rectangle on this line.
  const PpuOverlayCapture& cap = p->overlay_capture[4];
  const bool capture = ppu_overlaySlotActive(p, 4, line);
  // Without extra objects (and their depth line) a sliver's pixels only go to obj_line.
  const bool plain_slivers = !extra && !g_ppu_reference_render;
  int slivers = 0;
  bool drew = false;
  bool out_of_time = false;
  for (int j = count - 1; j >= 0 && !out_of_time; --j) {
    const int n = range[j].n, x = range[j].x, margin = range[j].margin, right_end = 256 + range[j].right;
    const int y = p->oam[2 * n] >> 8;
    const bool big = SpriteLarge(p, n);
    const int size = big ? large : small;
    const int height = big ? large_h : small_h;
    const uint16_t w1 = p->oam[2 * n + 1];
    const int tile = w1 & 0xFF, attr = w1 >> 8;
    int row = (line - 1 - y) & 255;
    if (obj_interlace) row = (row * 2 | p->odd_frame) ^ 1;
    row &= height - 1;
    if (attr & 0x80) {
      // A rectangular sprite flips its upper and lower squares each in place.
      if (height == size)
        row = size - 1 - row;
      else
        row = row < size ? size - 1 - row : 3 * size - 1 - row;
    }
    const bool hflip = attr & 0x40;
    const int pal = (attr >> 1) & 7;
    const uint16_t entry_base = static_cast<uint16_t>((pal >= 4 ? 0x2480 : 0x2680) | ((attr >> 4) & 3) << 14 | pal << 4);
    const uint32_t base = name_base + ((attr & 1) ? name_gap : 0);
    const int tile_row = ((tile >> 4) + (row >> 3)) & 15;
    const bool clip_left = edge_clip_env && p->oam_left_hints_on && !HintBit(p->oam_left_hints, n) && p->oam_motion[n] == 0;
    const uint64_t key = static_cast<uint64_t>((n - first) & 127) << 32;
    const bool captured = capture && n >= cap.sprite_start && n < cap.sprite_start + cap.sprite_count;
    const int cols = size / 8;
    if (cols > 1 && plain_slivers && x >= -margin - 7 && x + size - 8 < right_end && x >= -kO &&
        x + size <= kPpuLineEntries - kO && !(clip_left && x < 0) && !(captured && x + size > cap.x0 && x < cap.x1)) {
      // Every sliver of a wide sprite visible and whole inside the line, nothing
      // captured or clipped: each is one eight-entry store, as many as the line's
      // fetches leave room for (a one-sliver sprite gains nothing from the test).
      int n = cols;
      if (!no_limits && slivers + n > 34) {
        n = 34 - slivers;
        p->time_over = 1;  // the 35th sliver: fetching ends for the line
        out_of_time = true;
      }
      slivers += n;
      drew = drew || n > 0;
      const uint64_t* flip_tab = kPpuPlaneBytes.v[hflip ? 1 : 0];
      const uint32_t row_base = base + static_cast<uint32_t>(tile_row) * 256 + static_cast<uint32_t>(row & 7);
      for (int c = 0; c < n; ++c) {
        const int tcol = hflip ? cols - 1 - c : c;
        const uint32_t addr = row_base + static_cast<uint32_t>((tile + tcol) & 15) * 16;
        StoreSliver(p->obj_line + kO + x + 8 * c, ppu_rowBytesIn<4>(flip_tab, vr, addr), entry_base);
      }
      continue;
    }
    for (int c = 0; c < cols; ++c) {
      const int sx = x + c * 8;
      if (sx < -margin - 7 || sx >= right_end) continue;  // sliver outside the visible range
      if (slivers == 34 && !no_limits) {
        p->time_over = 1;  // the 35th sliver: fetching ends for the line
        out_of_time = true;
        break;
      }
      ++slivers;
      drew = true;
      const int tcol = hflip ? cols - 1 - c : c;
      const uint32_t tnum = static_cast<uint32_t>(tile_row << 4 | ((tile + tcol) & 15));
      const uint32_t addr = base + tnum * 16 + (row & 7);
      if (plain_slivers && sx >= -kO && sx + 8 <= kPpuLineEntries - kO && !(clip_left && sx < 0) &&
          !(captured && sx + 8 > cap.x0 && sx < cap.x1)) {
        // Whole sliver inside the line, nothing captured or clipped: eight entries at once.
        StoreSliver(p->obj_line + kO + sx, ppu_rowBytes<4>(hflip ? 1 : 0, vr, addr), entry_base);
        continue;
      }
      const uint16_t p01 = vr[addr & 0x7FFF], p23 = vr[(addr + 8) & 0x7FFF];
      for (int i = 0; i < 8; ++i) {
        const int bit = hflip ? i : 7 - i;
        const int col = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2) | ((p23 >> bit) & 1) << 2 | ((p23 >> (bit + 7)) & 2) << 2;
        if (!col) continue;
        const int px = sx + i;
        if (px < -kO || px >= kPpuLineEntries - kO) continue;
        if (clip_left && px < 0) continue;
        if (captured && px >= cap.x0 && px < cap.x1) {
          p->overlay_line[4][kO + px] = static_cast<uint16_t>(entry_base | col);
          if (cap.exclusive) continue;
        }
        p->obj_line[kO + px] = static_cast<uint16_t>(entry_base | col);
        if (extra) p->obj_depth_line[kO + px] = key;
      }
    }
  }
  if (extra &&
      PpuComposeExtraObjects(p->extra_objects, p->extra_object_count, line - 1, -kO, kPpuLineEntries, first,
                             p->obj_line, p->extra_color_line, p->obj_depth_line))
    drew = true;
  p->line_has_objects = drew ? 1 : 0;
}

// Colour of a line-buffer entry as 15-bit BGR.
struct ColorCtx {
  const Ppu* p;
  bool extra;
  bool direct;      // CGWSEL bit 0 in an 8-bit BG1 mode
  bool mode7;       // direct colour without tile palettes
  int sub;
  const uint8_t* pal;
};
inline uint16_t EntryColor(const ColorCtx& c, uint16_t e, int idx) {
  const int id = (e >> 8) & 15;
  if ((id == 4 || id == 6) && c.extra && (c.p->extra_color_line[idx] & 0x8000))
    return c.p->extra_color_line[idx] & 0x7FFF;
  if (id == 0 && c.direct) {
    const int i = e & 0xFF;
    const int pal = c.mode7 ? 0 : c.pal[idx];
    const int r = (i & 7) << 2 | (pal & 1) << 1;
    const int g = ((i >> 3) & 7) << 2 | (pal & 2);
    const int b = ((i >> 6) & 3) << 3 | (pal & 4);
    return static_cast<uint16_t>(r | g << 5 | b << 10);
  }
  return c.p->cgram[e & 0xFF] & 0x7FFF;
}

// Which CGADSUB bit governs an entry; mode-0 BG4 shares BG2's layer id but keeps its own bit.
inline int MathLayer(uint16_t e, bool mode0) {
  const int id = (e >> 8) & 15;
  if (mode0 && id == 1 && (e >> 12) < 4) return 3;
  return id;
}

// Whether CGADSUB enables colour math for each entry high byte (rank and layer id),
// kept while CGADSUB and the mode-0 rule stay the same.
struct MathOn {
  int key = -1;
  uint8_t on[256];
};
thread_local MathOn s_math_on;

const uint8_t* MathOnTable(uint8_t cgadsub, bool mode0) {
  MathOn& m = s_math_on;
  const int key = cgadsub | (mode0 ? 0x100 : 0);
  if (m.key != key) {
    for (int hb = 0; hb < 256; ++hb) {
      const int ml = MathLayer(static_cast<uint16_t>(hb << 8), mode0);
      m.on[hb] = ml <= 5 && ((cgadsub >> ml) & 1);
    }
    m.key = key;
  }
  return m.on;
}

// Modes 5 and 6 and pseudo-hires (SETINI bit 3) have 512 half-pixels per line.
inline bool IsHires(const Ppu* p) {
  const int mode = p->bgmode & 7;
  return mode == 5 || mode == 6 || (p->setini & 0x08);
}

// Everything the per-pixel colour step needs for one line.
struct Composer {
  const Ppu* p;
  ColorCtx cc, sc;
  const uint8_t* T;
  const uint8_t* H;
  int clip, prevent;
  bool half_reg, subtract, use_sub, operand, mode0;
  uint16_t fixed;

  Composer(const Ppu* ppu, bool sub_drawn) : p(ppu) {
    const int mode = p->bgmode & 7;
    cc = {p, p->extra_objects && p->extra_object_count, (p->cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7),
          mode == 7, 0, ppu_bgDirectPalettes(0)};
    sc = cc;
    sc.sub = 1;
    sc.pal = ppu_bgDirectPalettes(1);
    T = p->brightness_table;
    H = p->brightness_table + 63;
    clip = p->cgwsel >> 6;
    prevent = (p->cgwsel >> 4) & 3;
    half_reg = p->cgadsub & 0x40;
    subtract = p->cgadsub & 0x80;
    use_sub = p->cgwsel & 2;
    fixed = p->fixed_color & 0x7FFF;
    operand = half_reg || fixed != 0 || sub_drawn;
    mode0 = mode == 0;
  }
  // Clip to black and whether math may happen, from a column's colour-window bit.
  bool Black(bool inside) const { return clip == 3 || (clip == 1 && !inside) || (clip == 2 && inside); }
  bool MathOk(bool inside) const {
    return operand && !(prevent == 3 || (prevent == 1 && !inside) || (prevent == 2 && inside));
  }
  // The frame pixel of a main-screen entry over the sub-screen entry of column idx.
  // kPlain: neither extra objects nor direct colour are in use, so a colour is the
  // CGRAM entry the entry names, and math_on (MathOnTable) says whether CGADSUB
  // enables math for the entry's high byte.
  template <bool kPlain = false>
  uint32_t Pixel(uint16_t e, uint16_t se, int idx, bool black, bool math_ok, const uint8_t* math_on = nullptr) const {
    const uint16_t c = black ? 0 : kPlain ? p->cgram[e & 0xFF] & 0x7FFF : EntryColor(cc, e, idx);
    int r = c & 31, g = (c >> 5) & 31, b = c >> 10;
    const uint8_t* tab = T;
    bool apply;
    if (kPlain) {
      apply = math_ok && math_on[e >> 8];
    } else {
      const int ml = MathLayer(e, mode0);
      apply = math_ok && ml <= 5 && ((p->cgadsub >> ml) & 1);
    }
    if (apply) {
      uint16_t o = fixed;
      bool half = half_reg && !black;  // a main pixel clipped to black is never halved
      if (use_sub) {
        if (se & 0xFF)
          o = kPlain ? p->cgram[se & 0xFF] & 0x7FFF : EntryColor(sc, se, idx);
        else
          half = false;  // the sub screen's backdrop: fixed colour, never halved
      }
      const int orr = o & 31, og = (o >> 5) & 31, ob = o >> 10;
      if (half) tab = H;
      if (subtract) {
        r = std::max(r - orr, 0);
        g = std::max(g - og, 0);
        b = std::max(b - ob, 0);
      } else {
        r += orr;
        g += og;
        b += ob;
      }
    }
    return static_cast<uint32_t>(tab[r]) << 16 | static_cast<uint32_t>(tab[g]) << 8 | tab[b];
  }
};

// What may show outside the current margins [-ws_left, 256 + ws_right) on a line: the
// HUD's BG3 rows, its sprites, an anchored layer.
struct MarginRule {
  bool hud_split = false, hud_band = false;
  int anchored = -1;  // layer 0-3
  bool Any() const { return hud_split || hud_band || anchored >= 0; }
  bool Shown(uint16_t e, bool mode0) const {
    const int l = MathLayer(e, mode0);
    return (hud_split && l == 2) || l == anchored || (hud_band && (l == 4 || l == 6));
  }
};

MarginRule MarginRuleFor(const Ppu* p, int line) {
  MarginRule m;
  const bool always = p->ws_hud & 0x80;
  const int split = p->ws_hud & 127;
  if (!always || !p->ws_extra) return m;
  m.hud_split = split && line < split;
  m.hud_band = p->ws_hud_oam_band && (line >= 224 || line < p->ws_hud_oam_band) &&
               (p->ws_oam_shift_count || p->ws_oam_shift2_count);
  for (int l = 0; l < 4 && m.anchored < 0; ++l)
    for (int slot = 0; slot < 2; ++slot) {
      const int i = slot * 4 + l;
      if (p->ws_anchor_band_start[i] <= line && line < p->ws_anchor_band_end[i] && p->ws_anchor_band_x0[i] > 0 &&
          p->ws_anchor_band_x0[i] < p->ws_anchor_band_x1[i]) {
        m.anchored = l;
        break;
      }
    }
  return m;
}

// True when some layer's repeat or stretch band covers the line.
bool LineInRepeatOrStretchBand(const Ppu* p, int line) {
  for (int l = 0; l < 4; ++l)
    if (ppu_inBand(p->ws_repeat_band, l, line) || ppu_inBand(p->ws_stretch_band, l, line)) return true;
  return false;
}

// Frame pixels of the 256 CGRAM colours at the current brightness, kept from line to
// line: a line checks CGRAM and the brightness against the copy they were built from
// and rebuilds only the groups of 16 colours that changed.
struct PlainPalette {
  bool valid = false;
  uint8_t bright[32];
  uint16_t cgram[256];
  uint32_t px[256];
};
thread_local PlainPalette s_plain;

const uint32_t* PlainPixels(const Ppu* p) {
  PlainPalette& c = s_plain;
  const uint8_t* T = p->brightness_table;
  if (c.valid && std::memcmp(c.cgram, p->cgram, sizeof c.cgram) == 0 && std::memcmp(c.bright, T, 32) == 0) return c.px;
  const bool all = !c.valid || std::memcmp(c.bright, T, 32) != 0;
  for (int g = 0; g < 256; g += 16) {
    if (!all && std::memcmp(c.cgram + g, p->cgram + g, 32) == 0) continue;
    for (int i = g; i < g + 16; ++i) {
      const uint16_t v = p->cgram[i] & 0x7FFF;
      c.px[i] = static_cast<uint32_t>(T[v & 31]) << 16 | static_cast<uint32_t>(T[(v >> 5) & 31]) << 8 | T[v >> 10];
    }
  }
  std::memcpy(c.cgram, p->cgram, sizeof c.cgram);
  std::memcpy(c.bright, T, 32);
  c.valid = true;
  return c.px;
}

// True when the brightness tables (plain and halved, 127 entries) are all 0, as at
// INIDISP brightness 0: every pixel of the row is then black.
bool AllBlack(const Ppu* p) {
  uint64_t any = 0;
  for (int i = 0; i < 16; ++i) {
    uint64_t v;
    std::memcpy(&v, p->brightness_table + 8 * i, 8);
    any |= i == 15 ? v & 0x00FFFFFFFFFFFFFFull : v;  // byte 127 is padding
  }
  return any == 0;
}

[[gnu::always_inline]] inline void ComposeRow(Ppu* p, int line, bool sub_drawn) {
  uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->render_target) +
                                              static_cast<size_t>(line - 1) * p->render_pitch);
  const Composer cm(p, sub_drawn);
  const int left = -p->ws_left, right = 256 + p->ws_right;
  const int extra = p->ws_extra;
  // The colour window, and how far the row is written: the current margins, or both
  // full margins where the HUD, an anchored layer or a repeat or stretch band needs them.
  const MarginRule rule = MarginRuleFor(p, line);
  PpuWindows win;
  PpuWindows_CalcWithExtra(&win, p, 5, line, p->ws_left, p->ws_right);
  if (rule.Any()) {
    PpuWindows_CalcWithExtra(&win, p, 5, line, extra, extra);
  } else if (win.count == 1 && !win.masked && extra &&
             (line < (p->ws_hud & 127) || LineInRepeatOrStretchBand(p, line))) {
    win.edges[0] = static_cast<int16_t>(-extra);
    win.edges[1] = static_cast<int16_t>(256 + extra);
  }
  if (!g_ppu_reference_render && AllBlack(p)) {
    // Every brightness table entry is 0, so is every pixel the spans below write.
    const int s0 = std::max<int>(win.edges[0], -kO), s1 = std::min<int>(win.edges[win.count], kPpuLineEntries - kO);
    if (s0 < s1) std::fill(row + s0 + extra, row + s1 + extra, 0u);
    return;
  }
  const uint8_t* T = cm.T;
  const bool hires = IsHires(p);
  const bool mode0 = (p->bgmode & 7) == 0;
  // The plain case under a built brightness table: spans with colour math (and every
  // hi-res span) go eight columns at a time. Whether it applies is found out by the
  // first such span, so lines without either pay nothing for it.
  PpuMathSpan span;
  enum class Vector { kUnknown, kYes, kNo } vector = Vector::kUnknown;
  const auto vector_math = [&] {
    if (vector == Vector::kUnknown) {
      vector = !cm.cc.extra && !cm.cc.direct && !g_ppu_reference_render &&
                       ppu_brightnessTableIsBuilt(T, p->brightness_cache)
                   ? Vector::kYes
                   : Vector::kNo;
      if (vector == Vector::kYes) {
        span.cgram = p->cgram;
        span.math_on = MathOnTable(p->cgadsub, mode0);
        span.fixed = cm.fixed;
        span.brightness = p->brightness_cache;
        span.use_sub = cm.use_sub;
        span.half = cm.half_reg;
        span.subtract = cm.subtract;
        span.hires = hires;
      }
    }
    return vector == Vector::kYes;
  };
  for (int k = 0; k < win.count; ++k) {
    const bool inside = (win.masked >> k) & 1;
    const bool black = cm.Black(inside);
    const bool math_ok = cm.MathOk(inside);
    const int s0 = std::max<int>(win.edges[k], -kO), s1 = std::min<int>(win.edges[k + 1], kPpuLineEntries - kO);
    // Outside the current margins only the entries the margin rule names show.
    for (int x = s0; x < std::min(s1, left); ++x) {
      const uint16_t e = p->main_line[kO + x];
      row[x + extra] = rule.Shown(e, mode0) ? cm.Pixel(e, p->sub_line[kO + x], kO + x, black, math_ok) : 0;
    }
    for (int x = std::max(s0, right); x < s1; ++x) {
      const uint16_t e = p->main_line[kO + x];
      row[x + extra] = rule.Shown(e, mode0) ? cm.Pixel(e, p->sub_line[kO + x], kO + x, black, math_ok) : 0;
    }
    const int x0 = std::max(s0, left), x1 = std::min(s1, right);
    if ((hires || black || math_ok) && vector_math()) {
      span.black = black;
      span.math_ok = math_ok;
      if (x0 < x1) ppu_composeMathSpan(span, p->main_line + kO + x0, p->sub_line + kO + x0, row + x0 + extra, x1 - x0);
      continue;
    }
    if (hires) {
      // Two half-pixels per column: the sub screen's (its backdrop is the fixed colour)
      // and the main screen's, averaged into one.
      if (!cm.cc.extra && !cm.cc.direct && !g_ppu_reference_render) {
        // Both are then functions of the column's two entries alone, and runs of
        // one pair (flat tiles, the backdrop) repeat the column before.
        // A half-pixel without colour math is its CGRAM entry through the brightness table.
        const uint8_t* on = MathOnTable(p->cgadsub, mode0);
        const uint32_t* px = PlainPixels(p);
        const uint16_t f = cm.fixed;
        const uint32_t fixed_px = static_cast<uint32_t>(T[f & 31]) << 16 | static_cast<uint32_t>(T[(f >> 5) & 31]) << 8 | T[f >> 10];
        uint32_t last_pair = 0, last_px = 0;
        bool have_last = false;
        for (int x = x0; x < x1; ++x) {
          const uint16_t e = p->main_line[kO + x], se = p->sub_line[kO + x];
          const uint32_t pair = uint32_t(e) | uint32_t(se) << 16;
          if (!have_last || pair != last_pair) {
            const bool plain_main = !black && !(math_ok && on[e >> 8]);
            const uint32_t m = plain_main ? px[e & 0xFF] : cm.Pixel<true>(e, se, kO + x, black, math_ok, on);
            const uint32_t s = (se & 0xFF) ? px[se & 0xFF] : fixed_px;
            last_px = ((m & 0xFEFEFE) >> 1) + ((s & 0xFEFEFE) >> 1) + (m & s & 0x010101);
            last_pair = pair;
            have_last = true;
          }
          row[x + extra] = last_px;
        }
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        const uint16_t se = p->sub_line[kO + x];
        const uint32_t m = cm.Pixel(p->main_line[kO + x], se, kO + x, black, math_ok);
        const uint16_t c = (se & 0xFF) ? EntryColor(cm.sc, se, kO + x) : cm.fixed;
        const uint32_t s = static_cast<uint32_t>(T[c & 31]) << 16 | static_cast<uint32_t>(T[(c >> 5) & 31]) << 8 | T[c >> 10];
        row[x + extra] = ((m & 0xFEFEFE) >> 1) + ((s & 0xFEFEFE) >> 1) + (m & s & 0x010101);
      }
      continue;
    }
    if (!black && !math_ok) {  // nothing can change a pixel: plain palette lookups
      if (!cm.cc.extra && !cm.cc.direct && !g_ppu_reference_render) {
        // The colour is then a function of the entry's CGRAM index alone.
        // The index is the entry's low byte (entries are little-endian).
        const uint32_t* px = PlainPixels(p);
        const uint8_t* e = reinterpret_cast<const uint8_t*>(p->main_line + kO);
        uint32_t* out = row + extra;
        int x = x0;
        for (; x + 4 <= x1; x += 4) {
          out[x] = px[e[2 * x]];
          out[x + 1] = px[e[2 * x + 2]];
          out[x + 2] = px[e[2 * x + 4]];
          out[x + 3] = px[e[2 * x + 6]];
        }
        for (; x < x1; ++x) out[x] = px[e[2 * x]];
        continue;
      }
      if (!cm.cc.extra && !cm.cc.direct) {
        // The colour is then a function of the entry alone, and runs of one entry
        // (backdrop, flat tiles) repeat the pixel before.
        uint16_t last_e = 0;
        uint32_t last_px = 0;
        bool have_last = false;
        for (int x = x0; x < x1; ++x) {
          const uint16_t e = p->main_line[kO + x];
          if (!have_last || e != last_e) {
            const uint16_t c = p->cgram[e & 0xFF] & 0x7FFF;
            last_px = static_cast<uint32_t>(T[c & 31]) << 16 | static_cast<uint32_t>(T[(c >> 5) & 31]) << 8 | T[c >> 10];
            last_e = e;
            have_last = true;
          }
          row[x + extra] = last_px;
        }
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        const uint16_t c = EntryColor(cm.cc, p->main_line[kO + x], kO + x);
        row[x + extra] = static_cast<uint32_t>(T[c & 31]) << 16 | static_cast<uint32_t>(T[(c >> 5) & 31]) << 8 | T[c >> 10];
      }
      continue;
    }
    if (!cm.cc.extra && !cm.cc.direct && !g_ppu_reference_render) {
      const uint8_t* on = MathOnTable(p->cgadsub, mode0);
      for (int x = x0; x < x1; ++x)
        row[x + extra] = cm.Pixel<true>(p->main_line[kO + x], p->sub_line[kO + x], kO + x, black, math_ok, on);
      continue;
    }
    for (int x = x0; x < x1; ++x)
      row[x + extra] = cm.Pixel(p->main_line[kO + x], p->sub_line[kO + x], kO + x, black, math_ok);
  }
}

// Per-column flags of a span record over the visible columns: bit 0 covered (masked).
void SpanMask(const PpuWindows& w, uint8_t* out) {
  for (int k = 0; k < w.count; ++k) {
    const int a = std::clamp(w.edges[k] + kO, 0, static_cast<int>(kPpuLineEntries));
    const int b = std::clamp(w.edges[k + 1] + kO, 0, static_cast<int>(kPpuLineEntries));
    std::fill(out + a, out + std::max(a, b), static_cast<uint8_t>((w.masked >> k) & 1));
  }
}

inline int32_t Sext13(int16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 19) >> 19; }
inline int32_t Clip10(int32_t v) {
  v &= 0x3FFF;
  return (v & 0x2000) ? ((v & 0x3FF) | ~0x3FF) : (v & 0x3FF);
}

// HD mode 7 applies when nothing the per-pixel transform cannot reproduce is in use.
bool HdMode7Eligible(const Ppu* p, int line) {
  if (p->m7hd.scale < 2 || (p->bgmode & 7) != 7 || (p->inidisp & 0x80) || (p->setini & 0x49) || (p->cgwsel & 1))
    return false;
  if ((p->mosaic >> 4) && (p->mosaic & 1)) return false;
  if (p->line_enhancer || (p->ws_hud & 0x80)) return false;
  for (int s = 0; s < 5; ++s) {
    const PpuOverlayCapture& c = p->overlay_capture[s];
    if (p->overlay_pixels[s] && c.x0 < c.x1 && c.y0 < c.y1 && line - 1 >= c.y0 && line - 1 < c.y1) return false;
  }
  return true;
}

// BG1 sampled per sub-pixel in floating point, merged with the sprites of each column and
// coloured like the frame row; scale x scale samples per picture pixel.
void HdMode7Render(Ppu* p, int line, uint8_t* block, bool sub_drawn) {
  const PpuM7HdBinding& hd = p->m7hd;
  const int scale = static_cast<int>(hd.scale);
  const double a = p->m7matrix[0], b = p->m7matrix[1], c = p->m7matrix[2], d = p->m7matrix[3];
  const int32_t cx = Sext13(p->m7matrix[4]), cy = Sext13(p->m7matrix[5]);
  const double h = Clip10(Sext13(p->m7matrix[6]) - cx), v = Clip10(Sext13(p->m7matrix[7]) - cy);
  const double y = (p->m7sel & 2) ? 255 - line : line;
  double u0 = (a * h + b * (v + y)) / 256.0 + cx, w0 = (c * h + d * (v + y)) / 256.0 + cy;
  double du = a / 256.0, dw = c / 256.0;
  if (p->m7sel & 1) {
    u0 += 255 * du;
    w0 += 255 * dw;
    du = -du;
    dw = -dw;
  }
  double ru = b / 256.0, rw = d / 256.0;
  if (p->m7sel & 2) {
    ru = -ru;
    rw = -rw;
  }
  // Which columns show BG1 and the sprites on the main screen, and the colour window.
  uint8_t bg_masked[kPpuLineEntries], obj_masked[kPpuLineEntries], inside[kPpuLineEntries];
  PpuWindows w;
  if (p->tmw & 1)
    PpuWindows_CalcWithExtra(&w, p, 0, line, p->ws_left, p->ws_right);
  else
    PpuWindows_Clear(&w, p, 0, line);
  std::fill(std::begin(bg_masked), std::end(bg_masked), 1);
  SpanMask(w, bg_masked);
  if (p->tmw & 0x10) {
    PpuWindows_CalcWithExtra(&w, p, 4, line, p->ws_left, p->ws_right);
  } else {
    w.edges[0] = static_cast<int16_t>(-p->ws_left);
    w.edges[1] = static_cast<int16_t>(256 + p->ws_right);
    w.count = 1;
    w.masked = 0;
  }
  std::fill(std::begin(obj_masked), std::end(obj_masked), 1);
  SpanMask(w, obj_masked);
  PpuWindows_CalcWithExtra(&w, p, 5, line, p->ws_left, p->ws_right);
  std::fill(std::begin(inside), std::end(inside), 0);
  SpanMask(w, inside);
  const bool bg_on = (p->tm & 1) && (g_snes_ppu_dbg_layer_mask & 1);
  const bool obj_on = (p->tm & 0x10) && (g_snes_ppu_dbg_layer_mask & 0x10) && p->line_has_objects == 1;
  const Composer cm(p, sub_drawn);
  const int extra = p->ws_extra;
  for (int k = 0; k < scale; ++k) {
    uint32_t* out = reinterpret_cast<uint32_t*>(block + static_cast<uint64_t>(k) * hd.pitch);
    const double fk = static_cast<double>(k) / scale;
    for (int x = -p->ws_left; x < 256 + p->ws_right; ++x) {
      const int idx = kO + x;
      const uint16_t obj = p->obj_line[idx];
      const bool spr = obj_on && !obj_masked[idx] && obj != kPpuEntryCleared;
      const bool black = cm.Black(inside[idx]), math_ok = cm.MathOk(inside[idx]);
      for (int j = 0; j < scale; ++j) {
        const double sx = x + static_cast<double>(j) / scale;
        const double u = u0 + sx * du + fk * ru, wv = w0 + sx * dw + fk * rw;
        uint16_t e = kPpuEntryCleared;
        if (bg_on && !bg_masked[idx]) {
          const int32_t iu = static_cast<int32_t>(std::floor(u)), iv = static_cast<int32_t>(std::floor(wv));
          const uint8_t ci = ppu_mode7Sample(p, iu * 256, iv * 256);
          if (ci) e = static_cast<uint16_t>(0x5000 | ci);
        }
        if (spr && obj > e) e = obj;
        out[(x + extra) * scale + j] = cm.Pixel(e, p->sub_line[idx], idx, black, math_ok);
      }
    }
  }
}

// Surface rows of the HD mode 7 binding: resampled in HD when possible, else replicated
// from the frame row, or cleared when the frame row cannot be used.
void HdMode7Line(Ppu* p, int line, bool sub_drawn) {
  PpuM7HdBinding& hd = p->m7hd;
  if (!hd.pixels || line > static_cast<int>(hd.height) || hd.scale < 1) return;
  const uint32_t width = 256 + 2u * p->ws_extra;
  const uint32_t scale = hd.scale;
  uint8_t* block = reinterpret_cast<uint8_t*>(hd.pixels) + static_cast<uint64_t>(line - 1) * scale * hd.pitch;
  if (!p->render_target || hd.width != width || p->render_pitch < 4 * width) {
    for (uint32_t k = 0; k < scale; ++k) std::memset(block + k * hd.pitch, 0, static_cast<size_t>(hd.width) * scale * 4);
    return;
  }
  if (HdMode7Eligible(p, line) && !ppu_skipLineDraw()) {
    HdMode7Render(p, line, block, sub_drawn);
    return;
  }
  const uint32_t* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(p->render_target) +
                                                          static_cast<size_t>(line - 1) * p->render_pitch);
  uint32_t* first = reinterpret_cast<uint32_t*>(block);
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t j = 0; j < scale; ++j) first[x * scale + j] = src[x];
  for (uint32_t k = 1; k < scale; ++k) std::memcpy(block + k * hd.pitch, first, static_cast<size_t>(width) * scale * 4);
}

}  // namespace

void ppu_visibleRange(const Ppu* p, int* from, int* to) {
  const int e = std::min<int>(p->ws_extra, kPpuMaxExtra);
  *from = (kO - e) & ~3;
  *to = std::min((e + 531) & ~3, static_cast<int>(kPpuLineEntries));
}

void ppu_fillVisible(const Ppu* p, uint16_t* buf, uint16_t value) {
  int from, to;
  ppu_visibleRange(p, &from, &to);
  std::fill(buf + from, buf + to, value);
}

int ppu_spriteSize(uint8_t obsel, bool large) { return large ? kLarge[obsel >> 5] : kSmall[obsel >> 5]; }
int ppu_spriteHeight(uint8_t obsel, bool large) { return large ? kLargeH[obsel >> 5] : kSmallH[obsel >> 5]; }

void ppu_brightnessTableFor(int b, uint8_t* table) {
  b &= 15;
  for (int c = 0; c < 32; ++c) table[c] = static_cast<uint8_t>((((c * 8) | (c / 4)) * b * 4370) >> 16);
  for (int c = 32; c < 63; ++c) table[c] = table[31];
  for (int i = 0; i < 64; ++i) table[63 + i] = table[i / 2];
}

void ppu_buildBrightnessTable(Ppu* p, int b) {
  ppu_brightnessTableFor(b, p->brightness_table);
  p->brightness_cache = static_cast<uint8_t>(b & 15);
}

void ppu_buildMosaicTable(Ppu* p, int s) {
  const int size = (s & 15) + 1;
  for (int x = 0; x < 256; ++x) p->mosaic_table[x] = static_cast<uint8_t>(x - x % size);
  p->mosaic_cache = static_cast<uint8_t>(size);
}

int ppu_mosaicLine(const Ppu* p, int line) { return line < 1 ? line : p->mosaic_table[(line - 1) & 255] + 1; }

namespace {
bool s_layer_mask_read = false;  // QUILLON_LAYER_MASK is read by the first PpuBeginDrawing
EnvSwitch s_layer_mask("QUILLON_LAYER_MASK");
}  // namespace

void ppu_line_reset_switches_for_test() {
  env_switch_reset();
  s_layer_mask_read = false;
}

extern "C" {

void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, size_t pitch, uint32_t flags) {
  if (!s_layer_mask_read) {
    s_layer_mask_read = true;
    const char* v = s_layer_mask.value();
    if (v && *v) g_snes_ppu_dbg_layer_mask = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
  }
  if (!ppu) return;
  ppu->render_target = pixels;
  ppu->render_pitch = static_cast<uint32_t>(pitch);
  ppu->render_flags = flags;
}

void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count) {
  if (!ppu) return;
  ppu->extra_objects = objects;
  ppu->extra_object_count = objects ? count : 0;
}

bool PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int left, int length,
                            int first_sprite, uint16_t* entries, uint16_t* colours, uint64_t* keys) {
  if (!objects || !entries || !colours || !keys || length <= 0) return false;
  bool wrote = false;
  for (uint32_t i = 0; i < count; ++i) {
    const PpuExtraObject& o = objects[i];
    if (!o.pixels || o.depth == 0 || o.priority > 3 || o.slot < 0 || o.stride < o.width) continue;
    const int64_t iy = static_cast<int64_t>(row) - o.y;
    if (iy < 0 || iy >= o.height) continue;
    const uint64_t key = static_cast<uint64_t>((o.slot - first_sprite) & 127) << 32 | o.depth;
    const uint16_t entry = static_cast<uint16_t>((o.color_math ? 0x24C0 : 0x2680) | o.priority << 14);
    const int64_t from = std::max<int64_t>(o.x, left);
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(o.x) + o.width, static_cast<int64_t>(left) + length);
    const uint16_t* src = o.pixels + static_cast<size_t>(iy) * o.stride;
    for (int64_t x = from; x < to; ++x) {
      const uint16_t px = src[x - o.x];
      if (!(px & 0x8000)) continue;
      const size_t idx = static_cast<size_t>(x - left);
      if (key >= keys[idx]) continue;
      entries[idx] = entry;
      colours[idx] = px;
      keys[idx] = key;
      wrote = true;
    }
  }
  return wrote;
}

void ppu_runLine(Ppu* ppu, int line) {
  if (!ppu || line < 0 || line > 239) return;
  Ppu* p = ppu;
  ppu_wlog_note_line(line);
  // A frame starts at line 0, or at the first line of a driver that never runs line 0.
  const bool frame_start = line == 0 || p->oam_history_line < 0 || line < p->oam_history_line;
  if (frame_start) {
    UpdateSpriteHistory(p);
    FrameStart(p);
  }
  p->oam_history_line = static_cast<int16_t>(line);
  if (line == 0) return;

  // A MOSAIC size written mid-frame takes effect on the next line.
  if ((p->mosaic >> 4) + 1 != p->mosaic_cache) ppu_buildMosaicTable(p, p->mosaic >> 4);
  const int brightness = p->inidisp & 15;
  if (brightness != p->brightness_cache) ppu_buildBrightnessTable(p, brightness);
  FillVisible(p, p->obj_line, kPpuEntryCleared);
  if (p->overlay_pixels[4] && p->overlay_pitch[4]) std::fill(std::begin(p->overlay_line[4]), std::end(p->overlay_line[4]), 0);
  const bool blank = p->inidisp & 0x80;
  if (blank)
    p->line_has_objects = 0;
  else
    EvaluateSprites(p, line);
  if (ppu_skipLineDraw()) return;

  // Without render_flags bit 0 the per-pixel renderer writes the row.
  if (!(p->render_flags & kPpuRenderLayered)) {
    ppu_draw_whole_line_legacy(p, line);
    HdMode7Line(p, line, false);
    return;
  }
  const uint32_t width = 256 + 2u * p->ws_extra;
  for (int s = 0; s < 5; ++s) {
    if (p->overlay_pixels[s] && p->overlay_pitch[s] && static_cast<uint32_t>(line - 1) < p->overlay_height[s])
      std::memset(reinterpret_cast<uint8_t*>(p->overlay_pixels[s]) + static_cast<size_t>(line - 1) * p->overlay_pitch[s], 0,
                  p->overlay_pitch[s]);
  }
  bool sub_drawn_line = false;
  if (p->render_target) {
    if (blank) {
      uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->render_target) +
                                                  static_cast<size_t>(line - 1) * p->render_pitch);
      std::fill(row, row + width, 0u);
    } else {
      FillVisible(p, p->main_line, kPpuEntryCleared);
      PpuDrawBackgrounds(p, line, 0);
      if (p->line_enhancer && (p->ws_left || p->ws_right)) p->line_enhancer(p, line, 0, p->line_enhancer_user);
      // High resolution (modes 5 and 6, or pseudo-hires) shows the sub screen in the even
      // half-pixels, so it is drawn whether or not colour math needs it.
      const bool hires = IsHires(p);
      bool sub_drawn = false;
      const bool math_sub = (p->cgwsel & 0x30) != 0x30 && (p->cgwsel & 2) && (p->cgadsub & 0x3F);
      if (math_sub || hires) {
        FillVisible(p, p->sub_line, kPpuEntryCleared);
        if (p->ts) {
          PpuDrawBackgrounds(p, line, 1);
          if (p->line_enhancer && (p->ws_left || p->ws_right)) p->line_enhancer(p, line, 1, p->line_enhancer_user);
          sub_drawn = math_sub;
        }
      }
      ComposeRow(p, line, sub_drawn);
      PpuWriteOverlayRenderLine(p, 4, line);
      sub_drawn_line = sub_drawn;
    }
  }
  HdMode7Line(p, line, sub_drawn_line);
}

}  // extern "C"
