// Selection colours over a real console: L and R step each seat's colour,
// the picker figures' palettes come from the game's palette records, the
// choice is pressed into the game's table after the screen is left, the
// "SCL1" block, and the cursor hints drawn for one picture and undone.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "game/selection_colors/selection_colors.h"
#include "ppu/ppu.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;

// The game's tables the colours read, as the game has them: each
// character's first palette id at $C0:BB4D + character; its portraits'
// palette ids at $C2:1304 + 7 x character + colour; each picker cell's place
// of its portrait colours at $C2:1301 + cell.
constexpr uint32_t kPaletteBases = 0xC0BB4D, kPortraitIds = 0xC21304, kPortraitPlaces = 0xC21301;

// The portrait palette id of a character's colour in this image, and its
// record's colour i.
uint8_t PortraitId(int character, int colour) { return uint8_t((character == 3 ? 40 : 50) + colour); }
uint16_t PortraitColour(int character, int colour, int i) {
  return uint16_t((character == 3 ? 0x0300 : 0x0500) + 0x10 * colour + i);
}

// Palette records: the table's base $2000 (image offset $012000); id 21's
// record at $013000, each with distinct colours; the portrait ids of
// characters 3 and 5 (colours 0 to 5) name records of their own at $014000 on.
kit::PluginImage PaletteImage() {
  kit::PluginImage image;
  image.plant(0xC00379, {0x00, 0x20});
  image.plant(0xC12000 + 2 * 20, {0x00, 0x30});
  std::vector<uint8_t> rec21;
  for (int i = 0; i < 9; i++) rec21.insert(rec21.end(), {uint8_t(0x10 + i), 0x01});
  image.plant(0xC13004, rec21);
  for (int character : {3, 5})
    for (int colour = 0; colour < 6; colour++) {
      const int id = PortraitId(character, colour);
      const uint16_t at = uint16_t(0x4000 + 0x40 * (id - 40));
      image.plant(0xC12000 + 2 * uint32_t(id - 1), {uint8_t(at), uint8_t(at >> 8)});
      std::vector<uint8_t> rec;
      for (int i = 0; i < 8; i++) {
        const uint16_t c = PortraitColour(character, colour, i);
        rec.insert(rec.end(), {uint8_t(c), uint8_t(c >> 8)});
      }
      image.plant(0xC10000 + at + 4, rec);
      image.plant(kPortraitIds + 7 * uint32_t(character) + uint32_t(colour), {uint8_t(id)});
    }
  image.plant(kPaletteBases + 3, {20});     // character 3's palettes start at id 20
  image.plant(kPortraitPlaces + 4, {0x48});  // cell 4's portrait colours at 72 (bit 3: from colour 1)
  image.plant(kPortraitPlaces + 2, {0x20});  // cell 2's at 32 (eight of them)
  return image;
}

