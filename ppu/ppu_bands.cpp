/*
 * Picks the widescreen treatment of a background layer on a given line and carries it out in one
 * of two ways. The anchor band, HUD split and margin gap edit the span list and its per-span
 * shifts before the layer is drawn. The other mappings work afterwards: ppu_bandMappingFor names
 * one, the caller draws the layer alone into a scratch line, and ppu_bandMap merges that into the
 * real line with the same slot. Overlay rows are converted separately, from a capture line that
 * must already be drawn.
 */
#include "ppu/ppu_bands.h"

#include <algorithm>

namespace {

constexpr int kO = kPpuLineOrigin;

// Layers kept inside the picture (or with no margins at all) take no world-mirror or
// elastic band; these are the window extent rules plus the check for margins.
bool BandEligible(const Ppu* p, int layer, int line) {
  if (layer < 0 || layer > 3) return false;
  if (!p->ws_left && !p->ws_right) return false;
  const uint8_t bit = static_cast<uint8_t>(1 << layer);
  if (p->ws_layer_mask && !(p->ws_layer_mask & bit)) return false;
  if ((p->ws_clamp_mask | p->ws_mirror_mask | p->ws_repeat_mask) & bit) return false;
  if (ppu_inBand(p->ws_clamp_band, layer, line) || ppu_inBand(p->ws_repeat_band, layer, line) ||
      ppu_inBand(p->ws_stretch_band, layer, line))
    return false;
  if (layer == 2 && (p->ws_bg3_widen == 0 || p->ws_bg3_widen > line)) return false;
  return true;
}

// The rank sits in the top bits of an entry, so a plain unsigned compare settles priority; on a
// tie the stored entry stays.
inline void Merge(uint16_t* dst, int x, uint16_t e) {
  if (e > dst[kO + x]) dst[kO + x] = e;
}

// Picture column c of the scratch line, or nothing outside 0-255.
inline void MergePicture(const uint16_t* s, uint16_t* dst, int x, int c) {
  if (c >= 0 && c < 256) Merge(dst, x, s[kO + c]);
}

// Five spans pinning columns 0..x0-1 to the left edge and x1..255 to the right edge.
void FiveSpans(PpuWindows* w, int16_t* shifts, int h, int i, int x0, int x1) {
  // With h = i = 48, x0 = 40 and x1 = 200 the edges are -48, -8, 40, 200, 248, 304. Span 0 shifts
  // by +48, so columns -48 to -9 show layer columns 0 to 39; span 4 shifts by -48, so 248 to 303
  // show 200 to 255. Spans 1 and 3 are the masked holes left behind.
  const int16_t e[6] = {static_cast<int16_t>(-h), static_cast<int16_t>(x0 - h), static_cast<int16_t>(x0),
                        static_cast<int16_t>(x1), static_cast<int16_t>(x1 + i), static_cast<int16_t>(256 + i)};
  std::copy(e, e + 6, w->edges);
  w->count = 5;
  w->masked = 0b01010;
  const int16_t s[5] = {static_cast<int16_t>(h), 0, 0, 0, static_cast<int16_t>(-i)};
  std::fill(shifts, shifts + 8, 0);
  std::copy(s, s + 5, shifts);
}

inline bool SingleOpenSpan(const PpuWindows* w) { return w->count == 1 && w->masked == 0; }

// Splits span j at column at; the new span copies the masked bit and shift of span j.
void SplitAt(PpuWindows* w, int16_t* shifts, int j, int at) {
  // Entries move up from the top down so that none is overwritten before it is copied; both arrays
  // need room for one more span.
  for (int k = w->count + 1; k > j + 1; --k) w->edges[k] = w->edges[k - 1];
  w->edges[j + 1] = static_cast<int16_t>(at);
  for (int k = w->count; k > j + 1; --k) shifts[k] = shifts[k - 1];
  shifts[j + 1] = shifts[j];
  const uint8_t low = static_cast<uint8_t>(w->masked & ((1u << (j + 1)) - 1));
  // Bit j lands in both halves and higher bits move up one: masked 0b01010 split at j = 1 becomes
  // 0b10110.
  const uint8_t high = static_cast<uint8_t>((w->masked >> j) << (j + 1));
  w->masked = static_cast<uint8_t>(low | high);
  w->count++;
}

}  // namespace

