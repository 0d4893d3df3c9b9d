// The legacy per-pixel renderer: agreement with the layered renderer on the golden
// scenes without margins, its own golden frames (EXTBG, hires, direct colour), the layer
// lists and the per-pixel rules at the margins.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_legacy.h"
#include "tests/ppu/ppu_golden_scenes.h"
#include "tests/support/golden_image.h"

namespace {

using namespace scene;

// Both renderers draw the scene; every pixel must agree.
void ExpectAgreement(const Scene& s) {
  SCOPED_TRACE(s.name);
  Frame layered, legacy;
  RenderScene(s, layered, kPpuRenderLayered);
  RenderScene(s, legacy, 0);
  int differ = 0, first = -1;
  for (size_t i = 0; i < layered.px.size(); ++i)
    if (layered.px[i] != legacy.px[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++differ;
    }
  EXPECT_EQ(differ, 0) << "first at x " << first % 256 << ", line " << first / 256 + 1 << ": layered 0x" << std::hex
                       << (first >= 0 ? layered.px[first] : 0) << ", legacy 0x" << (first >= 0 ? legacy.px[first] : 0);
  if (differ) {
    golden::WritePng(::testing::TempDir() + std::string(s.name) + "_layered.png", layered.px.data(), 256, 224, 256);
    golden::WritePng(::testing::TempDir() + std::string(s.name) + "_legacy.png", legacy.px.data(), 256, 224, 256);
  }
}

TEST(PpuLegacy, AgreesWithTheLayeredRendererWithoutMargins) {
  const std::vector<Scene> scenes = {
      {"mode0_four_layers", Mode0Scene, nullptr, 0},
      {"mode1_bg3_priority", Mode1Scene, nullptr, 0},
      {"mode2_offset_per_tile", Mode2Scene, nullptr, 0},
      {"mode3_8bpp", [](Ppu* p) { Mode3Scene(p, false); }, nullptr, 0},
      {"mode3_direct_colour", [](Ppu* p) { Mode3Scene(p, true); }, nullptr, 0},
      {"mode1_16x16_tiles", BigTileScene, nullptr, 0},
      {"mosaic_bands", MosaicScene, MosaicLines, 0},
      {"sprite_sizes", [](Ppu* p) { SpriteSizes(p, 0); }, SizeBands(0), 0},
      {"sprite_sizes_rectangular", [](Ppu* p) { SpriteSizes(p, 6); }, SizeBands(6), 0},
      {"sprite_limits", SpriteLimits, nullptr, 0},
      {"windows_or_and_xor_xnor", WindowScene, WindowBands, 0},
      {"colour_window_clip_prevent", ClipScene, ClipBands, 0},
      {"colour_math_add_sub_half", MathScene, MathBands, 0},
      {"brightness_and_forced_blank", BrightnessScene, BrightnessBands, 0},
      {"mode7_rotate_repeat",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Matrix(p, 0.5, 0.5, 20, 20);
       },
       nullptr, 0},
      {"mode7_perspective_sprites",
       [](Ppu* p) {
         Mode7Plane(p);
         Mode7Sprites(p);
         Mode7Matrix(p, 0.2, 1.0, 512, 512);
         p->m7sel = 0xC0;
       },
       nullptr, 0},
  };
  for (const Scene& s : scenes) ExpectAgreement(s);
}

// Scenes of flat tiles (long runs of one entry), palettes with repeated colours
// and random brightness, colour math and direct colour on some of them, CGRAM
// rewritten between lines: the layered renderer's run-of-one-entry short cut
// must give the per-pixel renderer's frame on every one.
TEST(PpuLegacy, AgreesWithTheLayeredRendererOnRandomFlatScenes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    uint32_t st = seed * 2654435761u;
    auto rnd = [&st](uint32_t n) {
      st = st * 1664525u + 1013904223u;
      return (st >> 8) % n;
    };
    const int mode = seed % 3 == 0 ? 3 : int(seed & 1);
    const bool math = seed % 5 == 0;
    const bool direct = seed % 7 == 0;
    const int bright = 1 + int(rnd(15));
    const std::string name = "random_flat_" + std::to_string(seed);
    const Scene sc{name.c_str(),
                   [&](Ppu* p) {
                     st = seed * 2654435761u;  // both renderers see the same scene
                     p->bgmode = uint8_t(mode);
                     p->inidisp = uint8_t(bright);
                     for (int l = 0; l < 4; ++l) {
                       const int bpp = mode == 3 ? (l == 0 ? 8 : 4) : mode == 1 ? (l < 2 ? 4 : 2) : 2;
                       for (int t = 0; t < 8; ++t) {
                         if (t & 1) PutSolidChar(p, CharBaseOf(l) + t * 4 * bpp, bpp, int(rnd(1u << (bpp > 4 ? 4 : bpp))));
                         else PutMarkChar(p, CharBaseOf(l) + t * 4 * bpp, bpp, int(rnd(4)), int(rnd(4)));
                       }
                       FillMap(p, MapBaseOf(l), [&](int, int) { return MapEntry(int(rnd(8)), int(rnd(8)), rnd(2) != 0); });
                       p->hscroll[l] = uint16_t(rnd(512));
                       p->vscroll[l] = uint16_t(rnd(512));
                     }
                     for (int i = 0; i < 256; ++i)  // repeated colours on every other scene
                       p->cgram[i] = uint16_t(seed & 1 ? rnd(0x8000) : rnd(6) * 0x1234 & 0x7FFF);
                     SpriteSheet(p);
                     p->obsel = uint8_t(rnd(8) << 5 | 2);  // every size pair, the rectangular ones too
                     p->setini = uint8_t(seed % 4 == 0 ? 2 : 0);  // interlaced sprites on some
                     for (int i = 0; i < 40; ++i)
                       SetSprite(p, i, int(rnd(256)), int(rnd(224)), int(rnd(8)), int(rnd(8)), int(rnd(4)), rnd(2) != 0);
                     p->tm = uint8_t(1 + rnd(31));
                     p->ts = uint8_t(rnd(32));
                     p->cgwsel = uint8_t((math ? 0x02 : 0) | (direct ? 0x01 : 0));
                     p->cgadsub = uint8_t(math ? rnd(256) : 0);
                     p->fixed_color = uint16_t(math ? rnd(0x8000) : 0);  // a fixed colour is a math operand
                   },
                   [&](Ppu* p, int line) {
                     if (line % 17 == 0) p->cgram[rnd(256)] = uint16_t(rnd(0x8000));
                   },
                   0};
    ExpectAgreement(sc);
  }
}

