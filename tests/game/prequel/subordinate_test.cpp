// The subordinate's art: the eleven ROM patches (and that nothing is written
// unless every site, the free area included, reads as expected), the grid
// figure mirrored from the ROM's tiles, the portraits and a pose drawn into
// borrowed tiles, and every memory read back as the game left it.
#include <gtest/gtest.h>

#include <cstring>

#include "game/subordinate/subordinate.h"
#include "ppu/ppu.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;

// The operands of the three table reads: whatever this revision has.
const std::vector<kit::ExpectedSite> kOperands = {
    {"face table read", 0xC5129C, {0x70, 0x14, 0xC2}},
    {"face table read 2", 0xC5131A, {0x70, 0x14, 0xC2}},
    {"alternate table read", 0xC512EF, {0xFE, 0x12, 0xC5}},
};
const std::vector<uint8_t> kFaces = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<uint8_t> kAlts = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};

// Figure bands: band 0 a diagonal in colour 3, bands 1 and 2 a bar in colour 2.
std::vector<uint8_t> BandTile(int band) {
  std::vector<uint8_t> t(32, 0);
  for (int r = 0; r < 8; r++) {
    if (band == 0) {
      t[2 * r] = t[2 * r + 1] = uint8_t(0x80 >> r);
    } else {
      t[2 * r + 1] = 0x0F;
    }
  }
  return t;
}

kit::PluginImage Image() {
  kit::PluginImage image;
  image.plant(kSubordinateSites);
  image.plant(kOperands);
  image.plant(0xC21470, kFaces);
  image.plant(0xC512FE, kAlts);
  image.plant(0xC95800, BandTile(0));
  image.plant(0xC96340, BandTile(1));
  image.plant(0xC96360, BandTile(2));
  // The grid cell's place (column 10, row 12) and palette id 21's record.
  image.plant(0xC212DB, {10});
  image.plant(0xC212E5, {12});
  image.plant(0xC0BB57, {21});
  image.plant(0xC00379, {0x00, 0x20});
  image.plant(0xC12000 + 2 * 20, {0x00, 0x30});
  std::vector<uint8_t> rec;
  for (int i = 0; i < 9; i++) rec.insert(rec.end(), {uint8_t(0x10 + i), 0x01});
  image.plant(0xC13004, rec);
  return image;
}

class Subordinate : public ::testing::Test {
 protected:
  void Start(const kit::PluginImage &image) {
    console_.reset();  // one console at a time: the old one's end empties the globals
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_subordinate();
    mods_.run_resets();
    SubordinateActivate();
    SubordinateBeforeFrame();
  }
  void TearDown() override {
    mods_.run_resets();
    console_.reset();
  }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

std::vector<uint8_t> RomBytes(uint32_t at, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; i++) v.push_back(PluginConsole::rom(at + uint32_t(i)));
  return v;
}

TEST_F(Subordinate, ElevenPatchesMakeCharacter10SelectableAndTheResetUndoesThem) {
  const kit::PluginImage image = Image();
  Start(image);
  ASSERT_TRUE(subordinate::patched());
  EXPECT_EQ(RomBytes(0xC68B1F, 3), (std::vector<uint8_t>{0x4F, 0x0A, 0x4A}));
  EXPECT_EQ(PluginConsole::rom(0xC68B2E), 0x06);
  EXPECT_EQ(RomBytes(0xC68B01, 3), (std::vector<uint8_t>{0x4F, 0x0A, 0x4A}));
  EXPECT_EQ(RomBytes(0xC68B0F, 3), (std::vector<uint8_t>{0x4F, 0x06, 0x4A}));
  EXPECT_EQ(RomBytes(0xC26000, 14),
            (std::vector<uint8_t>{0xC9, 0x09, 0xF0, 0x09, 0xCE, 0x28, 0x1D, 0xA9, 0x90, 0x22, 0x09, 0x00, 0xC0, 0x60}));
  EXPECT_EQ(RomBytes(0xC21276, 9), (std::vector<uint8_t>{0x20, 0x00, 0x60, 0x80, 0x04, 0xEA, 0xEA, 0xEA, 0xEA}));
  std::vector<uint8_t> faces = kFaces, alts = kAlts;
  faces.push_back(0x1D);
  alts.push_back(0x27);
  EXPECT_EQ(RomBytes(0xC26020, 10), faces);
  EXPECT_EQ(RomBytes(0xC26030, 10), alts);
  EXPECT_EQ(RomBytes(0xC5129B, 4), (std::vector<uint8_t>{0xBF, 0x20, 0x60, 0xC2}));
  EXPECT_EQ(RomBytes(0xC51319, 4), (std::vector<uint8_t>{0xBF, 0x20, 0x60, 0xC2}));
  EXPECT_EQ(RomBytes(0xC512EE, 4), (std::vector<uint8_t>{0xBF, 0x30, 0x60, 0xC2}));
  mods_.run_resets();
  EXPECT_FALSE(SubordinateEnabled());
  for (uint32_t a = 0xC21270; a < 0xC21280; a++) EXPECT_EQ(PluginConsole::rom(a), image.at(a)) << std::hex << a;
  for (uint32_t a = 0xC26000; a < 0xC2603A; a++) EXPECT_EQ(PluginConsole::rom(a), 0xFF) << std::hex << a;
  for (uint32_t a = 0xC68B00; a < 0xC68B30; a++) EXPECT_EQ(PluginConsole::rom(a), image.at(a)) << std::hex << a;
  EXPECT_EQ(RomBytes(0xC5129B, 4), (std::vector<uint8_t>{0xBF, 0x70, 0x14, 0xC2}));
}

