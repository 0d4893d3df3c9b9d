// Widescreen settings and their validation, the band mappings on synthetic lines, span
// rewrites (anchor band, HUD split, margin gap), overlay capture and margin visibility.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_bands.h"
#include "ppu/ppu_widescreen.h"
#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;
// Tests the widescreen rules at three levels: what the setters store after clamping or refusing
// their arguments, how a layer line or a list of window spans is rewritten for the margins, and
// what a drawn line leaves in the line buffers, the frame and the overlay surfaces. Band tests use
// a line whose entries name their own column, and the rendering tests use a scene whose colours
// name the tile column. Columns count from the left edge of the 256-column picture, so the left
// margin is negative, and kO turns a column into a line buffer index. PpuSetExtraSpace has to come
// before bands and side margins, because it clears the first and resets the second.
constexpr int kO = kPpuLineOrigin;

// ---- Settings ----

TEST(PpuWidescreenSettings, MarginsClampAndClearBands) {
  PpuPtr p = NewPpu();
  PpuSetExtraSpace(p.get(), 300);
  EXPECT_EQ(p->ws_extra, 272);
  EXPECT_EQ(p->ws_left, 272);
  EXPECT_EQ(p->ws_right, 272);
  // 65541 is 65536 + 5. The cut to 16 bits comes before the clamp, otherwise the result would be
  // 272.
  PpuSetExtraSpace(p.get(), 65541);  // only the low 16 bits count
  EXPECT_EQ(p->ws_extra, 5);
  EXPECT_EQ(p->ws_left, 5);

  PpuSetExtraSpace(p.get(), 64);
  PpuSetWidescreenLayerAnchorBand(p.get(), 1, 10, 20, 40, 200);
  PpuSetWidescreenHudSplit(p.get(), 30, 40, 200);
  PpuSetWidescreenLayerRepeat(p.get(), 4);
  PpuSetWidescreenLayerMask(p.get(), 0x13);
  EXPECT_EQ(p->ws_anchor_band_x0[1], 40);
  // The margin is 64 already, yet the call still clears the bands: callers have to set them again
  // after each call, not just after a change of width.
  PpuSetExtraSpace(p.get(), 64);
  EXPECT_EQ(p->ws_anchor_band_start[1], 0);
  EXPECT_EQ(p->ws_anchor_band_end[1], 0);
  EXPECT_EQ(p->ws_anchor_band_x0[1], 0);
  EXPECT_EQ(p->ws_anchor_band_x1[1], 0);
  EXPECT_EQ(p->ws_repeat_mask, 0);
  EXPECT_EQ(p->ws_hud & 127, 30);  // HUD settings survive
  EXPECT_EQ(p->ws_layer_mask, 3);  // and so does the layer mask (4 bits)

  // The full width stays in ws_extra while both current side margins become 0.
  PpuSetExtraSpaceCentered(p.get(), 100);
  EXPECT_EQ(p->ws_extra, 100);
  EXPECT_EQ(p->ws_left, 0);
  EXPECT_EQ(p->ws_right, 0);
  // The side margins are limited by ws_extra, so 150 becomes 100, and -5 becomes 0. The last
  // argument is limited to 16.
  PpuSetExtraSideSpace(p.get(), 150, -5, 40);
  EXPECT_EQ(p->ws_left, 100);
  EXPECT_EQ(p->ws_right, 0);
  EXPECT_EQ(p->ws_side_value, 16);
}

TEST(PpuWidescreenSettings, ExtraOverrideFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    int expect;
  };
  // An empty value counts as unset and 999 is clamped to 272, but -3 comes back unchanged, so -1
  // is not the only negative result.
  const Case cases[] = {{nullptr, -1}, {"", -1}, {"64", 64}, {"999", 272}, {"-3", -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("QUILLON_WS_EXTRA", c.value, 1);
    else
      unsetenv("QUILLON_WS_EXTRA");
    // The value is kept after the first read, so without this reset each case would see the result
    // of the one before.
    PpuWsExtraOverrideResetForTest();
    EXPECT_EQ(PpuWsExtraOverride(), c.expect);
    setenv("QUILLON_WS_EXTRA", "12", 1);  // read once: a later change is not seen
    EXPECT_EQ(PpuWsExtraOverride(), c.expect);
  }
  unsetenv("QUILLON_WS_EXTRA");
}

TEST(PpuWidescreenSettings, HudAndSpriteSetters) {
  PpuPtr p = NewPpu();
  PpuSetWidescreenHudAlwaysVisible(p.get(), 3);  // bit 0 counts
  // The line count has seven bits: 0x9E becomes 0x1E, or 30. Bit 7 of ws_hud belongs to the
  // always-visible flag, which the count must not disturb.
  PpuSetWidescreenHudSplit(p.get(), 0x9E, 40, 200);
  EXPECT_EQ(p->ws_hud, 0x80 | 0x1E);
  EXPECT_EQ(p->ws_hud_oam_band, 0x1E);
  PpuSetWidescreenHudSplit(p.get(), 30, 0, 200);  // x0 of 0: no split
  EXPECT_EQ(p->ws_hud, 0x80);
  EXPECT_EQ(p->ws_hud_oam_band, 0);
  PpuSetWidescreenHudSplit(p.get(), 30, 200, 40);  // x0 >= x1: no split
  EXPECT_EQ(p->ws_hud & 127, 0);
  PpuSetWidescreenHudSplit(p.get(), 30, 40, 200);
  PpuSetWsHudOamBand(p.get(), 50, 20, 230);
  EXPECT_EQ(p->ws_hud_oam_band, 50);
  EXPECT_EQ(p->ws_hud & 127, 30);  // the split count is untouched
  EXPECT_EQ(p->ws_hud_x0, 20);
  PpuSetWsHudOamBand(p.get(), 50, 230, 20);
  EXPECT_EQ(p->ws_hud_oam_band, 0);
  PpuSetWidescreenHudAlwaysVisible(p.get(), 0);
  EXPECT_EQ(p->ws_hud, 30);

  struct Range {
    int start, count, want_start, want_count;
  };
  // Sprites are numbered 0 to 127. A range that runs past the end is cut, so 120 + 20 keeps 8,
  // while a start outside the table gives an empty range instead of a moved one.
  const Range ranges[] = {{120, 20, 120, 8}, {128, 5, 0, 0}, {10, 0, 0, 0}, {-1, 5, 0, 0}, {0, 200, 0, 128}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::to_string(r.start) + "/" + std::to_string(r.count));
    PpuSetWsHudOamShiftRange(p.get(), r.start, r.count);
    EXPECT_EQ(p->ws_oam_shift_start, r.want_start);
    EXPECT_EQ(p->ws_oam_shift_count, r.want_count);
    PpuSetWsHudOamShiftRange2(p.get(), r.start, r.count);
    EXPECT_EQ(p->ws_oam_shift2_start, r.want_start);
    EXPECT_EQ(p->ws_oam_shift2_count, r.want_count);
  }
  // The short form is a range from sprite 0, with the count cut to 128 in the same way.
  PpuSetWsHudOamShift(p.get(), 500);
  EXPECT_EQ(p->ws_oam_shift_start, 0);
  EXPECT_EQ(p->ws_oam_shift_count, 128);

  uint8_t mask[16] = {};
  // Sprite n is bit n % 8 of byte n / 8, so sprite 10 is bit 2 of byte 1.
  mask[1] = 0x04;  // sprite 10
  PpuWsSetOamLeftHints(p.get(), mask);
  EXPECT_EQ(p->oam_left_hints_on, 1);
  EXPECT_EQ(p->oam_left_hints[1], 0x04);
  // A null mask switches the hints off and also clears the stored bits, so old ones cannot return
  // with the flag.
  PpuWsSetOamLeftHints(p.get(), nullptr);
  EXPECT_EQ(p->oam_left_hints_on, 0);
  EXPECT_EQ(p->oam_left_hints[1], 0);
  PpuWsSetOamRightHints(p.get(), mask);
  EXPECT_EQ(p->oam_right_hints_on, 1);
}