// Mode 7 with EXTBG: the plane's colour bit 7 gives BG2 pixels priority 1. Columns of the
// plane alternate between colours with bit 7 set and clear; sprites of each priority
// stand over them.
void ExtbgScene(Ppu* p) {
  Mode7Plane(p);
  for (int t = 1; t <= 3; ++t)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        uint16_t& w = p->vram[t * 64 + r * 8 + c];
        const int col = (c < 4 ? 0x80 : 0x00) | (0x10 * t + r + c);
        w = static_cast<uint16_t>((w & 0xFF) | col << 8);
      }
  Mode7Matrix(p, 0.25, 0.75, 64, 64);
  SpriteSheet(p, 0x4000);
  p->obsel = 0x62;
  for (int i = 0; i < 4; ++i) SetSprite(p, i, 24 + 56 * i, 80, 4 * i, 4 + i, i, true);
  p->setini = 0x40;
  p->tm = 0x13;  // BG1, BG2 (the EXTBG plane) and sprites
}

// Mode 7 direct colour: the plane's colour index is the colour itself; each tile is a
// gradient of red across and green down, its blue level naming the tile.
void Mode7DirectScene(Ppu* p) {
  Mode7Plane(p);
  for (int t = 1; t <= 3; ++t)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        uint16_t& w = p->vram[t * 64 + r * 8 + c];
        w = static_cast<uint16_t>((w & 0xFF) | (c | r << 3 | t << 6) << 8);  // red across, green down
      }
  Mode7Matrix(p, -0.4, 0.6, 300, 200);
  p->cgwsel = 0x01;
  p->tm = 0x01;
}

TEST(PpuLegacy, GoldenFrames) {
  const std::vector<Scene> scenes = {
      {"legacy_mode7_extbg", ExtbgScene, nullptr, 0xb5b7cf7e5e8ea58full},
      {"legacy_mode7_direct_colour", Mode7DirectScene, nullptr, 0xfb1a77cfe9227da5ull},
      {"legacy_mode5_hires", [](Ppu* p) { HiresScene(p, 5); }, nullptr, 0x7b829d12f86688d5ull},
      {"legacy_mode6_hires_offset_per_tile", [](Ppu* p) { HiresScene(p, 6); }, nullptr, 0x70054dfbe37cfd5eull},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    Frame f;
    RenderScene(s, f, 0);
    EXPECT_TRUE(golden::MatchesGolden(s.name, f.px.data(), 256, 224, 256, s.hash));
  }
}

