/*
 * Checks how the execution policy is chosen from a build default and two environment variables,
 * what follows from each policy number, and how registered optimizations and fallbacks are counted
 * and logged. The policy is resolved on the first query and then kept, along with process-wide
 * counters. The fixture therefore clears the variables and resets the state around each test.
 * Inside a test, variables and registrations must be in place before the first query, and stderr
 * capture must already be running, because the log lines are part of what is checked.
 */
#include "runtime/translated/execution_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/base/env_switch.h"

namespace {

// Sets (or, for null, removes) an environment variable for one resolution.
void set_env(const char *name, const char *value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

class ExecutionModeTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  void clear() {
    unsetenv("QUILLON_EXECUTION_MODE");
    unsetenv("QUILLON_FORCE_FLOOR");
    env_switch_reset();
    quillon_execution_mode_reset();
  }
};

TEST_F(ExecutionModeTest, ResolvesFromDefaultEnvironmentAndForceSwitch) {
  struct Case {
    const char *mode_env;
    const char *floor_env;
    int build_default;
    int want;
    const char *want_line;
  };
  // The floor switch outranks the mode variable: force with "1" gives 0, while force with "0"
  // stays 2. Mode words match in either case, so "VERIFY" gives 3. An unknown word such as "fast"
  // is reported and the build default, 2, stands.
  const Case cases[] = {
      {nullptr, nullptr, 1, 1, "policy=on (default on, from build default) — optimized=allowed publishes=optimized"},
      {"", nullptr, 4, 4, "policy=auto (default auto, from build default)"},
      {"VERIFY", nullptr, 0, 3, "policy=verify (default off, from QUILLON_EXECUTION_MODE) — optimized=allowed publishes=floor"},
      {"lle", nullptr, 1, 0, "policy=off (default on, from QUILLON_EXECUTION_MODE) — optimized=blocked publishes=floor"},
      {"Hle", nullptr, 0, 1, "policy=on (default off, from QUILLON_EXECUTION_MODE)"},
      {"fast", nullptr, 2, 2, "ignoring QUILLON_EXECUTION_MODE='fast' (expected off|on|force|verify|auto)"},
      {"force", "1", 1, 0, "policy=off (default on, from QUILLON_FORCE_FLOOR)"},
      {"force", "0", 1, 2, "policy=force (default on, from QUILLON_EXECUTION_MODE)"},
      {"force", "", 1, 2, "policy=force"},
      {nullptr, "yes", 3, 0, "from QUILLON_FORCE_FLOOR"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mode_env ? c.mode_env : "(unset)") << " / "
                                    << (c.floor_env ? c.floor_env : "(unset)"));
    // The policy sticks once resolved, so without a fresh reset the second row would still see the
    // first row's answer.
    clear();
    set_env("QUILLON_EXECUTION_MODE", c.mode_env);
    set_env("QUILLON_FORCE_FLOOR", c.floor_env);
    testing::internal::CaptureStderr();
    EXPECT_EQ(quillon_execution_mode(c.build_default), c.want);
    // Asking again with a different default must not change the result. The first row resolves to
    // 1 and then passes 4, yet still expects 1.
    EXPECT_EQ(quillon_execution_mode(c.build_default == 4 ? 0 : 4), c.want);  // resolved once
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.want_line), std::string::npos) << err;
    EXPECT_NE(err.find("[execution_mode] no optimized replacements are registered in this build — every policy "
                       "runs the faithful floor.\n"),
              std::string::npos);
  }
}

TEST_F(ExecutionModeTest, ModeProperties) {
  const char *names[] = {"off", "on", "force", "verify", "auto"};
  for (int m = 0; m <= 4; ++m) {
    SCOPED_TRACE(m);
    EXPECT_STREQ(quillon_execution_mode_name(m), names[m]);
    EXPECT_EQ(quillon_execution_optimized_allowed(m), m != 0);
    EXPECT_EQ(quillon_execution_publishes_floor(m), m == 0 || m == 3);
    EXPECT_EQ(quillon_execution_fallback_is_failure(m), m == 2);
  }
  EXPECT_STREQ(quillon_execution_mode_name(9), "off");
  EXPECT_STREQ(quillon_execution_mode_name(-1), "off");
}

TEST_F(ExecutionModeTest, RegistrationsAreCountedBeyondTheStoredNames) {
  // Static storage keeps the strings alive through TearDown, so the test holds whether the
  // registry copies names or keeps the pointers.
  static std::string names[33];
  testing::internal::CaptureStderr();
  // Neither of these two calls may count: the total below is 33, not 35.
  quillon_execution_register_optimization(nullptr);
  quillon_execution_register_optimization("");
  for (int i = 0; i < 33; ++i) {
    names[i] = "opt" + std::to_string(i);
    quillon_execution_register_optimization(names[i].c_str());
  }
  // Resolving prints the list of registrations, so it has to come after the loop.
  quillon_execution_mode(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quillon_execution_optimization_count(), 33u);
  EXPECT_NE(err.find("[execution_mode] registered optimization: opt32\n"), std::string::npos);
  EXPECT_NE(err.find("registered=33\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[execution_mode]   optimization[31]=opt31\n"), std::string::npos);
  // The list holds 32 names, indexes 0 to 31. The 33rd is logged and counted but cannot be looked
  // up.
  EXPECT_EQ(err.find("optimization[32]"), std::string::npos);
  EXPECT_STREQ(quillon_execution_optimization_at(31), "opt31");
  EXPECT_EQ(quillon_execution_optimization_at(32), nullptr);
}

TEST_F(ExecutionModeTest, FallbackMessagesAreRateLimited) {
  testing::internal::CaptureStderr();
  // Calls 1 to 8 print, then each multiple of 256. Index 255 is call 256, which puts the null name
  // on a call that prints.
  for (int i = 0; i < 600; ++i) quillon_execution_note_fallback(i == 255 ? nullptr : "blit");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quillon_execution_fallback_count(), 600u);
  std::string want;
  for (int n = 1; n <= 8; ++n) want += "[execution_mode] FALLBACK to floor: blit (total " + std::to_string(n) + ")\n";
  want += "[execution_mode] FALLBACK to floor: (unnamed) (total 256)\n";
  want += "[execution_mode] FALLBACK to floor: blit (total 512)\n";
  EXPECT_EQ(err, want);
}

}  // namespace
