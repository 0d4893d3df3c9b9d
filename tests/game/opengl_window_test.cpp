// The program's picture through the OpenGL renderer (SDL's offscreen driver,
// EGL on Mesa): the picture-processor self-test runs through the console
// runtime the program installs, and its frame, letterboxed in a wider window,
// reads back from the OpenGL window exactly as from the SDL renderer's.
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
#include "host/video/opengl_renderer.h"
#include "host/video/renderer.h"
#include "runtime/frame/rtl_game.h"

// Mesa's driver leaves an allocation behind when it is unloaded at exit.
extern "C" int __lsan_is_turned_off() { return 1; }

#ifdef TINDRAL_PPU_SELFTEST
namespace {

// The window's picture, 0x00RRGGBB, top row first.
std::vector<uint32_t> ReadSdl() {
  std::vector<uint32_t> out;
  SDL_Surface *shot = SdlRenderer_TakeCapture();
  if (!shot) return out;
  SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(shot);
  if (!argb) return out;
  for (int y = 0; y < argb->h; y++)
    for (int x = 0; x < argb->w; x++)
      out.push_back(reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch)[x] &
                    0xffffffu);
  SDL_DestroySurface(argb);
  return out;
}
std::vector<uint32_t> ReadGl() {
  int w = 0, h = 0;
  uint32_t *px = OpenGLRenderer_TakeCapture(&w, &h);
  std::vector<uint32_t> out;
  for (int i = 0; px && i < w * h; i++) out.push_back(px[i] & 0xffffffu);
  std::free(px);
  return out;
}

TEST(ConsoleOpenGL, TheSelfTestPictureMatchesTheSdlRendererInsideTheLetterbox) {
  std::ifstream in(TINDRAL_PPU_SELFTEST, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string rom = ss.str();
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  quillon_desktop_apply_descriptor(&kGameHost);
  quillon_host_use_console_runtime();
  const HostGameRuntime *rt = quillon_host_runtime();
  ASSERT_TRUE(rt->init(&kGameInfo, "selftest.sfc", reinterpret_cast<const uint8_t *>(rom.data()), rom.size()));
  g_config.display_aspect = 1;  // 8:7: 512 x 448 at x = 64 in a 640 x 448 window
  g_config.linear_filtering = false;
  ConfigSetShader(nullptr);
  for (int f = 0; f < 10; f++) {
    rt->run_frame(0x40000000u);
    PreparePpuFrame();
    rt->draw();
  }
  const std::vector<uint32_t> ppu(g_my_pixels, g_my_pixels + 256 * 224);

  g_window = SDL_CreateWindow("sdl", 640, 448, 0);
  ASSERT_NE(g_window, nullptr) << SDL_GetError();
  g_renderer_funcs = kSdlRendererFuncs;
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  SdlRenderer_CaptureNextPresent();
  DrawPpuFrameWithPerf();
  std::vector<uint32_t> sdl = ReadSdl();
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);

  g_config.output_method = 2;
  OpenGLRenderer_Create(&g_renderer_funcs);
  g_window = SDL_CreateWindow("opengl", 640, 448, SDL_WINDOW_OPENGL);
  ASSERT_NE(g_window, nullptr) << SDL_GetError();
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  OpenGLRenderer_CaptureNextPresent();
  DrawPpuFrameWithPerf();
  std::vector<uint32_t> gl = ReadGl();
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;

  ASSERT_EQ(sdl.size(), size_t(640 * 448));
  ASSERT_EQ(gl.size(), sdl.size());
  int differ = 0, wrong = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 640; x++) {
      size_t i = size_t(y) * 640 + size_t(x);
      differ += gl[i] != sdl[i];
      bool inside = x >= 64 && x < 576;
      uint32_t want = inside ? ppu[size_t(y / 2) * 256 + size_t((x - 64) / 2)] & 0xffffffu : 0u;
      wrong += gl[i] != want;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(wrong, 0);
  rtl_console_shutdown();
  SDL_Quit();
}

}  // namespace
#endif  // TINDRAL_PPU_SELFTEST
