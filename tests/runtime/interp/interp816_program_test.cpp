// Runs interp816_program.s (assembled with ca65/ld65 at build time, so the
// encoding comes from an independent assembler) from reset to STP and checks
// what each part of it leaves in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runtime/interp/interp816.h"
#include "tests/runtime/interp/interp816_test_machine.h"

namespace {

using interp816_test::Machine;

// The expected sort, CRC, block copy and indexed reads all derive from these bytes, so they must
// match the table in the assembled program. The repeated 0x22 and the extremes 0x00 and 0xFF
// exercise the sort.
const uint8_t kTable[16] = {0x3C, 0x01, 0xF0, 0x7F, 0x80, 0x22, 0x22, 0x09,
                            0xFF, 0x00, 0x5A, 0xA5, 0x10, 0xC3, 0x66, 0x99};

// Works from the top bit down, starting at 0xFFFF with no final inversion. Each byte is folded
// into the high half: 0x3C first turns 0xFFFF into 0xC3FF. The casts drop the bit shifted out of
// 16. Empty input returns 0xFFFF.
uint16_t Crc16(const uint8_t *p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

TEST(Interp816Program, AssembledProgramRunsToStopWithTheExpectedResults) {
#ifndef TINDRAL_INTERP816_PROGRAM
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#else
  std::FILE *f = std::fopen(TINDRAL_INTERP816_PROGRAM, "rb");
  ASSERT_NE(f, nullptr) << TINDRAL_INTERP816_PROGRAM;
  std::vector<uint8_t> image(0x8000);
  const size_t got = std::fread(image.data(), 1, image.size(), f);
  std::fclose(f);
  ASSERT_EQ(got, image.size());

  Machine m;
  m.clear();
  // The 32 KB image fills $8000 to $FFFF of bank 0, reset vector included, so it must be in place
  // before the reset reads that vector.
  for (size_t i = 0; i < image.size(); ++i) m.poke(0x8000 + uint32_t(i), image[i]);
  interp816_reset(&m.cpu);
  unsigned steps = 0;
  uint64_t cycles = 0;
  // The step limit turns a program that never reaches STP into a failure instead of a hang.
  while (!m.cpu.stopped && steps < 1000000) {
    cycles += interp816_runOpcode(&m.cpu);
    ++steps;
  }
  ASSERT_TRUE(m.cpu.stopped) << "the program did not reach STP; PC $" << std::hex << unsigned(m.cpu.k) << ":"
                             << m.cpu.pc;
  EXPECT_FALSE(m.bad_address);
  auto word = [&](uint32_t a) { return unsigned(m.mem[a] | m.mem[a + 1] << 8); };

  // The product is 0x006256EC, stored as 0x56EC and 0x0062.
  const uint32_t product = 0x1234u * 0x0567u;
  EXPECT_EQ(word(0x0200), product & 0xFFFF) << "multiply, low word";
  EXPECT_EQ(word(0x0202), product >> 16) << "multiply, high word";
  EXPECT_EQ(word(0x0204), 0x1234u) << "1234 decimal increments";
  std::vector<uint8_t> sorted(kTable, kTable + 16);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::vector<uint8_t>(&m.mem[0x0300], &m.mem[0x0310]), sorted) << "bubble sort";
  EXPECT_EQ(word(0x0206), Crc16(kTable, 16)) << "CRC-16";
  EXPECT_EQ(std::vector<uint8_t>(&m.mem[0x7E1000], &m.mem[0x7E1010]), std::vector<uint8_t>(kTable, kTable + 16))
      << "MVN copy";
  EXPECT_EQ(word(0x0208), 0x0123u) << "JSL and JSR (abs,X) calls";
  EXPECT_EQ(word(0x020A), (0xBEEFu + 0xCAFEu) & 0xFFFF) << "PEA and stack-relative reads";
  // PER is three bytes long, so its opcode 0x62 lies three below the pushed address, where PLA
  // (0x68) follows.
  const unsigned here = word(0x020C);
  EXPECT_EQ(m.mem[here], 0x68) << "PER pushed the address of the PLA after it";
  EXPECT_EQ(m.mem[here - 3], 0x62);
  EXPECT_EQ(m.mem[0x020E], 0x5A) << "emulation-mode push and pull";
  EXPECT_EQ(m.mem[0x020F], 0xFF) << "emulation-mode S";
  EXPECT_EQ(word(0x0210), 0x4321u) << "COP handler result survives RTI";
  // Bytes 4 and 5 of the table, 0x80 and 0x22, read as a little-endian word; the next check reads
  // bytes 6 and 7.
  EXPECT_EQ(word(0x0212), 0x2280u) << "[dp],Y read of the copy";
  EXPECT_EQ(word(0x0214), 0x0922u) << "long,X read of the copy";
  EXPECT_EQ(m.cpu.flag_e, 0);
  EXPECT_EQ(m.cpu.s, 0x01FF) << "the stack is balanced";
  EXPECT_GT(cycles, steps);
#endif
}

}  // namespace
