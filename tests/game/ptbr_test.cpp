// The Portuguese presentation's line observer: registration and its
// queries, the draw path and observer chaining, the undo log (every memory
// reads back as the game left it after line 224, also with words written
// twice), a full log refusing writers, the label table's recognition with its
// guards and the running-battle restriction, and the title and co-op menu
// layouts in both languages.
#include <gtest/gtest.h>

#include "game/ptbr/ptbr_draw.h"
#include "tests/game/ptbr_fixture.h"

namespace {

using namespace ptbr_test;

// ---- Registration, queries, the body-text writes ----

TEST_F(PtbrTest, RegistersAsPresentationAndAnswersItsQueries) {
  bool presentation = false;
  ASSERT_TRUE(mods_.has_plugin("tindral.ptbr.menus", &presentation));
  EXPECT_TRUE(presentation);
  EXPECT_GE(mods_.reset_callback_index(reset_ptbr), 0);
  EXPECT_FALSE(PtbrEnabled());
  struct Case {
    int index;
    const char *en, *pt;
  } cases[] = {{0, "ARE YOU SURE", "TEM CERTEZA"}, {1, "NO", "N\xC3\x83O"},
               {6, "RETURN TO STAGE SELECT", "ESCOLHER ARENA"}, {7, "RETURN TO TITLE", "VOLTAR AO T\xC3\x8DTULO"},
               {8, "", ""}, {-1, "", ""}};
  for (const Case &c : cases) EXPECT_STREQ(PtbrPauseLabel(c.index), c.en) << c.index;
  Enable(true);
  EXPECT_TRUE(PtbrEnabled());
  for (const Case &c : cases) EXPECT_STREQ(PtbrPauseLabel(c.index), c.pt) << c.index;
  mods_.run_resets();
  EXPECT_FALSE(PtbrEnabled());
}

TEST_F(PtbrTest, BlankMapWritesWhatFitsWholeOrNothing) {
  Ppu *p = ppu();
  const uint32_t writes = p->vram_writes;
  PtbrBlankMap(p, 2, 3, 2, 4, 0x1234);
  EXPECT_EQ(MapAt(0, 2, 3), 0x1234);
  EXPECT_EQ(MapAt(0, 3, 6), 0x1234);
  EXPECT_EQ(MapAt(0, 3, 7), 0);
  EXPECT_EQ(PtbrUndoUsed(), 8u);
  EXPECT_EQ(p->vram_writes, writes + 1);
  // 8,184 entries are left: a 91 x 91 block does not fit and changes nothing.
  const Memories before = Memories::of(p);
  PtbrBlankMap(p, 0, 0, 91, 91, 0x5555);
  EXPECT_TRUE(Memories::of(p) == before);
  EXPECT_EQ(p->vram_writes, writes + 1);
  RestOfFrame();
  EXPECT_EQ(MapAt(0, 2, 3), 0);
  EXPECT_EQ(PtbrUndoUsed(), 0u);
}

TEST_F(PtbrTest, BodyTextPlacesTwoTileRowsAndWidthZeroOnlyBumpsTheCounter) {
  Ppu *p = ppu();
  uint32_t writes = p->vram_writes;
  PtbrDrawBodyText(p, 4, 2, 0, 700, 0x2400, "Regras");
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  EXPECT_EQ(p->vram_writes, ++writes);
  PtbrDrawBodyText(p, 4, 2, 6, 700, 0x2400, "Regras");
  // Map: tiles 700 to 705 in row 4, 706 to 711 in row 5; 6 x 2 x (1 + 16) entries.
  EXPECT_EQ(MapAt(0, 4, 2), 0x2400 | 700);
  EXPECT_EQ(MapAt(0, 4, 7), 0x2400 | 705);
  EXPECT_EQ(MapAt(0, 5, 2), 0x2400 | 706);
  EXPECT_EQ(PtbrUndoUsed(), 6u * 2 * 17);
  EXPECT_EQ(p->vram_writes, ++writes);
  // The letter R's top half is in tile 700 at BG1's character base 0: some pixel is set.
  bool inked = false;
  for (int w = 0; w < 16; w++) inked |= p->vram[700 * 16 + w] != 0;
  EXPECT_TRUE(inked);
  RestOfFrame();
  EXPECT_EQ(MapAt(0, 4, 2), 0);
  for (int w = 0; w < 16; w++) EXPECT_EQ(p->vram[700 * 16 + w], 0);
}

// ---- The draw path ----

std::vector<int> g_lines;
uint32_t g_log_at_line1 = 0;
void CountLines(Ppu *, int line, void *context) {
  g_lines.push_back(line);
  if (line == 1) g_log_at_line1 = PtbrUndoUsed();
  if (context) *static_cast<int *>(context) += 1;
}

TEST_F(PtbrTest, DrawPathObservesOnlyWhenSomethingAsksAndChainsEveryLine) {
  // Off, no menu, no observer: drawn plainly.
  PtbrDrawPpuFrame();
  EXPECT_FALSE(PtbrLastFrameObserved());
  // Off with an observer: through the line observer, the observer on every line 1 to 224.
  g_lines.clear();
  int calls = 0;
  PtbrDrawPpuFrameObserved(CountLines, &calls);
  EXPECT_TRUE(PtbrLastFrameObserved());
  ASSERT_EQ(g_lines.size(), 224u);
  for (int i = 0; i < 224; i++) EXPECT_EQ(g_lines[size_t(i)], i + 1);
  EXPECT_EQ(calls, 224);
  // The glue's draw hook goes through the same path.
  g_lines.clear();
  tnd::set_observer(tnd::Observer::kPauseMenu, CountLines);
  tnd::set_overlay_query(tnd::OverlayQuery::kPauseMenu, [] { return true; });
  console_->draw();
  EXPECT_TRUE(PtbrLastFrameObserved());
  EXPECT_EQ(g_lines.size(), 224u);
  tnd::set_overlay_query(tnd::OverlayQuery::kPauseMenu, nullptr);
  tnd::set_observer(tnd::Observer::kPauseMenu, nullptr);
  // On: observed even without an observer; a co-op player menu alone also asks.
  Enable(true);
  PtbrDrawPpuFrame();
  EXPECT_TRUE(PtbrLastFrameObserved());
  Enable(false, false, true);
  PtbrDrawPpuFrame();
  EXPECT_FALSE(PtbrLastFrameObserved());
  CoopMenu(2);
  PtbrDrawPpuFrame();
  EXPECT_TRUE(PtbrLastFrameObserved());
}

TEST_F(PtbrTest, ChainedObserverRunsAfterThePluginsOwnLineOneWork) {
  Enable(true);
  Map(0, 10, 12, 0x2000 | 314);  // "New game"
  Map(0, 10, 13, 0x2000 | 315);
  g_lines.clear();
  g_log_at_line1 = 0;
  PtbrDrawPpuFrameObserved(CountLines, nullptr);
  EXPECT_GT(g_log_at_line1, 0u);  // the label was already written when the chained observer saw line 1
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  EXPECT_EQ(MapAt(0, 10, 12), 0x2000 | 314);
}

// ---- The property: every screen reads back as the game left it ----

struct Screen {
  const char *name;
  bool portuguese, rush, coop;
  std::function<void()> plant;
};

// Writes a map block twice and body text over it from a chained observer on
// the lines given, so words are written more than once in one frame.
void DoubleWrites(Ppu *ppu, int line, void *) {
  if (line == 1 || line == 100) {
    PtbrBlankMap(ppu, 26, 0, 2, 32, 0x1111);
    PtbrBlankMap(ppu, 26, 0, 2, 32, 0x2222);
    PtbrDrawBodyText(ppu, 26, 4, 8, 900, 0x2000, "Dobro");
  }
}

TEST_F(PtbrTest, EveryRewrittenScreenReadsBackAsTheGameLeftIt) {
  const Screen screens[] = {
      {"title pt", true, true, false, [] { TitleMenu(false); }},
      {"title en hidden", false, true, false, [] { TitleMenu(true); }},
      {"coop pt", true, false, true, [] { CoopMenu(3); }},
      {"coop en", false, false, true, [] { CoopMenu(5, 0x2BEC, 0x80); }},
      {"labels", true, false, false,
       [] {
         for (auto [r, c, t] : {std::tuple{10, 12, 314}, {10, 13, 315}, {13, 12, 328}, {13, 13, 329}}) Map(0, r, c, uint16_t(0x2400 | t));
         Map(2, 16, 8, 258);
         Map(2, 16, 9, 259);
         Map(1, 3, 8, 80);  // the password screen's tall title on BG2
         Map(1, 3, 9, 81);
       }},
      {"sprite title", true, false, false,
       [] {
         for (int k = 0; k < 9; k++)
           Sprite(k, uint16_t(19 << 8 | (56 + 16 * k)), uint16_t(0x2000 | (k < 8 ? 128 + 2 * k : 160)), true);
       }},
      {"certificate", true, false, false, Certificate},
      {"tips", true, false, false, Tips},
      {"game over", true, false, false, GameOver},
      {"arena", true, false, false, [] { Arena(256); }},
  };
  for (uint32_t seed = 1; seed <= 3; seed++)
    for (const Screen &s : screens) {
      SCOPED_TRACE(std::string(s.name) + " seed " + std::to_string(seed));
      Enable(s.portuguese, s.rush, s.coop);
      Clear();
      // The rest of VRAM holds whatever the game left there.
      std::mt19937 random(seed);
      for (int w = 0; w < 32768; w++)
        if (w < 0x3000 || w >= 0x4800) ppu()->vram[w] = uint16_t(random());
      s.plant();
      ppu()->ws_left = 12;
      ppu()->ws_right = 20;
      const Memories before = Memories::of(ppu());
      const uint32_t vram_writes = ppu()->vram_writes;
      PtbrObserveLine(ppu(), 1, nullptr);
      EXPECT_FALSE(Memories::of(ppu()) == before) << "the screen was not recognised";
      DoubleWrites(ppu(), 1, nullptr);
      for (int line = 2; line <= 224; line++) {
        if (line == 100) DoubleWrites(ppu(), line, nullptr);
        PtbrObserveLine(ppu(), line, nullptr);
      }
      EXPECT_TRUE(Memories::of(ppu()) == before);
      EXPECT_GT(ppu()->vram_writes, vram_writes);
      EXPECT_EQ(PtbrUndoUsed(), 0u);
    }
}

TEST_F(PtbrTest, AFrameDrawnThroughTheDriverLeavesTheMemoriesAsTheyWere) {
  Enable(true);
  Certificate();
  Map(0, 10, 12, 0x2000 | 314);
  const Memories before = Memories::of(ppu());
  int calls = 0;
  PtbrDrawPpuFrameObserved([](Ppu *p, int line, void *c) {
    DoubleWrites(p, line, nullptr);
    *static_cast<int *>(c) += 1;
  }, &calls);
  EXPECT_EQ(calls, 224);
  EXPECT_TRUE(Memories::of(ppu()) == before);
}

// ---- A full log refuses writers ----

TEST_F(PtbrTest, AFullLogRefusesEveryWriterInsteadOfOverflowing) {
  Enable(true, true, false);
  TitleMenu(false);
  Map(0, 10, 12, 0x2000 | 314);  // a label
  Map(0, 10, 13, 0x2000 | 315);
  Arena(202);
  // Other writes of this frame (at $5000 on) left 100 entries free.
  PtbrBlankMap(ppu(), 256, 0, 8092 / 32, 32, 0x0777);
  PtbrBlankMap(ppu(), 256 + 8092 / 32, 0, 1, 8092 % 32, 0x0777);
  ASSERT_EQ(PtbrUndoUsed(), 8092u);
  const uint8_t tmw = ppu()->tmw;
  const uint16_t title = MapAt(2, 18, 11), label = MapAt(0, 10, 12), word = ppu()->oam[0];
  FirstLine();
  EXPECT_EQ(PtbrUndoUsed(), 8092u);
  EXPECT_EQ(ppu()->tmw, tmw);  // the title layout skipped whole, its window change too
  EXPECT_EQ(MapAt(2, 18, 11), title);
  EXPECT_EQ(MapAt(0, 10, 12), label);
  EXPECT_EQ(ppu()->oam[0], word);
  RestOfFrame();
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  EXPECT_EQ(ppu()->vram[0x5000], 0);
}

// ---- Labels ----

class PtbrLabels : public PtbrTest {};

// A row of a tile as the writer stores it (planes 0 and 1).
uint16_t TileRow(const ptbr::Canvas &c, int x0, int row) {
  uint16_t w = 0;
  for (int x = 0; x < 8; x++)
    w = uint16_t(w | (c.px[row][x0 + x] & 1) << (7 - x) | (c.px[row][x0 + x] >> 1 & 1) << (15 - x));
  return w;
}


TEST_F(PtbrLabels, RepresentativeRowsAreDrawnAtTheirTilesWithTheGamesAttributes) {
  Enable(true);
  Map(0, 10, 12, 0x2400 | 314);  // "New game" on BG1, palette 1, priority
  Map(0, 10, 13, 0x2400 | 315);
  Map(2, 22, 11, 0x2000 | 278);  // "OPTIONS" on BG3
  Map(2, 22, 12, 0x2000 | 279);
  Map(1, 3, 8, 0x0800 | 80);  // "PASSWORD" on BG2, 32 pixels tall
  Map(1, 3, 9, 0x0800 | 81);
  FirstLine();
  // Row 4: 10 x 2 tiles from 544.
  EXPECT_EQ(MapAt(0, 10, 12), 0x2400 | 544);
  EXPECT_EQ(MapAt(0, 10, 21), 0x2400 | 553);
  EXPECT_EQ(MapAt(0, 11, 12), 0x2400 | 554);
  // Row 3: 12 x 2 tiles from 404 on BG3 (two bits a pixel at $6000).
  EXPECT_EQ(MapAt(2, 22, 11), 0x2000 | 404);
  EXPECT_EQ(MapAt(2, 23, 22), 0x2000 | (404 + 12 + 11));
  // Row 42: 17 x 4 tiles from 544 on BG2.
  EXPECT_EQ(MapAt(1, 3, 8), 0x0800 | 544);
  EXPECT_EQ(MapAt(1, 6, 24), 0x0800 | (544 + 3 * 17 + 16));
  EXPECT_EQ(PtbrUndoUsed(), 10u * 2 * 17 + 12 * 2 * 9 + 17 * 4 * 17);
  RestOfFrame();
}

TEST_F(PtbrLabels, GuardsTellScreensApartAndSharedPositionsPickTheirOwnRow) {
  Enable(true);
  Map(0, 10, 10, 324);  // "Player 2" of the player-setup screen, without its guard
  Map(0, 10, 11, 325);
  Map(0, 6, 22, 414);  // "Normal" at the position "Low" and "Strong" share, guard (6, 8) absent
  Map(0, 6, 23, 380);
  FirstLine();
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  RestOfFrame();
  Map(0, 6, 10, 308);  // the player-setup guard
  FirstLine();
  EXPECT_EQ(MapAt(0, 10, 10), 576);  // row 28
  EXPECT_EQ(MapAt(0, 6, 22), 414);   // rows 50, 55, 56 need (6, 8)
  RestOfFrame();
  Map(0, 6, 10, 0);
  Map(0, 6, 8, 308);  // the rules page's guard
  FirstLine();
  EXPECT_EQ(MapAt(0, 6, 22), 690);
  // Only "Normal" was drawn there: its tiles equal the text rendered alone.
  ptbr::Canvas expected;
  ptbr::render_text(&expected, ptbr::TextRequest{.width = 6, .height = 16, .colour = 4, .style = 0, .text = "Normal"});
  ptbr::Canvas other;
  ptbr::render_text(&other, ptbr::TextRequest{.width = 6, .height = 16, .colour = 4, .style = 0, .text = "Baixo"});
  EXPECT_EQ(ppu()->vram[690 * 16 + 3], TileRow(expected, 0, 3));
  EXPECT_NE(TileRow(expected, 0, 3), TileRow(other, 0, 3));
  RestOfFrame();
}

TEST_F(PtbrLabels, DuringARunningBattleOnlyTheStatusLineLabelsMatch) {
  Enable(true);
  Map(0, 10, 12, 314);
  Map(0, 10, 13, 315);
  Map(2, 0, 3, 13);  // "PUSH START" on the status line, guard (1, 3) tile 29
  Map(2, 0, 4, 14);
  Map(2, 1, 3, 29);
  g_ram[0x1031] = 20;  // a stage of the normal game
  g_ram[0x17FA] = 0x00;
  for (uint32_t a = 0x17FB; a <= 0x17FE; a++) g_ram[a] = 0x80;
  FirstLine();
  EXPECT_EQ(MapAt(0, 10, 12), 314);
  EXPECT_EQ(MapAt(2, 0, 3), 356);  // row 64
  RestOfFrame();
  // The same stage with every player's byte at bit 7 and nothing else: not running.
  g_ram[0x17FA] = 0x80;
  FirstLine();
  EXPECT_EQ(MapAt(0, 10, 12), 544);
  RestOfFrame();
  // Battle game: running from mode 116.
  g_ram[0x1D1A] = 1;
  g_ram[0x0AEE] = 1;
  g_ram[0x1031] = 116;
  FirstLine();
  EXPECT_EQ(MapAt(0, 10, 12), 314);
  RestOfFrame();
}

TEST_F(PtbrLabels, GoldBattleHyperReplacesTheValueAtRow18Column22InEitherLanguage) {
  Map(0, 6, 8, 308);  // the rules page
  Map(0, 18, 22, 342);  // "Super", the hyper value's place
  Map(0, 18, 23, 468);
  Map(0, 12, 8, 336);  // "Time": not the hyper row
  Map(0, 12, 9, 337);
  struct Case {
    bool portuguese;
    const char *text;
  } cases[] = {{false, "HYPER"}, {true, "Hiper"}};
  for (const Case &c : cases) {
    ptbr::labels(ppu(), c.portuguese, true);
    EXPECT_EQ(MapAt(0, 18, 22), 730);
    EXPECT_EQ(MapAt(0, 12, 8), c.portuguese ? 618 : 336);
    ptbr::Canvas expected;
    ptbr::render_text(&expected, ptbr::TextRequest{.width = 8, .height = 16, .colour = 4, .style = 0, .text = c.text});
    for (int row = 0; row < 8; row++) EXPECT_EQ(ppu()->vram[730 * 16 + row], TileRow(expected, 0, row)) << c.text;
    RestOfFrame();
  }
}

TEST_F(PtbrLabels, WithThePluginOffNoLabelIsDrawn) {
  Map(0, 10, 12, 314);
  Map(0, 10, 13, 315);
  FirstLine();
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  RestOfFrame();
}

// ---- The two laid-out menus ----

TEST_F(PtbrTest, TitleMenuInPortugueseBlanksAndLettersFiveLinesAndLiftsTheCursor) {
  Enable(true, true, false);
  TitleMenu(false);
  ASSERT_TRUE(BossRushTitleMenu());
  const uint8_t tmw = ppu()->tmw;
  FirstLine();
  EXPECT_EQ(ppu()->tmw, tmw & ~4);
  EXPECT_EQ(ppu()->oam[0], (0x9F - 16) << 8 | 64);
  // Line 0 from column 8 (tiles 1 to 36), lines 1 to 4 from column 11.
  EXPECT_EQ(MapAt(2, 14, 8), 0x2000 | 1);
  EXPECT_EQ(MapAt(2, 15, 8), 0x2000 | 19);
  EXPECT_EQ(MapAt(2, 20, 11), 0x2000 | (3 * 36 + 1));  // "CORRIDA DE CHEFES"
  EXPECT_EQ(MapAt(2, 23, 28), 0x2000 | (4 * 36 + 19 + 17));
  EXPECT_EQ(MapAt(2, 14, 6), 0x2000);  // blanked
  EXPECT_EQ(MapAt(2, 23, 29), 0x2000);
  RestOfFrame();
  EXPECT_EQ(ppu()->tmw, tmw);
  EXPECT_EQ(ppu()->oam[0], 0x9F << 8 | 64);
  // With the push-start line hidden, its rows stay blank.
  TitleMenu(true);
  FirstLine();
  EXPECT_EQ(MapAt(2, 14, 8), 0x2000);
  EXPECT_EQ(MapAt(2, 16, 11), 0x2000 | (36 + 1));
  RestOfFrame();
}

TEST_F(PtbrTest, TitleMenuInEnglishMovesTheMenuUpAndSpellsBossRushFromItsOwnTiles) {
  Enable(false, true, false);
  TitleMenu(false);
  Map(2, 22, 13, 0x2000 | 290);  // the options line, which stays
  uint16_t before[32][32];
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) before[r][c] = MapAt(2, r, c);
  FirstLine();
  for (int r = 14; r <= 19; r++)
    for (int c = 0; c < 32; c++) ASSERT_EQ(MapAt(2, r, c), before[r + 2][c]) << r << "," << c;
  // B O S S _ R U S H from the letters on screen, lower halves one row below.
  const int from[9][2] = {{20, 11}, {18, 12}, {22, 17}, {22, 17}, {18, 17}, {18, 13}, {25, 16}, {22, 17}, {25, 15}};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(MapAt(2, 20, 11 + i), before[from[i][0]][from[i][1]]);
    EXPECT_EQ(MapAt(2, 21, 11 + i), before[from[i][0] + 1][from[i][1]]);
  }
  EXPECT_EQ(MapAt(2, 20, 10), 0x2000);
  EXPECT_EQ(MapAt(2, 21, 20), 0x2000);
  EXPECT_EQ(MapAt(2, 22, 13), before[22][13]);
  RestOfFrame();
  // Hidden push start: rows 14 and 15 blank.
  TitleMenu(true);
  FirstLine();
  EXPECT_EQ(MapAt(2, 14, 8), 0x2000);
  EXPECT_EQ(MapAt(2, 16, 11), before[18][11]);
  RestOfFrame();
}

