// Colour emoji: the sequence scanner against a table of sequences, the UTF-8
// decoder, the flag sheet's rules and its area-average renderer against hand
// calculations, the FreeType back end over the system's colour emoji font,
// and the sprite cache with its limits, display and restore.
#include "launcher/emoji/emoji.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_emoji_text.h"
#include "launcher_ui_frame.h"

namespace {

// Fixtures share process-wide state with every other test of the binary.
struct EmojiState : ::testing::Test {
  // Resetting on both sides covers state left by tests outside this fixture and leaves nothing
  // behind for those that follow.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Drops the sprites, the flag sheet and any font path override; a null path brings the default
  // font back.
  static void reset() {
    emoji_sprites_reset();
    recomp_emoji_flags_unload();
    recomp_emoji_set_font_path(nullptr);
  }
};

// The sequences are spelled as UTF-8 bytes so that adjacent literals join into longer ones and
// their lengths can be counted. This one is the digit (1 byte), U+FE0F (3) and U+20E3 (3), 7 bytes
// in all.
#define KEYCAP_1 "1\xEF\xB8\x8F\xE2\x83\xA3"
// A flag is two regional indicators of four bytes. Their last byte runs from A6 for A, so AB is F
// and B7 is R.
#define FLAG_FR "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
#define FLAG_JP "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"
#define RI_U "\xF0\x9F\x87\xBA"
#define THUMBS "\xF0\x9F\x91\x8D"
#define TONE3 "\xF0\x9F\x8F\xBD"
#define ZWJ "\xE2\x80\x8D"
#define MAN "\xF0\x9F\x91\xA8"
#define WOMAN "\xF0\x9F\x91\xA9"
#define GIRL "\xF0\x9F\x91\xA7"
#define BOY "\xF0\x9F\x91\xA6"
// Four people of 4 bytes and three joiners of 3 make the 25 bytes expected in the scan table.
#define FAMILY MAN ZWJ WOMAN ZWJ GIRL ZWJ BOY
#define HEART "\xE2\x9D\xA4"
#define VS16 "\xEF\xB8\x8F"
#define BLACK_FLAG "\xF0\x9F\x8F\xB4"
// Five tag characters of 4 bytes each; with the black flag before and the tag end after, the
// closed sequence is 4 + 20 + 4 = 28 bytes.
#define TAGS_ENG "\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7"
#define TAG_END "\xF3\xA0\x81\xBF"
#define GRIN "\xF0\x9F\x98\x80"
#define RAINBOW_FLAG "\xF0\x9F\x8F\xB3" VS16 ZWJ "\xF0\x9F\x8C\x88"

// Offsets and lengths are in bytes, not characters. The start and length of a case are compared
// only when found is true.
struct ScanCase {
  const char *what;
  std::string text;
  size_t from;
  bool found;
  size_t start, length;
};

// The scanner reports the first whole sequence at or after the given offset. For "ab " GRIN " cd"
// it skips three bytes and gives start 3, length 4. A caller can go on from start + length, as the
// two cases with three indicators show: offset 0 gives the pair, offset 8 the single one left
// over.
TEST(EmojiScan, SequenceTable) {
  const ScanCase cases[] = {
      {"keycap with U+FE0F", KEYCAP_1, 0, true, 0, 7},
      {"keycap without U+FE0F", "#\xE2\x83\xA3", 0, true, 0, 4},
      {"a digit alone", "1", 0, false, 0, 0},
      {"a digit and U+FE0F, no keycap", "7" VS16 " x", 0, false, 0, 0},
      {"one flag", FLAG_FR, 0, true, 0, 8},
      {"three indicators: the pair first", FLAG_FR RI_U, 0, true, 0, 8},
      {"three indicators: then the single", FLAG_FR RI_U, 8, true, 8, 4},
      {"skin tone joins its base", THUMBS TONE3, 0, true, 0, 8},
      {"a skin tone alone", TONE3 TONE3, 0, true, 0, 4},
      {"ZWJ family of four", FAMILY, 0, true, 0, 25},
      {"trailing ZWJ stays out", THUMBS ZWJ, 0, true, 0, 4},
      {"ZWJ before plain text stays out", THUMBS ZWJ "a", 0, true, 0, 4},
      {"U+2764 alone is text", HEART, 0, false, 0, 0},
      {"U+2764 with U+FE0F", HEART VS16, 0, true, 0, 6},
      {"text-default, U+FE0F and a skin tone", "\xE2\x98\x9D" VS16 TONE3, 0, true, 0, 10},
      {"closed tag sequence", BLACK_FLAG TAGS_ENG TAG_END, 0, true, 0, 28},
      {"unclosed tag sequence keeps the base only", BLACK_FLAG "\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2", 0, true, 0, 4},
      {"a lone tag end is no tag sequence", BLACK_FLAG TAG_END, 0, true, 0, 4},
      {"found after plain text", "ab " GRIN " cd", 0, true, 3, 4},
      {"search starts at the offset", GRIN "x" GRIN, 1, true, 5, 4},
      {"stray continuation byte skipped", "\x80" GRIN, 0, true, 1, 4},
      {"(c) alone is text", "\xC2\xA9", 0, false, 0, 0},
      {"(c) with U+FE0F", "\xC2\xA9" VS16, 0, true, 0, 5},
      {"plain text", "hello", 0, false, 0, 0},
  };
  for (const ScanCase &c : cases) {
    // No case expects 99, so a scan that finds nothing but still writes its start is noticed.
    size_t s = 99, l = 99;
    const int got = recomp_emoji_scan(c.text.data(), c.text.size(), c.from, &s, &l);
    EXPECT_EQ(got, c.found ? 1 : 0) << c.what;
    if (c.found) {
      EXPECT_EQ(s, c.start) << c.what;
      EXPECT_EQ(l, c.length) << c.what;
    } else {
      EXPECT_EQ(s, 99u) << c.what << ": outputs untouched";
    }
  }
  // A null text or a null output pointer counts as nothing found.
  size_t s = 0, l = 0;
  EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &s, &l), 0);
  EXPECT_EQ(recomp_emoji_scan(GRIN, 4, 0, nullptr, &l), 0);
  EXPECT_EQ(recomp_emoji_scan(GRIN, 4, 0, &s, nullptr), 0);
}

