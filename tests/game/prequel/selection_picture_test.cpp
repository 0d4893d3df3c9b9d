// The selection screen as the picture processor draws it through the glue's
// overlay observer: a cursor with its three hint tiles beside it (moved 40
// lines down), the subordinate's mirrored figure in grid cell 9 and its
// portrait over a seat's picker figure; afterwards every memory reads back
// as the game left it. The hint reads "L", "+" and the cursor's own glyph
// with a foot added; the portrait is colour 2's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/glue/game_records.h"
#include "game/selection_colors/selection_colors.h"
#include "game/subordinate/subordinate.h"
#include "ppu/ppu.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;

std::vector<uint8_t> SolidRows(int colour, uint8_t row_mask[8]) {
  std::vector<uint8_t> t(32, 0);
  for (int r = 0; r < 8; r++)
    for (int p = 0; p < 4; p++)
      if (colour >> p & 1) t[(p >> 1) * 16 + 2 * r + (p & 1)] = row_mask[r];
  return t;
}

kit::PluginImage Image() {
  kit::PluginImage image;
  image.plant({{"", 0xC68B1F, {0x4F, 0x00, 0x4A}}, {"", 0xC68B2E, {0x00}}, {"", 0xC68B01, {0x4F, 0x01, 0x4A}},
               {"", 0xC68B0F, {0x4F, 0x05, 0x4A}}, {"", 0xC21276, {0xCE, 0x28, 0x1D, 0xA9, 0x90, 0x22, 0x09, 0x00, 0xC0}},
               {"", 0xC5129B, {0xBF}}, {"", 0xC51319, {0xBF}}, {"", 0xC512EE, {0xBF}}});
  // The figure: a head, a body and legs (left half; the right is its mirror).
  uint8_t head[8] = {0x00, 0x07, 0x0F, 0x1F, 0x1B, 0x1F, 0x0F, 0x07};
  uint8_t body[8] = {0x03, 0x0F, 0x1F, 0x3F, 0x3B, 0x1B, 0x0F, 0x0F};
  uint8_t legs[8] = {0x0F, 0x0E, 0x0E, 0x0C, 0x0C, 0x0C, 0x1C, 0x3C};
  image.plant(0xC95800, SolidRows(3, head));
  image.plant(0xC96340, SolidRows(5, body));
  image.plant(0xC96360, SolidRows(2, legs));
  image.plant(0xC212DB, {12});
  image.plant(0xC212E5, {6});
  image.plant(0xC0BB57, {21});
  image.plant(0xC00379, {0x00, 0x20});
  image.plant(0xC12000 + 2 * 20, {0x00, 0x30});
  // Record 21: colours 1 to 8 a warm ramp.
  std::vector<uint8_t> rec = {0, 0};
  const uint16_t ramp[8] = {0x0C63, 0x001F, 0x015F, 0x02BF, 0x03FF, 0x2108, 0x4210, 0x7FFF};
  for (uint16_t c : ramp) rec.insert(rec.end(), {uint8_t(c), uint8_t(c >> 8)});
  image.plant(0xC13004, rec);
  return image;
}

