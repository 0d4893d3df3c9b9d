/*
 * Runs TndVersionNewer over a table of version pairs and checks its exact result, 1 or 0, for
 * each.
 */
#include <gtest/gtest.h>

#include "updater/version_compare.h"

TEST(VersionCompare, Table) {
  struct Case {
    const char *a, *b;
    int newer;
  };
  const Case cases[] = {
      {"v3.2.10", "3.2.2", 1}, {"3.2.2", "v3.2.10", 0}, {"3.2.2", "3.2.2", 0},  {"v3.3", "3.2.9", 1},
      {"4", "3.99.99", 1},     {"3.2.2.1", "3.2.2", 0}, {"3.2.2-beta", "3.2.2", 0}, {"3.2.2", "3.2.2-beta", 1},
      {"3.2.2-rc1", "3.2.2-beta", 1}, {"3.2.3-beta", "3.2.2", 1}, {"3.2.2+build7", "3.2.2", 0},
      {"3.2.2", "0", 1},       {"0", "0", 0},           {"", "3.2.2", 0},       {"3.2.2", "", 1},
      {"release-3.3.0", "3.2.2", 1}, {"3.2.", "3.2", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(TndVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}
