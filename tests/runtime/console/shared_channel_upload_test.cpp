// A general DMA on a channel that HDMA also works, through a cartridge
// program run frame by frame (programs/shared_channel_upload.s): HDMA's set-up
// at the frame start ends the copy that the NMI started with a count far too
// large for vertical blank, so the screen the CPU turns on after the copy
// shows from the top of the picture.
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/rom_builder.h"

namespace {

TEST(SharedChannelUpload, TheFrameStartEndsTheCopyAndThePictureShowsWhole) {
#ifdef TINDRAL_SHARED_CHANNEL_UPLOAD
  const std::vector<uint8_t> rom = test_support::ProgramCartridge(TINDRAL_SHARED_CHANNEL_UPLOAD, "SHARED UPLOAD");
  ASSERT_FALSE(rom.empty());
  RtlRegisterGame(rtl_interpreted_game_info());
  ASSERT_TRUE(SnesInit(rom.data(), rom.size()));
  std::vector<uint32_t> pixels(256 * 224, 0);
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  for (int f = 0; f < 8; ++f) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
  }
  // Seven NMIs so far (none in the first frame), each one copy.
  EXPECT_EQ(g_ram[0x80] | g_ram[0x81] << 8, 7);
  // Every line is the white backdrop: the copy ended at line 0, and the
  // screen came on there. (Left to run its count, the copy would end about
  // 190 lines after it began, near line 157, and the lines above would be in
  // forced blank: black.)
  const uint32_t white = pixels[223 * 256 + 128] & 0xFFFFFF;
  EXPECT_NE(white, 0u);
  int black_lines = 0;
  for (int y = 0; y < 224; ++y) black_lines += (pixels[y * 256 + 128] & 0xFFFFFF) != white;
  EXPECT_EQ(black_lines, 0);
  // Each cut copy leaves the count lower by what it moved, and HDMA, whose
  // table now starts where the copy stopped (0 there), never loads it again:
  // the sixth copy runs out inside vertical blank, and the seventh starts
  // from a count of 0 (65,536 bytes), which the frame start cuts again.
  EXPECT_EQ(g_snes->dma->channel[0].dmaActive, 0);
  rtl_console_shutdown();
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

}  // namespace
