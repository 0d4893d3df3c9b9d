// The chat window and name-tag images: layout from the window height, word
// wrap, name colours, the redraw cache, tag placement, and pinned image hashes
// with DejaVu Sans as the font.
#include "host/chat/chat_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/chat/chat_font.h"
#include "tests/support/golden_image.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Fake {
  std::vector<HostChatMessage> msgs;
};
int Count(void *u) { return (int)static_cast<Fake *>(u)->msgs.size(); }
int Get(void *u, int i, HostChatMessage *out) {
  auto *f = static_cast<Fake *>(u);
  if (i < 0 || i >= (int)f->msgs.size()) return 0;
  *out = f->msgs[i];
  return 1;
}

HostChatMessage Msg(const char *name, const char *text, const char *account, uint32_t seq, bool self = false,
                    bool system = false) {
  HostChatMessage m{};
  std::snprintf(m.name, sizeof m.name, "%s", name);
  std::snprintf(m.text, sizeof m.text, "%s", text);
  std::snprintf(m.account_id, sizeof m.account_id, "%s", account);
  m.seq = seq;
  m.self = self;
  m.system = system;
  return m;
}

// Full 32-bit pixels (alpha matters for an overlay image).
uint64_t ImageHash(const uint32_t *px, int w, int h) {
  uint64_t v = 1469598103934665603ull;
  for (int i = 0; i < w * h; ++i)
    for (int b = 0; b < 32; b += 8) v = (v ^ ((px[i] >> b) & 0xFF)) * 1099511628211ull;
  return v;
}

// Writes the image over a grey checkerboard when TINDRAL_WRITE_GOLDEN names a folder.
void MaybeWrite(const char *name, const uint32_t *px, int w, int h) {
  const char *dir = std::getenv("TINDRAL_WRITE_GOLDEN");
  if (!dir || !*dir) return;
  std::vector<uint32_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t s = px[y * w + x], a = s >> 24;
      const uint32_t bg = ((x / 8 + y / 8) & 1) ? 0x90 : 0x60;
      uint32_t o = 0;
      for (int sh = 0; sh <= 16; sh += 8) o |= ((((s >> sh) & 0xFF) * a + bg * (255 - a)) / 255) << sh;
      out[y * w + x] = o;
    }
  golden::WritePng(std::string(dir) + "/" + name + ".png", out.data(), w, h, w);
}

class ChatImages : public ::testing::Test {
 protected:
  void SetUp() override {
    host_chat_reset_for_tests();
    chat_font_reset_for_tests();
    chat_images_reset_for_tests();
    ASSERT_TRUE(host_chat_load_font(kFont));
  }
  void TearDown() override {
    host_chat_tick(nullptr, 0, 0);
    host_chat_reset_for_tests();
    chat_images_reset_for_tests();
    chat_font_reset_for_tests();
  }
  Fake fake;
  HostChatSource src{&fake, nullptr, Count, Get, nullptr, nullptr};
};

TEST(ChatLayoutTable, ThreeWindowHeights) {
  struct Case {
    int w, h;
    ChatLayout want;
  } cases[] = {
      // e, font, line, margin, pad, shadow, panel, bottom gap
      {1920, 1080, {32, 32, 42, 14, 9, 2, 691, 19}},
      {800, 600, {18, 18, 23, 8, 5, 1, 288, 10}},
      {600, 600, {18, 18, 23, 8, 5, 1, 252, 10}},  // 14 x font beats 0.36 x width
      {640, 360, {11, 12, 16, 6, 3, 1, 230, 7}},
      {150, 360, {11, 12, 16, 6, 3, 1, 138, 7}},   // cut to the window less two margins
  };
  for (const Case &c : cases) {
    const ChatLayout l = chat_layout(c.w, c.h);
    EXPECT_EQ(std::memcmp(&l, &c.want, sizeof l), 0)
        << c.w << "x" << c.h << ": e " << l.e << " f " << l.font_px << " L " << l.line_h << " M " << l.margin << " P "
        << l.pad << " S " << l.shadow << " PW " << l.panel_w << " B " << l.bottom_gap;
  }
}

