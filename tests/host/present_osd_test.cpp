// The message image composed beside a menu's title, as the save-state browser
// asks: its bar's room right of "SAVE STATES" is 304 by 32 pixels at (204, 4)
// of the 512 by 448 picture. The toast's panel is its text at 16 pixels a
// character plus a 4-pixel border: "Slot 1 saved" (200 by 24) stands at full
// size; 29 characters (472) at half size; 63 characters are 1,016 pixels, 508
// at half size, wider than the box, so the toast goes on two lines at half size
// instead of being cut at the bar's edge. Every lit pixel stays inside the box
// and none is lost: the box holds the whole one-line panel's white pixels
// divided by the square of the scale.
#include "host/loop/present.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "overlays/osd.h"

namespace {

constexpr int kWidth = 512, kHeight = 448;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

int white_pixels(const uint32_t *pixels, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += pixels[i] == kWhite;
  return n;
}

TEST(PresentOsd, AToastBesideATitleStaysWholeInsideItsBox) {
  const OsdMessageBox box{204, 4, 304, 32};
  struct Case {
    const char *text;
    int scale;  // the picture's pixels per panel pixel, inverted: 1 full size, 2 half
    int rows;   // lines of text drawn
  };
  const Case cases[] = {
      {"Slot 1 saved", 1, 1},
      {"Slot 1 could not be written!!", 2, 1},
      {"Settings could not be saved to config.ini: the disk is full now", 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    snes_osd_reset();
    snes_osd_hold_ticks();
    snes_osd_push(c.text, 0);
    const uint32_t *img = nullptr;
    int iw = 0, ih = 0;
    ASSERT_TRUE(snes_osd_image(&img, &iw, &ih));
    const int whole = white_pixels(img, iw * ih);
    ASSERT_GT(whole, 0);
    std::vector<uint32_t> picture(size_t(kWidth) * kHeight, 0xFF000000u);
    ComposeOsd(picture.data(), kWidth * 4, kWidth, kHeight, 1, &box);
    int inside = 0, outside = 0, top = kHeight, bottom = -1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (picture[size_t(y) * kWidth + x] != kWhite) continue;
        const bool in = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
        (in ? inside : outside)++;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(inside * c.scale * c.scale, whole);
    // A line's glyphs are 16 pixels tall in the panel, 18 apart: two lines at
    // half size span more than one line's 8 pixels.
    EXPECT_EQ(bottom - top + 1 > 16 / c.scale, c.rows > 1);
  }
  snes_osd_reset();
}

}  // namespace
