// What HDMA takes from the CPU, through a cartridge program run frame by
// frame on the interpreter (programs/hdma_cost.s): a counting loop loses the
// unit's time in every frame, and a general DMA across HDMA lines ends later
// by it. The figures are the console's, from its public timing notes: every
// bus access of the DMA unit is 8 master clocks; a line on which an HDMA
// channel works, and the frame start with one enabled, cost 18 more; each
// working channel takes one access for its line counter, one per byte moved
// and two more for each new indirect address.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/rollback.h"
#include "tests/support/rom_builder.h"

namespace {

constexpr uint32_t kSnap = 0x0200;    // the program's pass count at each NMI
constexpr uint32_t kDmaLog = 0x0400;  // 8 bytes per NMI from NMI 24
constexpr uint32_t kIrqLog = 0x0500;  // 4 bytes per NMI from NMI 32
constexpr int kFirstDmaNmi = 24;
constexpr int kFirstDmaHdmaNmi = 28;

// One pass of the loop: INX is an opcode fetch from slow ROM (8) and an
// internal cycle (6); a taken BRA two fetches (16) and an internal cycle (6).
constexpr double kClocksPerPass = 8 + 6 + 16 + 6;

// The frame's HDMA with channel 0 alone (one register, direct, every line):
// the frame start 18 + 8, each of the 225 lines 0 to 224 18 + 8 + 8.
constexpr double kOneChannelFrame = (18 + 8) + 225 * (18 + 8 + 8);  // 7,676

// Channels 0 to 3 (programs/hdma_cost.s): the frame start 18 + 4 x 8 + 16 for
// channel 2's first indirect address; each line 18 + channel 0 (8 + 8) +
// channel 1 (8) + channel 2 (8 + 4 x 8) + channel 3 (8 + 4 x 8); channel 1
// moves its two bytes on each entry's first line (lines 0 and 127); channel 2
// loads its second entry's address after line 126.
constexpr int kFourStart = 18 + 4 * 8 + 16;                        // 66
constexpr int kFourLine = 18 + (8 + 8) + 8 + (8 + 32) + (8 + 32);  // 122
// The HDMA of the frame start and of lines 0 to k - 1.
int four_channel_hold(int k) {
  return kFourStart + kFourLine * k + (k > 0 ? 16 : 0) + (k > 127 ? 16 : 0) + (k > 126 ? 16 : 0);
}
static_assert(66 + 225 * 122 + 2 * 16 + 16 == 27564, "a whole frame of the four channels");

uint16_t word_at(uint32_t a) { return uint16_t(g_ram[a] | g_ram[a + 1] << 8); }

// Passes of the loop between NMI n and NMI n + 1 (counted from 1).
int passes_after(int n) { return uint16_t(word_at(kSnap + 2 * n) - word_at(kSnap + 2 * (n - 1))); }

double mean_passes(int first, int last) {
  double sum = 0;
  for (int n = first; n <= last; ++n) sum += passes_after(n);
  return sum / (last - first + 1);
}

// A latched beam position in master clocks from the line's start (the
// counters give dots of 4 clocks).
struct Beam {
  int line, clock;
};
Beam latched(uint32_t at) { return {word_at(at + 2) & 0x1FF, (word_at(at) & 0x1FF) * 4}; }

// The DMA of NMI n: from the latch before it to the latch after, which lies
// in the next frame.
int dma_span(int n, Beam *after) {
  const uint32_t at = kDmaLog + 8 * uint32_t(n - kFirstDmaNmi);
  const Beam b = latched(at), a = latched(at + 4);
  *after = a;
  return (int(kSnesLinesPerFrame) - b.line) * int(kSnesClocksPerLine) - b.clock + a.line * int(kSnesClocksPerLine) +
         a.clock;
}

class HdmaCostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TINDRAL_HDMA_COST_PROGRAM
    rom_ = test_support::ProgramCartridge(TINDRAL_HDMA_COST_PROGRAM, "HDMA COST");
#endif
    if (rom_.empty()) GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
    RtlRegisterGame(rtl_interpreted_game_info());
    ASSERT_TRUE(SnesInit(rom_.data(), rom_.size()));
  }
  void TearDown() override { rtl_console_shutdown(); }
  std::vector<uint8_t> rom_;
};

TEST_F(HdmaCostProgram, TheLoopLosesEachFramesHdmaTime) {
  for (int f = 0; f <= kFirstDmaNmi; ++f) RtlRunFrame(0);  // up to NMI 24
  // Frames away from the NMIs that switch channels on (8 and 16); an NMI
  // lands between two instructions, so single frames differ by a pass.
  const double none = mean_passes(2, 6), one = mean_passes(9, 15), four = mean_passes(17, 23);
  EXPECT_NEAR((none - one) * kClocksPerPass, kOneChannelFrame, kClocksPerPass);
  EXPECT_NEAR((none - four) * kClocksPerPass, four_channel_hold(225), kClocksPerPass);
}

