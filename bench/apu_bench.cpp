// Audio-unit speed: APU cycles per second with the SPC700 running a busy
// loop and the S-DSP playing eight voices (BRR, Gaussian, ADSR, pitch
// modulation, noise, echo with FIR). The console needs 1,024,000 a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>

#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/spc.h"

namespace {

constexpr uint64_t kConsoleRate = kApuCyclesPerSecond;

void dspWrite(Apu *apu, uint8_t reg, uint8_t value) {
  apu_cpuWrite(apu, 0xF2, reg);
  apu_cpuWrite(apu, 0xF3, value);
}

void poke(Apu *apu, uint16_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) apu->ram[at++] = b;
}

// A busy sound program: arithmetic, word ops, timer polling and a call.
void loadSpcProgram(Apu *apu) {
  poke(apu, 0x1000, {
                        0x8F, 0x10, 0xFA,  // MOV $FA,#$10   timer 0 target
                        0x8F, 0x01, 0xF1,  // MOV $F1,#$01   start timer 0, hide ROM
                        0xE8, 0x00,        // MOV A,#0
                        0xBC,              // loop: INC A
                        0xC4, 0x20,        //   MOV $20,A
                        0xE4, 0xFD,        //   MOV A,$FD
                        0x7A, 0x20,        //   ADDW YA,$20
                        0xCF,              //   MUL YA
                        0x3F, 0x00, 0x11,  //   CALL $1100
                        0x2F, 0xF3,        //   BRA loop
                    });
  poke(apu, 0x1100, {
                        0x8D, 0x08,        // MOV Y,#8
                        0xF6, 0x00, 0x30,  // l: MOV A,$3000+Y
                        0x88, 0x11,        //   ADC A,#$11
                        0xD6, 0x00, 0x30,  //   MOV $3000+Y,A
                        0xFE, 0xF6,        //   DBNZ Y,l
                        0x6F,              // RET
                    });
  apu->spc->pc = 0x1000;
  apu->opcodeCyclesLeft = 0;
}

// Eight looping BRR voices at different pitches with echo.
void startEightVoices(Apu *apu) {
  // Directory at $0200: every source starts and loops at $0300.
  poke(apu, 0x0200, {0x00, 0x03, 0x00, 0x03});
  // Four BRR blocks (filters 0-3, shift 10); the last ends and loops.
  for (int b = 0; b < 4; ++b) {
    uint16_t at = static_cast<uint16_t>(0x0300 + b * 9);
    apu->ram[at] = static_cast<uint8_t>(0xA0 | b << 2 | (b == 3 ? 3 : 0));
    for (int k = 1; k < 9; ++k) apu->ram[at + k] = static_cast<uint8_t>(0x17 * (k + b) ^ 0x5C);
  }
  dspWrite(apu, 0x6C, 0x20);  // FLG: out of reset, echo writes off while setting up
  dspWrite(apu, 0x5D, 0x02);  // DIR
  dspWrite(apu, 0x6D, 0x80);  // ESA $8000
  dspWrite(apu, 0x7D, 0x02);  // EDL 2
  dspWrite(apu, 0x0D, 0x40);  // EFB
  const uint8_t fir[8] = {0x7F, 0x00, 0x10, 0xF0, 0x08, 0x00, 0xF8, 0x10};
  for (int k = 0; k < 8; ++k) dspWrite(apu, static_cast<uint8_t>(k << 4 | 0x0F), fir[k]);
  dspWrite(apu, 0x0C, 0x7F);  // MVOL
  dspWrite(apu, 0x1C, 0x7F);
  dspWrite(apu, 0x2C, 0x30);  // EVOL
  dspWrite(apu, 0x3C, 0x30);
  for (int v = 0; v < 8; ++v) {
    uint8_t base = static_cast<uint8_t>(v << 4);
    dspWrite(apu, base | 0x0, 0x40);
    dspWrite(apu, base | 0x1, 0x40);
    uint16_t pitch = static_cast<uint16_t>(0x0800 + v * 0x0300);
    dspWrite(apu, base | 0x2, static_cast<uint8_t>(pitch));
    dspWrite(apu, base | 0x3, static_cast<uint8_t>(pitch >> 8));
    dspWrite(apu, base | 0x4, 0x00);                   // SRCN 0
    dspWrite(apu, base | 0x5, v & 1 ? 0x8F : 0xFA);    // ADSR on, fast or slow attack
    dspWrite(apu, base | 0x6, 0xE0);                   // sustain level max, sustain rate 0: stays loud
    dspWrite(apu, base | 0x7, 0xDF);                   // GAIN (used when ADSR is off)
  }
  dspWrite(apu, 0x2D, 0x0C);  // PMON voices 2, 3
  dspWrite(apu, 0x3D, 0x80);  // NON voice 7
  dspWrite(apu, 0x4D, 0xFF);  // EON all
  dspWrite(apu, 0x6C, 0x1A);  // FLG: echo writes on, noise rate 26
  dspWrite(apu, 0x5C, 0x00);
  dspWrite(apu, 0x4C, 0xFF);  // KON all
}

void runBench(benchmark::State &state, bool voices, bool spcRunning) {
  Apu *apu = apu_init();
  apu_reset(apu);
  apu->iplRomVisible = false;
  loadSpcProgram(apu);
  if (voices) startEightVoices(apu);
  apu->spc->stopped = !spcRunning;
  const uint64_t chunk = kConsoleRate / 10;  // 0.1 s of audio-unit time per iteration
  uint64_t cycles = 0;
  for (auto _ : state) {
    for (uint64_t k = 0; k < chunk; ++k) apu_cycle(apu);
    dsp_advance(apu->dsp, static_cast<int>(dsp_available(apu->dsp)));  // keep the ring draining
    cycles += chunk;
    benchmark::DoNotOptimize(apu->dsp->ringWrite);
  }
  state.SetItemsProcessed(static_cast<int64_t>(cycles));
  state.counters["apu_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(cycles) / static_cast<double>(kConsoleRate), benchmark::Counter::kIsRate);
  // Sanity: the voices really played.
  if (voices) state.counters["voice0_envx"] = apu->dsp->regs[0x08];
  if (spcRunning) state.counters["spc_in_program"] = apu->spc->pc >= 0x1000 && apu->spc->pc < 0x1110 && !apu->spc->stopped;
  apu_free(apu);
}

void BM_ApuSpcAndEightVoices(benchmark::State &state) { runBench(state, true, true); }
void BM_ApuSpcOnly(benchmark::State &state) { runBench(state, false, true); }
void BM_ApuEightVoicesOnly(benchmark::State &state) { runBench(state, true, false); }

BENCHMARK(BM_ApuSpcAndEightVoices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApuSpcOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApuEightVoicesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
