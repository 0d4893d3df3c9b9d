// The SDL renderer in a real X window (run under xvfb-run; skipped without an
// X display): a frame goes through the present path and the window's picture,
// read back before the present, is the frame scaled by two, every pixel of it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/config/config.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/video/renderer.h"
#include "tests/support/x_display.h"

namespace {

uint32_t *s_target;
size_t s_pitch;
void Begin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) { s_target = pixels, s_pitch = pitch; }
uint32_t Pattern(int x, int y) { return 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 255); }

TEST(SdlWindow, PresentedFrameIsReadBackFromTheWindow) {
  ASSERT_TEST_X_DISPLAY();
  ScopedVideoDriver x11("x11");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  HostGameRuntime rt{};
  rt.begin_drawing = Begin;
  quillon_host_set_runtime(&rt);
  g_config.display_aspect = 1;  // 8:7: a 512x448 window holds the frame exactly twice
  g_config.linear_filtering = false;
  g_window = SDL_CreateWindow("sdl renderer test", 512, 448, 0);
  ASSERT_NE(g_window, nullptr) << SDL_GetError();
  g_renderer_funcs = kSdlRendererFuncs;
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));

  PreparePpuFrame();
  ASSERT_EQ(s_target, g_my_pixels);
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(s_target) + y * s_pitch)[x] = Pattern(x, y);
  // A present that leaves the whole window white; the next one, whose frame
  // covers the window (so nothing is cleared first), must replace every pixel.
  quillon_set_renderer_geometry([](SDL_Renderer *r, int, int) {
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    SDL_RenderFillRect(r, nullptr);
  });
  DrawPpuFrameWithPerf();
  quillon_set_renderer_geometry(nullptr);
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
      if ((got & 0xffffff) != (Pattern(x / 2, y / 2) & 0xffffff)) bad++;
    }
  EXPECT_EQ(bad, 0);
  SDL_DestroySurface(argb);
  SDL_DestroySurface(shot);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
}

}  // namespace
