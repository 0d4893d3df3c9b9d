// Stage previews: the decompressor on hand-made streams, the directory and
// layout reading (the set-up flag, the start-position list), the graphics
// script and the arena render on a synthetic stage (plain and compressed
// tile loads, palettes, flips, priorities), the box-average scaling, item
// marks, start marks and the schematic fallback.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/battle_variants/stage_previews.h"
#include "game/glue/game_records.h"
#include "tests/game/stage_data.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
namespace sp = stage_previews;

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF,
                   kYellow = 0xFFFFFF00;

class StagePreviews : public ::testing::Test {
 protected:
  void SetUp() override {
    sp::reset_for_tests();
    stage_data::plant_stage_one(image_);
  }
  void TearDown() override { sp::reset_for_tests(); }
  void Load() {
    console_ = std::make_unique<PluginConsole>(image_);
    ASSERT_TRUE(console_->loaded());
  }
  std::vector<uint8_t> Decompress(const std::vector<uint8_t> &stream, size_t length) {
    image_.plant(0xE80000, stream);
    Load();
    std::vector<uint8_t> out(length, 0xEE);
    sp::decompress(0xE80000, out.data(), length);
    return out;
  }
  kit::PluginImage image_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(StagePreviews, DecompressorRunsItsEightModes) {
  struct Case {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x02, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},                    // literal run
      {{0x00, 0x10, 0x21}, {0x10, 0x11, 0x12}},                          // previous + 1
      {{0x00, 0x10, 0x41}, {0x10, 0x10, 0x10}},                          // repeat
      {{0x01, 0xAA, 0xBB, 0x63}, {0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xBB}},  // two back
      {{0x03, 1, 2, 3, 4, 0x81}, {1, 2, 3, 4, 1, 2}},                    // four back
      {{0xE1, 0x20}, {0x00, 0x00, 0x01}},  // 64 back reads a never-written 0; then previous + 1
      {{0x1F, 1, 2, 3}, {1, 2, 3}},        // the caller's length ends a run
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Decompress(c.stream, c.out.size()), c.out);
    console_.reset();
  }
}

TEST_F(StagePreviews, WindowWrapsAfter256Bytes) {
  // 256 bytes counting up from 0 (0, then 255 previous + 1 in runs of 32),
  // then 16 back: the window holds the last 256 outputs.
  std::vector<uint8_t> stream = {0x00, 0x00};
  for (int left = 255; left > 0; left -= 32) stream.push_back(uint8_t(0x20 | ((left > 32 ? 32 : left) - 1)));
  stream.push_back(0xA1);  // mode 5: 16 back, two bytes
  const std::vector<uint8_t> out = Decompress(stream, 258);
  EXPECT_EQ(out[255], 255);
  EXPECT_EQ(out[256], 240);
  EXPECT_EQ(out[257], 241);
}

TEST_F(StagePreviews, LayoutFlagAndStartPositions) {
  Load();
  EXPECT_NE(sp::handler(116, 2), 0u);
  EXPECT_EQ(sp::handler(116, 3), 0u);
  EXPECT_EQ(sp::handler(5, 1), 0u);  // an entry never planted: no records
  const sp::StageLayout l0 = sp::read_layout(116);
  ASSERT_TRUE(l0.valid);
  EXPECT_EQ(l0.blocked[0], 0);
  EXPECT_EQ(l0.blocked[2], 1);  // metatile 3's attribute has bit 7
  EXPECT_EQ(l0.mask, 0x11);     // junk before the first start is read past; after it ends the list
  EXPECT_EQ(l0.column[0], 3);
  EXPECT_EQ(l0.row[0], 4);
  EXPECT_EQ(l0.column[4], 14);
  EXPECT_EQ(l0.row[4], 12);
  // The set-up flag takes the command's second layout id: ids 0 are blocked.
  const sp::StageLayout l1 = sp::read_layout(117);
  ASSERT_TRUE(l1.valid);
  EXPECT_EQ(l1.blocked[0], 1);
  EXPECT_EQ(l1.blocked[16 * 2 + 2], 0);
  EXPECT_FALSE(sp::read_layout(119).valid);
  EXPECT_TRUE(sp::stage_offers_items(1));
  EXPECT_FALSE(sp::stage_offers_items(2));
}

TEST_F(StagePreviews, FlagWithoutTheSecondLayoutTakesTheFirst) {
  // The $0A form without $0C after it: the flag cannot pick a second id.
  stage_data::Builder b(image_);
  b.entry(120, {{1, {0xFF, 0x79, 0x01}}, {2, {0x27, 0x01, 0x0A, 0x01, 0x01, 0xFF}}});
  Load();
  const sp::StageLayout l = sp::read_layout(120);
  ASSERT_TRUE(l.valid);
  EXPECT_EQ(l.blocked[2], 1);  // layout 1's metatile 3
  EXPECT_EQ(l.mask, 0);        // no start list
}

