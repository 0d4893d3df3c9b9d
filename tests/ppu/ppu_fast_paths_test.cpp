// The line renderer's fast paths (tile-at-a-time decoding and stores, hi-res
// half-pixels gathered from plane words, the cached palette, the vector colour-math
// step, the vector sprite-range scan, whole-sprite sliver stores) against its long
// ways: random scenes in every mode are drawn twice, once with
// g_ppu_reference_render set, and the frames and the whole picture processor record
// afterwards must be identical.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"
#include "tests/ppu/ppu_fixture.h"

namespace {

struct SceneOpts {
  int mode = 0;
  int extra = 0;          // widescreen margin per side
  bool dense_sprites = false;
  bool mid_frame = true;  // scroll, CGRAM and brightness changes between lines
  bool bands = false;     // margin gaps, anchor bands, viewport insets
  bool dark = false;      // brightness 0 at the start
  bool overlays = false;  // overlay slots capture layers and a sprite range
  bool math = false;      // colour math with the sub screen on every layer
  int brightness = -1;    // INIDISP brightness of the whole frame, display on (-1: random)
  int math_kind = -1;     // CGADSUB bits 6-7 (half, subtract) with math (-1: random)
};

constexpr int kOverlayPitch = 1024 + 256;  // bytes: 320 pixels a row

// Random capture rectangles on all five overlay slots, each bound to its own surface
// (the caller's buffer of 5 x 224 rows).
void BindOverlays(Ppu* p, std::mt19937& rng, uint32_t* surfaces) {
  for (int s = 0; s < 5; ++s) {
    PpuBindOverlaySurface(p, s, surfaces + static_cast<size_t>(s) * 224 * kOverlayPitch / 4, kOverlayPitch, 224);
    const int x = static_cast<int>(rng() % 300) - 40, y = static_cast<int>(rng() % 200);
    PpuSetOverlayCapture(p, s, x, y, 1 + static_cast<int>(rng() % 200), 1 + static_cast<int>(rng() % 100),
                         static_cast<int>(rng() & 1));
  }
  const int start = static_cast<int>(rng() % 128);
  PpuSetOverlayOamRange(p, start, 1 + static_cast<int>(rng() % (128 - start)));
}

void NoEnhance(Ppu*, int, int, void*) {}

// A scene from the seed: every memory random, registers random within the mode.
void RandomScene(Ppu* p, std::mt19937& rng, const SceneOpts& o) {
  auto r = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (auto& w : p->vram) w = static_cast<uint16_t>(rng());
  for (auto& c : p->cgram) c = static_cast<uint16_t>(rng());
  for (auto& w : p->oam) w = static_cast<uint16_t>(rng());
  for (auto& b : p->high_oam) b = static_cast<uint8_t>(rng());
  if (o.dense_sprites) {
    // Crowd the sprites onto a few lines, so the 32-sprite and 34-sliver limits bite.
    const int y0 = static_cast<int>(r(200));
    for (int n = 0; n < 128; ++n)
      p->oam[2 * n] = static_cast<uint16_t>((p->oam[2 * n] & 0xFF) | ((y0 + r(24)) & 255) << 8);
  }
  p->inidisp = static_cast<uint8_t>(r(8) == 0 ? 0x80 | r(16) : r(16));
  if (o.dark) p->inidisp = 0;
  p->obsel = static_cast<uint8_t>(rng());
  p->oamaddl = static_cast<uint8_t>(rng());
  p->oamaddh = static_cast<uint8_t>(rng() & 0x81);
  p->bgmode = static_cast<uint8_t>((rng() & 0xF8) | o.mode);
  p->mosaic = static_cast<uint8_t>(r(3) == 0 ? rng() : 0);
  for (int l = 0; l < 4; ++l) {
    p->bgsc[l] = static_cast<uint8_t>(rng());
    p->hscroll[l] = static_cast<uint16_t>(rng() & 0x3FF);
    p->vscroll[l] = static_cast<uint16_t>(rng() & 0x3FF);
    p->windowsel[l] = l < 3 ? static_cast<uint8_t>(rng()) : 0;
    p->window[l] = static_cast<uint8_t>(rng());
  }
  p->bg12nba = static_cast<uint8_t>(rng());
  p->bg34nba = static_cast<uint8_t>(rng());
  p->m7sel = static_cast<uint8_t>(rng());
  for (auto& m : p->m7matrix) m = static_cast<int16_t>(rng());
  p->setini = static_cast<uint8_t>(rng() & 0x4B);
  p->fixed_color = static_cast<uint16_t>(rng() & 0x7FFF);
  p->wbgobjlog[0] = static_cast<uint8_t>(rng());
  p->wbgobjlog[1] = static_cast<uint8_t>(rng() & 15);
  p->tm = static_cast<uint8_t>(rng() & 0x1F);
  p->ts = static_cast<uint8_t>(rng() & 0x1F);
  p->tmw = static_cast<uint8_t>(r(2) ? rng() & 0x1F : 0);
  p->tsw = static_cast<uint8_t>(r(2) ? rng() & 0x1F : 0);
  p->cgwsel = static_cast<uint8_t>(r(3) ? rng() : (rng() & 0x0F) | 0x30);  // the last: no colour math
  p->cgadsub = static_cast<uint8_t>(r(3) ? rng() : 0);
  if (o.math) {
    p->cgwsel = static_cast<uint8_t>(0x02 | (rng() & 0x01));
    p->cgadsub = static_cast<uint8_t>(0x3F | (rng() & 0xC0));
    p->ts = static_cast<uint8_t>(0x10 | (rng() & 0x0F));
    if (o.math_kind >= 0) p->cgadsub = static_cast<uint8_t>(0x3F | o.math_kind << 6);
  }
  if (o.brightness >= 0) p->inidisp = static_cast<uint8_t>(o.brightness);
  if (o.extra) {
    PpuSetExtraSpace(p, static_cast<uint32_t>(o.extra));
    if (o.bands) {
      for (int l = 0; l < 4; ++l) {
        if (r(2)) PpuSetWidescreenLayerMarginGap(p, l, static_cast<int>(r(40)), static_cast<int>(r(40)));
        if (r(3) == 0) PpuSetWidescreenLayerViewportInset(p, l, static_cast<int>(r(30)), static_cast<int>(r(30)));
      }
      const int l = static_cast<int>(r(4));
      const int x0 = 1 + static_cast<int>(r(120));
      PpuSetWidescreenLayerAnchorBand(p, l, static_cast<int>(r(100)), 100 + static_cast<int>(r(125)), x0,
                                      x0 + 1 + static_cast<int>(r(120)));
      PpuSetWidescreenHudSplit(p, static_cast<int>(r(60)), static_cast<int>(r(100)), 100 + static_cast<int>(r(156)));
      PpuSetWidescreenBg3Widen(p, static_cast<int>(r(100)));
      if (r(2)) PpuSetWidescreenLineEnhancer(p, NoEnhance, nullptr);
    }
  }
}

// Per-line changes a game makes with raster effects.
void MidFrame(Ppu* p, int line, std::mt19937& rng) {
  if (line % 7 == 0) p->hscroll[line & 3] = static_cast<uint16_t>(rng() & 0x3FF);
  if (line % 11 == 0) p->cgram[rng() & 255] = static_cast<uint16_t>(rng());
  if (line % 29 == 0) p->inidisp = static_cast<uint8_t>((p->inidisp & 0x80) | (rng() & 15));
  if (line % 53 == 0) p->inidisp ^= 0x80;
  if (line % 37 == 0) p->oam[rng() & 255] = static_cast<uint16_t>(rng());
  if (line % 41 == 0) p->cgadsub ^= static_cast<uint8_t>(1 << (rng() & 7));
  if (line % 67 == 0) p->bgmode ^= 1;  // 0 and 1, 2 and 3, and so on
}

// Draws `frames` frames of the scene; the per-line changes come from their own seed,
// so both runs see the same ones.
std::vector<uint32_t> Draw(Ppu* p, const SceneOpts& o, uint32_t seed, int frames) {
  const int width = 256 + 2 * p->ws_extra;
  std::vector<uint32_t> px(static_cast<size_t>(width) * 224 * frames, 0xDEADBEEF);
  std::mt19937 rng(seed);
  for (int f = 0; f < frames; ++f) {
    PpuBeginDrawing(p, px.data() + static_cast<size_t>(width) * 224 * f, static_cast<size_t>(width) * 4,
                    kPpuRenderLayered);
    for (int l = 0; l <= 224; ++l) {
      if (o.mid_frame && l > 0) MidFrame(p, l, rng);
      ppu_runLine(p, l);
    }
  }
  return px;
}

// The record after a run, with the render target (a per-run buffer) left out.
std::vector<uint8_t> Record(const Ppu* p) {
  Ppu copy;
  std::memcpy(&copy, p, sizeof copy);
  copy.render_target = nullptr;
  for (auto& o : copy.overlay_pixels) o = nullptr;
  std::vector<uint8_t> b(sizeof copy);
  std::memcpy(b.data(), &copy, sizeof copy);
  return b;
}

// Both ways from one scene: true when frames and records agree; counts the first
// differing pixel for the message.
::testing::AssertionResult SameBothWays(const SceneOpts& o, uint32_t seed, int frames = 2) {
  PpuPtr fast = make_ppu(), ref = make_ppu();
  std::mt19937 rng(seed);
  RandomScene(fast.get(), rng, o);
  std::vector<uint32_t> fast_surfaces(5 * 224 * kOverlayPitch / 4), ref_surfaces(fast_surfaces.size());
  if (o.overlays) BindOverlays(fast.get(), rng, fast_surfaces.data());
  std::memcpy(ref.get(), fast.get(), sizeof(Ppu));
  for (int s = 0; s < 5 && o.overlays; ++s)
    ref->overlay_pixels[s] = ref_surfaces.data() + (fast->overlay_pixels[s] - fast_surfaces.data());
  g_ppu_reference_render = true;
  const std::vector<uint32_t> want = Draw(ref.get(), o, seed ^ 0x5A5A, frames);
  g_ppu_reference_render = false;
  const std::vector<uint32_t> got = Draw(fast.get(), o, seed ^ 0x5A5A, frames);
  if (fast_surfaces != ref_surfaces) return ::testing::AssertionFailure() << "overlay surfaces differ";
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return ::testing::AssertionFailure() << "pixel " << i << " differs: " << std::hex << got[i] << " != " << want[i];
  if (Record(fast.get()) != Record(ref.get())) return ::testing::AssertionFailure() << "picture processor records differ";
  return ::testing::AssertionSuccess();
}

class FastPathTest : public ::testing::Test {
 protected:
  void TearDown() override { g_ppu_reference_render = false; }
};

TEST_F(FastPathTest, EveryModeMatchesTheLongWay) {
  for (int mode = 0; mode < 8; ++mode)
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SceneOpts o;
      o.mode = mode;
      EXPECT_TRUE(SameBothWays(o, seed * 131 + mode)) << "mode " << mode << " seed " << seed;
    }
}

