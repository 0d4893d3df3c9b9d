// The SA-1 on its own: register semantics from either CPU, its 65816 running
// small programs, DMA, character conversion, the arithmetic unit, the bit
// reader, write protection, interrupts, the timer, the observer and state.
#include "sound/coprocessors/sa1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/base/state_stream.h"
#include "runtime/interp/interp816.h"

namespace {

// An SA-1 over a 2 MiB ROM and 64 KiB of BW-RAM. Main-CPU accesses go through
// sa1_cpu_read/write, the SA-1's own through its bus; `run` lets master time pass.
struct Rig {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x200000, 0);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(0x10000, 0);
  Sa1 *s = nullptr;
  uint64_t now = 0;

  Rig() {
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 12));
    s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
  }
  ~Rig() { sa1_destroy(s); }
  void w(uint32_t a24, uint8_t v) { sa1_cpu_write(s, uint8_t(a24 >> 16), uint16_t(a24), v); }
  uint8_t r(uint32_t a24, uint8_t open_bus = 0xEE) { return sa1_cpu_read(s, uint8_t(a24 >> 16), uint16_t(a24), open_bus); }
  void sw(uint32_t a24, uint8_t v) { sa1_bus_write(s, a24, v); }
  uint8_t sr(uint32_t a24) { return sa1_bus_read(s, a24); }
  // Bytes at a LoROM address of banks $00-$1F (slot C unmapped).
  void code(uint32_t a24, const std::vector<uint8_t> &bytes) {
    const uint32_t off = (a24 >> 16 & 0x3F) << 15 | (a24 & 0x7FFF);
    std::memcpy(rom.data() + off, bytes.data(), bytes.size());
  }
  void start(uint16_t pc) {
    w(0x2203, uint8_t(pc));
    w(0x2204, uint8_t(pc >> 8));
    w(0x2200, 0x00);
  }
  void run(uint64_t clocks) {
    now += clocks;
    sa1_sync(s, now);
  }
  std::vector<uint8_t> save() {
    MemoryStateStream m = state_stream_measure();
    sa1_saveload(s, &m.ops);
    std::vector<uint8_t> out(m.position);
    MemoryStateStream o = state_stream_memory_save(out.data(), out.size());
    sa1_saveload(s, &o.ops);
    return out;
  }
  void load(const std::vector<uint8_t> &b) {
    MemoryStateStream l = state_stream_memory_load(b.data(), b.size());
    sa1_saveload(s, &l.ops);
  }
};

TEST(Sa1, HeldUntilTheMainCpuReleasesItThenRunsFromItsVector) {
  Rig g;
  ASSERT_NE(g.s, nullptr);
  // SEP #$20; LDA #$42; STA $3000 (dropped: no write enable); LDA #$01; STA $222A;
  // LDA #$42; STA $3000; STP
  g.code(0x009000, {0xE2, 0x20, 0xA9, 0x42, 0x8D, 0x00, 0x30, 0xA9, 0x01, 0x8D, 0x2A, 0x22, 0xA9, 0x42, 0x8D,
                    0x00, 0x30, 0xDB});
  g.run(10000);
  EXPECT_EQ(sa1_instructions_executed(g.s), 0u) << "held in reset after create";
  EXPECT_EQ(sa1_master_clock(g.s), 10000u) << "time passes while held";
  g.start(0x9000);
  g.run(2000);
  EXPECT_EQ(g.r(0x003000), 0x42);
  EXPECT_EQ(g.s->iram[0], 0x42);
  EXPECT_EQ(sa1_instructions_executed(g.s), 8u) << "stopped after STP";
  EXPECT_GE(sa1_master_clock(g.s), g.now);
  // The main CPU's I-RAM writes need their own page enables.
  g.w(0x003010, 0x77);
  EXPECT_EQ(g.s->iram[0x10], 0);
  g.w(0x002229, 0x01);
  g.w(0x803010, 0x77);
  EXPECT_EQ(g.s->iram[0x10], 0x77);
  g.w(0x003110, 0x66);  // page 1 still closed
  EXPECT_EQ(g.s->iram[0x110], 0);
  // The wait bit suspends it without a reset.
  g.w(0x002200, 0x40);
  const uint64_t n = sa1_instructions_executed(g.s);
  g.run(5000);
  EXPECT_EQ(sa1_instructions_executed(g.s), n);
}

