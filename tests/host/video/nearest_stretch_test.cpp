// The nearest stretch of the software renderer: every output pixel is the
// source pixel under its centre (a centre on a boundary takes the pixel to
// its left or above), and the picture is the one SDL's own scaled blit makes,
// for the window sizes a player meets and a downscale, made sixteen columns a
// step from a repeating period, eight, four, or one by one.
#include "host/video/nearest_stretch.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct StretchSize {
  int src_w, src_h, dst_w, dst_h;
};

uint32_t Gradient(int x, int y) { return 0xff000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x * 7 + y) & 255); }

std::vector<uint32_t> SourceFrame(const StretchSize &s) {
  std::vector<uint32_t> px(size_t(s.src_w) * size_t(s.src_h));
  for (int y = 0; y < s.src_h; y++)
    for (int x = 0; x < s.src_w; x++) px[size_t(y) * size_t(s.src_w) + size_t(x)] = Gradient(x, y);
  return px;
}

constexpr NearestStretchWay kWays[] = {NearestStretchWay::kWidest, NearestStretchWay::kEights,
                                        NearestStretchWay::kFours, NearestStretchWay::kOneByOne};

std::vector<uint32_t> StretchedPicture(const StretchSize &s, const std::vector<uint32_t> &src, NearestStretchWay way) {
  NearestStretch stretch;
  EXPECT_TRUE(NearestStretchPrepare(&stretch, s.src_w, s.src_h, s.dst_w, s.dst_h));
  // Rows wider than the picture, so the pitch is not taken for the width.
  const int pitch_px = s.dst_w + 3;
  std::vector<uint32_t> out(size_t(pitch_px) * size_t(s.dst_h), 0xdeadbeefu);
  NearestStretchRun(stretch, src.data(), size_t(s.src_w) * 4, out.data(), size_t(pitch_px) * 4, way);
  std::vector<uint32_t> picture;
  for (int y = 0; y < s.dst_h; y++)
    for (int x = 0; x < s.dst_w; x++) picture.push_back(out[size_t(y) * size_t(pitch_px) + size_t(x)]);
  for (int y = 0; y < s.dst_h; y++)
    for (int x = s.dst_w; x < pitch_px; x++) EXPECT_EQ(out[size_t(y) * size_t(pitch_px) + size_t(x)], 0xdeadbeefu);
  return picture;
}

