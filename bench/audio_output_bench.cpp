// Audio output speed: device frames rendered per second by RtlRenderAudio at
// 48,000 Hz, resampling the console's ring with the MSU-1 ring empty and eight
// mod voices playing. A device needs 48,000 a second; the callback holds the
// APU mutex for the whole call, so this is also how long the emulation thread
// can be kept waiting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "runtime/console/audio_output.h"
#include "runtime/console/mod_audio.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"
#include "sound/dsp.h"

namespace {

void BM_RenderAudio(benchmark::State &state) {
  std::vector<uint8_t> wram(kSnesWramSize, 0);
  Snes *snes = snes_init(wram.data());
  g_snes = snes;
  cpu_state_init(&g_cpu, wram.data());
  snes_reset(snes, true);
  Dsp *dsp = snes->apu->dsp;
  RtlSetAudioOutputRate(48000);
  rtl_audio_output_reset();
  const int voices = int(state.range(0));
  std::vector<int16_t> clip(4096);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = int16_t(8000 * std::sin(double(i) * 0.05));
  const uint32_t id = snes_mod_audio_register_pcm_s16(clip.data(), uint32_t(clip.size()), 22050, 1);
  for (int v = 0; v < voices; ++v) snes_mod_audio_play_loop(id, 50, 0, 0);
  std::vector<int16_t> out(2 * 512);
  uint32_t n = 0;
  for (auto _ : state) {
    // The producer keeps the ring at the renderer's target.
    while (dsp_available(dsp) < kRenderTargetFill) {
      const int16_t s = int16_t(10000 * std::sin(double(n++) * 0.2));
      dsp->ring[dsp->ringWrite & kDspRingMask] = DspFrame{s, s};
      ++dsp->ringWrite;
    }
    RtlRenderAudio(out.data(), 512, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * 512, benchmark::Counter::kIsRate);
  state.counters["x_realtime_48k"] =
      benchmark::Counter(double(state.iterations()) * 512 / 48000.0, benchmark::Counter::kIsRate);
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(id);
  g_snes = nullptr;
  snes_free(snes);
}
BENCHMARK(BM_RenderAudio)->Arg(0)->Arg(8);

}  // namespace
