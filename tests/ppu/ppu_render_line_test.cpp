// Line driver behaviour: sprite limits and STAT77, priority rotation, frame start without
// line 0, brightness and colour-math rules, extra objects, forced blank, mode 7 sampling.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_mode7.h"
#include "ppu/ppu_widescreen.h"
#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;

constexpr uint32_t kStat77 = 0x3E, kStat78 = 0x3F;

// A Ppu with sprite characters of solid colour 1 (sprite palette p shows CGRAM 129 + 16 p).
PpuPtr SpritePpu() {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  for (int t = 0; t < 256; ++t) PutSolidChar(p.get(), 0x4000 + t * 16, 4, 1);
  p->tm = 0x10;
  return p;
}

TEST(PpuRenderLine, RangeOverAfter32SpritesUnlessLimitsLifted) {
  for (bool lifted : {false, true}) {
    SCOPED_TRACE(lifted ? "limits lifted" : "limits on");
    PpuPtr p = SpritePpu();
    for (int i = 0; i < 33; ++i) SetSprite(p.get(), i, i * 7, 50, 0, i & 7, 0, false);
    Frame f;
    RunFrame(p.get(), f, kPpuRenderLayered | (lifted ? uint32_t{kPpuRenderNoSpriteLimits} : 0u));
    EXPECT_EQ(ppu_read(p.get(), kStat77), lifted ? 0x01 : 0x41);
    // Sprite 32 (x 224-231, columns 231 not covered by sprite 31) shows only when lifted.
    const uint32_t last = f.at(230, 52);
    EXPECT_EQ(last == Px(p->cgram[129]), lifted);
    EXPECT_EQ(f.at(220, 52), Px(p->cgram[129 + 16 * (31 & 7)]));
  }
}

TEST(PpuRenderLine, TimeOverAfter34Slivers) {
  for (int count : {4, 5}) {
    SCOPED_TRACE(count);
    PpuPtr p = SpritePpu();
    p->obsel = 0x42;  // 8 and 64
    for (int i = 0; i < count; ++i) SetSprite(p.get(), i, i * 48, 100, 0, 4, 0, true);
    Frame f;
    RunFrame(p.get(), f);
    // Four 64-pixel sprites are 32 slivers; five are 40.
    EXPECT_EQ(ppu_read(p.get(), kStat77), count == 5 ? 0x81 : 0x01);
  }
}

// Fetching runs from the last sprite in range back to the first, so the slivers cut by the
// limit are those of the first (highest-priority) sprites.
TEST(PpuRenderLine, TimeOverCutsTheFirstSpritesSlivers) {
  PpuPtr p = SpritePpu();
  p->obsel = 0x42;  // 8 and 64
  // Sprites 4, 3, 2, 1 take 32 slivers; sprite 0 keeps only its first two (columns 0-15).
  for (int i = 0; i < 5; ++i) SetSprite(p.get(), i, i * 48, 100, 0, i, 0, true);
  Frame f;
  RunFrame(p.get(), f);
  EXPECT_EQ(ppu_read(p.get(), kStat77), 0x81);
  const uint32_t backdrop = Px(p->cgram[0]);
  EXPECT_EQ(f.at(8, 101), Px(p->cgram[129]));
  EXPECT_EQ(f.at(20, 101), backdrop);                  // sprite 0's third sliver is gone
  EXPECT_EQ(f.at(50, 101), Px(p->cgram[129 + 16]));    // sprite 1 shows where sprite 0 was cut
  EXPECT_EQ(f.at(250, 101), Px(p->cgram[129 + 64]));   // the last sprite is whole
}

