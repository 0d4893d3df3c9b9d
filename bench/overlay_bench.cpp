// Per-frame cost of the host's software picture work: the frame blender and the
// flash guard on a console frame, the nearest-sampling upscale to a 1080p window,
// and the on-screen display's panel blended over it. A frame is due every 16.7 ms
// (60.1 per second); "share_of_16.7ms" is the part of that one call takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/video/flash_guard.h"
#include "host/video/frame_blend.h"
#include "overlays/osd.h"
#include "overlays/overlay_blit.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0988;

std::vector<uint32_t> TestFrame(int w, int h, uint32_t seed) {
  std::vector<uint32_t> f(size_t(w) * h);
  for (size_t i = 0; i < f.size(); ++i) f[i] = 0xFF000000u | uint32_t(i * 2654435761u + seed) >> 8;
  return f;
}

void Budget(benchmark::State &state) {
  state.counters["share_of_16.7ms"] = benchmark::Counter(double(state.iterations()) * kFrameSeconds,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameBlend(benchmark::State &state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  RecompFrameBlend *b = recomp_frame_blend_create();
  std::vector<uint32_t> a = TestFrame(w, h, 1), c = TestFrame(w, h, 2), frame;
  int i = 0;
  for (auto _ : state) {
    frame = (i++ & 1) ? a : c;  // a fresh frame each time, as the picture processor gives
    benchmark::DoNotOptimize(recomp_frame_blend_apply(b, frame.data(), w, h, size_t(w) * 4));
  }
  state.SetItemsProcessed(state.iterations() * w * h);
  Budget(state);
  recomp_frame_blend_destroy(b);
}
BENCHMARK(BM_FrameBlend)->Args({256, 224})->Args({512, 448});

void BM_FlashGuardLimiting(benchmark::State &state) {
  const int w = 256, h = 224;
  RecompFlashGuard *g = recomp_flash_guard_create();
  std::vector<uint32_t> dark(size_t(w) * h, 0xFF141414u), bright(size_t(w) * h, 0xFFDCDCDCu), frame;
  int i = 0;
  for (auto _ : state) {
    frame = (i++ & 1) ? dark : bright;  // a flash every frame: the slow path each time
    benchmark::DoNotOptimize(recomp_flash_guard_apply(g, frame.data(), w, h, size_t(w) * 4));
  }
  state.SetItemsProcessed(state.iterations() * w * h);
  Budget(state);
  recomp_flash_guard_destroy(g);
}
BENCHMARK(BM_FlashGuardLimiting);

void BM_UpscaleTo1080p(benchmark::State &state) {
  std::vector<uint32_t> src = TestFrame(256, 224, 3), dst(size_t(1440) * 1080);
  for (auto _ : state) {
    snes_ovl_upscale_frame(dst.data(), 1440 * 4, 1440, 1080, src.data(), 256 * 4, 256, 224);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1440 * 1080);
  Budget(state);
}
BENCHMARK(BM_UpscaleTo1080p);

void BM_OsdPanelOverFrame(benchmark::State &state) {
  snes_osd_set_turbo(1);
  snes_osd_push("Slow PC: skipping frames to keep up with the host", 1 << 30);
  std::vector<uint32_t> frame = TestFrame(1440, 1080, 4);
  for (auto _ : state) {
    const uint32_t *px;
    int w, h;
    snes_osd_image(&px, &w, &h);
    snes_ovl_blit_panel_rect(frame.data(), 1440 * 4, 1440, 1080, px, w, h, 8, 8, w, h);
    benchmark::ClobberMemory();
  }
  Budget(state);
  snes_osd_reset();
}
BENCHMARK(BM_OsdPanelOverFrame);

}  // namespace