// The routine's area holds other bytes (another plug-in's, or another
// revision's code): nothing at all is written, and the check is not repeated.
TEST_F(Subordinate, NothingIsWrittenUnlessTheFreeAreaReadsFF) {
  for (uint32_t at : {0xC26000u, 0xC2600Du, 0xC26029u, 0xC26039u}) {
    kit::PluginImage image = Image();
    image.plant(at, {0x00});
    Start(image);
    EXPECT_TRUE(subordinate::installed());
    EXPECT_FALSE(subordinate::patched()) << std::hex << at;
    EXPECT_EQ(PluginConsole::rom(0xC68B20), 0x00);
    EXPECT_EQ(PluginConsole::rom(0xC21276), 0xCE);
    EXPECT_EQ(PluginConsole::rom(at), 0x00);
    mods_.run_resets();
  }
  kit::PluginImage image = Image();
  image.plant(0xC51319, {0xB7});
  Start(image);
  EXPECT_FALSE(subordinate::patched());
  EXPECT_EQ(PluginConsole::rom(0xC68B20), 0x00);
}

struct Memories {
  std::vector<uint16_t> oam, vram, cgram;
  std::vector<uint8_t> high;
  bool operator==(const Memories &) const = default;
};
Memories Read() {
  return {std::vector<uint16_t>(g_ppu->oam, g_ppu->oam + 256), std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768),
          std::vector<uint16_t>(g_ppu->cgram, g_ppu->cgram + 256), std::vector<uint8_t>(g_ppu->high_oam, g_ppu->high_oam + 32)};
}

class SubordinateArt : public Subordinate {
 protected:
  void SetUp() override {
    Start(Image());
    ASSERT_TRUE(subordinate::patched());
    kit::PpuFields f;
    f.obsel = 0x02;
    for (int i = 0; i < 128; i++) f.oam.push_back({uint16_t(2 * i), 0xE000});
    ASSERT_TRUE(kit::ppu_set(f));
    PluginConsole::set_ram(0x1031, 4);
    PluginConsole::set_ram(0x0C90, 0x48);
    PluginConsole::set_ram(0x0CB8, 0x8B);
    PluginConsole::set_ram(0x0CE0, 0xC6);
    for (int s = 0; s < 5; s++) PluginConsole::set_ram(0x62BF + s, 0x60);
  }
  static uint16_t Tile(int entry) { return uint16_t((g_ppu->oam[2 * entry + 1] & 0xFF) | (g_ppu->oam[2 * entry + 1] >> 8 & 1) << 8); }
};

TEST_F(SubordinateArt, TheGridCellShowsTheMirroredFigureForOnePicture) {
  PluginConsole::set_ram(0x62C9 + 9, 10);
  const Memories before = Read();
  SubordinateObserve(g_ppu, 1, nullptr);
  // Block $1DE (tiles $1DE, $1DF, $1EE); six entries from 127 down at x 80
  // and 88, y 103, 111 and 119; palette 7, priority 2, the right column flipped.
  const uint16_t tiles[3] = {0x1DE, 0x1DF, 0x1EE};
  for (int band = 0; band < 3; band++) {
    const int e = 127 - 2 * band;
    EXPECT_EQ(g_ppu->oam[2 * e], uint16_t(80 | (103 + 8 * band) << 8)) << band;
    EXPECT_EQ(g_ppu->oam[2 * (e - 1)], uint16_t(88 | (103 + 8 * band) << 8)) << band;
    EXPECT_EQ(Tile(e), tiles[band]);
    EXPECT_EQ(Tile(e - 1), tiles[band]);
    EXPECT_EQ(g_ppu->oam[2 * e + 1] >> 9, 0x2E >> 1);
    EXPECT_EQ(g_ppu->oam[2 * (e - 1) + 1] >> 9, 0x6E >> 1);
  }
  // The left half of each band is the ROM's tile itself (names at $4000, the
  // second table at $5000): tile $1DE at $5DE0.
  const std::vector<uint8_t> band0 = BandTile(0);
  for (int r = 0; r < 8; r++) {
    EXPECT_EQ(g_ppu->vram[0x5DE0 + r], uint16_t(band0[2 * r] | band0[2 * r + 1] << 8)) << r;
    EXPECT_EQ(g_ppu->vram[0x5DE0 + 8 + r], 0);
  }
  EXPECT_EQ(g_ppu->vram[0x5DF0 + 3], 0x0F00);  // tile $1DF: band 1's bar
  for (int k = 1; k <= 8; k++) EXPECT_EQ(g_ppu->cgram[128 + 7 * 16 + k], 0x0110 + k) << k;
  SubordinateObserve(g_ppu, 224, nullptr);
  EXPECT_TRUE(Read() == before);
}

