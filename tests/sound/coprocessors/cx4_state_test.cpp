// The CX4 state block: a round trip that resumes a running program, the clock
// record, and damaged blocks that are refused or clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/coprocessors/cx4_program.h"
#include "tests/support/damage.h"
#include "tests/support/state_walk.h"

namespace {

using namespace cx4_asm;

std::vector<uint8_t> Save(Cx4 *c) {
  return test_support::SaveWalk([&](StateStream *st) { cx4_saveload(c, st); });
}

// Returns false when the block is refused.
bool Load(Cx4 *c, const std::vector<uint8_t> &bytes) {
  return test_support::LoadWalk(bytes, [&](StateStream *st) { cx4_saveload(c, st); });
}

// Counts down from 200 in A, adding 3 to GPR 1 each pass, then halts.
void CountingProgram(Bench &b) {
  // 200 passes of 3 leave 600 in GPR 1. A serves both the counter and the sum, so each is kept in
  // a GPR while the other is worked on.
  b.program({LdA(200),           // 0
             StA(kRegGpr + 0),   // 1: loop
             LdAFrom(kRegGpr + 1),
             AddI(3),
             StA(kRegGpr + 1),
             LdAFrom(kRegGpr + 0),
             SubI(1),
             Jz(9),
             Jmp(1),
             Halt()});           // 9
}

TEST(Cx4State, BlockSizeAndClockRecord) {
  Bench b;
  EXPECT_EQ(Save(b.get()).size(), kCx4StateBytes);
  // Eight different bytes show the order in the record: the first one saved is 0x08, the lowest.
  b->lastSync = 0x0102030405060708ull;
  const std::vector<uint8_t> clock = test_support::SaveWalk([&](StateStream *st) { cx4_saveload_clock(b.get(), st); });
  ASSERT_EQ(clock.size(), 8u);
  EXPECT_EQ(clock[0], 0x08);
  b->lastSync = 0;
  MemoryStateStream m = state_stream_memory_load(clock.data(), clock.size());
  cx4_saveload_clock(b.get(), &m.ops);
  EXPECT_EQ(b->lastSync, 0x0102030405060708ull);
  // Both calls accept a null chip.
  cx4_saveload(nullptr, &m.ops);
  cx4_saveload_clock(nullptr, &m.ops);
}

TEST(Cx4State, RoundTripResumesTheProgram) {
  Bench b;
  CountingProgram(b);
  b.start();
  // The loop takes 200 passes of 8 instructions, so 500 cycles after the page load cannot finish
  // it and the save catches the chip running.
  b.run_cycles(1024 + 500);  // part way through the loop
  ASSERT_EQ(b->io.halt, 0);
  const std::vector<uint8_t> saved = Save(b.get());
  const uint64_t at = b->lastSync;

  b.run_cycles(20000);
  EXPECT_EQ(b.gpr(1), 600u);
  EXPECT_EQ(b.gpr(0), 1u);  // stored before the last decrement
  EXPECT_EQ(cx4_irq_pending(b.get()), 1);

  // Wipes the chip and gives it another clock, so that what follows can come from the loaded block
  // alone.
  cx4_reset(b.get(), 5);
  ASSERT_TRUE(Load(b.get(), saved));
  EXPECT_EQ(Save(b.get()), saved);
  EXPECT_LT(b.gpr(1), 600u);
  // The block does not hold the clock. Left at the 5 from the reset, the next sync would also run
  // all the time from 5 up to the save; the bench's own now is set back to match.
  b->lastSync = at;  // travels in the execution-state record
  b.now = at;
  b.run_cycles(20000);
  EXPECT_EQ(b.gpr(1), 600u);
  EXPECT_EQ(cx4_irq_pending(b.get()), 1);
}

TEST(Cx4State, DamagedBlocksAreRefusedOrClamped) {
  Bench base;
  CountingProgram(base);
  base.start();
  base.run_cycles(1024 + 500);
  const std::vector<uint8_t> valid = Save(base.get());
  // Offsets into the block: 112 bytes of registers from 4096, 84 bytes of window fields from 4208
  // and the tail from 4292.
  constexpr size_t kRegs = 4096, kIo = kRegs + 112, kTail = kIo + 84;
  test_support::DamagePlan plan;
  plan.edges = {1024, kRegs, kIo, kTail, kTail + 33};
  // PB, PC, A; the cache and DMA fields; the stack, owed time and remainder.
  plan.hot = {{kRegs, kRegs + 12}, {kIo + 36, kIo + 84}, {kTail, kTail + 45}};
  plan.rotate_hot_values = true;
  plan.random_points = 32;
  plan.bit_flips = 32;
  test_support::ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    Bench b;
    CountingProgram(b);
    // A known good state goes in first, so that a refused block can be shown to have left it
    // untouched.
    ASSERT_TRUE(Load(b.get(), valid));
    const bool loaded = Load(b.get(), bytes);
    if (bytes.size() < valid.size()) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(Save(b.get()), valid) << "a short block is refused whole";
      return;
    }
    // Blocks of full length are accepted with any content, so each field has to be brought back
    // into its range: the page picks one of two, and the remainder stays below the divisor of the
    // clock conversion.
    EXPECT_LE(b->io.cachePage, 1);
    EXPECT_LE(b->r.pb, 0x7FFF);
    EXPECT_LE(b->io.romWait, 7);
    EXPECT_LE(b->owed, int64_t(1) << 16);
    EXPECT_LT(b->remainder, kCx4MasterHz);
    // Lines the bench up with the chip's clock, so that each run below adds just its own cycles.
    b.now = b->lastSync;
    // Runs the chip from the damaged state with window reads and data RAM writes in between.
    // Nothing is compared here; the accepted state has to survive being used.
    for (int i = 0; i < 10; ++i) {
      b.run_cycles(3000);
      cx4_read(b.get(), uint16_t(0x7F40 + i));
      cx4_write(b.get(), 0x6000 + uint16_t(i), uint8_t(i));
    }
  });
}

}  // namespace