TEST(ChatNameColour, FnvOfAccountElseNameOwnNameGold) {
  EXPECT_EQ(chat_fnv1a(""), 0x811C9DC5u);
  EXPECT_EQ(chat_fnv1a("a"), 0xE40C292Cu);  // published FNV-1a test vectors
  EXPECT_EQ(chat_fnv1a("foobar"), 0xBF9CF968u);
  EXPECT_EQ(chat_name_colour(Msg("a", "", "", 1)), 0x4DD0E1);          // 0x...2C & 7 = 4
  EXPECT_EQ(chat_name_colour(Msg("zed", "", "foobar", 1)), 0x4FC3F7);  // account wins: 0x...68 & 7 = 0
  EXPECT_EQ(chat_name_colour(Msg("a", "", "", 1, true)), 0xFFD54F);
}

TEST_F(ChatImages, WrapBreaksAfterTheLastFittingSpaceElseInsideTheWord) {
  set_font_px(0, 18);
  ChatCell cells[kChatMaxCells];
  const float a = glyph('a').advance, sp = glyph(' ').advance;
  int n = push_text(cells, 0, "aaaa aaaa aaaa", 0xFFFFFF);
  ASSERT_EQ(n, 14);
  int rs[8], re[8];
  // Room for "aaaa aaaa a": the row ends after the second space.
  int rows = chat_wrap(cells, n, (int)(9 * a + 2 * sp + 1), rs, re, 8);
  ASSERT_EQ(rows, 2);
  EXPECT_EQ(rs[0], 0);
  EXPECT_EQ(re[0], 10);
  EXPECT_EQ(rs[1], 10);
  EXPECT_EQ(re[1], 14);
  // One long word: broken where it overflows.
  std::string word(60, 'a');
  n = push_text(cells, 0, word.c_str(), 0xFFFFFF);
  const int limit = (int)(25 * a + a / 2);
  rows = chat_wrap(cells, n, limit, rs, re, 8);
  ASSERT_EQ(rows, 3);
  EXPECT_EQ(re[0] - rs[0], 25);
  EXPECT_EQ(re[2], 60);
  // Malformed UTF-8 becomes one "?" per bad byte; a 2-byte sequence one cell.
  n = push_text(cells, 0, "\xC3\xA9\xFFx", 1);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(cells[0].cp, 0xE9);
  EXPECT_EQ(cells[1].cp, '?');
  EXPECT_EQ(push_text(cells, kChatMaxCells, "x", 1), kChatMaxCells);
}

TEST_F(ChatImages, FadeCacheAndGenerations) {
  host_chat_tick(&src, 1, 0.0);
  fake.msgs.push_back(Msg("ann", "hello there", "acct-a", 1));
  host_chat_tick(&src, 1, 100.0);
  const uint32_t *px;
  int x, y, w, h, gen;
  ASSERT_TRUE(host_chat_render(800, 600, 100.0, &px, &x, &y, &w, &h, &gen));
  EXPECT_EQ(x, 8);
  EXPECT_EQ(w, 288);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(y, 600 - 10 - 23);
  const int first = gen;
  ASSERT_TRUE(host_chat_render(800, 600, 104.9, &px, &x, &y, &w, &h, &gen));
  EXPECT_EQ(gen, first);  // nothing changed
  ASSERT_TRUE(host_chat_render(800, 600, 105.2, &px, &x, &y, &w, &h, &gen));
  EXPECT_GT(gen, first);  // fading
  const int fading = gen;
  ASSERT_TRUE(host_chat_render(800, 600, 105.2001, &px, &x, &y, &w, &h, &gen));
  EXPECT_EQ(gen, fading);  // same 1/64 fade step
  EXPECT_FALSE(host_chat_render(800, 600, 105.36, &px, &x, &y, &w, &h, &gen));
  EXPECT_FALSE(host_chat_render(63, 600, 100.0, &px, &x, &y, &w, &h, &gen));
  // Typing shows every line, popped up or not, above the input box.
  ASSERT_TRUE(host_chat_open(200.0));
  ASSERT_TRUE(host_chat_render(800, 600, 200.0, &px, &x, &y, &w, &h, &gen));
  EXPECT_EQ(h, 23 + 23 + 23 / 4);
}

