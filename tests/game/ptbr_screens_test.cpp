// The Portuguese certificate and tips screens (rank recognition, blanked
// rows, one tile pair per character, the solid signature), the game-over
// strip (sprites found exactly once), the battle-arena names (number tiles,
// hidden English sprites, new sprites and the free-sprite limit), and a
// translated title screen drawn by the picture processor.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/game/ptbr_fixture.h"

namespace {

using namespace ptbr_test;

class PtbrScreens : public PtbrTest {
 protected:
  void SetUp() override {
    PtbrTest::SetUp();
    Enable(true);
  }
};

uint16_t Tile(uint16_t word) { return word & 0x3FF; }

TEST_F(PtbrScreens, CertificateNamesTheRankAndSignsOnSolidCells) {
  Certificate();
  FirstLine();
  // Rows 4 to 9, columns 3 to 28 blanked, then "CERTIFICADO" centred in 24 from column 4: 11 letters from 10.
  EXPECT_EQ(MapAt(0, 4, 3), 0x20CD);
  EXPECT_EQ(MapAt(0, 9, 28), 0x20CD);
  EXPECT_EQ(MapAt(0, 6, 9), 0x20CD);
  EXPECT_EQ(MapAt(0, 6, 10), 0x2000 | 544);  // C: the first new character
  EXPECT_EQ(MapAt(0, 7, 10), 0x2000 | 545);
  EXPECT_EQ(MapAt(0, 6, 11), 0x2000 | 546);  // E
  // The second I of CERTIFICADO (column 15) uses the first I's tiles (column 14... C E R T I F I).
  EXPECT_EQ(MapAt(0, 6, 14), MapAt(0, 6, 16));
  // The rank title "DRAV BOM" (8) centred in row 19 from column 12.
  EXPECT_EQ(MapAt(0, 19, 11), 0x20CD);
  EXPECT_NE(Tile(MapAt(0, 19, 12)), 205);
  // Tile 766 solid colour 1; the signature row filled with it, letters without transparent pixels.
  for (int r = 0; r < 8; r++) {
    EXPECT_EQ(ppu()->vram[766 * 16 + r], 0x00FF);
    EXPECT_EQ(ppu()->vram[766 * 16 + 8 + r], 0);
  }
  EXPECT_EQ(MapAt(0, 24, 9), 0x22FE);  // "NÓS OS DRAVIXS": 14 in 20 from column 12
  EXPECT_EQ(MapAt(0, 24, 11), 0x22FE);
  const uint16_t n = Tile(MapAt(0, 24, 12));
  EXPECT_GE(n, 672);
  for (int half = 0; half < 2; half++)
    for (int r = 0; r < 8; r++) {
      const uint16_t low = ppu()->vram[(n + half) * 16 + r], high = ppu()->vram[(n + half) * 16 + 8 + r];
      EXPECT_EQ(uint16_t(low | low >> 8 | high | high >> 8) & 0xFF, 0xFF) << "a transparent pixel in N";
    }
  RestOfFrame();
}

// A pixel (0 to 15) of BG1 tile t (character base 0, 4 bits a pixel).
int Bg1Pixel(uint32_t t, int row, int x) {
  const uint16_t low = g_ppu->vram[(t * 16 + uint32_t(row)) & 0x7FFF], high = g_ppu->vram[(t * 16 + 8 + uint32_t(row)) & 0x7FFF];
  const int b = 7 - x;
  return (low >> b & 1) | (low >> (b + 8) & 1) << 1 | (high >> b & 1) << 2 | (high >> (b + 8) & 1) << 3;
}

// A line of the ending screens at (row, column, width) in 8 x 16 cells of the
// BG1 map: the text centred, each character two tiles (rows 0 to 7 and 8 to
// 15, priority set) lettered as the text renderer draws that character alone
// (width 1, 16 rows, colour 2, style 0; on solid cells every clear pixel
// colour 1); spaces and the cells around the text blank.
testing::AssertionResult EndingLine(int row, int column, int width, const std::string &text, bool solid = false) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size(); i++) chars.push_back(text.substr(i, uint8_t(text[i]) == 0xC3 ? 2 : 1)), i += chars.back().size() - 1;
  const uint16_t blank = solid ? 0x22FE : 0x20CD;
  const int start = column + (width - int(chars.size())) / 2;
  for (int c = column; c < column + width; c++) {
    const int k = c - start;
    const uint16_t top = PtbrTest::MapAt(0, row, c), bottom = PtbrTest::MapAt(0, row + 1, c);
    if (k < 0 || k >= int(chars.size()) || chars[size_t(k)] == " ") {
      if (top != blank || bottom != blank)
        return testing::AssertionFailure() << "\"" << text << "\": column " << c << " is not blank: " << std::hex << top;
      continue;
    }
    if ((top & 0xFC00) != 0x2000 || bottom != top + 1)
      return testing::AssertionFailure() << "\"" << text << "\": column " << c << " holds " << std::hex << top << ", "
                                         << bottom;
    ptbr::Canvas canvas{};
    ptbr::TextRequest q;
    q.width = 1;
    q.height = 16;
    q.colour = 2;
    q.style = 0;
    q.text = chars[size_t(k)].c_str();
    ptbr::render_text(&canvas, q);
    for (int r = 0; r < 16; r++)
      for (int x = 0; x < 8; x++) {
        const int want = solid && !canvas.px[r][x] ? 1 : canvas.px[r][x];
        if (Bg1Pixel(uint32_t(top & 0x3FF) + uint32_t(r / 8), r % 8, x) != want)
          return testing::AssertionFailure() << "\"" << text << "\": the \"" << chars[size_t(k)] << "\" in column " << c
                                             << " differs at row " << r << ", pixel " << x;
      }
  }
  return testing::AssertionSuccess();
}

