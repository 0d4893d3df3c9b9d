// Background renderers at the entry level: offset-per-tile, layer capture rows, 16x16 and
// 8-bit tiles, mosaic blocks.
#include <gtest/gtest.h>

#include "ppu/ppu_bg.h"
#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;

constexpr int kO = 272;

// BG1 whose tile column t shows palette t & 7 (solid colour 1), so an entry names its
// source column: index 16 * (t & 7) + 1.
PpuPtr ColumnCodedBg1(int mode) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = static_cast<uint8_t>(mode);
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
  FillMap(p.get(), MapBaseOf(0), [](int x, int) { return MapEntry(1, x & 7, false); });
  p->tm = 0x01;
  return p;
}
inline int SourceColumn(uint16_t entry) { return ((entry & 0xFF) - 1) / 16; }

TEST(PpuRenderBg, OffsetPerTileHorizontal) {
  PpuPtr p = ColumnCodedBg1(2);
  p->hscroll[0] = 3;
  // BG3 row 0, column c applies to screen tile column c + 1: shift tile column 2 by 5 tiles.
  p->vram[MapBaseOf(2) + 1] = 0x2000 | (5 * 8);
  p->vram[MapBaseOf(2) + 3] = 0x4000 | (1 * 8);  // BG2 only: BG1 unaffected
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_4bpp_opt(p.get(), 1, 0, 0, 0xC000, 0x4000);
  // The first, partly scrolled tile (columns 0-4) keeps the layer's own scroll: tile 0.
  EXPECT_EQ(SourceColumn(p->main_line[kO + 0]), 0);
  EXPECT_EQ(SourceColumn(p->main_line[kO + 4]), 0);
  EXPECT_EQ(SourceColumn(p->main_line[kO + 5]), 1);  // tile column 1: BG3 column 0, no bit
  EXPECT_EQ(SourceColumn(p->main_line[kO + 13]), (2 + 5) & 7);  // tile column 2 moved by 5
  EXPECT_EQ(SourceColumn(p->main_line[kO + 20]), (2 + 5) & 7);
  EXPECT_EQ(SourceColumn(p->main_line[kO + 21]), 3);
  EXPECT_EQ(SourceColumn(p->main_line[kO + 29]), 4);  // BG2's bit does not move BG1
}

TEST(PpuRenderBg, OffsetPerTileVertical) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 2;
  // Map row r shows palette r & 7.
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 1);
  FillMap(p.get(), MapBaseOf(0), [](int, int y) { return MapEntry(1, y & 7, false); });
  p->tm = 0x01;
  p->vram[MapBaseOf(2) + 32 + 0] = 0x2000 | 40;  // row 1: vertical value for tile column 1
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_4bpp_opt(p.get(), 2, 0, 0, 0xC000, 0x4000);
  EXPECT_EQ(SourceColumn(p->main_line[kO + 3]), 0);         // line 2 + VOFS 0: row 0
  EXPECT_EQ(SourceColumn(p->main_line[kO + 8]), (42 / 8) & 7);  // line 2 + 40: row 5
  EXPECT_EQ(SourceColumn(p->main_line[kO + 16]), 0);
}

TEST(PpuRenderBg, Mode4SingleEntryChoosesDirection) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 4;
  p->bg12nba = 0x21;
  PutSolidChar(p.get(), CharBaseOf(0) + 32, 8, 1);
  FillMap(p.get(), MapBaseOf(0), [](int x, int y) { return MapEntry(1, (x + y * 3) & 7, false); });
  p->tm = 0x01;
  p->cgwsel = 0x01;  // direct colour: palette bits show in the pixel's colour via the side table
  p->vram[MapBaseOf(2) + 0] = 0x2000 | 16;           // tile column 1: horizontal +2 tiles
  p->vram[MapBaseOf(2) + 1] = 0x8000 | 0x2000 | 8;   // tile column 2: vertical +8
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_8bpp(p.get(), p->main_line, 1, 0, 0xC000, 0x4000);
  const uint8_t* pal = ppu_bgDirectPalettes(0);
  EXPECT_EQ(pal[kO + 0], 0);                 // tile 0 row 0
  EXPECT_EQ(pal[kO + 8], 3);                 // tile column 1 shows map column 3, row 0
  EXPECT_EQ(pal[kO + 16], (2 + 3 * 1) & 7);  // tile column 2 shows row 1 (line 1 + 8)
}

TEST(PpuRenderBg, CaptureRowsInMode1) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 1;
  PutSolidChar(p.get(), CharBaseOf(1) + 16, 4, 6);
  FillMap(p.get(), MapBaseOf(1), [](int x, int) { return MapEntry(x < 4 ? 0 : 1, 5, false); });
  PutSolidChar(p.get(), CharBaseOf(0) + 16, 4, 2);
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 3, true); });  // covers BG2
  p->tm = 0x03;
  p->tmw = 0x02;
  p->window[0] = 100;
  p->window[1] = 109;
  p->windowsel[0] = 0x20;  // BG2: window 1
  p->mode2_capture = 2;    // capture BG2
  Frame f;
  RunFrame(p.get(), f);
  const uint8_t* row = p->mode2_capture_pixels[9];
  EXPECT_EQ(row[0], 0);            // transparent tile
  EXPECT_EQ(row[40], 16 * 5 + 6);  // hidden behind BG1 on screen, captured anyway
  EXPECT_EQ(row[104], 0);          // masked by the window
  EXPECT_EQ(p->mode2_bg1_palette[9][40], 16 * 3);
  EXPECT_EQ(f.at(40, 9), Px(p->cgram[16 * 3 + 2]));
  // A capture layer off the main screen leaves zeros.
  p->tm = 0x01;
  RunFrame(p.get(), f);
  EXPECT_EQ(p->mode2_capture_pixels[9][40], 0);
}

