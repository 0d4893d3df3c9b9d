// S-DSP alone with all eight voices busy: looping BRR samples through every
// filter, ADSR and GAIN envelopes, pitch modulation, one noise voice, and the
// echo with an 8-tap FIR writing back into audio RAM. Reports output frames
// per second and the audio-unit cycles they stand for (one frame per 32
// cycles), to hold against the 1,024,000 cycles a second the console needs.
// Two more cases show the cost of silence: only voices 0-3 keyed on (the
// other four silent, as most of the time in play), and the state reset
// leaves (soft reset, every voice silent, echo writes off), which is where a
// sound program idles in the boot ROM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "runtime/base/env_switch.h"
#include "sound/dsp.h"
#include "sound/dsp_shadow.h"

namespace {

struct BusyDsp {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  Dsp *dsp;

  // keyOn: the voices keyed on; with `idle` the S-DSP stays as reset left it.
  explicit BusyDsp(bool shadow, uint8_t keyOn = 0xFF, bool idle = false) {
    if (shadow) setenv("QUILLON_AUDIO_SHADOW", "1", 1);
    else unsetenv("QUILLON_AUDIO_SHADOW");
    env_switch_reset();
    dsp = dsp_init(ram.data());
    unsetenv("QUILLON_AUDIO_SHADOW");
    env_switch_reset();
    dsp_reset(dsp);
    if (idle) return;
    // One frame in reset first, as on the console: soft reset leaves every
    // voice released and silent, so only the keyed-on voices play.
    dsp_cycle(dsp);
    // Directory at $0200; sources 0-3 are two-block loops using filters 0-3.
    for (int s = 0; s < 4; s++) {
      uint16_t start = uint16_t(0x1000 + s * 0x40), loop = uint16_t(start + 9);
      uint8_t *d = &ram[0x0200 + s * 4];
      d[0] = uint8_t(start), d[1] = uint8_t(start >> 8), d[2] = uint8_t(loop), d[3] = uint8_t(loop >> 8);
      for (int blk = 0; blk < 2; blk++) {
        uint8_t *b = &ram[start + blk * 9];
        b[0] = uint8_t((s == 0 ? 11 : 8) << 4 | s << 2 | (blk == 1 ? 3 : 0));
        for (int i = 1; i < 9; i++) b[i] = uint8_t(0x17 * (i + s) + blk * 0x35);
      }
    }
    write(0x5D, 0x02);
    for (int v = 0; v < 8; v++) {
      write(uint8_t(v * 16 + 0), uint8_t(0x20 + v * 3));
      write(uint8_t(v * 16 + 1), uint8_t(0x30 - v * 3));
      write(uint8_t(v * 16 + 2), uint8_t(0x37 * v));
      write(uint8_t(v * 16 + 3), uint8_t(0x06 + v));
      write(uint8_t(v * 16 + 4), uint8_t(v & 3));
      write(uint8_t(v * 16 + 5), uint8_t(v & 1 ? 0x00 : 0xCE));  // odd voices use GAIN
      write(uint8_t(v * 16 + 6), 0xE0);
      write(uint8_t(v * 16 + 7), uint8_t(0xC0 | (20 + v)));       // increasing GAIN
      write(uint8_t(v * 16 + 0x0F), uint8_t(v == 7 ? 0x50 : 0x08));
    }
    write(0x0C, 0x60);
    write(0x1C, 0x60);
    write(0x2C, 0x28);
    write(0x3C, 0x28);
    write(0x0D, 0x30);
    write(0x2D, 0x22);  // voices 1 and 5 modulated by their predecessors
    write(0x3D, 0x40);  // voice 6 plays noise
    write(0x4D, 0xFF);
    write(0x6D, 0x80);
    write(0x7D, 0x04);
    write(0x6C, 0x1A);  // echo writes on, noise rate 26
    write(0x4C, keyOn);
  }
  ~BusyDsp() { dsp_free(dsp); }
  void write(uint8_t r, uint8_t v) { dsp_write(dsp, r, v); }
};

void run(benchmark::State &state, bool shadow, uint8_t keyOn = 0xFF, bool idle = false) {
  BusyDsp b(shadow, keyOn, idle);
  int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; i++) dsp_cycle(b.dsp);
    dsp_trimSamples(b.dsp, 0);  // the consumer keeps up
    frames += 4096;
  }
  benchmark::DoNotOptimize(b.ram.data());
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["audio_cycles/s"] = benchmark::Counter(double(frames) * 32, benchmark::Counter::kIsRate);
  // Multiples of the 1,024,000 audio cycles a second the console needs.
  state.counters["x_realtime"] = benchmark::Counter(double(frames) * 32 / 1024000.0, benchmark::Counter::kIsRate);
}

void BM_DspEightVoices(benchmark::State &state) { run(state, false); }
void BM_DspEightVoicesWithShadowMixer(benchmark::State &state) { run(state, true); }
void BM_DspFourVoices(benchmark::State &state) { run(state, false, 0x0F); }
void BM_DspSilentAfterReset(benchmark::State &state) { run(state, false, 0, true); }

}  // namespace

BENCHMARK(BM_DspEightVoices);
BENCHMARK(BM_DspEightVoicesWithShadowMixer);
BENCHMARK(BM_DspFourVoices);
BENCHMARK(BM_DspSilentAfterReset);