// Every rank of the table: the English title as the game's tiles show it on
// the certificate (row 19) and the tips screen (row 8): blank tiles 205, the
// rank's word tiles, one blank, the final word's six tiles, blanks to 24;
// then the Portuguese title and the three tip lines ("" where a rank has none).
struct Rank {
  int blanks;
  std::vector<uint16_t> tiles;
  const char *title, *line1, *line2, *line3;
};
const Rank kRanks[33] = {
      {7, {493, 494, 493, 263}, "DRAV BEB\xC3\x8A", "LEIA O MANUAL", "COM ATEN\xC3\x87\xC3\x83O E", "TENTE OUTRA VEZ"},  // 0
      {6, {508, 509, 489, 495, 495, 490}, "DRAV SEM GRA\xC3\x87" "A", "INICIANTE HEIN?", "TENTE SE ESFOR\xC3\x87" "AR", "UM POUCO MAIS"},  // 1
      {3, {286, 514, 515, 516, 263, 517, 286, 494, 515, 516, 263}, "DRAV INDECISO", "NESSE RITMO LEVAR\xC3\x81", "DEZ ANOS PARA", "TERMINAR O JOGO"},  // 2
      {5, {489, 516, 514, 489, 520, 497, 509}, "DRAV MEDROSO", "N\xC3\x83O ENFRENTOU O CHEFE?", "O QUE HOUVE?", "FICOU COM MEDO?"},  // 3
      {6, {490, 497, 494, 522, 497, 498}, "DRAV L\xC3\x8D" "DER", "NADA MAL!", "CONTINUE ASSIM!", ""},  // 4
      {7, {523, 495, 495, 522}, "DRAV BOM", "EXCELENTE TRABALHO!", "CONTINUE ASSIM!", ""},  // 5
      {5, {286, 497, 494, 520, 490, 514, 509, 523}, "DRAV FRACOTE", "VOC\xC3\x8A PRECISA", "PRATICAR MUITO MAIS", ""},  // 6
      {6, {515, 498, 497, 497, 522, 263}, "DRAV VELOZ", "VOC\xC3\x8A \xC3\x89 BEM R\xC3\x81PIDO!", "TENTE AS OUTRAS", "FASES TAMB\xC3\x89M!"},  // 7
      {3, {493, 495, 515, 515, 517, 520, 514, 490, 490, 497, 498}, "DRAV CA\xC3\x87" "A CHEFES", "QUE CORAGEM ENFRENTAR", "OS CHEFES PRIMEIRO!", ""},  // 8
      {5, {515, 498, 490, 497, 509, 522, 514, 522}, "DRAV ESPL\xC3\x8ANDIDO", "ESPL\xC3\x8ANDIDO!", "VOC\xC3\x8A EST\xC3\x81 INDO", "MUITO BEM!"},  // 9
      {6, {515, 516, 494, 493, 493, 263}, "DRAV DESLEIXADO", "AINDA FALTA MUITO", "CAMINHO PELA FRENTE", "CONTINUE TENTANDO!"},  // 10
      {6, {515, 488, 498, 495, 509, 523}, "DRAV FORTE", "NADA MAL MESMO!", "VOC\xC3\x8A \xC3\x89 FORTE!", ""},  // 11
      {5, {494, 496, 494, 488, 497, 508, 498}, "DRAV AMADOR", "AINDA N\xC3\x83O CHEGOU", "AO FINAL?", "QUE LENTID\xC3\x83O!"},  // 12
      {6, {515, 495, 517, 515, 495}, "DRAV RAZO\xC3\x81VEL", "TUDO BEM IR DEVAGAR", "MAS VAMOS L\xC3\x81!", ""},  // 13
      {2, {523, 497, 488, 488, 514, 509, 523, 517, 488, 516, 497, 498, 497}, "DRAV PROMISSOR", "VOC\xC3\x8A J\xC3\x81 TERMINOU", "OU AINDA EST\xC3\x81", "TENTANDO?"},  // 14
      {4, {509, 495, 488, 517, 531, 508, 514, 488, 497}, "DRAV QUASE L\xC3\x81", "CONCLUIU TANTA COISA", "MAS AINDA N\xC3\x83O", "CHEGOU AO FINAL"},  // 15
      {6, {515, 488, 497, 494, 522, 263}, "DRAV CONSTANTE", "DEVAGAR E SEMPRE", "SE VAI LONGE", ""},  // 16
      {6, {523, 498, 497, 497, 522, 263}, "DRAV GANANCIOSO", "N\xC3\x83O EST\xC3\x81 NA HORA", "DE TERMINAR O JOGO?", ""},  // 17
      {6, {523, 498, 497, 494, 488}, "DRAV GRANDIOSO", "VOC\xC3\x8A CHEGOU LONGE", "TEM TODO O", "NOSSO RESPEITO"},  // 18
      {4, {497, 489, 489, 497, 509, 488, 498, 514, 489}, "DRAV EXC\xC3\x8ANTRICO", "VOC\xC3\x8A \xC3\x89 UM JOGADOR", "MUITO EXC\xC3\x8ANTRICO!", ""},  // 19
      {6, {497, 263, 498, 497, 498, 488}, "DRAV ESPECIALISTA", "FALTA POUCO PARA 100%!", "CONTINUE ASSIM!", ""},  // 20
      {5, {498, 494, 488, 514, 497, 509, 488}, "DRAV PACIENTE", "PODE TERMINAR O JOGO", "MAS N\xC3\x83O QUER", "QUE INTERESSANTE"},  // 21
      {3, {495, 516, 517, 515, 495, 517, 489, 490, 495, 515, 497}, "DRAV POR UM TRIZ", "VOC\xC3\x8A TEM HABILIDADE", "FALTA S\xC3\x93 UM PASSO", "PARA A VIT\xC3\x93RIA!"},  // 22
      {5, {535, 514, 489, 488, 495, 498, 263}, "DRAV VITORIOSO", "NA PR\xC3\x93XIMA VEZ", "BUSQUE OS 100%!", ""},  // 23
      {5, {493, 494, 522, 205, 497, 509, 522}, "DRAV FINAL RUIM", "N\xC3\x83O PERCA A ESPERAN\xC3\x87" "A", "BUSQUE O FINAL", "VERDADEIRO!"},  // 24
      {5, {493, 490, 508, 509, 522, 497, 498}, "DRAV ATRAPALHADO", "UM FINAL RUIM DEPOIS", "DE TANTO ESFOR\xC3\x87O", "\xC3\x89 AT\xC3\x89 ENGRA\xC3\x87" "ADO"},  // 25
      {5, {498, 497, 498, 537, 497, 489, 488}, "DRAV PERFEITO", "PARAB\xC3\x89NS!", "VOC\xC3\x8A CONCLUIU TUDO!", ""},  // 26
      {6, {523, 508, 488, 515, 263}, "DRAV VALENTE", "CHEGOU NAS FASES", "SECRETAS MOSTRE", "DO QUE \xC3\x89 CAPAZ!"},  // 27
      {6, {523, 514, 537, 488, 497, 522}, "DRAV TALENTOSO", "\xC3\x89 PRECISO TALENTO", "PARA CHEGAR", "T\xC3\x83O LONGE!"},  // 28
      {6, {496, 494, 515, 488, 497, 498}, "DRAV MESTRE", "SE CHEGOU AT\xC3\x89 AQUI", "J\xC3\x81 \xC3\x89 UM MESTRE!", ""},  // 29
      {6, {523, 497, 509, 514, 508, 515}, "DRAV G\xC3\x8ANIO", "VOC\xC3\x8A \xC3\x89 INCR\xC3\x8DVEL!", "UM VERDADEIRO G\xC3\x8ANIO!", ""},  // 30
      {7, {515, 494, 523, 497}, "DRAV S\xC3\x81" "BIO", "SUA DEDICA\xC3\x87\xC3\x83O \xC3\x89", "A DE UM S\xC3\x81" "BIO", "FALTA POUCO!"},  // 31
      {7, {523, 495, 522}, "DRAV DIVINO", "100% NAS FASES", "SECRETAS VOC\xC3\x8A \xC3\x89 O", "DEUS DO DRAVIX!"},  // 32
};