TEST(PpuLegacy, LayerLists) {
  // Mode 8 (mode 1 with BG3 in front) starts with BG3's priority tiles; mode 9 (EXTBG)
  // puts BG2's priority pixels behind priority-2 objects.
  EXPECT_EQ(layers_per_mode[8][0], 2);
  EXPECT_EQ(priorities_per_mode[8][0], 1);
  EXPECT_EQ(layers_per_mode[9][2], 1);
  EXPECT_EQ(priorities_per_mode[9][1], 2);
  EXPECT_EQ(bit_depths_per_mode[9][1], 7);
  for (int m = 0; m < 10; ++m) {
    SCOPED_TRACE(m);
    int objects = 0;
    for (int i = 0; i < layer_count_per_mode[m]; ++i) objects += layers_per_mode[m][i] == 4;
    EXPECT_EQ(objects, 4);  // each object priority once
    EXPECT_LE(layer_count_per_mode[m], 12);
  }
}

// A Ppu with BG1 of solid colour index 17 everywhere (mode 1), palette entries named.
PpuPtr SolidBg1() {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  p->bgmode = 1;
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 1, false); });
  p->tm = 0x01;
  return p;
}

void DrawLegacyLine(Ppu* p, std::vector<uint32_t>& frame, int width, int line) {
  PpuBeginDrawing(p, frame.data(), static_cast<size_t>(width) * 4, 0);
  ppu_runLine(p, line);
}

TEST(PpuLegacy, MarginsForcedBlankAndTheColourWindow) {
  PpuPtr p = SolidBg1();
  p->ws_extra = p->ws_left = p->ws_right = 16;
  std::vector<uint32_t> frame(288 * 224, 0xDEADBEEF);
  DrawLegacyLine(p.get(), frame, 288, 1);
  const uint32_t bg = Px(p->cgram[17]);
  EXPECT_EQ(frame[0], bg);  // the layer continues into the margins
  EXPECT_EQ(frame[287], bg);
  // Forced blank: black across the whole row, margins included.
  p->inidisp = 0x8F;
  DrawLegacyLine(p.get(), frame, 288, 1);
  for (int x = 0; x < 288; ++x) ASSERT_EQ(frame[x], 0u) << x;
  // Brightness 0 is black without forced blank.
  p->inidisp = 0x00;
  DrawLegacyLine(p.get(), frame, 288, 1);
  EXPECT_EQ(frame[100], 0u);
  p->inidisp = 0x0F;
  // The colour window (0-255) never covers the margins: clip inside leaves them, clip
  // outside blackens them.
  p->window[0] = 0;
  p->window[1] = 255;
  p->windowsel[2] = 0x20;
  p->cgwsel = 0x80;  // clip inside
  DrawLegacyLine(p.get(), frame, 288, 1);
  EXPECT_EQ(frame[16 + 100], 0u);
  EXPECT_EQ(frame[0], bg);
  p->cgwsel = 0x40;  // clip outside
  DrawLegacyLine(p.get(), frame, 288, 1);
  EXPECT_EQ(frame[16 + 100], bg);
  EXPECT_EQ(frame[0], 0u);
  EXPECT_EQ(frame[287], 0u);
  // A row never reaches past the current margins.
  p->cgwsel = 0;
  p->ws_left = 4;
  std::fill(frame.begin(), frame.end(), 0xDEADBEEF);
  DrawLegacyLine(p.get(), frame, 288, 1);
  EXPECT_EQ(frame[11], 0xDEADBEEFu);
  EXPECT_EQ(frame[12], bg);
}

