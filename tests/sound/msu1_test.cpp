// MSU-1 with synthetic packs in a temporary folder: enabling and the pack base,
// folder detection, the registers and data file, track streaming with loop
// points and repeat, and the state walk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "sound/msu1.h"
#include "tests/support/state_walk.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFrameCycles = 17088;  // one guest frame: 735 track frames
constexpr uint32_t kFrameTrack = 735;

struct Msu1Test : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("msu1_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    msu1_shutdown();
    unsetenv("QUILLON_MSU1");
    env_switch_reset();
    fs::remove_all(dir);
  }
  static void enable(const std::string &value) {
    setenv("QUILLON_MSU1", value.c_str(), 1);
    env_switch_reset();
    testing::internal::CaptureStdout();
    msu1_init();
    last_stdout() = testing::internal::GetCapturedStdout();
  }
  static std::string &last_stdout() {
    static std::string s;
    return s;
  }
  void write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  // Frames (i + base, -(i + base)); a header with the loop point unless loop < 0.
  void write_track(const std::string &name, uint32_t frames, int64_t loop, int base = 1) {
    std::vector<uint8_t> b;
    if (loop >= 0) {
      b = {'M', 'S', 'U', '1'};
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(loop) >> (8 * i)));
    }
    for (uint32_t i = 0; i < frames; ++i) {
      const int16_t l = int16_t(i + base), r = int16_t(-(int(i) + base));
      b.push_back(uint8_t(l));
      b.push_back(uint8_t(uint16_t(l) >> 8));
      b.push_back(uint8_t(r));
      b.push_back(uint8_t(uint16_t(r) >> 8));
    }
    write_file(name, b);
  }
  static void select(uint16_t track, uint8_t control) {
    msu1_write(0x2004, uint8_t(track));
    msu1_write(0x2005, uint8_t(track >> 8));
    msu1_write(0x2007, control);
  }
  static uint8_t status() { return msu1_read(0x2000); }
  // Drains count track frames at step 1 (a 44,100 Hz device): the left samples.
  static std::vector<int> drain(int count) {
    std::vector<int16_t> out(size_t(count) * 2, 0);
    msu1_mix(out.data(), count, 1.0);
    std::vector<int> left(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      left[size_t(i)] = out[2 * size_t(i)];
      EXPECT_EQ(out[2 * size_t(i) + 1], -out[2 * size_t(i)]) << i;
    }
    return left;
  }
};

TEST_F(Msu1Test, OffUnlessAskedAndTheBaseFromTheRomPath) {
  unsetenv("QUILLON_MSU1");
  env_switch_reset();
  msu1_init();
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0);  // off: nothing answers
  for (const char *v : {"AUTO", "True", "on", "1"}) {
    enable(v);
    EXPECT_FALSE(msu1_enabled()) << v;
    EXPECT_NE(last_stdout().find("[MSU-1] enabled: base='(awaiting ROM path)'"), std::string::npos) << v;
    msu1_set_rom_path("/games/tindral.v1/game.sfc");
    EXPECT_TRUE(msu1_enabled()) << v;
  }
  // A dot only in a folder name is not an extension.
  fs::create_directories(dir / "pack.v1");
  write_track("pack.v1/game-1.pcm", 4, 0);
  enable("auto");
  msu1_set_rom_path((dir / "pack.v1" / "game").c_str());
  select(1, 1);
  EXPECT_EQ(status(), 0x11);
  enable("yes");  // not a keyword: a path
  EXPECT_TRUE(msu1_enabled());
  EXPECT_NE(last_stdout().find("[MSU-1] enabled: base='yes'"), std::string::npos);
}

TEST_F(Msu1Test, AutomaticBaseOpensTracksBesideTheRom) {
  write_track("game-3.pcm", 10, 0);
  enable("auto");
  msu1_set_rom_path((dir / "game.sfc").c_str());
  msu1_set_rom_path("/elsewhere/other.sfc");  // the first path stays
  select(3, 1);
  EXPECT_EQ(status(), 0x11);  // playing, revision 1
}