TEST_F(FastPathTest, ColourMathOverTheSubScreenMatchesTheLongWay) {
  for (int mode = 0; mode < 8; ++mode)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SceneOpts o;
      o.mode = mode;
      o.math = true;
      o.extra = seed == 4 ? 24 : 0;
      EXPECT_TRUE(SameBothWays(o, seed * 71 + mode)) << "mode " << mode << " seed " << seed;
    }
}

TEST_F(FastPathTest, EveryBrightnessUnderEachKindOfColourMathMatchesTheLongWay) {
  // The vector colour-math step computes the brightness table's entries: each of the
  // sixteen levels under add, add-half, subtract and subtract-half, in a mode with 256
  // columns and in hi-res (whose columns average two half-pixels).
  for (int mode : {1, 5})
    for (int kind = 0; kind < 4; ++kind)
      for (int b = 0; b < 16; ++b) {
        SceneOpts o;
        o.mode = mode;
        o.math = true;
        o.math_kind = kind;
        o.brightness = b;
        o.mid_frame = false;
        EXPECT_TRUE(SameBothWays(o, static_cast<uint32_t>(b * 4 + kind + mode * 64), 1))
            << "mode " << mode << " math " << kind << " brightness " << b;
      }
}

TEST_F(FastPathTest, StaticScenesMatchTheLongWay) {
  // No per-line changes: the cached palette serves whole frames.
  for (int mode = 0; mode < 8; ++mode)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SceneOpts o;
      o.mode = mode;
      o.mid_frame = false;
      EXPECT_TRUE(SameBothWays(o, seed * 17 + mode, 3)) << "mode " << mode << " seed " << seed;
    }
}

