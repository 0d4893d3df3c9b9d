// MSU-1 state travels with the console: a snapshot and a rollback blob put
// the data file's read position, the selected track, its play state and its
// stream position back, so a resimulated frame reads the same bytes and hears
// the same audio as the first time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/base/env_switch.h"
#include "sound/msu1.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::StateTest;

// 44,100 track frames a second at 60.1 frames a second: about 734 a frame.
constexpr uint32_t kTrackFrames = 734 * 6;

class Msu1StateTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    // The data file holds byte i at offset i; the track is about six frames long.
    std::ofstream data(dir_ + "/pack.msu", std::ios::binary);
    for (int i = 0; i < 256; ++i) data.put(char(i));
    data.close();
    std::ofstream track(dir_ + "/pack-3.pcm", std::ios::binary);
    track.write("MSU1\0\0\0\0", 8);
    for (uint32_t i = 0; i < kTrackFrames * 4; ++i) track.put(char(i));
    track.close();
    setenv("QUILLON_MSU1", (dir_ + "/pack").c_str(), 1);
    env_switch_reset();
    testing::internal::CaptureStdout();
    Start(1);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(msu1_enabled());
    // Seek the data to offset 10 and read two bytes; select track 3 and play it.
    msu1_write(0x2000, 10);
    msu1_write(0x2001, 0);
    msu1_write(0x2002, 0);
    msu1_write(0x2003, 0);
    ASSERT_EQ(msu1_read(0x2001), 10);
    ASSERT_EQ(msu1_read(0x2001), 11);
    msu1_write(0x2004, 3);
    msu1_write(0x2005, 0);
    msu1_write(0x2007, 1);
    ASSERT_EQ(msu1_read(0x2000) & 0x18, 0x10);  // playing, not missing
    Run(2);
  }
  void TearDown() override {
    StateTest::TearDown();
    msu1_shutdown();
    unsetenv("QUILLON_MSU1");
    env_switch_reset();
  }
  // Frames until the track stops playing (it has no repeat), at most 20.
  int FramesUntilTheTrackEnds() {
    int n = 0;
    while ((msu1_read(0x2000) & 0x10) && n < 20) {
      Run(1);
      ++n;
    }
    return n;
  }
  // Moves the live MSU-1 away from the saved state: reads on, other track, stop.
  void MoveOn() {
    EXPECT_EQ(msu1_read(0x2001), 12);
    EXPECT_EQ(msu1_read(0x2001), 13);
    EXPECT_GT(FramesUntilTheTrackEnds(), 0);
    msu1_write(0x2004, 7);  // no such track
    msu1_write(0x2005, 0);
    ASSERT_EQ(msu1_read(0x2000) & 0x18, 0x08);
  }
  // After a load: the next data byte is the one after the saved read position
  // and the track plays on from where it was.
  void ExpectSavedState(int frames_left) {
    EXPECT_EQ(msu1_read(0x2000) & 0x18, 0x10);
    EXPECT_EQ(msu1_read(0x2001), 12);
    EXPECT_EQ(FramesUntilTheTrackEnds(), frames_left);
  }
};

TEST_F(Msu1StateTest, SnapshotCarriesDataAndTrackPosition) {
  const std::vector<uint8_t> snapshot = state_test::Snapshot();
  // How many frames the track had left at the save, measured on a copy.
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  const int left = FramesUntilTheTrackEnds();
  ASSERT_GE(left, 3);
  ASSERT_LE(left, 5);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  MoveOn();
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  ExpectSavedState(left);
}

TEST_F(Msu1StateTest, RollbackBlobCarriesDataAndTrackPosition) {
  const std::vector<uint8_t> blob = state_test::RollbackBlob();
  MoveOn();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  // Four frames of the six-frame track were left: two were played before the save.
  ExpectSavedState(4);
  // Resimulating from the blob gives the same rollback bytes both times.
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  Run(2);
  const uint64_t first = state_test::StateDigest();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  msu1_write(0x2007, 0);  // a live change the load must undo
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  Run(2);
  EXPECT_EQ(state_test::StateDigest(), first);
}

TEST_F(Msu1StateTest, OlderSnapshotVersionsCarryNoMsu1Block) {
  // A version-10 snapshot (the walk before the MSU-1 block) still loads: it is
  // the version-11 walk without the block's bytes at the console walk's end.
  const size_t guest = RtlSnapshotGuestSize(nullptr);
  uint32_t version = 0;
  RtlSnapshotGuestSize(&version);
  EXPECT_EQ(version, 11u);
  std::vector<uint8_t> snapshot = state_test::Snapshot();
  ASSERT_GE(snapshot.size(), guest);
  MoveOn();
  const int block = 1 + 2 + 4 + 1 + 4 + 1 + 8 + 4 + 8 + 8;  // version byte and the fields
  std::vector<uint8_t> old(snapshot.begin(), snapshot.begin() + long(guest) - block);
  old.insert(old.end(), snapshot.begin() + long(guest), snapshot.end());
  old[4] = 10;
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(old.data(), old.size()));
  EXPECT_EQ(msu1_read(0x2000) & 0x18, 0x08);  // the live MSU-1 is left as it was
}

}  // namespace
