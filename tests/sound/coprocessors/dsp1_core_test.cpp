// The DSP-1 with firmware: image loading in both byte orders, the processor's
// ALU and flow, the host port protocol and the clock against the master clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "sound/coprocessors/dsp1.h"
#include "tests/sound/coprocessors/dsp1_program.h"
#include "tests/support/rom_builder.h"

namespace {

using namespace dsp1_asm;

struct Dsp1Deleter {
  void operator()(Dsp1 *d) const { dsp1_destroy(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, Dsp1Deleter>;

std::string TempFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = ScratchDir() + name;
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
  // cannot stand in a function that returns one.
  EXPECT_TRUE(test_support::WriteFileBytes(path, bytes));
  return path;
}

// Goes through a real image file, so each test that uses it also passes through the loader. The
// capture keeps the load message out of the test output.
Dsp1Ptr WithProgram(const std::vector<uint32_t> &words) {
  Dsp1Ptr d(dsp1_create());
  const std::string path = TempFile("dsp1_program.rom", Image(words, false));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(dsp1_load_firmware_file(d.get(), path.c_str()));
  testing::internal::GetCapturedStderr();
  return d;
}

// Master clocks that give at least `cycles` chip cycles.
uint64_t MasterFor(uint64_t cycles) { return (cycles * kDsp1MasterHz + kDsp1ChipHz - 1) / kDsp1ChipHz; }

void WriteWord(Dsp1 *d, uint16_t w) {
  // The data port takes a 16-bit word as two writes, low byte first.
  dsp1_write(d, 0, uint8_t(w));
  dsp1_write(d, 0, uint8_t(w >> 8));
}
uint16_t ReadWord(Dsp1 *d) {
  // The low byte is read in a statement of its own: within one expression the order of the two
  // port reads would be left open, and each read moves the transfer on.
  const uint8_t lo = dsp1_read(d, 0);
  return uint16_t(lo | dsp1_read(d, 0) << 8);
}

TEST(Dsp1Firmware, BothByteOrdersLoadTheSameProgram) {
  const std::vector<uint32_t> words = ProductProgram();
  Dsp1Ptr le(dsp1_create()), be(dsp1_create());
  const std::string le_path = TempFile("dsp1_le.rom", Image(words, false));
  const std::string be_path = TempFile("dsp1_be.rom", Image(words, true));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dsp1_load_firmware_file(le.get(), le_path.c_str()));
  ASSERT_TRUE(dsp1_load_firmware_file(be.get(), be_path.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] loaded " + le_path + " (ares firmware byte order)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] loaded " + be_path + " (reversed firmware byte order)\n"), std::string::npos) << err;
  // Compared with a literal as well, so that an error shared by the program builder and the
  // loader's expected words would still show.
  EXPECT_EQ(le->programRom[0], 0x97C000u);
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(le->programRom[i], words[i]) << i;
    EXPECT_EQ(be->programRom[i], words[i]) << i;
  }
  EXPECT_EQ(dsp1_firmware_loaded(le.get()), 1u);
}

TEST(Dsp1Firmware, WrongSizeFilesAreSkippedWithTheirSize) {
  Dsp1Ptr d(dsp1_create());
  const std::string longer = TempFile("dsp1_long.rom", std::vector<uint8_t>(kDsp1FirmwareBytes + 500, 0));
  const std::string shorter = TempFile("dsp1_short.rom", std::vector<uint8_t>(100, 0));
  testing::internal::CaptureStderr();
  // The file has 8692 bytes but is reported as 8193: the size is measured no further than one byte
  // past the expected 8192, enough to tell that it is too long.
  EXPECT_FALSE(dsp1_load_firmware_file(d.get(), longer.c_str()));
  EXPECT_FALSE(dsp1_load_firmware_file(d.get(), shorter.c_str()));
  // A missing file fails without a message, unlike one of the wrong size.
  EXPECT_FALSE(dsp1_load_firmware_file(d.get(), (ScratchDir() + "missing.rom").c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] " + longer + " is 8193 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] " + shorter + " is 100 bytes, expected 8192 - ignoring\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("missing.rom"), std::string::npos);
  EXPECT_EQ(dsp1_firmware_loaded(d.get()), 0u);
}

