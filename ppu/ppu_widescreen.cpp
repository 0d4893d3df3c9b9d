/*
 * Stores the widescreen, HUD, overlay and capture settings in the Ppu, where drawing code reads
 * them; nothing is drawn here. Order matters. PpuSetExtraSpace and PpuSetExtraSpaceCentered wipe
 * the per-layer bands, so bands go in after them, and PpuSetExtraSideSpace clamps against the
 * ws_extra they set. The elastic split reads the margins at the moment of its call, so it comes
 * after all three. Band setters that check their input store zeros for a bad band, which switches
 * that slot off, while the surface binders refuse bad input and leave the earlier binding in
 * place.
 */
#include "ppu/ppu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"

namespace {

// Banded arrays are indexed slot * 4 + layer, so six slots use entries 0 to 23; the anchor and
// world mirror bands accept slots 0 and 1 alone.
constexpr int kElasticSlots = 6;

bool LayerOk(int layer) { return layer >= 0 && layer < 4; }

// Every per-layer band setting; PpuSetExtraSpace starts each frame's layout from these off.
void ClearBands(Ppu* p) {
  // The HUD fields, sprite hints, ws_layer_mask and ws_bg3_widen are not cleared here, so they
  // carry over from frame to frame until their own setters change them.
  p->ws_clamp_mask = p->ws_mirror_mask = p->ws_repeat_mask = 0;
  std::memset(p->ws_clamp_band, 0, sizeof p->ws_clamp_band);
  std::memset(p->ws_repeat_band, 0, sizeof p->ws_repeat_band);
  std::memset(p->ws_stretch_band, 0, sizeof p->ws_stretch_band);
  std::memset(p->ws_anchor_band_start, 0, sizeof p->ws_anchor_band_start);
  std::memset(p->ws_anchor_band_end, 0, sizeof p->ws_anchor_band_end);
  std::memset(p->ws_anchor_band_x0, 0, sizeof p->ws_anchor_band_x0);
  std::memset(p->ws_anchor_band_x1, 0, sizeof p->ws_anchor_band_x1);
  std::memset(p->ws_margin_gap, 0, sizeof p->ws_margin_gap);
  std::memset(p->ws_world_mirror_start, 0, sizeof p->ws_world_mirror_start);
  std::memset(p->ws_world_mirror_end, 0, sizeof p->ws_world_mirror_end);
  std::memset(p->ws_world_mirror_x0, 0, sizeof p->ws_world_mirror_x0);
  std::memset(p->ws_world_mirror_x1, 0, sizeof p->ws_world_mirror_x1);
  std::memset(p->ws_elastic_start, 0, sizeof p->ws_elastic_start);
  std::memset(p->ws_elastic_end, 0, sizeof p->ws_elastic_end);
  std::memset(p->ws_elastic_count, 0, sizeof p->ws_elastic_count);
  std::memset(p->ws_elastic_segments, 0, sizeof p->ws_elastic_segments);
  std::memset(p->ws_viewport_inset, 0, sizeof p->ws_viewport_inset);
  p->ws_window_expand = 0;
  p->ws_window_expand_which = 0;
}

// The mask comes before the cap, so 0x10000 gives 0 and not the maximum.
uint16_t ClampExtra(uint32_t extra) { return static_cast<uint16_t>(std::min<uint32_t>(extra & 0xFFFF, kPpuMaxExtra)); }

// Fits a sprite range into the 128 object entries: start 120 with count 20 is stored as 120 and 8.
// A range that is empty or starts outside the table becomes 0, 0.
void ShiftRange(int start, int count, uint8_t* out_start, uint8_t* out_count) {
  if (count <= 0 || start < 0 || start >= 128) {
    *out_start = *out_count = 0;
    return;
  }
  *out_start = static_cast<uint8_t>(start);
  *out_count = static_cast<uint8_t>(std::min(count, 128 - start));
}

// The 16 bytes hold one bit for each of the 128 sprites. They are copied, so the caller may reuse
// its buffer; a null mask turns the hints off.
void SetHints(uint8_t* on, uint8_t* bits, const uint8_t* mask) {
  *on = mask ? 1 : 0;
  if (mask)
    std::memcpy(bits, mask, 16);
  else
    std::memset(bits, 0, 16);
}

// Sources must be non-empty and lie within 0 to 256. Destinations must ascend without overlapping,
// though gaps between them are allowed and they may reach into the margins. Source ranges are not
// compared with each other.
bool SegmentsValid(const PpuElasticSegment* s, int count) {
  if (!s || count < 1 || count > 8) return false;
  for (int i = 0; i < count; ++i) {
    if (s[i].src_x0 < 0 || s[i].src_x0 >= s[i].src_x1 || s[i].src_x1 > 256) return false;
    if (s[i].dst_x0 >= s[i].dst_x1) return false;
    if (i > 0 && s[i].dst_x0 < s[i - 1].dst_x1) return false;
  }
  return true;
}

EnvSwitch s_ws_extra("QUILLON_WS_EXTRA");
// A separate flag is needed because -1, the value for no override, is also a valid cached result.
bool s_ws_extra_read = false;
int s_ws_extra_value = -1;

}  // namespace

