// The CX4: hand-written micro-programs run from ROM through the cache pages,
// the main-CPU window and its registers, DMA, suspend, the lock, the bus port
// and the clock.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/coprocessors/cx4_program.h"

namespace {

using namespace cx4_asm;

TEST(Cx4Core, ArithmeticReachesRegistersAndDataRam) {
  Bench b;
  // 0x12 shifted left 8 is 0x1200, and 0x34 more gives 0x1234. Lane 0 then puts the low byte,
  // 0x34, at data RAM 0x010 and lane 1 the next byte, 0x12, at 0x011, where the window reads below
  // find them.
  b.program({LdA(0x12), AddI(0x34, /*A << 8*/ 2), StA(kRegGpr + 0), StA(kRegRamData), WrRam(0, 0x10), WrRam(1, 0x11),
             Halt()});
  b.start();
  // No time has passed since start(), so the running bit comes from the register write itself, not
  // from executed code.
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 0x40, 0x40) << "running";
  // 1024 of these cycles go to loading the cache page; the rest is ample for seven instructions.
  b.run_cycles(2000);
  EXPECT_EQ(b.gpr(0), 0x1234u);
  EXPECT_EQ(cx4_read(b.get(), 0x6010), 0x34);
  EXPECT_EQ(cx4_read(b.get(), 0x7011), 0x12) << "the window's mirror";
  EXPECT_EQ(cx4_read(b.get(), 0x7F80), 0x34) << "GPR 0 through the window, low byte first";
  EXPECT_EQ(cx4_read(b.get(), 0x7F81), 0x12);
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 0xC2, 0x02) << "halted, I flag set";
  EXPECT_EQ(cx4_irq_pending(b.get()), 1);
  cx4_irq_acknowledge(b.get());
  EXPECT_EQ(cx4_irq_pending(b.get()), 0);
  // The acknowledge above has already cleared the request, so it is raised again by hand to show
  // that the $7F5E write clears it too.
  b->irqPending = 1;
  cx4_write(b.get(), 0x7F5E, 0);  // the game's acknowledge clears the flag and the request
  EXPECT_EQ(cx4_irq_pending(b.get()), 0);
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 0x02, 0);
  EXPECT_EQ(cx4_instructions_executed(b.get()), 7u);
  Cx4RunEntry ring[2] = {};
  // There is room for two entries, but one start records one run, so the copy returns 1.
  ASSERT_EQ(cx4_run_ring_copy(b.get(), ring, 2), 1u);
  EXPECT_EQ(ring[0].sequence, 0u);
  EXPECT_EQ(ring[0].cacheBase, kProgramAddress);
}

TEST(Cx4Core, JumpsCallsAndTheMultiplier) {
  Bench b;
  // Counting down from 5, the subtraction reaches zero on the fifth pass, so Jz leaves the loop
  // with A = 0 for GPR 1. Ret comes back to word 10 with A still holding the 0x55 loaded at word
  // 12.
  b.program({LdA(5),            // 0
             SubI(1),           // 1: loop
             Jz(4),             // 2
             Jmp(1),            // 3
             StA(kRegGpr + 1),  // 4
             LdA(0x7F),         // 5
             MulI(3),           // 6
             LdAFrom(kRegMulLow),  // 7
             StA(kRegGpr + 2),  // 8
             Call(12),          // 9
             StA(kRegGpr + 3),  // 10
             Halt(),            // 11
             LdA(0x55),         // 12
             Ret()});           // 13
  b.start();
  b.run_cycles(3000);
  EXPECT_EQ(b.gpr(1), 0u);
  // 0x7F * 3 = 381 = 0x17D.
  EXPECT_EQ(b.gpr(2), 0x17Du);
  EXPECT_EQ(b.gpr(3), 0x55u);
  // 1 + four loops of 3 + the last of 2 + 5 + call, 12, 13, 10, 11.
  EXPECT_EQ(cx4_instructions_executed(b.get()), 25u);
}

TEST(Cx4Core, DataRomReadsGiveTheTellingRowsAndCountThem) {
  Bench b;
  // Index 3 is read twice, at the start and at the end, so four reads touch three distinct
  // entries.
  b.program({RdRom(3), LdAFrom(kRegRomData), StA(kRegGpr + 4), RdRom(576), LdAFrom(kRegRomData), StA(kRegGpr + 5),
             RdRom(832), LdAFrom(kRegRomData), StA(kRegGpr + 6), RdRom(3), Halt()});
  b.start();
  b.run_cycles(3000);
  EXPECT_EQ(b.gpr(4), 0x2AAAAAu);
  EXPECT_EQ(b.gpr(5), 0xB504F3u);
  EXPECT_EQ(b.gpr(6), 0x010000u);
  EXPECT_EQ(cx4_rdrom_hits(b.get()), 4u);
  EXPECT_EQ(cx4_rdrom_distinct(b.get()), 3u);
  // Blocks are 256 entries long: 3 falls in block 0, 576 in block 2 and 832 in block 3. Block 4
  // would begin at 1024, past the end of the table.
  EXPECT_EQ(cx4_rdrom_block_hits(b.get(), 0), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(b.get(), 2), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(b.get(), 3), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(b.get(), 4), 0u);
  uint16_t lo = 0, hi = 0;
  cx4_rdrom_index_range(b.get(), &lo, &hi);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 832);
}