// The small font's capitals from row 3, so that each accented capital
// (acute, circumflex, tilde) reads apart from the others.
TEST_F(PtbrScreens, EveryRankIsNamedOnTheCertificateAndItsTipsOnTheTipsScreen) {
  Start(FontImage(3).plant(kBossRushSites));
  Enable(true);
  for (int j = 0; j < 33; j++) {
    SCOPED_TRACE(j);
    const Rank &rank = kRanks[j];
    Clear();
    Map(0, 10, 4, 0x2107);
    Map(0, 10, 5, 0x2108);
    RankTitle(19, rank.blanks, rank.tiles);
    FirstLine();
    struct Line {
      int row, column, width;
      const char *text;
    };
    for (const Line &l : {Line{6, 4, 24, "CERTIFICADO"}, Line{10, 4, 24, "FASES CONCLU\xC3\x8D" "DAS"},
                          Line{13, 11, 17, "SEU T\xC3\x8DTULO \xC3\x89"}, Line{16, 4, 24, "RECEBA O T\xC3\x8DTULO DE"},
                          Line{19, 4, 24, rank.title}})
      EXPECT_TRUE(EndingLine(l.row, l.column, l.width, l.text));
    EXPECT_TRUE(EndingLine(24, 9, 20, "N\xC3\x93S OS DRAVIXS", true));
    RestOfFrame();
    Clear();
    Map(0, 5, 14, 0x21E8);
    Map(0, 25, 6, 0x21E9);
    RankTitle(8, rank.blanks, rank.tiles);
    FirstLine();
    for (const Line &l : {Line{5, 4, 24, "DICAS"}, Line{8, 4, 24, rank.title}, Line{12, 4, 24, rank.line1},
                          Line{15, 4, 24, rank.line2}, Line{18, 4, 24, rank.line3}, Line{22, 6, 13, "PROGRESSO"}})
      EXPECT_TRUE(EndingLine(l.row, l.column, l.width, l.text));
    RestOfFrame();
  }
}