// Size pairs 6 and 7 are rectangular; a vertically flipped rectangular sprite flips its
// upper and lower squares each in place.
TEST(PpuRenderLine, RectangularSpriteSizes) {
  struct SizeCase {
    uint8_t pair;
    bool large;
    int width, height;
  };
  const SizeCase cases[] = {{6, false, 16, 32}, {6, true, 32, 64}, {7, false, 16, 32}, {7, true, 32, 32},
                            {5, false, 32, 32}, {0, true, 16, 16}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pair) + (c.large ? " large" : " small"));
    EXPECT_EQ(ppu_spriteSize(static_cast<uint8_t>(c.pair << 5), c.large), c.width);
    EXPECT_EQ(ppu_spriteHeight(static_cast<uint8_t>(c.pair << 5), c.large), c.height);
    PpuPtr p = SpritePpu();
    p->obsel = static_cast<uint8_t>(c.pair << 5 | 0x02);
    SetSprite(p.get(), 0, 40, 20, 0, 1, 0, c.large);
    Frame f;
    RunFrame(p.get(), f);
    const uint32_t on = Px(p->cgram[129 + 16]);
    int w = 0, h = 0;
    for (int x = 30; x < 120; ++x) w += f.at(x, 20) == on;
    for (int y = 10; y < 120; ++y) h += f.at(41, y) == on;
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  // Tile row t of the sheet shows colour 1 + t: a 16x32 sprite covers tile rows 0-3.
  PpuPtr p = SpritePpu();
  for (int t = 0; t < 256; ++t) PutSolidChar(p.get(), 0x4000 + t * 16, 4, 1 + (t >> 4));
  p->obsel = 0xC2;  // pair 6
  SetSprite(p.get(), 0, 40, 20, 0, 0, 0, false, false, false, true);
  Frame f;
  RunFrame(p.get(), f);
  EXPECT_EQ(f.at(41, 20), Px(p->cgram[128 + 2]));   // picture row 0 shows sprite row 15
  EXPECT_EQ(f.at(41, 28), Px(p->cgram[128 + 1]));   // row 8 shows row 7
  EXPECT_EQ(f.at(41, 36), Px(p->cgram[128 + 4]));   // row 16 shows row 31
  EXPECT_EQ(f.at(41, 51), Px(p->cgram[128 + 3]));   // row 31 shows row 16
}

// Priority rotation only changes where the scan of OAM starts: a frame with
// rotation to sprite f equals the frame of the same sprites stored from slot 0
// in that order without rotation. Crowded random lines (range over, time over,
// every size pair, sprites wrapping the screen edges) on many starting slots.
TEST(PpuRenderLine, RotationEqualsOamStoredInTheRotatedOrder) {
  uint32_t st = 12345;
  auto rnd = [&st](uint32_t n) {
    st = st * 1664525u + 1013904223u;
    return (st >> 8) % n;
  };
  for (int round = 0; round < 48; ++round) {
    const int f = round == 0 ? 1 : int(rnd(128));
    SCOPED_TRACE(testing::Message() << "round " << round << " first " << f);
    PpuPtr rotated = SpritePpu(), stored = SpritePpu();
    const uint8_t obsel = static_cast<uint8_t>(rnd(8) << 5 | 0x02);
    rotated->obsel = stored->obsel = obsel;
    for (int n = 0; n < 128; ++n) {
      const int x = int(rnd(512)) - 64, y = int(rnd(6)) * 30 + int(rnd(8)), pal = int(rnd(8)), prio = int(rnd(4));
      const bool large = rnd(3) == 0;
      SetSprite(rotated.get(), n, x, y, 0, pal, prio, large);
      SetSprite(stored.get(), (n - f) & 127, x, y, 0, pal, prio, large);
    }
    rotated->oamaddh = 0x80;
    rotated->oamaddl = static_cast<uint8_t>(f << 1);
    Frame a, b;
    RunFrame(rotated.get(), a);
    RunFrame(stored.get(), b);
    int differ = 0;
    for (size_t i = 0; i < a.px.size(); ++i) differ += a.px[i] != b.px[i];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(ppu_read(rotated.get(), kStat77), ppu_read(stored.get(), kStat77));
  }
}

