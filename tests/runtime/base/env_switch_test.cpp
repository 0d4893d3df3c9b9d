/*
 * Checks a switch read from an environment variable over a table of values: the first reading is
 * kept, whatever the environment does later, until env_switch_reset drops it.
 */
#include "runtime/base/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EnvSwitch, ReadsOnceUntilReset) {
  struct Case {
    const char *value;  // null: unset
    bool present;
    bool on;
  };
  // Being set and being on are separate answers: an empty value, "0" and "0x" are present but off.
  const Case cases[] = {{nullptr, false, false}, {"", true, false}, {"0", true, false},
                        {"0x", true, false},     {"1", true, true}, {"yes", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("QUILLON_TEST_SWITCH", c.value, 1);
    } else {
      unsetenv("QUILLON_TEST_SWITCH");
    }
    env_switch_reset();
    EnvSwitch sw("QUILLON_TEST_SWITCH");
    EXPECT_EQ(sw.present(), c.present);
    EXPECT_EQ(sw.on(), c.on);
    if (c.value) {
      EXPECT_STREQ(sw.value(), c.value);
    } else {
      EXPECT_EQ(sw.value(), nullptr);
    }
    // Cached: a later change of the environment is not seen until a reset.
    setenv("QUILLON_TEST_SWITCH", "changed", 1);
    EXPECT_EQ(sw.present(), c.present);
    env_switch_reset();
    // The object built before the reset must read afresh too, without being made again.
    EXPECT_STREQ(sw.value(), "changed");
  }
  unsetenv("QUILLON_TEST_SWITCH");
  env_switch_reset();
}

}  // namespace
