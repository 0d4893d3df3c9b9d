// The chat font with a Debian font file as the fixture, and the glyph painter.
#include "host/chat/chat_font.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The tests that load a font need this file on the machine and fail at the load without it.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string TempFile(const char *name, const std::string &bytes) {
  std::string p = (std::filesystem::temp_directory_path() / (std::string("chat_font_") + name)).string();
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string ReadAll(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The loaded font and its glyph cache outlive a single test, so they are cleared on both sides of
// each one.
class ChatFont : public ::testing::Test {
 protected:
  void SetUp() override { chat_font_reset_for_tests(); }
  void TearDown() override { chat_font_reset_for_tests(); }
};

TEST_F(ChatFont, CoverageAndQuestionMarkFallback) {
  ASSERT_TRUE(host_chat_load_font(kFont));
  ASSERT_TRUE(host_chat_font_loaded());
  // Selects slot 0 at 20 pixels; the metrics and glyph calls that follow use the slot set last.
  set_font_px(0, 20);
  const ChatFontMetrics &m = chat_font_metrics();
  EXPECT_EQ(m.pixel_height, 20);
  EXPECT_GT(m.ascent, 10);
  EXPECT_GT(m.descent, 0);
  // One pixel of slack allows for rounding to whole pixels.
  EXPECT_NEAR(m.ascent + m.descent, 20, 1);

  const ChatGlyph &a = glyph('A');
  EXPECT_TRUE(a.ready);
  EXPECT_NE(a.bitmap, nullptr);
  EXPECT_GT(a.height, 10);
  EXPECT_LT(a.y_offset, 0);  // above the baseline
  const ChatGlyph &space = glyph(' ');
  EXPECT_EQ(space.bitmap, nullptr);
  EXPECT_GT(space.advance, 3.f);

  const ChatGlyph &q = glyph('?');
  // Addresses are compared: an uncovered character yields the very cache entry of '?', not a
  // lookalike.
  EXPECT_EQ(&glyph(0x20AC), &q);   // euro sign: outside the cache
  EXPECT_EQ(&glyph(0x1F600), &q);  // an emoji
  EXPECT_EQ(&glyph(0xFFFFFFFFu), &q);
  EXPECT_EQ(chat_glyph_entry(0x2026), 246);
  // Codes from the space upwards map straight to entries, so 0xE9 is 233 - 32 = 201; the ellipsis
  // lies outside that run and has an entry of its own.
  EXPECT_EQ(chat_glyph_entry(0xE9), 0xE9 - 32);
  const ChatGlyph &ell = glyph(0x2026);  // the font has the ellipsis
  EXPECT_NE(&ell, &q);
  EXPECT_NE(ell.bitmap, nullptr);
  EXPECT_NE(glyph(0xE9).bitmap, nullptr);
}

TEST_F(ChatFont, SameHeightKeepsGlyphsOtherHeightRedraws) {
  ASSERT_TRUE(host_chat_load_font(kFont));
  set_font_px(1, 16);
  const uint8_t *bmp = glyph('W').bitmap;
  const int h = glyph('W').height;
  set_font_px(1, 16);
  // An unchanged bitmap address shows that setting the same height again did not redraw the glyph.
  EXPECT_EQ(glyph('W').bitmap, bmp);
  set_font_px(0, 40);  // the other slot leaves slot 1 alone
  set_font_px(1, 16);
  EXPECT_EQ(glyph('W').bitmap, bmp);
  set_font_px(1, 32);
  // Doubling the height should about double the glyph; one and a half times leaves room for
  // rounding.
  EXPECT_GT(glyph('W').height, h + h / 2);
}

TEST_F(ChatFont, DamagedEmptyAndOversizedFilesRefused) {
  // A good font goes in first, so the end of the test can show that refused files do not displace
  // it.
  ASSERT_TRUE(host_chat_load_font(kFont));
  set_font_px(0, 20);
  const std::string good = ReadAll(kFont);
  std::string torn = good;
  torn.resize(4096);  // tables past the end
  std::string garbage(2048, '\x5A');
  // Twelve bytes are just the font file's leading header, with no table entry after it.
  std::string header_only = good.substr(0, 12);
  for (const std::string &bytes : {std::string(), torn, garbage, header_only}) {
    const std::string p = TempFile("bad.ttf", bytes);
    EXPECT_FALSE(host_chat_load_font(p.c_str())) << bytes.size();
    std::remove(p.c_str());
  }
  const std::string big = TempFile("big.ttf", "");
  // One byte over the limit.
  std::filesystem::resize_file(big, kChatFontMaxBytes + 1);
  EXPECT_FALSE(host_chat_load_font(big.c_str()));
  std::remove(big.c_str());
  EXPECT_FALSE(host_chat_load_font("/nonexistent/font.ttf"));
  EXPECT_FALSE(host_chat_load_font(""));
  EXPECT_FALSE(host_chat_load_font(nullptr));
  // The earlier font stays loaded and usable.
  EXPECT_TRUE(host_chat_font_loaded());
  EXPECT_NE(glyph('A').bitmap, nullptr);
}

TEST_F(ChatFont, GlyphPainterCompositing) {
  uint8_t cov[4] = {255, 128, 1, 0};
  ChatGlyph g{cov, 4, 1, 0, 0, 4.f, 1};
  uint32_t px[6] = {0, 0, 0, 0xFF000000u, 0xFF000000u, 0};
  chat_set_target(px, 3, 2);
  // The glyph is 4 wide and the target 3, so its last column is clipped instead of running on into
  // the next row.
  draw_glyph(g, 0, 0, 0xFFFFFF, 255);
  EXPECT_EQ(px[0], 0xFFFFFFFFu);  // full coverage
  EXPECT_EQ(px[1], 0x80FFFFFFu);  // coverage 128 over transparent
  EXPECT_EQ(px[2], 0x01FFFFFFu);  // 255 x 1 / 255 = alpha 1
  // Over opaque black, coverage 128: remaining share 127, channel 128*255/255.
  draw_glyph(g, -1, 1, 0xFFFFFF, 255);
  // Starting at x = -1 drops the first column, so coverages 128, 1 and 0 land on the second row's
  // three pixels.
  EXPECT_EQ(px[3], 0xFF808080u);
  EXPECT_EQ(px[4], 0xFF010101u);  // coverage 1: remaining share 254
  EXPECT_EQ(px[5], 0u);
  uint32_t one = 0;
  chat_set_target(&one, 1, 1);
  // cov + 2 points at the coverage value 1.
  ChatGlyph faint{cov + 2, 1, 1, 0, 0, 1.f, 1};
  draw_glyph(faint, 0, 0, 0xFFFFFF, 254);  // 254 x 1 is at most 254: nothing
  EXPECT_EQ(one, 0u);
  // Half-transparent red under half green: out alpha 128 + 63 = 191.
  EXPECT_EQ(chat_composite(0x80FF0000u, 0x00FF00, 128), (191u << 24) | (63u * 255 / 191) << 16 | (128u * 255 / 191) << 8);
  // The painter still holds the address of a local variable, so the target is cleared before that
  // goes out of scope.
  chat_set_target(nullptr, 0, 0);
}

}  // namespace
