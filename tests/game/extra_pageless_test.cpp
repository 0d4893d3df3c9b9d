// Pageless mounts through the line observer: composed from the game ROM's
// sheet over the game's own entries, kept in front of the rider when the
// game draws the mount first, and left alone when the mount has a page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "game/coop/coop.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;

constexpr uint32_t kMountFrame = 0xC71000, kRiderFrame = 0xC71100, kWideFrame = 0xC71200, kSheet = 0xE00000;
constexpr uint32_t kSeat = 0, kRider = 2, kMount = 4;

class ExtraPageless : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::PluginImage image;
    image.plant(0xC0C415, {0x00, 0x90});  // mount kind 0: list at $9000
    image.plant(0xC09000 + 2 * 3, {5});   // step 3: graphics id 5
    image.plant(0xC5E229 + 8 * 5, {0x00, 0x00, 0xE0});
    std::vector<uint8_t> solid(32);
    for (int r = 0; r < 8; r++) solid[2 * r + 1] = 0xFF, solid[16 + 2 * r] = 0xFF;  // colour 6
    for (uint32_t at : {kSheet, kSheet + 32, kSheet + 512, kSheet + 544}) image.plant(at, solid);
    image.plant(kMountFrame, extra_test::Frame({{-8, -16, 0, 1}}));
    image.plant(kRiderFrame, extra_test::Frame({{-8, -24, 0, 1}}));
    image.plant(kWideFrame, extra_test::Frame({{-16, -8, 0, 0}, {16, -8, 0, 0}}));
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    Clear();
    ppu_ = g_ppu;
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xE000, ppu_->oam[2 * i + 1] = 0;
    std::memset(ppu_->high_oam, 0, sizeof ppu_->high_oam);
    ppu_->obsel = 0;
    g_ram[0x1031] = 20;
    g_ram[0x1D1A] = 0;
    g_ram[0x0AEE] = 1;
    g_ram[0x1CBF] = 1;
    g_ram[0x1782 + kSeat] = 0x80;
    g_ram[0x17FA + kSeat] = kRider;
    g_ram[0x17FA + 1] = kMount;
    for (int k = 0; k < 16; k++) g_ram[0x1D00 + k] = 0xFF;
    g_ram[0x16C2 + 1] = 0;
    g_ram[0x1692 + 1] = 10;
    g_ram[0x079F + kMount] = 13;
    Object(kMount, kMountFrame, 5);
    Object(kRider, kRiderFrame, 1);
    Entry(30, 112, 84, 5, 1);  // the game's mount sprite (page-less: wrong tiles)
    Entry(10, 112, 76, 1, 2);  // the rider
  }
  void TearDown() override {
    coop::state() = coop::State{};
    Clear();
    console_.reset();
  }
  static void Clear() {
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
    xc::g_frame = xc::Frame{};
  }
  void Object(uint32_t o, uint32_t frame, int palette) {
    g_ram[0x2EEA + o] = uint8_t(frame), g_ram[0x2EEB + o] = uint8_t(frame >> 8), g_ram[0x2F4A + o] = uint8_t(frame >> 16);
    g_ram[0x06DF + o] = uint8_t(palette);
    g_ram[0x055F + o] = 120, g_ram[0x0560 + o] = 0;
    g_ram[0x05BF + o] = 100, g_ram[0x05C0 + o] = 0;
  }
  void Entry(int n, int x, int y, int palette, int priority) {
    ppu_->oam[2 * n] = uint16_t((x & 0xFF) | (y & 0xFF) << 8);
    ppu_->oam[2 * n + 1] = uint16_t(0x80 | palette << 9 | priority << 12);
    const int s = 2 * (n & 3);
    ppu_->high_oam[n >> 2] = uint8_t((ppu_->high_oam[n >> 2] & ~(3 << s)) | 2 << s);
  }
  std::unique_ptr<PluginConsole> console_;
  Ppu *ppu_ = nullptr;
};

