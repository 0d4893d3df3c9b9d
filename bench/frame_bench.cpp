// Frames per second of the whole console (interpreter, picture processor,
// audio unit) through RtlRunFrame and the draw hook, as the host runs them:
// on a CPU-heavy program and on a busy rendering program. Real time is 60.1
// frames a second; rollback wants at least 1,200 (eight resimulated frames
// inside one).
#include <benchmark/benchmark.h>

#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "tests/support/rom_builder.h"

namespace {

std::vector<uint8_t> Rom(const std::vector<uint8_t> &main, const std::vector<uint8_t> &nmi) {
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.code(0x008000, main);
  rom.code(0x009100, nmi);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.vector(0xFFEE, 0x9100);
  return rom.build();
}

// Arithmetic and work-RAM stores without pause, the screen in forced blank.
std::vector<uint8_t> CpuHeavyRom() {
  return Rom({0x78, 0x18, 0xFB, 0xC2, 0x30,        // sei; clc; xce; rep #$30
              0xA5, 0x10, 0x18, 0x69, 0x03, 0x00,  // loop: lda $10; clc; adc #3
              0x85, 0x10, 0xA2, 0x00, 0x00,        // sta $10; ldx #0
              0xF6, 0x20, 0xE8, 0xE8,              // inner: inc $20,x; inx; inx
              0xE0, 0x40, 0x00, 0xD0, 0xF7,        // cpx #$40; bne inner
              0x80, 0xEA},                         // bra loop
             {0x40});
}

// Mode 0 with all four backgrounds and colours from ROM, scrolled every frame
// by the NMI handler; the main program waits in WAI.
std::vector<uint8_t> RenderRom() {
  return Rom({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
              0xA9, 0x80, 0x8D, 0x00, 0x21,              // forced blank
              0x9C, 0x05, 0x21,                          // mode 0
              0xA9, 0x40, 0x8D, 0x07, 0x21, 0xA9, 0x44, 0x8D, 0x08, 0x21,  // BG1/BG2 maps
              0xA9, 0x48, 0x8D, 0x09, 0x21, 0xA9, 0x4C, 0x8D, 0x0A, 0x21,  // BG3/BG4 maps
              0x9C, 0x0B, 0x21, 0x9C, 0x0C, 0x21,        // characters at 0
              0xA9, 0x80, 0x8D, 0x15, 0x21, 0x9C, 0x16, 0x21, 0x9C, 0x17, 0x21,  // VRAM address 0
              0xA9, 0x09, 0x8D, 0x00, 0x43, 0xA9, 0x18, 0x8D, 0x01, 0x43,        // ch0: fixed, $2118/9
              0xA2, 0x00, 0x80, 0x8E, 0x02, 0x43, 0x9C, 0x04, 0x43,              // from $00:8000
              0xA2, 0x00, 0x00, 0x8E, 0x05, 0x43,                                // 65,536 bytes
              0xA9, 0x01, 0x8D, 0x0B, 0x42,                                      // go
              0x9C, 0x21, 0x21, 0xA9, 0x02, 0x8D, 0x00, 0x43, 0xA9, 0x22, 0x8D, 0x01, 0x43,  // CGRAM
              0xA2, 0x00, 0x80, 0x8E, 0x02, 0x43, 0xA2, 0x00, 0x02, 0x8E, 0x05, 0x43,
              0xA9, 0x01, 0x8D, 0x0B, 0x42,
              0xA9, 0x1F, 0x8D, 0x2C, 0x21,              // all layers on the main screen
              0xA9, 0x0F, 0x8D, 0x00, 0x21,              // screen on
              0xA9, 0x80, 0x8D, 0x00, 0x42,              // NMI on
              0x58, 0xCB, 0x80, 0xFD},                   // cli; loop: wai; bra loop
             {0xE6, 0x10, 0xA5, 0x10, 0x8D, 0x0D, 0x21, 0x9C, 0x0D, 0x21,  // inc $10; BG1 H scroll
              0x8D, 0x10, 0x21, 0x9C, 0x10, 0x21, 0x40});                   // BG2 V scroll; rti
}

void RunFrames(benchmark::State &state, const std::vector<uint8_t> &rom) {
  std::vector<uint32_t> pixels(256 * 224);
  RtlRegisterGame(rtl_interpreted_game_info());
  if (!SnesInit(rom.data(), rom.size())) {
    state.SkipWithError("ROM did not load");
    return;
  }
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  for (int i = 0; i < 10; ++i) RtlRunFrame(0);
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
BENCHMARK(BM_FrameCpuHeavy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBusyRendering)->Unit(benchmark::kMicrosecond);

}  // namespace
