// The benchmarks' guest programs, shared with the tests that check them: the
// frame benchmark's CPU-heavy loop of arithmetic and work-RAM stores and its
// busy rendering driven by the NMI handler, the snapshot benchmark's program,
// and the interpreter bridge benchmark's routines with the cartridge image
// they run from. A test checks that none of them ever executes BRK (a branch
// that lands on an operand byte sends a program off the rails).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/dispatcher.h"
#include "tests/support/rom_builder.h"

namespace test_support {

// Assembled test programs a benchmark runs when the build assembled them
// (their paths come from the build; null when it could not).
#ifdef TINDRAL_SUPERFX_DMA_DEMO
inline const char *const kSuperFxDmaDemoPath = TINDRAL_SUPERFX_DMA_DEMO;
#else
inline const char *const kSuperFxDmaDemoPath = nullptr;
#endif
#ifdef TINDRAL_SUPERFX_FILL_DEMO
inline const char *const kSuperFxFillDemoPath = TINDRAL_SUPERFX_FILL_DEMO;
#else
inline const char *const kSuperFxFillDemoPath = nullptr;
#endif
#ifdef TINDRAL_MODE7_PERSPECTIVE_DEMO
inline const char *const kMode7PerspectiveDemoPath = TINDRAL_MODE7_PERSPECTIVE_DEMO;
#else
inline const char *const kMode7PerspectiveDemoPath = nullptr;
#endif
#ifdef TINDRAL_HICOLOUR_DEMO
inline const char *const kHiColourDemoPath = TINDRAL_HICOLOUR_DEMO;
#else
inline const char *const kHiColourDemoPath = nullptr;
#endif

// The whole image of an assembled program with its own header; empty when absent.
inline std::vector<uint8_t> AssembledProgram(const char *path) {
  return path ? ReadFileBytes(path, size_t(1) << 22) : std::vector<uint8_t>{};
}

// Appends bytes one by one: g++ 12 sees a range insert into these small
// vectors, inlined into the programs, as writing past their end.
inline void AppendBytes(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) {
  for (uint8_t b : bytes) to.push_back(b);
}

inline std::vector<uint8_t> BenchRom(const std::vector<uint8_t> &main, const std::vector<uint8_t> &nmi) {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.code(0x008000, main);
  rom.code(0x009100, nmi);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.vector(0xFFEE, 0x9100);
  return rom.build();
}

// Arithmetic and work-RAM stores without pause; the screen is left as reset
// leaves it (on, at brightness 0), so every line is drawn black.
inline std::vector<uint8_t> CpuHeavyRom() {
  return BenchRom({0x78, 0x18, 0xFB, 0xC2, 0x30,        // sei; clc; xce; rep #$30
                   0xA5, 0x10, 0x18, 0x69, 0x03, 0x00,  // loop: lda $10; clc; adc #3
                   0x85, 0x10, 0xA2, 0x00, 0x00,        // sta $10; ldx #0
                   0xF6, 0x20, 0xE8, 0xE8,              // inner: inc $20,x; inx; inx
                   0xE0, 0x40, 0x00, 0xD0, 0xF7,        // cpx #$40; bne inner
                   0x80, 0xEA},                         // bra loop
                  {0x40});
}

// Mode 0 with all four backgrounds and colours from ROM, scrolled every frame
// by the NMI handler; the main program waits in WAI.
inline std::vector<uint8_t> RenderRom() {
  return BenchRom({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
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
                   0x8D, 0x10, 0x21, 0x9C, 0x10, 0x21, 0x40});                 // BG2 V scroll; rti
}

// The sound program of AudioHeavyRom, uploaded to $0200 of the audio unit's RAM
// (code, then the sample directory at $0400 and the sample at $0500):
// eight voices keyed on a looping square wave at eight pitches, then an
// arithmetic loop over its direct page that never pauses.
inline std::vector<uint8_t> AudioHeavySpcImage() {
  std::vector<uint8_t> img;
  img.reserve(0x320);  // (also keeps g++ 12 from a false overflow warning on the first insert)
  auto dsp = [&](uint8_t reg, uint8_t value) {  // mov $F2,#reg; mov $F3,#value
    img.insert(img.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3});
  };
  dsp(0x6C, 0x20);  // FLG: no echo writes, not muted
  dsp(0x5D, 0x04);  // sample directory at $0400
  dsp(0x0C, 0x7F);  // main volume
  dsp(0x1C, 0x7F);
  dsp(0x2C, 0x00);  // no echo
  dsp(0x3C, 0x00);
  dsp(0x5C, 0x00);  // nothing keyed off
  for (uint8_t v = 0; v < 8; ++v) {
    const uint8_t b = uint8_t(v << 4);
    dsp(b | 0, 0x20);                // volume left and right
    dsp(b | 1, 0x20);
    dsp(b | 2, 0x00);                // pitch
    dsp(b | 3, uint8_t(0x08 + v));
    dsp(b | 4, 0x00);                // sample 0
    dsp(b | 5, 0x8F);                // envelope: ADSR, fastest attack
    dsp(b | 6, 0xE0);                // sustain high
  }
  dsp(0x4C, 0xFF);  // key on all eight
  // loop: mov a,$10; clrc; adc a,#3; mov $10,a; mov x,#$20
  //       inner: inc $20+x; dec x; bne inner; bra loop
  const size_t loop = img.size();
  img.insert(img.end(), {0xE4, 0x10, 0x60, 0x88, 0x03, 0xC4, 0x10, 0xCD, 0x20, 0xBB, 0x20, 0x1D, 0xD0, 0xFB, 0x2F});
  img.push_back(uint8_t(int(loop) - int(img.size() + 1)));
  // (the code ends before $0400)
  img.resize(0x200, 0x00);                                    // to $0400
  img.insert(img.end(), {0x00, 0x05, 0x00, 0x05});            // directory: start and loop at $0500
  img.resize(0x300, 0x00);                                    // to $0500
  img.insert(img.end(), {0xB3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99});  // one looping block
  return img;
}

