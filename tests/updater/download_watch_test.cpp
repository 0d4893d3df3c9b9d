// The deadline of a download that does not move on, on a clock the test
// turns: over every 30-second stretch at least 16 KiB (16,384 bytes) must
// arrive, or the rest of a file whose length is known.
#include <gtest/gtest.h>

#include "updater/download_watch.h"

namespace {

struct Step {
  double now;
  long long bytes;      // arriving at `now`
  long long remaining;  // what is left of the file then (-1: unknown)
  bool stalled;
};

void Walk(const char *name, double limit, const std::vector<Step> &steps) {
  SCOPED_TRACE(name);
  DownloadWatch w;
  download_watch_start(&w, 0, limit);
  for (const Step &s : steps) {
    download_watch_add(&w, s.now, s.bytes);
    EXPECT_EQ(download_watch_check(&w, s.now, s.remaining), s.stalled) << "at " << s.now << " s";
  }
}

}  // namespace

TEST(DownloadWatch, EveryStretchMustBringTheLeastAmount) {
  // Nothing at all (a service that accepts and never speaks TLS): the first
  // 30 seconds end it, however the tries inside them went.
  Walk("silent", 30, {{0, 0, -1, false}, {20, 0, -1, false}, {29.9, 0, -1, false}, {30, 0, -1, true}});
  // A byte every 4 seconds: 8 bytes in the first stretch, far below 16,384.
  {
    std::vector<Step> trickle;
    for (double t = 4; t < 30; t += 4) trickle.push_back({t, 1, -1, false});
    trickle.push_back({30, 0, -1, true});
    Walk("trickle", 30, trickle);
  }
  // 1,000 bytes a second for a minute, then 500: slow but going on until a
  // stretch holds less than 16,384 bytes. The stretch is the last 30 seconds,
  // not counted from the start: at 87 s it holds 3,000 + 27 x 500 = 16,500
  // bytes (from 57 s on), at 88 s 2,000 + 28 x 500 = 16,000.
  {
    std::vector<Step> slow;
    for (double t = 1; t <= 60; t += 1) slow.push_back({t, 1000, -1, false});
    for (double t = 61; t <= 87; t += 1) slow.push_back({t, 500, -1, false});
    slow.push_back({88, 500, -1, true});
    Walk("slow then too slow", 30, slow);
  }
  // A fast start and then silence: the stretch after the last byte ends it.
  Walk("fast then silent", 30, {{1, 1 << 20, -1, false}, {30, 0, -1, false}, {31.1, 0, -1, true}});
  // A small file (100 bytes) must bring its rest within a stretch: at the
  // trickle's pace it ends; a whole small file arriving late in a stretch is fine.
  Walk("small file trickled", 30, {{10, 1, 99, false}, {20, 1, 98, false}, {30, 1, 97, true}});
  Walk("small file whole", 30, {{29, 100, 0, false}, {30, 0, 0, false}});
  // It stays ended; no limit never ends.
  Walk("stays ended", 30, {{30, 0, -1, true}, {31, 1 << 20, -1, true}});
  Walk("no limit", 0, {{1e6, 0, -1, false}});
}
