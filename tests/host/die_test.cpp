/*
 * Checks that Die passes its message to the installed hooks and ends with status 1, each time in
 * EXPECT_EXIT's child process, so the hooks never reach another test.
 */
#include "host/die.h"

#include <gtest/gtest.h>

namespace {

TEST(DieDeathTest, PrintsErrorAndExitsWithOne) {
  EXPECT_EXIT(Die("no ROM"), ::testing::ExitedWithCode(1), "Error: no ROM");
}

void report_to_stderr(const char *m) { fprintf(stderr, "report:%s\n", m); }
void box_to_stderr(const char *t, const char *m) { fprintf(stderr, "box:%s|%s\n", t, m); }

TEST(DieDeathTest, ReportsAndShowsBoxOnceTheHostHasAWindow) {
  // The single pattern also fixes the order: report, box, then the error line.
  EXPECT_EXIT(
      {
        host_die_set_report(report_to_stderr);
        host_die_set_message_box(box_to_stderr, "Tindral");
        Die("broken");
      },
      ::testing::ExitedWithCode(1), "report:broken\nbox:Tindral\\|broken\nError: broken");
}

}  // namespace
