// The GSU's instruction families with their flags, the prefixes, the delay
// slot after a branch, loads and stores, the ROM buffer, the main-CPU
// registers, and the clock costs of fetches, the cache, RAM and multiplies.
// Expected values are worked by hand from the instruction definitions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sound/coprocessors/superfx_program.h"

namespace {

using namespace gsu_asm;

struct FamilyCase {
  const char *name;
  std::vector<std::pair<int, uint16_t>> before;
  Bytes code;
  std::vector<std::pair<int, uint16_t>> after;
  uint16_t flags_checked;
  uint16_t flags_set;
};

constexpr uint16_t kZ = kSfrZ, kC = kSfrCy, kS = kSfrS, kV = kSfrOv, kAll = kZ | kC | kS | kV;

TEST(SuperFxCore, InstructionFamiliesSetResultsAndFlags) {
  const std::vector<FamilyCase> cases = {
      {"ADD overflows into the sign", {{1, 0x7FFF}, {2, 1}}, {With(1), 0x52}, {{1, 0x8000}}, kAll, kS | kV},
      {"ADD carries out to zero", {{0, 0xFFFF}, {3, 1}}, {0x53}, {{0, 0}}, kAll, kZ | kC},
      {"ADD #n then ADC #n", {{0, 0xFFFF}}, {kAlt2, 0x51, kAlt3, 0x52}, {{0, 3}}, kAll, 0},
      {"ADC adds the carry", {{0, 0xFFFF}, {1, 1}, {2, 5}}, {0x51, kAlt1, 0x52}, {{0, 6}}, kAll, 0},
      {"SUB borrows", {{0, 5}, {1, 7}}, {0x61}, {{0, 0xFFFE}}, kAll, kS},
      {"SUB overflows to positive", {{0, 0x8000}, {1, 1}}, {0x61}, {{0, 0x7FFF}}, kAll, kC | kV},
      {"SUB #n", {{0, 9}}, {kAlt2, 0x64}, {{0, 5}}, kAll, kC},
      {"SBC takes the borrow", {{0, 0}, {1, 1}, {2, 10}, {3, 4}}, {0x61, With(2), kAlt1, 0x63}, {{2, 5}}, kAll, kC},
      {"CMP keeps the register", {{0, 3}, {1, 3}}, {kAlt3, 0x61}, {{0, 3}}, kAll, kZ | kC},
      {"AND", {{0, 0xF0F0}, {1, 0xFF00}}, {0x71}, {{0, 0xF000}}, kS | kZ, kS},
      {"BIC", {{0, 0xF0F0}, {1, 0xFF00}}, {kAlt1, 0x71}, {{0, 0x00F0}}, kS | kZ, 0},
      {"AND #n", {{0, 0xF0F3}}, {kAlt2, 0x73}, {{0, 3}}, kS | kZ, 0},
      {"BIC #n", {{0, 0x000F}}, {kAlt3, 0x7F}, {{0, 0}}, kS | kZ, kZ},
      {"OR", {{0, 0xF0F0}, {1, 0xFF00}}, {0xC1}, {{0, 0xFFF0}}, kS | kZ, kS},
      {"XOR", {{0, 0xF0F0}, {1, 0xFF00}}, {kAlt1, 0xC1}, {{0, 0x0FF0}}, kS | kZ, 0},
      {"OR #n and XOR #n", {{0, 0x0010}}, {kAlt2, 0xC5, kAlt3, 0xC1}, {{0, 0x0014}}, kS | kZ, 0},
      {"NOT", {{0, 0}}, {0x4F}, {{0, 0xFFFF}}, kS | kZ, kS},
      {"LSR", {{0, 0x8001}}, {0x03}, {{0, 0x4000}}, kS | kZ | kC, kC},
      {"ROL through the carry", {{0, 0x8000}}, {0x04}, {{0, 0}}, kS | kZ | kC, kZ | kC},
      {"ROR through the carry", {{0, 0x8000}, {1, 1}}, {With(1), 0x03, 0x97}, {{0, 0xC000}}, kC, 0},
      {"ASR", {{0, 0x8001}}, {0x96}, {{0, 0xC000}}, kS | kC, kS | kC},
      {"DIV2 of -1 is 0", {{0, 0xFFFF}}, {kAlt1, 0x96}, {{0, 0}}, kZ | kC, kZ | kC},
      {"SWAP", {{0, 0x1234}}, {0x4D}, {{0, 0x3412}}, kS | kZ, 0},
      {"SEX", {{0, 0x0080}}, {0x95}, {{0, 0xFF80}}, kS | kZ, kS},
      {"LOB", {{0, 0x12F4}}, {0x9E}, {{0, 0x00F4}}, kS | kZ, kS},
      {"HIB", {{0, 0x8012}}, {0xC0}, {{0, 0x0080}}, kS | kZ, kS},
      // MERGE's flags all test the result's high bits of each byte: S 8080, V C0C0,
      // C E0E0 and Z F0F0, each set when those bits are not all zero.
      {"MERGE", {{7, 0x1234}, {8, 0x5678}}, {0x70}, {{0, 0x1256}}, kAll, kV | kC | kZ},
      {"MERGE of low nibbles only", {{7, 0x0F00}, {8, 0x0F00}}, {0x70}, {{0, 0x0F0F}}, kAll, 0},
      {"MERGE with the top bits set", {{7, 0x8000}, {8, 0x0000}}, {0x70}, {{0, 0x8000}}, kAll, kS | kV | kC | kZ},
      {"MULT signed", {{0, 0xFFFD}, {1, 5}}, {0x81}, {{0, 0xFFF1}}, kS | kZ, kS},
      {"UMULT", {{0, 0x00FD}, {1, 5}}, {kAlt1, 0x81}, {{0, 0x04F1}}, kS | kZ, 0},
      {"MULT #n and UMULT #n", {{0, 4}}, {kAlt2, 0x83, kAlt3, 0x82}, {{0, 24}}, kS | kZ, 0},
      {"FMULT", {{0, 0x1234}, {6, 0x5678}}, {0x9F}, {{0, 0x0626}}, kS | kZ | kC, 0},
      {"LMULT", {{0, 0x1234}, {6, 0x5678}}, {kAlt1, 0x9F}, {{0, 0x0626}, {4, 0x0060}}, kS | kZ | kC, 0},
      {"FMULT carry is bit 15", {{0, 0x0001}, {6, 0x8000}}, {0x9F}, {{0, 0xFFFF}}, kS | kC, kS | kC},
      {"INC wraps to zero", {{3, 0xFFFF}}, {0xD3}, {{3, 0}}, kS | kZ, kZ},
      {"DEC wraps", {{3, 0}}, {0xE3}, {{3, 0xFFFF}}, kS | kZ, kS},
      {"IBT sign-extends", {}, Ibt(5, -128), {{5, 0xFF80}}, 0, 0},
      {"IWT", {}, Iwt(5, 0x1234), {{5, 0x1234}}, 0, 0},
      {"TO selects the destination", {{4, 0x0100}, {0, 0x0001}}, {To(4), 0x54}, {{4, 0x0101}, {0, 1}}, 0, 0},
      {"FROM selects the source", {{3, 7}}, {From(3), 0x53}, {{0, 14}}, 0, 0},
      {"MOVE copies without flags", {{2, 0x8000}}, {With(2), To(3)}, {{3, 0x8000}}, kS, 0},
      {"MOVES sets flags", {{2, 0x0080}}, {With(3), From(2)}, {{3, 0x0080}}, kS | kZ | kV, kV},
      {"prefixes end after one instruction", {{1, 5}, {2, 1}}, {With(1), 0x52, 0x52}, {{1, 6}, {0, 1}}, 0, 0},
  };
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.program(Cat({c.code, {kStop, kNop}}));
    for (auto [n, v] : c.before) b.set(n, v);
    b.start();
    ASSERT_TRUE(b.run_to_stop());
    for (auto [n, v] : c.after) EXPECT_EQ(b.reg(n), v) << "R" << n;
    EXPECT_EQ(b->sfr & c.flags_checked, c.flags_set);
  }
}

