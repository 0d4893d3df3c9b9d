// The breadcrumb ring and the fatal record below the host report.
#include "host/base/breadcrumbs.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Breadcrumbs, AreCutAndKeptInARing) {
  host_breadcrumb_reset_for_tests();
  const std::string long_text(300, 'x');
  // The 300 x's do not fit one entry: 191 characters and the terminator are kept, so the start
  // survives and the tail is lost.
  host_report_breadcrumb("savestate %s: %s", "slot1", long_text.c_str());
  ASSERT_EQ(host_breadcrumb_count(), 1);
  char text[192];
  uint32_t ms = 99;
  ASSERT_TRUE(host_breadcrumb_get(0, &ms, text, sizeof text));
  EXPECT_EQ(std::string(text).size(), 191u);
  EXPECT_EQ(std::string(text).rfind("savestate slot1: xxx", 0), 0u);
  EXPECT_LT(ms, 1000u);

  // The long entry is still in the ring, so 201 have been written and 160 are kept: the 41 dropped
  // are that entry and crumbs 0 to 39.
  for (int i = 0; i < 200; ++i) host_report_breadcrumb("crumb %d", i);
  EXPECT_EQ(host_breadcrumb_count(), 160);
  ASSERT_TRUE(host_breadcrumb_get(0, nullptr, text, sizeof text));
  EXPECT_STREQ(text, "crumb 40");  // the oldest kept
  ASSERT_TRUE(host_breadcrumb_get(159, nullptr, text, sizeof text));
  EXPECT_STREQ(text, "crumb 199");
  EXPECT_FALSE(host_breadcrumb_get(160, nullptr, text, sizeof text));
  char tiny[4];
  // A buffer shorter than the text is no failure: four bytes take three characters and the
  // terminator.
  ASSERT_TRUE(host_breadcrumb_get(159, nullptr, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "cru");
}

TEST(Breadcrumbs, EchoToStandardErrorCut) {
  host_breadcrumb_reset_for_tests();
  testing::internal::CaptureStderr();
  host_report_breadcrumb("%s", std::string(300, 'y').c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  // The first breadcrumb is the clock's origin: "+0.000s".
  EXPECT_EQ(err, "[host +0.000s] " + std::string(191, 'y') + "\n");
}

TEST(Breadcrumbs, SnapshotKeepsTheLast160OldestFirst) {
  host_breadcrumb_reset_for_tests();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) host_report_breadcrumb("event %d", i);
  testing::internal::GetCapturedStderr();
  static HostBreadcrumbSnapshot snap;
  host_breadcrumb_snapshot(&snap, true);
  // write_idx counts the entries written and does not wrap at the ring size, while count stops at
  // 160; 200 - 160 = 40 is the oldest event left.
  EXPECT_EQ(snap.write_idx, 200u);
  ASSERT_EQ(snap.count, 160);
  EXPECT_STREQ(snap.events[0].text, "event 40");
  EXPECT_STREQ(snap.events[159].text, "event 199");
  // Neighbours may share a millisecond, so equal times are fine, but time must not run backwards.
  for (int i = 1; i < snap.count; ++i) EXPECT_GE(snap.events[i].ms, snap.events[i - 1].ms);
  EXPECT_FALSE(snap.has_fatal);
  // The non-blocking form takes the same copy when the lock is free.
  static HostBreadcrumbSnapshot again;
  host_breadcrumb_snapshot(&again, false);
  EXPECT_EQ(again.write_idx, 200u);
  EXPECT_STREQ(again.events[0].text, "event 40");
}

TEST(Breadcrumbs, FatalRecord) {
  host_breadcrumb_reset_for_tests();
  EXPECT_FALSE(host_report_has_fatal());
  testing::internal::CaptureStderr();
  host_report_fatal(std::string(600, 'f').c_str());
  // A null message counts as a fatal error too and adds its own ring entry, which makes two.
  host_report_fatal(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(host_report_has_fatal());
  static HostBreadcrumbSnapshot snap;
  host_breadcrumb_snapshot(&snap, true);
  EXPECT_STREQ(snap.fatal, "(null)");  // the last one holds
  ASSERT_EQ(snap.count, 2);
  // The prefix takes 7 of the 191 characters an entry holds, so 184 remain for the message.
  EXPECT_EQ(std::string(snap.events[0].text), "FATAL: " + std::string(191 - 7, 'f'));
  EXPECT_STREQ(snap.events[1].text, "FATAL: (null)");
  host_breadcrumb_reset_for_tests();
  testing::internal::CaptureStderr();
  host_report_fatal(std::string(600, 'g').c_str());
  testing::internal::GetCapturedStderr();
  host_breadcrumb_snapshot(&snap, true);
  // The fatal record has its own, larger limit: 511 of the 600 characters, without the "FATAL: "
  // prefix.
  EXPECT_EQ(std::string(snap.fatal), std::string(511, 'g'));
}

TEST(Breadcrumbs, ManyThreadsLoseNothing) {
  host_breadcrumb_reset_for_tests();
  // The capture spans the threads' whole life: it starts before the first one and is read only
  // after the joins.
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // 4 threads x 50 entries = 200; two writers claiming the same index would leave write_idx
      // short of that.
      for (int i = 0; i < 50; ++i) host_report_breadcrumb("t%d %d", t, i);
    });
  for (auto &th : threads) th.join();
  testing::internal::GetCapturedStderr();
  static HostBreadcrumbSnapshot snap;
  host_breadcrumb_snapshot(&snap, true);
  EXPECT_EQ(snap.write_idx, 200u);
  EXPECT_EQ(snap.count, 160);
}

}  // namespace