TEST(PpuLegacy, AnchorBandPinsTheLayerEdges) {
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  p->bgmode = 1;
  for (int k = 0; k < 8; ++k) PutSolidChar(p.get(), CharBaseOf(0) + 16 * (1 + k), 4, 1 + k);
  FillMap(p.get(), MapBaseOf(0), [](int x, int) { return MapEntry(1 + (x & 7), x >> 3, false); });
  p->tm = 0x01;
  p->ws_extra = p->ws_left = p->ws_right = 32;
  p->ws_anchor_band_start[0] = 1;
  p->ws_anchor_band_end[0] = 100;
  p->ws_anchor_band_x0[0] = 64;
  p->ws_anchor_band_x1[0] = 192;
  auto colour_of_column = [&](int u) {
    const int t = (u >> 3) & 31;
    return Px(p->cgram[16 * (t >> 3) + 1 + (t & 7)]);
  };
  std::vector<uint32_t> frame(320 * 224, 0);
  DrawLegacyLine(p.get(), frame, 320, 10);
  const uint32_t* row = frame.data() + 9 * 320;
  EXPECT_EQ(row[0], colour_of_column(0));      // x -32 samples layer column 0
  EXPECT_EQ(row[32 + 31], colour_of_column(63));
  EXPECT_EQ(row[32 + 40], Px(p->cgram[0]));    // the gap shows the backdrop
  EXPECT_EQ(row[32 + 100], colour_of_column(100));
  EXPECT_EQ(row[32 + 200], Px(p->cgram[0]));
  EXPECT_EQ(row[32 + 287], colour_of_column(255));
  // With the layer's window enabled the anchor band does not apply.
  p->tmw = 0x01;
  DrawLegacyLine(p.get(), frame, 320, 10);
  EXPECT_EQ(row[32 + 40], colour_of_column(40));
}

TEST(PpuLegacy, PixelLookUps) {
  // EXTBG: a plane pixel with bit 7 set is BG2 priority 1, in front of a priority-1
  // sprite; without bit 7 it is behind it.
  PpuPtr p = NewPpu();
  DistinctPalette(p.get());
  HideSprites(p.get());
  for (int i = 0; i < 64; ++i) p->vram[i] = static_cast<uint16_t>(0x85 << 8);  // tile 0: colour 0x85
  p->bgmode = 7;
  p->setini = 0x40;
  p->m7matrix[0] = p->m7matrix[3] = 0x100;
  p->tm = 0x12;  // BG2 and sprites
  PutSolidChar(p.get(), 0x0000 + 16 * 0x80, 4, 2);  // sprite tile 0x80 (name base 0)
  SetSprite(p.get(), 0, 10, 0, 0x80, 0, 1, false);
  std::vector<uint32_t> frame(256 * 224, 0);
  DrawLegacyLine(p.get(), frame, 256, 1);
  int r, g, b;
  EXPECT_EQ(ppu_resolve_pixel(p.get(), 12, 1, 0, &r, &g, &b), 1);  // BG2 in front
  EXPECT_EQ(r | g << 5 | b << 10, p->cgram[0x05]);                 // colour: the low 7 bits
  SetSprite(p.get(), 0, 10, 0, 0x80, 0, 2, false);
  DrawLegacyLine(p.get(), frame, 256, 1);
  EXPECT_EQ(ppu_resolve_pixel(p.get(), 12, 1, 0, &r, &g, &b), kPpuLayerObjNoMath);  // priority 2 in front
  for (int i = 0; i < 64; ++i) p->vram[i] = static_cast<uint16_t>(0x05 << 8);  // bit 7 clear: priority 0
  SetSprite(p.get(), 0, 10, 0, 0x80, 0, 0, false);
  DrawLegacyLine(p.get(), frame, 256, 1);
  EXPECT_EQ(ppu_resolve_pixel(p.get(), 12, 1, 0, &r, &g, &b), kPpuLayerObjNoMath);  // object 0 over BG2 low
  p->tm = 0x02;
  EXPECT_EQ(ppu_resolve_pixel(p.get(), 12, 1, 0, &r, &g, &b), 1);
  p->tm = 0x00;
  EXPECT_EQ(ppu_resolve_pixel(p.get(), 12, 1, 0, &r, &g, &b), kPpuLayerBackdrop);
  EXPECT_EQ(r | g << 5 | b << 10, p->cgram[0] & 0x7FFF);
  // Mode 1 with BG3 in front: a priority BG3 tile covers a priority-3 sprite.
  PpuPtr q = NewPpu();
  StandardLayout(q.get());
  HideSprites(q.get());
  q->bgmode = 0x09;
  PutSolidChar(q.get(), CharBaseOf(2) + 8, 2, 1);
  FillMap(q.get(), MapBaseOf(2), [](int, int) { return MapEntry(1, 0, true); });
  PutSolidChar(q.get(), 0x4000 + 16, 4, 1);
  SetSprite(q.get(), 0, 0, 0, 1, 0, 3, false);
  q->tm = 0x14;
  DrawLegacyLine(q.get(), frame, 256, 1);
  EXPECT_EQ(ppu_resolve_pixel(q.get(), 3, 1, 0, &r, &g, &b), 2);
  q->bgmode = 0x01;
  EXPECT_EQ(ppu_resolve_pixel(q.get(), 3, 1, 0, &r, &g, &b), kPpuLayerObjNoMath);
}

}  // namespace