TEST(NearestStretch, EachOutputPixelIsTheSourcePixelUnderItsCentre) {
  // 4:3 windows at scales 1 to 4 and at 1,024 wide, 8:7 at 2 and 3, a
  // stretch in width only, a picture made smaller, and a source whose last
  // pixels lie past the periods (260 -> 325 repeats as 256 -> 320 does).
  for (const StretchSize s : {StretchSize{256, 224, 320, 240}, StretchSize{256, 224, 640, 480}, StretchSize{256, 224, 960, 720},
                       StretchSize{256, 224, 1280, 960}, StretchSize{256, 224, 1024, 896}, StretchSize{256, 224, 512, 448},
                       StretchSize{256, 224, 768, 672}, StretchSize{256, 224, 298, 224}, StretchSize{256, 224, 200, 150},
                       StretchSize{260, 224, 325, 240}}) {
    for (const NearestStretchWay way : kWays) {
      SCOPED_TRACE(testing::Message() << s.src_w << "x" << s.src_h << " -> " << s.dst_w << "x" << s.dst_h << " way "
                                      << int(way));
      const std::vector<uint32_t> picture = StretchedPicture(s, SourceFrame(s), way);
      int bad = 0;
      for (int y = 0; y < s.dst_h; y++)
        for (int x = 0; x < s.dst_w; x++) {
          const int sx = ((2 * x + 1) * s.src_w - 1) / (2 * s.dst_w), sy = ((2 * y + 1) * s.src_h - 1) / (2 * s.dst_h);
          bad += picture[size_t(y) * size_t(s.dst_w) + size_t(x)] != Gradient(sx, sy);
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(NearestStretch, MatchesSdlsScaledBlit) {
  // 224 -> 1,080 is a height where SDL's truncated step leaves the centre rule.
  for (const StretchSize s : {StretchSize{256, 224, 320, 240}, StretchSize{256, 224, 1440, 1080}, StretchSize{512, 448, 640, 480},
                       StretchSize{256, 224, 200, 150}}) {
    SCOPED_TRACE(testing::Message() << s.src_w << "x" << s.src_h << " -> " << s.dst_w << "x" << s.dst_h);
    std::vector<uint32_t> src = SourceFrame(s);
    SDL_Surface *from = SDL_CreateSurfaceFrom(s.src_w, s.src_h, SDL_PIXELFORMAT_ARGB8888, src.data(), s.src_w * 4);
    SDL_Surface *to = SDL_CreateSurface(s.dst_w, s.dst_h, SDL_PIXELFORMAT_XRGB8888);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
    ASSERT_TRUE(SDL_BlitSurfaceScaled(from, nullptr, to, nullptr, SDL_SCALEMODE_NEAREST)) << SDL_GetError();
    for (const NearestStretchWay way : kWays) {
      SCOPED_TRACE(testing::Message() << "way " << int(way));
      const std::vector<uint32_t> picture = StretchedPicture(s, src, way);
      int bad = 0;
      for (int y = 0; y < s.dst_h; y++)
        for (int x = 0; x < s.dst_w; x++) {
          const uint32_t sdl = static_cast<const uint32_t *>(to->pixels)[size_t(y) * size_t(to->pitch / 4) + size_t(x)];
          bad += (sdl & 0xffffff) != (picture[size_t(y) * size_t(s.dst_w) + size_t(x)] & 0xffffff);
        }
      EXPECT_EQ(bad, 0);
    }
    SDL_DestroySurface(to);
    SDL_DestroySurface(from);
  }
}

TEST(NearestStretch, FindsThePeriodOfTheWindowsAPlayerMeets) {
  // A period is sixteen-column groups over whole sixteen-pixel blocks: 256 ->
  // 320 makes 5 columns of every 4 pixels, so 80 columns (5 groups) over 64
  // pixels (4 blocks), 4 periods a row; x2.5 makes 80 columns of 32 pixels,
  // x5 80 of 16, x2, x3 and x4 (8:7) 32, 48 and 64 columns of 16. x3.75
  // repeats only every 240 columns, and 298 or 200 of 256 not within a row.
  struct Case {
    StretchSize size;
    int groups, blocks, periods;
  };
  for (const Case c : {Case{{256, 224, 320, 240}, 5, 4, 4}, Case{{256, 224, 640, 480}, 5, 2, 8},
                       Case{{256, 224, 1280, 960}, 5, 1, 16}, Case{{256, 224, 512, 448}, 2, 1, 16},
                       Case{{256, 224, 768, 672}, 3, 1, 16}, Case{{256, 224, 1024, 896}, 4, 1, 16},
                       Case{{260, 224, 325, 240}, 5, 4, 4}, Case{{256, 224, 960, 720}, 0, 0, 0},
                       Case{{256, 224, 298, 224}, 0, 0, 0}, Case{{256, 224, 200, 150}, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.size.src_w << " -> " << c.size.dst_w);
    NearestStretch stretch;
    ASSERT_TRUE(NearestStretchPrepare(&stretch, c.size.src_w, c.size.src_h, c.size.dst_w, c.size.dst_h));
    EXPECT_EQ(stretch.period.groups, c.groups);
    EXPECT_EQ(stretch.period.blocks, c.blocks);
    EXPECT_EQ(stretch.period.periods, c.periods);
  }
}

TEST(NearestStretch, RefusesSidesOutOfRange) {
  NearestStretch stretch;
  EXPECT_FALSE(NearestStretchPrepare(&stretch, 256, 224, 0, 240));
  EXPECT_FALSE(NearestStretchPrepare(&stretch, 256, -1, 320, 240));
  EXPECT_FALSE(NearestStretchPrepare(&stretch, 256, 224, 16385, 240));
  EXPECT_TRUE(stretch.column.empty());
  EXPECT_TRUE(NearestStretchPrepare(&stretch, 256, 224, 16384, 1));
  EXPECT_EQ(stretch.column.size(), 16384u);
  EXPECT_EQ(stretch.row.size(), 1u);
}

}  // namespace
