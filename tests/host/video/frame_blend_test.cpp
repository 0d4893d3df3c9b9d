/*
 * Checks that the blender averages each 32-bit frame, byte by byte, with the unblended frame given
 * before it. An apply call returns 1 when it blended and 0 when it left the pixels as they were,
 * and the tests follow the stored frame through that result. Storing, holding, resetting, changing
 * size and refusing bad input each decide what the next call averages with. The last two tests
 * cover the configure functions, first on a local pointer and then on the globals g_config,
 * g_blend and g_blend_frame, which they change in place.
 */
#include "host/video/frame_blend.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/breadcrumbs.h"
#include "host/config/config.h"

// The out-of-memory test asks for a frame no machine can hold; under AddressSanitizer
// that must fail the allocation, not end the program.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// A frame with two words of padding after each row, which the filters must not touch.
struct Frame {
  static constexpr uint32_t kPad = 0xA5A5A5A5u;
  int w, h, stride;
  std::vector<uint32_t> px;
  // The whole buffer starts as kPad and the loop then overwrites only the visible w x h pixels.
  // stride must stay declared before px, because members are initialised in declaration order and
  // px is sized from it.
  Frame(int w_, int h_, uint32_t fill) : w(w_), h(h_), stride(w_ + 2), px(size_t(stride) * h_, kPad) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  // x is not checked against w, and padding_intact relies on that to reach the two words at w and
  // w + 1.
  uint32_t &at(int x, int y) { return px[size_t(y) * stride + x]; }
  size_t pitch() const { return size_t(stride) * 4; }
  bool all(uint32_t v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) != v) return false;
    return true;
  }
  bool padding_intact() {
    for (int y = 0; y < h; ++y)
      if (at(w, y) != kPad || at(w + 1, y) != kPad) return false;
    return true;
  }
};

struct BlendDeleter {
  void operator()(RecompFrameBlend *b) const { recomp_frame_blend_destroy(b); }
};
using Blender = std::unique_ptr<RecompFrameBlend, BlendDeleter>;

TEST(FrameBlend, PixelAverageIsTheFloorOfEachBytesMean) {
  EXPECT_EQ(recomp_pixel_average(0x00FF00FFu, 0x00000001u), 0x007F0080u);
  EXPECT_EQ(recomp_pixel_average(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
  // 0xFF + 0x01 is 0x100, which needs a ninth bit: the carry must survive for the top byte to come
  // out as 0x80.
  EXPECT_EQ(recomp_pixel_average(0xFF000000u, 0x01000000u), 0x80000000u);
  EXPECT_EQ(recomp_pixel_average(0x01030507u, 0x02040608u), 0x01030507u);  // 1.5, 3.5, 5.5, 7.5
}

TEST(FrameBlend, FirstFrameIsRecordedThenEachIsAveragedWithTheOneBefore) {
  Blender b(recomp_frame_blend_create());
  ASSERT_TRUE(b);
  Frame f1(5, 3, 0x00FF00FFu);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f1.px.data(), 5, 3, f1.pitch()), 0);
  EXPECT_TRUE(f1.all(0x00FF00FFu));  // presented unchanged
  Frame f2(5, 3, 0x00000001u);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f2.px.data(), 5, 3, f2.pitch()), 1);
  EXPECT_TRUE(f2.all(0x007F0080u));
  EXPECT_TRUE(f2.padding_intact());
  // The store holds the unblended frame: the next average is with 0x00000001.
  Frame f3(5, 3, 0x00000003u);
  // (1 + 3) / 2 is 2. Had the blended f2 been stored, its 0x7F and 0x80 bytes would show up here.
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f3.px.data(), 5, 3, f3.pitch()), 1);
  EXPECT_TRUE(f3.all(0x00000002u));

  recomp_frame_blend_reset(b.get());
  Frame f4(5, 3, 0x00FFFFFFu);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f4.px.data(), 5, 3, f4.pitch()), 0);
  EXPECT_TRUE(f4.all(0x00FFFFFFu));

  // f4 was recorded at 5 x 3, so only the change of width can make this call return 0.
  Frame other(4, 3, 0x00000000u);  // a new size restarts
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), other.px.data(), 4, 3, other.pitch()), 0);
  EXPECT_TRUE(other.all(0u));
}

TEST(FrameBlend, HoldingBlendsWithoutReplacingTheStore) {
  Blender b(recomp_frame_blend_create());
  Frame prev(3, 2, 0x00204060u);
  Frame held(3, 2, 0x00000000u);
  EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), held.px.data(), 3, 2, held.pitch()), 0);  // nothing stored
  EXPECT_TRUE(held.all(0u));
  recomp_frame_blend_apply(b.get(), prev.px.data(), 3, 2, prev.pitch());
  // Half of 0x20, 0x40 and 0x60 is 0x10, 0x20 and 0x30. If holding had stored its black input, the
  // second round would give 0.
  for (int i = 0; i < 2; ++i) {  // the same input gives the same output every time
    Frame f(3, 2, 0x00000000u);
    EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), f.px.data(), 3, 2, f.pitch()), 1);
    EXPECT_TRUE(f.all(0x00102030u)) << i;
  }
  Frame resized(2, 2, 0x00FFFFFFu);  // a new size prepares the store, stores nothing
  EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), resized.px.data(), 2, 2, resized.pitch()), 0);
  EXPECT_TRUE(resized.all(0x00FFFFFFu));
  // This would return 1 if the call before had stored the resized frame.
  EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), resized.px.data(), 2, 2, resized.pitch()), 0);
}

