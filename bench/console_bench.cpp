// The console core's hot paths: a whole beam frame with HDMA on four channels
// (frames per second, against the console's 60.1), and work-RAM and register
// accesses through the memory map.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/translated/cpu_state.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"

namespace {

struct BenchConsole {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes *s;
  BenchConsole() {
    s = snes_init(wram.data());
    g_snes = s;
    cpu_state_init(&g_cpu, wram.data());
    snes_reset(s, true);
  }
  ~BenchConsole() {
    g_snes = nullptr;
    snes_free(s);
  }
};

void BM_BeamFrameWithHdma(benchmark::State &state) {
  BenchConsole c;
  // Four direct channels writing scroll registers every line from repeat tables.
  uint8_t *t = c.wram.data() + 0x1000;
  for (int k = 0, i = 0; i < 2; ++i) {
    t[k++] = 0xF0;
    for (int j = 0; j < 112 * 2; ++j) t[k++] = static_cast<uint8_t>(j);
  }
  for (int ch = 0; ch < 4; ++ch) {
    const uint16_t base = static_cast<uint16_t>(0x4300 + 0x10 * ch);
    snes_write(c.s, base + 0, 0x02);                                // mode 2: two bytes to one register
    snes_write(c.s, base + 1, static_cast<uint8_t>(0x0D + 2 * ch));  // BGnHOFS
    snes_write(c.s, base + 2, 0x00);
    snes_write(c.s, base + 3, 0x10);
    snes_write(c.s, base + 4, 0x7E);
  }
  snes_writeReg(c.s, 0x420C, 0x0F);
  for (auto _ : state) benchmark::DoNotOptimize(snes_advance_master_cycles(c.s, kSnesClocksPerFrame));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeamFrameWithHdma);

void BM_WorkRamReadWrite(benchmark::State &state) {
  BenchConsole c;
  uint32_t a = 0;
  for (auto _ : state) {
    snes_write(c.s, 0x7E0000 | (a & 0xFFFF), static_cast<uint8_t>(a));
    benchmark::DoNotOptimize(snes_read(c.s, 0x000000 | (a & 0x1FFF)));
    ++a;
  }
  state.counters["accesses/s"] =
      benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkRamReadWrite);

void BM_MultiplyDivide(benchmark::State &state) {
  BenchConsole c;
  uint8_t v = 1;
  for (auto _ : state) {
    snes_write(c.s, 0x004202, v);
    snes_write(c.s, 0x004203, static_cast<uint8_t>(v + 1));
    snes_write(c.s, 0x004206, v);
    benchmark::DoNotOptimize(snes_read(c.s, 0x004214));
    ++v;
  }
}
BENCHMARK(BM_MultiplyDivide);

}  // namespace
