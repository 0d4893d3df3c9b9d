// Golden widescreen frames, 400 columns (72-pixel margins): a scrolling level in mode 1
// with a parallax background, a HUD split on BG3, HUD sprites pushed to the edges and
// the world-tile shadow filling the right margin ahead of what the game has loaded; and
// a frame of band mappings (repeat, world mirror, stretch, elastic, anchor). The scene is
// driven the way a game and its plug-in would: tilemap columns streamed through the data
// port as the camera moves, the shadow told the camera each frame.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_widescreen.h"
#include "ppu/ppu_ws_shadow.h"
#include "tests/ppu/ppu_render_scene.h"
#include "tests/support/golden_image.h"

namespace {

using namespace scene;

constexpr int kWidth = 400, kExtra = 72;
constexpr uint32_t kBg1Map = 0x6000, kBg2Map = 0x6800, kBg3Map = 0x6C00;

int GroundTop(int col) {
  static const int kStep[6] = {0, 0, 1, 2, 2, 1};
  return 23 - kStep[(col / 6) % 6];
}

// The level: ground with grass and hills, brick platforms, rings, pillars.
uint16_t Level(int col, int row) {
  const int top = GroundTop(col);
  if (row > top) return MapEntry(1, 3, false);
  if (row == top) return MapEntry(2, 2, false);
  const int m = col % 20;
  if (row == 16 && m >= 8 && m <= 12) return MapEntry(3, 1, false);
  if (row == 13 && m >= 9 && m <= 11) return MapEntry(4, 3, true);
  if (col % 37 == 30 && row >= top - 5) return MapEntry(5, 6, false);
  return 0;
}

void LevelTiles(Ppu* p) {
  const uint32_t b = 0x1000;
  PutCharFn(p, b + 16 * 1, 4, [](int r, int c) { return 2 + ((r * 3 + c * 5 + (r ^ c)) % 4); });        // dirt
  PutCharFn(p, b + 16 * 2, 4, [](int r, int c) { return r < 3 ? 9 + (c + r) % 3 : 2 + (r + c) % 4; });  // grass
  PutCharFn(p, b + 16 * 3, 4, [](int r, int c) { return (r == 3 || r == 7 || (c == (r < 4 ? 0 : 4))) ? 3 : 10; });
  PutCharFn(p, b + 16 * 4, 4, [](int r, int c) {
    const int d = (2 * r - 7) * (2 * r - 7) + (2 * c - 7) * (2 * c - 7);
    return d < 16 ? 0 : d < 50 ? 14 : 0;
  });
  PutCharFn(p, b + 16 * 5, 4, [](int, int c) { return 4 + (c < 4 ? c : 7 - c) * 2; });  // pillar
}

// Sky, clouds and far hills on BG2 (32 columns, half the camera's speed).
void Background(Ppu* p) {
  const uint32_t b = 0x2000;
  PutCharFn(p, b + 16 * 1, 4, [](int r, int c) { return (r + c) % 5 == 0 ? 0 : 13 + (r & 1); });  // cloud
  PutCharFn(p, b + 16 * 2, 4, [](int r, int) { return 3 + r / 2; });                             // hill
  FillMap(p, kBg2Map, [](int x, int y) -> uint16_t {
    if (y >= 4 && y <= 5 && (x % 11) < 4 + (y & 1)) return MapEntry(1, 7, false);
    const int hill = 17 + ((x / 5) % 3 == 1 ? -2 : 0);
    if (y >= hill) return MapEntry(2, 6, false);
    return 0;
  });
}

// BG3 HUD: a gauge on the left (columns 1-8) and a counter on the right (23-30), three rows.
void Hud(Ppu* p) {
  const uint32_t b = 0x3000;
  PutCharFn(p, b + 8 * 1, 2, [](int r, int c) { return (r == 0 || r == 7 || c == 0) ? 3 : 1 + (c & 1); });
  PutCharFn(p, b + 8 * 2, 2, [](int r, int c) { return (r + c) % 3 == 0 ? 0 : 2; });
  FillMap(p, kBg3Map, [](int x, int y) -> uint16_t {
    if (y < 3 && x >= 1 && x <= 8) return MapEntry(1, 1, false);  // behind the HUD icons
    if (y < 3 && x >= 23 && x <= 30) return MapEntry(2, 2, true);
    return 0;
  });
}

// Sprites: HUD icons 0-3 (two each side), the player, enemies at world positions.
void PlaceSprites(Ppu* p, int camera) {
  SetSprite(p, 0, 20, 6, 0x22, 5, 3, false);
  SetSprite(p, 1, 40, 6, 0x22, 5, 3, false);
  SetSprite(p, 2, 200, 6, 0x24, 6, 3, false);
  SetSprite(p, 3, 224, 6, 0x24, 6, 3, false);
  SetSprite(p, 4, 150, 152, 0x00, 4, 2, true);
  const int enemies[3] = {camera - 40, camera + 300, camera + 180};
  for (int i = 0; i < 3; ++i) {
    const int x = enemies[i] - camera;
    SetSprite(p, 5 + i, x & 511, 160 - 8 * i, 0x44, 7, 2, true);
  }
}

void PortWrite(Ppu* p, uint16_t addr, uint16_t word) {
  ppu_write(p, 0x16, static_cast<uint8_t>(addr));
  ppu_write(p, 0x17, static_cast<uint8_t>(addr >> 8));
  ppu_write(p, 0x18, static_cast<uint8_t>(word));
  ppu_write(p, 0x19, static_cast<uint8_t>(word >> 8));
}

// BG1's 64-column map: world column c lives in map column c & 63.
uint16_t Bg1Slot(int col, int row) {
  return static_cast<uint16_t>(kBg1Map + ((col & 32) ? 0x400 : 0) + (row & 31) * 32 + (col & 31));
}

class WidescreenScroll : public testing::Test {
 protected:
  void SetUp() override {
    WsShadowFreeForTest();
    p = NewPpu();
    NicePalette(p.get());
    p->cgram[0] = Rgb(14, 20, 30);  // sky
    HideSprites(p.get());
    p->bgmode = 0x09;  // mode 1, BG3 in front
    p->bg12nba = 0x21;
    p->bg34nba = 0x03;
    p->bgsc[0] = (kBg1Map >> 8) | 1;
    p->bgsc[1] = kBg2Map >> 8;
    p->bgsc[2] = kBg3Map >> 8;
    p->obsel = 0x62;  // sprites 16 and 32 at 0x4000
    LevelTiles(p.get());
    Background(p.get());
    Hud(p.get());
    SpriteSheet(p.get());
    p->tm = 0x17;
    ppu_write(p.get(), 0x15, 0x80);  // VMAIN: step after the high byte
    // The game loaded the columns around the camera's start.
    for (int c = camera_ / 8 - 31; c <= camera_ / 8 + 32; ++c)
      for (int r = 0; r < 32; ++r) p->vram[Bg1Slot(c, r)] = Level(c, r);
  }
  void TearDown() override { WsShadowFreeForTest(); }