TEST(PpuRenderLine, PriorityRotationPutsChosenSpriteFirst) {
  PpuPtr p = SpritePpu();
  SetSprite(p.get(), 0, 10, 10, 0, 1, 0, false);
  SetSprite(p.get(), 5, 10, 10, 0, 2, 0, false);
  Frame f;
  RunFrame(p.get(), f);
  EXPECT_EQ(f.at(12, 12), Px(p->cgram[129 + 16]));  // sprite 0 on top without rotation
  p->oamaddl = 0x0A;
  p->oamaddh = 0x80;
  RunFrame(p.get(), f);
  EXPECT_EQ(f.at(12, 12), Px(p->cgram[129 + 32]));  // sprite 5 is first
}

// A driver that draws lines 1-224 only still gets the frame-start work.
TEST(PpuRenderLine, FramesWithoutLineZeroStillStart) {
  PpuPtr p = SpritePpu();
  p->mosaic = 0x31;  // size 4 on BG1
  for (int i = 0; i < 33; ++i) SetSprite(p.get(), i, i * 7, 50, 0, 1, 0, false);
  Frame f;
  uint8_t parity[3];
  for (int frame = 0; frame < 3; ++frame) {
    RunFrame(p.get(), f, kPpuRenderLayered, /*with_line0=*/false);
    parity[frame] = ppu_read(p.get(), kStat78) & 0x80;
    // The flag is set while 33 sprites share a line, and cleared by the next frame start.
    EXPECT_EQ(ppu_read(p.get(), kStat77), frame < 2 ? 0x41 : 0x01) << frame;
    if (frame == 1)
      for (int i = 0; i < 33; ++i) SetSprite(p.get(), i, i * 7, 240, 0, 1, 0, false);
  }
  EXPECT_NE(parity[0], parity[1]);
  EXPECT_EQ(parity[0], parity[2]);
  EXPECT_EQ(p->mosaic_table[7], 4);
  EXPECT_EQ(p->mosaic_table[255], 252);
  EXPECT_EQ(p->mosaic_start, 1);
}

TEST(PpuRenderLine, LineZeroStartsEachFrameOnce) {
  PpuPtr p = SpritePpu();
  Frame f;
  const uint8_t before = p->odd_frame;
  RunFrame(p.get(), f);  // line 0 and lines 1-224
  EXPECT_NE(p->odd_frame, before);
  RunFrame(p.get(), f);
  EXPECT_EQ(p->odd_frame, before);
}

TEST(PpuRenderLine, BrightnessTable) {
  PpuPtr p = NewPpu();
  ppu_buildBrightnessTable(p.get(), 15);
  EXPECT_EQ(p->brightness_table[31], 255);
  EXPECT_EQ(p->brightness_table[1], 8);
  EXPECT_EQ(p->brightness_table[0], 0);
  EXPECT_EQ(p->brightness_table[62], 255);  // sums above 31 saturate
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p->brightness_table[63 + i], p->brightness_table[i / 2]) << i;
  ppu_buildBrightnessTable(p.get(), 0);
  for (int i = 0; i < 127; ++i) EXPECT_EQ(p->brightness_table[i], 0) << i;
  ppu_buildBrightnessTable(p.get(), 8);
  EXPECT_EQ(p->brightness_table[31], (255 * 8 * 4370) >> 16);
}

// One BG1 pixel of colour main over a sub-screen pixel (or the backdrop), with CGADSUB.
struct MathCase {
  const char* name;
  uint8_t cgwsel, cgadsub;
  bool sub_pixel;  // BG2 on the sub screen covers the pixel
  uint16_t expect;
};

