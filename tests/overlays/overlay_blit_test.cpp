#include "overlays/overlay_blit.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "overlays/overlay_draw.h"
#include "overlays/overlay_image.h"
#include "tests/support/golden_image.h"

namespace {

// A target with a row pitch wider than its rows; the padding must stay untouched.
struct Target {
  static constexpr uint32_t kPad = 0xA5A5A5A5u;
  int w, h, pitch_px;
  std::vector<uint32_t> buf;
  Target(int w_, int h_, uint32_t fill, int pad = 3) : w(w_), h(h_), pitch_px(w_ + pad), buf(size_t(pitch_px) * h_, kPad) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) buf[size_t(y) * pitch_px + x] = fill;
  }
  uint32_t *px() { return buf.data(); }
  int pitch() const { return pitch_px * 4; }
  uint32_t at(int x, int y) const { return buf[size_t(y) * pitch_px + x]; }
  bool padding_intact() const {
    for (int y = 0; y < h; ++y)
      for (int x = w; x < pitch_px; ++x)
        if (at(x, y) != kPad) return false;
    return true;
  }
};

TEST(OverlayBlend, AlphaZeroKeepsFullReplacesAndBetweenMixes) {
  struct Case {
    uint32_t picture, overlay, expect;
  };
  const Case cases[] = {
      {0xFF123456u, 0x00FFFFFFu, 0xFF123456u},  // alpha 0: the picture stays
      {0xFF123456u, 0xFF89ABCDu, 0xFF89ABCDu},  // alpha 255: replaced exactly
      {0xFF000000u, 0x80FFFFFFu, 0xFF808080u},  // 255 * 128 / 255 = 128
      {0x00000000u, 0x80FF0000u, 0xFF800000u},  // the written alpha is always 255
      // alpha 64: (200 * 64 + 100 * 191) / 255 = 125; (0 * 64 + 255 * 191) / 255 = 191
      {0xFF6464FFu, 0x40C8C800u, 0xFF7D7DBFu},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(snes_ovl_blend_pixel(c.picture, c.overlay), c.expect) << std::hex << c.overlay;
    Target t(1, 1, c.picture);
    snes_ovl_blit_panel_rect(t.px(), t.pitch(), 1, 1, &c.overlay, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(t.at(0, 0), c.expect);
  }
}

TEST(OverlayBlit, PanelRectScalesByNearestSamplingAndClips) {
  // A 2 by 2 source into a 4 by 4 rectangle half outside the top-left corner.
  const uint32_t src[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
  Target t(4, 4, 0xFF000000u);
  snes_ovl_blit_panel_rect(t.px(), t.pitch(), 4, 4, src, 2, 2, -2, -1, 4, 4);
  // Rectangle column j samples source column j * 2 / 4; columns 2, 3 land on target 0, 1.
  const uint32_t expect[4][4] = {
      {2, 2, 0, 0},  // rectangle row 1 -> source row 0
      {4, 4, 0, 0},  // rows 2, 3 -> source row 1
      {4, 4, 0, 0},
      {0, 0, 0, 0},
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t.at(x, y) & 0xFF, expect[y][x]) << x << "," << y;
  EXPECT_TRUE(t.padding_intact());

  // Degenerate calls leave the target as it is.
  Target u(4, 4, 0xFF000000u);
  const uint32_t opaque = 0xFFFFFFFFu;
  snes_ovl_blit_panel_rect(u.px(), u.pitch(), 4, 4, &opaque, 1, 1, 0, 0, 0, 4);
  snes_ovl_blit_panel_rect(u.px(), u.pitch(), 4, 4, &opaque, 0, 1, 0, 0, 4, 4);
  snes_ovl_blit_panel_rect(u.px(), 0, 4, 4, &opaque, 1, 1, 0, 0, 4, 4);
  snes_ovl_blit_panel_rect(u.px(), 12, 4, 4, &opaque, 1, 1, 0, 0, 4, 4);  // pitch shorter than a row
  snes_ovl_blit_panel_rect(u.px(), u.pitch(), 4, 4, nullptr, 1, 1, 0, 0, 4, 4);
  snes_ovl_blit_panel_rect(nullptr, u.pitch(), 4, 4, &opaque, 1, 1, 0, 0, 4, 4);
  snes_ovl_blit_panel_rect(u.px(), u.pitch(), 4, 4, &opaque, 1, 1, 4, 0, 4, 4);  // wholly right
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(u.at(x, y), 0xFF000000u);
}

// The bounding box of pixels that are no longer the background.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box changed(const Target &t, uint32_t background) {
  Box b;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (t.at(x, y) != background) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(OverlayBlit, PanelFitsCentredWithItsAspect) {
  std::vector<uint32_t> src(256 * 224, 0xFF336699u);
  struct Case {
    int tw, th, x, y, w, h;
  };
  const Case cases[] = {
      {512, 448, 0, 0, 512, 448},  // exact double
      {640, 448, 64, 0, 512, 448},  // wider target: pillarbox
      {256, 448, 0, 112, 256, 224}, // taller target: letterbox
  };
  for (const Case &c : cases) {
    Target t(c.tw, c.th, 0xFF000000u, 1);
    snes_ovl_blit_panel(t.px(), t.pitch(), c.tw, c.th, src.data(), 256, 224);
    const Box b = changed(t, 0xFF000000u);
    EXPECT_EQ(b.x0, c.x) << c.tw << "x" << c.th;
    EXPECT_EQ(b.y0, c.y);
    EXPECT_EQ(b.x1 - b.x0 + 1, c.w);
    EXPECT_EQ(b.y1 - b.y0 + 1, c.h);
    EXPECT_TRUE(t.padding_intact());
  }
}

TEST(OverlayBlit, UpscaleRepeatsPixelsAndCopiesAlpha) {
  Target src(256, 224, 0, 5);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) src.buf[size_t(y) * src.pitch_px + x] = uint32_t(y) << 16 | uint32_t(x) | 0x7F000000u;
  Target dst(512, 448, 0, 2);
  snes_ovl_upscale_frame(dst.px(), dst.pitch(), 512, 448, src.px(), src.pitch(), 256, 224);
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 512; ++x) ASSERT_EQ(dst.at(x, y), src.at(x / 2, y / 2)) << x << "," << y;
  EXPECT_TRUE(dst.padding_intact());

  // Shrinking 9 by 4 to 3 by 2: column j samples (9 * j) / 3 = 3j, row i samples (4 * i) / 2.
  Target small(3, 2, 0, 0);
  snes_ovl_upscale_frame(small.px(), small.pitch(), 3, 2, src.px(), src.pitch(), 9, 4);
  EXPECT_EQ(small.at(0, 0), src.at(0, 0));
  EXPECT_EQ(small.at(1, 0), src.at(3, 0));
  EXPECT_EQ(small.at(2, 1), src.at(6, 2));

  Target same(2, 2, 0x12345678u);
  snes_ovl_upscale_frame(same.px(), same.pitch(), 2, 2, src.px(), 0, 256, 224);
  snes_ovl_upscale_frame(same.px(), same.pitch(), 2, 2, src.px(), src.pitch(), 256, 0);
  snes_ovl_upscale_frame(same.px(), 4, 2, 2, src.px(), src.pitch(), 256, 224);
  EXPECT_EQ(same.at(1, 1), 0x12345678u);
}