class SelectionColors : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(PaletteImage());
    ASSERT_TRUE(console_->loaded());
    register_selection_colors();
    mods_.activate({"tindral.selection.colors"});
    Screen(0xC68E68);
    for (int p = 0; p < 5; p++) {
      PluginConsole::set_ram(0x62AB + p, uint8_t(p));  // pad p drives seat p
      PluginConsole::set_ram(0x62B5 + p, 1);
      PluginConsole::set_ram(0x62BF + p, 0x60);     // no picker figures to give palettes
    }
  }
  void TearDown() override {
    mods_.run_resets();
    console_.reset();
  }
  static void Screen(uint32_t handler) {
    PluginConsole::set_ram(0x1031, 4);
    PluginConsole::set_ram(0x0C90, uint8_t(handler));
    PluginConsole::set_ram(0x0CB8, uint8_t(handler >> 8));
    PluginConsole::set_ram(0x0CE0, uint8_t(handler >> 16));
  }
  // One frame: the pads as given, then the before- and after-frame hooks.
  static void Frame(std::array<uint16_t, 5> pads = {}) {
    for (int p = 0; p < 5; p++) kit::set_pad(p, pads[size_t(p)]);
    SelectionColorBeforeFrame();
    SelectionColorAfterFrame();
  }
  static uint8_t Colour(int s) { return PluginConsole::ram(0x6264 + uint32_t(s)); }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(SelectionColors, LAndRStepThroughTheCharactersColours) {
  PluginConsole::set_ram(0x625F + 0, 3);   // a game character: six colours
  PluginConsole::set_ram(0x625F + 1, 11);  // one colour
  PluginConsole::set_ram(0x625F + 2, 13);  // a prequel character: five
  EXPECT_EQ(SelectionColorSeat(0), -1);
  Frame();  // entering at $C6:8E68: colours 0 to 4
  for (int s = 0; s < 5; s++) EXPECT_EQ(SelectionColorSeat(s), s == 1 ? 0 : s) << s;
  const uint16_t L = kit::kPadL, R = kit::kPadR;
  Frame({R, R, L});
  EXPECT_EQ(Colour(0), 1);
  EXPECT_EQ(Colour(1), 0);
  EXPECT_EQ(Colour(2), 1);
  Frame({R, R, L});  // held: no new press
  EXPECT_EQ(Colour(0), 1);
  Frame({L, 0, 0});
  Frame({0, 0, L});
  Frame({L, 0, 0});
  Frame({0, 0, L});
  EXPECT_EQ(Colour(0), 5);  // 1, 0, then round to 5
  EXPECT_EQ(Colour(2), 4);  // 1, 0, then round to 4
  Frame({});
  Frame({uint16_t(L | R), 0, uint16_t(L | R)});  // both at once: nothing
  EXPECT_EQ(Colour(0), 5);
  EXPECT_EQ(Colour(2), 4);
  // A seat not played by anyone does not step.
  PluginConsole::set_ram(0x62B5 + 3, 0);
  Frame({0, 0, 0, R});
  EXPECT_EQ(Colour(3), 3);
  // A handler of the screen that is not the entry does not start it.
  SelectionColorReset();
  Screen(0xC68B48);
  Frame({R});
  EXPECT_EQ(SelectionColorSeat(0), -1);
}

TEST_F(SelectionColors, PickerPalettesComeFromTheRomsRecords) {
  PluginConsole::set_ram(0x625F, 3);
  PluginConsole::set_ram(0x62BF, 0x10);  // seat 0's figure: object $10 on slot 0
  PluginConsole::set_ram(0x06DF + 0x10, 0);
  PluginConsole::set_ram(0x0349, 1);
  PluginConsole::set_ram(0x2B18, 0);
  PluginConsole::set_ram(0x62C9 + 4, 3);  // cell 4 shows character 3
  Frame();
  PluginConsole::set_ram(0x0351, 0);
  Frame({kit::kPadR});  // colour 1: id 21
  EXPECT_EQ(PluginConsole::ram(0x2B10), 21);
  for (int i = 0; i < 9; i++) EXPECT_EQ(PluginConsole::ram16(0x2910 + 2 * (128 + i)), 0x0110 + i) << i;
  EXPECT_EQ(PluginConsole::ram(0x0351), 1);
  EXPECT_EQ(PluginConsole::ram(0x62D3 + 4), 1);  // the cell's colour
  // The cell's portrait colours: id 41 from its colour 1, to colours 73 to 79.
  EXPECT_NE(PluginConsole::ram16(0x2910 + 2 * 72), PortraitColour(3, 1, 0));
  for (int i = 1; i < 8; i++) EXPECT_EQ(PluginConsole::ram16(0x2910 + 2 * (72 + i)), PortraitColour(3, 1, i)) << i;
  // Nothing changed: no upload asked for.
  PluginConsole::set_ram(0x0351, 0);
  Frame();
  EXPECT_EQ(PluginConsole::ram(0x0351), 0);
  // A slot shared by another reference is left alone.
  PluginConsole::set_ram(0x0349, 2);
  PluginConsole::set_ram(0x2B10, 0);
  Frame();
  EXPECT_EQ(PluginConsole::ram(0x2B10), 0);
}

