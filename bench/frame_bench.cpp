// Frames per second of the whole console (interpreter, picture processor,
// audio unit) through RtlRunFrame and the draw hook, as the host runs them:
// on a CPU-heavy program, a busy rendering program, a program whose sound CPU
// never rests under eight voices, a program waiting on BIT $4210, one in the
// sound-port handshake LDA $2140 / AND #$7F / CMP #n / BNE, a mode 5
// screen of both hi-res layers, a SuperFX plot demo copying the chip's RAM
// through general DMA, a SuperFX fill demo of 8-bit pixels whose 64 KiB
// general DMA from ROM to $2100 runs on its HDMA channel, a mode 7 floor in
// perspective through HDMA, and a picture of direct colour with HDMA's colour
// math. Real time is 60.1
// frames a second; rollback wants at least 1,200 (eight resimulated frames
// inside one).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/fixed_iterations.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/bench_programs.h"

namespace {

using test_support::AudioHeavyRom;
using test_support::BitWaitRom;
using test_support::CpuHeavyRom;
using test_support::RenderRom;

void RunFrames(benchmark::State &state, const std::vector<uint8_t> &rom) {
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) {
    state.SkipWithError("ROM did not load");
    return;
  }
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  for (int i = 0; i < 30; ++i) RtlRunFrame(0);  // past the sound program's upload
  for (auto _ : state) {
    RtlRunFrame(0);
    g_rtl_game_info->draw_ppu_frame();
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  rtl_console_shutdown();
}

void BM_FrameCpuHeavy(benchmark::State &state) { RunFrames(state, CpuHeavyRom()); }
void BM_FrameBusyRendering(benchmark::State &state) { RunFrames(state, RenderRom()); }
void BM_FrameAudioHeavy(benchmark::State &state) { RunFrames(state, AudioHeavyRom()); }
void BM_FrameBitWait(benchmark::State &state) { RunFrames(state, BitWaitRom()); }
void BM_FrameHandshake(benchmark::State &state) { RunFrames(state, test_support::HandshakeRom()); }
void BM_FrameHiRes(benchmark::State &state) { RunFrames(state, test_support::HiResRom()); }
// An assembled program's case, skipped when the build could not assemble it.
void RunAssembled(benchmark::State &state, const char *path) {
  const std::vector<uint8_t> rom = test_support::AssembledProgram(path);
  if (rom.empty()) return state.SkipWithError("the program was not assembled");
  RunFrames(state, rom);
}
void BM_FrameSuperFxDma(benchmark::State &state) { RunAssembled(state, test_support::kSuperFxDmaDemoPath); }
void BM_FrameSuperFxFill(benchmark::State &state) { RunAssembled(state, test_support::kSuperFxFillDemoPath); }
void BM_FrameMode7Hdma(benchmark::State &state) { RunAssembled(state, test_support::kMode7PerspectiveDemoPath); }
void BM_FrameHiColour(benchmark::State &state) { RunAssembled(state, test_support::kHiColourDemoPath); }
BENCHMARK(BM_FrameCpuHeavy)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameBusyRendering)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameAudioHeavy)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameBitWait)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameHandshake)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameHiRes)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameSuperFxDma)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameSuperFxFill)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameMode7Hdma)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);
BENCHMARK(BM_FrameHiColour)->Unit(benchmark::kMicrosecond)->Apply(bench_support::FixedIterationsFromEnv);

}  // namespace