TEST_F(PtbrScreens, TipsScreenBlanksTheMissingThirdLine) {
  Tips();
  FirstLine();
  EXPECT_NE(Tile(MapAt(0, 5, 14)), 0x1E8);  // "DICAS" drawn over the heading
  // Rank 4 has two tip lines: rows 18 and 19 are blanked only.
  for (int c = 4; c <= 27; c++) {
    EXPECT_EQ(MapAt(0, 18, c), 0x20CD);
    EXPECT_EQ(MapAt(0, 19, c), 0x20CD);
  }
  EXPECT_EQ(MapAt(0, 12, 10), 0x20CD);  // "NADA MAL!": 9 in 24 from column 11
  EXPECT_NE(MapAt(0, 12, 11), 0x20CD);
  // "DRAV LÍDER": both D's one tile pair (10 in 24 from column 11).
  EXPECT_EQ(MapAt(0, 8, 11), MapAt(0, 8, 18));
  EXPECT_NE(MapAt(0, 8, 11), MapAt(0, 8, 12));
  RestOfFrame();
}

TEST_F(PtbrScreens, RankTitlesWithOtherBlanksAreNotRecognised) {
  for (int column : {4, 5, 26, 27}) {
    Clear();
    Certificate();
    Map(0, 19, column, 0x2000 | 206);
    FirstLine();
    EXPECT_EQ(PtbrUndoUsed(), 0u) << column;
    RestOfFrame();
  }
  // A tile of the rank word changed: no row of the table.
  Clear();
  Certificate();
  Map(0, 19, 12, 0x2000 | 500);
  FirstLine();
  EXPECT_EQ(PtbrUndoUsed(), 0u);
  RestOfFrame();
}

