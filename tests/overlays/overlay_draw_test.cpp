/*
 * Draws overlay shapes, glyphs, text and buttons into small pixel buffers and checks which pixels
 * changed. Small cases compare a canvas with a picture in text, where '#' is a drawn pixel, or
 * count ink, and many also ask the canvas whether the guards around its pixels survived. Larger
 * scenes are checked as a whole against a stored golden hash. Each test makes its own canvases, so
 * the tests don't depend on each other's order.
 */
#include "overlays/overlay_draw.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "overlays/font8x8.h"
#include "tests/overlays/canvas.h"
#include "tests/support/golden_image.h"

namespace {

constexpr uint32_t kInk = 0x80FF8000u;  // a translucent colour: shapes store it unblended

TEST(OverlayDraw, FillRectClipsAtEveryEdgeAndTouchesNothingOutside) {
  struct Case {
    int x, y, w, h;
    // Pixels left after clipping: {6, 4, 5, 5} on the 8 by 6 canvas keeps columns 6-7 and rows
    // 4-5, so 4.
    size_t pixels;
  };
  const Case cases[] = {
      {2, 1, 3, 2, 6},             // inside
      {-2, -2, 4, 4, 4},           // top-left corner
      {6, 4, 5, 5, 4},             // bottom-right corner
      {-3, 2, 5, 1, 2},            // left edge
      {7, 2, 5, 1, 1},             // right edge
      {3, -5, 1, 6, 1},            // top edge
      {3, 5, 1, 6, 1},             // bottom edge
      {-1, -1, 10, 8, 48},         // covers everything
      {-10, 0, 3, 3, 0},           // wholly left
      {0, 6, 1, 1, 0},             // wholly below
      {2, 1, 0, 3, 0},             // zero width
      {2, 1, 3, -1, 0},            // negative height
      {INT_MAX - 1, 0, 10, 1, 0},  // x + w beyond the int range
      {INT_MIN, 0, INT_MAX, 1, 0}, // ends at -1
  };
  for (const Case &c : cases) {
    // A fresh canvas for each case, since the count below would otherwise include ink from earlier
    // cases.
    Canvas cv(8, 6);
    snes_ovl_fill_rect(cv.px(), cv.w(), cv.h(), c.x, c.y, c.w, c.h, kInk);
    EXPECT_TRUE(cv.guards_intact());
    EXPECT_EQ(cv.count(kInk), c.pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    for (int y = 0; y < cv.h(); ++y)
      for (int x = 0; x < cv.w(); ++x) {
        // Widened to 64 bits because INT_MAX - 1 + 10 overflows int, which is undefined behaviour
        // and would spoil the expected value itself.
        const bool in = x >= int64_t{c.x} && x < int64_t{c.x} + c.w && y >= int64_t{c.y} && y < int64_t{c.y} + c.h;
        ASSERT_EQ(cv.at(x, y), in ? kInk : 0u) << "pixel " << x << "," << y;
      }
  }
}

TEST(OverlayDraw, StrokeRectDrawsTheOutlineClipped) {
  Canvas a(8, 5);
  snes_ovl_stroke_rect(a.px(), 8, 5, 1, 1, 5, 3, kInk);
  EXPECT_EQ(a.picture(),
            "........\n"
            ".#####..\n"
            ".#...#..\n"
            ".#####..\n"
            "........\n");
  Canvas b(5, 3);
  // Covers columns -1 to 2 and rows -1 to 1. The top and left sides are cut off and must not
  // reappear along the canvas edge.
  snes_ovl_stroke_rect(b.px(), 5, 3, -1, -1, 4, 3, kInk);
  EXPECT_EQ(b.picture(),
            "..#..\n"
            "###..\n"
            ".....\n");
  Canvas c(4, 4);  // one row high and one column wide: the two sides coincide
  snes_ovl_stroke_rect(c.px(), 4, 4, 0, 1, 3, 1, kInk);
  snes_ovl_stroke_rect(c.px(), 4, 4, 3, 0, 1, 4, kInk);
  snes_ovl_stroke_rect(c.px(), 4, 4, 0, 0, 0, 4, kInk);   // zero width: nothing
  snes_ovl_stroke_rect(c.px(), 4, 4, 1, 0, 2, -1, kInk);  // negative height: nothing
  EXPECT_EQ(c.picture(),
            "...#\n"
            "####\n"
            "...#\n"
            "...#\n");
  EXPECT_TRUE(a.guards_intact() && b.guards_intact() && c.guards_intact());
}

// A pixel belongs to the disc when dx * dx + dy * dy <= r * r. For radius 3, one row from the
// centre, dx = 3 gives 10 > 9 and is left out, so that row is 5 wide and only the middle row is 7.
TEST(OverlayDraw, DiscsCoverDistanceAtMostRadius) {
  Canvas r2(5, 5), r3(7, 7), corner(5, 5), r0(3, 3), neg(3, 3);
  snes_ovl_fill_disc(r2.px(), 5, 5, 2, 2, 2, kInk);
  snes_ovl_fill_disc(r3.px(), 7, 7, 3, 3, 3, kInk);
  snes_ovl_fill_disc(corner.px(), 5, 5, 0, 0, 2, kInk);
  // Radius 0 still draws the centre pixel, while a negative radius draws nothing.
  snes_ovl_fill_disc(r0.px(), 3, 3, 1, 1, 0, kInk);
  snes_ovl_fill_disc(neg.px(), 3, 3, 1, 1, -1, kInk);
  EXPECT_EQ(r2.picture(), "..#..\n.###.\n#####\n.###.\n..#..\n");
  EXPECT_EQ(r3.picture(), "...#...\n.#####.\n.#####.\n#######\n.#####.\n.#####.\n...#...\n");
  EXPECT_EQ(corner.picture(), "###..\n##...\n#....\n.....\n.....\n");
  EXPECT_EQ(r0.picture(), "...\n.#.\n...\n");
  EXPECT_EQ(neg.count(kInk), 0u);
  Canvas far(4, 4);  // a large disc wholly outside
  snes_ovl_fill_disc(far.px(), 4, 4, -100, 2, 50, kInk);
  EXPECT_EQ(far.count(kInk), 0u);
  EXPECT_TRUE(far.guards_intact() && corner.guards_intact());
}

TEST(OverlayDraw, GlyphsFoldCaseAndReplaceUnknownCodes) {
  // Returns the glyph as text, so two characters can be compared without knowing their bitmaps.
  auto draw = [](char c, int scale = 1) {
    Canvas cv(8, 8);
    snes_ovl_draw_char(cv.px(), 8, 8, 0, 0, c, kInk, scale);
    return cv.picture();
  };
  EXPECT_EQ(draw('A'),
            "..##....\n"
            ".####...\n"
            "##..##..\n"
            "##..##..\n"
            "######..\n"
            "##..##..\n"
            "##..##..\n"
            "........\n");
  EXPECT_EQ(draw('a'), draw('A'));
  EXPECT_EQ(draw('z'), draw('Z'));
  const std::string question = draw('?');
  // '\x80' and '\xFF' are negative where char is signed, so they check that such codes are
  // replaced too.
  for (char c : {'[', '`', '{', '~', '\x7F', '\x80', '\xFF', '\x01'}) EXPECT_EQ(draw(c), question) << int(c);
  // The z and Z comparison above would also pass if both had become question marks; this rules
  // that out.
  EXPECT_NE(draw('Z'), question);
  std::string blank;
  for (int r = 0; r < 8; ++r) blank += "........\n";
  EXPECT_EQ(draw(' '), blank);
  EXPECT_EQ(draw('A', 0), blank);
  EXPECT_EQ(draw('A', -3), blank);

  // Scale 2: every glyph pixel becomes a 2 by 2 block; the background stays.
  Canvas big(16, 16, 0x11111111u);
  // Row 0 of 'A' sets columns 2 and 3, which become columns 4 to 7 at scale 2. So (4, 0) and (5,
  // 1) lie in the block of glyph pixel (2, 0), and (3, 0) is still background.
  snes_ovl_draw_char(big.px(), 16, 16, 0, 0, 'A', kInk, 2);
  EXPECT_EQ(big.at(4, 0), kInk);
  EXPECT_EQ(big.at(5, 1), kInk);
  EXPECT_EQ(big.at(3, 0), 0x11111111u);
  EXPECT_EQ(big.count(kInk), 4u * 28);  // 'A' has 28 set bits
}

TEST(OverlayDraw, TextAdvancesEightTimesScaleAndClips) {
  Canvas text(40, 16), chars(40, 16);
  // The third glyph starts at 3 + 2 * 16 = 35 and is cut at column 40, so the comparison covers
  // clipping as well as the advance.
  snes_ovl_draw_text(text.px(), 40, 16, 3, 0, "AB?", kInk, 2);
  for (int i = 0; i < 3; ++i) snes_ovl_draw_char(chars.px(), 40, 16, 3 + 16 * i, 0, "AB?"[i], kInk, 2);
  EXPECT_EQ(text.picture(), chars.picture());
  EXPECT_TRUE(text.guards_intact());

  Canvas empty(8, 8);
  snes_ovl_draw_text(empty.px(), 8, 8, 0, 0, "", kInk, 1);
  snes_ovl_draw_text(empty.px(), 8, 8, 0, 0, nullptr, kInk, 1);
  EXPECT_EQ(empty.count(kInk), 0u);

  // Text running off both sides draws only what lands inside.
  Canvas edge(10, 4);
  // The glyphs start at columns -4, 4 and 12; the third is wholly outside the 10 columns.
  snes_ovl_draw_text(edge.px(), 10, 4, -4, -4, "AAA", kInk, 1);
  EXPECT_EQ(edge.picture(),  // glyph rows 4-7: the right half of the 1st 'A', most of the 2nd
            "##..######\n"
            "##..##..##\n"
            "##..##..##\n"
            "..........\n");
  EXPECT_TRUE(edge.guards_intact());
}

TEST(OverlayDraw, ButtonIsARimAFaceAndALetter) {
  constexpr uint32_t kRed = 0xFFE04040u;
  Canvas cv(21, 21);
  // The lower-case letter must come out as 'B', drawn in the rim's colour over the face.
  snes_ovl_draw_button(cv.px(), 21, 21, 1, 1, 'b', kRed);
  EXPECT_EQ(cv.at(0, 0), 0u);                 // outside the disc
  EXPECT_EQ(cv.at(10, 1), kRed);              // rim, top
  EXPECT_EQ(cv.at(1, 10), kRed);              // rim, left
  EXPECT_EQ(cv.at(10, 2), kSnesOvlButtonFace);
  EXPECT_EQ(cv.at(6, 6), kRed);               // 'B' row 0 is 0x3F: columns 0-5 of the glyph at (6, 6)
  EXPECT_EQ(cv.at(12, 6), kSnesOvlButtonFace);
  EXPECT_TRUE(cv.guards_intact());
}

TEST(OverlayDraw, PrimitivesGolden) {
  Canvas cv(176, 96, 0xFF101828u);
  uint32_t *p = cv.px();
  snes_ovl_fill_rect(p, 176, 96, -6, -6, 40, 24, 0xFF2E6FD8u);
  snes_ovl_stroke_rect(p, 176, 96, 4, 4, 60, 30, 0xFFFFFFFFu);
  // Reaches to 190 by 110, so the right and bottom sides fall outside the canvas.
  snes_ovl_stroke_rect(p, 176, 96, 150, 70, 40, 40, 0xFFFFD040u);
  snes_ovl_fill_disc(p, 176, 96, 100, 20, 12, 0xFF30C060u);
  // Centred one column past the right edge, so only part of its lower left quarter shows.
  snes_ovl_fill_disc(p, 176, 96, 176, 0, 10, 0xFFC03030u);
  const char buttons[] = "ABXYLR";
  const uint32_t colours[] = {0xFFE04040u, 0xFFE0C040u, 0xFF4080E0u, 0xFF40C060u, 0xFFB0B0B0u, 0xFFB0B0B0u};
  for (int i = 0; i < 6; ++i) snes_ovl_draw_button(p, 176, 96, 6 + 24 * i, 40, buttons[i], colours[i]);
  snes_ovl_draw_text(p, 176, 96, 4, 64, "Slot 3: 0123456789", 0xFFFFFFFFu, 1);
  snes_ovl_draw_text(p, 176, 96, 120, 76, "SAVE?", 0xFFFFD040u, 2);
  snes_ovl_draw_text(p, 176, 96, 4, 76, "[~] {}", 0xFF80FF80u, 1);
  EXPECT_TRUE(golden::MatchesGolden("overlay_primitives", p, 176, 96, 176, 0xb4cb165e4a8b477aull));
}

TEST(OverlayDraw, FontGolden) {
  // All 95 glyphs of FONT8X8 at scale 2, 32 to a row, on a two-tone grid so the
  // empty bottom row and right column of each cell show.
  Canvas cv(512, 48, 0xFF000000u);
  for (int i = 0; i < 95; ++i) {
    const int x = (i % 32) * 16, y = (i / 32) * 16;
    // A row holds 32 cells, an even number, so i alone would give vertical stripes; adding the row
    // number shifts every other row into a checkerboard.
    snes_ovl_fill_rect(cv.px(), 512, 48, x, y, 16, 16, ((i + i / 32) & 1) ? 0xFF203040u : 0xFF302040u);
    // Takes the glyph's bytes directly, without the case folding and replacement of draw_char, so
    // the glyphs after 'Z' are covered too.
    snes_ovl_draw_glyph(cv.px(), 512, 48, x, y, FONT8X8 + 8 * i, 0xFFFFFFFFu, 2);
  }
  EXPECT_TRUE(golden::MatchesGolden("font8x8", cv.px(), 512, 48, 512, 0xf80abc76ba616161ull));
}

TEST(OverlayDraw, FontTablesShareTheirFirstGlyphs) {
  // Equal pointers mean one table in memory, not two equal copies. The 472 entries are 59 glyphs
  // of 8 rows, as many as there are codes from space to 'Z'.
  EXPECT_EQ(FONT8.data(), FONT8X8);
  EXPECT_EQ(FONT8.size(), 472u);
}

}  // namespace