TEST(Sa1, ArithmeticUnit) {
  Rig g;
  auto result = [&] {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v |= uint64_t(g.sr(0x2306 + i)) << (8 * i);
    return v;
  };
  auto operands = [&](int16_t a, int16_t b) {
    g.sw(0x2251, uint8_t(a));
    g.sw(0x2252, uint8_t(uint16_t(a) >> 8));
    g.sw(0x2253, uint8_t(b));
    g.sw(0x2254, uint8_t(uint16_t(b) >> 8));
  };
  struct Case {
    uint8_t mode;
    int16_t a, b;
    uint64_t expected;
  };
  const Case cases[] = {
      {0x00, -3, 7, 0xFFFFFFEBull},                 // signed product, 32 bits
      {0x00, 300, 300, 90000},
      {0x00, -32768, -32768, 0x40000000ull},
      {0x01, 100, 7, uint64_t(2) << 16 | 14},        // 100 = 7 * 14 + 2
      {0x01, -7, 2, uint64_t(1) << 16 | 0xFFFC},     // -7 = 2 * -4 + 1: the remainder is never negative
      {0x01, -7, -2, uint64_t(65527) << 16 | 0xFFFF},  // B is unsigned: 65534 * -1 + 65527
      {0x01, 1234, 0, 0},                            // divide by 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.a << " " << c.b);
    g.sw(0x2250, c.mode);
    operands(c.a, c.b);
    EXPECT_EQ(result(), c.expected);
    EXPECT_EQ(g.s->regs.arith_b, 0);
    if (c.mode == 1) {
      EXPECT_EQ(g.s->regs.arith_a, 0) << "divide clears both operands";
    }
  }
  // Cumulative sum over 40 bits: the mode bit clears the result, the sign
  // extends, and a sum past bit 39 sets the overflow bit.
  g.sw(0x2250, 0x02);
  EXPECT_EQ(result(), 0u);
  operands(0x1000, 0x1000);
  operands(-1, 0x10);
  EXPECT_EQ(result(), 0x1000000ull - 0x10);
  EXPECT_EQ(g.sr(0x230B), 0x00);
  g.sw(0x2250, 0x03);  // the sum bit wins over the divide bit
  const uint64_t p = 32767ull * 32767ull;
  for (int i = 0; i < 1024; ++i) operands(32767, 32767);
  EXPECT_EQ(result(), 1024 * p);
  EXPECT_EQ(g.sr(0x230B), 0x00);
  operands(32767, 32767);
  EXPECT_EQ(result(), 1025 * p - (uint64_t(1) << 40));
  EXPECT_EQ(g.sr(0x230B), 0x80);
  EXPECT_EQ(g.s->regs.arith_a, 32767) << "a sum keeps A";
}

TEST(Sa1, BitReader) {
  Rig g;
  g.code(0x008000, {0xB4, 0x2D, 0x96, 0x5A, 0xFF});
  g.sw(0x2259, 0x00);
  g.sw(0x225A, 0x80);
  g.sw(0x225B, 0x00);
  g.sw(0x2258, 0x84);  // auto-increment, 4 bits
  EXPECT_EQ(g.sr(0x230C), 0xB4);
  EXPECT_EQ(g.sr(0x230D), 0x2D) << "the value from before the advance";
  EXPECT_EQ(g.sr(0x230C), 0xDB) << "0x962DB4 >> 4";
  EXPECT_EQ(g.sr(0x230D), 0x62);
  EXPECT_EQ(g.sr(0x230C), 0x2D) << "a byte further";
  g.sw(0x2258, 0x80);
  EXPECT_EQ(g.s->regs.br_width, 16) << "width 0 means 16";
  g.sw(0x2258, 0x03);  // without auto-increment: one width at once
  EXPECT_EQ(g.s->regs.br_pos, 3);
  EXPECT_EQ(g.sr(0x230C), uint8_t(0x5A962D >> 3));
  g.sw(0x225B, 0x00);  // the bank byte restarts the bit position
  EXPECT_EQ(g.s->regs.br_pos, 0);
  // From I-RAM and BW-RAM too.
  g.s->iram[0x10] = 0x3C;
  g.sw(0x2259, 0x10);
  g.sw(0x225A, 0x30);
  g.sw(0x225B, 0x00);
  EXPECT_EQ(g.sr(0x230C), 0x3C);
  g.bwram[0x0123] = 0x99;
  g.sw(0x2259, 0x23);
  g.sw(0x225A, 0x01);
  g.sw(0x225B, 0x40);
  EXPECT_EQ(g.sr(0x230C), 0x99);
}

