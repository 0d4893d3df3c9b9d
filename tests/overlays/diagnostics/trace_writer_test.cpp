#include "overlays/diagnostics/trace_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/host/config/temp_folder.h"
#include "tests/support/hang_bound.h"

namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> g_fake_ms{0};
uint64_t FakeClock() { return g_fake_ms.load(); }

class TraceWriter : public testing::Test {
 protected:
  void SetUp() override {
    g_fake_ms = 0;
    SnesTraceWriterSetClockForTests(nullptr);
  }
  void TearDown() override { SnesTraceWriterSetClockForTests(nullptr); }
  TempFolder dir_;
};

bool Write(SnesTraceWriter *w, const std::string &row) { return SnesTraceWriterWrite(w, row.data(), row.size()); }

// Waits until the worker has taken every queued row.
void Drain(SnesTraceWriter *w) {
  for (const HangBound bound("the worker to take every row"); SnesTraceWriterQueuedForTests(w) != 0 && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(SnesTraceWriterQueuedForTests(w), 0u);
}

bool WaitFor(const std::function<bool()> &done) {
  for (const HangBound bound("the worker"); bound.waiting();) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

std::string Text(const std::string &path) { return ReadText(path); }

TEST_F(TraceWriter, OpenRefusesBadArguments) {
  EXPECT_EQ(SnesTraceWriterOpen(nullptr, "h\n", 100, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen("t", nullptr, 100, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen("t", "h\n", 0, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen("t", "h\n", 100, 0), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(std::string(2048, 'a').c_str(), "h\n", 100, 1), nullptr);
  // 2,047 characters are taken; the file system then refuses the name.
  SnesTraceWriter *w = SnesTraceWriterOpen(std::string(2047, 'a').c_str(), "h\n", 100, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");
  EXPECT_EQ(SnesTraceWriterError(nullptr), nullptr);
  EXPECT_EQ(SnesTraceWriterClose(nullptr), nullptr);
  EXPECT_FALSE(SnesTraceWriterWrite(nullptr, "x", 1));
}

TEST_F(TraceWriter, RowsOfOneTo8192BytesAreTakenOthersLatchError2) {
  SnesTraceWriter *w = SnesTraceWriterOpen("logs/trace", "a,b\n", 1u << 20, 4);
  ASSERT_NE(w, nullptr);
  const std::string big(8192, 'x');
  EXPECT_TRUE(Write(w, "1,2\n"));
  EXPECT_TRUE(Write(w, big));
  EXPECT_EQ(SnesTraceWriterError(w), nullptr);
  EXPECT_FALSE(Write(w, big + "y"));
  EXPECT_STREQ(SnesTraceWriterError(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_FALSE(Write(w, "3,4\n"));  // refused from now on
  EXPECT_STREQ(SnesTraceWriterClose(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(Text("logs/trace-001.csv"), "a,b\n1,2\n" + big);

  for (int which = 0; which < 2; which++) {
    w = SnesTraceWriterOpen("empty", "h\n", 100, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(which ? SnesTraceWriterWrite(w, nullptr, 4) : SnesTraceWriterWrite(w, "x", 0));
    EXPECT_STREQ(SnesTraceWriterClose(w), "diagnostic row exceeds its bounded buffer");
  }
}

TEST_F(TraceWriter, AFullRingLatchesError1AndCloseStillWritesWhatWasQueued) {
  // A 64-byte ring: a row of L bytes needs L + 4 bytes and one must stay free.
  SnesTraceWriter *w = SnesTraceWriterOpenWithRing("full", "h\n", 1u << 20, 1, 64);
  ASSERT_NE(w, nullptr);
  SnesTraceWriterPauseForTests(w, true);
  EXPECT_FALSE(Write(w, std::string(60, 'a')));  // 60 + 5 > 64
  EXPECT_STREQ(SnesTraceWriterClose(w), "disk writer fell behind; bounded queue full");

  w = SnesTraceWriterOpenWithRing("full", "h\n", 1u << 20, 1, 64);
  ASSERT_NE(w, nullptr);
  SnesTraceWriterPauseForTests(w, true);
  const std::string row(59, 'b');
  EXPECT_TRUE(Write(w, row));  // 59 + 5 = 64: just fits
  EXPECT_FALSE(Write(w, "c"));
  EXPECT_STREQ(SnesTraceWriterError(w), "disk writer fell behind; bounded queue full");
  EXPECT_FALSE(Write(w, "d"));
  EXPECT_STREQ(SnesTraceWriterClose(w), "disk writer fell behind; bounded queue full");
  EXPECT_EQ(Text("full-001.csv"), "h\n" + row);
}

TEST_F(TraceWriter, LengthWordsAndRowsThatWrapTheRingEndAreReassembled) {
  SnesTraceWriter *w = SnesTraceWriterOpenWithRing("wrap", "H\n", 1u << 20, 1, 64);
  ASSERT_NE(w, nullptr);
  // Rows of 27 bytes take 31: the third length word sits at 62 .. 1, across
  // the end; the row after it at 2 .. 11; a 40-byte row then wraps at 64.
  std::string expected = "H\n";
  const std::string rows[] = {std::string(27, 'a'), std::string(27, 'b'), std::string(10, 'c'), std::string(40, 'd'),
                              std::string(58, 'e'), std::string(1, 'f')};
  for (const std::string &r : rows) {
    ASSERT_TRUE(Write(w, r)) << r;
    Drain(w);
    expected += r;
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  EXPECT_EQ(Text("wrap-001.csv"), expected);
}

TEST_F(TraceWriter, SegmentsRotateBeforeTheRowThatWouldOverfillAndOnlyTheNewestAreKept) {
  const std::string header(60, 'h');
  SnesTraceWriter *w = SnesTraceWriterOpen("seg/t", header.c_str(), 100, 2);
  ASSERT_NE(w, nullptr);
  // Segment 1 is created at once (empty while its stream is buffered);
  // removing it shows that a missing old segment is no error.
  ASSERT_TRUE(WaitFor([] { return fs::exists("seg/t-001.csv"); }));
  fs::remove("seg/t-001.csv");
  std::string rows[5];
  for (int i = 0; i < 5; i++) {
    rows[i] = std::string(29, char('0' + i)) + "\n";
    ASSERT_TRUE(Write(w, rows[i]));
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  // 60 + 30 + 30 = 120 >= 100 after two rows: rows 0-1, 2-3, 4 in segments 1, 2, 3.
  EXPECT_FALSE(fs::exists("seg/t-001.csv"));
  EXPECT_EQ(Text("seg/t-002.csv"), header + rows[2] + rows[3]);
  EXPECT_EQ(Text("seg/t-003.csv"), header + rows[4]);
  EXPECT_FALSE(fs::exists("seg/t-004.csv"));

  // kept = 2 with five segments: 1 to 3 are deleted as 3 to 5 open.
  w = SnesTraceWriterOpen("seg/u", header.c_str(), 100, 2);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 10; i++) ASSERT_TRUE(Write(w, rows[i % 5]));
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  for (int n = 1; n <= 3; n++) EXPECT_FALSE(fs::exists("seg/u-00" + std::to_string(n) + ".csv")) << n;
  EXPECT_EQ(Text("seg/u-004.csv"), header + rows[1] + rows[2]);
  EXPECT_EQ(Text("seg/u-005.csv"), header + rows[3] + rows[4]);
}

TEST_F(TraceWriter, RowsAreFlushedOnceASecondHasPassed) {
  SnesTraceWriterSetClockForTests(FakeClock);
  SnesTraceWriter *w = SnesTraceWriterOpen("flush", "h\n", 1u << 20, 1);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(Write(w, "row\n"));
  Drain(w);
  // The stream holds them until the clock passes the second.
  g_fake_ms = 999;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Text("flush-001.csv"), "");
  g_fake_ms = 1000;
  EXPECT_TRUE(WaitFor([] { return ReadText("flush-001.csv") == "h\nrow\n"; })) << Text("flush-001.csv");
  // The next flush is a second after that one.
  ASSERT_TRUE(Write(w, "two\n"));
  Drain(w);
  g_fake_ms = 1999;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Text("flush-001.csv"), "h\nrow\n");
  g_fake_ms = 2000;
  EXPECT_TRUE(WaitFor([] { return ReadText("flush-001.csv") == "h\nrow\ntwo\n"; }));
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
}

TEST_F(TraceWriter, AFullDiskLatchesError3AndLaterRowsAreRefused) {
  // The first segment is the kernel's always-full device.
  fs::create_symlink("/dev/full", "disk-001.csv");
  SnesTraceWriterSetClockForTests(FakeClock);
  SnesTraceWriter *w = SnesTraceWriterOpen("disk", "h\n", 1u << 20, 1);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(Write(w, "row\n"));
  Drain(w);
  g_fake_ms = 5000;  // the flush reaches the device and fails
  EXPECT_TRUE(WaitFor([&] { return SnesTraceWriterError(w) != nullptr; }));
  EXPECT_STREQ(SnesTraceWriterError(w), "cannot write diagnostic file");
  EXPECT_FALSE(Write(w, "more\n"));
  EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");

  // A segment that cannot be created at all (its folder is a file).
  WriteText("plain", "x");
  w = SnesTraceWriterOpen("plain/t", "h\n", 100, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(WaitFor([&] { return SnesTraceWriterError(w) != nullptr; }));
  EXPECT_FALSE(Write(w, "x"));
  EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");
}

// Many rows through a small ring into many segments: every row arrives once,
// in order. Also the ThreadSanitizer case.
TEST_F(TraceWriter, EveryRowArrivesInOrderUnderLoad) {
  SnesTraceWriter *w = SnesTraceWriterOpenWithRing("load/t", "n\n", 4096, 1000, 1 << 16);
  ASSERT_NE(w, nullptr);
  std::string expected;
  int sent = 0;
  for (int i = 0; i < 20000; i++) {
    const std::string row = std::to_string(i) + "," + std::string(size_t(i % 97), 'z') + "\n";
    // Wait for room rather than overfill the small ring.
    while (SnesTraceWriterQueuedForTests(w) + row.size() + 5 > (1u << 16)) std::this_thread::yield();
    ASSERT_TRUE(Write(w, row)) << i << ": " << (SnesTraceWriterError(w) ? SnesTraceWriterError(w) : "");
    expected += row;
    sent++;
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  std::string got;
  int segments = 0;
  for (int n = 1; fs::exists("load/t-" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n) + ".csv");
       n++) {
    std::string text = Text("load/t-" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n) + ".csv");
    ASSERT_EQ(text.substr(0, 2), "n\n");
    ASSERT_LE(text.size(), 4096u + 97 + 8);  // over the limit by at most one row
    got += text.substr(2);
    segments++;
  }
  EXPECT_GT(segments, 100);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(sent, 20000);
}

}  // namespace
