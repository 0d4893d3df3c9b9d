#include "overlays/osd.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlays/font8x8.h"
#include "overlays/overlay_blit.h"
#include "tests/support/golden_image.h"

namespace {

// The display's clock, driven by the test: a millisecond tick and a 1 kHz counter.
uint32_t g_ticks = 0;
uint64_t g_counter = 0;
uint32_t fake_ticks() { return g_ticks; }
uint64_t fake_counter() { return g_counter; }
uint64_t fake_frequency() { return 1000; }

class Osd : public ::testing::Test {
 protected:
  void SetUp() override { start_at(1000); }
  void TearDown() override { snes_osd_reset(); }
  static void start_at(uint32_t ticks) {
    snes_osd_reset();
    g_ticks = ticks;
    g_counter = 0;
    const SnesOsdClock clock{fake_ticks, fake_counter, fake_frequency};
    snes_osd_set_clock(&clock);
  }
  struct Image {
    const uint32_t *px = nullptr;
    int w = -1, h = -1;
    int visible = -1;
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  };
  static Image panel() {
    Image i;
    i.visible = snes_osd_image(&i.px, &i.w, &i.h);
    return i;
  }
  static Image volume() {
    Image i;
    i.visible = snes_osd_volume_image(&i.px, &i.w, &i.h);
    return i;
  }
  // Whether FONT8X8's glyph for `c` sits at scale 2 with its top-left at (x, y), in white.
  static bool glyph_at(const Image &img, int x, int y, char c) {
    const uint8_t *g = FONT8X8 + 8 * (static_cast<unsigned char>(c) - 32);
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k) {
        const int px = x + k, py = y + r;
        if (px < 0 || py < 0 || px >= img.w || py >= img.h) continue;
        const bool set = g[r / 2] & (1u << (k / 2));
        if ((img.at(px, py) == 0xFFFFFFFFu) != set) return false;
      }
    return true;
  }
};

TEST_F(Osd, ToastDurationsDefaultsAndCut) {
  struct Case {
    int duration, shown_ms;
  };
  for (const Case c : {Case{0, 2000}, Case{-5, 2000}, Case{4000, 4000}, Case{1, 1}}) {
    start_at(5000);
    snes_osd_push("Hello", c.duration);
    g_ticks = 5000 + c.shown_ms - 1;
    EXPECT_EQ(panel().visible, 1) << c.duration;
    g_ticks = 5000 + c.shown_ms;
    const Image gone = panel();
    EXPECT_EQ(gone.visible, 0) << c.duration;
    EXPECT_EQ(gone.px, nullptr);
    EXPECT_EQ(gone.w, 0);
    EXPECT_EQ(gone.h, 0);
    EXPECT_STREQ(snes_osd_toast_text(), "");
  }
  const std::string hundred(100, 'x');
  snes_osd_push(hundred.c_str(), 0);
  EXPECT_EQ(std::string(snes_osd_toast_text()), hundred.substr(0, 63));
  EXPECT_EQ(panel().w, 63 * 16 + 8);
  snes_osd_push("", 1000);  // ignored, like a null text
  snes_osd_push(nullptr, 1000);
  EXPECT_EQ(std::string(snes_osd_toast_text()), hundred.substr(0, 63));
}

TEST_F(Osd, NewToastReplacesAndRestartsTheTimer) {
  snes_osd_push("first", 2000);
  g_ticks += 1500;
  snes_osd_push("second", 2000);
  EXPECT_STREQ(snes_osd_toast_text(), "second");
  g_ticks += 1999;  // 3,499 ms after the first push
  EXPECT_EQ(panel().visible, 1);
  g_ticks += 1;
  EXPECT_EQ(panel().visible, 0);
}

TEST_F(Osd, SlotToastsNumberFromOne) {
  snes_osd_push_slot_saved(0);
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 1 saved");
  snes_osd_push_slot_loaded(11);
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 12 loaded");
  snes_osd_push_slot_empty(4);
  EXPECT_STREQ(snes_osd_toast_text(), "Slot 5 empty");
  g_ticks += 1999;
  EXPECT_EQ(snes_osd_needs_present(), 1);
  g_ticks += 1;
  EXPECT_EQ(panel().visible, 0);
}