TEST(PpuRenderLine, ColourMathRules) {
  const uint16_t main = Rgb(20, 10, 4), sub = Rgb(8, 30, 2), fixed = Rgb(3, 3, 31);
  const MathCase cases[] = {
      {"add sub", 0x02, 0x01, true, Rgb(28, 31, 6)},
      {"add sub half", 0x02, 0x41, true, Rgb(14, 20, 3)},
      {"sub sub", 0x02, 0x81, true, Rgb(12, 0, 2)},
      {"sub sub half", 0x02, 0xC1, true, Rgb(6, 0, 1)},
      {"add fixed", 0x00, 0x01, true, Rgb(23, 13, 31)},
      {"add fixed half", 0x00, 0x41, true, Rgb(11, 6, 17)},
      {"sub backdrop falls back to fixed, no half", 0x02, 0x41, false, Rgb(23, 13, 31)},
      {"layer not enabled", 0x02, 0x02, true, main},
      {"prevent always", 0x32, 0x01, true, main},
      {"clip always then add", 0xC2, 0x01, true, sub},
      {"clip always: no halving", 0xC2, 0x41, true, sub},
      {"clip always: fixed colour, no halving", 0xC0, 0x41, true, fixed},
  };
  for (const MathCase& c : cases) {
    SCOPED_TRACE(c.name);
    PpuPtr p = NewPpu();
    StandardLayout(p.get());
    p->bgmode = 1;
    PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
    PutSolidChar(p.get(), CharBaseOf(1) + 16, 4, 1);
    FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 1, false); });
    FillMap(p.get(), MapBaseOf(1), [&](int, int) { return MapEntry(c.sub_pixel ? 1 : 0, 2, false); });
    p->cgram[17] = main;
    p->cgram[33] = sub;
    p->cgram[0] = Rgb(1, 1, 1);
    p->fixed_color = fixed;
    p->tm = 0x01;
    p->ts = 0x02;
    p->cgwsel = c.cgwsel;
    p->cgadsub = c.cgadsub;
    Frame f;
    PpuBeginDrawing(p.get(), f.px.data(), 1024, kPpuRenderLayered);
    ppu_runLine(p.get(), 0);
    ppu_runLine(p.get(), 1);
    EXPECT_EQ(f.at(100, 0), Px(c.expect));
  }
}

TEST(PpuRenderLine, DirectColourIgnoresCgram) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 3;
  p->cgwsel = 0x01;
  p->tm = 0x01;
  PutSolidChar(p.get(), CharBaseOf(0) + 32, 8, 0xFF);
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 7, false); });
  p->cgram[0xFF] = Rgb(1, 2, 3);
  Frame f;
  PpuBeginDrawing(p.get(), f.px.data(), 1024, kPpuRenderLayered);
  ppu_runLine(p.get(), 1);
  // Index bits give 7, 7, 3 in the top bits; palette 7 fills the low ones.
  EXPECT_EQ(f.at(5, 0), Px(Rgb(30, 30, 28)));
  p->cgwsel = 0;
  ppu_runLine(p.get(), 1);
  EXPECT_EQ(f.at(5, 0), Px(Rgb(1, 2, 3)));
}

// Modes 5 and 6 draw their own tiled layers, not the mode 7 plane: with a mode 7 picture
// in VRAM and empty tile maps, nothing but the backdrop shows.
TEST(PpuRenderLine, Modes5And6AreNotDrawnAsMode7) {
  for (int mode : {5, 6}) {
    SCOPED_TRACE(mode);
    PpuPtr p = NewPpu();
    DistinctPalette(p.get());
    for (int i = 0; i < 16384; ++i) p->vram[i] = 0x4401;  // every plane pixel colour 0x44
    p->m7matrix[0] = p->m7matrix[3] = 0x100;
    p->bgsc[0] = 0x7C;  // BG1 map at 0x7C00 (zeros)
    p->bg12nba = 0x06;  // BG1 characters at 0x6000 (zeros)
    p->bgmode = static_cast<uint8_t>(mode);
    p->tm = p->ts = 0x01;
    p->fixed_color = p->cgram[0];  // the sub screen's backdrop in the even half-pixels
    Frame f;
    RunFrame(p.get(), f);
    for (int x = 0; x < 256; x += 17) ASSERT_EQ(f.at(x, 100), Px(p->cgram[0])) << x;
    // And with a tile in the map, BG1 shows it.
    PutSolidChar(p.get(), 0x6000 + 16, 4, 3);
    PutSolidChar(p.get(), 0x6000 + 32, 4, 3);
    for (int i = 0; i < 1024; ++i) p->vram[0x7C00 + i] = MapEntry(1, 1, false);
    RunFrame(p.get(), f);
    EXPECT_EQ(f.at(100, 100), Px(p->cgram[19]));
  }
}

