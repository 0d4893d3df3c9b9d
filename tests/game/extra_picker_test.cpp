// The picker's extra figures through the line observer: portraits repainted
// behind the game's own four entries (one set of blocks per figure key) and
// grid figures one row at a time, the rows sharing a palette through line
// loads; and the whole frame undone at line 224.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_state.h"
#include "game/glue/game_records.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/extra_fixture.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;

class ExtraPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::PluginImage image = extra_test::Image();
    std::vector<uint8_t> skin0, skin1;
    for (int i = 0; i < 16; i++) {
      skin0.insert(skin0.end(), {uint8_t(0x10 + i), 0x01});
      skin1.insert(skin1.end(), {uint8_t(0x20 + i), 0x82});  // bit 15 set: dropped
    }
    image.plant(0xC18FC6, skin0).plant(0xC18FA6, skin1);
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    Clear();
    ppu_ = g_ppu;
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xE000, ppu_->oam[2 * i + 1] = 0;
    std::memset(ppu_->high_oam, 0, sizeof ppu_->high_oam);
    ppu_->obsel = 0;
    ppu_->hscroll[0] = ppu_->vscroll[0] = 0;
    xc::State &st = xc::g_state;
    st.enabled = st.patched = st.art_ready = st.tnd_extras = true;
    st.rows = 2;
    st.cols = 7;
    std::memset(st.archive, 0xFF, sizeof st.archive);  // colour 15 everywhere
    g_ram[0x1031] = 4;
    g_ram[0x0C90] = 0x48, g_ram[0x0CB8] = 0x8B, g_ram[0x0CE0] = 0xC6;
    for (int s = 0; s < 5; s++) g_ram[0x625F + s] = 1;
  }
  void TearDown() override {
    Clear();
    console_.reset();
  }
  static void Clear() {
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
    xc::g_frame = xc::Frame{};
  }
  void Entry(int n, int x, int y, int palette) {
    ppu_->oam[2 * n] = uint16_t((x & 0xFF) | (y & 0xFF) << 8);
    ppu_->oam[2 * n + 1] = uint16_t(0x40 | palette << 9 | 2 << 12);
    const int s = 2 * (n & 3);
    ppu_->high_oam[n >> 2] = uint8_t((ppu_->high_oam[n >> 2] & ~(3 << s)) | ((x >> 8 & 1) | 2) << s);
  }
  // Seat s shows its portrait object o at (x, y) on palette p, the game's four entries from n.
  void Seat(int s, int o, int x, int y, int p, int n) {
    g_ram[0x62BF + s] = uint8_t(o);
    g_ram[0x06DF + o] = uint8_t(p);
    g_ram[0x055F + o] = uint8_t(x), g_ram[0x0560 + o] = 0;
    g_ram[0x05BF + o] = uint8_t(y), g_ram[0x05C0 + o] = 0;
    Entry(n, x - 8, y - 25, p);
    Entry(n + 1, x + 8, y - 25, p);
    Entry(n + 2, x - 8, y - 9, p);
    Entry(n + 3, x + 8, y - 9, p);
  }
  std::unique_ptr<PluginConsole> console_;
  Ppu *ppu_ = nullptr;
};

