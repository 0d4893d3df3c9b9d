// The benchmarks' two HDMA pictures, drawn as the host draws them: the mode 7
// floor in perspective (M7A and M7D from a table on every line) and the
// direct-colour picture under a fixed colour that HDMA sets on every line.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/rom_builder.h"

namespace {

std::vector<uint32_t> last_picture(const char *path, int frames) {
  const std::vector<uint8_t> rom = test_support::ReadFileBytes(path, 1 << 20);
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (rom.empty() || !SnesInit(rom.data(), rom.size())) return {};
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  for (int f = 0; f < frames; ++f) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
  }
  rtl_console_shutdown();
  return pixels;
}

int colour_changes_along(const std::vector<uint32_t> &p, int y) {
  int n = 0;
  for (int x = 1; x < 256; ++x) n += (p[y * 256 + x] & 0xFFFFFF) != (p[y * 256 + x - 1] & 0xFFFFFF);
  return n;
}

TEST(HdmaPictures, TheMode7FloorShrinksDownTheScreen) {
#ifdef TINDRAL_MODE7_PERSPECTIVE_DEMO
  const std::vector<uint32_t> p = last_picture(TINDRAL_MODE7_PERSPECTIVE_DEMO, 40);
  ASSERT_FALSE(p.empty());
  // Line 10 steps 48 * 256 / 26 = 472/256 (1.8) texels a pixel, line 220 steps
  // 12288 / 236 = 52/256 (0.2): a texel there covers about five pixels, so the
  // noise of the pixels changes colour far less often along the line.
  const int top = colour_changes_along(p, 10), bottom = colour_changes_along(p, 220);
  EXPECT_GT(top, 150);
  EXPECT_LT(bottom, 70);
  EXPECT_GT(top, 3 * bottom);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

TEST(HdmaPictures, TheDirectColourPictureTakesHdmasFixedColourOnEveryLine) {
#ifdef TINDRAL_HICOLOUR_DEMO
  const std::vector<uint32_t> p = last_picture(TINDRAL_HICOLOUR_DEMO, 40);
  ASSERT_FALSE(p.empty());
  std::set<uint32_t> colours;
  for (uint32_t c : p) colours.insert(c & 0xFFFFFF);
  // 256 direct colours, with each band of 8 lines' fixed colour added: several
  // times what one palette shows (clamped sums meet, so not all 28 x 256).
  EXPECT_GT(colours.size(), 1000u);
  // The fixed colour's red is line / 8 and its blue 31 - line / 8: the sums
  // saturate towards red at the bottom and blue at the top.
  auto mean = [&](int y0, int shift) {
    double sum = 0;
    for (int y = y0; y < y0 + 16; ++y)
      for (int x = 0; x < 256; ++x) sum += (p[y * 256 + x] >> shift) & 0xFF;
    return sum / (16 * 256);
  };
  const int kRed = 16, kBlue = 0;  // the host's 32-bit pixels: 0x00RRGGBB
  EXPECT_GT(mean(200, kRed), mean(8, kRed) + 40);
  EXPECT_GT(mean(8, kBlue), mean(200, kBlue) + 40);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

}  // namespace
