// Interpreted 65816 instructions per second through the interpreter bridge on
// the console's real bus (memory map, page table, beam and refresh charge,
// audio pacing), with a LoROM cartridge. Hold the figure against the bare
// interpreter core on a console-like map (interp816_bench: about 90 M a second)
// and against the console's ~1.8 M instructions a second; the aim is at least
// 40 M a second, so an interpreted frame costs well under a millisecond.
// A plain run ends at the program's final RTS; an until-quiescent run returns
// to an idle loop and ends there once the loop is quiescent.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/dispatcher.h"
#include "runtime/translated/translated_program.h"
#include "tests/support/bench_programs.h"

namespace {

const std::vector<uint8_t> &kTight = test_support::BridgeTightProgram();
const std::vector<uint8_t> &kMixed = test_support::BridgeMixedProgram();
const std::vector<uint8_t> &kMixedSub = test_support::BridgeMixedSubroutine();

using Console = test_support::BridgeBenchConsole;

void Run(benchmark::State &state, const std::vector<uint8_t> &main, const std::vector<uint8_t> &sub, bool wide,
         bool until_quiescent, bool audio = true) {
  // Without audio the figure is the bridge's own: the audio unit's catch-up
  // (about a quarter of the time with it) is skipped.
  if (audio) unsetenv("QUILLON_INTERP_NOAPU");
  else setenv("QUILLON_INTERP_NOAPU", "1", 1);
  env_switch_reset();
  Console con(main, sub);
  const uint64_t steps0 = g_interp_bridge_steps;
  const uint64_t master0 = g_cpu.master_clock;
  for (auto _ : state) {
    con.prepare(wide);
    const int r = until_quiescent ? interp_bridge_run_until_quiescent(&g_cpu, 0x008000)
                                  : interp_bridge_run(&g_cpu, 0x008000);
    benchmark::DoNotOptimize(r);
  }
  const double steps = double(g_interp_bridge_steps - steps0);
  state.counters["insn_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.counters["insn_per_run"] = steps / double(state.iterations());
  // Guest time simulated per second of host time, in console frames (60.1 a second in real time).
  const double frames = double(g_cpu.master_clock - master0) / double(kSnesClocksPerFrame);
  state.counters["guest_frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(steps / 1.8e6, benchmark::Counter::kIsRate);
}

void BM_Bridge_TightLoop(benchmark::State &s) { Run(s, kTight, {}, false, false); }
void BM_Bridge_MixedProgram(benchmark::State &s) { Run(s, kMixed, kMixedSub, true, false); }
void BM_Bridge_TightLoop_UntilQuiescent(benchmark::State &s) { Run(s, kTight, {}, false, true); }
void BM_Bridge_MixedProgram_UntilQuiescent(benchmark::State &s) { Run(s, kMixed, kMixedSub, true, true); }

void BM_Bridge_TightLoop_NoAudio(benchmark::State &s) { Run(s, kTight, {}, false, false, false); }
void BM_Bridge_MixedProgram_NoAudio(benchmark::State &s) { Run(s, kMixed, kMixedSub, true, false, false); }

BENCHMARK(BM_Bridge_TightLoop_NoAudio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_MixedProgram_NoAudio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_TightLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_MixedProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_TightLoop_UntilQuiescent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_MixedProgram_UntilQuiescent)->Unit(benchmark::kMillisecond);

}  // namespace
