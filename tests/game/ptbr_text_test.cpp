// The Portuguese text renderer on synthetic fonts planted at the font
// tables' offsets: the six styles in one golden picture, the white font's
// built letters (Ç from O), centring, the tall band, capitals in the large
// font and its cache across ROM images, the line buffer's limit; and the
// program's block font when there is no ROM image.
#include <gtest/gtest.h>

#include "tests/game/ptbr_fixture.h"

namespace {

using namespace ptbr_test;
using ptbr::Canvas;
using ptbr::TextRequest;

Canvas Render(const char *text, uint32_t style, uint32_t width, uint32_t colour, uint32_t height = 16) {
  Canvas c;
  ptbr::render_text(&c, TextRequest{.width = width, .height = height, .colour = colour, .style = style, .text = text});
  return c;
}

// First and last columns holding any pixel (-1 when empty).
std::pair<int, int> Extent(const Canvas &c) {
  int lo = -1, hi = -1;
  for (int x = 0; x < ptbr::kCanvasWidth; x++)
    for (int r = 0; r < ptbr::kCanvasHeight; r++)
      if (c.px[r][x]) {
        if (lo < 0) lo = x;
        hi = x;
      }
  return {lo, hi};
}

bool Same(const Canvas &a, const Canvas &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs with no ROM image (the block font), putting the console's back after.
struct NoRom {
  uint8_t *saved = g_rom;
  NoRom() { g_rom = nullptr; }
  ~NoRom() { g_rom = saved; }
};

void Picture(const char *name, const std::vector<uint32_t> &px, uint64_t expected) {
  if (const char *dir = std::getenv("TND_PICTURE_DIR")) golden::WritePng(std::string(dir) + "/" + name + ".png", px.data(), 256, 224, 256);
  EXPECT_TRUE(golden::MatchesGolden(name, px.data(), 256, 224, 256, expected));
}

TEST_F(PtbrTest, SixStylesFromTheRomFonts) {
  std::vector<uint32_t> px(256 * 224, PaletteColour(0));
  struct Line {
    const char *text;
    uint32_t style, width, colour, height;
    int y;
  } lines[] = {
      {"Novo jogo", 0, 10, 4, 16, 2},
      {"PRESSIONE START", 1, 18, 3, 16, 22},
      {"OP\xC3\x87\xC3\x95" "ES 345", 1, 18, 2, 16, 42},
      {"MODO BATALHA", 2, 18, 4, 16, 62},
      {"Senha", 3, 17, 4, 32, 82},
      {"ESCOLHA A FASE", 4, 18, 0, 16, 118},
      {"APERTE START", 5, 10, 3, 16, 138},
      {"FIM", 4, 8, 12, 32, 158},
      {"A\xC3\x87\xC3\x83O VJQ k?", 2, 24, 4, 16, 194},
  };
  for (const Line &l : lines) Blit(&px, Render(l.text, l.style, l.width, l.colour, l.height), 8, l.y, int(l.height));
  Picture("ptbr_styles", px, 0xbecc67c15dadcef5ull);
}

TEST_F(PtbrTest, BlockFontWithoutARom) {
  NoRom none;
  std::vector<uint32_t> px(256 * 224, PaletteColour(0));
  struct Line {
    const char *text;
    uint32_t style, width, colour, height;
    int y;
  } lines[] = {
      {"Novo jogo 100%", 0, 18, 4, 16, 2},
      {"PRESSIONE START", 1, 18, 3, 16, 22},
      {"A\xC3\x87\xC3\x83O \xC3\x89 >?!", 2, 18, 4, 16, 42},
      {"Senha", 3, 17, 4, 32, 62},
      {"OP\xC3\x87\xC3\x95" "ES", 4, 12, 4, 16, 98},
      {"APERTE START", 5, 12, 3, 16, 118},
      {"FIM DE JOGO", 1, 24, 3, 32, 138},
  };
  for (const Line &l : lines) {
    Canvas c;
    ptbr::render_text(&c, TextRequest{.width = l.width, .height = l.height, .colour = l.colour, .style = l.style, .text = l.text});
    Blit(&px, c, 8, l.y, int(l.height));
  }
  Picture("ptbr_block_font", px, 0x71e5b3cc5dcf72e5ull);
}

TEST_F(PtbrTest, WhiteCedillaIsAnOWithItsRightSideCutAndTwoMarks) {
  const Canvas o = Render("O", 1, 1, 2), c = Render("\xC3\x87", 1, 1, 2);
  Canvas expected = o;
  for (int r = 6; r <= 10; r++)
    for (int x = 4; x <= 7; x++) expected.px[r][x] = 0;
  expected.px[14][3] = 2;
  expected.px[15][2] = 2;
  EXPECT_TRUE(Same(c, expected));
  // Without a ROM: the block C with its cedilla two rows below the letter.
  NoRom none;
  Canvas block;
  ptbr::render_authored(&block, TextRequest{.width = 1, .height = 16, .colour = 4, .style = 0, .text = "\xC3\x87"});
  EXPECT_EQ(block.px[14][2], 4);
  EXPECT_EQ(block.px[15][1], 4);
  EXPECT_EQ(block.px[0][1], 4);  // C's top bar: row 0 bits 0x0E -> columns 1 to 3 of 5
  EXPECT_EQ(block.px[0][0], 0);
}

TEST_F(PtbrTest, BlockFontCentresAndBandsLikeTheRomStyles) {
  NoRom none;
  Canvas c;
  // Style 1, colour 3: 15 cells of 8 in 144 start at 12 (the bold P's outline one column left of it).
  ptbr::render_text(&c, TextRequest{.width = 18, .height = 16, .colour = 3, .style = 1, .text = "PRESSIONE START"});
  EXPECT_EQ(Extent(c).first, 11);
  ptbr::render_text(&c, TextRequest{.width = 18, .height = 16, .colour = 2, .style = 1, .text = "JOGO NORMAL"});
  EXPECT_LE(Extent(c).first, 1);
  // Style 3 at height 32: colour 12 from row 24 down across the field, letters 28 rows tall above it.
  ptbr::render_text(&c, TextRequest{.width = 17, .height = 32, .colour = 4, .style = 3, .text = "SENHA"});
  for (int r = 24; r < 32; r++) {
    EXPECT_EQ(c.px[r][0], 12) << r;
    EXPECT_EQ(c.px[r][135], 12) << r;
    EXPECT_EQ(c.px[r][136], 0) << r;
  }
  EXPECT_EQ(c.px[23][0], 0);
}

TEST_F(PtbrTest, CentringFollowsStyleAndColour) {
  // 15 characters of 8 pixels in 144: starts at 12; the synthetic P's ink starts one column in.
  const auto centred = Extent(Render("PRESSIONE START", 1, 18, 3));
  EXPECT_EQ(centred.first, 12 + 1);
  EXPECT_LT(centred.second, 12 + 120 + 1);
  EXPECT_EQ(Extent(Render("JOGO NORMAL", 1, 12, 2)).first, 1);
  // Wider than the field: squeezed into it.
  const auto squeezed = Extent(Render("ESCOLHA O PERSONAGEM AGORA", 0, 10, 4));
  EXPECT_GE(squeezed.first, 0);
  EXPECT_LT(squeezed.second, 80);
}

TEST_F(PtbrTest, TallFlatTitleHasThirtyRowsOfLettersAndABandBelow) {
  const Canvas c = Render("Senha", 3, 17, 4, 32);
  for (int x = 0; x < 136; x++) {
    EXPECT_EQ(c.px[30][x], 12);
    EXPECT_EQ(c.px[31][x], 12);
  }
  EXPECT_EQ(c.px[30][136], 0);
  int letters = 0;
  for (int r = 0; r < 30; r++)
    for (int x = 0; x < 136; x++) letters += c.px[r][x] == 4;
  EXPECT_GT(letters, 0);
}

TEST_F(PtbrTest, LargeFontDrawsCapitalsAndLeavesMissingLettersEmpty) {
  EXPECT_TRUE(Same(Render("modo", 2, 18, 4), Render("MODO", 2, 18, 4)));
  EXPECT_TRUE(Same(Render("\xC3\xA7\xC3\xA3o", 4, 18, 4), Render("\xC3\x87\xC3\x83O", 4, 18, 4)));
  // k (no K in the font) is an empty cell of 12 columns: the pen moves by 12.
  Canvas c;
  const int with_k = ptbr::render_text(&c, TextRequest{.width = 26, .height = 16, .colour = 4, .style = 3, .text = "kA"});
  const int without = ptbr::render_text(&c, TextRequest{.width = 26, .height = 16, .colour = 4, .style = 3, .text = "A"});
  EXPECT_EQ(with_k - without, 12);
  // A's advance: its width 11 plus 3.
  EXPECT_EQ(without, 14);
}

TEST_F(PtbrTest, AnotherRomImageRebuildsTheLargeLetters) {
  const Canvas first = Render("A", 2, 4, 4);
  // The same image again: the same letter.
  Start(FontImage());
  EXPECT_TRUE(Same(Render("A", 2, 4, 4), first));
  // A's second tile blank in the new image.
  kit::PluginImage image = FontImage();
  image.plant(0xC00000 | 2320960, std::vector<uint8_t>(32, 0));
  Start(image);
  EXPECT_FALSE(Same(Render("A", 2, 4, 4), first));
}

TEST_F(PtbrTest, TextLongerThanTheLineBufferDrawsNothing) {
  std::string text(130, 'W');  // 130 x 8 pixels and a 24-column cell: past 1,024
  Canvas c;
  EXPECT_EQ(ptbr::render_text(&c, TextRequest{.width = 26, .height = 16, .colour = 4, .style = 0, .text = text.c_str()}), 0);
  EXPECT_EQ(Extent(c).first, -1);
  std::string fits(120, 'W');
  EXPECT_GT(ptbr::render_text(&c, TextRequest{.width = 26, .height = 16, .colour = 4, .style = 0, .text = fits.c_str()}), 0);
}

TEST_F(PtbrTest, AccentedLettersSplitIntoBaseAndAccent) {
  struct Case {
    uint8_t c, base;
    int accent;
  } cases[] = {{0xC1, 'A', ptbr::kAcute},      {0xFA, 'u', ptbr::kAcute}, {0xCA, 'E', ptbr::kCircumflex},
               {0xF4, 'o', ptbr::kCircumflex}, {0xE3, 'a', ptbr::kTilde}, {0xD5, 'O', ptbr::kTilde},
               {0xC7, 'C', ptbr::kCedilla},    {0xE7, 'c', ptbr::kCedilla}, {0xC0, 0xC0, ptbr::kNoAccent},
               {'x', 'x', ptbr::kNoAccent}};
  for (const Case &c : cases) {
    int accent = -1;
    EXPECT_EQ(ptbr::native_base(c.c, &accent), c.base) << int(c.c);
    EXPECT_EQ(accent, c.accent) << int(c.c);
  }
  // Small-font advances.
  ptbr::Cell cell;
  EXPECT_EQ(ptbr::native_small(' ', &cell), 5);
  EXPECT_EQ(ptbr::native_small('i', &cell), 4);
  EXPECT_EQ(ptbr::native_small('t', &cell), 6);
  EXPECT_EQ(ptbr::native_small('m', &cell), 8);
  EXPECT_EQ(ptbr::native_small('!', &cell), 3);
  EXPECT_EQ(ptbr::native_small('7', &cell), 7);  // from the block font
  EXPECT_EQ(ptbr::native_small(0xE9, &cell), 7);
  EXPECT_EQ(cell.px[0][3], 4);  // é: the acute's two pixels, and the lighter one beside
  EXPECT_EQ(cell.px[1][2], 4);
  EXPECT_EQ(cell.px[0][2], 1);
}

// The three ROM font tables the renderer reads, as the game's image lays its
// fonts out: a wrong offset draws another tile and shows only on the
// player's dump, so every entry is compared here.
const ptbr::SmallEntry kSmall[55] = {
    {'A', 227616, 227584}, {'B', 227680, 227648}, {'C', 227744, 227712}, {'D', 227808, 227648}, {'E', 227872, 227840},
    {'F', 227936, 227904}, {'G', 228000, 227968}, {'H', 228064, 228032}, {'I', 2097478, 2097542}, {'J', 228128, 228096},
    {'K', 228192, 228160}, {'L', 228256, 227840}, {'M', 228320, 228288}, {'N', 228384, 228352}, {'O', 2098246, 2098310},
    {'P', 228448, 228416}, {'Q', 228512, 228480}, {'R', 228448, 228544}, {'S', 2098726, 2098790}, {'T', 228640, 228608},
    {'U', 228704, 228672}, {'V', 228768, 228736}, {'W', 228832, 228800}, {'X', 228896, 228864}, {'Y', 228896, 228608},
    {'Z', 2098630, 2098694}, {'a', 2098758, 2098822}, {'b', 2098886, 2098950}, {'c', 2099014, 2099078}, {'d', 2099142, 2099206},
    {'e', 2099270, 2099334}, {'f', 2099366, 2097542}, {'g', 2099494, 2099558}, {'h', 2098886, 228032}, {'i', 2099750, 228608},
    {'j', 2099878, 2099942}, {'k', 2100006, 2100070}, {'l', 2100134, 228608}, {'m', 2100262, 2100326}, {'n', 2099398, 228032},
    {'o', 2099526, 228672}, {'p', 2099398, 2099718}, {'q', 2099494, 2099846}, {'r', 2099910, 227904}, {'s', 2100038, 2100102},
    {'t', 2100166, 2100230}, {'u', 2100294, 2099206}, {'v', 2100390, 2100454}, {'w', 2100518, 2100582}, {'x', 2100646, 2100710},
    {'y', 2100294, 2099558}, {'z', 2100902, 2100966}, {'!', 228256, 2101350}, {'?', 2100422, 2100486}, {'-', 2101190, 16471},
};
const ptbr::SmallEntry kWhite[18] = {
    {'A', 2349600, 2349744}, {'1', 2350224, 2350112}, {'2', 2349840, 2350416}, {'B', 2349520, 2349792}, {'E', 2349936, 2350064},
    {'G', 2349920, 2350048}, {'H', 2349536, 2349712}, {'I', 2350128, 2350112}, {'L', 2349904, 2350032}, {'M', 2349872, 2350000},
    {'N', 2349648, 2349808}, {'O', 2349632, 2349680}, {'P', 2349520, 2349664}, {'R', 2349520, 2349760}, {'S', 2349552, 2349696},
    {'T', 2349584, 2349728}, {'U', 2349536, 2349680}, {'Y', 2350256, 2350400},
};
const ptbr::BlueEntry kBlue[21] = {
    {'?', 4, 11, {2118150, 2118182, 2118214, 2112294, 2112966, 2118950, 2118982, 2112998}},
    {'A', 6, 11, {2320928, 2320960, 2289865, 2114982, 2321696, 2112710, 2290505, 2115622}},
    {'B', 2, 10, {2115110, 2320928, 2320960, 2289865, 2118246, 2321696, 2112710, 2290505}},
    {'C', 5, 11, {2318752, 2318784, 2318816, 2318848, 2319648, 2319680, 2319712, 2319744}},
    {'D', 1, 10, {2321344, 2321376, 2116614, 2116646, 2322080, 2322112, 2117286, 2117318}},
    {'E', 0, 10, {2116678, 2112262, 2114854, 2321248, 2118918, 2112966, 2120294, 2321984}},
    {'F', 2, 10, {2115110, 2115142, 2115174, 2115206, 2115718, 2115750, 2115782, 2115814}},
    {'G', 0, 11, {2119622, 2119654, 2119686, 2119718, 2120422, 2120454, 2120486, 2120518}},
    {'H', 2, 11, {2318816, 2318848, 2318880, 2312512, 2319712, 2319744, 2319776, 2313216}},
    {'I', 7, 3, {2115142, 2115174, 2115206, 2115238, 2115750, 2115782, 2115814, 2115846}},
    {'L', 4, 10, {2145673, 2118118, 2116678, 2112262, 2321856, 2118886, 2118918, 2112966}},
    {'M', 3, 14, {2114854, 2321248, 2312704, 2116358, 2120294, 2321984, 2294720, 2116998}},
    {'N', 1, 11, {2296864, 2116422, 2296928, 2296960, 2117030, 2117062, 2297408, 2297440}},
    {'O', 3, 12, {2312704, 2116358, 2321344, 2321376, 2294720, 2116998, 2322080, 2322112}},
    {'P', 7, 10, {2340032, 2307744, 2340096, 2114790, 2340800, 2308384, 2340864, 2115430}},
    {'R', 4, 10, {2312512, 2116742, 2318976, 2225074, 2313216, 2117414, 2319872, 2319904}},
    {'S', 0, 11, {2296704, 2296736, 2126278, 2126310, 2297216, 2297248, 2126982, 2297312}},
    {'T', 2, 11, {2289865, 2114982, 2119494, 2145673, 2290505, 2115622, 2120294, 2321856}},
    {'U', 3, 12, {2126310, 2296832, 2296864, 2116422, 2297312, 2116998, 2117030, 2117062}},
    {'W', 7, 19, {2117798, 2117830, 2117862, 2117894, 2118502, 2118534, 2118566, 2118598}},
    {'Y', 2, 11, {2340000, 2340032, 2307744, 2340096, 2340768, 2340800, 2308384, 2340864}},
};

TEST(PtbrFonts, TablesHoldTheGamesFontOffsets) {
  auto same_small = [](const ptbr::SmallEntry &a, const ptbr::SmallEntry &b) {
    return a.c == b.c && a.top == b.top && a.bottom == b.bottom;
  };
  for (size_t i = 0; i < 55; i++) EXPECT_TRUE(same_small(ptbr::kNativeSmall[i], kSmall[i])) << "small " << kSmall[i].c;
  for (size_t i = 0; i < 18; i++) EXPECT_TRUE(same_small(ptbr::kNativeWhite[i], kWhite[i])) << "white " << kWhite[i].c;
  for (size_t i = 0; i < 21; i++) {
    const ptbr::BlueEntry &a = ptbr::kNativeBlue[i], &b = kBlue[i];
    EXPECT_EQ(a.c, b.c) << i;
    EXPECT_EQ(a.first_bit, b.first_bit) << b.c;
    EXPECT_EQ(a.width, b.width) << b.c;
    for (int t = 0; t < 8; t++) EXPECT_EQ(a.tiles[t], b.tiles[t]) << b.c << " tile " << t;
  }
}

// The player's dump (TND_TEST_ROM): every small and large letter the tables
// name has ink, and the styles are drawn into a picture for a person to look
// at (TND_PICTURE_DIR).
TEST_F(PtbrTest, RealFontsGiveEveryTabledLetterInk) {
  const std::vector<uint8_t> dump = kit::real_rom("TND_TEST_ROM");
  if (dump.empty()) GTEST_SKIP() << "TND_TEST_ROM does not name a dump";
  Start(kit::PluginImage(dump));
  for (const ptbr::SmallEntry &e : ptbr::kNativeSmall) {
    const char text[2] = {e.c, 0};
    EXPECT_NE(Extent(Render(text, 0, 1, 4)).first, -1) << e.c;
  }
  for (const ptbr::BlueEntry &e : ptbr::kNativeBlue) {
    const char text[2] = {e.c, 0};
    EXPECT_NE(Extent(Render(text, 3, 3, 4)).first, -1) << e.c;
  }
  std::vector<uint32_t> px(256 * 224, PaletteColour(0));
  const char *const texts[] = {"Novo jogo", "PRESSIONE START", "ESCOLHA O PERSONAGEM", "Senha", "ESCOLHA A FASE",
                               "APERTE START", "OP\xC3\x87\xC3\x95" "ES"};
  const uint32_t styles[] = {0, 1, 2, 3, 4, 5, 1}, heights[] = {16, 16, 16, 32, 16, 16, 16};
  int y = 2;
  for (int i = 0; i < 7; i++) {
    Blit(&px, Render(texts[i], styles[i], 26, i == 1 ? 3 : 4, heights[i]), 8, y, int(heights[i]));
    y += int(heights[i]) + 4;
  }
  if (const char *dir = std::getenv("TND_PICTURE_DIR"))
    golden::WritePng(std::string(dir) + "/ptbr_real_fonts.png", px.data(), 256, 224, 256);
}

}  // namespace
