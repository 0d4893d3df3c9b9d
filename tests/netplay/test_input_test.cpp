// The scripted test input of the netplay pad: script lines, then the seeded
// pattern (or nothing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "netplay/host_netplay_frame.h"
#include "runtime/base/env_switch.h"

namespace {

// The pattern by hand for frame 80 (frame / 8 = 10) and seed 11.
uint16_t HandPattern(uint32_t frame, uint32_t seed) {
  // Integer division gives eight frames in a row the same value: 80 to 87 all yield 10.
  uint32_t v = (frame / 8) * 0x9e3779b1u;
  v ^= seed * 40503u;
  v ^= 0x92d68ca2u;
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  // Only bits 4 to 11 stay, so adding 8 and 1 below sets bits 3 and 0 without a carry.
  uint16_t r = uint16_t(v & 0xff0u);
  // The top byte is a multiple of 23 for 12 of its 256 values (0, 23, up to 253).
  if (((v >> 24) % 23) == 0) r = uint16_t(r + 8);
  if (((v >> 20) & 1) == 0 && ((v >> 21) & 1) == 0) r = uint16_t(r + 1);
  return r;
}

class TestInput : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_NET_TEST_INPUT");
    unsetenv("QUILLON_NET_TEST_INPUT_SCRIPT");
    env_switch_reset();
    netplay_frame_reset_for_tests();
    script_ = (std::filesystem::path(::testing::TempDir()) / ("np_script_" + std::to_string(getpid()))).string();
  }
  void TearDown() override {
    // SetUp clears both switches again and rebuilds the same path from the process id, so the
    // removal below hits this test's script.
    SetUp();
    std::filesystem::remove(script_);
  }
  std::string script_;
};

// -1 is distinct from 0, which is a pad with nothing held.
TEST_F(TestInput, NeitherSwitchMeansNoScriptedInput) { EXPECT_EQ(netplay_test_input_pad(0), -1); }

TEST_F(TestInput, TheSeedPatternFollowsTheFrameInStepsOfEight) {
  setenv("QUILLON_NET_TEST_INPUT", "11", 1);
  env_switch_reset();
  for (uint32_t f : {0u, 7u, 8u, 80u, 1000u, 3599u}) EXPECT_EQ(netplay_test_input_pad(f), HandPattern(f, 11)) << f;
  EXPECT_EQ(netplay_test_input_pad(80), netplay_test_input_pad(87));
  // A seed above 31 bits is cut to them.
  netplay_frame_reset_for_tests();
  setenv("QUILLON_NET_TEST_INPUT", "2147483659", 1);  // 2^31 + 11
  EXPECT_EQ(netplay_test_input_pad(80), HandPattern(80, 11));
}

TEST_F(TestInput, AScriptOfOneHundredFramesThenTheSeedOrNothing) {
  // The valid lines cover 40 + 50 + 10 frames: 0 to 39, 40 to 89 and 90 to 99; the malformed one
  // takes none. The temporary stream closes at the end of this statement, before the script is
  // read.
  std::ofstream(script_) << "40 123\nnot a line\n50 fff\n10 1abcd\n";
  setenv("QUILLON_NET_TEST_INPUT_SCRIPT", script_.c_str(), 1);
  env_switch_reset();
  EXPECT_EQ(netplay_test_input_pad(0), 0x123);
  EXPECT_EQ(netplay_test_input_pad(39), 0x123);
  EXPECT_EQ(netplay_test_input_pad(40), 0xfff);
  EXPECT_EQ(netplay_test_input_pad(99), 0xbcd);  // limited to 12 bits
  EXPECT_EQ(netplay_test_input_pad(100), 0);
  netplay_frame_reset_for_tests();
  setenv("QUILLON_NET_TEST_INPUT", "5", 1);
  env_switch_reset();
  EXPECT_EQ(netplay_test_input_pad(99), 0xbcd);
  // The pattern continues from the match's own frame number (100 / 8 = 12), not from 0 at the
  // script's end.
  EXPECT_EQ(netplay_test_input_pad(100), HandPattern(100, 5));
}

}  // namespace
