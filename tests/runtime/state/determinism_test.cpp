// Save, run k frames, load, run the same k frames again: every frame's state
// digest, picture and audio must repeat exactly, on a program that keeps DMA,
// HDMA, interrupts and a playing voice busy.
#include <gtest/gtest.h>

#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::StateTest;

struct Frame {
  uint64_t state, picture, audio;
  bool operator==(const Frame &o) const { return state == o.state && picture == o.picture && audio == o.audio; }
};

std::vector<Frame> RunFrames(FrameConsole &c, int k) {
  std::vector<Frame> out;
  for (int i = 0; i < k; ++i) {
    const uint32_t from = g_snes->apu->dsp->ringWrite;
    c.run(1, uint32_t(i * 0x111) & 0xFFF);  // changing pad input
    const uint64_t audio = state_test::DrainAudio(from);
    const uint64_t picture = c.draw_hash();
    out.push_back({state_test::StateDigest(), picture, audio});
  }
  return out;
}

using Determinism = StateTest;

TEST_F(Determinism, SnapshotLoadRepeatsTheFrames) {
  // Saved in the middle of the sound program's upload through the ports, so
  // the k frames cover the handshake, the voice keying on and its tone.
  Start(0);
  ASSERT_EQ(FrameConsole::ram(0x0008), 0) << "the upload is already over";
  const std::vector<uint8_t> saved = state_test::Snapshot();
  const std::vector<uint8_t> blob = state_test::RollbackBlob();
  const std::vector<Frame> first = RunFrames(console(), 12);
  for (auto &f : first) printf("%016llx %016llx %016llx\n", (unsigned long long)f.state, (unsigned long long)f.picture, (unsigned long long)f.audio);
  ASSERT_EQ(FrameConsole::ram(0x0008), 1) << "the sound program was not started";
  EXPECT_NE(first.front().state, first.back().state);
  EXPECT_NE(first.front().audio, first.back().audio);

  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(RunFrames(console(), 12), first);

  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));  // a player's load on top
  EXPECT_EQ(RunFrames(console(), 12), first);
}

// The rollback bytes of each frame of a console's first frames.
std::vector<std::vector<uint8_t>> NetplayBytes(FrameConsole &c, int k) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < k; ++i) {
    const uint32_t from = g_snes->apu->dsp->ringWrite;
    c.run(1, uint32_t(i * 0x111) & 0xFFF);
    state_test::DrainAudio(from);
    std::vector<uint8_t> b(RtlRollbackSnapshotBound());
    b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
    out.push_back(std::move(b));
  }
  return out;
}

// Where two byte strings first differ (their common length when one is a prefix).
size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Nothing of one console outlives it: a second console made in the same
// process writes, frame for frame, the bytes the first one wrote (as two
// fresh processes would), the hashed part and the execution-state record alike.
TEST_F(Determinism, ASecondConsoleInTheProcessWritesTheSameBytes) {
  Start(0);
  const auto first = NetplayBytes(console(), 6);
  console_.reset();
  Start(0);
  const auto second = NetplayBytes(console(), 6);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_EQ(first[i].size(), second[i].size());
    const size_t hashed = RtlNetplaySnapshotHashedBytes(first[i].size());
    EXPECT_EQ(FirstDifference(first[i], second[i]), first[i].size())
        << "hashed part ends at " << hashed;
  }
}

}  // namespace
