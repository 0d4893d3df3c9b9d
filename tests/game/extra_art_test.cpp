// The extra characters' art services: the game's decompressor on hand-made
// streams (exact end address; a stream that runs over is refused), the
// structural checks on synthetic tables, the anchors, and borrowed and
// painted blocks at the edges of their lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "tests/game/extra_fixture.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;
using namespace extra_test;

class ExtraArt : public ::testing::Test {
 protected:
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
  }
  void TearDown() override {
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
    console_.reset();
  }
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(ExtraArt, DecompressesHandMadeStreamsToTheirExactEnd) {
  struct Case {
    const char *what;
    std::vector<uint8_t> stream;
    uint32_t length;
    std::vector<uint8_t> out;
    uint32_t consumed;
  };
  const Case cases[] = {
      // Mode 2, run 4, empty history: four zeros, then the next control byte is read.
      {"repeat on an empty history", {0x43, 0x99}, 4, {0, 0, 0, 0}, 2},
      {"literals", {0x02, 7, 8, 9, 0x00}, 3, {7, 8, 9}, 5},
      // Mode 1 counts on across 255 -> 0.
      {"count across the wrap", {0x00, 0xFE, 0x23, 0x00}, 5, {0xFE, 0xFF, 0x00, 0x01, 0x02}, 4},
      // Mode 3 copies the byte two back.
      {"two back", {0x01, 1, 2, 0x63, 0x00}, 6, {1, 2, 1, 2, 1, 2}, 5},
      // Mode 4 (four back) before the history holds four bytes reads zeros.
      {"four back over the empty ring", {0x01, 5, 6, 0x83, 0x00}, 6, {5, 6, 0, 0, 5, 6}, 5},
      // A run cut short by the length: no further control byte is read.
      {"run cut by the length", {0x45}, 3, {0, 0, 0}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kit::PluginImage image;
    image.plant(0xC40000, c.stream);
    Start(image);
    std::vector<uint8_t> out(c.length, 0xAA);
    EXPECT_TRUE(xc::decompress(0xC40000, out.data(), c.length, 0xC40000 + c.consumed));
    EXPECT_EQ(out, c.out);
    EXPECT_FALSE(xc::decompress(0xC40000, out.data(), c.length, 0xC40000 + c.consumed - 1));
    EXPECT_FALSE(xc::decompress(0xC40000, out.data(), c.length, 0xC40000 + c.consumed + 1));
  }
  // Modes 5, 6 and 7: 16, 32 and 64 back.
  std::vector<uint8_t> s = {0x1F};
  for (int i = 0; i < 32; i++) s.push_back(uint8_t(i + 1));
  s.insert(s.end(), {0x1F});
  for (int i = 0; i < 32; i++) s.push_back(uint8_t(i + 33));
  s.insert(s.end(), {0xA0, 0xC0, 0xE0, 0x00});
  kit::PluginImage image;
  image.plant(0xC50000, s);
  Start(image);
  uint8_t out[67];
  ASSERT_TRUE(xc::decompress(0xC50000, out, 67, 0xC50000 + uint32_t(s.size())));
  EXPECT_EQ(out[64], 64 + 1 - 16);
  EXPECT_EQ(out[65], 65 + 1 - 32);
  EXPECT_EQ(out[66], 3);  // byte 2
}

TEST_F(ExtraArt, TheInstallsStreamsEndWhereTheGameSays) {
  kit::PluginImage image;
  PlantArt(image);
  Start(image);
  EXPECT_TRUE(xc::decompress(0xCC289D, xc::g_state.archive, xc::kArchiveBytes, 0xCC40E4));
  EXPECT_TRUE(xc::decompress(0xD6D871, xc::g_state.champion, xc::kChampionBytes, 0xD6E0BB));
  EXPECT_TRUE(xc::decompress(0xCC657D, xc::g_state.grelkor, xc::kGrelkorBytes, 0xCC8001));
  EXPECT_FALSE(xc::decompress(0xCC289D, xc::g_state.archive, xc::kArchiveBytes - 1, 0xCC40E4));
}

TEST_F(ExtraArt, ChecksAcceptTheSyntheticTablesAndRefuseEachFault) {
  {
    kit::PluginImage image;
    PlantTables(image);
    Start(image);
    EXPECT_TRUE(xc::check_art());
    EXPECT_TRUE(xc::check_champion());
    EXPECT_TRUE(xc::check_grelkor());
    EXPECT_EQ(xc::grelkor_frame(58, 2), 5);
  }
  struct Case {
    const char *what;
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool art, champion, grelkor;
  };
  const uint32_t base_list_51 = 0xD04000, grelkor_frame_160 = 0xD13100;
  const Case cases[] = {
      {"base frame id 151", kBaseList + 2 * 3, {151}, false, true, true},
      {"base frame of 17 pieces", kBaseFrame, {17}, false, true, true},
      {"base piece on tile $100", kBaseFrame + 1 + 7 + 5, {0x01}, false, true, true},
      // Animation 51's list is checked to step 2 only: a bad step 3 passes.
      {"animation 51 step 3", kBaseAnims + 2 * 50, Le16(base_list_51 & 0xFFFF), true, true, true},
      {"champion list of 7", kChampionListA, Steps(7), true, true, true},
      {"champion list of 2", kChampionListB, Steps(2), true, true, true},
      {"champion list of 1", kChampionListA, Steps(1), true, false, true},
      {"champion list of 8", kChampionListB, Steps(8), true, false, true},
      {"champion step with a zero second byte", kChampionListA + 3, {0}, true, false, true},
      {"champion tile $59", kChampionFrame + 5, {0x59}, true, false, true},
      {"Grelkor frame id 201", kGrelkorList + 2 * 7, {201}, true, true, false},
      {"Grelkor frame of 25 pieces", kGrelkorFrame, {25}, true, true, false},
      {"Grelkor frame with no tile below $F4", kGrelkorFrame + 1 + 7 + 4, {0xF5}, true, true, false},
      {"Grelkor frame 160", kGrelkorFrames + 2 * 159, Le16(grelkor_frame_160 & 0xFFFF), true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kit::PluginImage image;
    PlantTables(image);
    image.plant(base_list_51, {1, 1, 1, 1, 1, 1, 200, 1, 0, 0});
    image.plant(grelkor_frame_160, Frame({{0, 0, 0xF4, 1}}));
    image.plant(c.address, c.bytes);
    Start(image);
    EXPECT_EQ(xc::check_art(), c.art);
    EXPECT_EQ(xc::check_champion(), c.champion);
    EXPECT_EQ(xc::check_grelkor(), c.grelkor);
  }
}

TEST_F(ExtraArt, AnchorsKeepTheirValuesForAFrameOutOfBounds) {
  kit::PluginImage image;
  PlantTables(image);
  image.plant(kRefFrame, Frame({{-8, 48, 0, 1}, {0, 0, 0, 0}}));  // bottom 64
  Start(image);
  xc::g_state.drav_cx = 3, xc::g_state.drav_bottom = 11;
  xc::g_state.grelkor_ready = true;
  xc::drav_anchor();
  EXPECT_EQ(xc::g_state.drav_cx, 3);
  EXPECT_EQ(xc::g_state.drav_bottom, 11);
  EXPECT_EQ(xc::g_state.grelkor_cx, 8);  // Grelkor's is still measured
  EXPECT_EQ(xc::g_state.grelkor_bottom, 0);

  kit::PluginImage odd;
  PlantTables(odd);
  odd.plant(kRefFrame, Frame({{-9, -20, 0, 0}, {-2, -20, 0, 0}}));  // left -9, right 6: centre -1.5 -> -1
  Start(odd);
  xc::drav_anchor();
  EXPECT_EQ(xc::g_state.drav_cx, -1);
  EXPECT_EQ(xc::g_state.drav_bottom, -12);
  EXPECT_EQ(xc::g_state.grelkor_cx, 0);  // not ready: not measured
}

// Ppu helpers: an OAM entry shown at tile n, large or not.
void Show(Ppu *ppu, int i, int tile, bool large, uint8_t y = 0x40) {
  ppu->oam[2 * i] = uint16_t(0x10 | y << 8);
  ppu->oam[2 * i + 1] = uint16_t((tile & 0xFF) | (tile >> 8 & 1) << 8);
  const int shift = 2 * (i & 3);
  ppu->high_oam[i >> 2] = uint8_t((ppu->high_oam[i >> 2] & ~(3 << shift)) | (large ? 2 : 0) << shift);
}
void HideAll(Ppu *ppu) {
  for (int i = 0; i < 128; i++) {
    ppu->oam[2 * i] = 0xE000;
    ppu->oam[2 * i + 1] = 0;
  }
  std::memset(ppu->high_oam, 0, sizeof ppu->high_oam);
}

TEST_F(ExtraArt, BorrowedBlocksNeverOverlapOrCrossARow) {
  Start(kit::PluginImage());
  Ppu *ppu = g_ppu;
  ASSERT_NE(ppu, nullptr);
  HideAll(ppu);
  ppu->obsel = 0x00;
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DE);
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DC);  // $1DD would share $1DE's tiles
  // A large entry at $1D9 takes $1D9, $1DA, $1E9, $1EA; $1DB is free but its
  // neighbour $1DC is borrowed, so the next is $1D7.
  Show(ppu, 5, 0x1D9, true);
  EXPECT_EQ(xc::borrow_block(ppu), 0x1D7);
  // A hidden entry ($E0..$EF) takes nothing; one at $F0 does.
  Show(ppu, 6, 0x1D5, false, 0xE8);
  Show(ppu, 7, 0x1D6, false, 0xF0);
  EXPECT_EQ(xc::borrow_block(ppu), 0x1D4);
  for (int k = 0; k < xc::g_blocks.borrowed_count; k++) EXPECT_NE(xc::g_blocks.borrowed[k] & 0xF, 0xF);

  // Size bits other than 0: a large entry takes only its own tile.
  xc::g_blocks = xc::Blocks{};
  HideAll(ppu);
  ppu->obsel = 0x20;
  Show(ppu, 0, 0x1CE, true);  // under 8x8/16x16 it would take $1CF, $1DE and $1DF
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DE);
  xc::g_blocks = xc::Blocks{};
  ppu->obsel = 0x00;
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DC);

  // An empty OAM has room for 120 disjoint blocks (15 row pairs of 8); then -1.
  xc::g_blocks = xc::Blocks{};
  HideAll(ppu);
  int got = 0;
  while (xc::borrow_block(ppu) >= 0) got++;
  EXPECT_EQ(got, 120);
  EXPECT_EQ(xc::borrow_block(ppu), -1);
  for (int a = 0; a < got; a++)
    for (int b = a + 1; b < got; b++) {
      const int d = xc::g_blocks.borrowed[a] - xc::g_blocks.borrowed[b];
      EXPECT_FALSE(d == 0 || d == 1 || d == -1 || d == 16 || d == -16 || d == 17 || d == -17 || d == 15 || d == -15);
    }
}

