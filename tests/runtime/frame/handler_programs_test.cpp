// Programs that end inside an interrupt handler for good (programs/*.s), run
// frame by frame as the desktop host runs them: the CPU stays in the handler
// from frame to frame, as the console's does, and each frame costs a frame's
// time and little work.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/console/snes.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/interp/interp_bridge.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace {

constexpr uint32_t kMainCount = 0x0010;
constexpr uint32_t kNmiCount = 0x0012;
constexpr uint32_t kIrqCount = 0x0013;

// The NMI of frame 4 (the third; frame 1 starts at the reset vector) turns the
// line-100 IRQ on, and that frame's IRQ enters the handler, which never
// leaves: in 600 frames no NMI and no IRQ comes again, the stack stays at
// $1FFF less the four bytes of the IRQ's frame (PB, PC, P), the main loop
// never counts again, and the CPU is at the handler's BRA * when each frame
// ends.
TEST(HandlerPrograms, AnIrqHandlerThatNeverReturnsHoldsForSixHundredFrames) {
#ifdef TINDRAL_IRQ_HANDLER_SPIN
  const std::vector<uint8_t> rom = test_support::ProgramCartridge(TINDRAL_IRQ_HANDLER_SPIN, "IRQ HANDLER SPIN");
  ASSERT_FALSE(rom.empty());
  FrameConsole c(rom);
  ASSERT_TRUE(c.loaded);
  c.run(10);
  EXPECT_EQ(FrameConsole::ram(kNmiCount), 3);
  EXPECT_EQ(FrameConsole::ram(kIrqCount), 1);
  const uint16_t counted = FrameConsole::ram16(kMainCount);
  EXPECT_GT(counted, 0);
  const uint64_t clock_at_10 = g_cpu.master_clock;
  const uint64_t steps_at_10 = g_interp_bridge_steps;
  for (int f = 10; f < 600; ++f) {
    RtlRunFrame(0);
    ASSERT_EQ(g_cpu.s, 0x1FFB) << "frame " << f + 1;
    const uint32_t pc = beam_frame_driver_resume_pc();
    ASSERT_EQ(snes_read(g_snes, pc), 0x80) << "frame " << f + 1;  // BRA *
    ASSERT_EQ(snes_read(g_snes, pc + 1), 0xFE);
  }
  EXPECT_EQ(FrameConsole::ram(kNmiCount), 3);
  EXPECT_EQ(FrameConsole::ram(kIrqCount), 1);
  EXPECT_EQ(FrameConsole::ram16(kMainCount), counted);
  EXPECT_TRUE(g_cpu.flag_i);
  // Each frame is a frame of the console's time (357,368 master clocks; a
  // frame ends with the first instruction at or past its end, a BRA of 22).
  EXPECT_NEAR(double(g_cpu.master_clock - clock_at_10), 590.0 * 357368, 22);
  // And little work: the idle loop's detection sees the BRA's state come back
  // at its 66th step, then the driver lets a line pass, so a frame takes at
  // most 357,368 / (66 x 22 + 1,364) = 127 such passes of 66 steps, against
  // 357,368 / 22 = 16,244 steps interpreted one by one.
  const uint64_t per_frame = (g_interp_bridge_steps - steps_at_10) / 590;
  EXPECT_LE(per_frame, 127u * 66) << per_frame;
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

// The SA-1 counts in ROM (INC abs of I-RAM, 8 cycles, and BRA, 3: 11 of its
// cycles of 2 master clocks, 22 clocks a pass) while the main CPU counts in
// work RAM inside an NMI handler that never returns (INC dp of a word: six
// bus accesses of 8 clocks and an internal cycle of 6, 54; BRA: two fetches
// and an internal cycle, 22: 76 clocks a pass). Each NMI logs both counts.
// A frame of 357,368 clocks gives the SA-1 357,368 / 22 = 16,244 passes (the
// window each NMI's log opens moves by up to a main CPU pass, 76 clocks: a few
// SA-1 passes either way); the main CPU loses 40 clocks a line to the memory
// refresh and at most 500 to the handler's own instructions: between
// (357,368 - 262 x 40 - 500) / 76 = 4,557 and (357,368 - 262 x 40) / 76 =
// 4,564 passes.
TEST(HandlerPrograms, BothCpusKeepTheirPaceWhileTheMainOneCountsInsideItsHandler) {
#ifdef TINDRAL_SA1_COUNT_IN_HANDLER
  const std::vector<uint8_t> rom = test_support::ReadFileBytes(TINDRAL_SA1_COUNT_IN_HANDLER, 0x8000);
  ASSERT_EQ(rom.size(), 0x8000u);
  FrameConsole c(rom);
  ASSERT_TRUE(c.loaded);
  c.run(40);
  ASSERT_EQ(FrameConsole::ram16(0x0012), 39);  // every frame's NMI but the first's
  for (int n = 2; n < 39; ++n) {
    SCOPED_TRACE(n);
    const uint32_t at = 0x0100 + 4 * uint32_t(n);
    const int main = uint16_t(FrameConsole::ram16(at) - FrameConsole::ram16(at - 4));
    const int sa1 = uint16_t(FrameConsole::ram16(at + 2) - FrameConsole::ram16(at - 2));
    EXPECT_GE(main, 4557);
    EXPECT_LE(main, 4564);
    EXPECT_NEAR(sa1, 16244, 8);
  }
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

}  // namespace
