// The 5 x 7 menu font: glyph look-up, pixels at scales 1 and 8, clipping,
// the cedilla and tilde codes and shadowed text. Expected pictures are drawn
// by hand from the glyph table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/menu_font.h"

namespace {

// Both colours are opaque and non-zero, so a canvas pixel that is still 0 can only be one that
// nothing has drawn on.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// An owned, zero-filled pixel buffer with the drawing surface that points into it. Each test draws
// through `s`, then compares a small window as text or counts pixels over the whole canvas, which
// also reveals stray pixels outside that window. A copy would keep a surface pointing at the
// source's buffer, so canvases are built in place.
struct Canvas {
  Canvas(int w, int h) : px(size_t(w) * h, 0), s{px.data(), w, w, h} {}
  // There is no bounds check: x and y must lie inside the canvas, and so must every window read
  // through here.
  uint32_t at(int x, int y) const { return px[size_t(y) * s.stride + x]; }
  // Rows of '#' (colour) and '.' (untouched) over a window.
  std::vector<std::string> window(int x0, int y0, int w, int h, uint32_t colour) const {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; y++) {
      std::string r;
      // A '?' marks a pixel that was drawn in some other colour, so an expected picture can show a
      // shadow as well as the glyph.
      for (int x = x0; x < x0 + w; x++) r += at(x, y) == colour ? '#' : at(x, y) == 0 ? '.' : '?';
      rows.push_back(r);
    }
    return rows;
  }
  size_t count(uint32_t colour) const {
    size_t n = 0;
    for (uint32_t p : px) n += p == colour;
    return n;
  }
  // Must stay declared before `s`: members are initialised in declaration order, and `s` takes its
  // pointer from this vector.
  std::vector<uint32_t> px;
  MenuSurface s;
};

