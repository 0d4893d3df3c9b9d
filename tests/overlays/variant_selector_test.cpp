// The variant selector: visibility by the active variant's work-RAM test,
// the group's order, Left and Right with the profile rule, Up and Down, a
// switch only to a ready variant, B back to the active one, the guard that
// keeps a held button from the game, the 0x3FB mask while browsing, and the
// band drawn into a frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/variant_registry.h"
#include "overlays/variant_selector.h"
#include "tests/support/golden_image.h"

namespace {

enum : uint16_t {
  kB = 1 << 0, kY = 1 << 1, kSelect = 1 << 2, kStart = 1 << 3, kUp = 1 << 4, kDown = 1 << 5, kLeft = 1 << 6,
  kRight = 1 << 7, kA = 1 << 8, kX = 1 << 9, kL = 1 << 10, kR = 1 << 11
};
constexpr uint32_t kScreen = 0x1031;

class Selector : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_variant_reset_for_tests();
    wram_.assign(0x20000, 0);
    wram_[kScreen] = 2;
    // Registered out of order: the group is sorted by selector order, ties by registration.
    c_ = snes_variant_register_builtin("third", "Third Game", "main", "g", 5, 1, kScreen, 2);
    a_ = snes_variant_register_builtin("first", "First Game", "main", "g", 1, 1, kScreen, 2);
    b_ = snes_variant_register_builtin("second", "Second Game", "main", "g", 5, 1, kScreen, 2);
    snes_variant_register_builtin("elsewhere", "", "main", "other", 0, 1, kScreen, 2);
    snes_variant_selector_sync();
  }
  void TearDown() override { snes_variant_reset_for_tests(); }
  uint16_t Frame(uint16_t buttons) { return snes_variant_selector_filter_input(buttons, wram_.data()); }
  // Press and release; the word the game saw on the press.
  uint16_t Tap(uint16_t buttons) {
    const uint16_t seen = Frame(buttons);
    Frame(0);
    return seen;
  }
  std::vector<uint8_t> wram_;
  VariantRecord *a_, *b_, *c_;
};

TEST_F(Selector, HiddenOffItsScreenOrWithoutAGroup) {
  // c_ is active (registered first) and heads nothing: the group is c_, a_, b_ sorted: a_ (1), c_ (5), b_ (5).
  ASSERT_EQ(snes_variant_active(), c_);
  wram_[kScreen] = 3;
  EXPECT_EQ(Frame(kRight | kA), kRight | kA);
  EXPECT_FALSE(snes_variant_selector_visible());
  EXPECT_EQ(snes_variant_selector_highlight_index(), 1);
  wram_[kScreen] = 2;
  Frame(0);
  EXPECT_TRUE(snes_variant_selector_visible());
  c_->selector_wram_address = 0x20000;  // out of work RAM: no test
  Frame(0);
  EXPECT_FALSE(snes_variant_selector_visible());
}

TEST_F(Selector, BrowseTheGroupPickAProfileAndSwitch) {
  Frame(0);
  ASSERT_TRUE(snes_variant_selector_visible());
  ASSERT_EQ(snes_variant_selector_highlight_index(), 1);
  // Right: the next (b_) with profile 1; the game sees only Select, L and R.
  EXPECT_EQ(Frame(kRight | kSelect | kL | kY), kSelect | kL);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 2);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 1);
  EXPECT_EQ(Frame(kRight), 0);  // held: still guarded, no second step
  EXPECT_EQ(snes_variant_selector_highlight_index(), 2);
  Frame(0);
  Tap(kUp);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 3);
  Tap(kDown);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 1);
  Tap(kUp);
  Tap(kUp);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 2);
  // A on a variant that is not ready asks nothing, and the game does not see it.
  b_->ready = 0;
  EXPECT_EQ(Tap(kA), 0);
  EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
  b_->ready = 1;
  EXPECT_EQ(Tap(kStart), 0);
  VariantRecord *target = nullptr;
  int profile = 0;
  ASSERT_EQ(snes_variant_selector_take_switch(&target, &profile), 1);
  EXPECT_EQ(target, b_);
  EXPECT_EQ(profile, 2);
  EXPECT_EQ(snes_variant_selector_take_switch(&target, &profile), 0);
  // Right wraps to a_; B returns to the active variant and its profile.
  Tap(kRight);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
  Tap(kB);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 1);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), snes_variant_active_profile());
  // On the active variant the game gets its buttons again (but a guarded one).
  EXPECT_EQ(Frame(kA | kB), kA | kB);
  // Left from the active variant: a_; Left again: wraps to b_; Left: back on the active one.
  Frame(0);
  Tap(kLeft);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
  Tap(kLeft);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 2);
  Tap(kLeft);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 1);
  EXPECT_EQ(Tap(kR | kX), kR | kX);
}

TEST_F(Selector, SyncDropsAPendingSwitch) {
  Frame(0);
  Tap(kRight);
  Tap(kA);
  snes_variant_selector_sync();
  EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 1);
}

// The band over a 256-pixel frame and a 512-pixel one (scale 2).
TEST_F(Selector, BandIsDrawnIntoTheFrame) {
  Frame(0);
  Tap(kRight);  // "SECOND GAME", ready
  struct Case {
    int width, height;
    const char *name;
    uint64_t hash;
  } cases[] = {{256, 224, "variant_selector_256", 0xa7e6a67e4443bbedull}, {512, 448, "variant_selector_512", 0xc221d1d3b0c4dd85ull}};
  for (const Case &c : cases) {
    std::vector<uint32_t> px(size_t(c.width) * size_t(c.height), 0xFF305070u);
    snes_variant_selector_draw(px.data(), c.width * 4, c.width, c.height);
    const int s = c.width >= 512 ? 2 : 1;
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(c.width) + size_t(x)]; };
    EXPECT_EQ(at(0, 4 * s), 0xC0101018u);
    EXPECT_EQ(at(0, 4 * s - 1), 0xFF305070u);
    EXPECT_EQ(at(c.width - 1, 30 * s - 1), 0xC0101018u);
    EXPECT_EQ(at(0, 30 * s), 0xFF305070u);
    // Three dots from x = (width - 18s) / 2, 6s apart, at y 27s; the third is highlighted.
    const int x0 = (c.width - 18 * s) / 2;
    EXPECT_EQ(at(x0, 27 * s), 0xFF8A8A96u);
    EXPECT_EQ(at(x0 + 12 * s, 27 * s), 0xFFFFD24Du);
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + c.name + ".png", px.data(), c.width, c.height, c.width);
    EXPECT_TRUE(golden::MatchesGolden(c.name, px.data(), c.width, c.height, c.width, c.hash));
  }
  // Hidden: nothing drawn.
  wram_[kScreen] = 0;
  Frame(0);
  std::vector<uint32_t> px(256 * 224, 0xFF305070u);
  snes_variant_selector_draw(px.data(), 256 * 4, 256, 224);
  EXPECT_EQ(px[8 * 256], 0xFF305070u);
}

}  // namespace