extern "C" {

void PpuSetExtraSpace(Ppu* ppu, uint32_t extra) {
  if (!ppu) return;
  ppu->ws_extra = ppu->ws_left = ppu->ws_right = ClampExtra(extra);
  ClearBands(ppu);
}

// Sets how wide the margins may become but opens neither side; PpuSetExtraSideSpace can then open
// them up to that width.
void PpuSetExtraSpaceCentered(Ppu* ppu, uint32_t extra) {
  if (!ppu) return;
  ppu->ws_extra = ClampExtra(extra);
  ppu->ws_left = ppu->ws_right = 0;
  ClearBands(ppu);
}

// Unlike the two setters above, this leaves the bands alone, so the sides can change after bands
// are set. An elastic split already stored keeps the old margins.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int side) {
  if (!ppu) return;
  ppu->ws_left = static_cast<uint16_t>(std::clamp(left, 0, static_cast<int>(ppu->ws_extra)));
  ppu->ws_right = static_cast<uint16_t>(std::clamp(right, 0, static_cast<int>(ppu->ws_extra)));
  ppu->ws_side_value = static_cast<uint8_t>(std::clamp(side, 0, 16));
}

// The switch is read on the first call and the result is kept, so later changes to the environment
// go unnoticed until the reset below.
int PpuWsExtraOverride(void) {
  if (!s_ws_extra_read) {
    s_ws_extra_read = true;
    const char* v = s_ws_extra.value();
    if (!v || !*v) {
      s_ws_extra_value = -1;
    } else {
      const long n = std::strtol(v, nullptr, 10);
      // Text without a leading number parses as 0, which is an override of zero and not the same
      // as unset. The lower bound keeps the value within int where long is wider.
      s_ws_extra_value = static_cast<int>(std::clamp<long>(n, -0x7FFFFFFFL, kPpuMaxExtra));
    }
  }
  return s_ws_extra_value;
}

void PpuWsExtraOverrideResetForTest(void) {
  env_switch_reset();
  s_ws_extra_read = false;
}

// The split line takes the low seven bits of ws_hud and the always-visible flag takes bit 7, so
// each setter preserves the other's part. An x0 of 0 or an empty x range turns the split off.
void PpuSetWidescreenHudSplit(Ppu* ppu, int split, int x0, int x1) {
  if (!ppu) return;
  const uint8_t d = (x0 != 0 && x0 < x1) ? static_cast<uint8_t>(split & 127) : 0;
  ppu->ws_hud = static_cast<uint8_t>((ppu->ws_hud & 0x80) | d);
  // The sprite band follows the split, so a different band from PpuSetWsHudOamBand has to be set
  // after this call.
  ppu->ws_hud_oam_band = d;
  ppu->ws_hud_x0 = static_cast<uint8_t>(x0);
  ppu->ws_hud_x1 = static_cast<uint8_t>(x1);
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
  if (!ppu) return;
  // Just the lowest bit of on counts, so 2 means off. PpuDrawSprites tests this flag as 0x80.
  ppu->ws_hud = static_cast<uint8_t>((ppu->ws_hud & 0x7F) | ((on & 1) << 7));
}

// Changes the band for sprites without moving the split itself, but x0 and x1 are shared with the
// split and the later call wins.
void PpuSetWsHudOamBand(Ppu* ppu, int band, int x0, int x1) {
  if (!ppu) return;
  ppu->ws_hud_oam_band = (x0 != 0 && x0 < x1) ? static_cast<uint8_t>(band) : 0;
  ppu->ws_hud_x0 = static_cast<uint8_t>(x0);
  ppu->ws_hud_x1 = static_cast<uint8_t>(x1);
}