TEST(PpuRenderBg, CaptureRowsInMode2) {
  PpuPtr p = ColumnCodedBg1(2);
  p->mode2_capture = 1;
  Frame f;
  RunFrame(p.get(), f);
  EXPECT_EQ(p->mode2_capture_pixels[0][20], 16 * 2 + 1);
  EXPECT_EQ(p->mode2_bg1_palette[223][20], 16 * 2);
}

TEST(PpuRenderBg, SixteenPixelTilesPickSubTilesWithFlips) {
  for (int flips = 0; flips < 4; ++flips) {
    SCOPED_TRACE(flips);
    const bool h = flips & 1, v = flips & 2;
    PpuPtr p = NewPpu();
    StandardLayout(p.get());
    p->bgmode = 0x11;  // mode 1, BG1 16x16
    for (int q = 0; q < 4; ++q) PutSolidChar(p.get(), CharBaseOf(0) + 16 * (q < 2 ? 8 + q : 22 + q), 4, 1 + q);
    FillMap(p.get(), MapBaseOf(0), [&](int, int) { return MapEntry(8, 0, false, h, v); });
    p->tm = 0x01;
    std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
    // Line 1 is tile row 1 of the 16x16 tile (v = 1): the upper half unless v-flipped.
    PpuDrawBackgroundBig(p.get(), p->main_line, 1, 0, 0, 4, 0xC000, 0x8000, false);
    const int top_left = 1, top_right = 2, bottom_left = 3, bottom_right = 4;
    const int left = v ? (h ? bottom_right : bottom_left) : (h ? top_right : top_left);
    const int right = v ? (h ? bottom_left : bottom_right) : (h ? top_left : top_right);
    EXPECT_EQ(p->main_line[kO + 3] & 15, left);
    EXPECT_EQ(p->main_line[kO + 12] & 15, right);
  }
}

TEST(PpuRenderBg, Mode3SixteenPixelTilesAtEightBits) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 0x13;
  p->bg12nba = 0x20;
  PutSolidChar(p.get(), 32 * 4, 8, 0x41);
  PutSolidChar(p.get(), 32 * 5, 8, 0x92);
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(4, 0, true); });
  p->tm = 0x01;
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_8bpp(p.get(), p->main_line, 1, 0, 0xC000, 0x4000);
  EXPECT_EQ(p->main_line[kO + 0], 0xC041);
  EXPECT_EQ(p->main_line[kO + 8], 0xC092);
  EXPECT_EQ(p->main_line[kO + 16], 0xC041);
}

TEST(PpuRenderBg, MosaicBlocksRepeatTheirFirstPixel) {
  PpuPtr p = NewPpu();
  StandardLayout(p.get());
  p->bgmode = 1;
  PutCharFn(p.get(), CharBaseOf(0) + 16, 4, [](int r, int c) { return 1 + c + (r & 1) * 8; });
  FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 0, false); });
  p->tm = 0x01;
  p->mosaic = 0x31;  // blocks of 4 on BG1
  ppu_buildMosaicTable(p.get(), 3);
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_4bpp_mosaic(p.get(), p->main_line, 6, 0, 0, 0xC000, 0x8000);
  // Line 6 uses line 5 (row 5, odd; blocks are lines 1-4, 5-8, ...): columns 0-3 show
  // column 0, 4-7 column 4.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(p->main_line[kO + x] & 0xFF, 9) << x;
  for (int x = 4; x < 8; ++x) EXPECT_EQ(p->main_line[kO + x] & 0xFF, 13) << x;
  // A horizontal scroll moves the sampled column, not the block edges.
  p->hscroll[0] = 1;
  std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
  PpuDrawBackground_4bpp_mosaic(p.get(), p->main_line, 6, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(p->main_line[kO + 0] & 0xFF, 10);
  EXPECT_EQ(p->main_line[kO + 4] & 0xFF, 14);
}

// Vertical mosaic blocks start at the first picture line: with blocks of 4, lines 1-4
// show the rows of line 1 and lines 5-8 those of line 5, in the 8x8, 16x16 and mode 7
// renderers alike.
TEST(PpuRenderBg, VerticalMosaicBlocksStartAtTheFirstLine) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "8x8" : kind == 1 ? "16x16" : "mode 7");
    PpuPtr p = NewPpu();
    StandardLayout(p.get());
    if (kind < 2) {
      p->bgmode = kind == 0 ? 0x01 : 0x11;
      for (int t : {1, 17})  // the upper and lower halves of a 16x16 tile
        PutCharFn(p.get(), CharBaseOf(0) + 16 * t, 4, [](int r, int) { return 1 + r; });
      FillMap(p.get(), MapBaseOf(0), [](int, int) { return MapEntry(1, 0, false); });
    } else {
      p->bgmode = 7;
      for (int i = 0; i < 16384; ++i) p->vram[i] = 0;  // every map entry names tile 0
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) p->vram[r * 8 + c] = static_cast<uint16_t>((1 + r) << 8);
      p->m7matrix[0] = p->m7matrix[3] = 0x100;
    }
    p->tm = 0x01;
    p->mosaic = 0x31;  // blocks of 4 on BG1
    ppu_buildMosaicTable(p.get(), 3);
    for (int line = 1; line <= 12; ++line) {
      std::fill(std::begin(p->main_line), std::end(p->main_line), kPpuEntryCleared);
      PpuDrawBackgrounds(p.get(), line, 0);
      const int shown = 1 + 4 * ((line - 1) / 4);
      EXPECT_EQ(p->main_line[kO + 0] & 0xFF, 1 + (shown & 7)) << "line " << line;
    }
  }
}

}  // namespace