TEST(SuperFxCore, BranchesRunTheDelaySlotAndTestTheirFlags) {
  struct BranchCase {
    uint8_t op;
    uint16_t r0;  // SUB #0 from it sets Z, S, CY (always) and OV (never)
    bool taken;
  };
  const std::vector<BranchCase> cases = {
      {0x05, 1, true},  {0x06, 1, true},  {0x06, 0x8000, false}, {0x07, 0x8000, true}, {0x08, 1, true},
      {0x08, 0, false}, {0x09, 0, true},  {0x0A, 0x8000, false}, {0x0B, 0x8000, true}, {0x0C, 0, false},
      {0x0D, 0, true},  {0x0E, 0, true},  {0x0F, 0, false},
  };
  for (const BranchCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << int(c.op) << " R0 " << c.r0);
    Bench b;
    // SUB #0; Bxx +3; INC R1 (delay slot); INC R2; INC R3; (target) STOP
    b.program({kAlt2, 0x60, c.op, 0x03, 0xD1, 0xD2, 0xD3, kStop, kNop});
    b.set(0, c.r0);
    b.start();
    ASSERT_TRUE(b.run_to_stop());
    EXPECT_EQ(b.reg(1), 1) << "the delay slot always runs";
    EXPECT_EQ(b.reg(2), c.taken ? 0 : 1);
    EXPECT_EQ(b.reg(3), c.taken ? 0 : 1);
  }
}