  // One game frame: the camera moves, the column entering on the right is streamed in,
  // the plug-in prefills the shadow ahead, the shadow takes the frame.
  void Step(int dx) {
    const int before = camera_ / 8;
    camera_ += dx;
    for (int c = before + 1; c <= camera_ / 8; ++c)
      for (int r = 0; r < 32; ++r) PortWrite(p.get(), Bg1Slot(c + 31, r), Level(c + 31, r));
    p->hscroll[0] = static_cast<uint16_t>(camera_ & 0x3FF);
    p->hscroll[1] = static_cast<uint16_t>((camera_ / 2) & 0x3FF);
    WsShadowSetWorld(0, static_cast<uint32_t>(camera_), 0);
    if (shadow_)
      for (int c = camera_ / 8 + 32; c <= camera_ / 8 + 32 + kExtra / 8 + 1; ++c)
        for (int r = 0; r < 28; ++r) WsShadowPrefillTile(0, c, r, Level(c, r));
    WsShadowFrame(p.get());
  }

  // Draws a frame into frame_ (kept bound: later single lines draw into it too).
  const std::vector<uint32_t>& Render() {
    std::vector<uint32_t>& frame = frame_;
    frame.assign(static_cast<size_t>(kWidth) * 224, 0);
    PpuSetExtraSpace(p.get(), kExtra);
    PpuSetWidescreenHudAlwaysVisible(p.get(), 1);
    PpuSetWidescreenHudSplit(p.get(), 25, 80, 176);
    PpuSetWsHudOamShiftRange(p.get(), 0, 4);
    PlaceSprites(p.get(), camera_);
    PpuBeginDrawing(p.get(), frame.data(), kWidth * 4, kPpuRenderLayered);
    for (int l = 0; l <= 224; ++l) ppu_runLine(p.get(), l);
    return frame;
  }
  std::vector<uint32_t> frame_;

