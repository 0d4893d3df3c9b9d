// The GSU running a drawing loop without end: an XOR pattern over a 64 x 64
// square (logic, shifts, COLOR, PLOT with its pixel-cache flushes, LOOP and
// a branch), from ROM at the slow clock and from the instruction cache at
// the fast one. Reports GSU instructions per second; the chip itself does
// at most 21.4 million a second (one a clock from the cache).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/fixed_iterations.h"
#include "sound/coprocessors/superfx.h"

namespace {

struct LoopingGsu {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  SuperFx *gsu;
  uint64_t now = 0;

  explicit LoopingGsu(bool cached) {
    const uint8_t program[] = {
        0x02, 0xA2, 0x00,    // $8000 cache; ibt r2, #0
        0xA1, 0x00,          // $8003 outer: ibt r1, #0
        0xAC, 0x40,          // $8005 ibt r12, #64
        0xFD, 0x0A, 0x80,    // $8007 iwt r13, #inner
        0xB1, 0x3D, 0xC2,    // $800A inner: from r1; xor r2
        0x03, 0x03,          // $800D lsr; lsr
        0x4E, 0x4C,          // $800F color; plot
        0x3C, 0x01,          // $8011 loop; nop
        0xD2,                // $8013 inc r2 (rows wrap at 256)
        0x05, 0xED, 0x01,    // $8014 bra outer; nop
    };
    for (size_t i = 0; i < sizeof program; ++i) rom[i] = program[i];
    if (!cached) rom[0] = 0x01;  // no CACHE: every fetch goes to ROM
    gsu = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    superfx_reset(gsu, 0);
    superfx_cpu_write_io(gsu, 0x303A, 0x01);
    superfx_cpu_write_io(gsu, 0x3039, cached ? 0x01 : 0x00);
    superfx_cpu_write_io(gsu, 0x301E, 0x00);
    superfx_cpu_write_io(gsu, 0x301F, 0x80);
  }
  ~LoopingGsu() { superfx_destroy(gsu); }
};

void Run(benchmark::State &state, bool cached) {
  LoopingGsu g(cached);
  for (auto _ : state) {
    g.now += 357368;  // one frame of master clocks
    superfx_sync(g.gsu, g.now);
  }
  benchmark::DoNotOptimize(g.ram.data());
  state.SetItemsProcessed(int64_t(g.gsu->instructions));
  state.counters["gsu_per_frame"] =
      benchmark::Counter(double(g.gsu->instructions) / double(state.iterations()));
}

void BM_SuperFxFromRom(benchmark::State &state) { Run(state, false); }
void BM_SuperFxFromCache(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_SuperFxFromRom)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_SuperFxFromCache)->Apply(bench_support::FixedIterationsFromEnv);

}  // namespace
