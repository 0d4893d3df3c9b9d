// Draw-time edits of a line observer: an edit changes the lines drawn after
// it, and by the end of the frame the picture processor's memories are as the
// game left them, with the change counters bumped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "game/glue/draw_edits.h"
#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "ppu/ppu.h"
#include "tests/runtime/frame/frame_fixture.h"

#ifdef TINDRAL_PPU_SELFTEST
namespace {

tnd::DrawEdits s_edits;

// Turns the backdrop red below line 100 and moves the first sprite; puts both back at 224.
void RedBelowLine100(Ppu *ppu, int line, void *) {
  if (line == 100) {
    EXPECT_TRUE(tnd::draw_edit_cgram(&s_edits, ppu, 0, 0x001F));
    EXPECT_TRUE(tnd::draw_edit_oam(&s_edits, ppu, 0, 0x1234));
    EXPECT_TRUE(tnd::draw_edit_high_oam(&s_edits, ppu, 0, 0xAA));
    EXPECT_TRUE(tnd::draw_edit_vram(&s_edits, ppu, 0x100, 0xBEEF));
    EXPECT_TRUE(tnd::draw_edit_vram(&s_edits, ppu, 0x100, 0xCAFE));  // twice: the first value comes back
    EXPECT_FALSE(tnd::draw_edit_vram(&s_edits, ppu, 40000, 1));      // out of range: refused
  }
  if (line == 224) tnd::draw_edits_restore(&s_edits, ppu);
}

TEST(DrawEdits, EditsShowBelowTheirLineAndAreGoneAfterLine224) {
  std::ifstream in(TINDRAL_PPU_SELFTEST, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  tnd::clear_hooks();
  FrameConsole console(std::vector<uint8_t>(s.begin(), s.end()), &kGameInfo);
  ASSERT_TRUE(console.loaded);
  console.run(10);
  GameDrawPpuFrame();
  const std::vector<uint32_t> plain = console.pixels;
  Ppu *ppu = g_ppu;
  const std::vector<uint16_t> vram(ppu->vram, ppu->vram + 32768), cgram(ppu->cgram, ppu->cgram + 256),
      oam(ppu->oam, ppu->oam + 256);
  const std::vector<uint8_t> high(ppu->high_oam, ppu->high_oam + 32);
  const uint32_t vram_writes = ppu->vram_writes, oam_writes = ppu->oam_writes;

  tnd::set_observer(tnd::Observer::kPauseMenu, RedBelowLine100);
  tnd::set_overlay_query(tnd::OverlayQuery::kPauseMenu, [] { return true; });
  GameDrawPpuFrame();
  // Rows 0-99 are drawn before the edit, rows 100 and below after it.
  EXPECT_EQ(console.pixels[50 * 256 + 10], plain[50 * 256 + 10]);
  EXPECT_EQ(console.pixels[99 * 256 + 10], plain[99 * 256 + 10]);
  EXPECT_EQ(console.pixels[150 * 256 + 10] & 0xffffff, 0xff0000u);  // 31 red widens to 255
  EXPECT_NE(console.pixels[150 * 256 + 10], plain[150 * 256 + 10]);
  EXPECT_EQ(std::vector<uint16_t>(ppu->vram, ppu->vram + 32768), vram);
  EXPECT_EQ(std::vector<uint16_t>(ppu->cgram, ppu->cgram + 256), cgram);
  EXPECT_EQ(std::vector<uint16_t>(ppu->oam, ppu->oam + 256), oam);
  EXPECT_EQ(std::vector<uint8_t>(ppu->high_oam, ppu->high_oam + 32), high);
  EXPECT_EQ(ppu->vram_writes, vram_writes + 1);
  EXPECT_EQ(ppu->oam_writes, oam_writes + 1);
  EXPECT_EQ(s_edits.count, 0);

  // Without the observer the next picture is the game's own again.
  tnd::clear_hooks();
  GameDrawPpuFrame();
  EXPECT_EQ(console.pixels, plain);
}

}  // namespace
#endif  // TINDRAL_PPU_SELFTEST
