// The extra characters' sprite emitters, tint boxes and line observer: how a
// canvas is cut into blocks and entries, palette choice for effects, the
// colour-window tint, line loads and late placements, and the undo at line
// 224 that leaves the console's memories as the game drew them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_palette.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/translated/translated_program.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
namespace xc = extra_characters;

void Show(Ppu *ppu, int i, int tile, bool large, int y, int palette = 0, int x = 0x10) {
  ppu->oam[2 * i] = uint16_t((x & 0xFF) | y << 8);
  ppu->oam[2 * i + 1] = uint16_t((tile & 0x1FF) | palette << 9);
  const int shift = 2 * (i & 3);
  ppu->high_oam[i >> 2] = uint8_t((ppu->high_oam[i >> 2] & ~(3 << shift)) | (large ? 2 : 0) << shift);
}
void HideAll(Ppu *ppu) {
  for (int i = 0; i < 128; i++) {
    ppu->oam[2 * i] = 0xE000;
    ppu->oam[2 * i + 1] = 0;
  }
  std::memset(ppu->high_oam, 0, sizeof ppu->high_oam);
}
bool Large(const Ppu *ppu, int i) { return ppu->high_oam[i >> 2] >> (2 * (i & 3)) & 2; }
int XHigh(const Ppu *ppu, int i) { return ppu->high_oam[i >> 2] >> (2 * (i & 3)) & 1; }

void Paint(int top, int bottom, int left, int right, uint8_t v = 5) {
  for (int r = top; r <= bottom; r++)
    for (int c = left; c <= right; c++) xc::g_blocks.canvas[r][c] = v;
}

class ExtraEmit : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(extra_test::Image());
    ASSERT_TRUE(console_->loaded());
    Clear();
    ppu_ = g_ppu;
    ASSERT_NE(ppu_, nullptr);
    HideAll(ppu_);
    ppu_->obsel = 0;
  }
  void TearDown() override {
    Clear();
    xc::set_effect_drawer(nullptr);
    console_.reset();
  }
  static void Clear() {
    xc::g_state = xc::State{};
    xc::g_blocks = xc::Blocks{};
    xc::g_frame = xc::Frame{};
  }
  std::unique_ptr<PluginConsole> console_;
  Ppu *ppu_ = nullptr;
  uint8_t taken_[128] = {};
};

// Rows 40..63 make two bands from row 32 (64 - 32), columns 2..30 two block
// columns from column 2: four blocks, each in a free entry from 127 down.
TEST_F(ExtraEmit, BandsEndAtTheCanvasFootAndColumnsStartAtTheFirstPixel) {
  Paint(40, 63, 2, 30);
  ASSERT_TRUE(xc::emit(ppu_, 100, 50, 3, 2, nullptr, 0, taken_));
  ASSERT_EQ(xc::g_frame.emitted_count, 4);
  const int want[4][2] = {{102, 82}, {102, 98}, {118, 82}, {118, 98}};
  for (int k = 0; k < 4; k++) {
    const int e = xc::g_frame.emitted_slots[k];
    EXPECT_EQ(e, 127 - k);
    EXPECT_EQ(taken_[e], 1);
    EXPECT_EQ(ppu_->oam[2 * e] & 0xFF, want[k][0]);
    EXPECT_EQ(ppu_->oam[2 * e] >> 8, want[k][1]);
    EXPECT_EQ(ppu_->oam[2 * e + 1] >> 9, 3 | 2 << 3);  // palette 3, priority 2, no flips
    EXPECT_TRUE(Large(ppu_, e));
  }
  EXPECT_EQ(xc::g_blocks.borrowed_count, 4);

  // First column 17: one block column; what lies past its 16 pixels is cut.
  xc::g_blocks = xc::Blocks{};
  HideAll(ppu_);
  std::memset(taken_, 0, sizeof taken_);
  Paint(0, 3, 17, 40);
  ASSERT_TRUE(xc::emit(ppu_, -20, 300, 0, 0, nullptr, 0, taken_));
  ASSERT_EQ(xc::g_frame.emitted_count, 1);
  const int e = xc::g_frame.emitted_slots[0];
  EXPECT_EQ(ppu_->oam[2 * e] & 0xFF, (-3) & 0xFF);  // x = -20 + 17, 9 bits
  EXPECT_EQ(XHigh(ppu_, e), 1);
  EXPECT_EQ(ppu_->oam[2 * e] >> 8, 300 & 0xFF);
}