TEST(Cx4Core, BusPortReadsRomAfterItsWaitStates) {
  Bench b;
  b.rom[0x1000] = 0xA5;  // $00:9000
  // 0x90 shifted left 8 puts $00:9000 in the address register. Reading kRegBusRom starts the bus
  // access, and Wait() must stand before the read of kRegMdr, because the byte arrives there only
  // after the wait states.
  b.program({LdA(0x90), ShlI(8), StA(kRegMar), LdAFrom(kRegBusRom), Wait(), LdAFrom(kRegMdr), StA(kRegGpr + 7),
             Halt()});
  b.start();
  b.run_cycles(3000);
  EXPECT_EQ(b.gpr(7), 0xA5u);
}

TEST(Cx4Core, WindowRegistersReadBack) {
  Bench b;
  cx4_write(b.get(), 0x7F50, 0x52);
  EXPECT_EQ(cx4_read(b.get(), 0x7F50), 0x52);
  // The low digit of $7F50 is the RAM wait and the high digit the ROM wait, so 0x52 gives 2 and 5.
  EXPECT_EQ(b->io.ramWait, 2);
  EXPECT_EQ(b->io.romWait, 5);
  cx4_write(b.get(), 0x7F50, 0xFF);
  EXPECT_EQ(cx4_read(b.get(), 0x7F50), 0x77) << "three bits each";
  cx4_write(b.get(), 0x7F6A, 0x77);
  EXPECT_EQ(cx4_read(b.get(), 0x6F6A), 0x77) << "registers mirror at $6C00";
  cx4_write(b.get(), 0x6BFF, 0x99);
  EXPECT_EQ(cx4_read(b.get(), 0x7BFF), 0x99);
  // Data RAM ends at $6BFF and the registers begin at $6C00, so the next address up has no RAM
  // pointer.
  ASSERT_NE(cx4_ram_ptr(b.get(), 0x6BFF), nullptr);
  EXPECT_EQ(*cx4_ram_ptr(b.get(), 0x6BFF), 0x99);
  EXPECT_EQ(cx4_ram_ptr(b.get(), 0x6C00), nullptr);
  EXPECT_EQ(cx4_ram_ptr(b.get(), 0x8000), nullptr);
  EXPECT_EQ(cx4_read(b.get(), 0x7F58), 0) << "an unlisted register reads 0";
  EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
}

TEST(Cx4Core, VectorsReplaceTheMainCpusWhileTheChipOwnsTheBus) {
  Bench b;
  cx4_write(b.get(), 0x7F6A, 0x0A);
  b.rom[0x1000] = 1;
  // A DMA from ROM to data RAM is pending until the chip next runs.
  for (auto [reg, v] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x7F40, 0x00}, {0x7F41, 0x90}, {0x7F42, 0x00}, {0x7F43, 16}, {0x7F44, 0}, {0x7F45, 0x00}, {0x7F46, 0x60}})
    cx4_write(b.get(), reg, v);
  EXPECT_EQ(cx4_owns_bus(b.get()), 0);
  // The last byte of the target address is also the trigger: the six writes before it leave the
  // bus with the main CPU, so this register has to be written last.
  cx4_write(b.get(), 0x7F47, 0x00);
  EXPECT_EQ(cx4_owns_bus(b.get()), 1);
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 0xC0, 0xC0);
  // The override maps an address down by 0x8080: $FFEA shows $7F6A, written above, and $FFC3 shows
  // $7F43, the low byte of the DMA length.
  EXPECT_EQ(cx4_read_vector_override(b.get(), 0xFFEA), 0x0A);
  EXPECT_EQ(cx4_read_vector_override(b.get(), 0xFFC3), 16) << "$FFC0-$FFDF show $7F40-$7F5F";
  b.run_cycles(200);
  EXPECT_EQ(cx4_owns_bus(b.get()), 0);
  EXPECT_EQ(cx4_read(b.get(), 0x6000), 1);
}