// A cell's portraits show every colour of its character from the screen's
// first frame on: character 3 in cell 4 (colours 73 to 79 from each record's
// colour 1) and character 5 in cell 2 (colours 32 to 39), each colour its own
// portrait palette id.
TEST_F(SelectionColors, ThePortraitsFollowEachColourFromTheFirstFrame) {
  PluginConsole::set_ram(0x625F + 0, 3);
  PluginConsole::set_ram(0x625F + 1, 5);
  PluginConsole::set_ram(0x62C9 + 4, 3);  // cell 4 shows character 3, cell 2 character 5
  PluginConsole::set_ram(0x62C9 + 2, 5);
  auto expect_portraits = [](int colour0, int colour1) {
    for (int i = 1; i < 8; i++)
      EXPECT_EQ(PluginConsole::ram16(0x2910 + 2 * (72 + i)), PortraitColour(3, colour0, i))
          << "cell 4, colour " << colour0 << ", " << i;
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(PluginConsole::ram16(0x2910 + 2 * (32 + i)), PortraitColour(5, colour1, i))
          << "cell 2, colour " << colour1 << ", " << i;
    EXPECT_EQ(PluginConsole::ram(0x62D3 + 4), colour0);
    EXPECT_EQ(PluginConsole::ram(0x62D3 + 2), colour1);
  };
  Frame();  // entering: seat 0 colour 0, seat 1 colour 1
  expect_portraits(0, 1);
  for (int step = 1; step <= 6; step++) {
    Frame({kit::kPadR, kit::kPadL});
    Frame();
    expect_portraits(step % 6, (1 + 6 - step % 6) % 6);
  }
}

TEST_F(SelectionColors, TheFiguresGetPrivatePaletteSlots) {
  for (int k = 0; k < 5; k++) {
    PluginConsole::set_ram(0x62BF + k, uint8_t(0x20 + k));
    PluginConsole::set_ram(0x06DF + 0x20 + k, 6);
  }
  PluginConsole::set_ram(0x0349 + 6, 5);
  PluginConsole::set_ram(0x2B18 + 6, 0);
  PluginConsole::set_ram(0x2B18 + 2, 9);
  Frame();
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(PluginConsole::ram(0x06DF + 0x20 + k), k);
    EXPECT_EQ(PluginConsole::ram(0x0349 + k), 1);
    EXPECT_EQ(PluginConsole::ram(0x2B18 + k), 0);
  }
  EXPECT_EQ(PluginConsole::ram(0x0349 + 6), 5);
  // With only four references to share, nothing moves.
  for (int k = 0; k < 5; k++) PluginConsole::set_ram(0x06DF + 0x20 + k, 6);
  PluginConsole::set_ram(0x0349 + 6, 4);
  Frame();
  EXPECT_EQ(PluginConsole::ram(0x06DF + 0x20), 6);
}

TEST_F(SelectionColors, TheChoiceIsPressedIntoTheGameUntilItTakesItOver) {
  for (int s = 0; s < 5; s++) PluginConsole::set_ram(0x625F + s, 3);
  Frame();
  Frame({kit::kPadR});  // seat 0: colour 1
  PluginConsole::set_ram(0x1031, 5);
  PluginConsole::set_ram(0x103A, 2);
  PluginConsole::set_ram(0x1038, 2);
  Frame();
  EXPECT_EQ(SelectionColorSeat(0), 1);  // pending
  for (int s = 0; s < 5; s++) PluginConsole::set_ram(0x6264 + s, 0);
  Frame();
  EXPECT_EQ(Colour(0), 1);
  EXPECT_EQ(Colour(4), 4);
  // The game's tables show every choice: character 3 is its 2, palette 20 + colour.
  for (int s = 0; s < 5; s++) {
    PluginConsole::set_ram(0x16C2 + s, 2);
    PluginConsole::set_ram(0x16DA + s, uint8_t(20 + (s == 0 ? 1 : s)));
  }
  Frame();
  EXPECT_EQ(SelectionColorSeat(0), -1);
  // Leaving without match settings forgets the choice at once.
  Screen(0xC68E68);
  Frame();
  PluginConsole::set_ram(0x1031, 5);
  PluginConsole::set_ram(0x103A, 0);
  Frame();
  EXPECT_EQ(SelectionColorSeat(0), -1);
}