TEST(PpuWidescreenSettings, BandSettersStoreOffWhenInvalid) {
  PpuPtr p = NewPpu();
  PpuSetExtraSpace(p.get(), 32);
  struct Anchor {
    int slot, layer, start, end, x0, x1;
    bool stored;
  };
  // A band needs start below end and x0 below x1, and x0 may not be 0. The refused rows each break
  // just one of these rules.
  const Anchor anchors[] = {{0, 0, 10, 20, 40, 200, true}, {1, 3, 0, 224, 1, 2, true}, {0, 1, 10, 20, 0, 200, false},
                            {0, 1, 20, 20, 40, 200, false}, {1, 2, 10, 20, 200, 200, false}};
  for (const Anchor& a : anchors) {
    // Two slots of four layers share one array: slot 1, layer 3 is entry 7.
    const int i = a.slot * 4 + a.layer;
    p->ws_anchor_band_x0[i] = 99;  // a refused band overwrites what was there
    PpuSetWidescreenLayerAnchorBandSlot(p.get(), a.slot, a.layer, a.start, a.end, a.x0, a.x1);
    EXPECT_EQ(p->ws_anchor_band_x0[i], a.stored ? a.x0 : 0) << i;
    EXPECT_EQ(p->ws_anchor_band_end[i], a.stored ? a.end : 0) << i;
  }
  uint8_t before[8];
  // A copy of all eight entries catches stray writes: layer 4 taken as a plain index would land on
  // slot 1's layer 0.
  std::copy(p->ws_anchor_band_x0, p->ws_anchor_band_x0 + 8, before);
  PpuSetWidescreenLayerAnchorBandSlot(p.get(), 2, 0, 10, 20, 40, 200);  // slot out of range
  PpuSetWidescreenLayerAnchorBand(p.get(), 4, 10, 20, 40, 200);         // layer out of range
  EXPECT_TRUE(std::equal(before, before + 8, p->ws_anchor_band_x0));

  PpuSetWidescreenLayerWorldMirrorBandSlot(p.get(), 1, 2, 5, 100, 300, 2000);
  EXPECT_EQ(p->ws_world_mirror_x1[6], 2000);
  // Reversed world columns clear entry 6, which the call above had filled, instead of leaving the
  // old band active.
  PpuSetWidescreenLayerWorldMirrorBandSlot(p.get(), 1, 2, 5, 100, 2000, 300);
  EXPECT_EQ(p->ws_world_mirror_x1[6], 0);
  EXPECT_EQ(p->ws_world_mirror_start[6], 0);
  PpuSetWidescreenLayerWorldMirrorBand(p.get(), 0, 100, 5, 0, 10);
  EXPECT_EQ(p->ws_world_mirror_end[0], 0);

  // Elastic: a valid chain, then one whose second destination starts before the first ends.
  const PpuElasticSegment good[2] = {{0, 128, -32, 100}, {128, 256, 100, 288}};
  PpuSetWidescreenLayerElasticBandSlot(p.get(), 5, 1, 0, 224, good, 2);
  // Slot 5, layer 1 is entry 5 * 4 + 1 = 21.
  EXPECT_EQ(p->ws_elastic_count[21], 2);
  EXPECT_EQ(p->ws_elastic_segments[21][1].dst_x1, 288);
  const PpuElasticSegment overlap[2] = {{0, 128, -32, 100}, {128, 256, 99, 288}};
  PpuSetWidescreenLayerElasticBandSlot(p.get(), 5, 1, 0, 224, overlap, 2);
  EXPECT_EQ(p->ws_elastic_count[21], 0);
  EXPECT_EQ(p->ws_elastic_end[21], 0);
  // Refusing a chain also wipes the segments stored earlier, not only the count and the lines.
  EXPECT_EQ(p->ws_elastic_segments[21][1].dst_x1, 0);
  // Source columns end at 256, the width of the picture, so 257 is one too many.
  const PpuElasticSegment bad_src[1] = {{0, 257, 0, 10}};
  PpuSetWidescreenLayerElasticBand(p.get(), 0, 0, 10, bad_src, 1);
  EXPECT_EQ(p->ws_elastic_count[0], 0);
  // The array holds only two segments, so the count has to be refused before the segments are
  // read.
  PpuSetWidescreenLayerElasticBand(p.get(), 0, 0, 10, good, 9);  // more than 8 segments
  EXPECT_EQ(p->ws_elastic_count[0], 0);
  PpuSetWidescreenLayerElasticBand(p.get(), 0, 0, 10, nullptr, 1);
  EXPECT_EQ(p->ws_elastic_count[0], 0);
}