TEST_F(PtbrTest, CoopMenuPlacesSixLinesAndTheCursorInBothLanguages) {
  struct Case {
    bool portuguese;
    unsigned n;
    uint16_t cursor_second;
    uint8_t cursor_y;
    uint16_t expected_first;
  } cases[] = {
      // Base frame: Y = 95 + 16n; X centres "  3 JOGADORES" (13 bytes) in 160 from 40.
      {true, 3, 0x2BE8, 0x70, uint16_t(143 << 8 | 68)},
      // "  3 PLAYERS" is 11 bytes.
      {false, 3, 0x2BE8, 0x70, uint16_t(143 << 8 | 76)},
      // A moving cursor keeps its offset: 95 + 16 + 0x80 + 16 - 143 = 112; "  1 JOGADOR" is 11 bytes.
      {true, 1, 0x2BEA, 0x80, uint16_t(112 << 8 | 76)},
      // From Y 0x90 no extra 16: 95 + 80 + 144 - 143 = 176; "  5 PLAYERS".
      {false, 5, 0x2BEC, 0x90, uint16_t(176 << 8 | 76)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Enable(c.portuguese, false, true);
    Clear();
    CoopMenu(c.n, c.cursor_second, c.cursor_y);
    ASSERT_TRUE(NormalCoopPlayerMenu());
    ppu()->ws_left = ppu()->ws_right = 32;
    const uint8_t tmw = ppu()->tmw;
    FirstLine();
    EXPECT_EQ(ppu()->oam[0], c.expected_first);
    EXPECT_EQ(ppu()->tmw, tmw & ~4);
    EXPECT_EQ(ppu()->ws_left, 0);
    EXPECT_EQ(ppu()->ws_right, 0);
    EXPECT_EQ(MapAt(2, 12, 6), 0x2000 | 0);
    EXPECT_EQ(MapAt(2, 13, 25), 0x2000 | 39);
    EXPECT_EQ(MapAt(2, 22, 6), 0x2000 | 200);
    EXPECT_EQ(MapAt(2, 23, 25), 0x2000 | 239);
    EXPECT_EQ(MapAt(2, 10, 6), 0x2000);
    EXPECT_EQ(MapAt(2, 11, 27), 0x2000);
    RestOfFrame();
    EXPECT_EQ(ppu()->ws_left, 32);
    EXPECT_EQ(ppu()->tmw, tmw);
  }
}

}  // namespace