TEST(SuperFxCore, LoopLinkAndJumps) {
  Bench b;
  // $8000 IBT R12,#5; IWT R13,#$8005; $8005 INC R1; LOOP; INC R2 (delay); STOP
  b.program(Cat({Ibt(12, 5), Iwt(13, 0x8005), {0xD1, kLoop, 0xD2, kStop, kNop}}));
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(1), 5);
  EXPECT_EQ(b.reg(2), 5);
  EXPECT_EQ(b.reg(12), 0);

  // LINK #4 gives the address after IWT R15 and its delay slot; the routine returns with JMP R11.
  Bench c;
  c.program(Cat({{0x94}, Iwt(15, 0x8010), {kNop, kStop, kNop}}));
  c.program({0xD1, 0x9B, kNop}, 0x8010);
  c.start();
  ASSERT_TRUE(c.run_to_stop());
  EXPECT_EQ(c.reg(11), 0x8005);
  EXPECT_EQ(c.reg(1), 1);

  // LJMP: bank from R8, address from the source; the cache base follows.
  Bench d;
  d.program(Cat({Ibt(8, 1), Iwt(9, 0x8123), {With(9), kAlt1, 0x98, kNop}}));
  for (int i = 0; i < 3; ++i) d.rom[0x8123 + i] = Bytes{0xD4, kStop, kNop}[size_t(i)];
  d.start();
  ASSERT_TRUE(d.run_to_stop());
  EXPECT_EQ(d->pbr, 1);
  EXPECT_EQ(d->cbr, 0x8120);
  EXPECT_EQ(d.reg(4), 1);
}

TEST(SuperFxCore, LoadsAndStoresGoThroughTheRamBank) {
  Bench b(0x20000);
  b.program(Cat({Iwt(1, 0x0100), Iwt(0, 0xBEEF), {0x31},          // STW (R1)
                 {To(2), 0x41},                                   // LDW (R1) -> R2
                 {To(3), kAlt1, 0x41},                            // LDB (R1) -> R3
                 Iwt(0, 0x1234), {0x90},                          // SBK: to $0100 again
                 Iwt(5, 0xCAFE), {kAlt2, 0xF5, 0x00, 0x02},       // SM ($0200),R5
                 {kAlt1, 0xF6, 0x00, 0x02},                       // LM R6,($0200)
                 {kAlt2, 0xA5, 0x10},                             // SMS ($0020),R5
                 {kAlt1, 0xA7, 0x10},                             // LMS R7,($0020)
                 Iwt(0, 0x0001), {kAlt2, 0xDF},                   // RAMB: bank $71
                 Iwt(0, 0x0077), {kAlt1, 0x31},                   // STB (R1)
                 {kStop, kNop}}));
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(2), 0xBEEF);
  EXPECT_EQ(b.reg(3), 0x00EF);
  EXPECT_EQ(b.ram[0x100], 0x34);
  EXPECT_EQ(b.ram[0x101], 0x12);
  EXPECT_EQ(b.ram[0x200], 0xFE);
  EXPECT_EQ(b.ram[0x201], 0xCA);
  EXPECT_EQ(b.reg(6), 0xCAFE);
  EXPECT_EQ(b.ram[0x20], 0xFE);
  EXPECT_EQ(b.reg(7), 0xCAFE);
  EXPECT_EQ(b->rambr, 1);
  EXPECT_EQ(b.ram[0x10100], 0x77);
  EXPECT_EQ(b.ram[0x101], 0x12) << "bank $70 is left alone";
}