extern "C" {

int PpuWidescreenLayerWorldBandAt(const Ppu* p, int layer, int line) {
  if (!p || !BandEligible(p, layer, line)) return -1;
  for (int slot = 0; slot < 2; ++slot) {
    const int i = slot * 4 + layer;
    const int s = p->ws_world_mirror_start[i], e = p->ws_world_mirror_end[i];
    // Slot 0 wins where both cover the line; an empty column range counts as unset.
    if (s <= line && line < e && p->ws_world_mirror_x1[i] > p->ws_world_mirror_x0[i]) return slot;
  }
  return -1;
}

int PpuWidescreenLayerElasticBandAt(const Ppu* p, int layer, int line) {
  if (!p || !BandEligible(p, layer, line)) return -1;
  for (int slot = 0; slot < 6; ++slot) {
    const int i = slot * 4 + layer;
    if (p->ws_elastic_count[i] && p->ws_elastic_start[i] <= line && line < p->ws_elastic_end[i]) return slot;
  }
  return -1;
}

void PpuApplyMarginGap(const Ppu* p, int layer, PpuWindows* w, int16_t* shifts) {
  if (!p || layer < 0 || layer > 3) return;
  const int gl = p->ws_margin_gap[0][layer], gr = p->ws_margin_gap[1][layer];
  if ((!gl && !gr) || (!p->ws_left && !p->ws_right)) return;
  // Cutting at 0 and 256 first leaves each span wholly in a margin or in the picture, so the
  // shifts below cannot move picture columns.
  for (int j = 0; j < w->count; ++j)
    if (w->edges[j] < 0 && w->edges[j + 1] > 0) {
      SplitAt(w, shifts, j, 0);
      break;
    }
  for (int j = 0; j < w->count; ++j)
    if (w->edges[j] <= 255 && w->edges[j + 1] > 256) {
      SplitAt(w, shifts, j, 256);
      break;
    }
  for (int k = 0; k < w->count; ++k) {
    // Shifts are added to the column when sampling: with gl = 8, column -1 shows what column -9
    // would have shown.
    if (w->edges[k + 1] <= 0) shifts[k] = static_cast<int16_t>(shifts[k] - gl);
    if (w->edges[k] >= 256) shifts[k] = static_cast<int16_t>(shifts[k] + gr);
  }
}

void PpuWriteOverlayRenderLine(Ppu* p, int slot, int line) {
  if (!p || slot < 0 || slot > 4 || !ppu_overlaySlotActive(p, slot, line)) return;
  const PpuOverlayCapture& c = p->overlay_capture[slot];
  const int w = static_cast<int>(p->overlay_pitch[slot] / 4);
  const int o = std::max((w - 256) / 2, 0);  // the picture sits centred on the surface
  uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->overlay_pixels[slot]) +
                                              static_cast<size_t>(line - 1) * p->overlay_pitch[slot]);
  // The rectangle is clipped to the surface in picture columns: a pitch of 1408 bytes gives w =
  // 352 and o = 48, so columns -48 to 303 fit.
  const int from = std::max<int>(c.x0, -o), to = std::min<int>(c.x1, w - o);
  const uint16_t* cap = p->overlay_line[slot];
  const uint8_t* t = p->brightness_table;
  for (int x = from; x < to; ++x) {
    const int idx = cap[kO + x] & 0xFF;
    // Colour number 0 is written as a fully transparent pixel, which also erases what the row held
    // before.
    if (!idx) {
      row[x + o] = 0;
      continue;
    }
    const uint16_t col = p->cgram[idx];
    row[x + o] = 0xFF000000u | static_cast<uint32_t>(t[col & 31]) << 16 | static_cast<uint32_t>(t[(col >> 5) & 31]) << 8 |
                 t[(col >> 10) & 31];
  }
}

}  // extern "C"

bool ppu_overlaySlotActive(const Ppu* p, int slot, int line) {
  const PpuOverlayCapture& c = p->overlay_capture[slot];
  return p->overlay_pixels[slot] && p->overlay_pitch[slot] && c.x0 < c.x1 && c.y0 < c.y1 && c.y0 < line &&
         line <= c.y1 && static_cast<uint32_t>(line - 1) < p->overlay_height[slot];
}

bool ppu_applyAnchorBand(const Ppu* p, int layer, int line, PpuWindows* w, int16_t* shifts) {
  // FiveSpans replaces the whole list, so a layer already cut by a window is left alone rather
  // than losing its mask.
  if (!SingleOpenSpan(w)) return false;
  int i = -1;
  for (int slot = 0; slot < 2 && i < 0; ++slot) {
    const int k = slot * 4 + layer;
    if (p->ws_anchor_band_start[k] <= line && line < p->ws_anchor_band_end[k]) i = k;
  }
  if (i < 0) return false;
  const int x0 = p->ws_anchor_band_x0[i], x1 = p->ws_anchor_band_x1[i];
  if (x0 == 0 || x0 >= x1) return false;
  const int ex = p->ws_extra;
  // Bit 7 of ws_hud pins to the configured margin instead of the current ones.
  const bool always = (p->ws_hud & 0x80) && ex;
  const int h = always ? ex : p->ws_left, r = always ? ex : p->ws_right;
  if (!h && !r) return false;
  FiveSpans(w, shifts, h, r, x0, x1);
  return true;
}