// An empty canvas erases the native figure: its entries are parked, nothing
// is borrowed, and the call succeeds.
TEST_F(ExtraEmit, AnEmptyCanvasHidesTheNativeFigure) {
  Show(ppu_, 4, 0x20, true, 0x50, 1, 0x33);
  Show(ppu_, 9, 0x22, false, 0x60, 1, 0x44);
  const int32_t native[2] = {4, 9};
  ASSERT_TRUE(xc::emit(ppu_, 0, 0, 1, 0, native, 2, taken_));
  EXPECT_EQ(ppu_->oam[8], 0xE033);
  EXPECT_EQ(ppu_->oam[18], 0xE044);
  EXPECT_EQ(xc::g_blocks.borrowed_count, 0);
  EXPECT_EQ(xc::g_frame.emitted_count, 0);
  EXPECT_TRUE(taken_[4] && taken_[9]);
  // A composed figure goes into the native entries first, in block order.
  xc::g_blocks = xc::Blocks{};
  Paint(0, 31, 0, 15);
  ASSERT_TRUE(xc::emit(ppu_, 40, 60, 1, 3, native, 2, taken_));
  EXPECT_EQ(xc::g_frame.emitted_slots[0], 4);
  EXPECT_EQ(xc::g_frame.emitted_slots[1], 9);
  EXPECT_EQ(ppu_->oam[18], (60 + 16) << 8 | 40);
  EXPECT_TRUE(Large(ppu_, 9));
}

// A full screen: without a late line the figure fails and gives its blocks
// back; with late line 100 an 8x8 sprite ending at 100 is reused (late), a
// 16x16 one at the same y is not.
TEST_F(ExtraEmit, ACrowdedScreenFailsWholeOrPlacesLate) {
  for (int i = 0; i < 128; i++) Show(ppu_, i, 0x10, true, 30);
  Paint(0, 3, 0, 3);
  EXPECT_FALSE(xc::emit(ppu_, 0, 0, 0, 0, nullptr, 0, taken_));
  EXPECT_EQ(xc::g_blocks.borrowed_count, 0);
  for (uint8_t t : taken_) EXPECT_EQ(t, 0);

  Show(ppu_, 20, 0x10, true, 90);
  Show(ppu_, 21, 0x10, false, 90);
  for (int i = 22; i < 128; i++) Show(ppu_, i, 0x10, true, 95);
  xc::g_frame.late_line = 100;
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256);
  ASSERT_TRUE(xc::emit(ppu_, 10, 120, 2, 1, nullptr, 0, taken_));
  EXPECT_EQ(xc::g_frame.emitted_count, 0);
  ASSERT_EQ(xc::g_frame.late_count, 1);
  const xc::LatePlace &p = xc::g_frame.late_places[0];
  EXPECT_EQ(p.entry, 21);
  EXPECT_EQ(p.line, 100);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 120);
  EXPECT_EQ(p.palette, 2);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);  // rewritten only at its line
  // 48 late places at most.
  xc::g_frame.late_count = 48;
  std::memset(taken_, 0, sizeof taken_);
  EXPECT_FALSE(xc::emit(ppu_, 10, 120, 2, 1, nullptr, 0, taken_));
}

// Effects pick a palette by their colours: the same 15 colours share one, new
// ones take the next free palette downward; a palette used on screen is passed by.
TEST_F(ExtraEmit, EffectPixelsShareAPaletteByColour) {
  uint16_t a[16], b[16];
  for (int i = 0; i < 16; i++) {
    a[i] = uint16_t(0x100 + i);
    b[i] = uint16_t(0x200 + i);
  }
  const uint8_t dot[4] = {1, 2, 3, 4};
  EXPECT_FALSE(ExtraEmitPixels(0, 0, dot, 4, 1, a, 3));  // outside the frame-start pass
  Show(ppu_, 0, 0x40, false, 0x20, 7);
  xc::g_frame.effect_ppu = ppu_;
  xc::g_frame.effect_taken = taken_;
  ASSERT_TRUE(ExtraEmitPixels(50, 60, dot, 4, 1, a, 3));
  const int first = xc::g_frame.emitted_slots[0];
  EXPECT_EQ(ppu_->oam[2 * first + 1] >> 9 & 7, 6);
  for (int i = 1; i < 16; i++) EXPECT_EQ(ppu_->cgram[128 + 16 * 6 + i], a[i]);
  ASSERT_TRUE(ExtraEmitPixels(70, 60, dot, 4, 1, a, 3));
  EXPECT_EQ(ppu_->oam[2 * xc::g_frame.emitted_slots[0] + 1] >> 9 & 7, 6);
  ASSERT_TRUE(ExtraEmitPixels(90, 60, dot, 4, 1, b, 3));
  // Palette 6 now shows on screen with a's colours; b takes 5.
  EXPECT_EQ(ppu_->oam[2 * xc::g_frame.emitted_slots[0] + 1] >> 9 & 7, 5);
  EXPECT_FALSE(ExtraEmitPixels(0, 0, dot, 49, 1, a, 3));
  EXPECT_FALSE(ExtraEmitPixels(0, 0, dot, 4, 65, a, 3));
}

