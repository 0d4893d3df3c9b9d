// Snapshot and rollback round trips in memory, as run-ahead and rollback
// netplay use them: save, then load back, with the blob size reported. The
// aim is under 0.5 ms a round trip, so that eight resimulated frames and
// their snapshots fit in one 16.6 ms frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/fixed_iterations.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rtl_state.h"
#include "tests/support/bench_programs.h"

namespace {

// A LoROM cartridge with 8 KiB of battery RAM whose program keeps work RAM
// changing; the console state is the same size whatever the program does.
std::vector<uint8_t> Rom() { return test_support::SnapshotBenchRom(); }

struct Console {
  Console() {
    const std::vector<uint8_t> rom = Rom();
    RtlRegisterGame(rtl_interpreted_game_info());
    ok = SnesInit(rom.data(), rom.size()) != nullptr;
    for (int i = 0; ok && i < 30; ++i) RtlRunFrame(0);
  }
  ~Console() { rtl_console_shutdown(); }
  bool ok = false;
};

void BM_SnapshotRoundTrip(benchmark::State &state) {
  Console c;
  if (!c.ok) return state.SkipWithError("the console did not start");
  std::vector<uint8_t> buf(RtlSaveSnapshotToMemory(nullptr, 0));
  for (auto _ : state) {
    const size_t n = RtlSaveSnapshotToMemory(buf.data(), buf.size());
    if (!RtlLoadSnapshotFromMemory(buf.data(), n)) return state.SkipWithError("load failed");
  }
  state.counters["bytes"] = double(buf.size());
}
BENCHMARK(BM_SnapshotRoundTrip)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

void BM_RollbackRoundTrip(benchmark::State &state) {
  Console c;
  if (!c.ok) return state.SkipWithError("the console did not start");
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  size_t n = 0;
  for (auto _ : state) {
    n = RtlRollbackSaveToMemory(buf.data(), buf.size());
    if (!RtlRollbackLoadFromMemory(buf.data(), n)) return state.SkipWithError("load failed");
  }
  state.counters["bytes"] = double(n);
}
BENCHMARK(BM_RollbackRoundTrip)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

void BM_RollbackSave(benchmark::State &state) {
  Console c;
  if (!c.ok) return state.SkipWithError("the console did not start");
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  for (auto _ : state) benchmark::DoNotOptimize(RtlRollbackSaveToMemory(buf.data(), buf.size()));
}
BENCHMARK(BM_RollbackSave)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

// A save into the rewind ring as the desktop program keeps it: one slot after
// another of 60, each written last a whole ring ago, so that every save goes
// into memory the caches no longer hold.
void BM_RewindRingSave(benchmark::State &state) {
  Console c;
  if (!c.ok) return state.SkipWithError("the console did not start");
  constexpr int kRingSlots = 60;
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0), capacity = size + size / 8 + 4096;
  std::vector<std::vector<uint8_t>> slots(kRingSlots, std::vector<uint8_t>(capacity));
  std::vector<RtlSnapshotZeros> zeros(kRingSlots);
  int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RtlSaveSnapshotOver(slots[size_t(next)].data(), capacity, &zeros[size_t(next)]));
    next = (next + 1) % kRingSlots;
  }
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_RewindRingSave)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

// One displayed frame with two frames of run-ahead: three emulated frames, a
// rollback save and a rollback load.
void BM_RunaheadFrame(benchmark::State &state) {
  Console c;
  if (!c.ok) return state.SkipWithError("the console did not start");
  snes_runahead_set_capture([](void *, int) {}, nullptr);
  snes_runahead_set_frames(2);
  for (auto _ : state) snes_runahead_run_frame(0);
  snes_runahead_set_frames(0);
  snes_runahead_shutdown();
}
BENCHMARK(BM_RunaheadFrame)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

}  // namespace