TEST(Sa1, NormalDmaAndWriteProtection) {
  Rig g;
  // ROM $00:8000 -> I-RAM $0100, 16 bytes.
  g.sw(0x2230, 0x80);
  g.sw(0x2232, 0x00);
  g.sw(0x2233, 0x80);
  g.sw(0x2234, 0x00);
  g.sw(0x2238, 16);
  g.sw(0x2239, 0);
  g.sw(0x2235, 0x00);
  g.sw(0x2236, 0x01);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(g.s->iram[0x100 + i], g.rom[i]) << i;
  EXPECT_EQ(g.sr(0x2301) & 0x20, 0x20) << "DMA flag";
  EXPECT_EQ(g.s->regs.dma_length, 0);
  g.sw(0x220B, 0x20);
  EXPECT_EQ(g.sr(0x2301) & 0x20, 0) << "cleared only through $220B";
  // I-RAM -> BW-RAM: dropped while protected (area 15 covers everything, both enables clear).
  g.sw(0x2230, 0x86);
  g.sw(0x2232, 0x00);
  g.sw(0x2233, 0x01);
  g.sw(0x2234, 0x00);
  g.sw(0x2238, 8);
  g.sw(0x2235, 0x40);
  g.sw(0x2236, 0x00);
  g.sw(0x2237, 0x00);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(g.bwram[0x40 + i], 0) << i;
  g.sw(0x2227, 0x80);  // the SA-1's enable opens it for both
  g.sw(0x2238, 8);
  g.sw(0x2232, 0x00);
  g.sw(0x2233, 0x01);
  g.sw(0x2235, 0x40);
  g.sw(0x2236, 0x00);
  g.sw(0x2237, 0x00);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(g.bwram[0x40 + i], g.rom[i]) << i;
  // Length 0 moves 65,536 bytes: all of bank $C0 into the 2 KiB I-RAM, wrapping.
  g.sw(0x2230, 0x80);
  g.sw(0x2232, 0x00);
  g.sw(0x2233, 0x00);
  g.sw(0x2234, 0xC0);
  g.sw(0x2238, 0);
  g.sw(0x2239, 0);
  g.sw(0x2235, 0x00);
  g.sw(0x2236, 0x00);
  EXPECT_EQ(g.s->iram[0x7FF], g.rom[0xFFFF]);
  EXPECT_EQ(g.s->iram[0x000], g.rom[0xF800]);
  EXPECT_EQ(g.s->regs.dma_src, 0xC10000u);
}

TEST(Sa1, BwRamProtectionFromTheMainCpu) {
  Rig g;
  g.w(0x006000, 0x11);  // protected area 15 after reset, both enables clear
  g.w(0x400010, 0x22);
  EXPECT_EQ(g.bwram[0], 0);
  EXPECT_EQ(g.bwram[0x10], 0);
  g.w(0x002228, 0x00);  // only the first 256 bytes stay protected
  g.w(0x006000, 0x11);
  g.w(0x400100, 0x33);
  EXPECT_EQ(g.bwram[0], 0);
  EXPECT_EQ(g.bwram[0x100], 0x33);
  g.w(0x002226, 0x80);
  g.w(0x006000, 0x11);
  EXPECT_EQ(g.bwram[0], 0x11);
  // The main CPU's BW-RAM block selects the 8 KiB window at $6000.
  g.w(0x002224, 0x03);
  g.w(0x006005, 0x44);
  EXPECT_EQ(g.bwram[0x6005], 0x44);
  EXPECT_EQ(g.r(0x406005), 0x44);
  EXPECT_EQ(g.r(0x806005), 0x44);
}