TEST(Cx4Core, DmaWithinOneMemoryLocksUntilReleased) {
  Bench b;
  // Source $00:9000 and target $00:A000 both lie in ROM, which makes the copy one within a single
  // memory.
  for (auto [reg, v] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x7F40, 0x00}, {0x7F41, 0x90}, {0x7F42, 0x00}, {0x7F43, 4}, {0x7F45, 0x00}, {0x7F46, 0xA0}, {0x7F47, 0}})
    cx4_write(b.get(), reg, v);
  b.run_cycles(100);
  EXPECT_EQ(cx4_locked(b.get()), 1);
  // The lock does not time out; the write to $7F53 below ends it.
  b.run_cycles(100000);
  EXPECT_EQ(cx4_locked(b.get()), 1);
  cx4_write(b.get(), 0x7F53, 0);
  EXPECT_EQ(cx4_locked(b.get()), 0);
}

TEST(Cx4Core, SuspendHoldsTheProgram) {
  Bench b;
  b.program({Jmp(0)});  // three cycles a pass
  b.start();
  b.run_cycles(1024 + 300);  // the page load costs 256 words of 4 cycles
  const uint64_t before = cx4_instructions_executed(b.get());
  // The 300 cycles left after the page load make 100 passes of the one-word loop. The tolerance
  // takes up MasterFor's rounding up and an instruction cut by the end of the run.
  EXPECT_NEAR(double(before), 100.0, 2.0);
  cx4_write(b.get(), 0x7F5C, 0);  // 224 cycles
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 1, 1);
  // The first 224 cycles are spent suspended, so the 300 after them again give about 100
  // instructions.
  b.run_cycles(224 + 300);
  EXPECT_NEAR(double(cx4_instructions_executed(b.get()) - before), 100.0, 2.0);
  EXPECT_EQ(cx4_read(b.get(), 0x7F5E) & 1, 0);

  cx4_write(b.get(), 0x7F55, 0);  // without limit
  const uint64_t held = cx4_instructions_executed(b.get());
  b.run_cycles(100000);
  EXPECT_EQ(cx4_instructions_executed(b.get()), held);
  cx4_write(b.get(), 0x7F5D, 0);
  b.run_cycles(300);
  EXPECT_GT(cx4_instructions_executed(b.get()), held + 90);
}

TEST(Cx4Core, LockedCachePagesHaltTheStart) {
  Bench b;
  b.program({Halt()});
  // The value 3 locks both pages, one bit each, so the start may not load the program into either.
  cx4_write(b.get(), 0x7F4C, 3);
  b->io.cacheAddress[0] = b->io.cacheAddress[1] = 0x123456;  // neither page holds the program
  b.start();
  b.run_cycles(100);
  EXPECT_EQ(b->io.halt, 1);
  // The start ends in a halt that raises the interrupt request although no instruction ran.
  EXPECT_EQ(cx4_instructions_executed(b.get()), 0u);
  EXPECT_EQ(cx4_irq_pending(b.get()), 1);
  cx4_write(b.get(), 0x7F51, 1);  // IRQ disable also clears the request
  EXPECT_EQ(cx4_irq_pending(b.get()), 0);
}

TEST(Cx4Core, ClockKeepsFractionsAndDropsIdleTime) {
  Bench b;
  // The constructor has already synced to 1000, so this adds no time; the next call adds one
  // master clock, which does not divide evenly into chip cycles and leaves a remainder.
  cx4_sync(b.get(), 1000);
  cx4_sync(b.get(), 1001);
  const uint32_t remainder = b->remainder;
  EXPECT_NE(remainder, 0u);
  cx4_sync(b.get(), 1001);
  EXPECT_EQ(b->remainder, remainder) << "the same time runs nothing and keeps the remainder";
  EXPECT_EQ(b->owed, 0) << "a halted, idle chip drops its owed cycles";

  b.program({Jmp(0)});
  b.start();
  cx4_sync(b.get(), 1001 + kCx4MasterHz);  // one second: 20,000,000 cycles
  // One second less the 1024 cycles of the page load, at three cycles a pass.
  EXPECT_NEAR(double(cx4_instructions_executed(b.get())), (20000000.0 - 1024) / 3, 2.0);
}

TEST(Cx4Core, ResetAtALargeMasterClockRunsOnlyTheTimeAfterIt) {
  Bench b;
  b.program({Jmp(0)});
  // 2^50 times a chip rate of 20,000,000 does not fit in 64 bits, so the conversion has to work on
  // the time elapsed since the reset, not on the absolute clock.
  const uint64_t late = uint64_t(1) << 50;
  cx4_reset(b.get(), late);
  b.start();
  cx4_sync(b.get(), late + MasterFor(1024 + 3000));
  EXPECT_NEAR(double(cx4_instructions_executed(b.get())), 1000.0, 2.0);
  EXPECT_EQ(b->lastSync, late + MasterFor(1024 + 3000));
}

}  // namespace