TEST_F(SelectionColors, TheScl1Block) {
  PluginConsole::set_ram(0x625F + 2, 13);
  Frame();
  Frame({0, 0, kit::kPadL});
  std::vector<uint8_t> b = kit::save_block(SelectionColorSave);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "SCL1");
  EXPECT_EQ(b[4], 1);  // live
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 5, b.begin() + 10), (std::vector<uint8_t>{0, 1, 1, 3, 4}));
  EXPECT_EQ(b[14], kit::kPadL & 0xFF);
  EXPECT_EQ(b[15], kit::kPadL >> 8);
  SelectionColorReset();
  EXPECT_EQ(SelectionColorSeat(2), -1);
  ASSERT_TRUE(kit::load_block(SelectionColorLoad, b));
  EXPECT_EQ(SelectionColorSeat(2), 1);
  EXPECT_TRUE(kit::load_block(SelectionColorLoad, {}));  // an older snapshot without the block
  EXPECT_EQ(SelectionColorSeat(2), -1);
  for (auto [at, v] : std::vector<std::pair<int, uint8_t>>{{0, 'X'}, {4, 4}, {9, 6}}) {
    std::vector<uint8_t> bad = b;
    bad[size_t(at)] = v;
    EXPECT_FALSE(kit::load_block(SelectionColorLoad, bad)) << at;
  }
}

// ---- The hints ----

constexpr uint8_t kCursorAttr = 0x3C;  // palette 6, priority 3

struct Oam {
  uint16_t words[256];
  uint8_t high[32];
  std::vector<uint16_t> vram;
};
Oam Snapshot() {
  Oam o;
  std::memcpy(o.words, g_ppu->oam, sizeof o.words);
  std::memcpy(o.high, g_ppu->high_oam, sizeof o.high);
  o.vram.assign(g_ppu->vram, g_ppu->vram + 32768);
  return o;
}

class SelectionHints : public SelectionColors {
 protected:
  void SetUp() override {
    SelectionColors::SetUp();
    kit::PpuFields f;
    f.obsel = 0x02;  // names at $4000, the second table at $5000
    for (int i = 0; i < 128; i++) f.oam.push_back({uint16_t(2 * i), 0xF000});
    f.oam.push_back({0, uint16_t(40 | 100 << 8)});
    f.oam.push_back({1, uint16_t(6 | kCursorAttr << 8)});
    f.oam.push_back({2, uint16_t(48 | 100 << 8)});
    f.oam.push_back({3, uint16_t(7 | kCursorAttr << 8)});
    for (int i = 0; i < 32; i++) f.high_oam.push_back({uint8_t(i), 0xAA});  // every entry large
    // The right half's tile 7: row 2, columns 1 to 3 in colour 5.
    f.vram.push_back({0x4000 + 7 * 16 + 2, 0x0070});
    f.vram.push_back({0x4000 + 7 * 16 + 8 + 2, 0x0070});
    ASSERT_TRUE(kit::ppu_set(f));
    Frame();  // live
  }
};