// Writes the same range as PpuSetWsHudOamShiftRange, starting at sprite 0; a count of 0 or less
// switches it off.
void PpuSetWsHudOamShift(Ppu* ppu, int count) {
  if (!ppu) return;
  ShiftRange(0, std::min(count, 128), &ppu->ws_oam_shift_start, &ppu->ws_oam_shift_count);
}
void PpuSetWsHudOamShiftRange(Ppu* ppu, int start, int count) {
  if (ppu) ShiftRange(start, count, &ppu->ws_oam_shift_start, &ppu->ws_oam_shift_count);
}
// The second range is independent of the first; PpuDrawSprites widens the HUD lines when either
// one is non-empty.
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int start, int count) {
  if (ppu) ShiftRange(start, count, &ppu->ws_oam_shift2_start, &ppu->ws_oam_shift2_count);
}

void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask) {
  if (ppu) SetHints(&ppu->oam_left_hints_on, ppu->oam_left_hints, mask);
}
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask) {
  if (ppu) SetHints(&ppu->oam_right_hints_on, ppu->oam_right_hints, mask);
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, int line) {
  if (ppu) ppu->ws_bg3_widen = static_cast<uint8_t>(line);
}
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask) {
  if (ppu) ppu->ws_layer_mask = static_cast<uint8_t>(mask & 15);
}

void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask) {
  if (ppu) ppu->ws_clamp_mask = static_cast<uint8_t>(mask);
}
void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask) {
  if (ppu) ppu->ws_mirror_mask = static_cast<uint8_t>(mask);
}
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask) {
  if (ppu) ppu->ws_repeat_mask = static_cast<uint8_t>(mask);
}

// Row 0 holds the start or left value and row 1 the end or right value. Both are cut to a byte and
// stored without an order check, so the callers' values go in as they are.
static void SetPair(Ppu* ppu, uint8_t (&pair)[2][4], int layer, int a, int b) {
  if (!ppu || !LayerOk(layer)) return;
  pair[0][layer] = static_cast<uint8_t>(a);
  pair[1][layer] = static_cast<uint8_t>(b);
}
// The null check has to happen here as well, since naming the array member already dereferences
// ppu.
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu) SetPair(ppu, ppu->ws_clamp_band, layer, start, end);
}
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu) SetPair(ppu, ppu->ws_repeat_band, layer, start, end);
}
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu) SetPair(ppu, ppu->ws_stretch_band, layer, start, end);
}
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right) {
  if (ppu) SetPair(ppu, ppu->ws_margin_gap, layer, left, right);
}
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right) {
  if (ppu) SetPair(ppu, ppu->ws_viewport_inset, layer, left, right);
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int x0, int x1) {
  if (!ppu || !LayerOk(layer) || slot < 0 || slot > 1) return;
  const int i = slot * 4 + layer;
  const uint8_t s = static_cast<uint8_t>(start), e = static_cast<uint8_t>(end);
  const uint8_t a = static_cast<uint8_t>(x0), b = static_cast<uint8_t>(x1);
  // The test runs on the values after they are cut to bytes, so it judges what would be stored: an
  // end of 256 becomes 0 and the band is refused. Zeroing all four fields also removes any band
  // the slot held before.
  const bool valid = a != 0 && s < e && a < b;
  ppu->ws_anchor_band_start[i] = valid ? s : 0;
  ppu->ws_anchor_band_end[i] = valid ? e : 0;
  ppu->ws_anchor_band_x0[i] = valid ? a : 0;
  ppu->ws_anchor_band_x1[i] = valid ? b : 0;
}
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int start, int end, int x0, int x1) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, start, end, x0, x1);
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int world_x0,
                                              int world_x1) {
  if (!ppu || !LayerOk(layer) || slot < 0 || slot > 1) return;
  const int i = slot * 4 + layer;
  const uint8_t s = static_cast<uint8_t>(start), e = static_cast<uint8_t>(end);
  const uint16_t a = static_cast<uint16_t>(world_x0), b = static_cast<uint16_t>(world_x1);
  // World positions keep 16 bits, and unlike the anchor band a left edge of 0 is accepted.
  const bool valid = s < e && a < b;
  ppu->ws_world_mirror_start[i] = valid ? s : 0;
  ppu->ws_world_mirror_end[i] = valid ? e : 0;
  ppu->ws_world_mirror_x0[i] = valid ? a : 0;
  ppu->ws_world_mirror_x1[i] = valid ? b : 0;
}
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int start, int end, int world_x0, int world_x1) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, start, end, world_x0, world_x1);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int start, int end,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || !LayerOk(layer) || slot < 0 || slot >= kElasticSlots) return;
  const int i = slot * 4 + layer;
  const uint8_t s = static_cast<uint8_t>(start), e = static_cast<uint8_t>(end);
  // Clearing first means a refused band leaves no old segments behind, and a shorter list leaves
  // zeros after its last entry.
  std::memset(ppu->ws_elastic_segments[i], 0, sizeof ppu->ws_elastic_segments[i]);
  if (!(s < e) || !SegmentsValid(segments, count)) {
    ppu->ws_elastic_start[i] = ppu->ws_elastic_end[i] = ppu->ws_elastic_count[i] = 0;
    return;
  }
  ppu->ws_elastic_start[i] = s;
  ppu->ws_elastic_end[i] = e;
  ppu->ws_elastic_count[i] = static_cast<uint8_t>(count);
  std::memcpy(ppu->ws_elastic_segments[i], segments, sizeof(PpuElasticSegment) * static_cast<size_t>(count));
}
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int start, int end, const PpuElasticSegment* segments,
                                      int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, start, end, segments, count);
}

