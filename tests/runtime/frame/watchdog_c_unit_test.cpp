// A watchdog trip inside a translated C function returns to the frame loop's
// recovery point, and the frame's bookkeeping still runs.
#include <gtest/gtest.h>

#include "runtime/translated/watchdog.h"
#include "tests/runtime/frame/frame_fixture.h"

extern "C" int frame_test_translated_spin(CpuState *cpu);

namespace {

uint64_t s_fake_ms = 0;
int s_after = 0;

TEST(WatchdogCUnit, TripInsideTranslatedCReturnsToTheFrameLoop) {
  RtlGameInfo game = *rtl_interpreted_game_info();
  game.run_one_frame = [] { frame_test_translated_spin(&g_cpu); };
  game.after_frame = [] { ++s_after; };
  // sei; clc; xce; loop: bra loop
  FrameConsole c(HandRom({0x78, 0x18, 0xFB, 0x80, 0xFE}), &game);
  ASSERT_TRUE(c.loaded);
  snes_frame_counter = 1;  // the watchdog watches from the second frame on
  watchdog_set_clock([] { return s_fake_ms += 100; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRunFrame(0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  watchdog_set_clock(nullptr);
  EXPECT_EQ(g_watchdog_tripped, 1);
  EXPECT_NE(err.find("WATCHDOG"), std::string::npos);
  EXPECT_EQ(snes_frame_counter, 2u);
  EXPECT_EQ(s_after, 1);
  EXPECT_NE(g_cpu.a, 0);
}

}  // namespace