TEST(PpuRenderLine, ForcedBlankAndSkipLineDraw) {
  PpuPtr p = SpritePpu();
  SetSprite(p.get(), 0, 10, 10, 0, 1, 0, false);
  Frame f;
  p->inidisp = 0x8F;
  RunFrame(p.get(), f);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(f.at(x, 12), 0u);
  EXPECT_EQ(p->line_has_objects, 0);
  p->inidisp = 0x0F;
  Frame g;
  ppu_setSkipLineDraw(true);
  RunFrame(p.get(), g);
  ppu_setSkipLineDraw(false);
  EXPECT_EQ(g.at(12, 12), 0xDEADBEEFu);  // nothing written
  ppu_runLine(p.get(), 13);
  EXPECT_EQ(g.at(12, 12), Px(p->cgram[129 + 16]));
}

TEST(PpuRenderLine, ExtraObjectsOrderByDepthKey) {
  PpuPtr p = SpritePpu();
  SetSprite(p.get(), 3, 20, 10, 0, 1, 0, false);  // columns 20-27, lines 11-18
  std::vector<uint16_t> img(16 * 4, 0);
  for (auto& px : img) px = 0x8000 | Rgb(31, 0, 0);
  img[0] = 0;  // transparent corner
  PpuExtraObject objs[4] = {};
  objs[0] = {16, 10, 16, 4, 16, 0, 1, 4, {}, 7, img.data()};   // slot 4: behind sprite 3
  objs[1] = {16, 12, 16, 4, 16, 0, 0, 2, {}, 9, img.data()};   // slot 2: in front of sprite 3
  objs[2] = {16, 10, 16, 4, 16, 0, 0, -1, {}, 1, img.data()};  // negative slot: off
  objs[3] = {16, 10, 16, 4, 8, 0, 0, 0, {}, 1, img.data()};    // stride below width: off
  PpuSetExtraObjects(p.get(), objs, 4);
  Frame f;
  RunFrame(p.get(), f);
  const uint32_t red = Px(Rgb(31, 0, 0)), spr = Px(p->cgram[129 + 16]);
  EXPECT_EQ(f.at(22, 10), spr);  // row 0 of object 0: sprite wins (slot 3 < 4)
  EXPECT_EQ(f.at(17, 10), red);  // object 0 where the sprite is absent
  EXPECT_EQ(f.at(16, 10), Px(p->cgram[0]));  // transparent pixel of the image
  EXPECT_EQ(f.at(22, 12), red);  // object 1 in front of sprite 3
  // Null array unbinds.
  PpuSetExtraObjects(p.get(), nullptr, 4);
  EXPECT_EQ(p->extra_object_count, 0u);
}