TEST_F(SelectionHints, ThreeTilesBesideTheCursorForOnePicture) {
  const Oam before = Snapshot();
  const uint32_t vram_writes = g_ppu->vram_writes, oam_writes = g_ppu->oam_writes;
  SelectionColorObserve(g_ppu, 1, nullptr);
  // Entries 2 to 4 (the first free ones) show tiles $1F0-$1F2 at Y 100, X 36, 44, 52.
  for (int pos = 0; pos < 3; pos++) {
    const int e = 2 + pos;
    EXPECT_EQ(g_ppu->oam[2 * e], uint16_t((36 + 8 * pos) | 100 << 8)) << pos;
    EXPECT_EQ(g_ppu->oam[2 * e + 1], uint16_t((0xF0 + pos) | (kCursorAttr | 1) << 8)) << pos;
  }
  EXPECT_EQ(g_ppu->high_oam[0], 0x0A);  // entries 2 and 3 small with X bit 8 clear, 0 and 1 as they were
  EXPECT_EQ(g_ppu->high_oam[1] & 0x03, 0);
  EXPECT_EQ(g_ppu->oam[0] >> 8, 140);  // the cursor moved 40 lines down
  EXPECT_EQ(g_ppu->oam[2] >> 8, 140);
  // Tile $1F0 (the "L"): colour 5 at row 1 column 2, outlined in colour 1.
  // Row 1: pixels 1 and 3 colour 1, pixel 2 colour 5: plane 0 $70, plane 2 $20.
  EXPECT_EQ(g_ppu->vram[0x5F00 + 1], 0x0070);
  EXPECT_EQ(g_ppu->vram[0x5F00 + 8 + 1], 0x0020);
  // Row 7 holds only the outline under the foot (columns 1 to 5): plane 0 $7C.
  EXPECT_EQ(g_ppu->vram[0x5F00 + 7], 0x007C);
  EXPECT_EQ(g_ppu->vram[0x5F00 + 8 + 7], 0x0000);
  // Tile $1F2 keeps the cursor's own pixels: row 2 columns 1 to 3 in colour 5.
  EXPECT_EQ(g_ppu->vram[0x5F20 + 2], 0x00F8);  // with the outline at columns 0 and 4
  EXPECT_EQ(g_ppu->vram[0x5F20 + 8 + 2], 0x0070);
  EXPECT_EQ(g_ppu->vram_writes, vram_writes + 1);
  EXPECT_EQ(g_ppu->oam_writes, oam_writes + 1);

  SelectionColorObserve(g_ppu, 224, nullptr);
  const Oam after = Snapshot();
  EXPECT_EQ(std::memcmp(after.words, before.words, sizeof before.words), 0);
  EXPECT_EQ(std::memcmp(after.high, before.high, sizeof before.high), 0);
  EXPECT_EQ(after.vram, before.vram);
  EXPECT_EQ(g_ppu->vram_writes, vram_writes + 2);
}

TEST_F(SelectionHints, NoHintWithoutRoomOrForALowCursor) {
  const Oam before = Snapshot();
  // Only two free entries left.
  for (int i = 4; i < 128; i++) g_ppu->oam[2 * i] = 0x1000;
  const Oam crowded = Snapshot();
  SelectionColorObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(std::memcmp(g_ppu->oam, crowded.words, sizeof crowded.words), 0);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768), crowded.vram);
  SelectionColorObserve(g_ppu, 224, nullptr);
  std::memcpy(g_ppu->oam, before.words, sizeof before.words);
  // A cursor below line $B0.
  g_ppu->oam[0] = uint16_t(40 | 0xB1 << 8);
  g_ppu->oam[2] = uint16_t(48 | 0xB1 << 8);
  SelectionColorObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(g_ppu->oam[4], 0xF000);
  SelectionColorObserve(g_ppu, 224, nullptr);
  // A shown entry already using a hint tile.
  std::memcpy(g_ppu->oam, before.words, sizeof before.words);
  g_ppu->oam[2 * 9] = 0x2020;
  g_ppu->oam[2 * 9 + 1] = 0x01F5;
  SelectionColorObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(g_ppu->oam[4], 0xF000);
  SelectionColorObserve(g_ppu, 224, nullptr);
}

}  // namespace
