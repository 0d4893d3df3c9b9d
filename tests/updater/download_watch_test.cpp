// The stall deadline of a download on a clock the test turns: only time
// without a new byte counts, however long the whole download takes.
#include <gtest/gtest.h>

#include "updater/download_watch.h"

TEST(DownloadWatch, EndsOnlyAfterTheLimitWithoutANewByte) {
  struct Step {
    double now;
    long long done;
    bool stalled;
  };
  // A 30-second limit: a slow but moving download runs for minutes; then 29.9
  // seconds without a byte are allowed and the 30th ends it.
  const Step steps[] = {{0, 0, false},         {29.9, 0, false},      {30.5, 10, false},
                        {60, 20, false},       {120, 30, false},      {149.9, 30, false},
                        {150, 30, true},       {151, 40, true}};  // stays ended
  DownloadWatch w;
  download_watch_start(&w, 0, 30);
  for (const Step &s : steps) EXPECT_EQ(download_watch_note(&w, s.now, s.done), s.stalled) << s.now;
}

TEST(DownloadWatch, NoLimitNeverEnds) {
  DownloadWatch w;
  download_watch_start(&w, 5, 0);
  EXPECT_FALSE(download_watch_note(&w, 1e6, 0));
}