// Malformed input gives U+FFFD and uses up one byte, so a loop over broken text still moves
// forward; only empty input uses 0. For GRIN the payload bits 0, 1F, 18 and 00 of the four bytes
// combine to 0x1F600.
TEST(EmojiScan, Utf8Decode) {
  const struct {
    const char *bytes;
    size_t n;
    uint32_t cp;
    size_t used;
  } cases[] = {
      {"", 0, 0, 0},
      {"A", 1, 'A', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {GRIN, 4, 0x1F600, 4},
      {"\xC0\x80", 2, 0, 2},          // overlong forms are taken as they stand
      {"\x80", 1, 0xFFFD, 1},         // stray continuation
      {"\xE2\x82", 2, 0xFFFD, 1},     // cut short
      {"\xE2\x41\x41", 3, 0xFFFD, 1}, // no continuation byte
      {"\xFF", 1, 0xFFFD, 1},
  };
  for (const auto &c : cases) {
    size_t used = 99;
    EXPECT_EQ(emoji_utf8_decode(reinterpret_cast<const uint8_t *>(c.bytes), c.n, &used), c.cp) << c.n;
    EXPECT_EQ(used, c.used);
  }
}

// A sheet of 26 x 26 cells of cw x ch; the cells listed get their colours.
struct Sheet {
  // Size of one cell in pixels; the whole sheet is 26 times that in each direction.
  int cw, ch;
  std::vector<uint8_t> px;
  // Four bytes per pixel, zeroed, so a cell that is not filled stays fully transparent and counts
  // as having no flag. Cells of 20 x 15 make a sheet of 520 x 390.
  Sheet(int cell_w, int cell_h) : cw(cell_w), ch(cell_h), px(size_t(cell_w) * 26 * cell_h * 26 * 4, 0) {}
  // The first letter picks the row and the second the column; both must be capitals. Columns x0 up
  // to but not including x1 are painted over the full cell height. For FR in 20 x 15 cells, row 5
  // and column 17 put the first pixel at 5 * 15 * 520 + 17 * 20 = 39340.
  void fill(char a, char b, int x0, int x1, const uint8_t rgba[4]) {
    const int row = a - 'A', col = b - 'A';
    for (int y = 0; y < ch; ++y)
      for (int x = x0; x < x1; ++x) std::memcpy(&px[((size_t(row) * ch + y) * cw * 26 + col * cw + x) * 4], rgba, 4);
  }
  bool load() const { return recomp_emoji_flags_load_pixels(px.data(), cw * 26, ch * 26) == 1; }
};

const uint8_t kBlue[4] = {0, 0, 255, 255}, kRed[4] = {255, 0, 0, 255};

// A sheet is accepted only if it divides into 26 x 26 cells, and a refused load must not disturb
// the one already held.
TEST_F(EmojiState, FlagSheetSizeRules) {
  EXPECT_EQ(recomp_emoji_flags_available(), 0);
  Sheet ok(20, 15);  // 520 x 390
  ok.fill('F', 'R', 0, 20, kBlue);
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(recomp_emoji_flags_available(), 1);
  // The height of 390 is valid (26 * 15), so the width alone causes the refusal. The pixels are
  // opaque, so FR cannot be missing for lack of content.
  std::vector<uint8_t> odd(size_t(500) * 390 * 4, 255);
  EXPECT_EQ(recomp_emoji_flags_load_pixels(odd.data(), 500, 390), 0);  // 500 is no multiple of 26
  // Zero does divide by 26, so an empty size needs its own refusal.
  EXPECT_EQ(recomp_emoji_flags_load_pixels(odd.data(), 0, 0), 0);
  EXPECT_EQ(recomp_emoji_flags_has('F', 'R'), 1) << "the refused sheet left the earlier one";
  EXPECT_EQ(recomp_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(recomp_emoji_flags_load(""), 0);
  EXPECT_EQ(recomp_emoji_flags_load("/nonexistent/flags.png"), 0);
  EXPECT_EQ(recomp_emoji_flags_available(), 1);
}

TEST_F(EmojiState, FlagPresenceAndCodes) {
  Sheet s(20, 15);
  s.fill('F', 'R', 3, 4, kBlue);  // one column of pixels is enough
  ASSERT_TRUE(s.load());
  EXPECT_EQ(recomp_emoji_flags_has('F', 'R'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('f', 'r'), 1);
  // The order of the letters counts: RF is another cell, and an empty one.
  EXPECT_EQ(recomp_emoji_flags_has('R', 'F'), 0);
  EXPECT_EQ(recomp_emoji_flags_has('F', '1'), 0);
  char a = 0, b = 0;
  // Turns two indicators back into letters: AF is nine past A6, giving J, and B5 is fifteen past
  // it, giving P.
  EXPECT_EQ(recomp_emoji_flags_code(FLAG_JP, 8, &a, &b), 1);
  EXPECT_EQ(a, 'J');
  EXPECT_EQ(b, 'P');
  EXPECT_EQ(recomp_emoji_flags_code(FLAG_JP, 8, nullptr, nullptr), 1);
  // The text must be exactly one pair; a ninth byte makes it something else.
  EXPECT_EQ(recomp_emoji_flags_code(FLAG_JP "x", 9, &a, &b), 0);
  // The length of 8 fits, but the characters are not regional indicators.
  EXPECT_EQ(recomp_emoji_flags_code(GRIN GRIN, 8, &a, &b), 0);
}

TEST_F(EmojiState, FlagRendersAreaAveraged) {
  // A 20 x 15 cell, blue in columns 0..9 and red in 10..19: drawn 18 high it is
  // 24 wide (18 * 20 / 15); output column x reads source columns from x * 20 / 24,
  // so columns 0..11 are blue and 12..23 red, every row alike.
  Sheet s(20, 15);
  s.fill('F', 'R', 0, 10, kBlue);
  // The colour edge falls exactly between output columns, since 12 * 20 / 24 = 10. No output pixel
  // mixes red and blue, which is why the comparison below can be exact.
  s.fill('F', 'R', 10, 20, kRed);
  ASSERT_TRUE(s.load());
  RecompEmojiImage img{};
  ASSERT_EQ(recomp_emoji_flags_render('F', 'R', 18, &img), 1);
  EXPECT_EQ(img.w, 24);
  EXPECT_EQ(img.h, 18);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) {
      const uint8_t *p = img.pixels + (y * 24 + x) * 4;
      const uint8_t *want = x < 12 ? kBlue : kRed;
      ASSERT_EQ(std::memcmp(p, want, 4), 0) << x << "," << y;
    }
  recomp_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  // The image was released just above, so the same struct can be reused for the calls that must
  // fail.
  EXPECT_EQ(recomp_emoji_flags_render('J', 'P', 18, &img), 0) << "empty cell";
  EXPECT_EQ(recomp_emoji_flags_render('F', 'R', 0, &img), 0);
  EXPECT_EQ(recomp_emoji_flags_render('F', '!', 18, &img), 0);
  recomp_emoji_free(nullptr);
}

TEST(EmojiImage, AreaAverageWeightsColourByAlpha) {
  // Opaque red, opaque blue, transparent green, transparent black into one pixel:
  // colour from the opaque two only (255 / 2 -> 128), coverage 2 of 4 (127.5 -> 128).
  const uint8_t src[16] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 0};
  // Starts at 1 so that a channel the function does not write would be seen.
  uint8_t out[4] = {1, 1, 1, 1};
  // The 8 is the length of a source row in bytes, two pixels of four.
  emoji_area_average(src, 2, 2, 8, out, 1, 1);
  EXPECT_EQ(out[0], 128);
  // Green stays 0 because its pixel has no alpha; a plain average would have let it in as about
  // 64.
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 128);
  EXPECT_EQ(out[3], 128);
  // With no alpha at all there is no weight to divide the colour by, and the result must be plain
  // zero.
  const uint8_t clear[16] = {};
  emoji_area_average(clear, 2, 2, 8, out, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
}

// With TND_EMOJI_PICTURE set, the drawn images are kept side by side in that PNG for a person to look at.
void keep_for_a_person(const std::vector<const RecompEmojiImage *> &images) {
  // Unset or empty means no file is written, so a normal run leaves nothing on disk.
  const char *path = std::getenv("TND_EMOJI_PICTURE");
  if (!path || !path[0]) return;
  int w = 0, h = 0;
  // The strip is as tall as the tallest image, and each image is followed by a gap of 4 pixels.
  for (const RecompEmojiImage *i : images) w += i->w + 4, h = std::max(h, i->h);
  std::vector<uint8_t> strip(size_t(w) * h * 4, 0);
  int x0 = 0;
  for (const RecompEmojiImage *i : images) {
    for (int y = 0; y < i->h; ++y)
      for (int x = 0; x < i->w; ++x) {
        const uint8_t *p = i->pixels + (y * i->w + x) * 4;
        uint8_t *q = &strip[(size_t(y) * w + x0 + x) * 4];
        // The alpha is straight, not premultiplied, so colour is scaled by it here. A channel of
        // 200 at alpha 128 gives (200 * 128 + 255 * 127) / 255 = 227.
        for (int k = 0; k < 3; ++k) q[k] = uint8_t((p[k] * p[3] + 255 * (255 - p[3])) / 255);  // over white
        q[3] = 255;
      }
    x0 += i->w + 4;
  }
  stbi_write_png(path, w, h, 4, strip.data(), w * 4);
}

// Looks for one fully opaque pixel whose channels differ. Partly transparent pixels are passed
// over, and a purely grey picture gives false.
bool has_colour(const RecompEmojiImage &img) {
  for (int i = 0; i < img.w * img.h; ++i) {
    const uint8_t *p = img.pixels + i * 4;
    if (p[3] == 255 && (p[0] != p[1] || p[1] != p[2])) return true;
  }
  return false;
}

// Needs a real colour font on the system. The fixture has unloaded the flag sheet, so the Japanese
// flag must come from the font as well.
TEST_F(EmojiState, FreeTypeBackEndDrawsColourSequences) {
  ASSERT_STREQ(recomp_emoji_backend_name(), "freetype") << "the colour emoji font from tools/setup";
  RecompEmojiImage grin{}, family{}, flag{}, keycap{}, rainbow{};
  ASSERT_EQ(recomp_emoji_render(GRIN, 4, 32, &grin), 1);
  EXPECT_EQ(grin.h, 32);
  // The width depends on the font's proportions, so a range is checked; only the height is fixed
  // by the request.
  EXPECT_GE(grin.w, 28);
  EXPECT_LE(grin.w, 40);
  EXPECT_TRUE(has_colour(grin));
  // Shaping joins a ZWJ family, a flag and a keycap into one glyph each: one emoji wide, not several.
  // (The font draws the family in grey; the rainbow flag, also a ZWJ sequence, is in colour.)
  for (auto [text, img] : {std::pair<const char *, RecompEmojiImage *>{FAMILY, &family}, {FLAG_JP, &flag},
                           {KEYCAP_1, &keycap}, {RAINBOW_FLAG, &rainbow}}) {
    ASSERT_EQ(recomp_emoji_render(text, std::strlen(text), 32, img), 1) << text;
    EXPECT_EQ(img->h, 32);
    // Two pixels of slack allow for glyphs of slightly different width, while two unjoined glyphs
    // side by side would be far beyond it.
    EXPECT_LE(img->w, grin.w + 2) << text;
    if (img != &family) {
      EXPECT_TRUE(has_colour(*img)) << text;
    }
  }
  keep_for_a_person({&grin, &family, &flag, &keycap, &rainbow});
  // Only now, because keep_for_a_person reads the pixels.
  for (RecompEmojiImage *i : {&grin, &family, &flag, &keycap, &rainbow}) recomp_emoji_free(i);
  RecompEmojiImage none{};
  EXPECT_EQ(recomp_emoji_render("a", 1, 32, &none), 0) << "no colour glyph for a letter";
  EXPECT_EQ(recomp_emoji_render(GRIN, 4, 0, &none), 0);
  EXPECT_EQ(recomp_emoji_render(GRIN, 0, 32, &none), 0);
  EXPECT_EQ(recomp_emoji_render(GRIN, 4, 32, nullptr), 0);
  EXPECT_EQ(none.pixels, nullptr);
}

// Flags from the sheet do not depend on a font: the same render call fails for a face and succeeds
// for FR.
TEST_F(EmojiState, MissingFontMeansNoBackEnd) {
  recomp_emoji_set_font_path("/nonexistent/emoji.ttf");
  EXPECT_STREQ(recomp_emoji_backend_name(), "none");
  EXPECT_STREQ(recomp_emoji_freetype_name(), "none");
  RecompEmojiImage img{};
  EXPECT_EQ(recomp_emoji_render(GRIN, 4, 16, &img), 0);
  // A flag the sheet has is still drawn.
  Sheet s(20, 15);
  s.fill('F', 'R', 0, 20, kBlue);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(recomp_emoji_render(FLAG_FR, 8, 18, &img), 1);
  // 18 * 20 / 15, the cell's proportions at the height asked for.
  EXPECT_EQ(img.w, 24);
  recomp_emoji_free(&img);
}

// Writes the four-byte form whatever the value, so it is right only from U+10000 up to U+10FFFF.
// 0x1F600 becomes F0 9F 98 80, the bytes of GRIN.
std::string cp_utf8(uint32_t cp) {
  char b[4] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
               char(0x80 | (cp & 0x3F))};
  return std::string(b, 4);
}