TEST_F(HdmaCostProgram, AGeneralDmaAcrossHdmaLinesEndsLaterByTheirTime) {
  for (int f = 0; f < kFirstDmaHdmaNmi + 3; ++f) RtlRunFrame(0);
  // Between the latches: the transfer's charge, 12 + (8 + 8 x 32,768), the
  // instructions around it (LDA $2137 30; four LDA $213x 30 and STA abs,Y 38;
  // LDA # 16; STA $420B 30) and the memory refresh, at most 40 a line.
  constexpr int kCharge = 12 + 8 + 8 * 32768;
  constexpr int kInstructions = 30 + 4 * (30 + 38) + 16 + 30;
  Beam end{};
  const int off = dma_span(kFirstDmaNmi + 1, &end);
  EXPECT_GE(off, kCharge + kInstructions - 8);
  EXPECT_LE(off, kCharge + kInstructions + 40 * 199 + 8);
  // The same transfer a frame later meets the refresh a line apart at most.
  EXPECT_NEAR(dma_span(kFirstDmaNmi + 2, &end), off, 40);

  for (int n = kFirstDmaHdmaNmi; n <= kFirstDmaHdmaNmi + 1; ++n) {
    SCOPED_TRACE(n);
    const int on = dma_span(n, &end);
    // It ran through the frame start and the HDMA points of the lines
    // before the one it ended on, and of that one when past its point.
    const int k = end.line + (end.clock >= int(kSnesHdmaClock) ? 1 : 0);
    const int hold = four_channel_hold(k);
    // The longer span also meets the refresh of the lines it adds.
    const double refresh_lines = double(hold) / kSnesClocksPerLine;
    EXPECT_GE(on - off, hold + 40 * int(std::floor(refresh_lines)) - 8) << "k = " << k;
    EXPECT_LE(on - off, hold + 40 * int(std::ceil(refresh_lines)) + 8) << "k = " << k;
  }
}

// A CPU waiting in WAI loses nothing to HDMA: the V timer IRQ of line 100
// wakes it at the same beam position with the four channels working as
// without them (their holds, at each line's HDMA point, end long before the
// next line starts).
TEST_F(HdmaCostProgram, AWaitingCpuWakesForItsIrqOnTime) {
  constexpr int kFirstWaitNmi = 32, kFirstWaitHdmaNmi = 36;
  for (int f = 0; f < kFirstWaitHdmaNmi + 3; ++f) RtlRunFrame(0);
  auto at_irq = [](int n) { return latched(kIrqLog + 4 * uint32_t(n - kFirstWaitNmi)); };
  const Beam off = at_irq(kFirstWaitNmi + 1);
  EXPECT_EQ(off.line, 100);
  for (int n = kFirstWaitHdmaNmi + 1; n <= kFirstWaitHdmaNmi + 2; ++n) {
    SCOPED_TRACE(n);
    const Beam on = at_irq(n);
    EXPECT_EQ(on.line, off.line);
    EXPECT_EQ(on.clock, off.clock);
  }
}

// The channels walk their tables while the frame runs and the drawing replays
// them: the state after a frame is the same drawn or not, even where a table
// changed after its lines went by, and a rollback to a frame with HDMA
// working replays the same frames.
TEST_F(HdmaCostProgram, DrawingAndRollbackKeepTheHdmaState) {
  for (int f = 0; f < 20; ++f) RtlRunFrame(0);
  snes_write(g_snes, 0x004332, 0x00);  // channel 3's table starts elsewhere for the drawing
  uint8_t before[8][kDmaChannelStateSize], after[8][kDmaChannelStateSize];
  for (int c = 0; c < 8; ++c) dma_channel_write(&g_dma->channel[c], before[c]);
  const uint8_t pending = dma_hdma_pending_init_get(g_dma);
  g_rtl_game_info->draw_ppu_frame();
  for (int c = 0; c < 8; ++c) dma_channel_write(&g_dma->channel[c], after[c]);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(dma_hdma_pending_init_get(g_dma), pending);

  std::vector<uint8_t> start(RtlRollbackSnapshotBound());
  start.resize(RtlRollbackSaveToMemory(start.data(), start.size()));
  ASSERT_FALSE(start.empty());
  auto frames = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < 12; ++f) {  // the four channels, then the transfers
      RtlRunFrame(0);
      std::vector<uint8_t> b(RtlRollbackSnapshotBound());
      b.resize(RtlRollbackSaveToMemory(b.data(), b.size()));
      out.push_back(std::move(b));
    }
    return out;
  };
  const auto first = frames();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(start.data(), start.size()));
  const auto again = frames();
  ASSERT_EQ(first.size(), again.size());
  for (size_t f = 0; f < first.size(); ++f) EXPECT_TRUE(first[f] == again[f]) << "frame " << f;
}

}  // namespace