TEST_F(ChatImages, RowsStopAtHalfOrAQuarterOfTheWindow) {
  host_chat_tick(&src, 1, 0.0);
  for (uint32_t i = 1; i <= 60; ++i) fake.msgs.push_back(Msg("ann", "line", "", i));
  host_chat_tick(&src, 1, 1.0);
  const uint32_t *px;
  int x, y, w, h, gen;
  ASSERT_TRUE(host_chat_render(800, 600, 1.0, &px, &x, &y, &w, &h, &gen));
  EXPECT_GE(y, 300);
  EXPECT_LT(y, 300 + 23);
  host_chat_open(1.0);
  ASSERT_TRUE(host_chat_render(800, 600, 1.0, &px, &x, &y, &w, &h, &gen));
  EXPECT_GE(y, 150);
  EXPECT_LT(y, 150 + 23);
}

TEST_F(ChatImages, TagsPlacedInsideThePictureAndWindowAsSlotZero) {
  host_chat_tick(&src, 1, 0.0);
  host_chat_set_seat_name(0, "Ann");
  host_chat_set_seat_name(1, "Bob");
  host_chat_set_tag(0, 1, 128, 100);
  host_chat_set_tag(1, 1, 255, 100);  // at the right edge of a 256-wide frame
  const int rect[4] = {64, 0, 512, 448};  // 2x picture in a 640x448 window
  const WindowOverlayQuad *q = nullptr;
  int n = host_chat_overlay(640, 448, rect, 256, 224, 1.0, &q);
  ASSERT_EQ(n, 2);  // no message popped up: tags only
  EXPECT_EQ(q[0].slot, 1);
  EXPECT_EQ(q[1].slot, 2);
  // Tag height round(7.5 x 2) = 15, outline radius 1.
  EXPECT_EQ(q[0].x, 64 + 256 - q[0].w / 2);
  EXPECT_EQ(q[0].y, 200 - q[0].h);
  EXPECT_EQ(q[1].x, 64 + 512 - q[1].w);  // pushed left, not down
  EXPECT_EQ(q[1].y, 200 - q[1].h);
  const int gen0 = q[0].generation;
  n = host_chat_overlay(640, 448, rect, 256, 224, 2.0, &q);
  EXPECT_EQ(q[0].generation, gen0);  // same name and size: not redrawn
  host_chat_notice("Chat is not available in this match.", 2.0);
  n = host_chat_overlay(40, 40, rect, 256, 224, 2.0, &q);
  EXPECT_EQ(n, 2);  // a window under 64 pixels: tags but no chat window
  n = host_chat_overlay(640, 448, rect, 256, 224, 2.0, &q);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(q[2].slot, 0);
  // Inactive or without a font: nothing.
  chat_font_reset_for_tests();
  EXPECT_EQ(host_chat_overlay(640, 448, rect, 256, 224, 2.0, &q), 0);
  EXPECT_NE(q, nullptr);
}

TEST_F(ChatImages, PinnedImagesOfTheWindowAndTwoTags) {
  host_chat_tick(&src, 1, 0.0);
  fake.msgs.push_back(Msg("Ann", "hello, ready for the next round?", "acct-ann", 1));
  fake.msgs.push_back(Msg("Bob", "yes \xE2\x80\x94 go!", "", 2, true));
  fake.msgs.push_back(Msg("", "Carol joined the room.", "", 3, false, true));
  host_chat_tick(&src, 1, 10.0);
  host_chat_open(10.0);
  host_chat_text("gg \xC3\xA9t\xC3\xA9");
  host_chat_set_seat_name(0, "Ann");
  host_chat_set_seat_name(1, "Bob the Brave");
  host_chat_set_tag(0, 1, 80, 120);
  host_chat_set_tag(1, 1, 170, 120);
  const int rect[4] = {0, 0, 768, 672};
  const WindowOverlayQuad *q = nullptr;
  ASSERT_EQ(host_chat_overlay(768, 672, rect, 256, 224, 10.1, &q), 3);
  const char *names[3] = {"chat_tag_ann", "chat_tag_bob", "chat_window"};
  uint64_t got[3];
  for (int i = 0; i < 3; ++i) {
    got[i] = ImageHash(q[i].pixels, q[i].w, q[i].h);
    MaybeWrite(names[i], q[i].pixels, q[i].w, q[i].h);
  }
  const uint64_t want[3] = {0x32082e4fd0d91822ull, 0x0ac22c5158e189d2ull, 0x6726e4057aba4536ull};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(got[i], want[i]) << names[i] << " " << q[i].w << "x" << q[i].h << " hash 0x" << std::hex << got[i];
}

}  // namespace
