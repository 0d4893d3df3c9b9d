// Cartridge chips' speed. SA-1: master clocks of SA-1 time per second with
// its 65816 running a busy loop over I-RAM, BW-RAM and the arithmetic unit
// (the console runs 21,477,272 a second). S-DD1: decompressed bytes per
// second for a 64 KiB block (a game moves a few KiB a frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/coprocessors/sa1.h"
#include "sound/coprocessors/sdd1.h"

namespace {

constexpr uint64_t kMasterClocksPerSecond = 21477272;
constexpr uint64_t kFrameClocks = 357368;

void BM_Sa1BusyLoop(benchmark::State &state) {
  std::vector<uint8_t> rom(0x100000, 0), bwram(0x10000, 0);
  // $8000: open I-RAM and BW-RAM; loop: INC $3000; LDA $3000; STA $2251;
  // STA $2253; STZ $2254; LDA $2306; STA $6000; BRA loop
  const uint8_t prog[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x80, 0x8D, 0x27, 0x22, 0xEE, 0x00, 0x30, 0xAD,
                          0x00, 0x30, 0x8D, 0x51, 0x22, 0x8D, 0x53, 0x22, 0x9C, 0x54, 0x22, 0xAD, 0x06, 0x23,
                          0x8D, 0x00, 0x60, 0x80, 0xE9};
  std::memcpy(rom.data(), prog, sizeof prog);
  Sa1 *s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
  sa1_cpu_write(s, 0x00, 0x2203, 0x00);
  sa1_cpu_write(s, 0x00, 0x2204, 0x80);
  sa1_cpu_write(s, 0x00, 0x2200, 0x00);
  uint64_t now = 0;
  for (auto _ : state) {
    now += kFrameClocks;
    sa1_sync(s, now);
    benchmark::DoNotOptimize(s->iram[0]);
  }
  state.counters["master_clocks_per_s"] = benchmark::Counter(double(now), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(double(now) / double(kMasterClocksPerSecond), benchmark::Counter::kIsRate);
  state.counters["sa1_instructions"] = double(sa1_instructions_executed(s));
  sa1_destroy(s);
}

void BM_Sdd1Decompress64KiB(benchmark::State &state) {
  // A stream with runs of every order: a pseudo-random bit stream.
  std::vector<uint8_t> in(70000);
  uint32_t x = 0x5DD1;
  for (auto &b : in) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  in[0] = 0x10;  // two bitplanes, context variant 1
  std::vector<uint8_t> out(65536);
  uint64_t bytes = 0;
  for (auto _ : state) {
    sdd1_decompress(out.data(), in.data(), uint32_t(in.size()), 0);
    bytes += out.size();
    benchmark::DoNotOptimize(out[65535]);
  }
  state.counters["bytes_per_s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Sa1BusyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sdd1Decompress64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