TEST(SuperFxCore, RomBufferFeedsGetbFamilyAndColour) {
  Bench b;
  b.rom[0x0100] = 0x9C;  // bank 0 $8100
  b.rom[0x10000 + 0x40] = 0x5A;  // bank 2 $8040 (LoROM offset 2 << 15 | $40)
  b.program(Cat({Iwt(14, 0x8100),
                 {To(3), 0xEF},                  // GETB -> $009C
                 Iwt(4, 0x1100), {With(4), kAlt1, 0xEF},  // GETBH -> $9C00
                 Iwt(5, 0x1100), {With(5), kAlt2, 0xEF},  // GETBL -> $119C
                 {To(6), kAlt3, 0xEF},           // GETBS -> $FF9C
                 {0xDF},                         // GETC -> COLR
                 Ibt(0, 2), {kAlt3, 0xDF},       // ROMB 2
                 Iwt(14, 0x8040), {To(7), 0xEF}, // GETB from bank 2
                 {kStop, kNop}}));
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(3), 0x009C);
  EXPECT_EQ(b.reg(4), 0x9C00);
  EXPECT_EQ(b.reg(5), 0x119C);
  EXPECT_EQ(b.reg(6), 0xFF9C);
  EXPECT_EQ(b->colr, 0x9C);
  EXPECT_EQ(b->rombr, 2);
  EXPECT_EQ(b.reg(7), 0x5A);
  EXPECT_FALSE(b.flag(kSfrRomPending));
}

TEST(SuperFxCore, ColourModesOfColorAndCmode) {
  Bench b;
  // CMODE 4 (high nibble): COLOR takes the source's high nibble into COLR's low one.
  b.program(Cat({Ibt(0, 0x04), {kAlt1, kColor}, Iwt(0, 0x00A7), {kColor},
                 Ibt(0, 0x08), {kAlt1, kColor}, Iwt(0, 0x00B3), {kColor}, {kStop, kNop}}));
  b->colr = 0x50;
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b->por, 0x08);
  EXPECT_EQ(b->colr, 0x53) << "$5A after the first COLOR, then freeze high keeps 5 and takes 3";
}

TEST(SuperFxCore, StopRaisesTheIrqUnlessMasked) {
  for (bool masked : {false, true}) {
    Bench b;
    b.program({kNop, kStop, kNop});
    if (masked) b.io(0x3037, 0x80);
    b.start();
    ASSERT_TRUE(b.run_to_stop());
    EXPECT_EQ(b->irq, masked ? 0 : 1);
    EXPECT_EQ(b->nextPc, kSuperFxNoPc);
    EXPECT_EQ(b->pipeline, kNop);
    if (masked) continue;
    EXPECT_EQ(b.io(0x3030) & 0x20, 0) << "GO clear";
    EXPECT_EQ(b->irq, 1) << "reading the low byte keeps the IRQ";
    EXPECT_EQ(b.io(0x3031), 0x80);
    EXPECT_EQ(b->irq, 0);
    EXPECT_EQ(b.io(0x3031), 0x00);
  }
}