TEST(PpuWidescreenSettings, ElasticSplitBuildsSegmentsFromTheMargins) {
  PpuPtr p = NewPpu();
  PpuSetExtraSpace(p.get(), 32);
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 0, 0, 0, 224, 0, 64, 192, 256));
  ASSERT_EQ(p->ws_elastic_count[0], 3);
  // Columns 0-64 spread over 96 columns, from -32 to 64, the middle keeps its place, and 192-256
  // spread from 192 to 288. The outer pieces would be empty here, so three segments remain instead
  // of five.
  const PpuElasticSegment want[3] = {{0, 64, -32, 64}, {64, 192, 64, 192}, {192, 256, 192, 288}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p->ws_elastic_segments[0][i].src_x0, want[i].src_x0);
    EXPECT_EQ(p->ws_elastic_segments[0][i].src_x1, want[i].src_x1);
    EXPECT_EQ(p->ws_elastic_segments[0][i].dst_x0, want[i].dst_x0);
    EXPECT_EQ(p->ws_elastic_segments[0][i].dst_x1, want[i].dst_x1);
  }
  // With a > 0 and d < 256 the edges move out unchanged: five segments.
  PpuSetExtraSideSpace(p.get(), 16, 32, 0);
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 1, 2, 10, 20, 8, 40, 200, 240));
  // With margins 16 and 32, columns 0-8 move left by 16 and 240-256 move right by 32, both at
  // their own width. The pieces next to them fill the space that opens: 32 columns cover 48 on the
  // left, and 40 cover 72 on the right.
  const PpuElasticSegment five[5] = {{0, 8, -16, -8}, {8, 40, -8, 40}, {40, 200, 40, 200}, {200, 240, 200, 272},
                                     {240, 256, 272, 288}};
  ASSERT_EQ(p->ws_elastic_count[6], 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p->ws_elastic_segments[6][i].dst_x0, five[i].dst_x0) << i;
    EXPECT_EQ(p->ws_elastic_segments[6][i].dst_x1, five[i].dst_x1) << i;
  }
  // Nothing to stretch: one identity segment.
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 2, 0, 0, 224, 5, 5, 9, 9));
  // With a = b and c = d there are no columns that could stretch, so the picture keeps its place
  // and the result is still a success. Slot 2, layer 0 is entry 8.
  EXPECT_EQ(p->ws_elastic_count[8], 1);
  EXPECT_EQ(p->ws_elastic_segments[8][0].dst_x1, 256);
  // Out of order: refused and cleared.
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 0, 0, 0, 224, 0, 200, 100, 256));
  // Entry 0 held the three segments from the first call, so a refused split removes a band that
  // was active.
  EXPECT_EQ(p->ws_elastic_count[0], 0);
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 6, 0, 0, 224, 0, 64, 192, 256));
}

