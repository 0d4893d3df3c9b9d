// The prequel's art decoders over a planted image: tile decoding by hand,
// address rules and bounds, colours, and the effect streams' unpacking
// against hostile streams.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/game/prequel/prequel_fixture.h"

namespace {

using prequel_test::PrequelTest;

// A tile whose row 0 shows colours 1, 2, 4, 8, 15 in pixels 0 to 4 and whose
// row 7 shows colour 3 in pixel 7.
std::vector<uint8_t> HandTile() {
  std::vector<uint8_t> t(32, 0);
  t[0] = 0x80 | 0x08;   // plane 0: pixels 0 and 4
  t[1] = 0x40 | 0x08;   // plane 1: pixels 1 and 4
  t[16] = 0x20 | 0x08;  // plane 2: pixels 2 and 4
  t[17] = 0x10 | 0x08;  // plane 3: pixels 3 and 4
  t[14] = 0x01;         // row 7 plane 0: pixel 7
  t[15] = 0x01;         // row 7 plane 1
  return t;
}

void Plant(std::vector<uint8_t> &image, uint32_t offset, const std::vector<uint8_t> &bytes) {
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}

class VrlArt : public PrequelTest {
 protected:
  void Hold(std::vector<uint8_t> image) {
    image_ = std::move(image);
    VrlRomForTests(image_.data());
  }
  std::vector<uint8_t> image_;
};

TEST_F(VrlArt, FrameAddresses) {
  EXPECT_EQ(VrlFramePc(6, 0), 0u);
  EXPECT_EQ(VrlFramePc(0, 64), 0u);
  EXPECT_EQ(VrlFramePc(-1, 0), 0u);
  EXPECT_EQ(VrlFramePc(0, 5), 0xD20000u + 128 + 2048);
  EXPECT_EQ(VrlFramePc(5, 63), 0xCD1800u + 3 * 128 + 0x3C * 512);
  EXPECT_EQ(VrlBadDravPc(1, 2, 0x101), 0xC68000u + 0x3800 + 1 * 128);
  EXPECT_EQ(VrlBadDravPc(1, 4, 0), 0u);
  EXPECT_EQ(VrlChampionPc(3, 1), 0xDEB000u + 128);
  EXPECT_EQ(VrlChampionPc(3, 2), 0u);
}

TEST_F(VrlArt, PicturesDecodeTilesByHand) {
  std::vector<uint8_t> image(kVrlImageBytes, 0);
  Plant(image, 0x120000 + 5 * 32, HandTile());  // a tile of frame 1, beside frame 5's band
  Plant(image, 0x120000 + 128 + 2048 + 512 + 3 * 32, HandTile());  // frame 5, tile row 1, column 3
  Hold(image);
  uint8_t pic[32 * 32];
  std::memset(pic, 0xAA, sizeof pic);
  ASSERT_TRUE(VrlFrame(0, 5, pic));
  const uint8_t row0[8] = {1, 2, 4, 8, 15, 0, 0, 0};
  EXPECT_EQ(std::memcmp(pic + 8 * 32 + 24, row0, 8), 0);
  EXPECT_EQ(pic[15 * 32 + 31], 3);
  int set = 0;
  for (uint8_t p : pic) set += p != 0;
  EXPECT_EQ(set, 6);  // the tile planted before the frame's start is not part of it

  // The portrait of character 1 steps 388 bytes per tile row.
  Plant(image, 0x0DEE87 + 2 * 388 + 32, HandTile());
  Hold(image);
  ASSERT_TRUE(VrlPortrait(1, pic));
  EXPECT_EQ(std::memcmp(pic + 16 * 32 + 8, row0, 8), 0);
}

TEST_F(VrlArt, AddressBoundsAndNoImage) {
  uint8_t pic[32 * 32];
  std::memset(pic, 0x5A, sizeof pic);
  // No image: nothing is answered and the output stays as it was.
  EXPECT_FALSE(VrlFrame(0, 0, pic));
  EXPECT_FALSE(VrlPortrait(0, pic));
  EXPECT_FALSE(VrlFireBlock(0, pic));
  EXPECT_EQ(VrlColor(0, 0, 1), 0);
  EXPECT_EQ(pic[0], 0x5A);
  EXPECT_EQ(pic[1023], 0x5A);

  Hold(std::vector<uint8_t>(kVrlImageBytes, 0xFF));
  EXPECT_FALSE(VrlFrameAt(0xBFFFFF, pic));
  EXPECT_FALSE(VrlFrameAt(0xFFF981, pic));
  EXPECT_FALSE(VrlFrameAt(0x3FF980, pic));  // below $C00000
  EXPECT_EQ(pic[0], 0x5A);
  ASSERT_TRUE(VrlFrameAt(0xFFF980, pic));  // its last byte is the image's last
  EXPECT_EQ(pic[0], 15);
  EXPECT_FALSE(VrlFrame(0, 64, pic));
}

TEST_F(VrlArt, ColoursClearBit15AndCheckRanges) {
  std::vector<uint8_t> image(kVrlImageBytes, 0);
  Plant(image, 0x1602BA + 2 * 32 + 15 * 2, {0x34, 0xF2});  // character 3, palette 2, index 15
  Plant(image, 0x167C1C + 4 * 32, {0xFF, 0x7F});            // portrait palette of character 5
  Plant(image, 0x17E11C + 2 * 7, {0x1F, 0x80});             // fire colour 7
  Hold(image);
  EXPECT_EQ(VrlColor(3, 2, 15), 0x7234);
  EXPECT_EQ(VrlPortraitColor(5, 4, 0), 0x7FFF);
  EXPECT_EQ(VrlFireColor(7), 0x001F);
  EXPECT_EQ(VrlColor(3, 5, 0), 0);
  EXPECT_EQ(VrlColor(3, 2, 16), 0);
  EXPECT_EQ(VrlFireColor(16), 0);
}

// The effect streams: markers at their fixed offsets, entries after them.
constexpr uint32_t kFire1 = 0x11D019, kFire2 = 0x11E01C, kEffects = 0x08FD36;

std::vector<uint8_t> SolidTile(uint8_t colour) {
  std::vector<uint8_t> t(32, 0);
  for (int r = 0; r < 8; r++) {
    t[2 * r] = colour & 1 ? 0xFF : 0;
    t[2 * r + 1] = colour & 2 ? 0xFF : 0;
    t[16 + 2 * r] = colour & 4 ? 0xFF : 0;
    t[17 + 2 * r] = colour & 8 ? 0xFF : 0;
  }
  return t;
}

TEST_F(VrlArt, FireStreamsWithZeroTilesAndTheSecondPartAfterTheFirst) {
  std::vector<uint8_t> image(kVrlImageBytes, 0x00);
  // Part one: marker bytes $E0 (zero tile) and $E1 (end); tile 0 solid 3,
  // tile 1 a zero tile, tile 2 solid 5, then the end.
  Plant(image, kFire1, {0xE0, 0xE1});
  std::vector<uint8_t> s1 = SolidTile(3);
  s1.push_back(0xE0);
  std::vector<uint8_t> t5 = SolidTile(5);
  t5[0] = 0x3F;  // its first byte must not look like a marker
  s1.insert(s1.end(), t5.begin(), t5.end());
  s1.push_back(0xE1);
  Plant(image, kFire1 + 2, s1);
  // Part two starts at tile 3: one solid 9.
  Plant(image, kFire2, {0xF0, 0xF1});
  std::vector<uint8_t> s2 = SolidTile(9);
  s2.push_back(0xF1);
  Plant(image, kFire2 + 2, s2);
  Hold(image);

  uint8_t block[256];
  ASSERT_TRUE(VrlFireBlock(0, block));
  EXPECT_EQ(block[0], 3);        // tile 0
  EXPECT_EQ(block[8], 0);        // tile 1: the zero tile
  EXPECT_EQ(block[8 * 16], 0);   // tile 16: never filled
  ASSERT_TRUE(VrlFireBlock(2, block));
  EXPECT_EQ(block[0], 4);  // its first byte cleared plane 0 of pixels 0 and 1
  EXPECT_EQ(block[2], 5);
  EXPECT_EQ(block[8], 9);        // tile 3 from the second part
  ASSERT_TRUE(VrlFireBlock(238, block));
  std::memset(block, 0x77, sizeof block);
  EXPECT_FALSE(VrlFireBlock(239, block));
  EXPECT_FALSE(VrlFireBlock(-1, block));
  EXPECT_EQ(block[0], 0x77);
}

TEST_F(VrlArt, AnEndAtTheStartLeavesTheStoreEmptyAndTheSecondPartStartsAtZero) {
  std::vector<uint8_t> image(kVrlImageBytes, 0x00);
  Plant(image, kFire1, {0xE0, 0xE1, 0xE1});
  Plant(image, kFire2, {0xF0, 0xF1});
  Plant(image, kFire2 + 2, SolidTile(6));
  image[kFire2 + 2 + 32] = 0xF1;
  Plant(image, kEffects, {0xD0, 0xD1, 0xD1});
  Hold(image);
  uint8_t block[256];
  ASSERT_TRUE(VrlFireBlock(0, block));
  EXPECT_EQ(block[0], 6);
  EXPECT_EQ(block[8], 0);
  ASSERT_TRUE(VrlEffectBlock(128, block));
  for (uint8_t p : block) ASSERT_EQ(p, 0);
}

TEST_F(VrlArt, HostileStreamsStopAtTheirCapacity) {
  // No end marker anywhere: every stream runs until its store is full and
  // the fire stream's second part fills only what the first left.
  // Bytes $11 show pixels 3 and 7 in colour 15, bytes $22 pixels 2 and 6.
  std::vector<uint8_t> image(kVrlImageBytes, 0x11);
  std::memset(image.data() + kFire2, 0x22, 8192);
  Plant(image, kFire1, {0xE0, 0xE1});
  Plant(image, kFire2, {0xF0, 0xF1});
  Plant(image, kEffects, {0xD0, 0xD1});
  Hold(image);
  uint8_t block[256];
  ASSERT_TRUE(VrlFireBlock(126, block));
  EXPECT_EQ(block[3], 15);           // tile 126: the first part's last
  EXPECT_EQ(block[8 * 16 + 2], 15);  // tile 142: the second part's
  EXPECT_EQ(block[8 * 16 + 3], 0);
  ASSERT_TRUE(VrlFireBlock(238, block));
  EXPECT_EQ(block[255], 0);  // tile 255, filled by the second part
  EXPECT_EQ(block[254], 15);
  ASSERT_TRUE(VrlEffectBlock(174, block));
  EXPECT_EQ(block[3], 15);
  EXPECT_EQ(block[255], 15);
  std::memset(block, 0x77, sizeof block);
  EXPECT_FALSE(VrlEffectBlock(127, block));
  EXPECT_FALSE(VrlEffectBlock(175, block));
  EXPECT_EQ(block[0], 0x77);
}

}  // namespace