// Replaces emoji by the private code points of their sprites. The size is the whole output buffer
// with its terminating zero, which lets the tests probe short buffers.
std::string display(const std::string &s, size_t size = 1024) {
  std::vector<char> out(size);
  emoji_display(s.c_str(), out.data(), out.size());
  return out.data();
}

// The way back: sprite code points become the original sequences again, under the same size rule.
std::string restore(const std::string &s, size_t size = 1024) {
  std::vector<char> out(size);
  emoji_restore(s.c_str(), out.data(), out.size());
  return out.data();
}

TEST_F(EmojiState, DisplayAndRestoreRoundTrip) {
  const std::string line = "gg " FLAG_FR " nice " GRIN GRIN " " HEART " end";
  EXPECT_EQ(display(line), line) << "before the fonts are built every emoji stays text";
  // Sprites need a pixel height first; from here on display may create them.
  emoji_sprites_set_pixel_size(18);
  const std::string shown = display(line);
  // Code points are handed out in order of first appearance: the flag takes the first, the face
  // the next. The second face reuses its entry, so the count is 2, and the bare heart is text and
  // takes none.
  const std::string fr = cp_utf8(kEmojiFirstCodepoint), grin = cp_utf8(kEmojiFirstCodepoint + 1);
  EXPECT_EQ(shown, "gg " + fr + " nice " + grin + grin + " " HEART " end");
  EXPECT_EQ(emoji_sprite_count(), 2u);
  // Reading the flag clears it, so new sprites are reported once and showing known ones does not
  // raise it again.
  EXPECT_TRUE(emoji_sprites_take_dirty());
  EXPECT_FALSE(emoji_sprites_take_dirty());
  EXPECT_EQ(restore(shown), line);
  EXPECT_EQ(display(line), shown) << "known sequences keep their code points";
  EXPECT_FALSE(emoji_sprites_take_dirty());
  EXPECT_STREQ(emoji_sprite_text(kEmojiFirstCodepoint), FLAG_FR);
  EXPECT_EQ(emoji_sprite_text(kEmojiFirstCodepoint + 2), nullptr);
  EXPECT_EQ(restore(cp_utf8(kEmojiFirstCodepoint + 5)), cp_utf8(kEmojiFirstCodepoint + 5)) << "no such sprite";
  // Short outputs: a code point is never cut; restore stops before a piece that does not fit.
  EXPECT_EQ(display("ab" GRIN, 6), "ab");
  EXPECT_EQ(display("ab" GRIN, 7), "ab" + grin);
  // Restoring can lengthen the text: the four-byte code point becomes an eight-byte flag, so 2 + 8
  // + 1 = 11 bytes are needed.
  EXPECT_EQ(restore("ab" + fr, 10), "ab");
  EXPECT_EQ(restore("ab" + fr, 11), "ab" FLAG_FR);
  EXPECT_EQ(display("", 4), "");
  // One byte has room for the terminating zero alone. The null sources after it must simply be
  // survived.
  char one[1] = {'x'};
  emoji_display(GRIN, one, 1);
  EXPECT_EQ(one[0], 0);
  emoji_display(nullptr, one, 1);
  emoji_restore(nullptr, one, 1);
}