  // Margin columns on one side whose BG1 entries disagree with the level (lines 130-220,
  // where every level tile is opaque; columns under sprites are skipped).
  int MarginMismatches(bool right) {
    int wrong = 0;
    for (int line = 130; line <= 220; line += 6) {
      ppu_runLine(p.get(), line);
      const int x0 = right ? 256 : -kExtra, x1 = right ? 256 + kExtra : 0;
      for (int x = x0; x < x1; ++x) {
        const uint16_t e = p->main_line[kPpuLineOrigin + x];
        const int id = (e >> 8) & 15;
        if (id == 4 || id == 6) continue;
        const uint16_t want = Level((camera_ + x) >> 3, line >> 3);
        const bool ok = want ? (id == 0 && ((e >> 4) & 7) == ((want >> 10) & 7)) : id != 0;
        wrong += !ok;
      }
    }
    return wrong;
  }

  PpuPtr p;
  int camera_ = 600;
  bool shadow_ = true;
};

TEST_F(WidescreenScroll, GoldenFrames) {
  Step(0);
  const std::vector<uint32_t> f0 = Render();
  EXPECT_TRUE(golden::MatchesGolden("widescreen_400_scroll_frame0", f0.data(), kWidth, 224, kWidth, 0xda48bc8b34c574b2ull));
  for (int i = 0; i < 90; ++i) Step(2);
  const std::vector<uint32_t> f90 = Render();
  EXPECT_TRUE(golden::MatchesGolden("widescreen_400_scroll_frame90", f90.data(), kWidth, 224, kWidth, 0x4908eafe2a763489ull));
  // Both margins show the level: the left from the tilemap, the right from the shadow.
  EXPECT_EQ(MarginMismatches(false), 0);
  EXPECT_EQ(MarginMismatches(true), 0);
}

// Without the shadow the right margin shows whatever the tilemap slots hold: the columns
// the camera left behind, not the level ahead.
TEST_F(WidescreenScroll, RightMarginNeedsTheShadow) {
  shadow_ = false;
  for (int i = 0; i < 90; ++i) Step(2);
  Render();
  EXPECT_EQ(MarginMismatches(false), 0);
  EXPECT_GT(MarginMismatches(true), 0);
}

// One frame, five bands of lines on BG1: repeat (lines 1-44), world mirror at picture
// columns 40 and 216 (45-88), stretch (89-132), elastic split with the outer 64 columns
// stretched into the margins (133-176), anchor band pinning columns 0-63 and 192-255 to
// the edges (177-224). BG1's tiles carry a palette per 32 columns, so each mapping shows.
TEST(WidescreenBands, GoldenFrame) {
  PpuPtr p = NewPpu();
  NicePalette(p.get());
  HideSprites(p.get());
  StandardLayout(p.get());
  p->bgmode = 1;
  StandardTiles(p.get(), 0, 4);
  FillMap(p.get(), MapBaseOf(0), [](int x, int y) { return MapEntry(1 + (x + y) % 5, (x / 4) & 7, false); });
  p->hscroll[0] = 100;
  p->tm = 0x01;
  PpuSetExtraSpace(p.get(), kExtra);
  PpuSetWidescreenLayerRepeatBand(p.get(), 0, 1, 45);
  PpuSetWidescreenLayerWorldMirrorBand(p.get(), 0, 45, 89, 100 + 40, 100 + 216);
  PpuSetWidescreenLayerStretchBand(p.get(), 0, 89, 133);
  ASSERT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(p.get(), 0, 0, 133, 177, 0, 64, 192, 256));
  PpuSetWidescreenLayerAnchorBand(p.get(), 0, 177, 225, 64, 192);
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * 224, 0);
  PpuBeginDrawing(p.get(), frame.data(), kWidth * 4, kPpuRenderLayered);
  for (int l = 0; l <= 224; ++l) ppu_runLine(p.get(), l);
  EXPECT_TRUE(golden::MatchesGolden("widescreen_400_bands", frame.data(), kWidth, 224, kWidth, 0x4b06db021cacc849ull));
}

}  // namespace
