// The self-checking CPU and picture-processor programs (programs/*.s) run to
// PASS: their verdict in work RAM, and the PASS picture on screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cart/cart.h"
#include "runtime/state/rollback.h"
#include "sound/coprocessors/sa1.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace {

// The frame showing "PASS" on dark blue, looked at by a person.
constexpr uint64_t kPassPicture = 0xe02efb47ddc42c77ull;

// An assembled program is one 32 KiB bank.
std::vector<uint8_t> ReadFile(const char *path) { return test_support::ReadFileBytes(path, 0x8000); }

void ExpectPass(const char *path, uint8_t board = kCartLoRom) {
  const std::vector<uint8_t> rom = ReadFile(path);
  ASSERT_EQ(rom.size(), 0x8000u) << path;
  FrameConsole c(rom);
  ASSERT_TRUE(c.loaded);
  EXPECT_EQ(g_snes->cart->type, board);
  c.run(10);
  EXPECT_EQ(FrameConsole::ram(0x0000), 1) << "failed check " << int(FrameConsole::ram(0x0001));
  EXPECT_EQ(c.draw_hash(), kPassPicture);
}

TEST(SelftestPrograms, CpuProgramPasses) {
#ifdef TINDRAL_CPU_SELFTEST
  ExpectPass(TINDRAL_CPU_SELFTEST);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

TEST(SelftestPrograms, PpuProgramPasses) {
#ifdef TINDRAL_PPU_SELFTEST
  ExpectPass(TINDRAL_PPU_SELFTEST);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

// A type-7 cartridge: the main CPU and the SA-1 run side by side.
TEST(SelftestPrograms, Sa1ProgramPasses) {
#ifdef TINDRAL_SA1_SELFTEST
  ExpectPass(TINDRAL_SA1_SELFTEST, kCartSa1);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

// A rollback taken while both CPUs are in the middle of the SA-1 program
// resumes to the same verdict and picture.
TEST(SelftestPrograms, Sa1ProgramResumesFromARollback) {
#ifdef TINDRAL_SA1_SELFTEST
  const std::vector<uint8_t> rom = ReadFile(TINDRAL_SA1_SELFTEST);
  FrameConsole c(rom);
  ASSERT_TRUE(c.loaded);
  c.run(1);
  ASSERT_EQ(FrameConsole::ram(0x0000), 0) << "still running";
  ASSERT_NE(g_snes->cart->sa1, nullptr);
  const uint64_t sa1_steps = sa1_instructions_executed(g_snes->cart->sa1);
  ASSERT_GT(sa1_steps, 0u);
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  const size_t size = RtlRollbackSaveToMemory(blob.data(), blob.size());
  ASSERT_GT(size, 0u);
  c.run(9);
  const uint64_t first = c.draw_hash();
  EXPECT_EQ(FrameConsole::ram(0x0000), 1);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), size));
  EXPECT_EQ(FrameConsole::ram(0x0000), 0);
  EXPECT_EQ(sa1_instructions_executed(g_snes->cart->sa1), sa1_steps);
  c.run(9);
  EXPECT_EQ(FrameConsole::ram(0x0000), 1) << "failed check " << int(FrameConsole::ram(0x0001));
  EXPECT_EQ(c.draw_hash(), first);
  EXPECT_EQ(first, kPassPicture);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

// A type-8 cartridge: general DMA through the S-DD1's decompressor.
TEST(SelftestPrograms, Sdd1ProgramPasses) {
#ifdef TINDRAL_SDD1_SELFTEST
  ExpectPass(TINDRAL_SDD1_SELFTEST, kCartSdd1);
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

}  // namespace