// A sequence that could not be drawn keeps its entry, so a later success uses the same code point.
TEST_F(EmojiState, FailedDrawingStaysTextAndIsRetriedAtTheNextSize) {
  recomp_emoji_set_font_path("/nonexistent/emoji.ttf");
  emoji_sprites_set_pixel_size(18);
  EXPECT_EQ(display("x" GRIN), "x" GRIN);
  EXPECT_EQ(emoji_sprite_count(), 1u) << "kept though not drawn";
  EXPECT_FALSE(emoji_sprite_ready(kEmojiFirstCodepoint));
  // The font comes back before the size changes, because the new size is what triggers the redraw.
  recomp_emoji_set_font_path(nullptr);
  emoji_sprites_set_pixel_size(20);
  EXPECT_TRUE(emoji_sprite_ready(kEmojiFirstCodepoint));
  EXPECT_EQ(display("x" GRIN), "x" + cp_utf8(kEmojiFirstCodepoint));
  // 1280 bytes, a picture 20 high and 16 wide: proof that real pixels were stored.
  EXPECT_GT(emoji_sprite_bytes(), size_t(16) * 20 * 4);
}

TEST_F(EmojiState, The1025thDistinctEmojiStaysText) {
  recomp_emoji_set_font_path("/nonexistent/emoji.ttf");  // nothing draws: fast, and only the count matters
  emoji_sprites_set_pixel_size(18);
  // 0x350 is 848: that many code points from U+1F300 to U+1F64F, then 176 from U+1F900 to U+1F9AF,
  // 1024 different ones in all. Entries that fail to draw still count.
  for (uint32_t i = 0; i < 1024; ++i) display(cp_utf8(i < 0x350 ? 0x1F300 + i : 0x1F900 + (i - 0x350)));
  ASSERT_EQ(emoji_sprite_count(), 1024u);
  // A flag from the sheet draws without a font, so only the full cache can keep it as text.
  Sheet s(20, 15);
  s.fill('F', 'R', 0, 20, kBlue);
  ASSERT_TRUE(s.load());
  EXPECT_EQ(display(FLAG_FR), FLAG_FR) << "the cache is full: plain text";
  EXPECT_EQ(emoji_sprite_count(), 1024u);
}

