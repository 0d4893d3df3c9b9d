// Hot paths of translated code: bus accessors, the dispatcher's lookup and the
// watchdog check. Translated code makes several of these calls per guest
// instruction, so each figure is best read against the console's ~1.8 M
// instructions a second: a few tens of millions of calls a second leave room.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/dispatcher.h"
#include "runtime/console/snes.h"
#include "runtime/translated/watchdog.h"

namespace {

struct Console {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x100000, 0xEA);
  Snes *snes = nullptr;
  Console() {
    snes = snes_init(wram.data());
    g_snes = snes;
    cpu_state_init(&g_cpu, wram.data());
    cart_load(snes->cart, kCartLoRom, rom.data(), int(rom.size()), 0x2000);
  }
  ~Console() {
    g_snes = nullptr;
    snes_free(snes);
  }
};

void BM_Read8Wram(benchmark::State &state) {
  Console c;
  uint16_t a = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cpu_read8(&g_cpu, 0x7E, a++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read8Wram);

void BM_Read16Rom(benchmark::State &state) {
  Console c;
  uint16_t a = 0x8000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cpu_read16(&g_cpu, 0x81, a));
    a = uint16_t(0x8000 | (a + 2));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read16Rom);

void BM_Write16WramPaced(benchmark::State &state) {
  Console c;
  uint16_t a = 0;
  for (auto _ : state) {
    a = uint16_t(a + 2);
    cpu_write16_paced(&g_cpu, 0x7E, a, a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Write16WramPaced);

int bench_fn(CpuState *) { return 0; }

void BM_DispatchLookup(benchmark::State &state) {
  Console c;
  std::vector<CpuDispatchEntry> table(size_t(state.range(0)));
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = {uint32_t(0x008000 + i * 4), {bench_fn, bench_fn, bench_fn, bench_fn}, 0};
  }
  cpu_select_program(table.data(), uint32_t(table.size()), nullptr, 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cpu_dispatch_pc(&g_cpu, table[i].pc, g_cpu.s));
    i = (i + 97) % table.size();
  }
  cpu_dispatch_reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchLookup)->Arg(256)->Arg(16384);

void BM_WatchdogCheck(benchmark::State &state) {
  Console c;
  snes_frame_counter = 1;
  WatchdogFrameStart();
  for (auto _ : state) {
    g_cpu.master_clock += 6;
    WatchdogCheck();
  }
  watchdog_reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WatchdogCheck);

}  // namespace