TEST(PpuRenderLine, ComposeExtraObjectsIntoCallerBuffers) {
  std::vector<uint16_t> img(4, 0x8000 | 0x1234);
  PpuExtraObject o = {5, 0, 4, 1, 4, 3, 1, 10, {}, 2, img.data()};
  uint16_t entries[8], colours[8];
  uint64_t keys[8];
  std::fill(std::begin(entries), std::end(entries), 0);
  std::fill(std::begin(colours), std::end(colours), 0);
  std::fill(std::begin(keys), std::end(keys), ~0ull);
  EXPECT_FALSE(PpuComposeExtraObjects(&o, 1, 1, 0, 8, 0, entries, colours, keys));  // row 1: no image row
  EXPECT_TRUE(PpuComposeExtraObjects(&o, 1, 0, 0, 8, 8, entries, colours, keys));
  EXPECT_EQ(entries[4], 0);
  EXPECT_EQ(entries[5], 0x24C0 | 3 << 14);
  EXPECT_EQ(colours[7], 0x9234);
  EXPECT_EQ(keys[6], (uint64_t{2} << 32) | 2);  // (slot - first sprite) & 127
}

TEST(PpuRenderLine, Mode7SampleOutsideModes) {
  PpuPtr p = NewPpu();
  p->vram[0] = 0x0000 | 2;            // map (0,0) = tile 2; tile 0 row 0 col 0 = colour 0
  p->vram[0] = static_cast<uint16_t>(0x5500 | 2);  // tile 0 pixel (0,0) colour 0x55
  p->vram[2 * 64] = static_cast<uint16_t>(0x6600 | (p->vram[2 * 64] & 0xFF));  // tile 2 pixel (0,0)
  const int32_t inside = 0, outside = 1024 * 256;  // plane x 1024 wraps to 0 without bit 7
  p->m7sel = 0x00;
  EXPECT_EQ(ppu_mode7Sample(p.get(), inside, inside), 0x66);
  EXPECT_EQ(ppu_mode7Sample(p.get(), outside, inside), 0x66);
  EXPECT_EQ(ppu_mode7Sample(p.get(), -8 * 256 * 128 * 8, inside), 0x66);
  p->m7sel = 0x80;
  EXPECT_EQ(ppu_mode7Sample(p.get(), outside, inside), 0);
  EXPECT_EQ(ppu_mode7Sample(p.get(), inside, -1), 0);
  EXPECT_EQ(ppu_mode7Sample(p.get(), inside, inside), 0x66);
  p->m7sel = 0xC0;
  EXPECT_EQ(ppu_mode7Sample(p.get(), outside, inside), 0x55);
}

TEST(PpuRenderLine, LayerMaskFromEnvironment) {
  // The first PpuBeginDrawing of the process reads the switch (hex allowed).
  setenv("QUILLON_LAYER_MASK", "0x0E", 1);
  ppu_line_reset_switches_for_test();
  PpuPtr p = NewPpu();
  PpuBeginDrawing(p.get(), nullptr, 1024, kPpuRenderLayered);
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0x0Eu);
  setenv("QUILLON_LAYER_MASK", "", 1);  // empty: the mask stays
  g_snes_ppu_dbg_layer_mask = 0xFF;
  ppu_line_reset_switches_for_test();
  PpuBeginDrawing(p.get(), nullptr, 1024, kPpuRenderLayered);
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0xFFu);
  unsetenv("QUILLON_LAYER_MASK");
}

}  // namespace