TEST(Sa1, CharacterConversionType2) {
  Rig g;
  g.sw(0x2230, 0xA0);  // DMA on, conversion, type 2
  g.sw(0x2231, 0x01);  // 4 bits a pixel
  g.sw(0x2235, 0x48);  // destination $0148: the buffer starts at $0140
  g.sw(0x2236, 0x01);
  const uint8_t row0[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) g.sw(0x2240 + i, row0[i]);
  // Planes of 1..8, leftmost pixel in bit 7.
  EXPECT_EQ(g.s->iram[0x140], 0xAA);
  EXPECT_EQ(g.s->iram[0x141], 0x66);
  EXPECT_EQ(g.s->iram[0x150], 0x1E);
  EXPECT_EQ(g.s->iram[0x151], 0x01);
  const uint8_t row1[8] = {15, 0, 15, 0, 0, 0, 0, 9};
  for (int i = 0; i < 8; ++i) g.sw(0x2248 + i, row1[i]);
  EXPECT_EQ(g.s->iram[0x142], 0xA1);
  EXPECT_EQ(g.s->iram[0x143], 0xA0);
  EXPECT_EQ(g.s->iram[0x152], 0xA0);
  EXPECT_EQ(g.s->iram[0x153], 0xA1);
  EXPECT_EQ(g.s->cc2_row, 2);
  g.sw(0x2230, 0x00);  // DMA off: the row counter starts over
  EXPECT_EQ(g.s->cc2_row, 0);
}

TEST(Sa1, CharacterConversionType1) {
  Rig g;
  // A 2-bit bitmap one character wide at BW-RAM 0: row r in bytes 2r, 2r+1.
  for (int row = 0; row < 8; ++row) {
    g.bwram[2 * row] = 0xE4;      // pixels 0, 1, 2, 3 (leftmost in the low bits)
    g.bwram[2 * row + 1] = 0x1B;  // pixels 3, 2, 1, 0
  }
  g.bwram[14] = 0xFF;  // row 7: 3, 3, 3, 3, then 3, 2, 1, 0
  g.sw(0x2230, 0xB0);  // DMA on, conversion, type 1, source ROM field ignored
  g.sw(0x2231, 0x02);  // 2 bits a pixel, one character wide
  g.sw(0x2232, 0x00);
  g.sw(0x2233, 0x00);
  g.sw(0x2234, 0x00);
  g.w(0x002235, 0x00);  // the main CPU may set the destination too
  g.w(0x002236, 0x02);  // $0200: conversion starts
  EXPECT_EQ(g.r(0x002300) & 0x20, 0x20) << "character-DMA flag";
  g.w(0x002201, 0x20);
  EXPECT_TRUE(sa1_cpu_irq_pending(g.s));
  EXPECT_EQ(g.r(0x400000), 0x5A) << "plane 0 of row 0";
  EXPECT_EQ(g.r(0x006001), 0x3C) << "plane 1 of row 0, from the converted buffer";
  EXPECT_EQ(g.s->iram[0x20E], 0xFA) << "row 7 plane 0";
  EXPECT_EQ(g.s->iram[0x20F], 0xFC) << "row 7 plane 1";
  EXPECT_EQ(g.bwram[0], 0xE4) << "BW-RAM itself is unchanged";
  g.w(0x002202, 0x20);
  EXPECT_FALSE(sa1_cpu_irq_pending(g.s));
  g.w(0x002231, 0x80);  // end of conversion
  EXPECT_EQ(g.r(0x400000), 0xE4);
}