TEST_F(FastPathTest, DarkLinesMatchTheLongWay) {
  // Brightness 0 from the start and turned on and off between lines (every 29th).
  for (int mode = 0; mode < 8; ++mode)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SceneOpts o;
      o.mode = mode;
      o.extra = seed & 1 ? 0 : 48;
      o.dark = true;
      EXPECT_TRUE(SameBothWays(o, seed * 13 + mode * 7)) << "mode " << mode << " seed " << seed;
    }
}

TEST_F(FastPathTest, ABrightnessTableWithOneLitEntryIsNotBlack) {
  // A table that is not the built one (as a damaged or hand-made record may hold): one
  // non-zero entry among the 127 is enough to take the long way's colours.
  for (int lit = 0; lit < 127; ++lit) {
    std::mt19937 rng(static_cast<uint32_t>(lit) + 1);
    SceneOpts o;
    o.mode = lit & 1;
    o.mid_frame = false;
    PpuPtr fast = make_ppu(), ref = make_ppu();
    RandomScene(fast.get(), rng, o);
    fast->inidisp = 0;
    fast->brightness_cache = 0;
    std::memset(fast->brightness_table, 0, sizeof fast->brightness_table);
    fast->brightness_table[lit] = 0xFF;
    std::memcpy(ref.get(), fast.get(), sizeof(Ppu));
    std::vector<uint32_t> want(256 * 224, 1), got(256 * 224, 2);
    g_ppu_reference_render = true;
    PpuBeginDrawing(ref.get(), want.data(), 1024, kPpuRenderLayered);
    ppu_runLine(ref.get(), 0);
    for (int l = 1; l <= 224; ++l) ppu_runLine(ref.get(), l);
    g_ppu_reference_render = false;
    PpuBeginDrawing(fast.get(), got.data(), 1024, kPpuRenderLayered);
    ppu_runLine(fast.get(), 0);
    for (int l = 1; l <= 224; ++l) ppu_runLine(fast.get(), l);
    EXPECT_EQ(want, got) << "lit entry " << lit;
  }
}