TEST(OverlayBlit, TranslucentPanelOverAFrameGolden) {
  // A 64 by 32 panel with a translucent face, an opaque rim, a transparent hole and
  // text, fitted into a 256 by 224 test card that has been upscaled from 64 by 56.
  std::vector<uint32_t> card(64 * 56);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 64; ++x) card[size_t(y) * 64 + x] = ((x / 8 + y / 8) & 1) ? 0xFFD0D0D0u : 0xFF405070u;
  std::vector<uint32_t> frame(256 * 224);
  snes_ovl_upscale_frame(frame.data(), 256 * 4, 256, 224, card.data(), 64 * 4, 64, 56);
  std::vector<uint32_t> panel(64 * 32);
  snes_ovl_fill_rect(panel.data(), 64, 32, 0, 0, 64, 32, 0xA0000000u);
  snes_ovl_stroke_rect(panel.data(), 64, 32, 0, 0, 64, 32, 0xFFFFFFFFu);
  snes_ovl_fill_rect(panel.data(), 64, 32, 48, 20, 10, 8, 0x00000000u);
  snes_ovl_draw_text(panel.data(), 64, 32, 4, 4, "MENU", 0xFFFFE060u, 1);
  snes_ovl_fill_disc(panel.data(), 64, 32, 12, 22, 5, 0x80FF0000u);
  snes_ovl_blit_panel_rect(frame.data(), 256 * 4, 256, 224, panel.data(), 64, 32, 32, 40, 192, 96);
  EXPECT_TRUE(golden::MatchesGolden("overlay_panel_blend", frame.data(), 256, 224, 256, 0x1bd787e9d3d24c75ull));
}

}  // namespace