TEST_F(ExtraEmit, TintBoxesAreClampedAndRefusedOverColourMath) {
  EXPECT_FALSE(ExtraTintBox(0, 10, 10, 20, 0x1F));  // outside the pass
  xc::g_frame.effect_ppu = ppu_;
  ASSERT_TRUE(ExtraTintBox(-5, 0, 300, 240, 0x1F));
  EXPECT_EQ(xc::g_frame.tints[0].left, 0);
  EXPECT_EQ(xc::g_frame.tints[0].top, 1);
  EXPECT_EQ(xc::g_frame.tints[0].right, 255);
  EXPECT_EQ(xc::g_frame.tints[0].bottom, 223);
  EXPECT_FALSE(ExtraTintBox(10, 50, 5, 60, 0x1F));  // right < left
  ASSERT_TRUE(ExtraTintBox(1, 2, 3, 4, 0x3E0));
  EXPECT_EQ(xc::g_frame.tint_color, 0x3E0);
  EXPECT_FALSE(ExtraTintBox(1, 2, 3, 4, 0x3E0));  // a third
  // The game's own colour math or windows refuse the first box.
  const struct {
    uint8_t cgadsub, cgwsel, w12, wobj;
  } game[] = {{0x01, 0, 0, 0}, {0, 0x10, 0, 0}, {0, 0x20, 0, 0}, {0, 0, 0x02, 0}, {0, 0, 0, 0x20}};
  for (const auto &g : game) {
    xc::g_frame.tint_count = 0;
    ppu_->cgadsub = g.cgadsub;
    ppu_->cgwsel = g.cgwsel;
    ppu_->windowsel[0] = g.w12;
    ppu_->windowsel[2] = g.wobj;
    EXPECT_FALSE(ExtraTintBox(1, 2, 3, 4, 1));
  }
  xc::g_frame.tint_count = 0;
  ppu_->cgadsub = ppu_->cgwsel = 0;
  ppu_->windowsel[0] = 0x01;  // an inversion bit only: allowed
  ppu_->windowsel[2] = 0;
  EXPECT_TRUE(ExtraTintBox(1, 2, 3, 4, 1));
}

// The abilities' effects drawn through a whole frame of the observer: the
// tint's window follows the boxes line by line from line 2, and after line
// 224 every memory and register reads as the game left it.
uint16_t g_effect_colours[16];
void DrawEffects() {
  uint8_t picture[20 * 20];
  for (int k = 0; k < 400; k++) picture[k] = uint8_t(1 + k % 15);
  ExtraEmitPixels(30, 40, picture, 20, 20, g_effect_colours, 3);
  ExtraTintBox(20, 10, 60, 30, 0x7C00);
  ExtraTintBox(100, 20, 140, 50, 0x001F);
}