// The first VRAM word of sprite tile t (name base $6000).
uint16_t *SpriteTile(uint32_t t) { return &g_ppu->vram[(0x6000 + t * 16) & 0x7FFF]; }

TEST_F(PtbrScreens, GameOverStripRedrawsEachBlockFoundExactlyOnce) {
  GameOver();
  // A second sprite showing CONTINUE's first cell (tile 64): that block keeps the game's graphics.
  Sprite(100, uint16_t(0x50 << 8 | 10), 0x2400 | 64, true);
  for (uint32_t t : {0u, 8u, 64u, 72u}) SpriteTile(t)[0] = 0xABCD;
  FirstLine();
  EXPECT_NE(SpriteTile(0)[0], 0xABCD);   // "FIM"
  EXPECT_NE(SpriteTile(8)[0], 0xABCD);   // "DE JOGO"
  EXPECT_EQ(SpriteTile(64)[0], 0xABCD);  // not unique
  EXPECT_NE(SpriteTile(72)[0], 0xABCD);  // "SAIR"
  // 2 x 4 cells x 4 tiles x 16 words, and SAIR's 2 cells.
  EXPECT_EQ(PtbrUndoUsed(), 2u * 8 * 64 + 2 * 64);
  RestOfFrame();
  EXPECT_EQ(SpriteTile(0)[0], 0xABCD);
}

// No sprite on screen shows the English arena word or name.
bool EnglishGone() {
  for (int s = 0; s < 128; s++) {
    const uint16_t first = g_ppu->oam[2 * s], second = g_ppu->oam[2 * s + 1];
    const int y = first >> 8;
    if (y >= 0xE0 && y <= 0xEF) continue;
    if (second == 0x24C4 || second == 0x24C6 || second == 0x24C8) return false;
    if ((second >> 9 & 7) == 1 && !(second & 0x100) && (second & 0xFF) < 128) return false;
  }
  return true;
}

// The sprites that show the arena's name line at Y 195: their X in order.
std::vector<int> NameLineX() {
  std::vector<int> xs;
  for (int s = 0; s < 128; s++)
    if ((g_ppu->oam[2 * s] >> 8) == 195) xs.push_back(g_ppu->oam[2 * s] & 0xFF);
  return xs;
}

TEST_F(PtbrScreens, ArenaNumbersNameTheArenaAndTheEnglishSpritesAreHidden) {
  // Widths by the font's advances: "Esteiras traiçoeiras" 125, "Trilhos misteriosos" 117, "O clássico" 63.
  struct Case {
    uint16_t tile;
    int x;
  } cases[] = {{256, (256 - 125) / 2}, {258, (256 - 117) / 2}, {202, (256 - 63) / 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tile);
    Clear();
    Arena(c.tile);
    FirstLine();
    EXPECT_TRUE(EnglishGone());
    const std::vector<int> xs = NameLineX();
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(xs.front(), c.x);
    RestOfFrame();
  }
}

// A pixel (0 to 15) of sprite tile t as the picture processor reads it.
int SpritePixel(uint32_t t, int row, int x) {
  const uint32_t at = (0x6000 + (t & 0x1FF) * 16) & 0x7FFF;
  const uint16_t low = g_ppu->vram[at + uint32_t(row)], high = g_ppu->vram[at + 8 + uint32_t(row)];
  const int b = 7 - x;
  return (low >> b & 1) | (low >> (b + 8) & 1) << 1 | (high >> b & 1) << 2 | (high >> (b + 8) & 1) << 3;
}