// The list holds 128 blocks: the 128th is handed out, the 129th is not.
TEST_F(ExtraArt, TheBorrowedListStopsAt128) {
  Start(kit::PluginImage());
  Ppu *ppu = g_ppu;
  HideAll(ppu);
  ppu->obsel = 0;
  xc::g_blocks.borrowed_count = 127;  // all at tile 0
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DE);
  EXPECT_EQ(xc::g_blocks.borrowed_count, 128);
  EXPECT_EQ(xc::borrow_block(ppu), -1);
  xc::restore_blocks(ppu);
  EXPECT_EQ(xc::borrow_block(ppu), 0x1DE);
}

TEST_F(ExtraArt, PaintBlockWritesPlanarTilesAndStopsAtTheUndoLimit) {
  Start(kit::PluginImage());
  Ppu *ppu = g_ppu;
  ppu->obsel = 0x02 | (1 << 3);  // names at word $4000, second table 2 x 4,096 words further
  // Canvas: the block at (8, 4): top-left quadrant row 0 = colours 1, 2, 4, 8, 15, 0, 0, 3.
  const uint8_t row0[8] = {1, 2, 4, 8, 15, 0, 0, 3};
  for (int c = 0; c < 8; c++) xc::g_blocks.canvas[4][8 + c] = row0[c];
  xc::g_blocks.canvas[4 + 15][8 + 15] = 9;  // bottom-right quadrant, last row, last pixel
  for (uint32_t w = 0; w < 0x8000; w++) ppu->vram[w] = 0x5555;
  xc::paint_block(ppu, 0x1DE, 8, 4);  // tile $1DE: the second table
  const uint32_t second = 0x4000 + 2 * 4096;
  const uint32_t tl = (second + 0xDE * 16) & 0x7FFF, br = (second + 0xEF * 16) & 0x7FFF;
  // Plane 0: pixels 0, 4, 7 -> 1000 1001; plane 1: 1, 4, 7 -> 0100 1001;
  // plane 2: 2, 4 -> 0010 1000; plane 3: 3, 4 -> 0001 1000.
  EXPECT_EQ(ppu->vram[tl], 0x4989);
  EXPECT_EQ(ppu->vram[tl + 8], 0x1828);
  EXPECT_EQ(ppu->vram[tl + 1], 0x0000);
  EXPECT_EQ(ppu->vram[br + 7], 0x0001);  // colour 9: planes 0 and 3
  EXPECT_EQ(ppu->vram[br + 15], 0x0100);
  EXPECT_EQ(xc::g_blocks.saved_count, 64);
  xc::restore_blocks(ppu);
  EXPECT_EQ(ppu->vram[tl], 0x5555);
  EXPECT_EQ(ppu->vram[br + 15], 0x5555);
  EXPECT_EQ(xc::g_blocks.saved_count, 0);

  // With 3,071 entries saved: row 0's first word is written and recorded, its
  // second skipped, and nothing after it.
  xc::g_blocks.saved_count = 3071;
  xc::paint_block(ppu, 0x1DE, 8, 4);
  EXPECT_EQ(xc::g_blocks.saved_count, 3072);
  EXPECT_EQ(ppu->vram[tl], 0x4989);
  EXPECT_EQ(ppu->vram[tl + 8], 0x5555);
  EXPECT_EQ(ppu->vram[tl + 1], 0x5555);
  EXPECT_EQ(ppu->vram[br + 7], 0x5555);
  EXPECT_EQ(xc::g_blocks.saved[3071].word, tl);
  EXPECT_EQ(xc::g_blocks.saved[3071].value, 0x5555);

  EXPECT_TRUE(xc::row_empty(0));
  EXPECT_FALSE(xc::row_empty(4));
  EXPECT_TRUE(xc::row_empty(64));
}

