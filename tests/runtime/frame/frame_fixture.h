// Runs ROM images through the interpreter-only program and the frame loop as
// the desktop host does (RtlRegisterGame, SnesInit, RtlRunFrame, the draw
// hook), with a 256x224 frame bound for drawing.
#pragma once
#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "tests/support/rom_builder.h"

class FrameConsole {
 public:
  explicit FrameConsole(const std::vector<uint8_t> &rom, const RtlGameInfo *game = rtl_interpreted_game_info())
      : pixels(256 * 224, 0) {
    RtlRegisterGame(game);
    loaded = SnesInit(rom.data(), rom.size()) != nullptr;
    if (loaded) PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderLayered);
  }
  ~FrameConsole() { rtl_console_shutdown(); }
  FrameConsole(const FrameConsole &) = delete;
  FrameConsole &operator=(const FrameConsole &) = delete;

  void run(int frames, uint32_t inputs = 0) {
    for (int i = 0; i < frames; ++i) RtlRunFrame(inputs);
  }
  // Draws the last frame and hashes its pixels (FNV-1a).
  uint64_t draw_hash() {
    g_rtl_game_info->draw_ppu_frame();
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
    return h;
  }
  // The S-DSP output ring and its write cursor, hashed.
  static uint64_t dsp_ring_hash() {
    const Dsp *d = g_snes->apu->dsp;
    uint64_t h = 1469598103934665603ull ^ d->ringWrite;
    for (const DspFrame &f : d->ring) h = (h ^ uint16_t(f.left) ^ uint32_t(uint16_t(f.right)) << 16) * 1099511628211ull;
    return h;
  }
  static uint8_t ram(uint32_t at) { return g_ram[at]; }
  static uint16_t ram16(uint32_t at) { return uint16_t(g_ram[at] | g_ram[at + 1] << 8); }

  std::vector<uint32_t> pixels;
  bool loaded = false;
};

// A LoROM image with code in bank 0: reset at $8000, NMI and IRQ handlers at
// the given addresses (native vectors).
inline std::vector<uint8_t> HandRom(const std::vector<uint8_t> &main, const std::vector<uint8_t> &irq = {0x40},
                                    const std::vector<uint8_t> &nmi = {0x40}) {
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.code(0x008000, main);
  rom.code(0x009000, irq);
  rom.code(0x009100, nmi);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEE, 0x9000);
  rom.vector(0xFFEA, 0x9100);
  return rom.build();
}

// Raster interrupts (given $4200 value: NMI, H and/or V IRQ, auto-joypad read)
// taken while the main loop reads the beam status and the joypad words.
inline std::vector<uint8_t> IrqRom(uint8_t nmitimen) {
  return HandRom({0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // sei; clc; xce; rep #$10; sep #$20
                  0xA9, 0x50, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42,  // V timer 80
                  0xA9, 0x40, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42,  // H timer 64
                  0xA9, nmitimen, 0x8D, 0x00, 0x42, 0x58,           // $4200; cli
                  0xAD, 0x12, 0x42, 0xE6, 0x20, 0xAD, 0x18, 0x42,  // loop: lda $4212; inc $20; lda $4218
                  0x85, 0x22, 0x80, 0xF4},                          // sta $22; bra loop
                 {0xAD, 0x11, 0x42, 0xE6, 0x30, 0x40},              // IRQ: lda $4211; inc $30; rti
                 {0xE6, 0x31, 0x40});                               // NMI: inc $31; rti
}
