#include "host/loop/perf_window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

PerfTotals At(double now, uint32_t frame, double cpu = 0, uint32_t skipped = 0, uint32_t underflows = 0) {
  PerfTotals t{};
  t.now = now, t.frame = frame, t.cpu_seconds = cpu, t.skipped = skipped, t.underflows = underflows;
  return t;
}

TEST(PerfWindow, ASlowOrTroubledWindowLeavesALine) {
  PerfWindow w{};
  char line[kPerfLineMax];
  EXPECT_FALSE(PerfWindowStep(&w, At(100, 0), line, sizeof line));  // opens the window
  EXPECT_FALSE(PerfWindowStep(&w, At(104.9, 290), line, sizeof line));  // not five seconds yet
  // Five seconds at 60 fps with nothing wrong: no line, but a new window.
  EXPECT_FALSE(PerfWindowStep(&w, At(105, 300, 2.5), line, sizeof line));
  EXPECT_EQ(w.notable, 0u);
  // 250 frames in 5 s is 50 fps; cpu 4 s of 5 is 80 %; the guest and wait
  // stages ran (their counts moved), the others did not.
  PerfTotals t = At(110, 550, 6.5, 3, 2);
  t.stage_total[kStageGuest] = 1.25, t.stage_count[kStageGuest] = 250;
  t.stage_total[kStageWait] = 0.5, t.stage_count[kStageWait] = 250;
  ASSERT_TRUE(PerfWindowStep(&w, t, line, sizeof line));
  EXPECT_STREQ(line, "perf: 50.0 fps, 3 not drawn, cpu 80%, audio underflows 2, ms/frame guest=5.00 wait=2.00");
  EXPECT_EQ(w.notable, 1u);
  // A full-speed window with one underflow is notable too; unknown CPU prints -1.
  PerfTotals u = At(115, 850, -1, 3, 3);
  u.stage_total[kStageGuest] = 1.25, u.stage_count[kStageGuest] = 250;  // totals as before: no stage ran
  u.stage_total[kStageWait] = 0.5, u.stage_count[kStageWait] = 250;
  ASSERT_TRUE(PerfWindowStep(&w, u, line, sizeof line));
  EXPECT_STREQ(line, "perf: 60.0 fps, 0 not drawn, cpu -1%, audio underflows 1, ms/frame");
}

TEST(PerfWindow, After24NotableWindowsOnlyEveryTwelfthIsReported) {
  PerfWindow w{};
  char line[kPerfLineMax];
  PerfWindowStep(&w, At(0, 0), line, sizeof line);
  std::string reported;
  for (int i = 1; i <= 40; i++) {
    // 100 frames in 5 s: 20 fps, always notable.
    const bool due = PerfWindowStep(&w, At(5.0 * i, uint32_t(100 * i)), line, sizeof line);
    if (due) reported += std::to_string(i) + " ";
  }
  // Windows 1-24 (0-23 before them), then the 25th (24 before it) and 37th (36 before it).
  std::string want;
  for (int i = 1; i <= 25; i++) want += std::to_string(i) + " ";
  want += "37 ";
  EXPECT_EQ(reported, want);
  // A window in which no frame ran is notable (below 58) but says nothing.
  PerfWindow idle{};
  PerfWindowStep(&idle, At(0, 7), line, sizeof line);
  EXPECT_FALSE(PerfWindowStep(&idle, At(6, 7), line, sizeof line));
  EXPECT_EQ(idle.notable, 1u);
}

}  // namespace