TEST(PpuWidescreenSettings, SurfacesAndCaptures) {
  PpuPtr p = NewPpu();
  std::vector<uint32_t> buf(800 * 240 * 4);
  const size_t bytes = buf.size() * 4;
  struct Hd {
    const char* name;
    uint64_t pitch;
    uint32_t width, height, scale;
    size_t bytes;
    bool ok;
  };
  // A surface needs pitch x height x scale bytes: 4096 x 448 = 1835008 for the first row. In the
  // last row 2^62 x 896 is a multiple of 2^64, so a plain 64-bit product would wrap to 0 and pass
  // the size check.
  const Hd hd[] = {
      {"512 wide at scale 2", 4096, 512, 224, 2, bytes, true},
      {"pitch 4095: short and not a multiple of 4", 4095, 512, 224, 2, bytes, false},
      {"pitch below 4 x width x scale", 4092, 512, 224, 2, bytes, false},
      {"odd width", 4096, 511, 224, 1, bytes, false},
      {"width 802", 8192, 802, 224, 1, bytes, false},
      {"width 254", 4096, 254, 224, 1, bytes, false},
      {"height 0", 4096, 512, 0, 1, bytes, false},
      {"height 241", 4096, 512, 241, 1, bytes, false},
      {"scale 5", 16384, 512, 100, 5, bytes, false},
      {"buffer one row short", 4096, 512, 224, 2, 4096ull * 448 - 1, false},
      {"buffer exactly big enough", 4096, 512, 224, 2, 4096ull * 448, true},
      {"pitch x rows beyond 64 bits", 1ull << 62, 512, 224, 4, bytes, false},
  };
  for (const Hd& c : hd) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that a pixel pointer found afterwards can only come from this
    // call.
    p->m7hd = {};
    EXPECT_EQ(PpuBindMode7HdSurface(p.get(), buf.data(), c.bytes, c.pitch, c.width, c.height, c.scale), c.ok);
    EXPECT_EQ(p->m7hd.pixels != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(p->m7hd.height, c.height);
      EXPECT_EQ(p->m7hd.pitch, c.pitch);
    }
  }
  // Moved by two bytes, the pointer is no longer aligned for 32-bit pixels, and the bind is
  // refused although the sizes are good.
  EXPECT_FALSE(PpuBindMode7HdSurface(p.get(), reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(buf.data()) + 2),
                                     bytes, 4096, 512, 224, 2));
  // Null pixels mean unbind: the call succeeds with zero sizes and clears the stored surface.
  EXPECT_TRUE(PpuBindMode7HdSurface(p.get(), nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(p->m7hd.pixels, nullptr);
  EXPECT_EQ(p->m7hd.width, 0u);

  struct Ov {
    int slot;
    uint32_t pitch, height;
    bool ok;
  };
  // The pitch is in bytes, from 256 to 800 pixels of four bytes: 1020 and 3204 fall just outside,
  // and 1026 is not a whole number of pixels. Slots run from 0 to 4, heights from 1 to 240.
  const Ov ov[] = {{0, 1024, 240, true}, {4, 3200, 1, true},   {5, 1024, 240, false}, {1, 1020, 240, false},
                   {1, 3204, 240, false}, {1, 1026, 240, false}, {1, 1024, 0, false},   {1, 1024, 241, false}};
  for (const Ov& c : ov) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + std::to_string(c.pitch) + " " + std::to_string(c.height));
    EXPECT_EQ(PpuBindOverlaySurface(p.get(), c.slot, buf.data(), c.pitch, c.height), c.ok);
  }
  EXPECT_EQ(p->overlay_height[4], 1u);

  // Capture rectangles are clipped; empty ones are refused.
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 1, -400, 0, 100, 10, 0));
  // The arguments are x, y, width and height, while the stored values are edges. Columns -300 to
  // -200 are cut to start at -272, and rows -5 to 295 become 0 to 240. The refused call above
  // ended at -300, left of the widest margin.
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 1, -300, -5, 100, 300, 1));
  EXPECT_EQ(p->overlay_capture[1].x0, -272);
  EXPECT_EQ(p->overlay_capture[1].x1, -200);
  EXPECT_EQ(p->overlay_capture[1].y0, 0);
  EXPECT_EQ(p->overlay_capture[1].y1, 240);
  EXPECT_EQ(p->overlay_capture[1].exclusive, 1);
  EXPECT_EQ(p->overlay_capture[1].sprite_count, 0);
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 5, 0, 0, 10, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 0, 0, 0, 0, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(p.get(), 0, 0, 240, 10, 10, 0));
  // Slot 4's sprite range needs its rectangle.
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 0, 10));
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 4, 0, 0, 256, 224, 0));
  // Slot 4 starts with all 128 sprites selected, while slot 1 above got a count of 0.
  EXPECT_EQ(p->overlay_capture[4].sprite_count, 128);
  EXPECT_TRUE(PpuSetOverlayOamRange(p.get(), 100, 28));
  // 100 + 29 passes 128 and is refused, not cut as the HUD shift ranges are. The start checked
  // below is still 100, so a refused call leaves the earlier range in place.
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 100, 29));
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 128, 1));
  EXPECT_FALSE(PpuSetOverlayOamRange(p.get(), 0, 0));
  EXPECT_EQ(p->overlay_capture[4].sprite_start, 100);

  // Unbinding a slot clears its capture; captures do not survive a reset, surfaces do.
  ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 1, buf.data(), 1024, 240));
  ppu_reset(p.get());
  EXPECT_EQ(p->overlay_pixels[1], buf.data());
  EXPECT_EQ(p->overlay_height[1], 240u);
  EXPECT_EQ(p->overlay_capture[4].x1, 0);
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 1, 0, 0, 10, 10, 0));
  EXPECT_TRUE(PpuBindOverlaySurface(p.get(), 1, nullptr, 0, 0));
  EXPECT_EQ(p->overlay_capture[1].x1, 0);
  EXPECT_EQ(p->overlay_pitch[1], 0u);
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 0, 0, 0, 10, 10, 0));
  // Drops the surface and the capture rectangle together, as unbinding a single slot does.
  PpuClearOverlayBindings(p.get());
  EXPECT_EQ(p->overlay_pixels[0], nullptr);
  EXPECT_EQ(p->overlay_capture[0].x1, 0);

  EXPECT_EQ(PpuSetMode2LayerCapture(p.get(), 1), 2);
  EXPECT_NE(PpuGetMode2LayerCapture(p.get()), nullptr);
  // An argument of 7 switches the capture off: the result is 0 and the getter returns null from
  // then on.
  EXPECT_EQ(PpuSetMode2LayerCapture(p.get(), 7), 0);
  EXPECT_EQ(PpuGetMode2LayerCapture(p.get()), nullptr);
  EXPECT_NE(PpuGetMode2Bg1Palette(p.get()), nullptr);

  int user = 0;
  // A user pointer without a callback is not kept, so no pointer to the local variable stays
  // behind.
  PpuSetWidescreenLineEnhancer(p.get(), nullptr, &user);
  EXPECT_EQ(p->line_enhancer_user, nullptr);
  PpuSetWidescreenWindowExpansion(p.get(), 0xFF, 0xFF);
  EXPECT_EQ(p->ws_window_expand, 63);
  EXPECT_EQ(p->ws_window_expand_which, 3);
}

// ---- Band mappings on a synthetic scratch line: entry code(c) names layer column c ----

uint16_t Code(int c) { return static_cast<uint16_t>(0x8000 + kO + c); }

// Wraps a mapped line and undoes Code: subtracting 0x8000 and kO turns an entry back into the
// layer column it came from.
struct Mapped {
  std::vector<uint16_t> line;
  // The layer column column x shows, or INT_MIN when nothing was written there.
  int At(int x) const { return line[kO + x] == kPpuEntryCleared ? -100000 : line[kO + x] - 0x8000 - kO; }
};

// Fills the whole scratch line, margins included, and lets the rules in force on that line choose
// the mapping. The target starts cleared, so columns the mapping skips can be told from those it
// writes.
Mapped MapOnce(Ppu* p, int layer, int line) {
  std::vector<uint16_t> scratch(kPpuLineEntries, kPpuEntryCleared);
  for (int c = -kO; c < kPpuLineEntries - kO; ++c) scratch[kO + c] = Code(c);
  Mapped m{std::vector<uint16_t>(kPpuLineEntries, kPpuEntryCleared)};
  int slot;
  const int mapping = ppu_bandMappingFor(p, layer, line, &slot);
  ppu_bandMap(p, mapping, slot, layer, scratch.data(), m.line.data());
  return m;
}

// The same value Mapped::At returns for a cleared entry, far below any real column.
constexpr int kNone = -100000;

