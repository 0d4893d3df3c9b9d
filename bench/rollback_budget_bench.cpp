// The rollback budget on each of the frame benchmark's programs: restore one
// rollback blob, run 8 frames undrawn (the audio unit runs; the rollback host
// takes back what they played), and save a blob after each,
// as a rollback of 8 frames does inside one displayed frame. Aim: under 6 ms
// for every program on a loaded machine (a margin under half a 60 Hz frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/fixed_iterations.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rtl_state.h"
#include "tests/support/bench_programs.h"

namespace {

constexpr int kSpan = 8;

void Budget(benchmark::State &state, const std::vector<uint8_t> &rom) {
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) return state.SkipWithError("ROM did not load");
  for (int i = 0; i < 60; ++i) RtlRunFrame(0);
  const size_t bound = RtlRollbackSnapshotBound();
  std::vector<uint8_t> start(bound);
  std::vector<std::vector<uint8_t>> blobs(kSpan, std::vector<uint8_t>(bound));
  const size_t n = RtlRollbackSaveToMemory(start.data(), start.size());
  if (n == 0) return state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!RtlRollbackLoadFromMemory(start.data(), n)) return state.SkipWithError("restore failed");
    // As the rollback host resimulates: whole frames, the audio unit included, not presented.
    g_snes->skip_present = 1;
    for (int f = 0; f < kSpan; ++f) {
      RtlRunFrame(0);
      benchmark::DoNotOptimize(RtlRollbackSaveToMemory(blobs[f].data(), blobs[f].size()));
    }
    g_snes->skip_present = 0;
  }
  state.counters["share_of_16.7ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.0167,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rtl_console_shutdown();
}

void BM_RollbackBudgetCpuHeavy(benchmark::State &state) { Budget(state, test_support::CpuHeavyRom()); }
void BM_RollbackBudgetBusyRendering(benchmark::State &state) { Budget(state, test_support::RenderRom()); }
void BM_RollbackBudgetAudioHeavy(benchmark::State &state) { Budget(state, test_support::AudioHeavyRom()); }
void BM_RollbackBudgetBitWait(benchmark::State &state) { Budget(state, test_support::BitWaitRom()); }
void BM_RollbackBudgetHandshake(benchmark::State &state) { Budget(state, test_support::HandshakeRom()); }
void BM_RollbackBudgetHiRes(benchmark::State &state) { Budget(state, test_support::HiResRom()); }
// An assembled program's case, skipped when the build could not assemble it.
void BudgetAssembled(benchmark::State &state, const char *path) {
  const std::vector<uint8_t> rom = test_support::AssembledProgram(path);
  if (rom.empty()) return state.SkipWithError("the program was not assembled");
  Budget(state, rom);
}
void BM_RollbackBudgetSuperFxDma(benchmark::State &state) { BudgetAssembled(state, test_support::kSuperFxDmaDemoPath); }
void BM_RollbackBudgetSuperFxFill(benchmark::State &state) {
  BudgetAssembled(state, test_support::kSuperFxFillDemoPath);
}
void BM_RollbackBudgetMode7Hdma(benchmark::State &state) {
  BudgetAssembled(state, test_support::kMode7PerspectiveDemoPath);
}
void BM_RollbackBudgetHiColour(benchmark::State &state) { BudgetAssembled(state, test_support::kHiColourDemoPath); }

}  // namespace

BENCHMARK(BM_RollbackBudgetCpuHeavy)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetBusyRendering)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetAudioHeavy)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetBitWait)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetHandshake)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetHiRes)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetSuperFxDma)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetSuperFxFill)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetMode7Hdma)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_RollbackBudgetHiColour)->Unit(benchmark::kMillisecond)->Apply(bench_support::FixedIterationsFromEnv);
