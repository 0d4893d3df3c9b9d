// World-tile shadow: VRAM writes mapped to world cells, frame capture, prefill, force and
// respect-writes, the periodic fold, retain-history shifts from a recorded tilemap
// sequence, and the renderer drawing margin tiles from the shadow.
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_ws_shadow.h"
#include "runtime/console/snes.h"
#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;

class WsShadow : public testing::Test {
 protected:
  void SetUp() override {
    WsShadowFreeForTest();
    snes_frame_counter = 100;
    p = NewPpu();
    p->bgsc[0] = 0x18;  // BG1 map at word 0x1800, 32 columns
  }
  void TearDown() override { WsShadowFreeForTest(); }
  // Writes a tilemap word through the data port (VMAIN steps after the high byte).
  void PortWrite(uint16_t addr, uint16_t word) {
    ppu_write(p.get(), 0x15, 0x80);
    ppu_write(p.get(), 0x16, static_cast<uint8_t>(addr));
    ppu_write(p.get(), 0x17, static_cast<uint8_t>(addr >> 8));
    ppu_write(p.get(), 0x18, static_cast<uint8_t>(word));
    ppu_write(p.get(), 0x19, static_cast<uint8_t>(word >> 8));
  }
  uint16_t Cell(int col, int row) {
    uint16_t t = 0xFFFF;
    return WsShadowLookupWorldTile(0, col, row, &t) ? t : 0xFFFF;
  }
  PpuPtr p;
};

TEST_F(WsShadow, VramWritesLandAtTheirWorldColumns) {
  p->bgsc[0] = 0x18 | 1;  // 64 columns: screens at 0x1800 and 0x1C00
  WsShadowSetWorld(0, 900, 0);
  WsShadowSetWorld(0, 1000, 0);  // moving east: direction +1
  WsShadowFrame(p.get());
  ASSERT_TRUE(WsShadowLayerActive(0));
  // World x 1,000 with 8-pixel tiles is block 3 of 32 columns (an odd block on screen 1).
  PortWrite(0x1800 + 5, 0x1234);          // screen 0 differs from the block's bit: block 4
  PortWrite(0x1C00 + 5, 0x2345);          // screen 1 matches: block 3
  PortWrite(0x1800 + 3 * 32 + 7, 0x3456);  // map row 3
  EXPECT_EQ(Cell(133, 0), 0x1234);
  EXPECT_EQ(Cell(101, 0), 0x2345);
  EXPECT_EQ(Cell(135, 3), 0x3456);
  uint16_t t;
  EXPECT_EQ(WsShadowDebugCell(0, 101, 0, &t), 1);  // seen, not guessed
  // Rows wrap to the first row at or after the camera's: world y 40 rows down.
  WsShadowSetWorld(0, 1000, 40 * 8);
  WsShadowFrame(p.get());
  PortWrite(0x1800 + 2 * 32 + 1, 0x0777);  // map row 2: world row 66 (>= 40, 66 mod 32 = 2)
  EXPECT_EQ(Cell(129, 66), 0x0777);
  // Writes outside the tilemap, or while the layer is not active, are ignored.
  PortWrite(0x3000, 0x0999);
  WsShadowFrame(p.get());  // no SetWorld this frame: inactive
  EXPECT_FALSE(WsShadowLayerActive(0));
  PortWrite(0x1800 + 5, 0x0555);
  EXPECT_EQ(Cell(133, 0), 0x1234);
}