TEST(PpuWidescreenBands, MappingsFollowTheWorkedExamples) {
  // Says which layer column appears at output column x. In the stretch band, 320 columns show 256,
  // so x = -29 gives 3 * 0.8 = 2.4 and shows 2, and x = -31 gives 0.8 and shows 0. In the elastic
  // split, 96 columns show 64, and x = -31 gives 0.67 but shows 1: the elastic mapping does not
  // cut down from the segment's edge as the stretch does.
  struct Probe {
    int x, shows;
  };
  struct Case {
    const char* name;
    int margin;
    std::function<void(Ppu*)> set;
    int want_mapping;
    std::vector<Probe> probes;
  };
  // The mirror mask turns around the edge column itself: x shows -x on the left and 510 - x on the
  // right, so 256 shows 254. The repeat mask shows x + 256 on the left and x - 256 on the right.
  // Neither goes round a second time, so with margins of 272 the outermost columns stay empty.
  const std::vector<Case> cases = {
      {"no band: direct", 32, [](Ppu*) {}, kPpuMapDirect, {}},
      {"mirror mask", 32, [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 1); }, kPpuMapMirror,
       {{-1, 1}, {-32, 32}, {0, 0}, {255, 255}, {256, 254}, {287, 223}}},
      {"repeat mask", 32, [](Ppu* p) { PpuSetWidescreenLayerRepeat(p, 1); }, kPpuMapRepeatMask,
       {{-1, 255}, {-32, 224}, {256, 0}, {287, 31}, {100, 100}}},
      {"repeat wider than the picture", 272, [](Ppu* p) { PpuSetWidescreenLayerRepeat(p, 1); }, kPpuMapRepeatMask,
       {{-256, 0}, {-257, kNone}, {-272, kNone}, {511, 255}, {512, kNone}}},
      {"mirror wider than the picture", 272, [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 1); }, kPpuMapMirror,
       {{-255, 255}, {-256, kNone}, {510, 0}, {511, kNone}}},
      {"stretch band w 32", 32, [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 1, 100); }, kPpuMapStretch,
       {{-32, 0}, {287, 255}, {128, 128}, {-31, 0}, {-29, 2}}},
      {"repeat band uses w on both sides", 32,
       [](Ppu* p) {
         // The current margins shrink to 8, yet column -32 is still filled: the band works with
         // the full width of 32.
         PpuSetExtraSideSpace(p, 8, 8, 0);
         PpuSetWidescreenLayerRepeatBand(p, 0, 1, 100);
       },
       kPpuMapRepeatBand, {{-32, 224}, {287, 31}}},
      {"world mirror a = 10", 32,
       [](Ppu* p) {
         // World column 100 at scroll 90 is picture column 10. The world mirror shows its edge
         // column twice, unlike the mirror mask: x shows 19 - x, so 9 shows 10 and -1 shows 20.
         // The right edge at 310 lies past the margin, so 287 shows itself.
         p->hscroll[0] = 90;
         PpuSetWidescreenLayerWorldMirrorBand(p, 0, 1, 100, 100, 400);  // a = 10, b = 310
       },
       kPpuMapWorldMirror, {{9, 10}, {8, 11}, {-1, 20}, {10, 10}, {255, 255}, {287, 287}}},
      {"world mirror: mirrored column outside the world", 32,
       [](Ppu* p) { PpuSetWidescreenLayerWorldMirrorBand(p, 0, 1, 100, 0, 250); },  // a = 0, b = 250
       kPpuMapWorldMirror, {{-1, 0}, {-32, 31}, {250, 249}, {260, 239}, {249, 249}}},
      {"elastic split: edges stretched into the margins", 32,
       [](Ppu* p) { PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, 0, 1, 100, 0, 64, 192, 256); },
       kPpuMapElastic, {{-32, 0}, {63, 63}, {64, 64}, {191, 191}, {192, 192}, {287, 255}, {-31, 1}, {-29, 2}}},
      {"elastic: uncovered destination columns stay empty", 32,
       [](Ppu* p) {
         // Both segments keep their width, the first moved left by 32. No segment reaches output
         // columns 68-99 or the right margin, so these stay cleared.
         const PpuElasticSegment seg[2] = {{0, 100, -32, 68}, {100, 256, 100, 256}};
         PpuSetWidescreenLayerElasticBand(p, 0, 1, 100, seg, 2);
       },
       kPpuMapElastic, {{-32, 0}, {67, 99}, {68, kNone}, {99, kNone}, {100, 100}, {256, kNone}}},
      {"repeat mask beats a world mirror band", 32,
       [](Ppu* p) {
         PpuSetWidescreenLayerRepeat(p, 1);
         PpuSetWidescreenLayerWorldMirrorBand(p, 0, 1, 100, 10, 200);
       },
       kPpuMapRepeatMask, {{-1, 255}}},
      {"no margins: direct even with bands", 0,
       [](Ppu* p) {
         PpuSetWidescreenLayerRepeat(p, 1);
         PpuSetWidescreenLayerStretchBand(p, 0, 1, 100);
       },
       kPpuMapDirect, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = NewPpu();
    // Has to come before the case's own setter, since it clears repeat masks and bands.
    PpuSetExtraSpace(p.get(), static_cast<uint32_t>(c.margin));
    c.set(p.get());
    int slot;
    ASSERT_EQ(ppu_bandMappingFor(p.get(), 0, 50, &slot), c.want_mapping);
    const Mapped m = MapOnce(p.get(), 0, 50);
    for (const Probe& pr : c.probes) EXPECT_EQ(m.At(pr.x), pr.shows) << "column " << pr.x;
  }
}

TEST(PpuWidescreenBands, BandEligibility) {
  PpuPtr p = NewPpu();
  PpuSetExtraSpace(p.get(), 32);
  PpuSetWidescreenLayerWorldMirrorBandSlot(p.get(), 1, 2, 40, 100, 10, 200);
  PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 3, 1, 40, 100, 0, 64, 192, 256);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p.get(), 2, 50), -1);  // BG3 without a widen line
  PpuSetWidescreenBg3Widen(p.get(), 60);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p.get(), 2, 50), -1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p.get(), 2, 60), 1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(p.get(), 2, 100), -1);  // end line excluded
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p.get(), 1, 40), 3);
  // Mask 1 leaves only layer 0 widened, so layer 1's band is ignored although it is still stored.
  PpuSetWidescreenLayerMask(p.get(), 1);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p.get(), 1, 40), -1);
  PpuSetWidescreenLayerMask(p.get(), 2);
  PpuSetWidescreenLayerClampBand(p.get(), 1, 45, 50);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p.get(), 1, 40), 3);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p.get(), 1, 46), -1);
  // ws_extra is still 32, but with both current margins at 0 the band does not apply.
  PpuSetExtraSideSpace(p.get(), 0, 0, 0);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(p.get(), 1, 40), -1);  // no margins
}