// The game-over words as the text renderer draws each block's text (width
// two tiles a cell, 16 rows a cell row, colour 12, style 4 for the two-row
// words, else 0), cut into the block's 16 x 16 cells: each cell's four tiles
// T, T + 1, T + 16 and T + 17 of the sprite that showed it.
TEST_F(PtbrScreens, GameOverWordsAreLetteredIntoTheirCells) {
  GameOver();
  FirstLine();
  struct Block {
    uint32_t across, rows, first;
    const char *text;
  };
  for (const Block &b : {Block{4, 2, 0, "FIM"}, Block{4, 2, 8, "DE JOGO"}, Block{4, 1, 64, "CONTINUAR"},
                         Block{2, 1, 72, "SAIR"}}) {
    SCOPED_TRACE(b.text);
    ptbr::Canvas canvas{};
    ptbr::TextRequest q;
    q.width = 2 * b.across;
    q.height = 16 * b.rows;
    q.colour = 12;
    q.style = b.rows == 2 ? 4 : 0;
    q.text = b.text;
    ASSERT_GT(ptbr::render_text(&canvas, q), 0);
    int set = 0;
    for (uint32_t k = 0; k < b.across * b.rows; k++) {
      const uint32_t t = b.first + 2 * (k % b.across) + 32 * (k / b.across);
      for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
          const int want = canvas.px[16 * (k / b.across) + uint32_t(r)][16 * (k % b.across) + uint32_t(c)];
          set += want != 0;
          ASSERT_EQ(SpritePixel(t + (r >= 8 ? 16 : 0) + (c >= 8 ? 1 : 0), r % 8, c % 8), want)
              << "cell " << k << ", row " << r << ", pixel " << c;
        }
    }
    EXPECT_GT(set, 0);
  }
  RestOfFrame();
}

TEST_F(PtbrScreens, TheCedillaOfEsteirasTraicoeirasSitsUnderItsC) {
  // Empty glyph tiles: only the accent marks are drawn. "Esteiras trai" is 80 pixels, so
  // the cedilla's pixels are at canvas (14, 83) and (15, 82): rows 6 and 7 of the lower
  // half's eleventh sprite, at X 65 + 80.
  Arena(256);
  FirstLine();
  int sprite = -1;
  for (int s = 0; s < 128; s++)
    if (ppu()->oam[2 * s] == uint16_t(203 << 8 | 145)) sprite = s;
  ASSERT_GE(sprite, 0);
  const uint32_t t = ppu()->oam[2 * sprite + 1] & 0x1FF;
  EXPECT_EQ(SpritePixel(t, 6, 3), 4);
  EXPECT_EQ(SpritePixel(t, 7, 2), 4);
  EXPECT_EQ(SpritePixel(t, 6, 2), 1);  // the halo around it
  EXPECT_EQ(SpritePixel(t, 0, 0), 0);
  EXPECT_EQ(ppu()->oam[2 * sprite + 1] >> 9 & 7, 1);  // palette 1
  RestOfFrame();
}

// The sprite font with marker glyphs: the cell of tile pair d (tiles d and
// d + 1) holds only its pair number n = d / 2, in column 0 of rows 6 and 7
// (colours 1 + n / 15 and 1 + n % 15), clear of every accent mark, so a
// placed line can be read back letter by letter.
void PlantMarkerFont() {
  for (int n = 1; n < 64; n++) {
    uint16_t *t = SpriteTile(uint32_t(2 * n));
    for (int w = 0; w < 32; w++) t[w] = 0;
    const int colour[2] = {1 + n / 15, 1 + n % 15};
    for (int k = 0; k < 2; k++) {
      const int row = 6 + k, v = colour[k];
      t[row] = uint16_t(t[row] | (v & 1) << 7 | (v >> 1 & 1) << 15);
      t[8 + row] = uint16_t(t[8 + row] | (v >> 2 & 1) << 7 | (v >> 3 & 1) << 15);
    }
  }
}

// The font's advance after a character: 4 for l, I and i, 6 for f, r, t and
// "-", 3 for "!", 7 for any other; 6 for a space. An accented letter advances
// as its letter.
int ArenaAdvance(char base) {
  switch (base) {
    case ' ': return 6;
    case 'l': case 'I': case 'i': return 4;
    case 'f': case 'r': case 't': case '-': return 6;
    case '!': return 3;
    default: return 7;
  }
}

