// Time to render one full 224-line frame of a busy scene: four background layers,
// 128 sprites of 32x32 and colour math with a sub screen. The console shows a frame
// every 16.7 ms; "budget" is the share of that the renderer takes.
#include <benchmark/benchmark.h>

#include "bench/fixed_iterations.h"
#include "tests/ppu/ppu_render_scene.h"

namespace {

using namespace scene;

// mode 0: four 2-bit layers; mode 1: BG1/BG2 at 4 bits, BG3 at 2 bits with BG4 absent;
// mode 3: BG1 at 8 bits, BG2 at 4; mode 4: BG1 at 8 bits and BG2 at 2, both with
// offset-per-tile from BG3's map (every third column moved, alternately across and down);
// mode 5: the hi-res BG1 at 4 bits and BG2 at 2; mode 6: the hi-res BG1 alone with
// offset-per-tile (every third column moved across and down).
PpuPtr BusyScene(int mode) {
  PpuPtr p = NewPpu();
  NicePalette(p.get());
  StandardLayout(p.get());
  p->bgmode = static_cast<uint8_t>(mode);
  const bool hires = mode == 5 || mode == 6;
  const int bg1 = hires ? 4 : mode >= 3 ? 8 : mode == 0 ? 2 : 4;
  const int bg2 = mode == 4 || mode == 0 || mode == 5 ? 2 : 4;
  const int bpp[4] = {bg1, bg2, 2, 2};
  for (int l = 0; l < 4; ++l) {
    StandardTiles(p.get(), l, bpp[l]);
    FillMap(p.get(), MapBaseOf(l), [l](int x, int y) {
      return MapEntry(1 + (x * 3 + y * 5 + l) % 5, (x + l) & 7, ((x ^ y ^ l) & 3) == 0, x & 1, y & 2);
    });
    p->hscroll[l] = static_cast<uint16_t>(13 * l + 3);
    p->vscroll[l] = static_cast<uint16_t>(7 * l);
  }
  if (mode == 4)
    FillMap(p.get(), MapBaseOf(2), [](int x, int y) {
      if (y != 0 || x % 3) return uint16_t(0);
      return static_cast<uint16_t>(0x6000 | ((x & 2) ? 0x8000 | (x * 5) : (x * 24) & 0x3F8));
    });
  if (mode == 6)
    FillMap(p.get(), MapBaseOf(2), [](int x, int y) {
      if (y > 1 || x % 3) return uint16_t(0);
      return static_cast<uint16_t>(0x2000 | (y == 0 ? (x * 24) & 0x3F8 : (x * 5) & 0x3FF));
    });
  SpriteSheet(p.get());
  p->obsel = 0x22;  // 8 and 32
  for (int i = 0; i < 128; ++i) SetSprite(p.get(), i, (i * 37) % 288 - 16, (i * 7) % 208, (i * 4) & 0xFF, i & 7, i & 3, true);
  p->tm = 0x13;  // BG1, BG2, sprites
  p->ts = 0x0C;  // BG3, BG4 on the sub screen
  p->cgwsel = 0x02;
  p->cgadsub = 0x53;  // add half for BG1, BG2 and sprites
  p->fixed_color = Rgb(4, 4, 8);
  return p;
}

// Mode 7: a rotated, scaled plane with the same sprites and colour math.
PpuPtr BusyMode7() {
  PpuPtr p = BusyScene(1);
  for (int i = 0; i < 16384; ++i) p->vram[i] = static_cast<uint16_t>((i * 73 % 255 + 1) << 8 | ((i ^ (i >> 7)) & 3));
  p->bgmode = 7;
  p->m7matrix[0] = 0xE0;
  p->m7matrix[1] = 0x40;
  p->m7matrix[2] = -0x40;
  p->m7matrix[3] = 0xE0;
  p->tm = 0x11;
  p->ts = 0x00;
  p->cgwsel = 0x00;
  p->cgadsub = 0x51;  // half of the fixed colour over the plane and sprites
  return p;
}

void RenderFrame(benchmark::State& state, int mode, uint32_t flags = kPpuRenderLayered) {
  PpuPtr p = mode == 7 ? BusyMode7() : BusyScene(mode);
  Frame f;
  PpuBeginDrawing(p.get(), f.px.data(), 1024, flags);
  for (auto _ : state) {
    for (int l = 0; l <= 224; ++l) ppu_runLine(p.get(), l);
    benchmark::DoNotOptimize(f.px.data());
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Seconds per frame divided by the 16.7 ms frame period: the share of real time used.
  state.counters["share_of_16.7ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.0167,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderBusyFrame_Mode0FourLayers(benchmark::State& state) { RenderFrame(state, 0); }
void BM_RenderBusyFrame_Mode1(benchmark::State& state) { RenderFrame(state, 1); }
void BM_RenderBusyFrame_Mode3EightBit(benchmark::State& state) { RenderFrame(state, 3); }
void BM_RenderBusyFrame_Mode4EightBitOffsetPerTile(benchmark::State& state) { RenderFrame(state, 4); }
void BM_RenderBusyFrame_Mode5HiRes(benchmark::State& state) { RenderFrame(state, 5); }
void BM_RenderBusyFrame_Mode6HiResOffsetPerTile(benchmark::State& state) { RenderFrame(state, 6); }
void BM_RenderBusyFrame_Mode7(benchmark::State& state) { RenderFrame(state, 7); }
// The per-pixel fallback (render_flags bit 0 clear) on the same mode 1 scene.
void BM_RenderBusyFrame_Mode1Legacy(benchmark::State& state) { RenderFrame(state, 1, 0); }

}  // namespace

BENCHMARK(BM_RenderBusyFrame_Mode0FourLayers)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode1)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode3EightBit)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode4EightBitOffsetPerTile)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode5HiRes)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode6HiResOffsetPerTile)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode7)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RenderBusyFrame_Mode1Legacy)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