// A list of n spans has n + 1 edges, and span i runs from edge i up to, but not including, edge i
// + 1.
std::vector<int> Edges(const PpuWindows& w) { return std::vector<int>(w.edges, w.edges + w.count + 1); }
std::vector<int> Shifts(const PpuWindows& w, const int16_t* s) { return std::vector<int>(s, s + w.count); }

TEST(PpuWidescreenBands, SpanRewrites) {
  PpuPtr p = NewPpu();
  PpuSetExtraSpace(p.get(), 32);
  PpuSetExtraSideSpace(p.get(), 16, 32, 0);
  PpuWindows w;
  int16_t sh[8] = {};
  // Anchor band: H = L = 16, I = R = 32.
  PpuSetWidescreenLayerAnchorBandSlot(p.get(), 1, 0, 10, 20, 64, 192);
  PpuWindows_Clear(&w, p.get(), 0, 15);
  ASSERT_TRUE(ppu_applyAnchorBand(p.get(), 0, 15, &w, sh));
  // Columns 0-64 move left by 16 to -16..48 and 192-256 move right by 32 to 224..288. The gaps
  // this opens, 48-64 and 192-224, are spans 1 and 3, hence mask bits 1 and 3.
  EXPECT_EQ(Edges(w), (std::vector<int>{-16, 48, 64, 192, 224, 288}));
  EXPECT_EQ(w.masked, 0b01010);
  // The shift is added to the output column to get the layer column: -16 + 16 = 0 and 224 - 32 =
  // 192.
  EXPECT_EQ(Shifts(w, sh), (std::vector<int>{16, 0, 0, 0, -32}));
  PpuWindows_Clear(&w, p.get(), 0, 20);
  EXPECT_FALSE(ppu_applyAnchorBand(p.get(), 0, 20, &w, sh));  // outside the band's lines
  // HUD always visible: both sides take the full margin width.
  PpuSetWidescreenHudAlwaysVisible(p.get(), 1);
  PpuWindows_Clear(&w, p.get(), 0, 15);
  ASSERT_TRUE(ppu_applyAnchorBand(p.get(), 0, 15, &w, sh));
  // The left side now uses 32 instead of the current 16, so its block ends at 64 - 32 = 32. The
  // right margin was at full width before.
  EXPECT_EQ(Edges(w), (std::vector<int>{-32, 32, 64, 192, 224, 288}));
  // Two spans from a window: no anchor.
  p->windowsel[0] = 0x02;
  p->window[0] = 100;
  p->window[1] = 120;
  // The window breaks the line into several spans. The anchor rewrite needs one unbroken span and
  // reports false, so the caller keeps the window's list.
  PpuWindows_CalcWithExtra(&w, p.get(), 0, 15, p->ws_left, p->ws_right);
  EXPECT_FALSE(ppu_applyAnchorBand(p.get(), 0, 15, &w, sh));
  // HUD split: discards window spans while always visible.
  PpuSetWidescreenHudSplit(p.get(), 40, 50, 200);
  PpuWindows_CalcWithExtra(&w, p.get(), 2, 39, p->ws_left, p->ws_right);
  ASSERT_TRUE(ppu_applyHudSplit(p.get(), 39, &w, sh));
  EXPECT_EQ(Edges(w), (std::vector<int>{-32, 18, 50, 200, 232, 288}));
  EXPECT_EQ(Shifts(w, sh), (std::vector<int>{32, 0, 0, 0, -32}));
  EXPECT_FALSE(ppu_applyHudSplit(p.get(), 40, &w, sh));

  // Margin gap: a masked span crossing column 0 is split and both halves stay masked.
  p->windowsel[0] = 0x02;
  p->window[0] = 0;   // touches the left edge: covers the left margin too
  p->window[1] = 10;
  PpuSetWidescreenLayerMarginGap(p.get(), 0, 5, 7);
  PpuWindows_CalcWithExtra(&w, p.get(), 0, 100, p->ws_left, p->ws_right);
  // The window's right edge counts as inside, so 0 to 10 ends at edge 11.
  ASSERT_EQ(Edges(w), (std::vector<int>{-16, 11, 288}));
  // The array still holds the shifts of the HUD split.
  std::fill(sh, sh + 8, 0);
  PpuApplyMarginGap(p.get(), 0, &w, sh);
  // The list is cut at 0 and 256 so that the gap shifts only the margins, by -5 on the left and 7
  // on the right. The masked span gives two pieces, and both keep their mask bit.
  EXPECT_EQ(Edges(w), (std::vector<int>{-16, 0, 11, 256, 288}));
  EXPECT_EQ(w.masked, 0b0011);
  EXPECT_EQ(Shifts(w, sh), (std::vector<int>{-5, 0, 0, 7}));
}

// ---- Rendered lines ----

// Mode 1, BG1 of 4 bits where tile column t shows palette t & 7 and colour 1 + (t >> 3):
// 32 distinct entries name the tile column a pixel came from.
PpuPtr ColumnScene() {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  p->bgmode = 1;
  // Characters 1 to 4 are solid in colours 1 to 4, and a 4-bit character takes 16 words.
  for (int k = 0; k < 4; ++k) PutSolidChar(p.get(), CharBaseOf(0) + 16 * (1 + k), 4, 1 + k);
  PutSolidChar(p.get(), CharBaseOf(1) + 16, 4, 3);
  FillMap(p.get(), MapBaseOf(0), [](int x, int) { return MapEntry(1 + (x >> 3), x & 7, false); });
  FillMap(p.get(), MapBaseOf(1), [](int, int) { return MapEntry(1, 6, false); });
  // Only BG1 is on the main screen. BG2 is filled as well, so it would show if the wrong layer
  // were drawn.
  p->tm = 0x01;
  return p;
}
// The line buffer entry expected at BG1 column u. Column 100 is tile 12, palette 4 and colour 2,
// which gives 0x8000 + 64 + 2 = 0x8042. The tile number wraps at 32, so columns 256 apart give the
// same entry.
uint16_t Bg1EntryForColumn(int u) {
  const int t = (u >> 3) & 31;
  return static_cast<uint16_t>(0x8000 + 16 * (t & 7) + 1 + (t >> 3));
}