TEST_F(WsShadow, FrameCaptureAndMarginLookups) {
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) p->vram[0x1800 + r * 32 + c] = static_cast<uint16_t>(0x0400 | (r * 32 + c));
  WsShadowSetWorld(0, 80, 16);  // world column 10, row 2; scroll the same
  WsShadowFrame(p.get());
  // Visible tilemap column c shows world column 10 + c.
  EXPECT_EQ(Cell(10, 2), 0x0400 | (2 * 32 + 10));
  EXPECT_EQ(Cell(41, 30), 0x0400 | (30 * 32 + (41 & 31)));  // map row 2 + 28
  EXPECT_EQ(Cell(9, 2), 0xFFFF);  // left of the view: never seen
  // The renderer's query: inside the picture the VRAM tile stays.
  EXPECT_EQ(WsShadowTile(0, 8, 16, 80, 0x1800, 0xABCD), 0xABCD);
  // A margin tile column at x = -8 is world column 9: unknown, so VRAM; then prefilled.
  EXPECT_EQ(WsShadowTile(0, -8, 16, 80, 0x1800, 0xABCD), 0xABCD);
  WsShadowPrefillTile(0, 9, 2, 0x0111);
  EXPECT_EQ(WsShadowTile(0, -8, 16, 80, 0x1800, 0xABCD), 0x0111);
  uint16_t t;
  EXPECT_EQ(WsShadowDebugCell(0, 9, 2, &t), 2);
  WsShadowPrefillTile(0, 9, 2, 0x0112);  // a guess may replace a guess
  EXPECT_EQ(Cell(9, 2), 0x0112);
  WsShadowPrefillTile(0, 10, 2, 0x0113);  // but not a seen cell
  EXPECT_EQ(Cell(10, 2), 0x0400 | (2 * 32 + 10));
  uint64_t stats[kWsShadowStats];
  WsShadowGetMarginStats(0, stats);
  EXPECT_EQ(stats[0], 1u);  // left hit
  EXPECT_EQ(stats[1], 1u);  // left miss
  EXPECT_EQ(stats[4], 1u);  // prefill
  EXPECT_EQ(stats[5], 1u);  // guess replacement
  EXPECT_EQ(stats[10], 1u);  // left fallback to VRAM
  WsShadowGetMarginStats(2, stats);
  EXPECT_EQ(stats[0], 0u);
  // A blank tile fills unknown margin cells before VRAM does.
  WsShadowSetBlankTile(0, 0x0042);
  EXPECT_EQ(WsShadowTile(0, -8, 16, 80, 0x1800, 0xABCD), 0x0112);  // known: the world tile
  EXPECT_EQ(WsShadowTile(0, 600, 16, 80, 0x1800, 0xABCD), 0x0042);       // unknown: the blank tile
  WsShadowSetBlankTile(0, 70000);
  EXPECT_EQ(WsShadowTile(0, 600, 16, 80, 0x1800, 0xABCD), 0xABCD);
}

TEST_F(WsShadow, PrefillShowsUntilTheGameWritesTheCell) {
  WsShadowSetWorld(0, 8, 0);  // the view starts at world column 1: column 0 is never captured
  WsShadowFrame(p.get());
  WsShadowPrefillTile(0, 0, 1, 0x0BBB);
  uint16_t t;
  ASSERT_EQ(WsShadowDebugCell(0, 0, 1, &t), 2);
  // The tile column at x = -8 on layer row 8 is world cell (0, 1).
  EXPECT_EQ(WsShadowTile(0, -8, 8, 8, 0x1800 + 32, 0x0000), 0x0BBB);
  PortWrite(0x1800 + 32 + 0, 0x0CCC);  // the game writes that cell (block 0, map row 1)
  EXPECT_EQ(WsShadowDebugCell(0, 0, 1, &t), 1);
  EXPECT_EQ(t, 0x0CCC);
  EXPECT_EQ(WsShadowTile(0, -8, 8, 8, 0x1800 + 32, 0x0000), 0x0CCC);
  WsShadowPrefillTile(0, 0, 1, 0x0DDD);  // a seen cell keeps the game's tile
  EXPECT_EQ(Cell(0, 1), 0x0CCC);
}