TEST_F(EmojiState, ByteBudgetStopsNewSprites) {
  // Flags 600 high are 800 wide: 1,920,000 bytes each. After four (7,680,000 bytes,
  // within 8 MiB - 1) the fifth still draws; then the total exceeds the budget.
  Sheet s(20, 15);
  const char *codes[] = {"FR", "DE", "IT", "JP", "BR", "SE"};
  for (const char *c : codes) s.fill(c[0], c[1], 0, 20, kRed);
  ASSERT_TRUE(s.load());
  emoji_sprites_set_pixel_size(600);
  // Builds any flag from the French one by replacing the last byte of both indicators. For DE
  // these are A6 + 3 and A6 + 4.
  auto flag = [](const char *c) {
    std::string f = FLAG_FR;
    f[3] = char(0xA6 + c[0] - 'A');
    f[7] = char(0xA6 + c[1] - 'A');
    return f;
  };
  // The budget is checked against what is already held, so the fifth flag may take the total to
  // 9,600,000, past the limit.
  for (int i = 0; i < 5; ++i) EXPECT_NE(display(flag(codes[i])), flag(codes[i])) << codes[i];
  EXPECT_EQ(emoji_sprite_bytes(), 5u * 1920000);
  EXPECT_EQ(display(flag(codes[5])), flag(codes[5])) << "over budget: text";
  EXPECT_EQ(emoji_sprite_count(), 5u);
  // A size change draws again in index order until the budget is passed.
  emoji_sprites_set_pixel_size(300);  // 480,000 bytes each
  // Flags 300 high are 400 wide, and five of them take 2,400,000 bytes. That is under the budget
  // again, so the sixth, refused before, now gets its sprite.
  EXPECT_EQ(emoji_sprite_bytes(), 5u * 480000);
  EXPECT_NE(display(flag(codes[5])), flag(codes[5]));
}

