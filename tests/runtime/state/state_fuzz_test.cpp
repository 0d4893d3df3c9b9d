// A seeded mutation loop over the snapshot, guard, rollback and
// execution-state loaders: damaged input never crashes (the sanitizer build
// runs this too) and a refused load leaves the game exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/base/byte_order.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::StateTest;

constexpr int kIterations = 2000;

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }

  std::vector<uint8_t> mutate(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> b = in;
    const int edits = 1 + int(below(4));
    for (int e = 0; e < edits && !b.empty(); ++e) {
      switch (below(6)) {
        case 0:  // flip bits
          for (int i = 0, n = 1 + int(below(8)); i < n; ++i) b[below(uint32_t(b.size()))] ^= uint8_t(1u << below(8));
          break;
        case 1:  // a run of random bytes
        {
          const size_t at = below(uint32_t(b.size())), n = std::min<size_t>(1 + below(64), b.size() - at);
          for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(rng_());
          break;
        }
        case 2:  // cut
          b.resize(below(uint32_t(b.size())));
          break;
        case 3:  // grow
          b.resize(b.size() + 1 + below(256), uint8_t(rng_()));
          break;
        case 4:  // a 32-bit field set to a value that tends to matter
        {
          if (b.size() < 4) break;
          static const uint32_t kValues[] = {0, 1, 6, 7, 10, 11, 0x7FFFFFFF, 0xFFFFFFFF, 18536, 18568};
          put32(b.data() + below(uint32_t(b.size() - 3)), kValues[below(10)]);
          break;
        }
        default:  // headers and tails are where the checks live
        {
          const bool tail = below(2) != 0;
          const size_t span = std::min<size_t>(b.size(), 64);
          b[tail ? b.size() - 1 - below(uint32_t(span)) : below(uint32_t(span))] ^= uint8_t(1 + below(255));
          break;
        }
      }
    }
    return b;
  }

 private:
  std::mt19937 rng_;
};

class StateFuzz : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    Start(12);
    base_ = state_test::RollbackBlob();
    base_digest_ = state_test::StateDigest();
  }
  // Loads each mutation; after a refusal the state must be untouched, after
  // an accepted one the base state is put back for the next round.
  template <typename Load>
  void Fuzz(const std::vector<uint8_t> &seed_input, uint32_t seed, Load &&load) {
    Mutator m(seed);
    int refused = 0;
    for (int i = 0; i < kIterations; ++i) {
      const std::vector<uint8_t> input = m.mutate(seed_input);
      if (load(input)) {
        ASSERT_TRUE(RtlRollbackLoadFromMemory(base_.data(), base_.size())) << "iteration " << i;
      } else {
        ++refused;
        if (i % 8 == 0) {
          ASSERT_EQ(state_test::StateDigest(), base_digest_) << "iteration " << i;
        }
      }
    }
    EXPECT_EQ(state_test::StateDigest(), base_digest_);
    EXPECT_GT(refused, kIterations / 4);  // the mutations do reach the checks
  }
  std::vector<uint8_t> base_;
  uint64_t base_digest_ = 0;
};

TEST_F(StateFuzz, SnapshotLoader) {
  const std::vector<uint8_t> snapshot = state_test::Snapshot();
  Fuzz(snapshot, 1, [](const std::vector<uint8_t> &b) { return RtlLoadSnapshotFromMemory(b.data(), b.size()); });
}

TEST_F(StateFuzz, PeerSnapshotLoader) {
  std::vector<uint8_t> peer(RtlSaveSnapshotForPeer(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotForPeer(peer.data(), peer.size()), peer.size());
  Fuzz(peer, 2, [](const std::vector<uint8_t> &b) { return RtlLoadSnapshotFromPeer(b.data(), b.size()); });
}

TEST_F(StateFuzz, RollbackLoader) {
  Fuzz(base_, 3, [](const std::vector<uint8_t> &b) { return RtlRollbackLoadFromMemory(b.data(), b.size()); });
}

TEST_F(StateFuzz, ExecutionStateLoader) {
  std::vector<uint8_t> record(4 + kExecStateBytes);
  MemoryStateStream w = state_stream_memory_save(record.data(), record.size());
  RtlSaveExecutionState(&w.ops);
  ASSERT_FALSE(w.failed);
  Fuzz(record, 4, [](const std::vector<uint8_t> &b) {
    MemoryStateStream r = state_stream_memory_load(b.data(), b.size());
    if (!RtlLoadExecutionState(&r.ops)) return false;
    RtlApplyExecutionState();
    return true;
  });
}

}  // namespace
