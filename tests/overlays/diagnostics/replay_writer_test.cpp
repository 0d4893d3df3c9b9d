/*
 * Drives the replay writer from its calling side through to the files on disk, and compares them
 * with text and hashes worked out here. Begin names the replay and its side files; snapshots,
 * lines and frames are then queued, and a worker turns them into records. A call's result
 * therefore only says whether it was queued, while a failure on disk shows up later through the
 * error text. The first error latches and refuses later calls, and Destroy finishes the queue
 * before returning that error or null, so most files are read after it. A replaceable clock makes
 * the flush interval testable.
 */
#include "overlays/diagnostics/replay_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/config/temp_folder.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/hang_bound.h"

namespace {

namespace fs = std::filesystem;

// Atomic because the test moves the time while the worker thread may be reading it.
std::atomic<uint64_t> g_fake_ms{0};
uint64_t FakeClock() { return g_fake_ms.load(); }

// FNV-1a as the format defines it, written out here.
uint32_t Fnv(const std::string &s) {
  uint32_t h = 2166136261u;
  // The byte is mixed in before the multiplication, and uint32_t wraps as the hash requires.
  // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
  // bits.
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}
std::string Hex(uint32_t v) {
  // Eight digits and the terminator; the zero padding keeps every digest the same width.
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

bool WaitFor(const std::function<bool()> &done) {
  for (const HangBound bound("the worker"); bound.waiting();) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the time limit, so a condition met during the final sleep still counts.
  return done();
}

class ReplayWriter : public testing::Test {
 protected:
  void SetUp() override { SnesReplayWriterSetClockForTests(nullptr); }
  // The clock setting outlives the writer, so the fake one is dropped before another test can pick
  // it up.
  void TearDown() override { SnesReplayWriterSetClockForTests(nullptr); }
  TempFolder dir_;
};

TEST_F(ReplayWriter, TheHashIsFnv1aOf32Bits) {
  // Published test vectors of the function.
  EXPECT_EQ(ReplayFnv1a("", 0), 0x811c9dc5u);
  EXPECT_EQ(ReplayFnv1a("a", 1), 0xe40c292cu);
  EXPECT_EQ(ReplayFnv1a("foobar", 6), 0xbf9cf968u);
}

TEST_F(ReplayWriter, AReplayWithItsRecordsAndSideFiles) {
  WriteText("config.ini", "[General]\nAutosave = 1\n");
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  // config.ini exists and is copied beside the replay; absent.toml does not, and that must not
  // count as an error.
  ASSERT_TRUE(SnesReplayWriterBegin(w, "run.replay", "REPLAY 1\n", "config.ini", "absent.toml", "mod-a 1.0\n"));
  const std::string a(100, 'a'), b(50, 'b');
  // Snapshots are appended to one .sav file, and each S line gives offset, length and hash: the
  // first is 0 and 100, so the second starts at 100 with length 50.
  ASSERT_TRUE(SnesReplayWriterSnapshot(w, a.data(), a.size()));
  ASSERT_TRUE(SnesReplayWriterSnapshot(w, b.data(), b.size()));
  ASSERT_TRUE(SnesReplayWriterLine(w, "note: two snapshots\n"));
  // A null part is allowed when its length is 0; it hashes as no bytes at all, which leaves the
  // starting value 811c9dc5.
  ASSERT_TRUE(SnesReplayWriterFrame(w, 7, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(SnesReplayWriterFrame(w, 8, "a", 1, "foobar", 6, "", 0, a.data(), a.size()));
  ASSERT_TRUE(SnesReplayWriterEnd(w));
  WriteText("old.txt", "x");
  ASSERT_TRUE(SnesReplayWriterRemove(w, "old.txt"));
  // Removing a file that does not exist is no error, as the null from Destroy confirms.
  ASSERT_TRUE(SnesReplayWriterRemove(w, "never-there.txt"));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  EXPECT_EQ(ReadText("run.replay"), "REPLAY 1\n"
                                    "S 0 100 " + Hex(Fnv(a)) + "\n"
                                    "S 100 50 " + Hex(Fnv(b)) + "\n"
                                    "note: two snapshots\n"
                                    "H 7 811c9dc5 811c9dc5 811c9dc5 811c9dc5\n"
                                    "H 8 e40c292c bf9cf968 811c9dc5 " + Hex(Fnv(a)) + "\n");
  EXPECT_EQ(ReadText("run.replay.sav"), a + b);
  EXPECT_EQ(ReadText("run.replay.config.ini"), "[General]\nAutosave = 1\n");
  EXPECT_FALSE(fs::exists("run.replay.mods.toml"));  // no manifest: no copy
  EXPECT_EQ(ReadText("run.replay.mods.txt"), "mod-a 1.0\n");
  EXPECT_FALSE(fs::exists("old.txt"));
}

TEST_F(ReplayWriter, ArgumentsOutOfBoundsLatchError2) {
  // Each case is one call that must be refused on its arguments alone. Some lengths are larger
  // than the buffer passed with them, so the refusal has to come before any byte is read.
  struct Case {
    const char *name;
    std::function<bool(SnesReplayWriter *)> call;
  } cases[] = {
      {"path of 1,280", [](SnesReplayWriter *w) {
         return SnesReplayWriterBegin(w, std::string(1280, 'p').c_str(), "", "", "", "");
       }},
      {"header of 512", [](SnesReplayWriter *w) {
         return SnesReplayWriterBegin(w, "r", std::string(512, 'h').c_str(), "", "", "");
       }},
      {"mods of 16,384", [](SnesReplayWriter *w) {
         return SnesReplayWriterBegin(w, "r", "", "", "", std::string(16384, 'm').c_str());
       }},
      {"null config", [](SnesReplayWriter *w) { return SnesReplayWriterBegin(w, "r", "", nullptr, "", ""); }},
      {"snapshot of 16,777,188", [](SnesReplayWriter *w) {
         // With the 28 and 1 bytes of overhead this needs 16,777,217, one more than an empty queue
         // offers. It could never fit, so it is an invalid argument and not a full queue.
         static std::vector<uint8_t> big(16777188);
         return SnesReplayWriterSnapshot(w, big.data(), big.size());
       }},
      {"snapshot null with a length", [](SnesReplayWriter *w) { return SnesReplayWriterSnapshot(w, nullptr, 4); }},
      {"frame part null with a length",
       [](SnesReplayWriter *w) { return SnesReplayWriterFrame(w, 1, "a", 1, nullptr, 3, nullptr, 0, nullptr, 0); }},
      {"frame part over 16,777,215",
       [](SnesReplayWriter *w) { return SnesReplayWriterFrame(w, 1, "a", 16777216, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"remove of 1,400", [](SnesReplayWriter *w) {
         return SnesReplayWriterRemove(w, std::string(1400, 'r').c_str());
       }},
      {"remove null", [](SnesReplayWriter *w) { return SnesReplayWriterRemove(w, nullptr); }},
  };
  for (const Case &c : cases) {
    // Errors latch, so every case needs a writer of its own.
    SnesReplayWriter *w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(c.call(w)) << c.name;
    EXPECT_STREQ(SnesReplayWriterError(w), "invalid or oversized replay write") << c.name;
    EXPECT_FALSE(SnesReplayWriterEnd(w)) << c.name;  // refused from now on
    EXPECT_STREQ(SnesReplayWriterDestroy(w), "invalid or oversized replay write") << c.name;
  }
  // The largest accepted lengths, and a null line (refused without an error).
  SnesReplayWriter *w = SnesReplayWriterCreate();
  // With the worker held, the long name cannot fail on disk before the checks below have seen a
  // null error. Destroy still carries out the queue of a paused writer.
  SnesReplayWriterPauseForTests(w, true);
  EXPECT_TRUE(SnesReplayWriterBegin(w, std::string(1279, 'p').c_str(), std::string(511, 'h').c_str(), "", "",
                                    std::string(16383, 'm').c_str()));
  EXPECT_FALSE(SnesReplayWriterLine(w, nullptr));
  EXPECT_EQ(SnesReplayWriterError(w), nullptr);
  EXPECT_TRUE(SnesReplayWriterRemove(w, std::string(1399, 'r').c_str()));
  // A 1,279-character name is queued; the file system then refuses it.
  EXPECT_STREQ(SnesReplayWriterDestroy(w), "replay file write failed");
}

TEST_F(ReplayWriter, AFullQueueLatchesError1AndDestroyStillCarriesOutWhatWasQueued) {
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(SnesReplayWriterBegin(w, "big.replay", "", "", "", ""));
  // Begin takes up queue space too. It must be gone before the pause, or the snapshot that fills
  // the whole queue would not fit.
  ASSERT_TRUE(WaitFor([&] { return SnesReplayWriterQueuedForTests(w) == 0; }));
  SnesReplayWriterPauseForTests(w, true);
  // 28 + 16,777,187 + 1 = 16,777,216: exactly an empty queue.
  std::string big(16777187, '\0');
  // i * 31 alone repeats every 256 bytes; adding i >> 12 changes the pattern every 4,096, so a
  // misplaced block alters the file's content.
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 31 + (i >> 12));
  EXPECT_TRUE(SnesReplayWriterSnapshot(w, big.data(), big.size()));
  EXPECT_FALSE(SnesReplayWriterLine(w, "x"));
  EXPECT_STREQ(SnesReplayWriterError(w), "replay disk writer fell behind; bounded queue full");
  EXPECT_FALSE(SnesReplayWriterEnd(w));
  EXPECT_STREQ(SnesReplayWriterDestroy(w), "replay disk writer fell behind; bounded queue full");
  // The snapshot queued before the error is complete, and the refused "x" has left no trace.
  EXPECT_EQ(ReadText("big.replay"), "S 0 16777187 " + Hex(Fnv(big)) + "\n");
  EXPECT_EQ(fs::file_size("big.replay.sav"), 16777187u);
}

TEST_F(ReplayWriter, RecordsBeforeAnyBeginFailTheWriter) {
  for (int which = 0; which < 3; which++) {
    SnesReplayWriter *w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    const bool queued = which == 0   ? SnesReplayWriterLine(w, "x\n")
                        : which == 1 ? SnesReplayWriterSnapshot(w, "abc", 3)
                                     : SnesReplayWriterFrame(w, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    // Queuing succeeds because only the worker finds out that no replay is open; the error follows
    // a little later, hence the wait.
    EXPECT_TRUE(queued);
    EXPECT_TRUE(WaitFor([&] { return SnesReplayWriterError(w) != nullptr; })) << which;
    EXPECT_STREQ(SnesReplayWriterError(w), "replay file write failed");
    EXPECT_FALSE(SnesReplayWriterLine(w, "more\n"));
    EXPECT_STREQ(SnesReplayWriterDestroy(w), "replay file write failed");
  }
  // End with nothing open does nothing.
  SnesReplayWriter *w = SnesReplayWriterCreate();
  EXPECT_TRUE(SnesReplayWriterEnd(w));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
}

TEST_F(ReplayWriter, FilesAreFlushedEveryTenthOfASecond) {
  SnesReplayWriterSetClockForTests(FakeClock);
  // The time is set before the writer exists, so its interval is counted from 0.
  g_fake_ms = 0;
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_TRUE(SnesReplayWriterBegin(w, "f.replay", "HEAD\n", "", "", ""));
  ASSERT_TRUE(SnesReplayWriterLine(w, "line\n"));
  ASSERT_TRUE(WaitFor([&] { return SnesReplayWriterQueuedForTests(w) == 0; }));
  g_fake_ms = 99;
  // Real time for the worker to flush too early, if it were going to: 99 is one short of the 100
  // ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadText("f.replay"), "");
  g_fake_ms = 100;
  EXPECT_TRUE(WaitFor([] { return ReadText("f.replay") == "HEAD\nline\n"; })) << ReadText("f.replay");
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
}

// A test program that changes work RAM every frame: INC $10 in a loop.
std::vector<uint8_t> CountingRom() { return HandRom({0x18, 0xFB, 0xE6, 0x10, 0x80, 0xFC}); }

// 300 frames of the program recorded with each frame's memories as the four parts.
std::string RecordRun(const std::string &path) {
  // The caller compares two recordings as whole texts, so each starts with a new console and
  // nothing written may depend on the path or the time.
  FrameConsole console(CountingRom());
  EXPECT_TRUE(console.loaded);
  SnesReplayWriter *w = SnesReplayWriterCreate();
  EXPECT_TRUE(SnesReplayWriterBegin(w, path.c_str(), "counting program\n", "", "", ""));
  for (uint32_t f = 1; f <= 300; f++) {
    console.run(1);
    EXPECT_TRUE(SnesReplayWriterFrame(w, f, g_ram, sizeof(g_ram), g_ppu->vram, sizeof(g_ppu->vram), g_ppu->cgram,
                                      sizeof(g_ppu->cgram), g_ppu->oam, sizeof(g_ppu->oam)))
        << f;
    // A frame's parts are about 197 KB: leave room rather than overfill the queue.
    while (SnesReplayWriterQueuedForTests(w) > (14u << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(SnesReplayWriterEnd(w));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  return ReadText(path);
}

TEST_F(ReplayWriter, ThreeHundredFramesOfAProgramGiveTheSameDigestsTwice) {
  const std::string first = RecordRun("a.replay"), second = RecordRun("b.replay");
  std::vector<std::string> lines;
  std::istringstream in(first);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One header line and 300 frame records.
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "counting program");
  // rfind with position 0 can only match at the start of the line, so this is a prefix test.
  EXPECT_EQ(lines[1].rfind("H 1 ", 0), 0u);
  EXPECT_EQ(lines[300].rfind("H 300 ", 0), 0u);
  // The work RAM digest moves with the program, so the records say something.
  EXPECT_NE(lines[1].substr(6, 8), lines[2].substr(6, 8));
  EXPECT_EQ(first, second);
}

}  // namespace