TEST_F(Msu1Test, AFolderBaseFindsThePrefixWithTheMostTracks) {
  for (const char *n : {"a-1.pcm", "a-2.PCM", "b-1.pcm", "a-x.pcm", "-1.pcm", "c-.pcm", "notes.txt"})
    write_file(n, {0});
  enable(dir.string() + "/");
  EXPECT_NE(last_stdout().find("[MSU-1] pack base auto-detected: " + dir.string() + "/a (2 tracks)"),
            std::string::npos)
      << last_stdout();
  char out[1024];
  int tracks = 0;
  EXPECT_TRUE(msu_resolve_base_if_dir(dir.c_str(), out, sizeof out, &tracks));
  EXPECT_EQ(std::string(out), dir.string() + "/a");
  EXPECT_EQ(tracks, 2);
  // A folder without tracks, and a path that is no folder, leave the base alone.
  fs::create_directories(dir / "empty");
  EXPECT_FALSE(msu_resolve_base_if_dir((dir / "empty").c_str(), out, sizeof out, &tracks));
  EXPECT_FALSE(msu_resolve_base_if_dir((dir / "notes.txt").c_str(), out, sizeof out, &tracks));
  enable((dir / "empty").string());
  EXPECT_EQ(last_stdout().find("auto-detected"), std::string::npos);
}

TEST_F(Msu1Test, RegistersIdentifyTheChipAndReadTheDataFile) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + 1);
  write_file("p.msu", data);
  enable((dir / "p").string());
  const char id[] = "S-MSU1";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(msu1_read(0x2002 + i), uint8_t(id[i])) << i;
  EXPECT_EQ(status(), 0x01);
  EXPECT_EQ(msu1_read(0x2001), data[0]);
  EXPECT_EQ(msu1_read(0x2001), data[1]);
  // Seek to 298 (bytes 0-3, little-endian): two bytes, then zeros past the end.
  msu1_write(0x2000, 0x2A);
  msu1_write(0x2001, 0x01);
  msu1_write(0x2002, 0);
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), data[298]);
  EXPECT_EQ(msu1_read(0x2001), data[299]);
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x200C), 'M');  // the address is taken modulo 8
}

TEST_F(Msu1Test, AMissingTrackOrDataFileIsReportedAndStaysSilent) {
  enable((dir / "p").string());
  EXPECT_EQ(msu1_read(0x2001), 0);  // no data file
  select(7, 3);
  EXPECT_EQ(status(), 0x01 | 0x08 | 0x20);  // missing, repeat, not playing
  msu1_advance(4 * kFrameCycles);
  EXPECT_EQ(msu1_ring_frames(), 0u);
  // Selecting a track that exists clears the missing bit.
  write_track("p-8.pcm", 10, 0);
  select(8, 1);
  EXPECT_EQ(status(), 0x11);
}

TEST_F(Msu1Test, RepeatLoopsToTheLoopPointWithinABlock) {
  write_track("p-1.pcm", 100, 10);
  enable((dir / "p").string());
  select(1, 3);
  msu1_advance(4 * kFrameCycles);
  ASSERT_EQ(msu1_ring_frames(), 4 * kFrameTrack);
  const auto left = drain(400);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(left[size_t(i)], i + 1) << i;
  for (int i = 100; i < 400; ++i) ASSERT_EQ(left[size_t(i)], 11 + (i - 100) % 90) << i;
  EXPECT_EQ(status() & 0x10, 0x10);
}

TEST_F(Msu1Test, WithoutRepeatTheTrackEndsInSilenceAndStopsPlaying) {
  write_track("p-1.pcm", 100, 0);
  enable((dir / "p").string());
  select(1, 1);
  msu1_advance(kFrameCycles);
  EXPECT_EQ(status() & 0x10, 0);  // the end came within the frame
  // An ended track drains without waiting for a full queue.
  const auto left = drain(300);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(left[size_t(i)], i + 1) << i;
  for (int i = 100; i < 300; ++i) ASSERT_EQ(left[size_t(i)], 0) << i;
  msu1_advance(kFrameCycles);
  EXPECT_EQ(msu1_ring_frames(), kFrameTrack + 2 - 300);  // nothing more once stopped
}

TEST_F(Msu1Test, AHeaderlessTrackPlaysFromByteZeroAndLoopsToItsStart) {
  write_track("p-2.pcm", 50, -1, 1000);
  enable((dir / "p").string());
  select(2, 3);
  msu1_advance(4 * kFrameCycles);
  const auto left = drain(120);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(left[size_t(i)], 1000 + i % 50) << i;
}