// A figure painted into two borrowed blocks beside a sprite the game shows,
// as the picture processor draws it: a yellow head with black eyes and mouth,
// a blue body with grey shoulders and legs, red feet, unbroken across the
// seam between the two blocks, and the game's green box untouched at the
// left. Restoring puts VRAM back.
TEST_F(ExtraArt, PaintedBlocksAsDrawn) {
  Start(kit::PluginImage());
  static const char *kFigure[32] = {
      "................", ".....333333.....", "....33111133....", "...3311111133...", "...3112112113...",
      "...3111111113...", "...3111221113...", "....31111113....", ".....333333.....", "......4444......",
      "....44444444....", "...4455445544...", "..445544445544..", "..44.44444.44...", "..44.44444.44...",
      "..11.44444.11...", ".....44444......", ".....55.55......", ".....55.55......", ".....55.55......",
      ".....55.55......", "....555.555.....", "....66..66......", "...666..666.....", "................",
      "................", "................", "................", "................", "................",
      "................", "................"};
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 16; c++)
      xc::g_blocks.canvas[r][c] = kFigure[r][c] == '.' ? 0 : uint8_t(kFigure[r][c] - '0');
  kit::PpuFields f;
  f.inidisp = 0x0F;
  f.obsel = 0x02;  // names at $4000, 8x8 and 16x16
  f.bgmode = 1;
  f.tm = 0x10;
  f.cgram = {{0, 0x2800},         {128 + 1, 0x2BDF}, {128 + 2, 0x0000}, {128 + 3, 0x0C63},
             {128 + 4, 0x7C00}, {128 + 5, 0x4A52}, {128 + 6, 0x0010}, {128 + 16 + 1, 0x03E0}};
  for (int i = 0; i < 128; i++) f.oam.push_back({uint16_t(2 * i), 0xE000});
  // The game's own large sprite on tile $1DE (a green box): the blocks go elsewhere.
  f.oam.insert(f.oam.end(), {{0, uint16_t(60 | 100 << 8)}, {1, uint16_t(0xDE | 0x33 << 8)}});
  for (int q = 0; q < 4; q++)
    for (int r = 0; r < 8; r++) {
      const int u = 0x1DE + (q & 1) + 16 * (q >> 1);
      f.vram.push_back({uint16_t(0x4000 + 0x1000 + (u & 255) * 16 + r), 0x00FF});
    }
  f.high_oam = {{0, 0x02}};
  ASSERT_TRUE(kit::ppu_set(f));
  std::vector<uint16_t> vram(g_ppu->vram, g_ppu->vram + 32768);

  const int32_t top = xc::borrow_block(g_ppu), bottom = xc::borrow_block(g_ppu);
  ASSERT_GE(top, 0);
  ASSERT_GE(bottom, 0);
  EXPECT_EQ(top, 0x1DC);  // $1DE and $1DD are the sprite's
  EXPECT_EQ(bottom, 0x1DA);
  xc::paint_block(g_ppu, uint32_t(top), 0, 0);
  xc::paint_block(g_ppu, uint32_t(bottom), 0, 16);
  // Two large entries, palette 0, priority 3, at (120, 96) and (120, 112).
  g_ppu->oam[2 * 1] = uint16_t(120 | 96 << 8);
  g_ppu->oam[2 * 1 + 1] = uint16_t((top & 0xFF) | (0x30 | (top >> 8)) << 8);
  g_ppu->oam[2 * 2] = uint16_t(120 | 112 << 8);
  g_ppu->oam[2 * 2 + 1] = uint16_t((bottom & 0xFF) | (0x30 | (bottom >> 8)) << 8);
  g_ppu->high_oam[0] = 0x2A;
  g_ppu->oam_writes++;
  console_->draw();
  if (const char *dir = std::getenv("TND_PICTURE_DIR"))
    golden::WritePng(std::string(dir) + "/extra_painted_blocks.png", console_->pixels().data(), 256, 224, 256);
  EXPECT_TRUE(golden::MatchesGolden("extra_painted_blocks", console_->pixels().data(), 256, 224, 256, 0x6aacf67792d14683ull));
  xc::restore_blocks(g_ppu);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768), vram);
}

}  // namespace
