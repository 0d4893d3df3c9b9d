// The boundary header as C code sees it: a C11 unit calls the deadline poll,
// the yield unwind and every tier dispatch entry point, and links against the
// runtime.
#include <gtest/gtest.h>

#include "runtime/interp/interp_bridge.h"
#include "tests/runtime/frame/frame_fixture.h"

extern "C" int frame_test_boundary_calls(CpuState *cpu, int32_t out[16]);

namespace {

TEST(BoundaryCUnit, TranslatedCCallsEveryInterpreterEntryPoint) {
  // sei; clc; xce; loop: bra loop; and at $8100 a routine of one RTS.
  std::vector<uint8_t> main(0x101, 0xEA);
  const uint8_t start[] = {0x78, 0x18, 0xFB, 0x80, 0xFE};
  for (size_t i = 0; i < sizeof start; ++i) main[i] = start[i];
  main[0x100] = 0x60;
  FrameConsole c(HandRom(main));
  ASSERT_TRUE(c.loaded);
  c.run(1);
  int32_t out[16] = {};
  testing::internal::CaptureStderr();
  ASSERT_EQ(frame_test_boundary_calls(&g_cpu, out), 16);
  testing::internal::GetCapturedStderr();
  // Each tier call tells the caller how to go on: 0, an unwind count, or a pending yield.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(out[i], 0);
    EXPECT_LE(out[i], 0x40000000);
  }
  EXPECT_GT(out[10], 0) << "the tier calls were counted";
  EXPECT_EQ(out[12], 0) << "no deadline is set outside a scheduler run";
  EXPECT_EQ(out[13], 0x40000000) << "the yield unwind's result";
  EXPECT_EQ(out[14], 1);
  EXPECT_EQ(out[15], 4) << "goto_gap";
  interp_bridge_reset_for_tests();  // the unwind the C unit armed goes
}

}  // namespace
