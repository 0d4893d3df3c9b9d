/*
 * Runs Die in death-test child processes and matches the exit code and the order of its standard
 * error output.
 */
#include "host/base/die.h"

#include <cstdlib>

#include "host/base/breadcrumbs.h"

#include <gtest/gtest.h>

namespace {

TEST(DieDeathTest, PrintsErrorAndExitsWithOne) {
  EXPECT_EXIT(Die("no ROM"), ::testing::ExitedWithCode(1), "Error: no ROM");
}

void box_to_stderr(const char *t, const char *m) { fprintf(stderr, "box:%s|%s\n", t, m); }

TEST(DieDeathTest, RecordsTheFatalErrorAndShowsTheBox) {
  // The pipe is escaped because the expected text is a regular expression, where a bare one
  // separates alternatives.
  EXPECT_EXIT(
      {
        host_die_set_message_box(box_to_stderr, "Tindral");
        Die("broken");
      },
      ::testing::ExitedWithCode(1), "FATAL: broken\nbox:Tindral\\|broken\nError: broken");
}

TEST(DieDeathTest, FatalRecordIsSetBeforeExit) {
  // Exit handlers run during exit, so has_fatal=1 proves the record was made earlier, even for a
  // null message.
  EXPECT_EXIT(
      {
        atexit([] { fprintf(stderr, "has_fatal=%d\n", host_report_has_fatal() ? 1 : 0); });
        Die(nullptr);
      },
      ::testing::ExitedWithCode(1), "Error: \nhas_fatal=1");
}

}  // namespace