TEST(Sa1, RegisterEdgeCases) {
  Rig g;
  g.sw(0x2231, 0x1F);  // depth code 3, width code 7
  EXPECT_EQ(g.s->regs.cc_depth, 2);
  EXPECT_EQ(g.s->regs.cc_width, 5);
  // Reading $2301 clears nothing.
  g.w(0x002200, 0xA5);  // IRQ and... reset bit set: the CPU stays held
  EXPECT_EQ(g.sr(0x2301), 0x85);
  EXPECT_EQ(g.sr(0x2301), 0x85);
  g.sw(0x220B, 0x80);
  EXPECT_EQ(g.sr(0x2301), 0x05);
  EXPECT_EQ(g.sr(0x2399), 0xFF) << "a register without a function";
  EXPECT_EQ(g.r(0x002201, 0x5C), 0x5C) << "main-CPU register reads other than $2300 are open bus";
  // Main-CPU vectors: the ROM's own bytes until a select replaces them.
  g.code(0x00FFEA, {0x12, 0x34});
  g.code(0x00FFEE, {0x56, 0x78});
  EXPECT_EQ(g.r(0x00FFEA), 0x12);
  g.sw(0x220C, 0xCD);
  g.sw(0x220D, 0xAB);
  g.sw(0x220E, 0x01);
  g.sw(0x220F, 0x90);
  g.sw(0x2209, 0x50);
  EXPECT_EQ(g.r(0x00FFEA), 0xCD);
  EXPECT_EQ(g.r(0x80FFEB), 0xAB);
  EXPECT_EQ(g.r(0x00FFEE), 0x01);
  EXPECT_EQ(g.r(0x00FFEF), 0x90);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x00, 0xFFEA), nullptr) << "a replaced vector has no pointer";
  EXPECT_NE(sa1_cpu_memory_ptr(g.s, 0x00, 0xFFEC), nullptr);
  EXPECT_EQ(g.r(0x002300), 0x50);
}

TEST(Sa1, RomSlotsAndPointers) {
  Rig g;
  EXPECT_EQ(g.r(0x008000), g.rom[0]);
  EXPECT_EQ(g.r(0x208000), g.rom[0x100000]);
  EXPECT_EQ(g.r(0xC00010), g.rom[0x10]);
  EXPECT_EQ(g.r(0xD00010), g.rom[0x100010]);
  g.w(0x002220, 0x81);  // slot C mapped to block 1
  EXPECT_EQ(g.r(0x008000), g.rom[0x100000]);
  EXPECT_EQ(g.r(0x018001), g.rom[0x108001]);
  g.w(0x002220, 0x01);  // without the mapping bit the LoROM banks keep their place
  EXPECT_EQ(g.r(0x008000), g.rom[0]);
  EXPECT_EQ(g.r(0xC00000), g.rom[0x100000]) << "banks $C0-$CF always use the block";
  g.w(0x002223, 0x83);
  EXPECT_EQ(g.r(0xA08000), g.rom[0x300000 % g.rom.size()]) << "wraps by the ROM size";
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0xC0, 0x0000), g.rom.data() + 0x100000);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x00, 0x3004), g.s->iram + 4);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x41, 0x0004), g.bwram.data() + 4) << "wraps by the BW-RAM size";
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x00, 0x2200), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x50, 0x0000), nullptr);
  EXPECT_EQ(g.r(0x500000, 0x3A), 0x3A) << "unmapped reads are open bus";
  EXPECT_EQ(sa1_cpu_memory_ptr(nullptr, 0, 0x8000), nullptr);
}

TEST(Sa1, BitmapViewOfBwRam) {
  Rig g;
  g.sw(0x2227, 0x80);  // open BW-RAM for the SA-1
  g.sw(0x2225, 0x80);  // the $6000 window shows pixels
  g.sw(0x006003, 0x0C);  // 4-bit pixel 3: high nibble of byte 1
  g.sw(0x006002, 0x05);
  EXPECT_EQ(g.bwram[1], 0xC5);
  EXPECT_EQ(g.sr(0x006003), 0x0C);
  g.sw(0x223F, 0x80);  // 2-bit format
  g.sw(0x600009, 0x03);  // pixel 9: bits 2-3 of byte 2
  EXPECT_EQ(g.bwram[2], 0x0C);
  EXPECT_EQ(g.sr(0x600009), 0x03);
  EXPECT_EQ(g.sr(0x600008), 0x00);
  g.sw(0x400004, 0x99);  // plain view of banks $40-$5F
  EXPECT_EQ(g.bwram[4], 0x99);
}