TEST_F(WsShadow, ForceRespectsRecentGameWrites) {
  WsShadowSetRespectGameWrites(0, 10);
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p.get());
  snes_frame_counter = 300;
  PortWrite(0x1800 + 4, 0x0101);  // world column 4, row 0, tagged at frame 300
  snes_frame_counter = 310;
  WsShadowForceTile(0, 4, 0, 0x0202);  // within 10 frames: kept
  EXPECT_EQ(Cell(4, 0), 0x0101);
  snes_frame_counter = 311;
  WsShadowForceTile(0, 4, 0, 0x0202);
  EXPECT_EQ(Cell(4, 0), 0x0202);
  uint16_t t;
  EXPECT_EQ(WsShadowDebugCell(0, 4, 0, &t), 1);  // forced cells are not guesses
  // Without respect, a force always lands; out-of-range cells are ignored.
  WsShadowSetRespectGameWrites(0, 0);
  PortWrite(0x1800 + 5, 0x0303);
  WsShadowForceTile(0, 5, 0, 0x0404);
  EXPECT_EQ(Cell(5, 0), 0x0404);
  WsShadowForceTile(0, 4096, 0, 0x0505);
  WsShadowForceTile(0, -1, 0, 0x0505);
  WsShadowInvalidateTile(0, 5, 0);
  EXPECT_EQ(Cell(5, 0), 0xFFFF);
  // West-viewport edits only act in retain mode.
  WsShadowForceWestViewportTile(0, 1, 1, 0x0606);
  EXPECT_EQ(Cell(1, 1), 0x0000);  // the frame capture's word, unchanged
  // The clamp of the settings.
  WsShadowSetRespectGameWrites(0, 999);
  snes_frame_counter = 400;
  PortWrite(0x1800 + 6, 0x0707);
  snes_frame_counter = 400 + 250;
  WsShadowForceTile(0, 6, 0, 0x0808);
  EXPECT_EQ(Cell(6, 0), 0x0707);
}

TEST_F(WsShadow, PeriodicFoldRepeatsTheTilemapRow) {
  p->bgsc[0] = 0x18 | 1;  // 64 columns
  for (int c = 0; c < 32; ++c) p->vram[0x1800 + c] = static_cast<uint16_t>(1 + c % 4);  // period 4
  for (int c = 0; c < 32; ++c) p->vram[0x1800 + 32 + c] = static_cast<uint16_t>(1 + (c * 7) % 11);  // none
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(p.get());
  ASSERT_TRUE(WsShadowLayerActive(0));  // the fold alone makes the layer active
  // Column x = -8 with no scroll reads map column 63 (screen 1): beyond the 32 columns
  // shown, so the row continues with its period: column 0 + 63 mod 4 = 3.
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1C00 + 31, 0x0000), 4);
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, 0x1C00 + 30, 0x0000), 3);
  // Column 256 reads map column 32 (screen 1, column 0): k = 32, fold to column 0.
  EXPECT_EQ(WsShadowTile(0, 256, 0, 0, 0x1C00, 0x0000), 1);
  // Within the 32 columns from the start column the VRAM tile stays.
  EXPECT_EQ(WsShadowTile(0, -8, 0, 8, 0x1800 + 0, 0x0099), 0x0099);
  // A row without a period falls back to VRAM.
  EXPECT_EQ(WsShadowTile(0, -8, 8, 0, 0x1C00 + 32 + 31, 0x0077), 0x0077);
  // Inside the picture nothing changes.
  EXPECT_EQ(WsShadowTile(0, 8, 0, 0, 0x1C00 + 31, 0x0055), 0x0055);
  uint64_t stats[kWsShadowStats];
  WsShadowGetMarginStats(0, stats);
  EXPECT_EQ(stats[6], 2u);  // left fold hits
  EXPECT_EQ(stats[7], 1u);  // right fold hit
  // The fold lasts one frame unless asked again.
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p.get());
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1C00 + 31, 0x0000), 0x0000);
}

// A level whose tiles name their world cell; row 20 is a solid floor, the rest sparse.
uint16_t Level(int col, int row) {
  if (row == 20) return static_cast<uint16_t>(0x0100 | (col & 0xFF));
  if ((col * 5 + row * 3) % 7 == 0) return static_cast<uint16_t>(0x1000 | (row << 6) | (col & 63));
  return 0;
}