void DrawLine(Ppu* p, std::vector<uint32_t>& frame, int width, int line) {
  PpuBeginDrawing(p, frame.data(), static_cast<size_t>(width) * 4, kPpuRenderLayered);
  ppu_runLine(p, line);
}

TEST(PpuWidescreenRender, RepeatMaskAndAnchorBandInTheLineBuffer) {
  PpuPtr p = ColumnScene();
  PpuSetExtraSpace(p.get(), 32);
  std::vector<uint32_t> frame(320 * 224, 0);
  PpuSetWidescreenLayerRepeat(p.get(), 1);
  DrawLine(p.get(), frame, 320, 10);
  EXPECT_EQ(p->main_line[kO - 1], Bg1EntryForColumn(255));
  EXPECT_EQ(p->main_line[kO + 256], Bg1EntryForColumn(0));
  EXPECT_EQ(p->main_line[kO + 100], Bg1EntryForColumn(100));
  // Taken back so that only the anchor band acts on the next line.
  PpuSetWidescreenLayerRepeat(p.get(), 0);
  // Anchor band 64-192 with margins 32: column -32 shows layer column 0, 287 shows 255,
  // the gaps show the backdrop.
  PpuSetWidescreenLayerAnchorBand(p.get(), 0, 1, 224, 64, 192);
  DrawLine(p.get(), frame, 320, 10);
  EXPECT_EQ(p->main_line[kO - 32], Bg1EntryForColumn(0));
  EXPECT_EQ(p->main_line[kO + 31], Bg1EntryForColumn(63));
  // Layer columns 0-63 now occupy -32 to 31, so 32-63 is the masked gap and 40 lies in it. On the
  // right the gap is 192-223.
  EXPECT_EQ(p->main_line[kO + 40], kPpuEntryCleared);
  EXPECT_EQ(p->main_line[kO + 100], Bg1EntryForColumn(100));
  EXPECT_EQ(p->main_line[kO + 200], kPpuEntryCleared);
  EXPECT_EQ(p->main_line[kO + 224], Bg1EntryForColumn(192));
  EXPECT_EQ(p->main_line[kO + 287], Bg1EntryForColumn(255));
  // Margin gap 16/24 without the anchor: the margins show columns further out.
  PpuSetExtraSpace(p.get(), 32);
  PpuSetWidescreenLayerMarginGap(p.get(), 0, 16, 24);
  DrawLine(p.get(), frame, 320, 10);
  // -1 moves out by 16 to -17, which wraps to column 239. On the right 256 + 24 = 280 wraps to 24.
  EXPECT_EQ(p->main_line[kO - 1], Bg1EntryForColumn(-17 & 255));
  EXPECT_EQ(p->main_line[kO + 0], Bg1EntryForColumn(0));
  EXPECT_EQ(p->main_line[kO + 256], Bg1EntryForColumn((256 + 24) & 255));
}

TEST(PpuWidescreenRender, OverlayCaptureExclusiveAndShared) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    PpuPtr p = ColumnScene();
    p->tm = 0x01;
    p->ts = 0x01;  // BG1 on both screens
    p->cgwsel = 0x02;
    p->cgadsub = 0x01;
    PpuSetExtraSpace(p.get(), 32);
    std::vector<uint32_t> frame(320 * 224, 0);
    // A 320-pixel surface: the picture sits at surface column 32, margins included.
    std::vector<uint32_t> surface(320 * 240, 0xDEADBEEF);
    ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 0, surface.data(), 1280, 240));
    // From -20 with a width of 100, the rectangle covers columns -20 to 79.
    ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 0, -20, 5, 100, 10, exclusive ? 1 : 0));
    DrawLine(p.get(), frame, 320, 10);  // row 9 lies in rows 5-14
    const uint16_t* col = p->cgram;
    // Captured pixels are expected with full alpha and the plain palette colour, even though BG1
    // is set up for colour math with the sub screen.
    auto px = [&](int u) { return 0xFF000000u | Px(col[Bg1EntryForColumn(u) & 0xFF]); };
    const uint32_t* row = surface.data() + 9 * 320;
    EXPECT_EQ(row[32 - 20], px(-20 & 1023));
    EXPECT_EQ(row[32 + 79], px(79));
    // The filler value is gone here: a bound row is cleared across its whole width before the
    // capture writes into it.
    EXPECT_EQ(row[32 + 80], 0u);   // outside the rectangle: cleared
    EXPECT_EQ(row[32 - 21], 0u);
    // Inside the rectangle the layer is hidden on both screens only when exclusive.
    const uint16_t in_main = p->main_line[kO + 10], in_sub = p->sub_line[kO + 10];
    EXPECT_EQ(in_main, exclusive ? uint16_t{kPpuEntryCleared} : Bg1EntryForColumn(10));
    EXPECT_EQ(in_sub, exclusive ? uint16_t{kPpuEntryCleared} : Bg1EntryForColumn(10));
    // Column 120 lies outside the rectangle, so BG1 stays on the main screen there even when the
    // capture is exclusive.
    EXPECT_EQ(p->main_line[kO + 120], Bg1EntryForColumn(120));
    // Lines outside the rectangle's rows do not capture.
    DrawLine(p.get(), frame, 320, 20);
    EXPECT_EQ(p->main_line[kO + 10], Bg1EntryForColumn(10));
    EXPECT_EQ(surface[19 * 320 + 32 + 10], 0u);  // bound rows are still cleared
  }
}

TEST(PpuWidescreenRender, NarrowSurfaceTakesOnlyThePicture) {
  PpuPtr p = ColumnScene();
  PpuSetExtraSpace(p.get(), 32);
  std::vector<uint32_t> frame(320 * 224, 0);
  std::vector<uint32_t> surface(256 * 20, 0xDEADBEEF);  // only 20 rows
  ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 0, surface.data(), 1024, 20));
  // Asks for both margins too, but a 256-pixel surface has no room for them, so its column 0 is
  // picture column 0 and not -32.
  ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 0, -32, 0, 320, 224, 0));
  DrawLine(p.get(), frame, 320, 5);
  EXPECT_EQ(surface[4 * 256 + 0], 0xFF000000u | Px(p->cgram[Bg1EntryForColumn(0) & 0xFF]));
  EXPECT_EQ(surface[4 * 256 + 255], 0xFF000000u | Px(p->cgram[Bg1EntryForColumn(255) & 0xFF]));
  // Rows past the bound height are never written (the vector would catch an overrun
  // under the sanitizer); the layer still shows in the frame there.
  DrawLine(p.get(), frame, 320, 100);
  EXPECT_EQ(frame[99 * 320 + 32 + 10], Px(p->cgram[Bg1EntryForColumn(10) & 0xFF]));
}

