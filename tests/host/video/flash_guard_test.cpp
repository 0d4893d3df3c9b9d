#include "host/video/flash_guard.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct GuardDeleter {
  void operator()(RecompFlashGuard *g) const { recomp_flash_guard_destroy(g); }
};
using Guard = std::unique_ptr<RecompFlashGuard, GuardDeleter>;

// A grey frame: every channel `level`, alpha `alpha`; pitch with one spare word.
struct Grey {
  int w = 16, h = 8;
  std::vector<uint32_t> px;
  Grey(uint32_t level, uint32_t alpha = 0xFF) : px(size_t(17) * 8, 0xA5A5A5A5u) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * 17 + x] = alpha << 24 | level * 0x010101u;
  }
  size_t pitch() const { return 17 * 4; }
  uint32_t at(int x, int y) const { return px[size_t(y) * 17 + x]; }
  bool all(uint32_t v) const {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) != v) return false;
    return true;
  }
};

int apply(RecompFlashGuard *g, Grey &f) { return recomp_flash_guard_apply(g, f.px.data(), f.w, f.h, f.pitch()); }

TEST(FlashGuard, AJumpFrom20To220IsSpreadOverTwoFrames) {
  Guard g(recomp_flash_guard_create());
  ASSERT_TRUE(g);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 12);
  Grey dark(20);
  EXPECT_EQ(apply(g.get(), dark), 0);  // first frame: recorded only
  EXPECT_TRUE(dark.all(0xFF141414u));
  // D = 200, f = 12 * 256 / 200 = 15: 20 + floor(200 * 15 / 256) = 31.
  Grey b1(220, 0x7F);
  EXPECT_EQ(apply(g.get(), b1), 1);
  EXPECT_TRUE(b1.all(0x7F1F1F1Fu));  // the alpha byte is the current frame's
  // D = 189, f = 16: 31 + floor(189 * 16 / 256) = 42.
  Grey b2(220);
  EXPECT_EQ(apply(g.get(), b2), 1);
  EXPECT_TRUE(b2.all(0xFF2A2A2Au));
  // Two limited frames in a row and no reversal: the third is accepted as it is.
  Grey b3(220);
  EXPECT_EQ(apply(g.get(), b3), 0);
  EXPECT_TRUE(b3.all(0xFFDCDCDCu));
  EXPECT_EQ(b3.px[16], 0xA5A5A5A5u);  // row padding untouched

  RecompFlashGuardStats s;
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.frames_seen, 4u);
  EXPECT_EQ(s.frames_limited, 2u);
  EXPECT_EQ(s.reversals, 0u);
  EXPECT_EQ(s.max_delta, 200);
  EXPECT_EQ(s.hold_active, 0);
}

TEST(FlashGuard, DarkeningStepsFloorTowardTheNewFrame) {
  Guard g(recomp_flash_guard_create());
  Grey bright(220), dark(20);
  apply(g.get(), bright);
  // D = 200, f = 15: 220 + floor(-200 * 15 / 256) = 220 + floor(-11.72) = 208.
  EXPECT_EQ(apply(g.get(), dark), 1);
  EXPECT_TRUE(dark.all(0xFFD0D0D0u));
}

TEST(FlashGuard, AReversalKeepsLimitingBeyondTwoFramesUntilTheHoldEnds) {
  Guard g(recomp_flash_guard_create());
  Grey f0(20), f1(220), f2(20);
  apply(g.get(), f0);
  EXPECT_EQ(apply(g.get(), f1), 1);  // brighter: limited to 31
  // Darker again: a reversal. The output (31) is within the limit of 20, so the
  // frame itself passes, but the 45-frame hold starts.
  EXPECT_EQ(apply(g.get(), f2), 0);
  RecompFlashGuardStats s;
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.reversals, 1u);
  EXPECT_EQ(s.hold_active, 1);

  // Steady bright input: brighter again is a second reversal inside the hold (not
  // counted, the hold restarts), and every frame over the limit is limited, more
  // than two in a row, each one brighter, until the picture has caught up.
  int limited = 0;
  uint32_t last = 20;
  for (int i = 0; i < 40; ++i) {
    Grey f(220);
    if (apply(g.get(), f) == 0) {
      EXPECT_TRUE(f.all(0xFFDCDCDCu));
      break;
    }
    ++limited;
    const uint32_t level = f.at(0, 0) & 0xFF;
    EXPECT_GT(level, last);
    EXPECT_LE(level - last, 12u);
    last = level;
  }
  EXPECT_GT(limited, 2);
  EXPECT_LT(limited, 40);
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.reversals, 1u);
  EXPECT_EQ(s.hold_active, 1);
  for (int i = 0; i < 45; ++i) {
    Grey f(220);
    apply(g.get(), f);
  }
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.hold_active, 0);

  recomp_flash_guard_reset(g.get());
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.reversals, 1u);  // statistics stay over a reset
  Grey after(20);
  EXPECT_EQ(apply(g.get(), after), 0);  // recorded only
  EXPECT_TRUE(after.all(0xFF141414u));
}

TEST(FlashGuard, LimitZeroSwitchesItOffAndNullsAreSafe) {
  Guard g(recomp_flash_guard_create());
  recomp_flash_guard_set_limit(g.get(), 300);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 255);
  recomp_flash_guard_set_limit(g.get(), -4);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 0);
  Grey a(20), b(220);
  EXPECT_EQ(apply(g.get(), a), 0);
  EXPECT_EQ(apply(g.get(), b), 0);
  EXPECT_TRUE(b.all(0xFFDCDCDCu));
  RecompFlashGuardStats s{1, 2, 3, 4, 5};
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.frames_seen, 0u);  // switched off: not even counted

  EXPECT_EQ(recomp_flash_guard_get_limit(nullptr), 0);
  recomp_flash_guard_set_limit(nullptr, 5);
  recomp_flash_guard_reset(nullptr);
  recomp_flash_guard_destroy(nullptr);
  EXPECT_EQ(apply(nullptr, a), 0);
  s = {1, 2, 3, 4, 5};
  recomp_flash_guard_get_stats(nullptr, &s);
  EXPECT_EQ(s.frames_seen, 0u);
  EXPECT_EQ(s.hold_active, 0);
  recomp_flash_guard_get_stats(g.get(), nullptr);
  recomp_flash_guard_set_limit(g.get(), 12);
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), a.px.data(), 16, 8, 63), 0);  // pitch below width * 4
}

TEST(FlashGuard, MeansSampleOnePixelInEight) {
  // Only columns 0, 4, 8, 12 of rows 0, 2, 4, 6 count: a bright frame whose sampled
  // pixels stay dark is not a flash.
  Guard g(recomp_flash_guard_create());
  Grey dark(20);
  apply(g.get(), dark);
  Grey f(220);
  for (int y = 0; y < 8; y += 2)
    for (int x = 0; x < 16; x += 4) f.px[size_t(y) * 17 + x] = 0xFF141414u;
  EXPECT_EQ(apply(g.get(), f), 0);
  EXPECT_EQ(f.at(1, 0), 0xFFDCDCDCu);
}

}  // namespace