TEST(Sa1, BusConflictStalls) {
  Rig g;
  sa1_set_cpu_bus_address(g.s, 0x808000);
  g.s->stall = 0;
  g.sr(0x008000);
  EXPECT_EQ(g.s->stall, 1u) << "both CPUs on the ROM";
  sa1_set_cpu_bus_address(g.s, 0x7E0000);
  g.sr(0xC00000);
  EXPECT_EQ(g.s->stall, 1u);
  g.sr(0x400000);
  g.sr(0x006000);
  EXPECT_EQ(g.s->stall, 3u) << "every BW-RAM access";
  g.sr(0x003000);
  EXPECT_EQ(g.s->stall, 3u) << "I-RAM never";
}

// Interrupts both ways with a small program: the main CPU raises the SA-1's
// IRQ and NMI; the SA-1 answers with an IRQ to the main CPU.
TEST(Sa1, InterruptsBothWays) {
  Rig g;
  // $9000: SEP #$30; LDA #$FF; STA $222A (I-RAM writable); LDA #$90; STA $220A
  // (IRQ and NMI from the main CPU); CLI; loop: BRA loop
  g.code(0x009000, {0xE2, 0x30, 0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x90, 0x8D, 0x0A, 0x22, 0x58, 0x80, 0xFE});
  // IRQ $9100: LDA #$80; STA $220B; INC $3000; LDA #$80; STA $2209 (IRQ to main); RTI
  g.code(0x009100, {0xA9, 0x80, 0x8D, 0x0B, 0x22, 0xEE, 0x00, 0x30, 0xA9, 0x80, 0x8D, 0x09, 0x22, 0x40});
  // NMI $9200: INC $3001; RTI (the flag stays set: one NMI all the same)
  g.code(0x009200, {0xEE, 0x01, 0x30, 0x40});
  g.w(0x002205, 0x00);
  g.w(0x002206, 0x92);
  g.w(0x002207, 0x00);
  g.w(0x002208, 0x91);
  g.code(0x00FFEE, {0x00, 0x00});  // the SA-1 must not take these: its own vectors replace them
  g.code(0x00FFEA, {0x00, 0x00});
  g.start(0x9000);
  g.run(400);
  EXPECT_EQ(g.s->iram[0], 0);
  g.w(0x002201, 0x80);
  g.w(0x002200, 0x80);  // IRQ to the SA-1
  g.run(400);
  EXPECT_EQ(g.s->iram[0], 1);
  EXPECT_EQ(g.r(0x002300) & 0x80, 0x80);
  EXPECT_TRUE(sa1_cpu_irq_pending(g.s));
  g.w(0x002202, 0x80);
  EXPECT_FALSE(sa1_cpu_irq_pending(g.s));
  g.w(0x002200, 0x10);  // NMI to the SA-1
  g.run(2000);
  EXPECT_EQ(g.s->iram[1], 1) << "the NMI is taken once and its handler runs";
  EXPECT_EQ(g.s->iram[0], 1);
  g.run(2000);
  EXPECT_EQ(g.s->iram[1], 1);
  EXPECT_EQ(g.s->cpu->k, 0);
  EXPECT_GE(g.s->cpu->pc, 0x900D);
  EXPECT_LE(g.s->cpu->pc, 0x900F) << "back in the main loop";
}