// A main program that uploads a sound program through the audio unit's boot
// protocol (ready word $BBAA, destination $0200, one byte per index step, then
// the entry) and goes on with `tail` (placed right after the upload).
inline std::vector<uint8_t> SpcUploadRom(const std::vector<uint8_t> &spc, const std::vector<uint8_t> &tail) {
  const uint16_t n = uint16_t(spc.size());
  const uint8_t start = uint8_t(n + 2);  // the entry's index: at least two past the last
  std::vector<uint8_t> main = {
      0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
      0xA9, 0xAA, 0xCD, 0x40, 0x21, 0xD0, 0xFB,  // lda #$AA; wait: cmp $2140; bne wait
      0xA9, 0xBB, 0xCD, 0x41, 0x21, 0xD0, 0xFB,  // lda #$BB; cmp $2141; bne
      0xA2, 0x00, 0x02, 0x8E, 0x42, 0x21,        // ldx #$0200; stx $2142
      0xA9, 0x01, 0x8D, 0x41, 0x21,              // lda #1; sta $2141
      0xA9, 0xCC, 0x8D, 0x40, 0x21,              // lda #$CC; sta $2140
      0xCD, 0x40, 0x21, 0xD0, 0xFB,              // cmp $2140; bne
      0xA2, 0x00, 0x00,                          // ldx #0
      // byte: lda $00A000,x; sta $2141; txa; sta $2140; echo: cmp $2140; bne echo
      0xBF, 0x00, 0xA0, 0x00, 0x8D, 0x41, 0x21, 0x8A, 0x8D, 0x40, 0x21, 0xCD, 0x40, 0x21, 0xD0, 0xFB,
      0xE8, 0xE0, uint8_t(n), uint8_t(n >> 8), 0xD0, 0xEA,  // inx; cpx #n; bne byte
      0xA2, 0x00, 0x02, 0x8E, 0x42, 0x21,                  // ldx #$0200; stx $2142: the entry
      0x9C, 0x41, 0x21, 0xA9, start, 0x8D, 0x40, 0x21};    // stz $2141; lda #start; sta $2140
  AppendBytes(main, tail);
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.code(0x008000, main);
  rom.code(0x009100, {0x40});
  rom.code(0x00A000, spc);
  rom.vector(0xFFFC, 0x8000);
  rom.vector(0xFFEA, 0x9100);
  rom.vector(0xFFEE, 0x9100);
  return rom.build();
}

// The main program uploads AudioHeavySpcImage, turns the NMI on and waits in
// WAI; the screen stays as reset leaves it. What is left of a frame's time is
// the audio unit's.
inline std::vector<uint8_t> AudioHeavyRom() {
  return SpcUploadRom(AudioHeavySpcImage(), {0xA9, 0x80, 0x8D, 0x00, 0x42,  // NMI on
                                             0xCB, 0x80, 0xFD});            // loop: wai; bra loop
}

// The sound program of HandshakeRom: answers each new value on port 0 after a
// short delay with the value, bit 7 set, on port 0.
inline std::vector<uint8_t> HandshakeSpcImage() {
  return {0xE4, 0xF4,        // loop: mov a,$F4
          0x64, 0x10,        // cmp a,$10
          0xF0, 0xFA,        // beq loop
          0xC4, 0x10,        // mov $10,a
          0xCD, 0x40,        // mov x,#$40
          0x1D, 0xD0, 0xFD,  // delay: dec x; bne delay
          0x08, 0x80,        // or a,#$80
          0xC4, 0xF4,        // mov $F4,a
          0x2F, 0xED};       // bra loop
}

