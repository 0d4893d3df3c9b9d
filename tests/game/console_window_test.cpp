// The program's picture in a real X window (run under xvfb-run; skipped
// without an X display): the picture-processor self-test runs through the
// console runtime the program installs, its frame goes through the present
// path of the SDL renderer, and the window's picture, read back before the
// present, is the picture processor's frame scaled by two.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "host/config/config.h"
#include "host/host_api.h"
#include "host/loop/console_runtime.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/video/renderer.h"
#include "tests/support/x_display.h"

#ifdef TINDRAL_PPU_SELFTEST
namespace {

TEST(ConsoleWindow, TheWindowShowsThePictureProcessorsFrame) {
  ASSERT_TEST_X_DISPLAY();
  std::ifstream in(TINDRAL_PPU_SELFTEST, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string rom = ss.str();

  ScopedVideoDriver x11("x11");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  quillon_desktop_apply_descriptor(&kGameHost);
  quillon_host_use_console_runtime();
  const HostGameRuntime *rt = quillon_host_runtime();
  ASSERT_TRUE(rt->init(&kGameInfo, "selftest.sfc", reinterpret_cast<const uint8_t *>(rom.data()), rom.size()));
  g_config.display_aspect = 1;  // 8:7: a 512x448 window holds the frame exactly twice
  g_config.linear_filtering = false;
  g_window = SDL_CreateWindow("console window test", 512, 448, 0);
  ASSERT_NE(g_window, nullptr) << SDL_GetError();
  g_renderer_funcs = kSdlRendererFuncs;
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));

  // Ten frames as the loop runs them: the guest frame, then its picture.
  for (int f = 0; f < 10; f++) {
    rt->run_frame(0x40000000u);
    PreparePpuFrame();
    rt->draw();
  }
  const std::vector<uint32_t> ppu(g_my_pixels, g_my_pixels + 256 * 224);
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : ppu) h = (h ^ p) * 1099511628211ull;
  EXPECT_EQ(h, 0xe02efb47ddc42c77ull);  // the PASS picture (looked at)

  SdlRenderer_CaptureNextPresent();
  DrawPpuFrameWithPerf();
  SDL_Surface *shot = SdlRenderer_TakeCapture();
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(argb, nullptr);
  ASSERT_EQ(argb->w, 512);
  ASSERT_EQ(argb->h, 448);
  int bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++) {
      uint32_t got = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch)[x];
      if ((got & 0xffffff) != (ppu[size_t(y / 2) * 256 + size_t(x / 2)] & 0xffffff)) bad++;
    }
  EXPECT_EQ(bad, 0);
  SDL_DestroySurface(argb);
  SDL_DestroySurface(shot);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  rtl_console_shutdown();
  SDL_Quit();
}

}  // namespace
#endif  // TINDRAL_PPU_SELFTEST