TEST(FrameBlend, RefusedFramesAreLeftAlone) {
  Blender b(recomp_frame_blend_create());
  Frame f(4, 2, 0x11223344u);
  EXPECT_EQ(recomp_frame_blend_apply(nullptr, f.px.data(), 4, 2, f.pitch()), 0);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), nullptr, 4, 2, f.pitch()), 0);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f.px.data(), 0, 2, f.pitch()), 0);
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f.px.data(), 4, -1, f.pitch()), 0);
  // Four pixels need 16 bytes a row, so 15 is the largest pitch that must be refused.
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f.px.data(), 4, 2, 15), 0);  // pitch below width * 4
  EXPECT_EQ(recomp_frame_blend_apply_holding(nullptr, f.px.data(), 4, 2, f.pitch()), 0);
  recomp_frame_blend_reset(nullptr);
  recomp_frame_blend_destroy(nullptr);
  // This has to come before the first accepted frame, which is what sets the store up.
  EXPECT_EQ(b->prev, nullptr);  // nothing was set up by a refused frame

  // Out of memory: the frame is untouched and the blender keeps its previous frame.
  ASSERT_EQ(recomp_frame_blend_apply(b.get(), f.px.data(), 4, 2, f.pitch()), 0);
  // The pitch passed with this size is valid, so the refusal must come from the allocation of 2^42
  // bytes. The buffer behind f is still only 4 x 2, so the call must fail before it touches pixels
  // at the claimed size.
  constexpr int kHuge = 1 << 20;  // 2^40 pixels
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), f.px.data(), kHuge, kHuge, size_t(kHuge) * 4), 0);
  EXPECT_EQ(b->width, 4);
  Frame next(4, 2, 0x11223346u);
  // A return of 1 shows the 4 x 2 store survived the failure: 0x44 from f and 0x46 here average to
  // 0x45.
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), next.px.data(), 4, 2, next.pitch()), 1);
  EXPECT_TRUE(next.all(0x11223345u));
}

TEST(FrameBlend, ConfigureMakesResetsAndKeepsTheBlender) {
  RecompFrameBlend *blend = nullptr;
  EXPECT_FALSE(frame_blend_configure(&blend, false));
  EXPECT_EQ(blend, nullptr);
  // Earlier tests may have left breadcrumbs, so the count is taken first. It is then also the
  // index of the one added next.
  const int crumbs = host_breadcrumb_count();
  EXPECT_TRUE(frame_blend_configure(&blend, true));
  ASSERT_NE(blend, nullptr);
  char text[kHostBreadcrumbText];
  ASSERT_EQ(host_breadcrumb_count(), crumbs + 1);
  ASSERT_TRUE(host_breadcrumb_get(crumbs, nullptr, text, sizeof text));
  EXPECT_STREQ(text, "frame blending on ([Graphics] FrameBlend)");
  Frame f(2, 2, 0x00FFFFFFu);
  recomp_frame_blend_apply(blend, f.px.data(), 2, 2, f.pitch());
  RecompFrameBlend *const same = blend;
  EXPECT_FALSE(frame_blend_configure(&blend, false));  // switched off: kept, reset
  EXPECT_EQ(blend, same);
  EXPECT_EQ(blend->has_prev, 0);
  EXPECT_TRUE(frame_blend_configure(&blend, true));
  EXPECT_EQ(blend, same);
  recomp_frame_blend_destroy(blend);
}

TEST(FrameBlend, HostConfigureFollowsTheSetting) {
  g_config.frame_blend = false;
  g_blend_frame = 7;
  FrameBlendConfigure();
  // Switching off keeps a blender that already exists, so this holds only while nothing earlier in
  // the process has left one in g_blend.
  EXPECT_EQ(g_blend, nullptr);
  EXPECT_EQ(g_blend_frame, 0);
  EXPECT_FALSE(g_config.frame_blend);

  g_config.frame_blend = true;
  FrameBlendConfigure();
  ASSERT_NE(g_blend, nullptr);
  EXPECT_TRUE(g_config.frame_blend);
  Frame f(2, 2, 0x00FFFFFFu);
  recomp_frame_blend_apply(g_blend, f.px.data(), 2, 2, f.pitch());
  g_blend_frame = 3;
  RecompFrameBlend *const made = g_blend;
  g_config.frame_blend = false;  // switched off live: kept and reset
  FrameBlendConfigure();
  EXPECT_EQ(g_blend, made);
  EXPECT_EQ(g_blend->has_prev, 0);
  EXPECT_EQ(g_blend_frame, 0);
  // The global owns the blender; clearing it after the destroy keeps later users in this process
  // from reaching freed memory.
  recomp_frame_blend_destroy(g_blend);
  g_blend = nullptr;
}

}  // namespace
