// The battle rules on screen, drawn by the picture processor through the
// glue's drawing order: the rules page over a battle menu (its body text in
// the game's small font, the cursor sprite on the page line, the scroll
// marks) in English and Portuguese, everything the page changed back as the
// game left it; and the start countdown (darkened picture, seat markers, the
// digits 3, 2 and 1).
#include <gtest/gtest.h>

#include "game/battle_rules/battle_rules.h"
#include "tests/game/ptbr_fixture.h"

namespace {

using namespace ptbr_test;
using battle_rules::state;

class BattleRulesPicture : public PtbrTest {
 protected:
  void SetUp() override {
    PtbrTest::SetUp();
    register_battle_rules();
  }
  void Activate(bool portuguese) {
    mods_.run_resets();
    if (portuguese) mods_.activate({"tindral.battle.rules", "tindral.ptbr.menus"});
    else mods_.activate({"tindral.battle.rules"});
  }
  // A battle menu behind the page: BG1 covered with a grey lattice tile, the
  // three attribute words the page takes its palettes from, a cursor sprite.
  static void MenuPicture() {
    Ppu *p = ppu();
    p->inidisp = 0x0F;
    p->tm = 0x11;  // BG1 and sprites
    p->cgram[0] = 0x2882;                     // backdrop: dark blue
    p->cgram[2] = 0x294A;                     // lattice grey
    p->cgram[16 + 1] = 0x0000;                // palette 1: shadow black, letters white
    p->cgram[16 + 4] = 0x7FFF;
    p->cgram[32 + 1] = 0x0000;                // palette 2: blue ("No", range 3)
    p->cgram[32 + 4] = 0x7E8A;
    p->cgram[48 + 1] = 0x0000;                // palette 3: red ("Yes", other ranges)
    p->cgram[48 + 4] = 0x10DF;
    p->cgram[128 + 1] = 0x03FF;               // the cursor: yellow
    for (int r = 0; r < 8; r++) p->vram[16 + r] = uint16_t((r & 1 ? 0x55 : 0xAA) << 8);  // tile 1, colour 2
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) Map(0, r, c, 0x0001);
    p->vram[0x30C8] = 0x0400 | 1;
    p->vram[0x30D6] = 0x0800 | 1;
    p->vram[0x31F6] = 0x0C00 | 1;
    static const uint8_t kArrow[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xE0, 0xC0, 0x80, 0x00};
    for (int r = 0; r < 8; r++) p->vram[0x6000 + r] = kArrow[r];  // OBJ tile 0, colour 1
    Sprite(0, uint16_t(0x40 << 8 | 40), 0x3000, false);
    g_ram[0x1031] = 4;
    g_ram[0x0C90] = 0x45;
    g_ram[0x0CB8] = 0x93;
    g_ram[0x0CE0] = 0xC6;
    g_ram[0x1032] = 5;
  }
  // Opens the page on `line` with some rules changed.
  static void OpenPage(int line) {
    BattleRulesBeforeFrame();
    ASSERT_TRUE(state().rules_latch);
    state().page = true;
    state().cur = uint8_t(line);
    state().opt[battle_rules::kShuffleSpawn] = 1;
    state().opt[battle_rules::kThrowRange] = 5;
    state().frames = 0;  // the marks show
  }
  void Picture(const char *name, uint64_t hash) {
    console_->draw();
    if (const char *dir = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(dir) + "/" + name + ".png", console_->pixels().data(), 256, 224, 256);
    EXPECT_TRUE(golden::MatchesGolden(name, console_->pixels().data(), 256, 224, 256, hash));
  }
  static uint32_t Pixel(int x, int y) { return g_ppu->render_target[g_ppu->ws_left + y * (g_ppu->render_pitch / 4) + x]; }
};

TEST_F(BattleRulesPicture, ThePageIsDrawnOverTheMenuAndLeavesTheGamesMemories) {
  struct Case {
    bool portuguese;
    const char *name;
    uint64_t hash;
  } cases[] = {{false, "battle_rules_page_english", 0x5b6fd95242366896ull},
               {true, "battle_rules_page_portuguese", 0x2434936f0ebc388aull}};
  for (const Case &c : cases) {
    Clear();
    MenuPicture();
    Activate(c.portuguese);
    OpenPage(1);
    ASSERT_TRUE(BattleRulesPageOpen());
    const Memories before = Memories::of(ppu());
    const uint16_t oam0 = ppu()->oam[0];
    Picture(c.name, c.hash);
    EXPECT_TRUE(Memories::of(ppu()) == before) << c.name;
    EXPECT_EQ(ppu()->oam[0], oam0);
    // The cursor sprite sat on line 1 (y 71 + 24), the lattice is gone inside the page.
    EXPECT_EQ(Pixel(42, 96 + 3) & 0xFFFFFF, 0xFFFF00u) << c.name;
    EXPECT_EQ(Pixel(100, 60) & 0xFFFFFF, Pixel(100, 200) & 0xFFFFFF) << "inside the page, the backdrop";
  }
}

TEST_F(BattleRulesPicture, TheCountdownDarkensThePictureAndCountsThreeTwoOne) {
  Clear();
  Ppu *p = ppu();
  p->inidisp = 0x0F;
  p->tm = 0;
  p->cgram[0] = 0x4210;  // a mid grey field
  Activate(false);
  g_ram[0x1031] = 0x74;
  g_ram[0x1D1A] = 1;
  for (int j = 0; j < 24; j++) g_ram[0x17FA + j] = 0xFF;
  struct Seat {
    int seat, x, y;
  };
  for (Seat s : {Seat{0, 60, 140}, Seat{1, 180, 30}, Seat{3, 120, 200}}) {
    g_ram[0x17FA + s.seat] = uint8_t(2 * s.seat);
    g_ram[0x182A + s.seat] = uint8_t(s.x);
    g_ram[0x1872 + s.seat] = uint8_t(s.y);
  }
  g_ram[0x1782 + 3] = 0x80;  // seat 3 rides: its marker sits higher
  BattleRulesBeforeFrame();
  state().countdown = 150;  // digit 3, markers shown (bit 3 clear)
  state().frames = 16;      // no scroll marks
  Picture("battle_rules_countdown", 0xfaeb1a7296f994a1ull);
  // The field at three quarters: grey $84 becomes $63.
  EXPECT_EQ(Pixel(10, 10) & 0xFF, (0x84 - (0x84 >> 2)) & 0xFF);
  // The digit's box for each value: equal within a second, different across.
  auto digit = [&](uint16_t countdown) {
    state().countdown = countdown;
    console_->draw();
    std::vector<uint32_t> box;
    for (int y = 76; y < 76 + 58; y++)
      for (int x = 108; x < 108 + 42; x++) box.push_back(Pixel(x, y));
    return box;
  };
  const auto three = digit(180), two = digit(120), one = digit(60);
  EXPECT_EQ(digit(121), three);
  EXPECT_EQ(digit(61), two);
  EXPECT_EQ(digit(1), one);
  EXPECT_NE(three, two);
  EXPECT_NE(two, one);
  // No countdown: the picture is the game's own.
  state().countdown = 0;
  console_->draw();
  EXPECT_EQ(Pixel(10, 10) & 0xFF, 0x84);
}

}  // namespace