TEST_F(SubordinateArt, TwoSeatsShareThePortraitTilesInTheirOwnColours) {
  // Seat 0: figure $20 at (100, 120) on palette 2, colour 1; seat 1: figure
  // $21 at (160, 120) on palette 3, colour 4. Each shows four large entries.
  struct Seat { uint8_t object, x, y, palette, colour; int first_entry; };
  const Seat seats[2] = {{0x20, 100, 120, 2, 1, 10}, {0x21, 160, 120, 3, 4, 20}};
  kit::PpuFields f;
  for (const Seat &s : seats) {
    const int seat = &s - seats;
    PluginConsole::set_ram(0x625F + seat, 10);
    PluginConsole::set_ram(0x6264 + seat, s.colour);
    PluginConsole::set_ram(0x62BF + seat, s.object);
    PluginConsole::set_ram(0x06DF + s.object, s.palette);
    PluginConsole::set_ram(0x055F + s.object, s.x);
    PluginConsole::set_ram(0x05BF + s.object, s.y);
    for (int q = 0; q < 4; q++) {
      const int e = s.first_entry + q;
      const int x = s.x + (q & 1 ? 8 : -8), y = s.y + (q >> 1 ? -9 : -25);
      f.oam.push_back({uint16_t(2 * e), uint16_t(x | y << 8)});
      f.oam.push_back({uint16_t(2 * e + 1), uint16_t((2 * q) | (0x30 | s.palette << 1) << 8)});
    }
  }
  f.high_oam = {{2, 0xAA}, {3, 0xAA}, {5, 0xAA}, {6, 0xAA}};  // entries 8-15 and 20-27 large
  ASSERT_TRUE(kit::ppu_set(f));
  const Memories before = Read();
  SubordinateObserve(g_ppu, 1, nullptr);
  const uint16_t blocks[4] = {0x1DE, 0x1DC, 0x1DA, 0x1D8};
  for (const Seat &s : seats)
    for (int q = 0; q < 4; q++) EXPECT_EQ(Tile(s.first_entry + q), blocks[q]) << q;
  // Portrait row 4, columns 11 to 15 in colour 1: tile $1DF, row 4.
  EXPECT_EQ(g_ppu->vram[0x5DF0 + 4], 0x001F);
  EXPECT_EQ(g_ppu->vram[0x5DF0 + 8 + 4], 0x0000);
  EXPECT_EQ(g_ppu->cgram[128 + 2 * 16 + 1], 0x1466);
  EXPECT_EQ(g_ppu->cgram[128 + 2 * 16 + 2], 0x24E7);  // colour 1's row
  EXPECT_EQ(g_ppu->cgram[128 + 3 * 16 + 2], 0x26C5);  // colour 4's row
  EXPECT_EQ(g_ppu->cgram[128 + 3 * 16 + 9], 0x3DBF);
  SubordinateObserve(g_ppu, 224, nullptr);
  EXPECT_TRUE(Read() == before);
}

TEST_F(SubordinateArt, PoseOfState27AndAFullTileSet) {
  PluginConsole::set_ram(0x1031, 5);
  PluginConsole::set_ram(0x16C2, 9);
  PluginConsole::set_ram(0x35C5, 0x30);
  PluginConsole::set_ram(0x04FF + 0x30, 6);
  PluginConsole::set_ram(0x079F + 0x30, 0x27);
  PluginConsole::set_ram(0x055F + 0x30, 50);
  PluginConsole::set_ram(0x05BF + 0x30, 90);
  kit::PpuFields f;
  f.oam = {{0, uint16_t(50 | 73 << 8)}, {1, 0x3000}};
  f.high_oam = {{0, 0x02}};
  ASSERT_TRUE(kit::ppu_set(f));
  const Memories before = Read();
  SubordinateObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(Tile(0), 0x1DE);
  // The pose's row 0: colour 8 at column 7 (plane 3), nothing else.
  EXPECT_EQ(g_ppu->vram[0x5DE0 + 0], 0x0000);
  EXPECT_EQ(g_ppu->vram[0x5DE0 + 8], 0x0100);
  SubordinateObserve(g_ppu, 224, nullptr);
  EXPECT_TRUE(Read() == before);

  // Every tile from $100 to $1EF shown: no block to borrow, nothing drawn.
  kit::PpuFields busy;
  for (int i = 1; i < 128; i++) {
    busy.oam.push_back({uint16_t(2 * i), uint16_t(i << 8)});
    busy.oam.push_back({uint16_t(2 * i + 1), uint16_t(((0x100 + 2 * (i - 1)) & 0xFF) | 0x0100)});
  }
  busy.high_oam.clear();
  for (uint8_t b = 0; b < 32; b++) busy.high_oam.push_back({b, 0xAA});  // all large
  ASSERT_TRUE(kit::ppu_set(busy));
  const Memories crowded = Read();
  SubordinateObserve(g_ppu, 1, nullptr);
  EXPECT_TRUE(Read() == crowded);
  SubordinateObserve(g_ppu, 224, nullptr);
}

}  // namespace