TEST_F(ExtraPageless, AMountDrawnFirstTakesTheLowerEntries) {
  g_ram[0x049B] = kMount;
  g_ram[0x043B + kMount] = kRider;
  g_ram[0x043B + kRider] = 0xFF;
  EXPECT_TRUE(ExtraCharactersPagelessMounts());
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256), vram(ppu_->vram, ppu_->vram + 32768);
  const std::vector<uint8_t> high(ppu_->high_oam, ppu_->high_oam + 32);
  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_TRUE(xc::g_frame.drawn);
  ASSERT_EQ(xc::g_blocks.borrowed_count, 1);
  const int tile = xc::g_blocks.borrowed[0];
  // The mount's composed block is now in entry 10, in the native place and
  // priority; the rider's words moved to entry 30.
  EXPECT_EQ(ppu_->oam[20], 84 << 8 | 112);
  EXPECT_EQ(ppu_->oam[21], tile | 5 << 9 | 1 << 12);
  EXPECT_EQ(ppu_->oam[60], oam[20]);
  EXPECT_EQ(ppu_->oam[61], oam[21]);
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->vram, ppu_->vram + 32768), vram);
  EXPECT_EQ(std::vector<uint8_t>(ppu_->high_oam, ppu_->high_oam + 32), high);
}

TEST_F(ExtraPageless, TheRiderFirstKeepsTheEmittedOrderAndAPagedMountIsLeftAlone) {
  g_ram[0x049B] = kRider;
  g_ram[0x043B + kRider] = kMount;
  g_ram[0x043B + kMount] = 0xFF;
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256);
  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_TRUE(xc::g_frame.drawn);
  EXPECT_EQ(ppu_->oam[60], 84 << 8 | 112);
  EXPECT_EQ(ppu_->oam[61], xc::g_blocks.borrowed[0] | 5 << 9 | 1 << 12);
  EXPECT_EQ(ppu_->oam[20], oam[20]);
  ExtraCharactersObserve(ppu_, 224, nullptr);

  g_ram[0x1D00 + 7] = kMount;  // it has a page
  EXPECT_FALSE(ExtraCharactersPagelessMounts());
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_FALSE(xc::g_frame.drawn);
  g_ram[0x1D00 + 7] = 0xFF;
  for (uint8_t mode : {12, 116, 4}) {
    g_ram[0x1031] = mode;
    EXPECT_FALSE(ExtraCharactersPagelessMounts()) << int(mode);
  }
}

// Objects refused a page by co-op: one that fits is composed over its own
// entry; one 40 pixels wide is hidden rather than shown with another's tiles.
TEST_F(ExtraPageless, CoopObjectsAreComposedOrHidden) {
  g_ram[0x1782 + kSeat] = 0;  // nobody rides
  coop::State &co = coop::state();
  co.enabled = co.installed = true;
  co.count = 3;
  constexpr uint32_t kNarrow = 20, kWide = 22;
  for (uint32_t o : {kNarrow, kWide}) {
    g_ram[0x04FF + o] = 9;
    co.pageless_set[o / 2] = 9;
    co.pageless_archive[o / 2] = 5;
    g_ram[0x03D7 + o] = 1, g_ram[0x049F + o] = 1;
  }
  Object(kNarrow, kMountFrame, 6);
  Entry(40, 112, 84, 6, 3);
  EXPECT_TRUE(ExtraCharactersPagelessMounts());
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256);
  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_EQ(xc::g_blocks.borrowed_count, 1);
  EXPECT_EQ(ppu_->oam[80], 84 << 8 | 112);
  EXPECT_EQ(ppu_->oam[81], xc::g_blocks.borrowed[0] | 6 << 9 | 3 << 12);
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);

  // The wide one: 8x8 pieces from x -16 to 24, 40 pixels; its entry is hidden.
  Object(kWide, kWideFrame, 6);
  g_ram[0x05BF + kWide] = 200;
  Entry(41, 104, 192, 6, 1);
  ppu_->high_oam[41 >> 2] = uint8_t(ppu_->high_oam[41 >> 2] & ~(2 << 2));  // small
  ppu_->oam[82] = uint16_t(104 | 192 << 8);
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_EQ(ppu_->oam[82], 0xE000 | 104);
  EXPECT_EQ(ppu_->oam[80], 84 << 8 | 112);  // the narrow one still composed
  EXPECT_EQ(xc::g_blocks.borrowed_count, 1);
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(ppu_->oam[82], 104 | 192 << 8);
}

}  // namespace