bool ppu_applyHudSplit(const Ppu* p, int line, PpuWindows* w, int16_t* shifts) {
  const int ex = p->ws_extra;
  if (!ex || line >= (p->ws_hud & 127)) return false;
  // With bit 7 set the split goes ahead even over windowed spans and replaces them.
  if (!(p->ws_hud & 0x80) && !SingleOpenSpan(w)) return false;
  const int x0 = p->ws_hud_x0, x1 = p->ws_hud_x1;
  if (x0 >= x1) return false;  // the split's setter guarantees this; a band setter may not
  FiveSpans(w, shifts, ex, ex, x0, x1);
  return true;
}

int ppu_bandMappingFor(const Ppu* p, int layer, int line, int* slot) {
  *slot = -1;
  if (!p->ws_left && !p->ws_right && !p->ws_extra) return kPpuMapDirect;  // every mapping is the identity
  const int elastic = PpuWidescreenLayerElasticBandAt(p, layer, line);
  if (elastic >= 0) {
    *slot = elastic;
    return kPpuMapElastic;
  }
  const int world = PpuWidescreenLayerWorldBandAt(p, layer, line);
  if (world >= 0) {
    *slot = world;
    return kPpuMapWorldMirror;
  }
  // The order is the precedence: stretch beats repeat, and line bands beat the whole-layer masks.
  if (ppu_inBand(p->ws_stretch_band, layer, line)) return kPpuMapStretch;
  if (ppu_inBand(p->ws_repeat_band, layer, line)) return kPpuMapRepeatBand;
  const uint8_t bit = static_cast<uint8_t>(1 << layer);
  if (p->ws_repeat_mask & bit) return kPpuMapRepeatMask;
  if (p->ws_mirror_mask & bit) return kPpuMapMirror;
  return kPpuMapDirect;
}

void ppu_bandMap(const Ppu* p, int mapping, int slot, int layer, const uint16_t* s, uint16_t* dst) {
  const int L = p->ws_left, R = p->ws_right, w = p->ws_extra;
  switch (mapping) {
    case kPpuMapElastic: {
      const int i = slot * 4 + layer;
      for (int k = 0; k < p->ws_elastic_count[i]; ++k) {
        const PpuElasticSegment& g = p->ws_elastic_segments[i][k];
        // Skipping empty or reversed segments also keeps the divisor dw above zero.
        if (g.dst_x1 <= g.dst_x0 || g.src_x0 >= g.src_x1) continue;
        const int from = std::max<int>(g.dst_x0, -L), to = std::min<int>(g.dst_x1, 256 + R);
        // Widths come from the unclipped segment, so clipping does not slide the image. Source
        // 10-12 onto destination 0-4 gives columns 10, 10, 11, 11.
        const int dw = g.dst_x1 - g.dst_x0, sw = g.src_x1 - g.src_x0;
        // Each destination column takes the source column under its centre.
        for (int x = from; x < to; ++x) MergePicture(s, dst, x, g.src_x0 + ((2 * (x - g.dst_x0) + 1) * sw) / (2 * dw));
      }
      break;
    }
    case kPpuMapWorldMirror: {
      const int i = slot * 4 + layer;
      // The band's bounds are layer positions; subtracting the scroll makes them screen columns.
      const int a = p->ws_world_mirror_x0[i] - p->hscroll[layer], b = p->ws_world_mirror_x1[i] - p->hscroll[layer];
      for (int x = -L; x < 256 + R; ++x) {
        // Reflection repeats the edge column: with a = 20, column 19 shows 20 and column 18 shows
        // 21. A reflection that falls past the opposite edge draws nothing.
        const int c = x < a ? 2 * a - 1 - x : x >= b ? 2 * b - 1 - x : x;
        if (c >= a && c < b && c >= -L && c < 256 + R) Merge(dst, x, s[kO + c]);
      }
      break;
    }
    // The picture is spread over the configured width, not the current margins: with w = 48,
    // column -48 shows 0, column 0 shows 34 and column 303 shows 255.
    case kPpuMapStretch:
      for (int i = 0; i < 2 * w + 256; ++i)
        Merge(dst, i - w, s[kO + std::clamp((256 * i) / (2 * w + 256), 0, 255)]);
      break;
    case kPpuMapRepeatBand:
    case kPpuMapRepeatMask: {
      // The band form fills the configured margin, the mask form the current ones. Column -1 shows
      // 255 and column 256 shows 0; margin columns more than 256 away from the picture get
      // nothing.
      const int l = mapping == kPpuMapRepeatBand ? w : L, r = mapping == kPpuMapRepeatBand ? w : R;
      for (int x = 0; x < 256; ++x) Merge(dst, x, s[kO + x]);
      for (int x = -l; x < 0; ++x) MergePicture(s, dst, x, x + 256);
      for (int x = 256; x < 256 + r; ++x) MergePicture(s, dst, x, x - 256);
      break;
    }
    case kPpuMapMirror:
      for (int x = 0; x < 256; ++x) Merge(dst, x, s[kO + x]);
      for (int x = -L; x < 0; ++x) MergePicture(s, dst, x, -x);  // the edge column is not repeated
      for (int x = 256; x < 256 + R; ++x) MergePicture(s, dst, x, 510 - x);
      break;
    default:
      break;
  }
}