TEST_F(WsShadow, RetainHistoryShiftsTheWestColumnsWithTheLevel) {
  WsShadowSetRetainHistory(0, 1);
  // The game keeps its tilemap window still and moves the level through it: map row r
  // shows level row r + lift, map column (W + c) & 31 shows world column W + c.
  const auto show = [&](int W, int lift) {
    for (int c = 0; c < 32; ++c)
      for (int r = 0; r < 32; ++r) p->vram[0x1800 + r * 32 + ((W + c) & 31)] = Level(W + c, r + lift);
  };
  int W = 40;
  for (int f = 0; f < 4; ++f, ++W) {  // the camera moves east a column per frame
    show(W, 0);
    WsShadowSetWorld(0, static_cast<uint32_t>(W * 8), 0);
    WsShadowFrame(p.get());
  }
  --W;
  // West of the view the columns the camera left are remembered.
  for (int wc = W - 3; wc < W; ++wc)
    for (int r = 0; r < 29; ++r) ASSERT_EQ(Cell(wc, r), Level(wc, r)) << wc << "," << r;
  // Now the level rises a row per frame; the remembered columns must rise with it.
  for (int lift = 1; lift <= 3; ++lift) {
    SCOPED_TRACE(lift);
    show(W, lift);
    WsShadowSetWorld(0, static_cast<uint32_t>(W * 8), 0);
    WsShadowFrame(p.get());
    for (int wc = W - 3; wc < W; ++wc)
      for (int r = 0; r < 29 - lift; ++r) ASSERT_EQ(Cell(wc, r), Level(wc, r + lift)) << wc << "," << r;
    EXPECT_EQ(Cell(W + 5, 20 - lift), Level(W + 5, 20));  // the new view as captured
  }
  // The level sinks back one row: the columns follow downwards.
  show(W, 2);
  WsShadowSetWorld(0, static_cast<uint32_t>(W * 8), 0);
  WsShadowFrame(p.get());
  for (int wc = W - 3; wc < W; ++wc)
    for (int r = 1; r < 26; ++r) ASSERT_EQ(Cell(wc, r), Level(wc, r + 2)) << wc << "," << r;
  // In retain mode the renderer's world row is the row within the view.
  EXPECT_EQ(WsShadowPresentWorldY(0), 0);
  EXPECT_EQ(WsShadowTile(0, -8, 20 * 8, 0, 0x1800, 0xFFFF), Level(W - 1, 22));
  // A new tilemap base forgets the history.
  p->bgsc[0] = 0x1C;
  WsShadowSetWorld(0, static_cast<uint32_t>(W * 8), 0);
  WsShadowFrame(p.get());
  EXPECT_EQ(Cell(W - 2, 5), 0xFFFF);
}

// With 16-pixel tiles 16 columns are visible; a capture of 20 reads four more. Where the
// tilemap repeats the visible columns there (the game's wrapped copy), reject-east-echo
// keeps those echoes out of the world map.
TEST_F(WsShadow, RejectEastEchoDropsWrappedColumns) {
  for (bool reject : {false, true}) {
    SCOPED_TRACE(reject ? "reject" : "keep");
    WsShadowFreeForTest();
    p->bgmode = 0x11;  // mode 1, BG1 16x16
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c)
        p->vram[0x1800 + r * 32 + c] = static_cast<uint16_t>(0x0400 | (r * 32 + (c >= 16 && c < 20 ? c - 16 : c)));
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetRejectEastEcho(0, reject ? 1 : 0);
    WsShadowSetCaptureCols(0, 20);
    WsShadowSetWorld(0, 0, 0);
    WsShadowFrame(p.get());
    EXPECT_EQ(Cell(15, 3), 0x0400 | (3 * 32 + 15));  // the last visible column
    EXPECT_EQ(Cell(16, 3), reject ? 0xFFFF : (0x0400 | (3 * 32 + 0)));
    EXPECT_EQ(Cell(19, 3), reject ? 0xFFFF : (0x0400 | (3 * 32 + 3)));
  }
}