TEST_F(Osd, PanelSizesAndTextPlacement) {
  snes_osd_push("Slot 3 loaded", 0);  // 13 characters
  Image one = panel();
  ASSERT_EQ(one.visible, 1);
  EXPECT_EQ(one.w, 216);
  EXPECT_EQ(one.h, 24);
  EXPECT_EQ(one.at(0, 0), 0xFF202020u);
  EXPECT_TRUE(glyph_at(one, 4, 4, 'S'));
  EXPECT_TRUE(glyph_at(one, 4 + 16, 4, 'l'));  // lower case stays lower case
  EXPECT_TRUE(glyph_at(one, 4 + 16 * 12, 4, 'd'));

  snes_osd_set_turbo(1);  // status line above the toast
  Image two = panel();
  EXPECT_EQ(two.w, 216);
  EXPECT_EQ(two.h, 42);
  EXPECT_STREQ(snes_osd_status_text(), "TURBO");
  EXPECT_TRUE(glyph_at(two, 4, 4, 'T'));
  EXPECT_TRUE(glyph_at(two, 4, 22, 'S'));

  snes_osd_push("\x01\x7F~ok", 0);  // control and high codes show as '?', '~' stays
  Image odd = panel();
  EXPECT_EQ(odd.w, 5 * 16 + 8);  // the status line "TURBO" is the longer text
  EXPECT_TRUE(glyph_at(odd, 4, 22, '?'));
  EXPECT_TRUE(glyph_at(odd, 20, 22, '?'));
  EXPECT_TRUE(glyph_at(odd, 36, 22, '~'));
}