TEST_F(FastPathTest, CrowdedSpritesMatchTheLongWay) {
  for (int mode = 0; mode < 8; ++mode)
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SceneOpts o;
      o.mode = mode;
      o.dense_sprites = true;
      o.overlays = seed % 2 == 0;
      o.extra = seed % 3 == 0 ? 32 : 0;
      EXPECT_TRUE(SameBothWays(o, seed * 7 + mode * 1000)) << "mode " << mode << " seed " << seed;
    }
}

TEST_F(FastPathTest, WidescreenMarginsAndBandsMatchTheLongWay) {
  const int extras[] = {16, 64, 272};
  for (int mode = 0; mode < 8; ++mode)
    for (int extra : extras)
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SceneOpts o;
        o.mode = mode;
        o.extra = extra;
        o.bands = seed != 1;
        o.overlays = seed == 3;
        EXPECT_TRUE(SameBothWays(o, seed * 31 + static_cast<uint32_t>(extra) + mode * 100))
            << "mode " << mode << " extra " << extra << " seed " << seed;
      }
}

TEST_F(FastPathTest, PlainRenderersKeepTheStoreRuleOverAnyLine) {
  // The renderers called straight, over line buffers of random entries and with random
  // priority words, so that every comparison of the store rule is met.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    SceneOpts o;
    o.mode = seed & 1;
    o.extra = (seed % 3) * 40;
    o.bands = seed % 5 == 0;
    PpuPtr p = make_ppu();
    RandomScene(p.get(), rng, o);
    const int layer = static_cast<int>(rng() % 4), line = 1 + static_cast<int>(rng() % 224);
    const uint16_t hi = static_cast<uint16_t>(rng()), lo = static_cast<uint16_t>(rng());
    uint16_t start[kPpuLineEntries];
    for (auto& e : start) e = static_cast<uint16_t>(rng());
    for (int bpp : {2, 4}) {
      uint16_t want[kPpuLineEntries], got[kPpuLineEntries];
      std::memcpy(want, start, sizeof want);
      std::memcpy(got, start, sizeof got);
      auto draw = bpp == 2 ? PpuDrawBackground_2bpp : PpuDrawBackground_4bpp;
      g_ppu_reference_render = true;
      draw(p.get(), want, line, 0, layer, hi, lo);
      g_ppu_reference_render = false;
      draw(p.get(), got, line, 0, layer, hi, lo);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << "seed " << seed << " bpp " << bpp;
      // 16x16 tiles over the same line.
      g_ppu_reference_render = true;
      PpuDrawBackgroundBig(p.get(), want, line, 0, layer, bpp, hi, lo, false);
      g_ppu_reference_render = false;
      PpuDrawBackgroundBig(p.get(), got, line, 0, layer, bpp, hi, lo, false);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << "seed " << seed << " bpp " << bpp << " 16x16";
    }
  }
}

}  // namespace