TEST(Dsp1Firmware, SearchUsesTheSwitchThenTheRomFolderElseGoesFirmwareFree) {
  Dsp1Ptr d(dsp1_create());
  const std::string path = TempFile("switch_dsp1.rom", Image(ProductProgram(), false));
  // The switch names the file directly, so it is found although no ROM path is given.
  setenv("QUILLON_DSP1_ROM", path.c_str(), 1);
  env_switch_reset();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(dsp1_load_firmware(d.get(), nullptr));
  EXPECT_EQ(dsp1_hle_active(d.get()), 0u);

  unsetenv("QUILLON_DSP1_ROM");
  env_switch_reset();
  // With the switch gone, the file beside the game's ROM is found through the folder part of the
  // path.
  TempFile("dsp1.bin", Image(ProductProgram(), true));
  EXPECT_TRUE(dsp1_load_firmware(d.get(), (ScratchDir() + "game.sfc").c_str()));
  // The chip still has firmware from the call before. The failed search drops it and turns the
  // firmware-free engine on, as the checks after the log show.
  EXPECT_FALSE(dsp1_load_firmware(d.get(), "game.sfc"));  // no folder: the working folder holds none
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dsp1.bin (reversed firmware byte order)"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and "
                     "request firmware.\n"),
            std::string::npos);
  EXPECT_EQ(dsp1_hle_active(d.get()), 1u);
  EXPECT_EQ(dsp1_firmware_loaded(d.get()), 0u);
  // The firmware-free engine starts ready for an 8-bit command.
  EXPECT_EQ(dsp1_read(d.get(), 1), 0x84);
}

TEST(Dsp1Firmware, ProductProgramAnswersThroughTheHostPort) {
  Dsp1Ptr d = WithProgram(ProductProgram());
  struct Case {
    uint16_t k, l, product;
  };
  // k * l >> 15 by hand: 0.5 * 0.5 = 0.25; -1 * 0.5 = -0.5; 0.75 * -0.25.
  const Case cases[] = {{0x4000, 0x4000, 0x2000}, {0x8000, 0x4000, 0xC000}, {0x6000, 0xE000, 0xE800}};
  uint64_t now = 0;
  for (const Case &c : cases) {
    // The program needs chip time to reach its request, so a sync stands before each wait on bit
    // 7. Without it the status would stay as the last transfer left it.
    dsp1_sync(d.get(), now += MasterFor(20));
    ASSERT_TRUE(dsp1_read(d.get(), 1) & 0x80) << "the firmware asks for a word";
    WriteWord(d.get(), c.k);
    // Once both bytes are in, the request drops and stays down until the program, in the next
    // sync, takes the word and asks again.
    EXPECT_FALSE(dsp1_read(d.get(), 1) & 0x80);
    dsp1_sync(d.get(), now += MasterFor(20));
    WriteWord(d.get(), c.l);
    dsp1_sync(d.get(), now += MasterFor(20));
    ASSERT_TRUE(dsp1_read(d.get(), 1) & 0x80) << "the answer is ready";
    EXPECT_EQ(ReadWord(d.get()), c.product) << std::hex << c.k << " * " << c.l;
  }
  // Three cases of two words, two bytes each, make 12 writes. The answers alone make 6 reads, a
  // lower bound because the status port is read as well.
  EXPECT_EQ(dsp1_host_writes(d.get()), 12u);
  EXPECT_GE(dsp1_host_reads(d.get()), 6u);
}

TEST(Dsp1Firmware, ClockRunsAt7_6MHzWithoutLosingFractions) {
  // A program that only loops: one instruction per cycle.
  Dsp1Ptr whole = WithProgram({Jp(kJmp, 0)});
  // One second of master clock from time 0 gives one second of chip cycles.
  dsp1_sync(whole.get(), kDsp1MasterHz);
  EXPECT_EQ(dsp1_instructions_executed(whole.get()), 7600000u);

  Dsp1Ptr halves = WithProgram({Jp(kJmp, 0)});
  // The same second in two parts must give the same count, which holds only if the fraction of a
  // cycle left by the first call is carried into the second.
  dsp1_sync(halves.get(), kDsp1MasterHz / 2);
  dsp1_sync(halves.get(), kDsp1MasterHz);
  EXPECT_EQ(dsp1_instructions_executed(halves.get()), 7600000u);

  // The same time again runs nothing; an earlier time moves the anchor back.
  dsp1_sync(halves.get(), kDsp1MasterHz);
  EXPECT_EQ(dsp1_instructions_executed(halves.get()), 7600000u);
  // Time going backwards runs nothing, where an unsigned difference would be a huge number of
  // clocks; later syncs count from 1000.
  dsp1_sync(halves.get(), 1000);
  EXPECT_EQ(halves->lastMaster, 1000u);
  EXPECT_EQ(dsp1_instructions_executed(halves.get()), 7600000u);
}