TEST_F(EmojiState, TypedEmojiShowsAsASpriteAndIsSentAsTyped) {
  UiFrame ui;
  emoji_sprites_set_pixel_size(18);
  char buf[64] = "";
  // Runs one UI frame. Text given to AddInputCharactersUTF8 is queued for the next new frame, so
  // the field sees it one call later; that is why frames without typing follow the face and the
  // final "!".
  auto frame = [&](const char *typed) {
    ui.begin();
    ImGui::Begin("chat");
    if (typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
    static bool focused = false;
    // Focus is requested on the first frame only, before the field it applies to.
    if (!focused) ImGui::SetKeyboardFocusHere(), focused = true;
    // The edit callback runs after the text has changed and swaps the typed emoji for its sprite
    // inside the buffer.
    ImGui::InputText("##chat_input", buf, sizeof buf, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    ImGui::End();
    ui.end();
  };
  frame(nullptr);
  frame("hi ");
  frame(GRIN);
  frame(nullptr);
  frame("!");
  frame(nullptr);
  const std::string want = "hi " + cp_utf8(kEmojiFirstCodepoint) + "!";
  EXPECT_EQ(std::string(buf), want) << "the emoji shows in colour at once, the cursor after it";
  EXPECT_EQ(restore(buf), "hi " GRIN "!") << "what is sent holds the emoji as typed";
  // Events other than an edit, and a null argument, are ignored with 0.
  ImGuiInputTextCallbackData other;
  other.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  EXPECT_EQ(emoji_input_callback(&other), 0);
  EXPECT_EQ(emoji_input_callback(nullptr), 0);
}

}  // namespace