// Builds segments that stretch columns a to b into the left margin and c to d into the right one,
// keeping the rest unscaled. With margins of 40 and a, b, c, d of 16, 64, 192, 240, the sources
// 0-16, 16-64, 64-192, 192-240 and 240-256 land on -40 to -24, -24 to 64, 64 to 192, 192 to 280
// and 280 to 296.
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int a, int b,
                                               int c, int d) {
  if (!ppu || !LayerOk(layer) || slot < 0 || slot >= kElasticSlots) return false;
  // A negative input becomes a large positive one here, so it cannot pass the limit of 256 below.
  a &= 0xFFFF;
  b &= 0xFFFF;
  c &= 0xFFFF;
  d &= 0xFFFF;
  PpuElasticSegment seg[8];
  int n = 0;
  const auto add = [&](int sx0, int sx1, int dx0, int dx1) {
    seg[n++] = {static_cast<int16_t>(sx0), static_cast<int16_t>(sx1), static_cast<int16_t>(dx0),
                static_cast<int16_t>(dx1)};
  };
  if (!(a < b) && !(c < d)) {
    add(0, 256, 0, 256);  // nothing to stretch: the picture as it is
  } else {
    // Both stretch ranges must be non-empty, in order and within the picture; giving one alone is
    // refused, and the slot is switched off.
    if (!(a < b && c < d && b <= c && d <= 256)) {
      PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, 0, 0, nullptr, 0);
      return false;
    }
    // The margins are baked into the segments, so a later margin change needs this call again.
    const int L = ppu->ws_left, R = ppu->ws_right;
    if (a > 0) add(0, a, -L, -L + a);  // the left edge moves out unchanged
    add(a, b, a > 0 ? -L + a : -L, b);
    if (b < c) add(b, c, b, c);
    add(c, d, c, d + R);
    if (d < 256) add(d, 256, d + R, 256 + R);
  }
  PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, start, end, seg, n);
  // The line range is checked by the setter, so success is read back from the stored count.
  return ppu->ws_elastic_count[slot * 4 + layer] != 0;
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int which) {
  if (!ppu) return;
  ppu->ws_window_expand = static_cast<uint8_t>(layers & 63);
  ppu->ws_window_expand_which = static_cast<uint8_t>(which & 3);
}

int PpuSetMode2LayerCapture(Ppu* ppu, int which) {
  if (!ppu) return 0;
  // The stored code is which plus one, leaving 0 free to mean off; values other than 0 and 1
  // switch capture off.
  ppu->mode2_capture = which == 0 ? 1 : which == 1 ? 2 : 0;
  return ppu->mode2_capture;
}
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu) {
  // The pointer leads into the Ppu itself, so it must not outlive it or be freed.
  return ppu && ppu->mode2_capture ? &ppu->mode2_capture_pixels[0][0] : nullptr;
}
// Unlike the pixels, the palette is returned whether or not capture is on.
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu) { return ppu ? &ppu->mode2_bg1_palette[0][0] : nullptr; }