// The line of small sprites at Y top (its lower half at top + 8), left to
// right, as a 16-row canvas; then read back with the marker font: the letters
// at their pens, the accents drawn over them (in colour 4), the spaces from
// the gaps. Returns the text in UTF-8, the line's left X and its palettes.
std::string ReadArenaLine(int top, int *left, std::set<int> *palettes) {
  std::vector<std::pair<int, int>> upper, lower;  // (X, sprite)
  for (int s = 0; s < 128; s++) {
    const int y = g_ppu->oam[2 * s] >> 8, x = g_ppu->oam[2 * s] & 0xFF;
    if (g_ppu->high_oam[s >> 2] >> (2 * (s & 3)) & 2) continue;
    if (y == top || y == top + 8) palettes->insert(g_ppu->oam[2 * s + 1] >> 9 & 7);
    if (y == top) upper.push_back({x, s});
    if (y == top + 8) lower.push_back({x, s});
  }
  std::sort(upper.begin(), upper.end());
  std::sort(lower.begin(), lower.end());
  if (upper.empty() || upper.size() != lower.size()) return "(no line)";
  *left = upper.front().first;
  const int width = 8 * int(upper.size());
  std::vector<std::array<int, 16>> px(static_cast<size_t>(width));
  for (int half = 0; half < 2; half++)
    for (size_t i = 0; i < upper.size(); i++) {
      const auto [x, s] = half ? lower[i] : upper[i];
      EXPECT_EQ(x, *left + 8 * int(i)) << "sprites 8 pixels apart";
      const uint32_t t = g_ppu->oam[2 * s + 1] & 0x1FF;
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) px[8 * i + size_t(c)][size_t(8 * half + r)] = SpritePixel(t, r, c);
    }
  auto at = [&](int r, int c) { return c < width ? px[size_t(c)][size_t(r)] : 0; };
  std::string out;
  int expected_pen = 0;
  char last = 0;
  for (int c = 0; c < width; c++) {
    if (!at(6, c)) continue;
    if (last) expected_pen += ArenaAdvance(last);
    for (; expected_pen < c; expected_pen += 6) out += ' ';
    const int n = (at(6, c) - 1) * 15 + (at(7, c) - 1);
    char base = '#';
    if (n >= 1 && n <= 26) base = char('A' + n - 1);
    if (n >= 27 && n <= 52) base = char('a' + n - 27);
    if (n == 55) base = '!';
    if (n == 56) base = '?';
    if (n == 62) base = '-';
    // The accents: the Latin-1 offset of the accented letter from its letter.
    int accented = -1;
    if (at(14, c + 3) == 4 && at(15, c + 2) == 4) accented = base == 'c' ? 0xE7 : base == 'C' ? 0xC7 : 0;
    else if (at(0, c + 3) == 4 && at(0, c + 5) == 4 && at(1, c + 2) == 4) accented = base == 'a' ? 0xE3 : base == 'o' ? 0xF5 : 0;
    else if (at(2, c + 2) == 4 && at(1, c + 3) == 4 && at(2, c + 4) == 4)
      accented = base == 'a' ? 0xE2 : base == 'e' ? 0xEA : base == 'o' ? 0xF4 : 0;
    else if (at(1, c + 4) == 4 && at(2, c + 3) == 4)
      accented = base == 'a' ? 0xE1 : base == 'e' ? 0xE9 : base == 'i' ? 0xED : base == 'o' ? 0xF3 : base == 'u' ? 0xFA : 0;
    if (accented < 0) out += base;
    else if (accented == 0) out += "(?)";
    else out += {char(0xC3), char(accented - 0x40)};
    expected_pen = c;
    last = base;
  }
  return out;
}

// The width of an arena text by the font's advances (UTF-8, accented letters
// as their letters).
int ArenaWidth(const std::string &text) {
  int w = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (uint8_t(c) == 0xC3) {
      const uint8_t second = uint8_t(text[++i]);
      c = second == 0xAD ? 'i' : 'a';  // í advances as i; the other accented letters as 7-pixel ones
    }
    w += ArenaAdvance(c);
  }
  return w;
}

