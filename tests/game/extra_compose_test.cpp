// The extra characters' composition: piece lists drawn into the canvas, the
// search for the game's own sprites of an object, and the pose readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;
using extra_test::Frame;

constexpr uint32_t kList = 0xC70000;

class ExtraCompose : public ::testing::Test {
 protected:
  void Start(const kit::PluginImage &image) {
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    Clear();
    ppu_ = g_ppu;
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xE000, ppu_->oam[2 * i + 1] = 0;
    std::memset(ppu_->high_oam, 0, sizeof ppu_->high_oam);
  }
  void TearDown() override {
    Clear();
    snes_frame_counter = 0;
    console_.reset();
  }
  static void Clear() {
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
    xc::g_frame = xc::Frame{};
    xc::g_poses = xc::Poses{};
  }
  void Entry(int n, int x, int y, bool large, int palette) {
    ppu_->oam[2 * n] = uint16_t((x & 0xFF) | (y & 0xFF) << 8);
    ppu_->oam[2 * n + 1] = uint16_t(palette << 9);
    const int s = 2 * (n & 3);
    ppu_->high_oam[n >> 2] = uint8_t((ppu_->high_oam[n >> 2] & ~(3 << s)) | ((x >> 8 & 1) | (large ? 2 : 0)) << s);
  }
  std::unique_ptr<PluginConsole> console_;
  Ppu *ppu_ = nullptr;
};

// A solid tile of colour v (all four planes from v's bits).
std::vector<uint8_t> Solid(uint8_t v) {
  std::vector<uint8_t> t(32);
  for (int r = 0; r < 8; r++) {
    t[2 * r] = v & 1 ? 0xFF : 0;
    t[2 * r + 1] = v & 2 ? 0xFF : 0;
    t[16 + 2 * r] = v & 4 ? 0xFF : 0;
    t[17 + 2 * r] = v & 8 ? 0xFF : 0;
  }
  return t;
}

// The first piece ends on top; small pieces below y = 1 go when small
// pieces are off; a tile past the archive is dropped.
TEST_F(ExtraCompose, PiecesDrawLastToFirstAndSmallOnesCanBeDropped) {
  kit::PluginImage image;
  image.plant(kList, Frame({{0, 0, 0, 0}, {4, 0, 1, 0}, {0, 2, 0, 0}, {20, 1, 1, 0}, {30, 0, 300, 0}}));
  Start(image);
  static uint8_t archive[512];
  const std::vector<uint8_t> a = Solid(3), b = Solid(9);
  std::memcpy(archive + 0, a.data(), 32);    // tile 0: block 0, top-left
  std::memcpy(archive + 64, b.data(), 32);   // tile 1: block 0, top-right
  xc::compose_pieces(kList, archive, sizeof archive, 0, 0, false, 0xFFFFFFFFu);
  EXPECT_EQ(xc::g_blocks.canvas[0][5], 3);   // piece 0 over piece 1
  EXPECT_EQ(xc::g_blocks.canvas[0][9], 9);
  EXPECT_EQ(xc::g_blocks.canvas[9][0], 0);   // the piece at y = 2 was dropped
  EXPECT_EQ(xc::g_blocks.canvas[8][21], 9);  // the one at y = 1 kept
  EXPECT_EQ(xc::g_blocks.canvas[0][31], 0);  // tile 300 lies past 512 bytes
  EXPECT_EQ(xc::canvas_top(), 0);
  EXPECT_EQ(xc::canvas_bottom(), 8);
  xc::clear_canvas();
  xc::compose_pieces(kList, archive, sizeof archive, 0, 0, true, ~0x1u);  // piece 0 masked off
  EXPECT_EQ(xc::g_blocks.canvas[0][5], 9);
  EXPECT_EQ(xc::g_blocks.canvas[9][0], 3);
  xc::clear_canvas();
  EXPECT_EQ(xc::canvas_top(), 64);
  EXPECT_EQ(xc::canvas_bottom(), -1);
}

