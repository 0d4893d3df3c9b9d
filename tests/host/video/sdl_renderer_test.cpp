// The SDL renderer in a real X window (run under xvfb-run; skipped without an
// X display): a frame goes through the present path and the window's picture,
// read back before the present, is the frame scaled by two, every pixel of it.
// SDL's software renderer (its dummy video driver, no display): the frame in
// a 4:3 window is stretched, each window pixel the frame pixel under its centre;
// a toast goes over the window's picture only, never into the frozen frame the
// overlays and thumbnails read, and leaves nothing behind once it is gone. A
// frame that leaves bars, one to one or stretched, straight into the window's
// surface or through a texture where the surface cannot take it, shows the
// same window: black bars, the frame at its rectangle, a window overlay on top.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/config/config.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/video/renderer.h"
#include "overlays/osd.h"
#include "tests/support/x_display.h"

namespace {

uint32_t *s_target;
size_t s_pitch;
void Begin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) { s_target = pixels, s_pitch = pitch; }
uint32_t Pattern(int x, int y) { return 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 255); }

// A present whose geometry hook paints the whole window white, so that the
// present after it shows what that one clears and draws.
void PresentAWhiteWindow() {
  quillon_set_renderer_geometry([](SDL_Renderer *r, int, int) {
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    SDL_RenderFillRect(r, nullptr);
  });
  DrawPpuFrameWithPerf();
  quillon_set_renderer_geometry(nullptr);
}

// Every pixel of the window read back in the present after this one, against
// the frame pixel `want` names for it; the number that differ.
int WindowPixelsOff(int width, int height, uint32_t (*want)(int x, int y)) {
  SdlRenderer_CaptureNextPresent();
  DrawPpuFrameWithPerf();
  SDL_Surface *shot = SdlRenderer_TakeCapture();
  if (!shot) return -1;
  SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(shot);
  if (!argb || argb->w != width || argb->h != height) return -1;
  int bad = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t got = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch)[x];
      bad += (got & 0xffffff) != (want(x, y) & 0xffffff);
    }
  SDL_DestroySurface(argb);
  return bad;
}

void FillFrame(uint32_t (*pattern)(int x, int y)) {
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(s_target) + y * s_pitch)[x] = pattern(x, y);
}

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
  FillFrame(Pattern);
  // A present that leaves the whole window white; the next one, whose frame
  // covers the window (so nothing is cleared first), must replace every pixel.
  PresentAWhiteWindow();
  EXPECT_EQ(WindowPixelsOff(512, 448, [](int x, int y) { return Pattern(x / 2, y / 2); }), 0);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
}

TEST(SdlSoftware, FourThreeWindowShowsTheFrameStretched) {
  // A hint, not the environment: SDL keeps its own copy of that once any SDL call ran.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  HostGameRuntime rt{};
  rt.begin_drawing = Begin;
  quillon_host_set_runtime(&rt);
  g_config.display_aspect = 0;  // 4:3: the 256x224 frame fills a 320x240 window
  g_config.linear_filtering = false;
  g_config.output_method = kOutputSdlSoftware;
  g_window = SDL_CreateWindow("sdl software renderer test", 320, 240, 0);
  ASSERT_NE(g_window, nullptr) << SDL_GetError();
  g_renderer_funcs = kSdlRendererFuncs;
  ASSERT_TRUE(g_renderer_funcs.Init(g_window));
  ASSERT_STREQ(SDL_GetRendererName(g_renderer), "software");

  PreparePpuFrame();
  ASSERT_EQ(s_target, g_my_pixels);
  // 256 -> 320 columns, 224 -> 240 rows; a centre on a boundary takes the left or upper pixel.
  FillFrame(Pattern);
  EXPECT_EQ(WindowPixelsOff(320, 240, [](int x, int y) { return Pattern((2 * x * 256 + 255) / 640, (2 * y * 224 + 223) / 480); }), 0);
  // The next frame, begun as the frame loop begins one, replaces the picture whole.
  PreparePpuFrame();
  FillFrame([](int x, int y) { return Pattern(255 - x, 223 - y); });
  EXPECT_EQ(WindowPixelsOff(320, 240, [](int x, int y) { return Pattern(255 - (2 * x * 256 + 255) / 640, 223 - (2 * y * 224 + 223) / 480); }), 0);

  // With a toast the window differs from the stretched frame inside the
  // toast's panel (drawn at half size two frame pixels in, so within its
  // stretched rectangle) and nowhere else; the frozen frame is the frame.
  const auto flipped = [](int x, int y) { return Pattern(255 - x, 223 - y); };
  const auto stretched = [](int x, int y) { return Pattern(255 - (2 * x * 256 + 255) / 640, 223 - (2 * y * 224 + 223) / 480); };
  snes_osd_reset();
  snes_osd_hold_ticks();
  snes_osd_push("Slot 1 saved", 0);
  const uint32_t *panel = nullptr;
  int pw = 0, ph = 0;
  ASSERT_TRUE(snes_osd_image(&panel, &pw, &ph));
  SdlRenderer_CaptureNextPresent();
  DrawPpuFrameWithPerf();
  SDL_Surface *shot = SdlRenderer_TakeCapture();
  ASSERT_NE(shot, nullptr);
  SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(shot);
  ASSERT_NE(argb, nullptr);
  int inside = 0, outside = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      const uint32_t got = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(argb->pixels) + y * argb->pitch)[x];
      if ((got & 0xffffff) == (stretched(x, y) & 0xffffff)) continue;
      const bool in = x * 256 < (2 + pw / 2) * 320 + 320 && y * 224 < (2 + ph / 2) * 240 + 240;
      (in ? inside : outside)++;
    }
  SDL_DestroySurface(argb);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  const uint32_t *frozen = quillon_frozen_frame();
  ASSERT_NE(frozen, nullptr);
  int frozen_off = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) frozen_off += frozen[y * 256 + x] != flipped(x, y);
  EXPECT_EQ(frozen_off, 0);
  // The toast gone, the window is the stretched frame again.
  snes_osd_reset();
  EXPECT_EQ(WindowPixelsOff(320, 240, stretched), 0);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  g_config.output_method = kOutputSdl;
  SDL_Quit();
}