// A panel asked to stay within a width: 16 pixels a character inside a 4-pixel
// border, so 136 pixels hold 8 characters a line. The toast breaks at the last
// space that fits (dropped), inside a word longer than a line, and keeps to
// three lines; the whole width puts it back on one line.
TEST_F(Osd, ToastBrokenIntoLinesWithinAWidth) {
  struct Case {
    const char *text;
    int width, height;        // of the panel
    char first, second, third;  // the first glyph of each line ('\0': no line)
  };
  const Case cases[] = {
      {"Slot 3 loaded", 6 * 16 + 8, 2 * 18 - 2 + 8, 'S', 'l', 0},   // "Slot 3" / "loaded"
      {"Quicksaving", 8 * 16 + 8, 2 * 18 - 2 + 8, 'Q', 'i', 0},     // "Quicksav" / "ing"
      {"ab cd ef gh ij kl mn op qr st", 8 * 16 + 8, 3 * 18 - 2 + 8, 'a', 'g', 'm'},  // "st" dropped
      {"Short", 5 * 16 + 8, 24, 'S', 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    snes_osd_push(c.text, 0);
    Image i;
    ASSERT_EQ(snes_osd_image_within(136, &i.px, &i.w, &i.h), 1);
    EXPECT_EQ(i.w, c.width);
    EXPECT_EQ(i.h, c.height);
    EXPECT_TRUE(glyph_at(i, 4, 4, c.first));
    if (c.second) {
      EXPECT_TRUE(glyph_at(i, 4, 22, c.second));
    }
    if (c.third) {
      EXPECT_TRUE(glyph_at(i, 4, 40, c.third));
    }
  }
  snes_osd_push("Slot 3 loaded", 0);
  EXPECT_EQ(panel().w, 13 * 16 + 8);
  EXPECT_EQ(panel().h, 24);
}

TEST_F(Osd, PanelIsRenderedOnlyWhenItsContentChanges) {
  snes_osd_push("abc", 0);
  Image a = panel();
  const_cast<uint32_t *>(a.px)[0] = 0x12345678u;  // a mark that a redraw would erase
  EXPECT_EQ(panel().at(0, 0), 0x12345678u);
  snes_osd_push("abc", 0);
  EXPECT_EQ(panel().at(0, 0), 0xFF202020u);
}

TEST_F(Osd, TurboAloneStaysUntilSwitchedOffThenAsksForOneMorePresent) {
  EXPECT_EQ(snes_osd_needs_present(), 0);
  snes_osd_set_turbo(1);
  EXPECT_EQ(snes_osd_turbo(), 1);
  EXPECT_STREQ(snes_osd_status_text(), "TURBO");
  g_ticks += 100000;
  EXPECT_EQ(panel().visible, 1);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  snes_osd_set_turbo(0);
  EXPECT_EQ(panel().visible, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);  // the clear request
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  snes_osd_set_turbo(0);  // unchanged: no new request
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(Osd, ExpiryRaisesOneClearRequestAndANewToastDropsIt) {
  snes_osd_push("bye", 100);
  g_ticks += 100;
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  snes_osd_note_volume(30);
  g_ticks += 1500;
  EXPECT_EQ(snes_osd_needs_present(), 1);  // the volume bar went away
  snes_osd_push("hi", 100);
  g_ticks += 100;
  EXPECT_EQ(panel().visible, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
}

TEST_F(Osd, ToastAndVolumeExpireOnTimeAcrossTheTickWrap) {
  start_at(0xFFFFFC00u);  // 1,024 ms before the 32-bit tick wraps
  snes_osd_push("wrap", 2000);
  snes_osd_note_volume(50);
  g_ticks += 1499;  // wrapped
  EXPECT_LT(g_ticks, 0x1000u);
  EXPECT_EQ(volume().visible, 1);
  g_ticks += 1;
  EXPECT_EQ(volume().visible, 0);
  EXPECT_EQ(panel().visible, 1);
  g_ticks += 499;
  EXPECT_EQ(snes_osd_needs_present(), 1);
  EXPECT_EQ(panel().visible, 1);
  g_ticks += 1;
  EXPECT_EQ(panel().visible, 0);
}

TEST_F(Osd, AHeldTickKeepsToastAndVolumeBarUntilAClockIsInstalled) {
  snes_osd_push("held", 2000);
  snes_osd_note_volume(40);
  g_ticks += 500;
  snes_osd_hold_ticks();
  g_counter += 16;
  snes_osd_note_frame();
  g_counter += 16;
  snes_osd_note_frame();  // the frame meter still counts: 1000 / 16 frames a second
  EXPECT_FLOAT_EQ(snes_osd_fps(), 62.5f);
  g_ticks += 3600000;  // an hour on the machine's clock
  EXPECT_EQ(panel().visible, 1);
  EXPECT_STREQ(snes_osd_toast_text(), "held");
  EXPECT_EQ(volume().visible, 1);
  // A clock installed again reads the moving tick: both are long past.
  const SnesOsdClock clock{fake_ticks, fake_counter, fake_frequency};
  snes_osd_set_clock(&clock);
  EXPECT_EQ(panel().visible, 0);
  EXPECT_EQ(volume().visible, 0);
}

TEST_F(Osd, VolumeBarRowsForZeroFiftyAndHundredPercent) {
  auto column_rows = [](const Image &v, int x, uint32_t colour) {  // above the text
    std::string rows;
    for (int y = 0; y < 138; ++y)
      if (v.at(x, y) == colour) rows += std::to_string(y) + " ";
    return rows;
  };
  auto range = [](int a, int b) {
    std::string s;
    for (int y = a; y <= b; ++y) s += std::to_string(y) + " ";
    return s;
  };
  snes_osd_note_volume(0);
  Image v0 = volume();
  ASSERT_EQ(v0.visible, 1);
  EXPECT_EQ(v0.w, 60);
  EXPECT_EQ(v0.h, 160);
  EXPECT_EQ(v0.at(0, 0), 0xC0202020u);
  EXPECT_EQ(column_rows(v0, 22, 0xFF505050u), range(4, 131));  // empty track
  EXPECT_EQ(column_rows(v0, 37, 0xFFFFFFFFu), "");
  EXPECT_EQ(v0.at(20, 36), 0xFFC0C0C0u);
  EXPECT_EQ(v0.at(39, 101), 0xFFC0C0C0u);
  EXPECT_TRUE(glyph_at(v0, 14, 138, '0'));  // "0%": two characters from column 14
  EXPECT_TRUE(glyph_at(v0, 30, 138, '%'));

  snes_osd_note_volume(50);
  Image v50 = volume();
  EXPECT_EQ(column_rows(v50, 30, 0xFFFFFFFFu), range(68, 131));  // n = 32
  EXPECT_EQ(column_rows(v50, 30, 0xFF505050u), range(4, 67));
  EXPECT_TRUE(glyph_at(v50, 6, 138, '5'));

  snes_osd_note_volume(250);  // clamped to 100
  Image v100 = volume();
  EXPECT_EQ(column_rows(v100, 22, 0xFFFFFFFFu).substr(0, 7), "4 5 6 7");
  EXPECT_EQ(column_rows(v100, 37, 0xFF505050u), "");
  EXPECT_TRUE(glyph_at(v100, -2, 138, '1'));  // four characters from column -2, cut at both sides
  EXPECT_TRUE(glyph_at(v100, 46, 138, '%'));

  snes_osd_note_volume(-7);  // clamped to 0
  EXPECT_EQ(column_rows(volume(), 37, 0xFFFFFFFFu), "");
}

TEST_F(Osd, SameVolumeTwiceKeepsTheImageAndExtendsTheTime) {
  snes_osd_note_volume(40);
  Image v = volume();
  const_cast<uint32_t *>(v.px)[0] = 0x12345678u;
  g_ticks += 1000;
  snes_osd_note_volume(40);
  EXPECT_EQ(volume().at(0, 0), 0x12345678u);  // not re-rendered
  g_ticks += 1499;
  EXPECT_EQ(volume().visible, 1);
  g_ticks += 1;
  EXPECT_EQ(volume().visible, 0);
  snes_osd_note_volume(41);
  EXPECT_EQ(volume().at(0, 0), 0xC0202020u);
}

TEST_F(Osd, FrameRateMeterAveragesItsSamples) {
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  snes_osd_set_fps_visible(1);
  EXPECT_STREQ(snes_osd_status_text(), "0 FPS");
  g_counter = 100;
  snes_osd_note_frame();  // first frame: no interval yet
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  g_counter += 20;  // 50 frames per second
  snes_osd_note_frame();
  EXPECT_FLOAT_EQ(snes_osd_fps(), 50.0f);
  EXPECT_STREQ(snes_osd_status_text(), "50 FPS");
  snes_osd_note_frame();  // same counter value: no sample
  g_counter += 10;        // 100 frames per second: the mean of two samples
  snes_osd_note_frame();
  EXPECT_FLOAT_EQ(snes_osd_fps(), 75.0f);
  for (int i = 0; i < 64; ++i) {  // a full history of 16 ms frames
    g_counter += 16;
    snes_osd_note_frame();
  }
  EXPECT_NEAR(snes_osd_fps(), 62.5f, 1e-3);
  EXPECT_STREQ(snes_osd_status_text(), "63 FPS");  // 62.5 rounds up
  snes_osd_set_turbo(1);
  EXPECT_STREQ(snes_osd_status_text(), "63 FPS  TURBO");
  snes_osd_toggle_fps();
  EXPECT_EQ(snes_osd_fps_visible(), 0);
  EXPECT_STREQ(snes_osd_status_text(), "TURBO");
  snes_osd_toggle_fps();  // turning it on again restarts the meter
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  EXPECT_STREQ(snes_osd_status_text(), "0 FPS  TURBO");
}

TEST_F(Osd, PanelAndVolumeBarGolden) {
  snes_osd_set_turbo(1);
  snes_osd_push("Slot 3 saved - quick!", 0);
  snes_osd_note_volume(50);
  Image p = panel(), v = volume();
  ASSERT_EQ(p.visible + v.visible, 2);
  // Composed over a mid-grey picture the way the host places them.
  std::vector<uint32_t> frame(440 * 180, 0xFF6C7A89u);
  snes_ovl_blit_panel_rect(frame.data(), 440 * 4, 440, 180, p.px, p.w, p.h, 8, 8, p.w, p.h);
  snes_ovl_blit_panel_rect(frame.data(), 440 * 4, 440, 180, v.px, v.w, v.h, 370, 10, v.w, v.h);
  EXPECT_TRUE(golden::MatchesGolden("osd_panel_volume", frame.data(), 440, 180, 440, 0x133a3d26f35b9f85ull));
}

}  // namespace