namespace {

TEST(PpuRenderLine, OverlaySlot4CapturesSpritesInItsRectangle) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    PpuPtr p = SpritePpu();
    SetSprite(p.get(), 0, 10, 10, 0, 1, 0, false);   // columns 10-17
    SetSprite(p.get(), 1, 100, 10, 0, 2, 0, false);  // outside the sprite range
    std::vector<uint32_t> surface(256 * 240, 0xFFFFFFFF);
    ASSERT_TRUE(PpuBindOverlaySurface(p.get(), 4, surface.data(), 1024, 240));
    ASSERT_TRUE(PpuSetOverlayCapture(p.get(), 4, 0, 0, 50, 100, exclusive ? 1 : 0));
    ASSERT_TRUE(PpuSetOverlayOamRange(p.get(), 0, 1));
    Frame f;
    RunFrame(p.get(), f);
    ppu_runLine(p.get(), 12);
    EXPECT_EQ(p->overlay_line[4][272 + 12], 0x2680 | 0x10 | 1);  // palette 1: layer id 6
    EXPECT_EQ(p->overlay_line[4][272 + 100], 0);
    EXPECT_EQ(p->obj_line[272 + 12], exclusive ? kPpuEntryCleared : (0x2680 | 0x10 | 1));
    // The surface row shows the captured sprite, opaque; the rest of the row is cleared.
    EXPECT_EQ(surface[11 * 256 + 12], 0xFF000000u | Px(p->cgram[128 + 16 + 1]));
    EXPECT_EQ(surface[11 * 256 + 100], 0u);
    EXPECT_EQ(surface[11 * 256 + 30], 0u);
    EXPECT_EQ(f.at(12, 11), exclusive ? Px(p->cgram[0]) : Px(p->cgram[128 + 16 + 1]));
  }
}

}  // namespace

namespace {

// Mode 7 plane whose pixel columns alternate colour 1 and 2 (tile 0 everywhere).
PpuPtr StripedMode7(int16_t a) {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) p->vram[r * 8 + c] = static_cast<uint16_t>(((c & 1) ? 2 : 1) << 8);
  p->bgmode = 7;
  p->m7matrix[0] = a;
  p->m7matrix[3] = 0x100;
  p->tm = 0x01;
  return p;
}

TEST(PpuRenderLine, HdMode7SurfaceResamplesOrReplicates) {
  // Zoomed out by two: the frame sees only even plane columns, a 2x surface sees all.
  PpuPtr p = StripedMode7(0x200);
  std::vector<uint32_t> hd(512 * 2 * 224, 0xDEADBEEF);
  p->m7hd = {hd.data(), 512 * 4, 256, 224, 2, 0};
  Frame f;
  RunFrame(p.get(), f);
  const uint32_t c1 = Px(p->cgram[1]), c2 = Px(p->cgram[2]);
  EXPECT_EQ(f.at(0, 10), c1);
  EXPECT_EQ(f.at(1, 10), c1);
  const uint32_t* row = hd.data() + static_cast<size_t>(2 * 10) * 512;  // first sub-row of line 11
  EXPECT_EQ(row[0], c1);
  EXPECT_EQ(row[1], c2);
  EXPECT_EQ(row[512 + 1], c2);  // second sub-row
  // An overlay capture over the line makes the surface a plain enlargement.
  std::vector<uint32_t> ov(256 * 240);
  p->overlay_pixels[1] = ov.data();
  p->overlay_pitch[1] = 1024;
  p->overlay_capture[1] = {0, 10, 0, 224, 0, 0, 0, 0};
  RunFrame(p.get(), f);
  EXPECT_EQ(row[1], c1);
  EXPECT_EQ(row[512 + 3], c1);
  // Scale 1 copies the frame row.
  std::vector<uint32_t> one(256 * 224, 0);
  p->m7hd = {one.data(), 1024, 256, 224, 1, 0};
  RunFrame(p.get(), f);
  EXPECT_EQ(one[10 * 256 + 1], f.at(1, 10));
  // A surface wider than the frame row is cleared instead.
  std::vector<uint32_t> wide(320 * 224, 0xDEADBEEF);
  p->m7hd = {wide.data(), 1280, 320, 224, 1, 0};
  RunFrame(p.get(), f);
  EXPECT_EQ(wide[10 * 320 + 5], 0u);
}

}  // namespace