// The sound-port handshake of many games and the public sound test programs:
// after the upload (and the boot ROM's answer to the entry), the main program
// sends 1, 2 and 3 on port 0 in turn and waits for each answer with
// LDA $2140 / AND #$7F / CMP #n / BNE, with the NMI off; the screen stays as
// reset leaves it.
inline std::vector<uint8_t> HandshakeRom() {
  std::vector<uint8_t> tail = {0xCD, 0x40, 0x21, 0xD0, 0xFB};  // the boot ROM took the entry: cmp $2140; bne
  const size_t first = tail.size();
  for (uint8_t n = 1; n <= 3; ++n)
    AppendBytes(tail, {0xA9, n, 0x8D, 0x40, 0x21,                           // lda #n; sta $2140
                       0xAD, 0x40, 0x21, 0x29, 0x7F, 0xC9, n, 0xD0, 0xF7});  // lda; and; cmp; bne
  AppendBytes(tail, {0x80, uint8_t(-int(tail.size() - first + 2))});        // bra to the first
  return SpcUploadRom(HandshakeSpcImage(), tail);
}

// The commonest wait of real programs: BIT $4210 / BPL polls the vertical-blank
// flag with the NMI off, then a little work and a scroll write each frame; the
// screen is on in mode 1 with the reset's empty layers.
inline std::vector<uint8_t> BitWaitRom() {
  return BenchRom({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
                   0xA9, 0x01, 0x8D, 0x05, 0x21,              // mode 1
                   0xA9, 0x0F, 0x8D, 0x00, 0x21,              // screen on
                   0x2C, 0x10, 0x42, 0x10, 0xFB,              // wait: bit $4210; bpl wait
                   0xE6, 0x10, 0xA5, 0x10, 0x8D, 0x0D, 0x21,  // inc $10; lda $10; sta $210D
                   0x9C, 0x0D, 0x21, 0x80, 0xEF},             // stz $210D; bra wait
                  {0x40});
}

// A mode 5 screen: the hi-res BG1 (4 bits) and BG2 (2 bits) on the main and
// sub screens, their maps and characters the first 32 KiB of the ROM copied
// to VRAM (so every tile, palette and flip differs), colours from the ROM; the
// NMI handler scrolls BG1 by a pixel each frame while the main program waits
// in WAI.
inline std::vector<uint8_t> HiResRom() {
  return BenchRom({0x78, 0x18, 0xFB, 0xE2, 0x20, 0xC2, 0x10,  // sei; clc; xce; sep #$20; rep #$10
                   0xA9, 0x80, 0x8D, 0x00, 0x21,              // forced blank
                   0xA9, 0x05, 0x8D, 0x05, 0x21,              // mode 5
                   0x9C, 0x07, 0x21, 0xA9, 0x04, 0x8D, 0x08, 0x21,  // BG1 map at word 0, BG2 at $0400
                   0x9C, 0x0B, 0x21,                                // characters at 0
                   0xA9, 0x80, 0x8D, 0x15, 0x21, 0x9C, 0x16, 0x21, 0x9C, 0x17, 0x21,  // VRAM address 0
                   0xA9, 0x01, 0x8D, 0x00, 0x43, 0xA9, 0x18, 0x8D, 0x01, 0x43,        // ch0: $2118/9
                   0xA2, 0x00, 0x80, 0x8E, 0x02, 0x43, 0x9C, 0x04, 0x43,              // from $00:8000
                   0xA2, 0x00, 0x80, 0x8E, 0x05, 0x43,                                // 32,768 bytes
                   0xA9, 0x01, 0x8D, 0x0B, 0x42,                                      // go
                   0x9C, 0x21, 0x21, 0xA9, 0x02, 0x8D, 0x00, 0x43, 0xA9, 0x22, 0x8D, 0x01, 0x43,  // CGRAM
                   0xA2, 0x00, 0x80, 0x8E, 0x02, 0x43, 0xA2, 0x00, 0x02, 0x8E, 0x05, 0x43,
                   0xA9, 0x01, 0x8D, 0x0B, 0x42,
                   0xA9, 0x03, 0x8D, 0x2C, 0x21, 0x8D, 0x2D, 0x21,  // BG1 and BG2 on both screens
                   0xA9, 0x0F, 0x8D, 0x00, 0x21,                    // screen on
                   0xA9, 0x80, 0x8D, 0x00, 0x42,                    // NMI on
                   0xCB, 0x80, 0xFD},                               // loop: wai; bra loop
                  {0xE6, 0x10, 0xA5, 0x10, 0x8D, 0x0D, 0x21, 0x9C, 0x0D, 0x21, 0x40});  // inc $10; BG1 h-scroll
}