TEST(Dsp1Firmware, ResetAtALargeMasterClockRunsOnlyTheTimeAfterIt) {
  Dsp1Ptr d = WithProgram({Jp(kJmp, 0)});
  const uint64_t late = uint64_t(1) << 50;  // weeks of play
  dsp1_reset(d.get(), late);
  dsp1_sync(d.get(), late + kDsp1MasterHz / 4);
  // A quarter of 7,600,000; none of the 2^50 clocks before the reset are counted.
  EXPECT_EQ(dsp1_instructions_executed(d.get()), 1900000u);
}

TEST(Dsp1Firmware, StatusShowsTheTransferState) {
  Dsp1Ptr d = WithProgram({Jp(kJmp, 0)});
  // 16-bit mode: bit 4 between the two bytes of a word.
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x10, 0);
  // No sync runs in this test, so the program cannot change the transfer between the host's
  // accesses.
  dsp1_write(d.get(), 0, 0x11);
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x10, 0x10);
  dsp1_write(d.get(), 0, 0x22);
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x10, 0);
  // The first byte written, 0x11, is the low one.
  EXPECT_EQ(d->dr, 0x2211);
  // 8-bit mode: bit 4 reads 0 whatever drs holds.
  d->drc = true;
  d->drs = true;
  // The mask takes bits 4 and 2: the 8-bit mode shows in bit 2, while bit 4 stays 0 although drs
  // is set.
  EXPECT_EQ(dsp1_read(d.get(), 1) & 0x14, 0x04);
  // Status port writes change nothing and are not counted.
  const uint64_t writes = dsp1_host_writes(d.get());
  dsp1_write(d.get(), 1, 0xFF);
  EXPECT_EQ(dsp1_host_writes(d.get()), writes);
  EXPECT_EQ(d->dr, 0x2211);
}