TEST_F(Msu1Test, VolumePauseAndResume) {
  write_track("p-1.pcm", 20000, 0, 1000);
  enable((dir / "p").string());
  select(1, 1);
  msu1_write(0x2006, 51);  // a fifth
  msu1_advance(4 * kFrameCycles);
  EXPECT_EQ(drain(1)[0], 1000 * 51 / 255);
  msu1_write(0x2006, 255);
  msu1_write(0x2007, 0);  // pause keeps the position
  msu1_advance(kFrameCycles);
  EXPECT_EQ(msu1_ring_frames(), 4 * kFrameTrack - 1);
  msu1_write(0x2007, 1);
  msu1_advance(kFrameCycles);
  // The queue continues with the frame after the last one streamed.
  const auto left = drain(int(5 * kFrameTrack - 1));
  EXPECT_EQ(left[4 * kFrameTrack - 2], (1000 + int(4 * kFrameTrack) - 1) * 51 / 255);
  EXPECT_EQ(left[4 * kFrameTrack - 1], 1000 + int(4 * kFrameTrack));
}

TEST_F(Msu1Test, AResolverNamesTracksAndItsRefusalIsFinal) {
  write_track("p-1.pcm", 10, 0);
  write_track("custom.pcm", 10, 0);
  enable((dir / "p").string());
  static std::string s_path;
  s_path = (dir / "custom.pcm").string();
  msu1_set_track_resolver(
      [](void *, const char *, uint32_t track, char *out, uint32_t size) {
        if (track != 5) return false;
        std::snprintf(out, size, "%s", s_path.c_str());
        return true;
      },
      nullptr);
  select(1, 1);  // p-1.pcm exists, but the resolver refused
  EXPECT_EQ(status() & 0x18, 0x08);
  select(5, 1);
  EXPECT_EQ(status() & 0x18, 0x10);
  msu1_set_track_resolver(nullptr, nullptr);
  select(1, 1);
  EXPECT_EQ(status() & 0x18, 0x10);
}

TEST_F(Msu1Test, StateWalkRestoresTrackPositionAndDataReads) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x40 + i);
  write_file("p.msu", data);
  write_track("p-1.pcm", 50000, 0);
  write_track("p-2.pcm", 50000, 0, 20000);
  enable((dir / "p").string());
  msu1_read(0x2001);
  select(1, 3);
  msu1_advance(2 * kFrameCycles);
  const auto saved = test_support::SaveWalk([](StateStream *st) { msu1_saveload(st); });
  auto load = [&] {
    MemoryStateStream m = state_stream_memory_load(saved.data(), saved.size());
    msu1_saveload(&m.ops);
    EXPECT_FALSE(m.failed);
  };
  // A rollback: two frames later the same two frames are resimulated; the
  // audio already queued for them is not queued twice.
  msu1_advance(2 * kFrameCycles);
  EXPECT_EQ(msu1_read(0x2001), data[1]);
  load();
  EXPECT_EQ(msu1_read(0x2001), data[1]);  // the data file is back where it was
  EXPECT_EQ(msu1_ring_frames(), 4 * kFrameTrack);
  msu1_advance(2 * kFrameCycles);
  EXPECT_EQ(msu1_ring_frames(), 4 * kFrameTrack);
  msu1_advance(kFrameCycles);
  EXPECT_EQ(msu1_ring_frames(), 5 * kFrameTrack);
  const auto left = drain(int(5 * kFrameTrack) - 2);
  for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], int(i) + 1) << i;

  // Another track, much later: loading the old state reopens track 1 at its frame.
  select(2, 1);
  for (int i = 0; i < 30; ++i) msu1_advance(kFrameCycles);
  load();
  EXPECT_EQ(status(), 0x31);
  EXPECT_EQ(msu1_ring_frames(), 0u);  // far from the queued audio: the queue starts afresh
  msu1_advance(4 * kFrameCycles);
  const auto again = drain(10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(again[size_t(i)], int(2 * kFrameTrack) + i + 1) << i;

  // A damaged or foreign version changes nothing.
  std::vector<uint8_t> bad = saved;
  bad[0] = 99;
  select(2, 1);
  MemoryStateStream m = state_stream_memory_load(bad.data(), bad.size());
  msu1_saveload(&m.ops);
  EXPECT_EQ(status(), 0x11);
}

int open_files() {
  int n = 0;
  for (auto &e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

TEST_F(Msu1Test, InitClosesTheFilesOfThePreviousRun) {
  write_file("p.msu", {1, 2, 3});
  write_track("p-1.pcm", 10, 0);
  enable((dir / "p").string());
  const int before = open_files();
  msu1_read(0x2001);
  select(1, 1);
  EXPECT_EQ(open_files(), before + 2);
  enable((dir / "p").string());
  EXPECT_EQ(open_files(), before);
}

}  // namespace