TEST_F(ExtraEmit, AWholeFrameIsUndoneAtLine224) {
  xc::g_state.enabled = xc::g_state.patched = xc::g_state.art_ready = true;
  g_ram[0x1031] = 20;
  for (int i = 0; i < 16; i++) g_effect_colours[i] = uint16_t(0x1234 + i);
  for (int i = 0; i < 256; i++) ppu_->cgram[i] = uint16_t(i * 97 & 0x7FFF);
  for (int i = 0; i < 32768; i++) ppu_->vram[i] = uint16_t(i * 13);
  Show(ppu_, 3, 0x80, true, 100, 2, 77);
  ppu_->high_oam[31] = 0xC4;
  ppu_->cgwsel = 0x02;
  ppu_->fixed_color = 0x4210;
  std::memcpy(ppu_->window, "\x10\x20\x30\x40", 4);
  ppu_->windowsel[0] = 0x11;
  xc::set_effect_drawer(DrawEffects);
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256), cgram(ppu_->cgram, ppu_->cgram + 256),
      vram(ppu_->vram, ppu_->vram + 32768);
  const std::vector<uint8_t> high(ppu_->high_oam, ppu_->high_oam + 32);
  const uint32_t vram_writes = ppu_->vram_writes, oam_writes = ppu_->oam_writes;

  ExtraCharactersObserve(ppu_, 1, nullptr);
  ASSERT_TRUE(xc::g_frame.drawn);
  EXPECT_NE(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);
  EXPECT_EQ(ppu_->cgadsub, 0x53);
  EXPECT_EQ(ppu_->cgwsel, (0x02 & 0x0D) | 0x10);
  EXPECT_EQ(ppu_->fixed_color, 0x001F);
  EXPECT_EQ(ppu_->windowsel[0] | ppu_->windowsel[1] << 8 | ppu_->windowsel[2] << 16, 0x11 | 0xA00000);
  for (int line = 1; line <= 223; line++) {
    if (line > 1) ExtraCharactersObserve(ppu_, line, nullptr);
    const bool in0 = line >= 10 && line <= 30, in1 = line >= 20 && line <= 50;
    ASSERT_EQ(ppu_->window[0], in0 ? 20 : 255) << line;
    ASSERT_EQ(ppu_->window[1], in0 ? 60 : 0) << line;
    ASSERT_EQ(ppu_->window[2], in1 ? 100 : 255) << line;
    ASSERT_EQ(ppu_->window[3], in1 ? 140 : 0) << line;
  }
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->cgram, ppu_->cgram + 256), cgram);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->vram, ppu_->vram + 32768), vram);
  EXPECT_EQ(std::vector<uint8_t>(ppu_->high_oam, ppu_->high_oam + 32), high);
  EXPECT_EQ(ppu_->cgwsel, 0x02);
  EXPECT_EQ(ppu_->cgadsub, 0);
  EXPECT_EQ(ppu_->fixed_color, 0x4210);
  EXPECT_EQ(std::memcmp(ppu_->window, "\x10\x20\x30\x40", 4), 0);
  EXPECT_EQ(ppu_->windowsel[0], 0x11);
  EXPECT_EQ(ppu_->windowsel[2], 0);
  EXPECT_GT(ppu_->vram_writes, vram_writes);
  EXPECT_GT(ppu_->oam_writes, oam_writes);
  EXPECT_FALSE(xc::g_frame.drawn);
  EXPECT_EQ(xc::g_frame.tint_count, 0);
}

// Frames the observer leaves alone: nothing drawn (counters untouched), a
// sprite size mode other than 8x8 with 16x16, a picture before stage modes.
TEST_F(ExtraEmit, FramesWithNothingToDrawTouchNothing) {
  xc::g_state.enabled = xc::g_state.patched = xc::g_state.art_ready = true;
  g_ram[0x1031] = 20;
  const uint32_t v = ppu_->vram_writes, o = ppu_->oam_writes;
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_FALSE(xc::g_frame.drawn);
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(ppu_->vram_writes, v);
  EXPECT_EQ(ppu_->oam_writes, o);

  xc::set_effect_drawer(DrawEffects);
  for (const auto &c : {std::pair<int, int>{0x20, 20}, {0x00, 3}}) {
    ppu_->obsel = uint8_t(c.first);
    g_ram[0x1031] = uint8_t(c.second);
    ExtraCharactersObserve(ppu_, 1, nullptr);
    EXPECT_FALSE(xc::g_frame.drawn);
    EXPECT_EQ(ppu_->cgadsub, 0);
  }
  xc::g_state.patched = false;  // and not installed
  ppu_->obsel = 0;
  g_ram[0x1031] = 20;
  ExtraCharactersObserve(ppu_, 1, nullptr);
  EXPECT_FALSE(xc::g_frame.drawn);
}