namespace {

// With margins the row is 256 + 2 x 32 pixels: layers and sprites continue into them.
TEST(PpuRenderLine, MarginsWidenTheRow) {
  PpuPtr p = SpritePpu();
  p->bgmode = 1;
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
  FillMap(p.get(), MapBaseOf(0), [](int x, int) { return MapEntry(1, x & 1 ? 2 : 1, false); });
  p->tm = 0x11;
  p->ws_extra = p->ws_left = p->ws_right = 32;
  SetSprite(p.get(), 0, 500, 10, 0, 3, 3, false);  // x -12: partly in the left margin
  std::vector<uint32_t> frame(320 * 224, 0xDEADBEEF);
  PpuBeginDrawing(p.get(), frame.data(), 320 * 4, kPpuRenderLayered);
  for (int l = 0; l <= 224; ++l) ppu_runLine(p.get(), l);
  auto at = [&](int x, int y) { return frame[static_cast<size_t>(y) * 320 + x + 32]; };
  EXPECT_EQ(at(-32, 50), Px(p->cgram[16 * 1 + 1]));  // map column 28 (wrapping left): palette 1
  EXPECT_EQ(at(-1, 50), Px(p->cgram[16 * 2 + 1]));   // map column 31: palette 2
  EXPECT_EQ(at(287, 50), Px(p->cgram[16 * 2 + 1]));
  EXPECT_EQ(at(-12, 12), Px(p->cgram[129 + 48]));
  EXPECT_EQ(at(-13, 12), Px(p->cgram[16 * 1 + 1]));  // map column 30
}

}  // namespace

namespace {

int g_enhancer_calls[2];
void CountingEnhancer(Ppu*, int, int screen, void*) { ++g_enhancer_calls[screen & 1]; }

// A registered line enhancer takes over BG1's margins; other layers still reach them.
TEST(PpuRenderLine, LineEnhancerKeepsBg1InsideThePicture) {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  p->bgmode = 1;
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
  PutSolidChar(p.get(), CharBaseOf(1) + 16, 4, 1);
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 1, false); });
  FillMap(p.get(), MapBaseOf(1), [](int, int) { return MapEntry(1, 2, false); });
  p->tm = 0x03;
  p->ts = 0x02;
  p->cgwsel = 0x02;
  p->cgadsub = 0x01;
  p->ws_extra = p->ws_left = p->ws_right = 16;
  p->line_enhancer = CountingEnhancer;
  g_enhancer_calls[0] = g_enhancer_calls[1] = 0;
  std::vector<uint32_t> frame(288 * 224, 0);
  PpuBeginDrawing(p.get(), frame.data(), 288 * 4, kPpuRenderLayered);
  ppu_runLine(p.get(), 0);
  ppu_runLine(p.get(), 1);
  EXPECT_EQ(p->main_line[272 - 8] & 0xFF, 33);  // BG2 in the left margin
  EXPECT_EQ(p->main_line[272 + 4] & 0xFF, 17);  // BG1 in the picture
  EXPECT_EQ(p->main_line[272 + 260] & 0xFF, 33);
  EXPECT_EQ(g_enhancer_calls[0], 1);
  EXPECT_EQ(g_enhancer_calls[1], 1);
}

}  // namespace

namespace {

// A one-half-pixel stroke at an even (sub screen) position still shows, blended with
// the odd half-pixel beside it.
TEST(PpuRenderLine, HiresBlendsBothHalfPixels) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 5;
  p->cgram[0] = Rgb(0, 0, 0);
  p->cgram[17] = Rgb(31, 31, 31);
  PutCharFn(p.get(), CharBaseOf(0) + 16, 4, [](int, int c) { return c == 0 ? 1 : 0; });
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 1, false); });
  p->tm = p->ts = 0x01;
  Frame f;
  RunFrame(p.get(), f);
  const uint32_t white = Px(Rgb(31, 31, 31));
  const uint32_t half = ((white & 0xFEFEFE) >> 1);
  EXPECT_EQ(f.at(0, 5), half);  // half-pixel 0 (sub) white, 1 (main) backdrop
  EXPECT_EQ(f.at(1, 5), 0u);
  EXPECT_EQ(f.at(8, 5), half);  // the next 16-half-pixel tile
}

}  // namespace