TEST(MenuFont, LookUpCoversLettersDigitsAndDashOnly) {
  // One byte per row from the top, with 0x10 as the leftmost of five columns: 0x0E is .###. and
  // 0x11 is #...#.
  const uint8_t a[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  const uint8_t nine[7] = {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E};
  const uint8_t dash[7] = {0, 0, 0, 0x0E, 0, 0, 0};
  ASSERT_NE(TndMenuGlyph('A'), nullptr);
  EXPECT_EQ(std::memcmp(TndMenuGlyph('A'), a, 7), 0);
  EXPECT_EQ(std::memcmp(TndMenuGlyph('9'), nine, 7), 0);
  EXPECT_EQ(std::memcmp(TndMenuGlyph('-'), dash, 7), 0);
  EXPECT_EQ(TndMenuGlyph('Z'), kMenuLetters[25]);
  // '>' has no entry in this look-up although glyph_at draws it, so a null result here doesn't
  // mean that a code is undrawable.
  for (char c : std::string("az ?.>\x01\x7F")) EXPECT_EQ(TndMenuGlyph(c), nullptr) << int(c);
  Canvas canvas(16, 16);
  // Codes that are negative, zero or above 127 must be ignored just like characters without a
  // glyph.
  for (int code : {int('a'), int(' '), int('?'), 0, 3, 200, -5}) glyph_at(canvas.s, 2, 2, code, kWhite, 1);
  EXPECT_EQ(canvas.count(kWhite), 0u);
}

TEST(MenuFont, GlyphPixelsAtScaleOne) {
  Canvas r(12, 12);
  glyph_at(r.s, 3, 2, 'R', kWhite, 1);
  // The window starts one pixel above and left of the glyph, so its blank border proves that the 5
  // x 7 box isn't exceeded.
  EXPECT_EQ(r.window(2, 1, 7, 9, kWhite), (std::vector<std::string>{
                                              ".......",
                                              ".####..",
                                              ".#...#.",
                                              ".#...#.",
                                              ".####..",
                                              ".#.#...",
                                              ".#..#..",
                                              ".#...#.",
                                              ".......",
                                          }));
  Canvas arrow(8, 8);
  glyph_at(arrow.s, 0, 0, '>', kWhite, 1);
  EXPECT_EQ(arrow.window(0, 0, 5, 7, kWhite), (std::vector<std::string>{
                                                  "#....", "##...", "###..", "####.", "###..", "##...", "#...."}));
}

TEST(MenuFont, ScaleEightCoversFortyBySixtyAndClipsAtEveryEdge) {
  Canvas canvas(64, 64);
  glyph_at(canvas.s, 4, 4, 'H', kWhite, 8);
  // H: 11 11 11 1F 11 11 11 has 2 * 6 + 5 = 17 set bits, 64 pixels each.
  EXPECT_EQ(canvas.count(kWhite), 17u * 64u);
  EXPECT_EQ(canvas.at(4, 4), kWhite);         // top-left block
  EXPECT_EQ(canvas.at(43, 59), kWhite);       // bottom-right pixel of the 40 x 56 box
  EXPECT_EQ(canvas.at(12, 4), 0u);            // column 1 of row 0 is clear
  EXPECT_EQ(canvas.at(12, 4 + 3 * 8), kWhite);  // the bar of row 3
  // Partly outside on every side: only the inside is drawn, nothing else is touched.
  for (auto [x, y] : {std::pair{-20, 10}, std::pair{40, 10}, std::pair{10, -30}, std::pair{10, 40}}) {
    Canvas clip(64, 64);
    glyph_at(clip.s, x, y, 'H', kWhite, 8);
    // The expected count is rebuilt from the glyph bits, pixel by pixel. At x = -20, y = 10,
    // columns 0 and 1 are lost, column 2 keeps 4 of its 8 pixels and the last two lines fall below
    // the canvas: 32 + 64 + 432 = 528. A pixel wrapped round to the other side of the canvas would
    // push the real count above this.
    size_t inside = 0;
    for (int r = 0; r < 7; r++)
      for (int c = 0; c < 5; c++)
        if (TndMenuGlyph('H')[r] & (0x10 >> c))
          for (int dy = 0; dy < 8; dy++)
            for (int dx = 0; dx < 8; dx++) {
              const int px = x + c * 8 + dx, py = y + r * 8 + dy;
              inside += px >= 0 && px < 64 && py >= 0 && py < 64;
            }
    EXPECT_GT(inside, 0u);
    EXPECT_EQ(clip.count(kWhite), inside) << x << "," << y;
  }
  Canvas tiny(4, 4);
  glyph_at(tiny.s, 0, 0, 'A', kWhite, 0);  // no scale: nothing
  EXPECT_EQ(tiny.count(kWhite), 0u);
}

TEST(MenuFont, CedillaAndTildeCodes) {
  Canvas c1(12, 12);
  glyph_at(c1.s, 2, 1, kMenuCodeCCedilla, kWhite, 1);
  // The letter fills the first seven rows; the cedilla hangs directly below in two more, outside
  // the normal glyph height.
  EXPECT_EQ(c1.window(2, 1, 5, 10, kWhite), (std::vector<std::string>{
                                                ".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.",
                                                "..#..", ".#...", "....."}));
  Canvas a1(12, 14);
  glyph_at(a1.s, 2, 4, kMenuCodeATilde, kWhite, 1);
  // The glyph's y is the top of the letter, not of the accent: with y = 4 the tilde takes rows 1
  // and 2, and row 3 stays clear.
  EXPECT_EQ(a1.window(2, 0, 5, 11, kWhite), (std::vector<std::string>{
                                                ".....", ".##.#", "#.##.", ".....", ".###.", "#...#", "#...#",
                                                "#####", "#...#", "#...#", "#...#"}));
  // Scale 2: the tilde covers rows y-6 to y-3, the cedilla rows y+14 to y+17.
  Canvas a2(24, 40);
  glyph_at(a2.s, 4, 10, kMenuCodeATilde, kWhite, 2);
  for (int y = 4; y <= 7; y++) EXPECT_NE(a2.window(4, y, 10, 1, kWhite)[0], "..........") << y;
  EXPECT_EQ(a2.window(4, 8, 10, 2, kWhite), (std::vector<std::string>{"..........", ".........."}));
  Canvas c2(24, 40);
  glyph_at(c2.s, 4, 10, kMenuCodeCCedilla, kWhite, 2);
  EXPECT_EQ(c2.window(4, 24, 10, 4, kWhite), (std::vector<std::string>{
                                                 "....##....", "....##....", "..##......", "..##......"}));
  EXPECT_EQ(c2.window(4, 28, 10, 1, kWhite)[0], "..........");
  // Clipped at the top edge: the tilde above row 0 is simply not drawn.
  Canvas top(8, 8);
  glyph_at(top.s, 0, 0, kMenuCodeATilde, kWhite, 1);
  // The rows of A have 3 + 2 + 2 + 5 + 2 + 2 + 2 = 18 set bits. The tilde would fall on rows -3
  // and -2.
  EXPECT_EQ(top.count(kWhite), 18u);  // the A alone
}

TEST(MenuFont, TextIsShadowedAdvancesSixPerCharacterAndSkipsSpaces) {
  Canvas canvas(40, 12);
  menu_text_at(canvas.s, 1, 1, "I -", kWhite, 1);
  // I at x 1 (its black shadow one down and right), the space leaves 7-12
  // alone, the dash at 13.
  EXPECT_EQ(canvas.window(0, 0, 20, 10, kWhite), (std::vector<std::string>{
                                                     "....................",
                                                     "..###...............",
                                                     "...#??..............",
                                                     "...#?...............",
                                                     "...#?.........###...",
                                                     "...#?..........???..",
                                                     "...#?...............",
                                                     "..###...............",
                                                     "...???..............",
                                                     "....................",
                                                 }));
  // The picture shows only that a '?' pixel is neither white nor untouched; this pins the shadow
  // to black.
  EXPECT_EQ(canvas.at(4, 3), kBlack);
  Canvas none(8, 8);
  menu_text_at(none.s, 0, 0, nullptr, kWhite, 1);
  menu_text_at(none.s, 0, 0, "  ", kWhite, 1);
  // Both colours are counted because a space must leave no shadow either, and null text must draw
  // nothing.
  EXPECT_EQ(none.count(kWhite) + none.count(kBlack), 0u);
}

}  // namespace