TEST(SelectionPicture, CursorHintsAndTheSubordinateAsDrawn) {
  kit::ModRegistryProbe mods;
  auto console = std::make_unique<PluginConsole>(Image(), &kGameInfo);
  ASSERT_TRUE(console->loaded());
  register_selection_colors();
  register_subordinate();
  mods.activate({"tindral.selection.colors"});
  SubordinateActivate();
  SubordinateBeforeFrame();
  ASSERT_TRUE(subordinate::patched());
  PluginConsole::set_ram(0x1031, 4);
  PluginConsole::set_ram(0x0C90, 0x68);
  PluginConsole::set_ram(0x0CB8, 0x8E);
  PluginConsole::set_ram(0x0CE0, 0xC6);
  for (int s = 1; s < 5; s++) PluginConsole::set_ram(0x62BF + s, 0x60);
  PluginConsole::set_ram(0x62C9 + 9, 10);  // grid cell 9: the subordinate
  PluginConsole::set_ram(0x625F, 10);      // seat 0 chose it, colour 2
  PluginConsole::set_ram(0x62BF, 0x20);
  PluginConsole::set_ram(0x06DF + 0x20, 2);
  PluginConsole::set_ram(0x055F + 0x20, 176);
  PluginConsole::set_ram(0x05BF + 0x20, 150);
  SelectionColorAfterFrame();  // the screen is entered
  PluginConsole::set_ram(0x6264, 2);

  kit::PpuFields f;
  f.inidisp = 0x0F;
  f.obsel = 0x02;
  f.bgmode = 1;
  f.tm = 0x10;
  f.cgram = {{0, 0x2800}, {128 + 96 + 1, 0x7FFF}, {128 + 96 + 5, 0x03FF}, {128 + 32 + 1, 0x7FFF}};
  for (int i = 0; i < 128; i++) f.oam.push_back({uint16_t(2 * i), 0xE000});
  // The cursor of seat 0: tiles 6 and 7, palette 6, priority 3, at (40, 60);
  // tile 7's glyph in colour 5 (a "1" with a foot), tile 6 a frame in colour 5.
  f.oam.insert(f.oam.end(), {{0, uint16_t(40 | 60 << 8)}, {1, 0x3C06}, {2, uint16_t(48 | 60 << 8)}, {3, 0x3C07}});
  const uint8_t one[8] = {0x00, 0x18, 0x38, 0x18, 0x18, 0x18, 0x3C, 0x00};
  const uint8_t frame[8] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
  for (int r = 0; r < 8; r++) {
    f.vram.push_back({uint16_t(0x4000 + 7 * 16 + r), one[r]});
    f.vram.push_back({uint16_t(0x4000 + 7 * 16 + 8 + r), one[r]});
    f.vram.push_back({uint16_t(0x4000 + 6 * 16 + r), frame[r]});
    f.vram.push_back({uint16_t(0x4000 + 6 * 16 + 8 + r), frame[r]});
  }
  // Seat 0's picker figure: four large entries of palette 2 around (176, 150),
  // showing a plain box in colour 1 (tiles $40 onwards).
  for (int q = 0; q < 4; q++) {
    const int e = 10 + q, x = 176 + (q & 1 ? 8 : -8), y = 150 + (q >> 1 ? -9 : -25);
    f.oam.push_back({uint16_t(2 * e), uint16_t(x | y << 8)});
    f.oam.push_back({uint16_t(2 * e + 1), uint16_t((0x40 + 2 * q) | 0x34 << 8)});
  }
  f.high_oam = {{2, 0xA0}, {3, 0x0A}};  // entries 10 to 13 large
  for (int t = 0; t < 0x40; t++) f.vram.push_back({uint16_t(0x4000 + 0x40 * 16 + t), 0x00FF});
  ASSERT_TRUE(kit::ppu_set(f));

  std::vector<uint16_t> oam(g_ppu->oam, g_ppu->oam + 256), cgram(g_ppu->cgram, g_ppu->cgram + 256);
  std::vector<uint16_t> vram(g_ppu->vram, g_ppu->vram + 32768);
  std::vector<uint8_t> high(g_ppu->high_oam, g_ppu->high_oam + 32);
  console->draw();
  if (const char *dir = std::getenv("TND_PICTURE_DIR"))
    golden::WritePng(std::string(dir) + "/selection_screen.png", console->pixels().data(), 256, 224, 256);
  EXPECT_TRUE(golden::MatchesGolden("selection_screen", console->pixels().data(), 256, 224, 256, 0x85bfdc5f85f5ceecull));
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->oam, g_ppu->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->cgram, g_ppu->cgram + 256), cgram);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768), vram);
  EXPECT_EQ(std::vector<uint8_t>(g_ppu->high_oam, g_ppu->high_oam + 32), high);
  mods.run_resets();
  console.reset();
}

}  // namespace