// The game's sprites of an object, found under a camera offset; a frame is
// only claimed when at least half its pieces are on screen.
TEST_F(ExtraCompose, MatchNativeFindsAShiftedFigureAndNeedsHalfItsPieces) {
  kit::PluginImage image;
  image.plant(kList, Frame({{-8, -16, 0, 1}, {8, -16, 0, 1}, {-8, 0, 0, 0}, {0, 0, 0, 0}, {8, 0, 0, 0}}));
  Start(image);
  const uint32_t o = 6;
  g_ram[0x2EEA + o] = 0x00, g_ram[0x2EEB + o] = 0x00, g_ram[0x2F4A + o] = 0xC7;
  g_ram[0x055F + o] = 100, g_ram[0x0560 + o] = 0;
  g_ram[0x05BF + o] = 80, g_ram[0x05C0 + o] = 0;
  Entry(0, 50, 50, true, 1);  // a decoy of the same palette and size
  const int xs[5] = {-8, 8, -8, 0, 8}, ys[5] = {-16, -16, 0, 0, 0};
  for (int k = 0; k < 5; k++) Entry(10 + k, 100 + xs[k] + 3, 80 + ys[k] - 2, k < 2, 1);
  int32_t slots[16], dx = -1, dy = -1, bottom = -1;
  ASSERT_EQ(xc::match_native(ppu_, o, 1, slots, &dx, &dy, &bottom), 5);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, 254);
  EXPECT_EQ(bottom, 8);
  for (int k = 0; k < 5; k++) EXPECT_EQ(slots[k], 10 + k);
  EXPECT_EQ(xc::match_native(ppu_, o, 2, slots, &dx, &dy, &bottom), 0);  // other palette
  // 3 of 5 count, 2 of 5 do not.
  for (int hidden : {12, 13}) {
    ppu_->oam[2 * hidden] = 0xE000;
    dx = -1;
    const int got = xc::match_native(ppu_, o, 1, slots, &dx, &dy, &bottom);
    EXPECT_EQ(got, hidden == 12 ? 4 : 3);
  }
  ppu_->oam[2 * 14] = 0xE000;
  dx = -1;
  EXPECT_EQ(xc::match_native(ppu_, o, 1, slots, &dx, &dy, &bottom), 0);
  EXPECT_EQ(dx, -1);  // not written
  // A frame pointer into work RAM is never read as a piece list.
  g_ram[0x2F4A + o] = 0x7E;
  EXPECT_EQ(xc::match_native(ppu_, o, 1, slots, &dx, &dy, &bottom), 0);
}

TEST_F(ExtraCompose, PoseReadersFollowTheFrameCounter) {
  Start(kit::PluginImage());
  const uint32_t frames[3] = {10, 12, 15}, ages[3] = {0, 2, 0};
  for (int k = 0; k < 3; k++) {
    snes_frame_counter = frames[k];
    EXPECT_EQ(xc::pose_age(2, 7), ages[k]) << frames[k];
  }
  xc::g_poses.death_seen[1] = true;
  xc::g_poses.death_start[1] = 100;
  const uint32_t after[][2] = {{5, 152}, {6, 153}, {10, 154}, {13, 154}, {14, 155}, {57, 168}, {61, 168}, {62, 169}, {900, 169}};
  for (const auto &a : after) {
    snes_frame_counter = 100 + a[0];
    EXPECT_EQ(xc::grelkor_death_frame(1), a[1]) << a[0];
  }
  EXPECT_EQ(xc::grelkor_death_frame(0), 152u);  // not seen
  const int table[][3] = {{1, 1, 0}, {4, 1, 3}, {6, 0, 1}, {77, 0, 3}, {25, 10, 2}, {53, 2, 2}, {58, 6, 3},
                          {48, 5, 1}, {21, 3, 1}, {32, 3, 1}, {22, 7, 1}, {31, 9, 1}, {33, 8, 1}, {34, 4, 1}, {0, 4, 1}};
  for (const auto &t : table) {
    int sub = -1;
    EXPECT_EQ(xc::drav_pose(uint32_t(t[0]), &sub), t[1]) << t[0];
    EXPECT_EQ(sub, t[2]) << t[0];
  }
  // Trapped: all four neighbours $20 or more, one with bit 6.
  g_ram[0x16AA + 3] = 50;
  g_ram[0x1051 + 50] = 0x20, g_ram[0x1053 + 50] = 0x20, g_ram[0x1042 + 50] = 0x60, g_ram[0x1062 + 50] = 0x21;
  EXPECT_TRUE(xc::trapped_by_bomb(3));
  g_ram[0x1062 + 50] = 0x1F;
  EXPECT_FALSE(xc::trapped_by_bomb(3));
  g_ram[0x1062 + 50] = 0x21, g_ram[0x1042 + 50] = 0x20;
  EXPECT_FALSE(xc::trapped_by_bomb(3));
  g_ram[0x16AA + 3] = 16;
  EXPECT_FALSE(xc::trapped_by_bomb(3));
}

}  // namespace
