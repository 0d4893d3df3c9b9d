// Register write log: what is logged, line stamps, per-frame collection and
// the evicted flag.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "ppu/ppu_wlog.h"
#include "runtime/console/snes.h"

namespace {

class PpuWlog : public testing::Test {
 protected:
  void SetUp() override {
    ppu_wlog_clear_for_test();
    snes_frame_counter = 0;
    ppu.reset(ppu_init());
    ppu_reset(ppu.get());
  }
  void TearDown() override { ppu_wlog_clear_for_test(); }

  std::vector<PpuWriteLogEntry> collect(uint32_t frame, int capacity = 1 << 18, int *evicted = nullptr) {
    std::vector<PpuWriteLogEntry> out(size_t(capacity > 0 ? capacity : 1));
    const int n = ppu_wlog_collect(frame, out.data(), capacity, evicted);
    out.resize(size_t(n));
    return out;
  }

  std::unique_ptr<Ppu, PpuDeleter> ppu;
};

TEST_F(PpuWlog, LogsRegistersButNotDataPorts) {
  struct Case {
    uint16_t reg;
    bool logged;
  };
  const Case cases[] = {{0x2100, true},  {0x2104, false}, {0x2115, true},  {0x2116, true},
                        {0x2117, true},  {0x2118, false}, {0x2119, false}, {0x2121, true},
                        {0x2122, false}, {0x2133, true},  {0x2134, false}, {0x2140, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg);
    ppu_wlog_clear_for_test();
    ppu_write(ppu.get(), c.reg, 0x5A);
    const auto got = collect(0);
    ASSERT_EQ(got.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(got[0].reg, c.reg);
      EXPECT_EQ(got[0].value, 0x5A);
      EXPECT_EQ(got[0].source, kPpuWlogSrcCpu);
    }
  }
  ppu_wlog_clear_for_test();
  ppu_wlog_note_reg(0x420C, 0x03);
  const auto got = collect(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reg, 0x420C);
}

TEST_F(PpuWlog, LineStampsAndSources) {
  snes_frame_counter = 7;
  ppu_write(ppu.get(), 0x2100, 1);  // no line of frame 7 drawn yet
  uint32_t frame = 0;
  int16_t line = -5;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(frame, 7u);
  EXPECT_EQ(line, 0);
  ppu_wlog_note_line(99);  // drawing line 99: later writes affect line 100
  g_ppu_wlog_src = kPpuWlogSrcHdma;
  ppu_write(ppu.get(), 0x2100, 2);
  g_ppu_wlog_src = kPpuWlogSrcCpu;
  ppu_wlog_position(nullptr, &line);
  EXPECT_EQ(line, 100);
  ppu_wlog_position(nullptr, nullptr);
  ppu_wlog_note_line(224);
  ppu_write(ppu.get(), 0x2100, 3);  // after the last line: belongs to frame 8
  snes_frame_counter = 8;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(line, 0) << "the stamp belongs to another frame";

  const auto f7 = collect(7);
  ASSERT_EQ(f7.size(), 2u);
  EXPECT_EQ(f7[0].line, 0);
  EXPECT_EQ(f7[1].line, 100);
  EXPECT_EQ(f7[1].source, kPpuWlogSrcHdma);
  EXPECT_STREQ(ppu_wlog_source_name(f7[1].source), "hdma");
  EXPECT_STREQ(ppu_wlog_source_name(kPpuWlogSrcReplay), "replay");
  EXPECT_STREQ(ppu_wlog_source_name(kPpuWlogSrcDma), "dma");
  EXPECT_STREQ(ppu_wlog_source_name(kPpuWlogSrcCpu), "cpu");
}

TEST_F(PpuWlog, CollectsOneFrameWithPreviousVblank) {
  // Frame 4: writes during the frame and after its last line.
  snes_frame_counter = 4;
  ppu_wlog_note_reg(0x2101, 0x41);
  ppu_wlog_note_line(224);
  ppu_wlog_note_reg(0x2102, 0x42);  // vertical blank after frame 4: part of frame 5
  // Frame 5.
  snes_frame_counter = 5;
  ppu_wlog_note_reg(0x2103, 0x51);
  ppu_wlog_note_line(10);
  ppu_wlog_note_reg(0x2105, 0x52);
  ppu_wlog_note_line(224);
  ppu_wlog_note_reg(0x2106, 0x53);  // belongs to frame 6

  const auto f5 = collect(5);
  ASSERT_EQ(f5.size(), 3u);
  EXPECT_EQ(f5[0].reg, 0x2102);
  EXPECT_EQ(f5[0].frame, 5u);
  EXPECT_EQ(f5[0].line, -1);
  EXPECT_EQ(f5[1].reg, 0x2103);
  EXPECT_EQ(f5[1].line, 0);
  EXPECT_EQ(f5[2].reg, 0x2105);
  EXPECT_EQ(f5[2].line, 11);
  const auto f4 = collect(4);
  ASSERT_EQ(f4.size(), 1u);
  EXPECT_EQ(f4[0].reg, 0x2101);
  const auto f6 = collect(6);
  ASSERT_EQ(f6.size(), 1u);
  EXPECT_EQ(f6[0].reg, 0x2106);
  // Capacity cuts the copy; below 1 nothing is copied.
  EXPECT_EQ(collect(5, 2).size(), 2u);
  EXPECT_EQ(collect(5, 0).size(), 0u);
  int evicted = 7;
  EXPECT_EQ(collect(5, 10, &evicted).size(), 3u);
  EXPECT_EQ(evicted, 0);
}

TEST_F(PpuWlog, EmptyLogAndEviction) {
  int evicted = 7;
  EXPECT_EQ(collect(0, 10, &evicted).size(), 0u);
  EXPECT_EQ(evicted, 0);

  snes_frame_counter = 10;
  for (int i = 0; i < 100; i++) ppu_wlog_note_reg(0x2100, uint8_t(i));
  snes_frame_counter = 11;
  for (uint32_t i = 0; i < kPpuWlogCapacity; i++) ppu_wlog_note_reg(0x2101, 1);
  // Frame 10 is gone entirely; its writes may have been lost.
  EXPECT_EQ(collect(10, 10, &evicted).size(), 0u);
  EXPECT_EQ(evicted, 1);
  // Frame 11 is complete (its first write is the oldest kept) but still
  // reported as possibly evicted by the rule "oldest kept is frame F".
  EXPECT_EQ(collect(11, int(kPpuWlogCapacity) + 10, &evicted).size(), size_t(kPpuWlogCapacity));
  EXPECT_EQ(evicted, 1);
  // A later frame with the ring wrapped but its entries all kept: oldest is
  // an earlier frame, so nothing of frame 12 was lost.
  snes_frame_counter = 12;
  for (int i = 0; i < 5; i++) ppu_wlog_note_reg(0x2102, 2);
  EXPECT_EQ(collect(12, 10, &evicted).size(), 5u);
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(collect(11, 10, &evicted).size(), 10u);
  EXPECT_EQ(evicted, 1);
}

}  // namespace