// The snapshot benchmark's program: keeps one work-RAM word changing.
inline std::vector<uint8_t> SnapshotBenchRom() {
  RomBuilder rom(RomLayout::kLoRom, 0x8000);
  rom.header().rom_size_code = 0x05;
  rom.header().chipset = 0x02;
  rom.header().ram_size_code = 0x03;  // 8 KiB of battery RAM
  rom.code(0x008000, {0x78, 0x18, 0xFB, 0xC2, 0x30,        // sei; clc; xce; rep #$30
                      0xA5, 0x10, 0x18, 0x69, 0x03, 0x00,  // 8005 loop: lda $10; clc; adc #3
                      0x85, 0x10, 0x80, 0xF6});            // 800B sta $10; 800D bra loop
  rom.vector(0xFFFC, 0x8000);
  return rom.build();
}

// The interpreter bridge benchmark's routines at $00:8000 (and a subroutine at
// $00:8040), each ending in RTS. REP #$30, LDY #8, outer: LDX #$FFFF, inner:
// DEX, BNE inner, DEY, BNE outer, SEP #$30, RTS (about 1.05 M instructions).
inline const std::vector<uint8_t> &BridgeTightProgram() {
  static const std::vector<uint8_t> p = {0xC2, 0x30, 0xA0, 0x08, 0x00, 0xA2, 0xFF, 0xFF, 0xCA,
                                         0xD0, 0xFD, 0x88, 0xD0, 0xF7, 0xE2, 0x30, 0x60};
  return p;
}

// 16- and 8-bit work across the addressing modes with a call, stack traffic and
// a read-modify-write; M = X = 0 on entry, $60 counts the outer loops.
inline const std::vector<uint8_t> &BridgeMixedProgram() {
  static const std::vector<uint8_t> p = {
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
  return p;
}
inline const std::vector<uint8_t> &BridgeMixedSubroutine() {
  static const std::vector<uint8_t> p = {
      0xB9, 0x00, 0x10,  // 8040 LDA $1000,Y
      0x99, 0x02, 0x10,  // 8043 STA $1002,Y
      0x60,              // 8046 RTS
  };
  return p;
}

// Where the routines' final RTS returns: $00:9000, a branch to itself. A plain
// run ends at that RTS; an until-quiescent run goes on into the loop, which
// becomes quiescent and ends the run there (not in the ROM's filler and the
// work RAM beyond it).
constexpr uint32_t kBridgeReturnPc = 0x009000;

// The 256 KiB LoROM image: the routine at $00:8000, the subroutine at $00:8040,
// the idle loop at the return address, NOPs elsewhere.
inline std::vector<uint8_t> BridgeBenchRomImage(const std::vector<uint8_t> &main, const std::vector<uint8_t> &sub) {
  std::vector<uint8_t> rom(0x40000, 0xEA);
  std::copy(main.begin(), main.end(), rom.begin());       // $00:8000
  std::copy(sub.begin(), sub.end(), rom.begin() + 0x40);  // $00:8040
  rom[kBridgeReturnPc - 0x8000] = 0x80;                   // $00:9000 BRA $9000
  rom[kBridgeReturnPc - 0x8000 + 1] = 0xFE;
  return rom;
}

// The bridge benchmark's console: work RAM, the console record with the image
// on a LoROM board, and the register file over that work RAM, interpreted.
struct BridgeBenchConsole {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes *snes = nullptr;
  BridgeBenchConsole(const std::vector<uint8_t> &main, const std::vector<uint8_t> &sub) {
    std::vector<uint8_t> rom = BridgeBenchRomImage(main, sub);
    snes = snes_init(wram.data());
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_dma = snes->dma;
    cart_load(snes->cart, kCartLoRom, rom.data(), int(rom.size()), 0);
    snes_reset(snes, true);
    cpu_state_init(&g_cpu, wram.data());
    cpu_select_interpreted_program();
  }
  ~BridgeBenchConsole() {
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    snes_free(snes);
  }
  // Native mode, the given widths, a return address for the final RTS (the
  // idle loop at $00:9000, where an until-quiescent run ends).
  void prepare(bool wide) {
    g_cpu.flag_e = 0;
    g_cpu.flag_i = 1;
    g_cpu.flag_m = g_cpu.flag_x = wide ? 0 : 1;
    g_cpu.x = 0;
    g_cpu.y = 4;
    g_cpu.d = 0;
    g_cpu.db = 0;
    wram[0x1FE] = uint8_t(kBridgeReturnPc - 1);  // RTS adds one
    wram[0x1FF] = uint8_t((kBridgeReturnPc - 1) >> 8);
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

}  // namespace test_support