// Every arena by its number sprite's tile: tiles 202, 204 and 206 are arenas
// 1 to 3, 224 to 238 arenas 4 to 11, 256 and 258 arenas 12 and 13. Each name
// is lettered in palette 1 at Y 195, centred, under "Fase" at (104, 171) in
// palette 2.
TEST_F(PtbrScreens, EveryArenaNameIsLetteredAsItStands) {
  struct Case {
    uint16_t tile;
    const char *name;
  } cases[] = {
      {202, "O cl\xC3\xA1ssico"},          {204, "Zona das esteiras"},
      {206, "Esconde-esconde no teto"},     {224, "Dois holofotes"},
      {226, "A toda velocidade"},           {228, "Neve e gelo!"},
      {230, "Dando a volta"},               {232, "Dirija meu carrinho"},
      {234, "Rua sem sa\xC3\xAD" "da"},     {236, "Ops! S\xC3\xB3 bombas!"},
      {238, "Ciclos estranhos"},            {256, "Esteiras trai\xC3\xA7oeiras"},
      {258, "Trilhos misteriosos"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tile);
    Clear();
    PlantMarkerFont();
    Arena(c.tile);
    FirstLine();
    int x = -1;
    std::set<int> palettes;
    EXPECT_EQ(ReadArenaLine(195, &x, &palettes), c.name);
    EXPECT_EQ(x, (256 - ArenaWidth(c.name)) / 2);
    EXPECT_EQ(palettes, std::set<int>{1});
    palettes.clear();
    EXPECT_EQ(ReadArenaLine(171, &x, &palettes), "Fase");
    EXPECT_EQ(x, 104);
    EXPECT_EQ(palettes, std::set<int>{2});
    RestOfFrame();
  }
}

TEST_F(PtbrScreens, UnknownNumberTileKeepsTheRememberedArena) {
  Arena(258);  // arena 13
  FirstLine();
  RestOfFrame();
  Arena(208);  // no arena: the last one stays
  FirstLine();
  ASSERT_FALSE(NameLineX().empty());
  EXPECT_EQ(NameLineX().front(), (256 - 117) / 2);
  RestOfFrame();
  // Another screen forgets it.
  Clear();
  FirstLine();
  RestOfFrame();
  Arena(208);
  FirstLine();
  EXPECT_TRUE(NameLineX().empty());
  EXPECT_TRUE(EnglishGone());  // still hidden
  RestOfFrame();
}

TEST_F(PtbrScreens, TooFewFreeSpritesHideTheEnglishTextAndPlaceNothing) {
  Arena(202);
  for (int s = 10; s < 128; s++) Sprite(s, uint16_t(0x10 << 8 | 8), 0x0100, false);  // every other sprite in use
  FirstLine();
  EXPECT_EQ(ppu()->oam[0] >> 8, 224);
  EXPECT_EQ(ppu()->oam[2 * 5] >> 8, 224);
  EXPECT_TRUE(NameLineX().empty());
  EXPECT_TRUE(EnglishGone());
  RestOfFrame();
}

// The title screen as the picture processor draws it: BG3 in mode 1 with a
// four-colour palette and the game's English tiles at their places (drawn as
// bars); with the boss rush in English (the menu moved up, BOSS RUSH spelt
// from its tiles) and in Portuguese (the white font's letters).
TEST_F(PtbrScreens, TitleMenuAsThePictureProcessorDrawsIt) {
  TitleMenu(false);
  Ppu *p = ppu();
  p->inidisp = 0x0F;
  p->tm = 0x04;  // BG3 only
  p->cgram[0] = 0x2108;  // backdrop
  p->cgram[1] = 0x0000;  // outline
  p->cgram[2] = 0x7FFF;  // letters
  p->cgram[3] = 0x03FF;  // yellow
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) {
      const uint16_t t = MapAt(2, r, c) & 0x3FF;
      if (t)
        for (int w = 0; w < 8; w++) p->vram[0x6000 + t * 8 + w] = uint16_t(w == 0 || w == 7 ? 0 : 0x00FF | (t & 1) << 8);
    }
  const Memories before = Memories::of(p);
  struct Case {
    bool portuguese;
    const char *name;
    uint64_t hash;
  } cases[] = {{false, "ptbr_title_english", 0xfe86dfe08e33992dull}, {true, "ptbr_title_portuguese", 0x1e91b71fe6440a19ull}};
  for (const Case &c : cases) {
    Enable(c.portuguese, true, false);
    g_ram[0x1031] = 2;
    console_->draw();
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + c.name + ".png", console_->pixels().data(), 256, 224, 256);
    EXPECT_TRUE(golden::MatchesGolden(c.name, console_->pixels().data(), 256, 224, 256, c.hash));
    EXPECT_TRUE(Memories::of(p) == before);
  }
}

}  // namespace