TEST(PpuWidescreenRender, RowStartsAtTheCurrentLeftMarginUnlessTheHudWidensIt) {
  PpuPtr p = ColumnScene();
  // BG3 (2 bits) fills every column; BG1 as before.
  PutSolidChar(p.get(), CharBaseOf(2) + 8, 2, 1);
  FillMap(p.get(), MapBaseOf(2), [](int, int) { return MapEntry(1, 1, true); });
  p->tm = 0x05;
  PpuSetExtraSpace(p.get(), 64);
  // The frame keeps room for 64 columns on each side, so x = 0 is always at row index 64, while
  // the current left margin is only 32.
  PpuSetExtraSideSpace(p.get(), 32, 64, 0);
  const uint32_t kUntouched = 0x00ABCDEF;
  std::vector<uint32_t> frame(384 * 224, kUntouched);
  DrawLine(p.get(), frame, 384, 10);
  const uint32_t* row = frame.data() + 9 * 384;
  EXPECT_EQ(row[31], kUntouched);  // x = -33
  EXPECT_NE(row[32], kUntouched);  // x = -32
  EXPECT_EQ(row[383], Px(p->cgram[Bg1EntryForColumn(319) & 0xFF]));
  // HUD split with the HUD always visible: BG3's rows reach the full margins, BG1 is
  // black beyond the current left margin.
  PpuSetWidescreenHudAlwaysVisible(p.get(), 1);
  PpuSetWidescreenHudSplit(p.get(), 20, 100, 156);
  std::fill(frame.begin(), frame.end(), kUntouched);
  DrawLine(p.get(), frame, 384, 10);
  // A 2-bit layer uses four colours per palette, so palette 1, colour 1 is cgram entry 5.
  const uint32_t bg3 = Px(p->cgram[4 * 1 + 1]);  // BG3 palette 1, colour 1
  EXPECT_EQ(row[0], bg3);                        // x = -64: only BG3 reaches this far
  EXPECT_EQ(row[40], Px(p->cgram[Bg1EntryForColumn(-24 & 1023) & 0xFF]));  // BG1 in front of BG3
  // Line 30 is past the split: written from the current margin again.
  std::fill(frame.begin(), frame.end(), kUntouched);
  DrawLine(p.get(), frame, 384, 30);
  EXPECT_EQ(frame[29 * 384 + 31], kUntouched);
  // BG3 off: beyond the current margin, BG1's pixels are black on a split line.
  p->tm = 0x01;
  DrawLine(p.get(), frame, 384, 10);
  // The buffer was refilled with the marker above, so a 0 here was written by this draw and is not
  // a leftover.
  EXPECT_EQ(row[0], 0u);
  EXPECT_EQ(row[32], Px(p->cgram[Bg1EntryForColumn(-32 & 1023) & 0xFF]));
}

// With the HUD always visible, its sprites and an anchored layer show across the full
// margins even while the current margins are 0; other entries there stay black.
TEST(PpuWidescreenRender, HudSpritesAndAnchoredLayerReachTheFullMargins) {
  PpuPtr p = ColumnScene();
  PutSolidChar(p.get(), 0x4000, 4, 1);  // sprite tile 0
  p->tm = 0x11;
  PpuSetExtraSpace(p.get(), 64);
  // With the current margins at 0, anything seen outside the picture must come from a HUD rule or
  // the anchor.
  PpuSetExtraSideSpace(p.get(), 0, 0, 0);
  PpuSetWidescreenHudAlwaysVisible(p.get(), 1);
  PpuSetWsHudOamBand(p.get(), 30, 80, 176);
  PpuSetWsHudOamShiftRange(p.get(), 0, 2);
  SetSprite(p.get(), 0, 20, 4, 0, 1, 3, false);  // HUD sprite left of x0: moves to x -44
  SetSprite(p.get(), 1, 200, 4, 0, 2, 3, false);  // right of x1: moves to x 264
  PpuSetWidescreenLayerAnchorBand(p.get(), 0, 100, 120, 64, 192);
  const uint32_t kUntouched = 0x00ABCDEF;
  std::vector<uint32_t> frame(384 * 224, kUntouched);
  PpuBeginDrawing(p.get(), frame.data(), 384 * 4, kPpuRenderLayered);
  ppu_runLine(p.get(), 0);
  for (int line : {8, 50, 110}) ppu_runLine(p.get(), line);
  const auto at = [&](int x, int line) { return frame[static_cast<size_t>(line - 1) * 384 + 64 + x]; };
  // The sprites move out by the full margin, 20 - 64 = -44 and 200 + 64 = 264, and each probe
  // reads four pixels further in. Sprite palettes start at cgram entry 128.
  EXPECT_EQ(at(-40, 8), Px(p->cgram[128 + 16 + 1]));  // the HUD sprites in the margins
  EXPECT_EQ(at(268, 8), Px(p->cgram[128 + 32 + 1]));
  EXPECT_EQ(at(-60, 8), 0u);                          // the backdrop beyond the margin: black
  EXPECT_EQ(at(-60, 50), kUntouched);                 // no HUD rule: the row starts at 0
  EXPECT_EQ(at(0, 50), Px(p->cgram[Bg1EntryForColumn(0) & 0xFF]));
  EXPECT_EQ(at(-64, 110), Px(p->cgram[Bg1EntryForColumn(0) & 0xFF]));    // anchored: column 0
  EXPECT_EQ(at(319, 110), Px(p->cgram[Bg1EntryForColumn(255) & 0xFF]));  // and column 255
  EXPECT_EQ(at(-1, 110), Px(p->cgram[Bg1EntryForColumn(63) & 0xFF]));
  // Inside the picture the backdrop keeps its own colour, while beyond the current margin it was
  // drawn black.
  EXPECT_EQ(at(10, 110), Px(p->cgram[0]));  // the gap in front of x0 shows the backdrop
}

}  // namespace