TEST(SuperFxCore, MainCpuRegisterWindow) {
  Bench b;
  b.io(0x3000, 0x34);
  b.io(0x3001, 0x12);
  EXPECT_EQ(b.reg(0), 0x1234);
  EXPECT_EQ(b->r[0].modified, 1);
  EXPECT_EQ(b.io(0x3001), 0x12);
  b.io(0x301C, 0x00);
  b.io(0x301D, 0x81);  // R14: a ROM buffer fetch starts
  EXPECT_TRUE(b.flag(kSfrRomPending));
  EXPECT_EQ(b->romCountdown, 6u) << "slow clock";
  EXPECT_EQ(b.io(0x303B), 4) << "version";
  b.io(0x3034, 0xFF);
  EXPECT_EQ(b.io(0x3034), 0x7F);
  b.io(0x3037, 0xFF);
  EXPECT_EQ(b->cfgr, 0xA0);
  b.io(0x303A, 0xFF);
  EXPECT_EQ(b->scmr, 0x3F);
  b.io(0x3039, 0x03);
  EXPECT_EQ(b->clsr, 1);
  b.io(0x3033, 0x03);
  EXPECT_EQ(b->bramr, 1);
  EXPECT_EQ(b.io(0x3032), 0) << "unlisted registers read 0";
  // The cache window: a line turns valid when its last byte is written.
  b.io(0x3100, 0xAB);
  EXPECT_EQ(b->cacheValid[0], 0);
  b.io(0x310F, 0xCD);
  EXPECT_EQ(b->cacheValid[0], 1);
  EXPECT_EQ(b.io(0x3100), 0xAB);
  EXPECT_EQ(b.io(0x32FF), 0);
}

TEST(SuperFxCore, ClearingGoFromTheMainCpuFlushesTheCache) {
  Bench b;
  b.program({kCache, kNop, 0x05, 0xFE, kNop});  // CACHE, then a tight loop
  b.start();
  b.sync(2000);
  ASSERT_TRUE(b.flag(kSfrGo));
  EXPECT_EQ(b->cbr, 0x8000);
  ASSERT_EQ(b->cacheValid[0], 1);
  b.io(0x3030, uint8_t(b->sfr | 0x20));  // GO kept: nothing changes
  EXPECT_EQ(b->cbr, 0x8000);
  EXPECT_EQ(b->cacheValid[0], 1);
  EXPECT_EQ(b.io(0x303F), 0x80);
  b.io(0x3030, 0x00);
  EXPECT_EQ(b->cbr, 0);
  EXPECT_EQ(b->cacheValid[0], 0);
  EXPECT_FALSE(superfx_is_running(b.get()));
}

TEST(SuperFxCore, MainCpuSeesRomAndRamWhileTheGsuOwnsThem) {
  Bench b;
  b.rom[0x1234] = 0x77;
  b.ram[0x10] = 0x66;
  b.program({0x05, 0xFE, kNop});  // BRA to itself
  EXPECT_EQ(superfx_cpu_read_rom(b.get(), 0x1234), 0x77);
  b.io(0x303A, 0x18);  // the GSU owns ROM and RAM while it runs
  b.start();
  EXPECT_EQ(superfx_cpu_read_rom(b.get(), 0x1234), 0x04);
  EXPECT_EQ(superfx_cpu_read_rom(b.get(), 0xFFEA), 0x08);
  EXPECT_EQ(superfx_cpu_read_ram(b.get(), 0x10, 0xEE), 0xEE);
  superfx_cpu_write_ram(b.get(), 0x11, 0x55);
  EXPECT_EQ(b.ram[0x11], 0x55) << "main-CPU writes always land";
  b.io(0x303A, 0x00);
  EXPECT_EQ(superfx_cpu_read_rom(b.get(), 0x1234), 0x77);
  EXPECT_EQ(superfx_cpu_read_ram(b.get(), 0x10, 0xEE), 0x66);
}

TEST(SuperFxCore, FetchCostsAtBothClockSpeeds) {
  for (int fast : {0, 1}) {
    SCOPED_TRACE(fast ? "fast clock" : "slow clock");
    const int64_t c = fast ? 0 : 1;
    Bench b;
    // From ROM at $8000, outside the cache window: 5 + c a fetch.
    b.program({kNop, kNop, kCache, kNop, kNop, kStop, kNop});
    b.io(0x3039, uint8_t(fast));
    b.start();
    EXPECT_EQ(b.step(), 5 + c);  // the reset NOP runs as $8000 is fetched
    EXPECT_EQ(b.step(), 5 + c);
    EXPECT_EQ(b.step(), 5 + c);  // NOP runs, CACHE fetched
    EXPECT_EQ(b.step(), 5 + c);  // CACHE runs: the window moves to $8000
    // The fetch after CACHE runs in the new window: the line is filled first.
    EXPECT_EQ(b.step(), 16 * (5 + c) + 1 + c);
    EXPECT_EQ(b.step(), 1 + c);
    EXPECT_EQ(b.step(), 1 + c);
  }
}