TEST_F(ExtraPicker, PortraitsAndGridRowsAreDrawnAndUndone) {
  g_ram[0x625F + 0] = 12;
  g_ram[0x625F + 1] = 12;
  Seat(0, 10, 100, 60, 2, 0);
  Seat(1, 12, 160, 60, 3, 4);
  g_ram[0x625F + 2] = 12;
  Seat(2, 14, 40, 60, 4, 8);
  Entry(20, 0, 100, 4);  // seat 2's palette is shared: left as the game drew it
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256), cgram(ppu_->cgram, ppu_->cgram + 256),
      vram(ppu_->vram, ppu_->vram + 32768);
  const std::vector<uint8_t> high(ppu_->high_oam, ppu_->high_oam + 32);

  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_TRUE(xc::g_frame.drawn);
  // Seats 0 and 1 share one set of four blocks; seat 2 is untouched.
  ASSERT_EQ(xc::g_blocks.borrowed_count, 4 + 2);
  for (int q = 0; q < 4; q++) {
    EXPECT_EQ(ppu_->oam[2 * q + 1], ((0x40 | 2 << 9 | 2 << 12) & 0xFE00) | xc::g_blocks.borrowed[q]) << q;
    EXPECT_EQ(ppu_->oam[2 * (4 + q) + 1] & 0x1FF, xc::g_blocks.borrowed[q]) << q;
    EXPECT_EQ(ppu_->oam[2 * (8 + q) + 1], 0x40 | 4 << 9 | 2 << 12);
  }
  for (int i = 1; i < 16; i++) {
    EXPECT_EQ(ppu_->cgram[128 + 32 + i], 0x0220 + i) << i;  // character 12's colours, bit 15 cleared
    EXPECT_EQ(ppu_->cgram[128 + 48 + i], 0x0220 + i) << i;
  }
  // Row 0 (line 152): id 11 in column 5 at x 184, canvas rows 26..41 -> lines
  // 128..143; row 1 (line 192): id 12, lines 168..183, on the palette row 0 freed.
  ASSERT_EQ(xc::g_frame.line_load_count, 2);
  EXPECT_EQ(xc::g_frame.line_loads[0].line, 128);
  EXPECT_EQ(xc::g_frame.line_loads[0].palette, 7);
  EXPECT_EQ(xc::g_frame.line_loads[0].key, 0u);
  EXPECT_EQ(xc::g_frame.line_loads[1].line, 168);
  EXPECT_EQ(xc::g_frame.line_loads[1].palette, 7);
  EXPECT_EQ(xc::g_frame.line_loads[1].key, 8u);
  EXPECT_EQ(ppu_->oam[2 * 127], 128 << 8 | 184);
  EXPECT_EQ(ppu_->oam[2 * 127 + 1], xc::g_blocks.borrowed[4] | 7 << 9 | 3 << 12);
  EXPECT_EQ(ppu_->oam[2 * 126], 168 << 8 | 184);
  EXPECT_EQ(xc::g_frame.late_line, -1);

  for (int line = 2; line <= 223; line++) {
    ExtraCharactersObserve(ppu_, line, nullptr);
    if (line == 128 || line == 168) {
      EXPECT_EQ(ppu_->cgram[128 + 112 + 1], line == 128 ? 0x0111 : 0x0221) << line;
    }
  }
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->cgram, ppu_->cgram + 256), cgram);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->vram, ppu_->vram + 32768), vram);
  EXPECT_EQ(std::vector<uint8_t>(ppu_->high_oam, ppu_->high_oam + 32), high);
}

// A row scrolled past line 216 draws nothing; the game's extras not offered:
// no cell with 11, 12 or 19 is drawn.
TEST_F(ExtraPicker, ScrolledOrUnofferedRowsDrawNothing) {
  ppu_->vscroll[0] = 0x100 - 70;  // row 0 at line 222, row 1 at 6
  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_EQ(xc::g_frame.line_load_count, 1);
  EXPECT_EQ(xc::g_frame.line_loads[0].key, 8u);
  ExtraCharactersObserve(ppu_, 224, nullptr);
  xc::g_state.tnd_extras = false;
  ppu_->vscroll[0] = 0;
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_EQ(xc::g_frame.line_load_count, 0);
  EXPECT_EQ(xc::g_blocks.borrowed_count, 0);
  EXPECT_FALSE(xc::g_frame.drawn);
  // Outside the picker's routine range, mode 4 draws nothing.
  xc::g_state.tnd_extras = true;
  g_ram[0x0C90] = 0x47;
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_FALSE(xc::g_frame.drawn);
}