TEST_F(WsShadow, ResetForgetsCellsAndAllocationIsPerLayer) {
  WsShadowSetWorld(1, 0, 0);
  WsShadowFrame(p.get());
  uint16_t t = 0;
  EXPECT_TRUE(WsShadowLookupWorldTile(1, 3, 3, &t));
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 3, 3, &t));  // layer 0 never set up
  EXPECT_FALSE(WsShadowLookupWorldTile(2, 3, 3, &t));
  WsShadowReset();
  EXPECT_FALSE(WsShadowLookupWorldTile(1, 3, 3, &t));
  EXPECT_FALSE(WsShadowLayerActive(1));
  EXPECT_EQ(WsShadowWorldX(5), 0);
}

// The renderer draws margin tiles from the shadow. A 64-column map holds 64 columns of
// the level; the game writes each column as it enters on the right, so after a long walk
// east the leftmost columns of a 272-pixel margin are no longer in VRAM, but the shadow
// still has them from earlier frames.
TEST_F(WsShadow, RendererDrawsRememberedColumnsInTheMargin) {
  StandardLayout(p.get());
  DistinctPalette(p.get());
  HideSprites(p.get());
  p->bgmode = 1;
  p->bgsc[0] = (0x18 << 2) | 1;  // BG1: 64 columns at 0x6000
  for (int k = 0; k < 8; ++k) PutSolidChar(p.get(), CharBaseOf(0) + 16 * (1 + k), 4, 1 + k);
  const auto world = [](int col) { return MapEntry(1 + (col % 8), (col / 8) & 7, false); };
  FillMap(p.get(), MapBaseOf(0), [&](int x, int) { return world(x); }, 64, 32);  // world columns 0-63
  p->tm = 0x01;
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p.get());
  for (int j = 1; j <= 80; ++j) {
    const int col = j + 31;  // the column entering the picture on the right
    const uint16_t base = static_cast<uint16_t>(0x6000 + ((col & 32) ? 0x400 : 0) + (col & 31));
    for (int r = 0; r < 32; ++r) PortWrite(static_cast<uint16_t>(base + r * 32), world(col));
    WsShadowSetWorld(0, static_cast<uint32_t>(8 * j), 0);
    WsShadowFrame(p.get());
  }
  p->hscroll[0] = 640;  // world column 80 at picture column 0
  p->ws_extra = p->ws_left = p->ws_right = 272;
  std::vector<uint32_t> frame(800 * 224, 0);
  PpuBeginDrawing(p.get(), frame.data(), 800 * 4, kPpuRenderLayered);
  ppu_runLine(p.get(), 0);
  ppu_runLine(p.get(), 5);
  const auto entry = [&](int col) {
    return static_cast<uint16_t>(0x8000 + 16 * ((col / 8) & 7) + 1 + (col % 8));
  };
  const int o = kPpuLineOrigin;
  EXPECT_EQ(p->main_line[o - 272], entry(46));  // VRAM's slot holds column 110 by now
  EXPECT_EQ(p->main_line[o - 264], entry(47));
  EXPECT_EQ(p->main_line[o - 256], entry(48));
  EXPECT_EQ(p->main_line[o - 1], entry(79));
  EXPECT_EQ(p->main_line[o + 0], entry(80));
  EXPECT_EQ(p->main_line[o + 255], entry(111));  // inside the picture: VRAM
  // Without the shadow the margin shows what VRAM holds there now.
  WsShadowFrame(p.get());  // no SetWorld this frame: inactive
  ppu_runLine(p.get(), 5);
  EXPECT_EQ(p->main_line[o - 272], entry(110));
  EXPECT_EQ(p->main_line[o - 256], entry(48));
}

}  // namespace