// Checks a caller-owned pixel buffer and keeps the bare pointer, so the buffer must stay alive
// until it is unbound with null pixels. Width 400, height 224 and scale 2 need a pitch of at least
// 3200 bytes and, at that pitch, 448 rows or 1,433,600 bytes.
bool PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, size_t buffer_bytes, uint64_t pitch, uint32_t width,
                           uint32_t height, uint32_t scale) {
  if (!ppu) return false;
  if (!pixels) {
    ppu->m7hd = PpuM7HdBinding{};
    return true;
  }
  if (width < 256 || width > 800 || (width & 1)) return false;
  if ((reinterpret_cast<uintptr_t>(pixels) & 3) || (pitch & 3)) return false;
  if (height < 1 || height > 240 || scale < 1 || scale > 4) return false;
  if (pitch < 4ull * width * scale) return false;
  // pitch x height x scale must fit in 64 bits (height x scale is at most 960).
  const uint64_t rows = static_cast<uint64_t>(height) * scale;
  // This has to come before the size test, whose product could otherwise wrap and let a small
  // buffer pass.
  if (pitch > UINT64_MAX / rows) return false;
  if (buffer_bytes < pitch * rows) return false;
  ppu->m7hd = {pixels, pitch, width, height, scale, 0};
  return true;
}

bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch, uint32_t height) {
  if (!ppu || slot < 0 || slot >= 5) return false;
  if (!pixels) {
    ppu->overlay_pixels[slot] = nullptr;
    ppu->overlay_pitch[slot] = 0;
    ppu->overlay_height[slot] = 0;
    // Unbinding also drops the slot's capture rectangle, so a later bind needs
    // PpuSetOverlayCapture again.
    ppu->overlay_capture[slot] = PpuOverlayCapture{};
    return true;
  }
  // The pitch is in bytes at four per pixel, so 1024 to 3200 means 256 to 800 pixels. No buffer
  // size is passed, so the caller must supply pitch * height bytes.
  if (pitch < 1024 || pitch > 3200 || (pitch & 3) || height < 1 || height > 240) return false;
  ppu->overlay_pixels[slot] = pixels;
  ppu->overlay_pitch[slot] = pitch;
  ppu->overlay_height[slot] = height;
  return true;
}

bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int flags) {
  if (!ppu || slot < 0 || slot >= 5 || width <= 0 || height <= 0) return false;
  const int64_t x0 = std::max<int64_t>(x, -272), x1 = std::min<int64_t>(static_cast<int64_t>(x) + width, 528);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(static_cast<int64_t>(y) + height, 240);
  if (x0 >= x1 || y0 >= y1) return false;
  PpuOverlayCapture& c = ppu->overlay_capture[slot];
  c.x0 = static_cast<int16_t>(x0);
  c.x1 = static_cast<int16_t>(x1);
  c.y0 = static_cast<int16_t>(y0);
  c.y1 = static_cast<int16_t>(y1);
  c.exclusive = static_cast<uint8_t>(flags & 1);
  c.sprite_start = 0;
  // Slot 4 starts out with all 128 sprites, so each new rectangle undoes an earlier
  // PpuSetOverlayOamRange, which must be called afterwards.
  c.sprite_count = slot == 4 ? 128 : 0;
  c.reserved = 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, int start, int count) {
  if (!ppu) return false;
  PpuOverlayCapture& c = ppu->overlay_capture[4];
  // A sprite range needs a non-empty rectangle in slot 4; after the captures are cleared this
  // fails.
  if (!(c.x0 < c.x1 && c.y0 < c.y1)) return false;
  if (start < 0 || start >= 128 || count < 1 || count > 128 - start) return false;
  c.sprite_start = static_cast<uint8_t>(start);
  c.sprite_count = static_cast<uint8_t>(count);
  return true;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  // Bound surfaces stay bound; zeroed rectangles are empty.
  if (ppu) std::memset(ppu->overlay_capture, 0, sizeof ppu->overlay_capture);
}

void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  PpuClearOverlayCaptures(ppu);
  std::memset(ppu->overlay_pixels, 0, sizeof ppu->overlay_pixels);
  std::memset(ppu->overlay_pitch, 0, sizeof ppu->overlay_pitch);
  std::memset(ppu->overlay_height, 0, sizeof ppu->overlay_height);
}

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* user) {
  if (!ppu) return;
  ppu->line_enhancer = callback;
  // Without a callback the user pointer is dropped too, so no stale pointer stays behind.
  ppu->line_enhancer_user = callback ? user : nullptr;
}

}  // extern "C"
