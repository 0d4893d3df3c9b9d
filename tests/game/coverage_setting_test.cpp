// The player's coverage setting reaches the capture when the console starts:
// config.ini's mode, and the launch switch over it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/glue/game_records.h"
#include "host/config/config.h"
#include "host/loop/console_runtime.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"
#include "runtime/base/env_switch.h"
#include "runtime/translated/coverage_capture.h"
#include "tests/support/rom_builder.h"

namespace {

TEST(CoverageSetting, ConfigAndLaunchSwitchReachTheCapture) {
  // Values inherited from the shell must not decide a case, so the variables go first and the
  // switch state is reset after them.
  for (const char *n : {"QUILLON_TIER2_CAPTURE", "QUILLON_TIER2", "QUILLON_TIER2_JOURNAL"}) unsetenv(n);
  env_switch_reset();
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x40000, 0xEA);
  // 0x80 0xFE is a branch to itself; with the reset vector at $8000 the console boots and then
  // loops in place.
  rom.code(0x008000, {0x80, 0xFE});
  rom.vector(0xFFFC, 0x8000);
  const std::vector<uint8_t> image = rom.build();
  const HostGameRuntime *rt = quillon_console_runtime();
  struct Case {
    const char *name;
    bool expose_config;
    // For configured and launch, -1 means not given, 0 off and 1 on. A given launch value wins:
    // configured 1 with launch 0 ends off, source "launch".
    int expose_switch, configured, launch;
    // Exposure is separate from the on state: the third case is off yet exposed, the fourth on yet
    // not exposed.
    bool on, exposed;
    const char *source;
  } cases[] = {
      {"nothing set", false, 0, -1, -1, false, false, "default"},
      {"config.ini on", true, 0, 1, -1, true, true, "config"},
      {"launch switch off over config.ini", false, 1, 1, 0, false, true, "launch"},
      {"launch switch on", false, 0, 0, 1, true, false, "launch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's result; the inputs below must be in place before init, which
    // carries them to the capture.
    tier2_capture_reset_for_tests();
    g_config.expose_coverage_mod = c.expose_config;
    g_config.coverage_capture = c.configured;
    g_host_args.expose_coverage_mod = c.expose_switch;
    g_host_args.coverage_capture = c.launch;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rt->init(&kGameInfo, "coverage.sfc", image.data(), image.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tier2_capture_enabled(), c.on);
    EXPECT_EQ(tier2_capture_exposed(), c.exposed);
    EXPECT_STREQ(tier2_capture_setting_source(), c.source);
  }
  // These globals outlive the test, so they return to the "nothing set" values.
  g_config.expose_coverage_mod = false;
  g_config.coverage_capture = -1;
  g_host_args.expose_coverage_mod = 0;
  g_host_args.coverage_capture = -1;
  tier2_capture_reset_for_tests();
}

}  // namespace