TEST_F(StagePreviews, ArenaRenderFollowsTheGraphicsScript) {
  Load();
  ASSERT_TRUE(sp::render_arena(116));
  const uint32_t *pic = sp::arena_pixels();
  auto at = [&](int x, int y) { return pic[y * sp::kArenaWidth + x]; };
  EXPECT_EQ(at(0, 0), kRed);             // plain tile load, colour 1
  EXPECT_EQ(at(16, 0), kBlue);           // colour 0 is transparent: the backdrop
  EXPECT_EQ(at(23, 7), kGreen);          // the top-left pixel of tile 2, flipped both ways
  EXPECT_EQ(at(32, 0), kWhite);          // compressed tile load through the $29 form
  EXPECT_EQ(at(0, 16), kYellow);         // palette 1
  EXPECT_EQ(at(36, 36), kYellow);        // layer B wins a tie with layer A
  EXPECT_EQ(at(50, 50), kRed);           // layer A's priority tile beats layer B's
  EXPECT_EQ(at(239, 207), kRed);         // the last cell drawn
  EXPECT_FALSE(sp::render_arena(118));   // no graphics script of kind 2
  uint32_t small[sp::kWidth * sp::kHeight];
  ASSERT_TRUE(sp::render_arena(116));
  sp::scale_arena(small);
  EXPECT_EQ(small[0], kRed);
  // Image pixel (10, 3) averages columns 22..24 and rows 6..8: one green pixel and eight blue.
  EXPECT_EQ(small[3 * sp::kWidth + 10], 0xFF001CE2u);
}

TEST_F(StagePreviews, ImagesCarryMarksAndFallBackToTheSchematic) {
  Load();
  sp::prepare_all();
  ASSERT_TRUE(sp::prepared());
  EXPECT_TRUE(sp::items_ok(1));
  EXPECT_FALSE(sp::items_ok(2));
  const uint32_t *e0 = sp::image(1, 0), *e2 = sp::image(1, 2), *e4 = sp::image(1, 4);
  ASSERT_TRUE(e0 && e2 && e4);
  EXPECT_EQ(sp::image(1, 3), nullptr);  // no layout
  EXPECT_EQ(sp::image(2, 0), nullptr);
  auto px = [](const uint32_t *img, int x, int y) { return img[y * sp::kWidth + x]; };
  // Entry 4 is entry 0 with the item marks on free cells: cell (0, 0) at (2..4, 2..4).
  EXPECT_EQ(px(e0, 3, 3), kRed);
  EXPECT_EQ(px(e4, 3, 3), 0xFFF0C040u);
  EXPECT_EQ(px(e4, 2, 2), 0xFF000000u);
  EXPECT_EQ(px(e4, 17, 3), px(e0, 17, 3));  // cell (0, 2) is blocked: no mark
  // The schematic: floors by parity, a bevelled block.
  EXPECT_EQ(px(e2, 3, 3), 0xFF432A52u);
  EXPECT_EQ(px(e2, 10, 3), 0xFF3A2246u);
  EXPECT_EQ(px(e2, 14, 0), 0xFFD8DAF0u);
  EXPECT_EQ(px(e2, 20, 3), 0xFF5A5C7Au);
  EXPECT_EQ(px(e2, 17, 3), 0xFF9DA0C0u);
  EXPECT_EQ(px(e2, 17, 6), 0xFF5A5C7Au);
  // Start marks: seat 1 at cell (3, 4) from (17, 26); seat 5 at (14, 12) from (90, 80).
  for (const uint32_t *img : {e0, e2, e4}) {
    EXPECT_EQ(px(img, 17, 26), 0xFF000000u);
    EXPECT_EQ(px(img, 18, 27), 0xFFF4F4F4u);
    EXPECT_EQ(px(img, 19, 28), 0xFF202020u);  // "P": top row 1E
    EXPECT_EQ(px(img, 90, 80), 0xFF000000u);
    EXPECT_EQ(px(img, 104, 90), 0xFF000000u);
    EXPECT_EQ(px(img, 91, 81), 0xFF48C048u);
    EXPECT_EQ(px(img, 98, 82), 0xFF202020u);  // "5": top row 1F
  }
}

TEST_F(StagePreviews, NoRomImageLeavesItUnprepared) {
  sp::prepare_all();
  EXPECT_FALSE(sp::prepared());
}

}  // namespace