// Late placements appear at their line; two figures on one palette: the
// upper one's restore and the lower one's load at the same line leave the
// lower one's colours.
TEST_F(ExtraEmit, LinesApplyLatePlacesAndPaletteLoadsInOrder) {
  xc::g_state.enabled = xc::g_state.patched = xc::g_state.art_ready = true;
  for (int i = 0; i < 256; i++) ppu_->cgram[i] = uint16_t(0x100 + i);
  std::memcpy(xc::g_frame.frame_obj_colors, ppu_->cgram + 128, sizeof xc::g_frame.frame_obj_colors);
  Show(ppu_, 40, 0x10, false, 200, 2);
  for (int k = 0; k < 16; k++) xc::g_frame.key_palette[k] = -1;
  // Grelkor's key (64) alone on palette 4 over lines 40..71.
  EXPECT_EQ(xc::figure_palette(ppu_, 64, 4, nullptr, 0, 40, 71), 4);
  ASSERT_EQ(xc::g_frame.line_load_count, 2);
  EXPECT_EQ(xc::g_frame.line_loads[0].line, 40);
  EXPECT_EQ(xc::g_frame.line_loads[0].key, 64u);
  EXPECT_EQ(xc::g_frame.line_loads[1].line, 72);
  EXPECT_EQ(xc::g_frame.line_loads[1].key, xc::kRestoreKey);
  // A second figure on palette 4 from line 72 (black).
  EXPECT_EQ(xc::figure_palette(ppu_, xc::kBlackKey | 64, 4, nullptr, 0, 72, 90), 4);
  xc::g_frame.late_places[0] = {72, 40, 0x123, 77, 0x1AB, 5, 2};
  xc::g_frame.late_count = 1;
  xc::g_frame.drawn = true;
  for (int line = 2; line <= 71; line++) ExtraCharactersObserve(ppu_, line, nullptr);
  EXPECT_EQ(ppu_->cgram[128 + 64 + 1], uint16_t(0x7FFF & (g_rom ? (SnesRomPtr(0xC19070)[0] | SnesRomPtr(0xC19071)[0] << 8) : 0)));
  EXPECT_EQ(ppu_->oam[80], 200 << 8 | 0x10);
  ExtraCharactersObserve(ppu_, 72, nullptr);
  for (int i = 1; i < 16; i++) EXPECT_EQ(ppu_->cgram[128 + 64 + i], 0) << i;
  EXPECT_EQ(ppu_->oam[80], 77 << 8 | 0x23);
  EXPECT_EQ(ppu_->oam[81], 0x1AB | 5 << 9 | 2 << 12);
  EXPECT_TRUE(Large(ppu_, 40));
  EXPECT_EQ(XHigh(ppu_, 40), 1);
  ExtraCharactersObserve(ppu_, 91, nullptr);
  for (int i = 1; i < 16; i++) EXPECT_EQ(ppu_->cgram[128 + 64 + i], 0x100 + 128 + 64 + i) << i;
  ExtraCharactersObserve(ppu_, 224, nullptr);
  EXPECT_EQ(ppu_->oam[80], 200 << 8 | 0x10);
}

// A skin frame of character 0: the archive's frame at origin (x, y) with the
// ROM's colours (bit 15 dropped), priority 3.
TEST_F(ExtraEmit, SkinFramesDrawTheArchiveWithTheRomColours) {
  EXPECT_FALSE(ExtraEmitSkinFrame(0, 31, 0, 100, 100));  // outside the pass
  xc::g_frame.effect_ppu = ppu_;
  xc::g_frame.effect_taken = taken_;
  EXPECT_FALSE(ExtraEmitSkinFrame(0, 31, 0, 100, 100));  // art not ready
  xc::g_state.art_ready = true;
  EXPECT_FALSE(ExtraEmitSkinFrame(2, 31, 0, 100, 100));
  std::memset(xc::g_state.archive + 1024, 0xFF, 128);  // tiles $20, $21, $30, $31: colour 15
  ASSERT_TRUE(ExtraEmitSkinFrame(0, 31, 0, 100, 100));
  // The fixture's frame: a large piece at (-8, -16) -> screen (92, 84).
  ASSERT_EQ(xc::g_frame.emitted_count, 1);
  const int e = xc::g_frame.emitted_slots[0];
  EXPECT_EQ(ppu_->oam[2 * e], 84 << 8 | 92);
  EXPECT_EQ(ppu_->oam[2 * e + 1] >> 12 & 3, 3);
  const int p = ppu_->oam[2 * e + 1] >> 9 & 7;
  EXPECT_EQ(ppu_->cgram[128 + 16 * p + 15], 0x7FFF);  // the image reads $FF there
}

// With the restore list full nothing is changed, and line 224 still leaves
// the memories as they were.
TEST_F(ExtraEmit, AFullRestoreListChangesNothing) {
  Show(ppu_, 4, 0x20, true, 0x50, 1, 0x33);
  const std::vector<uint16_t> oam(ppu_->oam, ppu_->oam + 256), vram(ppu_->vram, ppu_->vram + 32768);
  xc::g_blocks.saved_count = xc::Blocks::kMaxSaved;
  Paint(0, 15, 0, 15);
  const int32_t native[1] = {4};
  EXPECT_TRUE(xc::emit(ppu_, 10, 10, 1, 0, native, 1, taken_));
  EXPECT_EQ(std::vector<uint16_t>(ppu_->oam, ppu_->oam + 256), oam);
  EXPECT_EQ(std::vector<uint16_t>(ppu_->vram, ppu_->vram + 32768), vram);
}

}  // namespace
