// Interpreted 65816 instructions per second through the interpreter bridge on
// the console's real bus (memory map, page table, beam and refresh charge,
// audio pacing), with a LoROM cartridge. Hold the figure against the bare
// interpreter core on a console-like map (interp816_bench: about 90 M a second)
// and against the console's ~1.8 M instructions a second; the aim is at least
// 40 M a second, so an interpreted frame costs well under a millisecond.
// Each run is a plain bridge run that ends at the program's final RTS.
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

namespace {

// REP #$30, LDY #8, outer: LDX #$FFFF, inner: DEX, BNE inner, DEY, BNE outer, SEP #$30, RTS
// (about 1.05 M instructions).
const std::vector<uint8_t> kTight = {0xC2, 0x30, 0xA0, 0x08, 0x00, 0xA2, 0xFF, 0xFF, 0xCA,
                                     0xD0, 0xFD, 0x88, 0xD0, 0xF7, 0xE2, 0x30, 0x60};

// 16- and 8-bit work across the addressing modes with a call, stack traffic and
// a read-modify-write; M = X = 0 on entry, $60 counts the outer loops.
const std::vector<uint8_t> kMixed = {
    0xBD, 0x10, 0x00,        // 8000 LDA $0010,X
    0x18,                    // 8003 CLC
    0x69, 0x34, 0x12,        // 8004 ADC #$1234
    0x9F, 0x00, 0x20, 0x7E,  // 8007 STA $7E2000,X
    0xB1, 0x20,              // 800B LDA ($20),Y
    0x57, 0x30,              // 800D EOR [$30],Y
    0xE6, 0x40,              // 800F INC $40
    0x48,                    // 8011 PHA
    0x20, 0x40, 0x80,        // 8012 JSR $8040
    0x68,                    // 8015 PLA
    0xE2, 0x20,              // 8016 SEP #$20
    0xA5, 0x50,              // 8018 LDA $50
    0x0A,                    // 801A ASL A
    0x85, 0x51,              // 801B STA $51
    0xC2, 0x20,              // 801D REP #$20
    0xE8,                    // 801F INX
    0xE8,                    // 8020 INX
    0xE0, 0x00, 0x01,        // 8021 CPX #$0100
    0xD0, 0xDA,              // 8024 BNE $8000
    0xA2, 0x00, 0x00,        // 8026 LDX #$0000
    0xC6, 0x60,              // 8029 DEC $60
    0xD0, 0xD3,              // 802B BNE $8000
    0x60,                    // 802D RTS
};
const std::vector<uint8_t> kMixedSub = {
    0xB9, 0x00, 0x10,  // 8040 LDA $1000,Y
    0x99, 0x02, 0x10,  // 8043 STA $1002,Y
    0x60,              // 8046 RTS
};

struct Console {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes *snes = nullptr;
  Console(const std::vector<uint8_t> &main, const std::vector<uint8_t> &sub) {
    std::vector<uint8_t> rom(0x40000, 0xEA);
    std::copy(main.begin(), main.end(), rom.begin());            // $00:8000
    std::copy(sub.begin(), sub.end(), rom.begin() + 0x40);       // $00:8040
    snes = snes_init(wram.data());
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_dma = snes->dma;
    cart_load(snes->cart, kCartLoRom, rom.data(), int(rom.size()), 0);
    snes_reset(snes, true);
    cpu_state_init(&g_cpu, wram.data());
    cpu_select_interpreted_program();
  }
  ~Console() {
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    snes_free(snes);
  }
  // Native mode, the given widths, a return address for the final RTS.
  void prepare(bool wide) {
    g_cpu.flag_e = 0;
    g_cpu.flag_i = 1;
    g_cpu.flag_m = g_cpu.flag_x = wide ? 0 : 1;
    g_cpu.x = 0;
    g_cpu.y = 4;
    g_cpu.d = 0;
    g_cpu.db = 0;
    wram[0x1FE] = 0x00;
    wram[0x1FF] = 0x90;
    g_cpu.s = 0x01FD;
    wram[0x20] = 0x00;
    wram[0x21] = 0x10;
    wram[0x30] = 0x00;
    wram[0x31] = 0x30;
    wram[0x32] = 0x7E;
    wram[0x60] = 0x90;  // outer loops of the mixed program (x 2,819 instructions)
    wram[0x61] = 0x01;
  }
};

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