// A window overlay: one opaque red 16 x 8 quad with its top left at (30, 100).
constexpr int kQuadX = 30, kQuadY = 100, kQuadW = 16, kQuadH = 8;
constexpr uint32_t kQuadColour = 0xffff0000u;
uint32_t s_quad[kQuadW * kQuadH];
int OneQuad(int, int, const int *, int, int, WindowOverlayQuad *quads, int max) {
  if (max < 1) return 0;
  for (uint32_t &p : s_quad) p = kQuadColour;
  quads[0] = WindowOverlayQuad{s_quad, kQuadX, kQuadY, kQuadW, kQuadH, 1, 0};
  return 1;
}

struct BarsCase {
  const char *name;
  int window_w, window_h;
  int frame_x, scale;  // where the frame's rectangle starts, and its size in frame pixels
  bool through_texture;  // a clip rectangle keeps the frame out of the window's surface
};

// The window's pixel (x, y) for s_case: the quad, a bar or the frame's pixel under it.
BarsCase s_case;
uint32_t BarsWindowPixel(int x, int y) {
  if (x >= kQuadX && x < kQuadX + kQuadW && y >= kQuadY && y < kQuadY + kQuadH) return kQuadColour;
  const int fx = x - s_case.frame_x;
  if (fx < 0 || fx >= 256 * s_case.scale) return 0xff000000u;
  return Pattern(fx / s_case.scale, y / s_case.scale);
}

TEST(SdlSoftware, FrameBesideBarsUnderOverlaysEitherWay) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  HostGameRuntime rt{};
  rt.begin_drawing = Begin;
  quillon_host_set_runtime(&rt);
  g_config.display_aspect = 1;  // 8:7: a 300 x 224 window holds the frame once with 22 columns a side
  g_config.linear_filtering = false;
  g_config.output_method = kOutputSdlSoftware;
  // 300 - 256 = 44 columns of bars, 22 a side; 600 - 2 * 256 = 88, 44 a side.
  const BarsCase cases[] = {
      {"one to one, into the surface", 300, 224, 22, 1, false},
      {"one to one, through a texture", 300, 224, 22, 1, true},
      {"doubled, into the surface", 600, 448, 44, 2, false},
      {"doubled, through a texture", 600, 448, 44, 2, true},
  };
  for (const BarsCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_window = SDL_CreateWindow("sdl software bars test", c.window_w, c.window_h, 0);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    g_renderer_funcs = kSdlRendererFuncs;
    ASSERT_TRUE(g_renderer_funcs.Init(g_window));
    ASSERT_STREQ(SDL_GetRendererName(g_renderer), "software");
    const SDL_Rect whole{0, 0, c.window_w, c.window_h};
    if (c.through_texture) {
      ASSERT_TRUE(SDL_SetRenderClipRect(g_renderer, &whole));
    }
    PreparePpuFrame();
    FillFrame(Pattern);
    // A present that leaves the whole window white: the next one clears its bars.
    PresentAWhiteWindow();
    quillon_set_window_overlay(OneQuad);
    s_case = c;
    EXPECT_EQ(WindowPixelsOff(c.window_w, c.window_h, BarsWindowPixel), 0);
    quillon_set_window_overlay(nullptr);
    g_renderer_funcs.Destroy();
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
  }
  g_config.output_method = kOutputSdl;
  g_config.display_aspect = 0;
  SDL_Quit();
}

}  // namespace
