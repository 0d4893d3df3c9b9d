// The desktop host's own share of a frame: the present path (the frame's
// rows to the texture, the on-screen notes, the scaled copy to the window and
// the present) with SDL's software renderer in a memory-only window, at
// window scales 1 and 3, in 8:7 (the frame a whole number of times) and in
// 4:3 (the program's own windows, 320x240 a scale step). The console's drawing is not in it (the begin-drawing
// call only writes a changing pattern, about what one copy of the frame costs),
// so the figure is what the host adds to every frame.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host/config/config.h"
#include "host/loop/game_runtime.h"
#include "host/loop/present.h"
#include "host/video/renderer.h"

namespace {

void Begin(uint32_t *pixels, size_t pitch, uint32_t, unsigned) {
  // A picture that changes every frame, as the console's would.
  static uint32_t n = 0;
  ++n;
  for (int y = 0; y < 224; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + y * pitch);
    for (int x = 0; x < 256; x++) row[x] = 0xff000000u | uint32_t(x + n) << 16 | uint32_t(y) << 8 | ((x ^ y) & 255);
  }
}

void BM_PresentFrame(benchmark::State &state) {
  const int scale = int(state.range(0));
  const bool four_three = state.range(1) != 0;
  // The dummy driver's window is a plain memory framebuffer: no GL library
  // (the off-screen driver's goes through a software GL) in the figure.
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  static HostGameRuntime rt{};
  rt.begin_drawing = Begin;
  quillon_host_set_runtime(&rt);
  g_config.display_aspect = four_three ? 0 : 1;  // 4:3, or 8:7 (the frame a whole number of times)
  g_config.linear_filtering = false;
  g_config.output_method = kOutputSdlSoftware;
  g_window = SDL_CreateWindow("present bench", (four_three ? 320 : 256) * scale, (four_three ? 240 : 224) * scale, 0);
  if (!g_window) {
    state.SkipWithError(SDL_GetError());
    SDL_Quit();
    return;
  }
  g_renderer_funcs = kSdlRendererFuncs;
  if (!g_renderer_funcs.Init(g_window)) {
    state.SkipWithError(SDL_GetError());
    SDL_DestroyWindow(g_window);
    SDL_Quit();
    return;
  }
  for (auto _ : state) DrawPpuFrameWithPerf();
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
}
// Arguments: the window scale, and 1 for 4:3 (0 for 8:7).
BENCHMARK(BM_PresentFrame)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