// The picker as drawn through the game's draw hook: seat 0's portrait and
// the two extra grid figures, each in its own colours.
TEST(ExtraPickerPicture, PortraitAndGridFiguresAsDrawn) {
  kit::ModRegistryProbe mods;
  kit::PluginImage image = extra_test::Image();
  std::vector<uint8_t> skin0, skin1;
  const uint16_t warm[4] = {0x001F, 0x03FF, 0x7FFF, 0x0010}, cool[4] = {0x7C00, 0x7FE0, 0x7FFF, 0x4000};
  for (int i = 0; i < 16; i++) {
    const uint16_t a = warm[i & 3], b = cool[i & 3];
    skin0.insert(skin0.end(), {uint8_t(a), uint8_t(a >> 8)});
    skin1.insert(skin1.end(), {uint8_t(b), uint8_t(b >> 8)});
  }
  image.plant(0xC18FC6, skin0).plant(0xC18FA6, skin1);
  auto console = std::make_unique<PluginConsole>(image, &kGameInfo);
  ASSERT_TRUE(console->loaded());
  register_extra_characters();
  xc::State &st = xc::g_state;
  st = xc::State{};
  xc::g_blocks = xc::Blocks{};
  xc::g_frame = xc::Frame{};
  st.enabled = st.patched = st.art_ready = st.tnd_extras = true;
  st.rows = 2;
  st.cols = 7;
  // Block 8 holds tiles $20, $21, $30, $31: a ring in colour 1 around a
  // colour 2 face with colour 3 eyes.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
      int v = d <= 196 ? (d >= 120 ? 1 : 2) : 0;
      if ((y == 5 || y == 6) && (x == 5 || x == 10)) v = 3;
      const int tile = (y >> 3) + 2 * (x >> 3), r = y & 7, bit = 7 - (x & 7);
      uint8_t *t = st.archive + 1024 + 32 * tile;
      for (int p = 0; p < 4; p++)
        if (v >> p & 1) t[(p >> 1) * 16 + 2 * r + (p & 1)] |= uint8_t(1 << bit);
    }
  PluginConsole::set_ram(0x1031, 4);
  PluginConsole::set_ram(0x0C90, 0x48);
  PluginConsole::set_ram(0x0CB8, 0x8B);
  PluginConsole::set_ram(0x0CE0, 0xC6);
  for (int s = 0; s < 5; s++) PluginConsole::set_ram(0x625F + s, 1);
  PluginConsole::set_ram(0x625F, 12);
  PluginConsole::set_ram(0x62BF, 0x20);
  PluginConsole::set_ram(0x06DF + 0x20, 2);
  PluginConsole::set_ram(0x055F + 0x20, 60);
  PluginConsole::set_ram(0x05BF + 0x20, 60);

  kit::PpuFields f;
  f.inidisp = 0x0F;
  f.obsel = 0x02;
  f.bgmode = 1;
  f.tm = 0x10;
  f.cgram = {{0, 0x2800}};
  for (int i = 0; i < 128; i++) f.oam.push_back({uint16_t(2 * i), 0xE000});
  // The game's portrait: four large entries of palette 2 around (60, 60).
  for (int q = 0; q < 4; q++) {
    const int e = 10 + q, x = 60 + (q & 1 ? 8 : -8), y = 60 + (q >> 1 ? -9 : -25);
    f.oam.push_back({uint16_t(2 * e), uint16_t(x | y << 8)});
    f.oam.push_back({uint16_t(2 * e + 1), uint16_t((0x40 + 2 * q) | 0x34 << 8)});
  }
  f.high_oam = {{2, 0xA0}, {3, 0x0A}};
  ASSERT_TRUE(kit::ppu_set(f));
  std::vector<uint16_t> oam(g_ppu->oam, g_ppu->oam + 256), cgram(g_ppu->cgram, g_ppu->cgram + 256);
  std::vector<uint16_t> vram(g_ppu->vram, g_ppu->vram + 32768);
  console->draw();
  if (const char *dir = std::getenv("TND_PICTURE_DIR"))
    golden::WritePng(std::string(dir) + "/extra_picker_figures.png", console->pixels().data(), 256, 224, 256);
  EXPECT_TRUE(golden::MatchesGolden("extra_picker_figures", console->pixels().data(), 256, 224, 256, 0x4b3e8abe5aca1bf9ull));
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->oam, g_ppu->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->cgram, g_ppu->cgram + 256), cgram);
  EXPECT_EQ(std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768), vram);
  mods.run_resets();
  xc::g_blocks = xc::Blocks{};
  xc::g_frame = xc::Frame{};
  console.reset();
}

}  // namespace
