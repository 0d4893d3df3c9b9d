// One rollback as the console's rollback host runs it inside a frame, on a
// busy test program (mode 0 with four layers, HDMA, a V-timer IRQ, the sound
// program playing): restore a snapshot from the ring, resimulate 8 frames
// undrawn and unheard, and store the snapshot of each tick as the ring needs.
// Aim: under 8 ms, half a 60 Hz frame. The per-frame and the snapshot costs
// are measured apart as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "net/rollback/snap_ring.h"
#include "netplay/rollback_host.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/bench_programs.h"

namespace {

constexpr uint32_t kSpan = 8;

std::vector<uint8_t> ReadFile(const char *path) {
  std::vector<uint8_t> out;
  if (FILE *f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

std::vector<uint8_t> BusyRom() {
#ifdef TINDRAL_BUSY_PROGRAM
  std::vector<uint8_t> rom = ReadFile(TINDRAL_BUSY_PROGRAM);
  if (!rom.empty()) return rom;
#endif
  return test_support::RenderRom();
}

struct Match {
  Match() {
    const std::vector<uint8_t> rom = BusyRom();
    RtlRegisterGame(rtl_interpreted_game_info());
    ok = SnesInit(rom.data(), rom.size()) != nullptr;
    if (!ok) return;
    for (int i = 0; i < 120; ++i) RtlRunFrame(0xC0000000u);
    ok = snes_netplay_rb_ring_only(40) != 0;
    host = snes_netplay_rb_host_table();
    // The ring as a running match holds it: a snapshot of every tick.
    for (uint32_t t = 0; ok && t <= kSpan; t++) {
      ok = host.snap_save(nullptr, t) == 1;
      RtlRunFrame(0xC0000000u);
    }
  }
  ~Match() {
    snes_netplay_rb_reset_for_tests();
    rtl_console_shutdown();
  }
  bool ok = false;
  RNetRbHost host{};
};

void BM_Rollback8Frames(benchmark::State &state) {
  Match m;
  if (!m.ok) return state.SkipWithError("the console did not start");
  for (auto _ : state) {
    m.host.resim_begin(nullptr);
    if (!m.host.snap_load(nullptr, 0)) return state.SkipWithError("restore failed");
    for (uint32_t t = 1; t <= kSpan; t++) {
      m.host.run_tick(nullptr, t);
      m.host.snap_save(nullptr, t);
    }
    m.host.resim_end(nullptr);
  }
  state.counters["frames"] = kSpan;
}

void BM_ResimulatedFrame(benchmark::State &state) {
  Match m;
  if (!m.ok) return state.SkipWithError("the console did not start");
  m.host.resim_begin(nullptr);
  for (auto _ : state) m.host.run_tick(nullptr, 1);
  m.host.resim_end(nullptr);
}

void BM_RingSnapshot(benchmark::State &state) {
  Match m;
  if (!m.ok) return state.SkipWithError("the console did not start");
  uint32_t t = 100;
  for (auto _ : state) m.host.snap_save(nullptr, t++);
  uint64_t size = 0;
  rbe_snap_ring_peek(snes_netplay_rb_ring(), t - 1, &size);
  state.counters["bytes"] = double(size);
}

void BM_RingRestore(benchmark::State &state) {
  Match m;
  if (!m.ok) return state.SkipWithError("the console did not start");
  for (auto _ : state)
    if (!m.host.snap_load(nullptr, 0)) return state.SkipWithError("restore failed");
}

}  // namespace

BENCHMARK(BM_Rollback8Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResimulatedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingRestore)->Unit(benchmark::kMicrosecond);