// An NMI the main CPU requested but the SA-1 has not taken yet survives a
// size probe, a save and a load (run-ahead, rewind, slots and rollback all
// make them between the request and the SA-1's next step); one already taken
// is not taken again after a load.
TEST(Sa1, RequestedNmiSurvivesSavesAndLoads) {
  auto rig = [](Rig &g) {
    // $9000: SEP #$30; LDA #$FF; STA $222A; LDA #$10; STA $220A (NMI from the main CPU); loop: BRA loop
    g.code(0x009000, {0xE2, 0x30, 0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x10, 0x8D, 0x0A, 0x22, 0x80, 0xFE});
    g.code(0x009200, {0xEE, 0x01, 0x30, 0x40});  // NMI: INC $3001; RTI
    g.w(0x002205, 0x00);
    g.w(0x002206, 0x92);
    g.start(0x9000);
    g.run(400);
  };
  Rig a;
  rig(a);
  a.w(0x002200, 0x10);  // NMI requested; the SA-1 has not stepped since
  const std::vector<uint8_t> state = a.save();  // measures, then saves
  a.run(2000);
  EXPECT_EQ(a.s->iram[1], 1) << "the request outlived the save";

  Rig b;
  rig(b);
  b.now = a.now - 2000;
  b.load(state);
  b.run(2000);
  EXPECT_EQ(b.s->iram[1], 1) << "and it travels in the state";
  b.run(2000);
  EXPECT_EQ(b.s->iram[1], 1);
  // Loading a state saved after the NMI was taken does not take it again.
  const std::vector<uint8_t> taken = b.save();
  b.load(taken);
  b.run(2000);
  EXPECT_EQ(b.s->iram[1], 1);
}

TEST(Sa1, TimerSetsItsFlag) {
  Rig g;
  // H only: compare at dot 10, i.e. master clock 40 of each line.
  g.sw(0x2212, 10);
  g.sw(0x2210, 0x01);
  g.run(38);
  EXPECT_EQ(g.sr(0x2301) & 0x40, 0);
  g.run(4);
  EXPECT_EQ(g.sr(0x2301) & 0x40, 0x40);
  g.sw(0x220B, 0x40);
  g.run(1364);
  EXPECT_EQ(g.sr(0x2301) & 0x40, 0x40) << "again on the next line";
  // V only: the wrap into line 2.
  g.sw(0x220B, 0x40);
  g.sw(0x2211, 0);
  g.sw(0x2214, 2);
  g.sw(0x2210, 0x02);
  g.run(1364 * 2 - 10);
  EXPECT_EQ(g.sr(0x2301) & 0x40, 0);
  g.run(20);
  EXPECT_EQ(g.sr(0x2301) & 0x40, 0x40);
  // The latch.
  EXPECT_EQ(g.sr(0x2302), uint8_t(g.s->timer_h >> 2));
  EXPECT_EQ(g.sr(0x2304), 2);
}

TEST(Sa1, ObserverSeesWatchedInstructions) {
  Rig g;
  g.code(0x009000, {0xEA, 0xEA, 0xEA, 0xDB});
  struct Seen {
    int calls = 0;
    uint32_t pc = 0;
    uint64_t iram_size = 0;
  } seen;
  const uint32_t watch[] = {0x009002};
  EXPECT_FALSE(sa1_set_observer(g.s, watch, 5, [](void *, const Sa1WatchEvent *) {}, nullptr));
  const uint32_t bad[] = {0x1000000};
  EXPECT_FALSE(sa1_set_observer(g.s, bad, 1, [](void *, const Sa1WatchEvent *) {}, nullptr));
  ASSERT_TRUE(sa1_set_observer(
      g.s, watch, 1,
      [](void *user, const Sa1WatchEvent *e) {
        Seen *s = static_cast<Seen *>(user);
        ++s->calls;
        s->pc = e->pc24;
        s->iram_size = e->iram_size;
      },
      &seen));
  g.start(0x9000);
  g.run(1000);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.pc, 0x009002u);
  EXPECT_EQ(seen.iram_size, kSa1IramSize);
  EXPECT_TRUE(sa1_set_observer(g.s, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(g.s->watch_count, 0u);
}

TEST(Sa1, StateRoundTripContinuesAlike) {
  Rig a, b;
  // A counting loop: INC $3000 forever with I-RAM open.
  const std::vector<uint8_t> prog = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x30, 0x80, 0xFB};
  a.code(0x009000, prog);
  b.code(0x009000, prog);
  a.start(0x9000);
  a.run(5000);
  const std::vector<uint8_t> state = a.save();
  EXPECT_EQ(state.size(), kInterp816RegisterBlockSize + 128 + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4);
  b.now = a.now;
  b.load(state);
  EXPECT_EQ(b.save(), state);
  a.run(7000);
  b.run(7000);
  EXPECT_EQ(a.save(), b.save());
  EXPECT_GT(a.s->iram[0], 0);
}