TEST(Dsp1Core, AluFlagsAndResults) {
  struct Case {
    const char *name;
    int16_t a, operand;
    int alu;
    bool carry_in;  // the other accumulator's c
    uint16_t result;
    bool c, z, s0, ov0;
  };
  // Some results by hand: sbb is 5 - 2 - 1 = 2 and adc is 5 + 2 + 1 = 8. The shift right of 0x8001
  // copies the sign and drops a 1 into the carry. The shifts by 2 and 4 fill with ones, so 1
  // becomes 4 | 3 = 7 and 16 | 15 = 0x1F.
  const Case cases[] = {
      {"add overflows", 0x7FFF, 1, 5, false, 0x8000, false, false, true, true},
      {"add carries out", -1, 1, 5, false, 0x0000, true, true, false, false},
      {"sub borrows", 0, 1, 4, false, 0xFFFF, true, false, true, false},
      {"sbb takes the carry", 5, 2, 6, true, 0x0002, false, false, false, false},
      {"adc takes the carry", 5, 2, 7, true, 0x0008, false, false, false, false},
      {"dec", 0, 0, 8, false, 0xFFFF, true, false, true, false},
      {"inc overflows", 0x7FFF, 0, 9, false, 0x8000, false, false, true, true},
      {"one's complement", 0x00FF, 0, 10, false, 0xFF00, false, false, true, false},
      {"shift right keeps the sign", int16_t(0x8001), 0, 11, false, 0xC000, true, false, true, false},
      {"shift left takes the carry", 0x4000, 0, 12, true, 0x8001, false, false, true, false},
      {"shift left 2 fills ones", 0x0001, 0, 13, false, 0x0007, false, false, false, false},
      {"shift left 4 fills ones", 0x0001, 0, 14, false, 0x001F, false, false, false, false},
      {"byte exchange", 0x1234, 0, 15, false, 0x3412, false, false, false, false},
      {"and", 0x0F0F, 0x00FF, 2, false, 0x000F, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new chip for each case, so that no flag carries over from the one before.
    Dsp1Ptr d(dsp1_create());
    d->a = c.a;
    d->tr = uint16_t(c.operand);
    // The operation works on accumulator a but takes its carry from b's flags, so the carry goes
    // in there; a case that set flagA.c would have no effect on the result.
    d->flagB.c = c.carry_in;
    // Source tr, operand = the source value, on accumulator a.
    dsp1_core_execute(d.get(), Op(3, 0, c.alu, 1));
    EXPECT_EQ(uint16_t(d->a), c.result);
    EXPECT_EQ(d->flagA.c, c.c);
    EXPECT_EQ(d->flagA.z, c.z);
    EXPECT_EQ(d->flagA.s0, c.s0);
    EXPECT_EQ(d->flagA.ov0, c.ov0);
  }
}

TEST(Dsp1Core, MovesPointersCallsAndReturns) {
  Dsp1Ptr d(dsp1_create());
  d->dataRom[5] = 0xBEEF;
  dsp1_core_execute(d.get(), Ld(5, 5));  // rp = 5
  // The move uses the old pointer and the decrement comes after it: entry 5 is read and rp ends at
  // 4.
  dsp1_core_execute(d.get(), Op(6, 3, 0, 0, false, 0, 0, true));  // tr = rom[rp], rp - 1
  EXPECT_EQ(d->tr, 0xBEEF);
  EXPECT_EQ(d->rp, 4);
  dsp1_core_execute(d.get(), Ld(0x0F, 4));  // dp = $0F
  // The store also uses the old pointer, 0x0F. Then the low digit steps from F to 0 without a
  // carry into the high digit, and the high digit becomes 0 ^ 3 = 3, so dp is 0x30.
  dsp1_core_execute(d.get(), Op(3, 15, 0, 0, false, /*inc*/ 1, /*dph ^*/ 3));  // ram[dp] = tr, DPL wraps, DPH ^= 3
  EXPECT_EQ(d->dataRam[0x0F], 0xBEEF);
  EXPECT_EQ(d->dp, 0x30);
  // Call pushes the next pc; a return instruction pops it.
  d->pc = 0x101;
  dsp1_core_execute(d.get(), Jp(0x140, 0x200));
  EXPECT_EQ(d->pc, 0x200);
  EXPECT_EQ(d->sp, 1);
  // The pop gives back 0x101, the pc as it stood when the call executed, and frees the stack
  // level.
  dsp1_core_execute(d.get(), Op(0, 0, 0, 0, false, 0, 0, false, /*ret*/ true));
  EXPECT_EQ(d->pc, 0x101);
  EXPECT_EQ(d->sp, 0);
  // A conditional jump on a's zero flag.
  d->flagA.z = true;
  dsp1_core_execute(d.get(), Jp(0x08A, 0x7FF));
  EXPECT_EQ(d->pc, 0x7FF);
  // The opposite condition: with the zero flag still set it is not met, and pc keeps 0x7FF rather
  // than going to 0x123.
  dsp1_core_execute(d.get(), Jp(0x088, 0x123));
  EXPECT_EQ(d->pc, 0x7FF);
  // Writing the status register from 16-bit mode to 8-bit mode drops drs.
  d->drs = true;
  // The first write finds the chip in 16-bit mode: it sets drc and leaves drs alone. The second,
  // the same value, finds drc already set, and that one clears drs.
  dsp1_core_execute(d.get(), Ld(0x0400, 7));
  EXPECT_TRUE(d->drc);
  EXPECT_TRUE(d->drs);
  dsp1_core_execute(d.get(), Ld(0x0400, 7));
  EXPECT_FALSE(d->drs);
  // Bit 10 alone remains, the drc bit; the host sees it as bit 2 of its status byte.
  EXPECT_EQ(dsp1_core_status_word(d.get()), 0x0400);
}

}  // namespace