TEST(SuperFxCore, MultiplyAndRamCosts) {
  struct CostCase {
    const char *name;
    uint8_t clsr, cfgr;
    Bytes code;
    int64_t expected;  // cost of the step that executes the last instruction
  };
  const std::vector<CostCase> cases = {
      {"MULT slow", 0, 0x00, {0x81}, 6 + 2},
      {"MULT fast multiplier", 0, 0x20, {0x81}, 6},
      {"MULT fast clock", 1, 0x00, {0x81}, 5 + 1},
      {"FMULT slow", 0, 0x00, {0x9F}, 6 + 14},
      {"FMULT fast", 1, 0x20, {0x9F}, 5 + 3},
      {"LMULT fast multiplier, slow clock", 0, 0x20, {kAlt1, 0x9F}, 6 + 6},
  };
  for (const CostCase &k : cases) {
    SCOPED_TRACE(k.name);
    Bench b;
    b.program(Cat({k.code, {kStop, kNop}}));
    b.io(0x3039, k.clsr);
    b.io(0x3037, k.cfgr);
    b.start();
    int64_t last = 0;
    for (size_t i = 0; i <= k.code.size(); ++i) last = b.step();
    EXPECT_EQ(last, k.expected);
  }
}

// In the cache a fetch is quicker than a store: the next RAM access waits
// for the posted byte, and pays the wait.
TEST(SuperFxCore, PostedStoreLandsAfterItsDelay) {
  Bench b;
  b.program(Cat({Iwt(1, 0x0040), Iwt(0, 0x1122), {0x31, 0x41, kStop, kNop}}), 0x0000);
  b.start(0x0000);
  EXPECT_EQ(b.step(), 16 * 6 + 2) << "the reset NOP runs while line 0 fills";
  EXPECT_EQ(b.step(), 6) << "IWT: opcode and two operand fetches from the cache";
  EXPECT_EQ(b.step(), 6);
  EXPECT_EQ(b.step(), 2) << "STW posts its high byte";
  EXPECT_EQ(b.ram[0x40], 0x22) << "the low byte lands at once";
  EXPECT_EQ(b.ram[0x41], 0x00);
  EXPECT_EQ(b->ramCountdown, 6u);
  EXPECT_EQ(superfx_ram_peek(b.get(), 0x41), 0x11) << "a hook sees the posted byte";
  EXPECT_EQ(b.step(), 2 + 4) << "LDW waits out the rest of the store";
  EXPECT_EQ(b.ram[0x41], 0x11);
  EXPECT_EQ(b.reg(0), 0x1122);
}

// The edge cases of the clock: an earlier target runs nothing and drops the debt.
TEST(SuperFxCore, SyncToAnEarlierClockRunsNothing) {
  Bench b;
  b.program({0x05, 0xFE, kNop});
  b.start();
  b.sync(3);
  EXPECT_EQ(b->owed, 3);
  EXPECT_EQ(b->instructions, 0u) << "fewer than 6 owed: nothing runs";
  superfx_sync(b.get(), b.now - 100);
  EXPECT_EQ(b->owed, 0);
  EXPECT_EQ(b->lastSync, b.now - 100);
  EXPECT_EQ(b->instructions, 0u);
  superfx_sync(nullptr, 5);
  superfx_reset(nullptr, 5);
  superfx_destroy(nullptr);
  EXPECT_FALSE(superfx_is_running(nullptr));
  // A board whose chip could not be allocated reads as empty.
  superfx_cpu_write_io(nullptr, 0x301F, 0x80);
  superfx_cpu_write_ram(nullptr, 0, 1);
  EXPECT_EQ(superfx_cpu_read_io(nullptr, 0x3030), 0);
  EXPECT_EQ(superfx_cpu_read_rom(nullptr, 0), 0);
  EXPECT_EQ(superfx_cpu_read_ram(nullptr, 0, 0x5A), 0x5A);
}

}  // namespace