TEST(Sa1, DamagedStateIsBroughtIntoRange) {
  Rig g;
  const size_t size = g.save().size();
  std::mt19937 fill(0x5A1);
  for (int round = 0; round < 64; ++round) {
    std::vector<uint8_t> junk(size);
    for (auto &b : junk) b = uint8_t(fill());
    g.load(junk);
    const Sa1Registers &r = g.s->regs;
    ASSERT_GE(r.br_width, 1);
    ASSERT_LE(r.br_width, 16);
    ASSERT_LE(r.br_pos, 7);
    ASSERT_LE(r.cc_depth, 2);
    ASSERT_LE(r.cc_width, 5);
    ASSERT_LE(r.bwram_protect, 15);
    ASSERT_LE(g.s->cc2_row, 15);
    ASSERT_LE(g.s->interrupt, 2);
    ASSERT_LE(r.dma_src, 0xFFFFFFu);
    ASSERT_LT(g.s->timer_h, 2048u);
    // It runs (a damaged clock is not replayed for hours) and maps safely.
    g.now = g.s->clock + 20000;
    g.w(0x002200, 0x00);
    sa1_sync(g.s, g.now);
    for (uint32_t a : {0x002300u, 0x003000u, 0x006000u, 0x400000u, 0x008000u, 0xC00000u}) (void)g.r(a);
    g.w(0x002236, 0x00);
    g.w(0x002237, 0x00);
    ASSERT_EQ(g.save().size(), size);
  }
  // A truncated block fails the stream and leaves nothing out of range.
  std::vector<uint8_t> cut(size / 2, 0xFF);
  MemoryStateStream l = state_stream_memory_load(cut.data(), cut.size());
  sa1_saveload(g.s, &l.ops);
  EXPECT_TRUE(state_stream_failed(&l.ops));
  EXPECT_LE(g.s->regs.br_width, 16);
}

TEST(Sa1, ResetAnchorsTheClockAtNow) {
  Rig g;
  uint64_t clock = uint64_t(1) << 50;
  sa1_set_clock_source(g.s, &clock);
  sa1_reset(g.s);
  EXPECT_EQ(sa1_master_clock(g.s), clock);
  g.code(0x009000, {0x80, 0xFE});
  g.start(0x9000);
  clock += 1000;
  sa1_sync(g.s, clock);  // a few hundred instructions, not 2^49
  EXPECT_LE(sa1_instructions_executed(g.s), 1000u);
  EXPECT_GE(sa1_master_clock(g.s), clock);
  // A position far behind (a damaged state) is not replayed either.
  g.s->clock = 0;
  sa1_sync(g.s, clock);
  EXPECT_GE(sa1_master_clock(g.s), clock);
}

TEST(Sa1, NullRecordIsIgnored) {
  Sa1 *bare = sa1_create(nullptr, 0, nullptr, 0);  // absent memories read open bus
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(sa1_cpu_read(bare, 0x00, 0x8000, 0x42), 0x42);
  EXPECT_EQ(sa1_cpu_read(bare, 0x40, 0x0000, 0x43), 0x43);
  sa1_cpu_write(bare, 0x40, 0x0000, 1);
  sa1_destroy(bare);
  sa1_destroy(nullptr);
  sa1_reset(nullptr);
  sa1_sync(nullptr, 100);
  sa1_set_cpu_bus_address(nullptr, 1);
  EXPECT_EQ(sa1_cpu_read(nullptr, 0, 0x2300, 0), 0);
  sa1_cpu_write(nullptr, 0, 0x2200, 0);
  EXPECT_FALSE(sa1_cpu_irq_pending(nullptr));
  EXPECT_EQ(sa1_instructions_executed(nullptr), 0u);
  EXPECT_EQ(sa1_master_clock(nullptr), 0u);
  EXPECT_FALSE(sa1_set_observer(nullptr, nullptr, 0, nullptr, nullptr));
  sa1_saveload(nullptr, nullptr);
}

}  // namespace
