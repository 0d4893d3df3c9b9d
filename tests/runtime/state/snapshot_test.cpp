// "SLTR" snapshots and the "RSGUARD" wrapper: layout, round trips, the
// refusals, the game's hooks, the state generation, and loads that fail
// part-way leaving the game untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "runtime/base/byte_order.h"
#include "runtime/base/hashes.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"
#include "runtime/state/execution_state.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::Snapshot;
using state_test::StateTest;

struct Hooks {
  std::vector<uint8_t> extra;  // what save_extra writes (and load_extra reads back)
  int load_extra_calls = 0;
  int after_load_calls = 0;
  uint32_t after_load_version = 0;
  const char *identity = nullptr;
  bool allowed = true;
  bool accept = true;
  bool fail_extra = false;  // load_extra marks the stream failed
  uint32_t zeros = 0;       // a stretch of zeros after the extra bytes, as a game's fixed-size block pads
};
Hooks g_hooks;

void SaveExtra(StateStream *st) {
  if (!g_hooks.extra.empty()) ss_bytes(st, g_hooks.extra.data(), g_hooks.extra.size());
  ss_save_zeros(st, g_hooks.zeros);
}
void LoadExtra(StateStream *st, uint32_t) {
  ++g_hooks.load_extra_calls;
  if (!g_hooks.extra.empty()) ss_bytes(st, g_hooks.extra.data(), g_hooks.extra.size());
  ss_skip(st, g_hooks.zeros);
  if (g_hooks.fail_extra) RtlStateStreamFail(st);
}
void AfterLoad(uint32_t version) {
  ++g_hooks.after_load_calls;
  g_hooks.after_load_version = version;
}
const char *Identity() { return g_hooks.identity; }
bool Allowed() { return g_hooks.allowed; }
bool Accept(const uint8_t *, size_t) { return g_hooks.accept; }

class SnapshotTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    g_hooks = Hooks{};
    game_.save_extra = SaveExtra;
    game_.load_extra = LoadExtra;
    game_.after_load = AfterLoad;
    game_.snapshot_allowed = Allowed;
  }
};

TEST_F(SnapshotTest, MeasuringEqualsSavingAndAResaveIsByteIdentical) {
  g_hooks.extra = {1, 2, 3, 4, 5};
  Start(8);
  const size_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> a(measured);
  ASSERT_EQ(RtlSaveSnapshotToMemory(a.data(), a.size()), measured);
  EXPECT_EQ(std::memcmp(a.data(), "SLTR", 4), 0);
  EXPECT_EQ(get32(a.data() + 4), 11u);
  EXPECT_EQ(std::memcmp(a.data() + measured - 5, g_hooks.extra.data(), 5), 0);  // the extra comes last
  // One byte too small fails; the snapshot lives in 8 + walk + extra.
  std::vector<uint8_t> small(measured - 1);
  EXPECT_EQ(RtlSaveSnapshotToMemory(small.data(), small.size()), 0u);
  EXPECT_EQ(RtlSnapshotGuestSize(nullptr), measured - 5);

  console().run(5);
  const std::vector<uint8_t> later = Snapshot();
  ASSERT_NE(later, a);
  g_hooks.extra = {0, 0, 0, 0, 0};
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(a.data(), a.size()));
  EXPECT_EQ(g_hooks.extra, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Snapshot(), a);
  EXPECT_EQ(g_hooks.after_load_calls, 1);
  EXPECT_EQ(g_hooks.after_load_version, 11u);
}

// Saves over the slot, told `zeros`, and holds its bytes to a fresh
// snapshot's, which it returns.
std::vector<uint8_t> SaveOverAsFresh(std::vector<uint8_t> &slot, RtlSnapshotZeros &zeros) {
  const std::vector<uint8_t> fresh = Snapshot();
  const size_t n = RtlSaveSnapshotOver(slot.data(), slot.size(), &zeros);
  EXPECT_EQ(n, fresh.size());
  if (n == fresh.size()) {
    EXPECT_EQ(std::memcmp(slot.data(), fresh.data(), n), 0);
  }
  return fresh;
}

// A reused buffer (a rewind slot) is told the zeros the last snapshot in it
// left and writes them no more: each snapshot over it is the bytes of a fresh
// one, guarded and plain, and loads back to the state it was taken at.
TEST_F(SnapshotTest, ASnapshotOverKeptZerosIsAFreshOneAndLoadsBack) {
  g_hooks.identity = "abc";
  game_.identity = Identity;
  Start(3);
  std::vector<uint8_t> slot(RtlSaveSnapshotToMemory(nullptr, 0) + 4096, 0xAA);
  RtlSnapshotZeros zeros;
  const struct {
    std::vector<uint8_t> extra;
    uint32_t zeros;
    const char *identity;
  } saves[] = {{{1, 2, 3}, 3000, "abc"}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 2000, "abc"},
               {{7}, 3500, "abc"},        {{4, 4}, 3000, nullptr},
               {{5, 5, 5}, 0, "abc"},     {{6}, 1000, "abc"}};
  std::vector<uint8_t> taken;
  for (const auto &save : saves) {
    SCOPED_TRACE(testing::Message() << save.extra.size() << " " << save.zeros);
    Run(2);
    g_hooks.extra = save.extra;
    g_hooks.zeros = save.zeros;
    g_hooks.identity = save.identity;
    const std::vector<uint8_t> fresh = SaveOverAsFresh(slot, zeros);
    const size_t n = fresh.size();
    // The zeros end where the extra does: before the guard's 4-byte check word.
    const size_t end = n - (save.identity ? 4 : 0);
    EXPECT_EQ(zeros.to, save.zeros ? end : 0u);
    EXPECT_EQ(zeros.to - zeros.from, save.zeros);
    if (&save == &saves[2]) taken = fresh;
  }
  // A save that fails leaves no zeros known.
  std::vector<uint8_t> small(100, 0xAA);
  EXPECT_EQ(RtlSaveSnapshotOver(small.data(), small.size(), &zeros), 0u);
  EXPECT_EQ(zeros.to - zeros.from, 0u);
  // The third, saved over the first two, loads back to where it was taken.
  g_hooks.extra = {0};
  g_hooks.zeros = 3500;
  g_hooks.identity = "abc";
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(taken.data(), taken.size()));
  EXPECT_EQ(g_hooks.extra, (std::vector<uint8_t>{7}));
  EXPECT_EQ(Snapshot(), taken);
}

// A reused buffer also keeps which of its 64-byte lines hold zeros, and a
// line of zeros saved there again is not written: snapshots over it, while
// work RAM and sound RAM change between them from zeros to other bytes and
// back, and while the guard's header moves the walk against the lines, are
// each the bytes of a fresh one; every line the record knows holds zeros,
// and the console's unused memory is known (most of the fixture's work RAM).
TEST_F(SnapshotTest, ASnapshotOverKnownZeroLinesIsAFreshOne) {
  Start(3);
  uint8_t *wram = g_snes->wram;
  uint8_t *aram = g_snes->apu->ram;
  // Stretches of the fixture's memory the program leaves zeros in: the top of work RAM, a page of sound RAM.
  constexpr size_t kWramAt = 0x1E000, kAramAt = 0x8000;
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(wram[kWramAt + i] | aram[kAramAt + i], 0) << i;
  std::vector<uint8_t> slot(RtlSaveSnapshotToMemory(nullptr, 0) + 8448 + 4096, 0xAA);
  RtlSnapshotZeros zeros;
  const struct {
    const char *name;
    const char *identity;
    std::vector<std::pair<uint8_t *, uint8_t>> pokes;  // bytes set before the save
    std::vector<uint8_t> extra;                         // the game's extra save after the walk
    uint32_t zeros = 0;                                 // and its stretch of zeros after that
  } saves[] = {
      {"first", nullptr, {}, std::vector<uint8_t>(8448, 0)},
      {"again", nullptr, {}, std::vector<uint8_t>(8448, 0)},
      // The guard's check word falls on a line the last extra's zeros left known.
      {"guarded over the extra's zeros", "abc", {}, std::vector<uint8_t>(8192, 0), 128},
      {"short bytes over the extra's zeros", nullptr, {}, std::vector<uint8_t>(200, 9)},
      {"a byte in a line of zeros", nullptr, {{wram + kWramAt + 100, 1}, {aram + kAramAt + 4095, 0x80}}, {}},
      {"zeros again", nullptr, {{wram + kWramAt + 100, 0}, {aram + kAramAt + 4095, 0}}, {}},
      {"guarded: the walk moves", "abc", {{wram + kWramAt + 64, 0xFF}}, {}},
      {"guarded again", "abc", {{wram + kWramAt + 64, 0}}, {}},
      {"plain again", nullptr, {{wram + kWramAt + 4000, 7}}, {}},
  };
  g_hooks.identity = nullptr;
  game_.identity = Identity;
  for (const auto &save : saves) {
    SCOPED_TRACE(save.name);
    for (const auto &[at, value] : save.pokes) *at = value;
    g_hooks.identity = save.identity;
    g_hooks.extra = save.extra;
    g_hooks.zeros = save.zeros;
    SaveOverAsFresh(slot, zeros);
    ASSERT_EQ(zeros.lines_buffer, slot.data());
    const uintptr_t first = reinterpret_cast<uintptr_t>(slot.data()) / 64;
    size_t known = 0, false_claims = 0;
    for (size_t word = 0; word < zeros.lines.size(); ++word)
      for (int bit = 0; bit < 64; ++bit) {
        if (!((zeros.lines[word] >> bit) & 1)) continue;
        ++known;
        const uint8_t *line = reinterpret_cast<const uint8_t *>((first + word * 64 + size_t(bit)) * 64);
        for (int i = 0; i < 64; ++i) false_claims += line[i] != 0;
      }
    EXPECT_EQ(false_claims, 0u);
    EXPECT_GT(known, size_t(4096 / 64)) << "the zeros of the fixture's unused work RAM are not known";
  }
  // The state saved last loads back from the slot.
  const std::vector<uint8_t> last = Snapshot();
  Run(2);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(slot.data(), last.size()));
  EXPECT_EQ(Snapshot(), last);
}

TEST_F(SnapshotTest, VersionsAndHeadersTheLoaderRefuses) {
  Start(3);
  const std::vector<uint8_t> good = Snapshot();
  struct Case {
    const char *name;
    uint32_t version;
    uint32_t minimum;
    bool loads;
  } cases[] = {
      {"version 5", 5, 0, false},  {"version 12", 12, 0, false}, {"version 11", 11, 0, true},
      {"below the game's minimum", 11, 12, false}, {"at the game's minimum", 11, 11, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = good;
    put32(s.data() + 4, c.version);
    game_.min_snapshot_version = c.minimum;
    EXPECT_EQ(RtlLoadSnapshotFromMemory(s.data(), s.size()), c.loads);
  }
  game_.min_snapshot_version = 0;
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(magic.data(), magic.size()));
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(good.data(), 7));
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(nullptr, 0));
}

TEST_F(SnapshotTest, AnOlderWalkVersionLoads) {
  Start(4);
  // A version-6 snapshot: written by the same walk at version 6.
  snes_saveload_set_version(6);
  MemoryStateStream m = state_stream_measure(8);
  snes_saveload(g_snes, &m.ops);
  std::vector<uint8_t> old(m.position);
  std::memcpy(old.data(), "SLTR", 4);
  put32(old.data() + 4, 6);
  MemoryStateStream w = state_stream_memory_save(old.data(), old.size(), 8);
  snes_saveload(g_snes, &w.ops);
  ASSERT_FALSE(w.failed);
  console().run(3);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(old.data(), old.size()));
  EXPECT_EQ(snes_saveload_get_version(), 6);
  EXPECT_EQ(g_hooks.after_load_version, 6u);
}

TEST_F(SnapshotTest, LoadExtraOnlyWhenBytesRemain) {
  Start(2);
  const std::vector<uint8_t> bare = Snapshot();  // no extra bytes
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(bare.data(), bare.size()));
  EXPECT_EQ(g_hooks.load_extra_calls, 0);
  g_hooks.extra = {9};
  const std::vector<uint8_t> with = Snapshot();
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(with.data(), with.size()));
  EXPECT_EQ(g_hooks.load_extra_calls, 1);
}

TEST_F(SnapshotTest, GenerationCountsPlayerLoadsOnly) {
  Start(2);
  const std::vector<uint8_t> s = Snapshot();
  const uint64_t before = RtlStateGeneration();
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(s.data(), s.size()));
  EXPECT_EQ(RtlStateGeneration(), before + 1);
  const std::vector<uint8_t> blob = state_test::RollbackBlob();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(RtlStateGeneration(), before + 1);
  std::vector<uint8_t> bad = s;
  state_test::Opaque(bad);
  put32(bad.data() + 4, 12);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size()));
  EXPECT_EQ(RtlStateGeneration(), before + 1);
}

TEST_F(SnapshotTest, GameHooksRefuse) {
  Start(2);
  const std::vector<uint8_t> s = Snapshot();
  g_hooks.accept = false;
  game_.load_accept = Accept;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(s.data(), s.size()));
  game_.load_accept = nullptr;
  g_hooks.allowed = false;
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(s.data(), s.size()));
  EXPECT_FALSE(RtlSaveSnapshot("x.sav"));
  EXPECT_EQ(g_hooks.after_load_calls, 0);
}

// Damaged bodies: each load fails, and the game is exactly as before.
TEST_F(SnapshotTest, AFailedLoadLeavesTheGameAsItWas) {
  g_hooks.extra = {7, 7, 7};
  Start(6);
  const std::vector<uint8_t> old = Snapshot();
  console().run(4);
  const std::vector<uint8_t> live = Snapshot();
  const uint64_t live_digest = state_test::StateDigest();
  const uint64_t generation = RtlStateGeneration();
  ASSERT_NE(old, live);

  struct Case {
    const char *name;
    size_t keep;  // bytes of the old snapshot offered
    bool fail_extra;
  } cases[] = {
      {"cut in the middle of the walk", old.size() / 2, false},
      {"cut one byte before the end of the walk", old.size() - 4, false},
      {"the game's extra block is malformed", old.size(), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_hooks.fail_extra = c.fail_extra;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(old.data(), c.keep));
    g_hooks.fail_extra = false;
    EXPECT_EQ(Snapshot(), live);
    EXPECT_EQ(state_test::StateDigest(), live_digest);
    EXPECT_EQ(RtlStateGeneration(), generation);
  }
  EXPECT_EQ(g_hooks.after_load_calls, 0);
  // The game goes on as if nothing happened.
  console().run(2);
}

TEST_F(SnapshotTest, GuardedGameRoundTripAndRefusals) {
  g_hooks.identity = "abc";
  game_.identity = Identity;
  Start(3);
  const size_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> g(measured);
  ASSERT_EQ(RtlSaveSnapshotToMemory(g.data(), g.size()), measured);
  const size_t payload = measured - 52;
  EXPECT_EQ(std::memcmp(g.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(get64(g.data() + 8), payload);
  EXPECT_EQ(std::memcmp(g.data() + 16, "abc\0\0\0", 6), 0);
  EXPECT_EQ(std::memcmp(g.data() + 48, "SLTR", 4), 0);
  EXPECT_EQ(get32(g.data() + 48 + payload), crc32_compute(g.data(), 48 + payload));
  EXPECT_EQ(payload, RtlSnapshotGuestSize(nullptr));
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(g.data(), g.size()));

  auto flipped = [&](size_t at) {
    std::vector<uint8_t> b = g;
    b[at] ^= 0x01;
    return b;
  };
  std::vector<uint8_t> longer_claim = g;
  put64(longer_claim.data() + 8, payload + 1);
  std::vector<uint8_t> unguarded(g.begin() + 48, g.end() - 4);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a payload byte flipped", flipped(48 + 100)},
      {"the CRC flipped", flipped(g.size() - 1)},
      {"another identity", flipped(16)},
      {"a payload length that does not match", longer_claim},
      {"cut short", std::vector<uint8_t>(g.begin(), g.end() - 1)},
      {"shorter than the wrapper", std::vector<uint8_t>(g.begin(), g.begin() + 51)},
      {"an unguarded snapshot for a guarded game", unguarded},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(c.bytes.data(), c.bytes.size()));
  }
  // Opens for "abc" only.
  const uint8_t *p = nullptr;
  size_t n = 0;
  EXPECT_TRUE(snes_snapshot_guard_open(g.data(), g.size(), "abc", &p, &n));
  EXPECT_EQ(p, g.data() + 48);
  EXPECT_EQ(n, payload);
  EXPECT_FALSE(snes_snapshot_guard_open(g.data(), g.size(), "abcd", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(g.data(), g.size(), "ab", &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(g.data(), g.size(), nullptr, &p, &n));  // guarded, game without identity

  // Identities of 32 or more characters cannot guard anything.
  g_hooks.identity = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_EQ(RtlSaveSnapshotToMemory(g.data(), g.size()), 0u);
  g_hooks.identity = "0123456789abcdef0123456789abcde";  // 31
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), measured);
  // A buffer under the wrapper's header.
  g_hooks.identity = "abc";
  EXPECT_EQ(RtlSaveSnapshotToMemory(g.data(), 47), 0u);
}

TEST(SnapshotGuard, IdentityRulesAndFinish) {
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(nullptr));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(""));
  EXPECT_TRUE(snes_snapshot_guard_identity_valid("a"));
  EXPECT_TRUE(snes_snapshot_guard_identity_valid(std::string(31, 'x').c_str()));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(std::string(32, 'x').c_str()));
  std::vector<uint8_t> buf(48 + 3 + 52);
  std::memcpy(buf.data() + 48, "xyz", 3);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 3, "id"), 55u);
  EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), 54, 3, "id"), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), buf.size(), SIZE_MAX - 52, "id"), 0u);
  ASSERT_EQ(snes_snapshot_guard_finish(buf.data(), buf.size(), 3, "id"), 55u);
  const uint8_t *p = nullptr;
  size_t n = 0;
  ASSERT_TRUE(snes_snapshot_guard_open(buf.data(), 55, "id", &p, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(p, "xyz", 3), 0);
  // Unguarded bytes are their own payload only when no identity is asked for.
  EXPECT_TRUE(snes_snapshot_guard_open(buf.data() + 48, 3, nullptr, &p, &n));
  EXPECT_FALSE(snes_snapshot_guard_open(buf.data() + 48, 3, "id", &p, &n));
}

TEST_F(SnapshotTest, FileRoundTripAndItsMessages) {
  Start(5);
  ASSERT_TRUE(RtlSaveSnapshot("slot.sav"));
  EXPECT_FALSE(std::filesystem::exists("slot.sav.tmp"));
  const std::vector<uint8_t> saved = Snapshot();
  console().run(3);
  ASSERT_TRUE(RtlLoadSnapshot("slot.sav"));
  EXPECT_EQ(Snapshot(), saved);

  ASSERT_TRUE(test_support::WriteFileBytes("legacy.sav", {'S', 'T', 'A', 'T', 1, 0, 0, 0, 0, 0}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlLoadSnapshot("legacy.sav"));
  EXPECT_FALSE(RtlLoadSnapshot("missing.sav"));
  std::vector<uint8_t> cut(saved.begin(), saved.begin() + saved.size() / 3);
  ASSERT_TRUE(test_support::WriteFileBytes("cut.sav", cut));
  EXPECT_FALSE(RtlLoadSnapshot("cut.sav"));
  EXPECT_FALSE(RtlSaveSnapshot("no/such/folder/x.sav"));
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Save file legacy.sav: bad magic/version (legacy StateRecorder format no longer supported)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Save read error: cut.sav"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed fopen for save: no/such/folder/x.sav"), std::string::npos) << out;
  EXPECT_EQ(Snapshot(), saved);
}

TEST_F(SnapshotTest, PeerSnapshotsTravelOnlyInsideTheGuard) {
  Start(4);
  const size_t n = RtlSaveSnapshotForPeer(nullptr, 0);
  std::vector<uint8_t> peer(n);
  ASSERT_EQ(RtlSaveSnapshotForPeer(peer.data(), peer.size()), n);
  EXPECT_EQ(std::memcmp(peer.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(std::memcmp(peer.data() + 16, "interpreted", 12), 0);  // the game's id
  const std::vector<uint8_t> saved = Snapshot();
  console().run(2);
  ASSERT_TRUE(RtlLoadSnapshotFromPeer(peer.data(), peer.size()));
  EXPECT_EQ(Snapshot(), saved);
  // A plain snapshot, a damaged wrapper or another game's wrapper is refused.
  EXPECT_FALSE(RtlLoadSnapshotFromPeer(saved.data(), saved.size()));
  peer[200] ^= 0x80;
  EXPECT_FALSE(RtlLoadSnapshotFromPeer(peer.data(), peer.size()));
  peer[200] ^= 0x80;
  game_.id = "another game";
  EXPECT_FALSE(RtlLoadSnapshotFromPeer(peer.data(), peer.size()));
}

}  // namespace

namespace {

// A game that keeps its execution position in its snapshots (the runtime's
// block as its extra save): a slot load resumes exactly, and a damaged block
// refuses the whole load.
// The execution-state record is written whole: built over any bytes, it
// comes out the same.
TEST_F(StateTest, ExecutionStateRecordIsTheSameOverAnyBytes) {
  Start(5);
  std::vector<uint8_t> over_aa(kExecStateBytes, 0xAA), over_55(kExecStateBytes, 0x55);
  exec_state_build(over_aa.data());
  exec_state_build(over_55.data());
  EXPECT_EQ(over_aa, over_55);
  EXPECT_EQ(std::memcmp(over_aa.data(), "RBRS", 4), 0);
}

TEST_F(StateTest, ExecutionBlockMakesSnapshotsResumable) {
  game_.save_extra = rtl_execution_block_save;
  game_.load_extra = rtl_execution_block_load;
  game_.after_load = rtl_execution_block_after_load;
  Start(5);
  const std::vector<uint8_t> saved = Snapshot();
  const uint64_t digest = state_test::StateDigest();
  const uint16_t stack = g_cpu.s;
  Run(4);
  ASSERT_NE(state_test::StateDigest(), digest);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
  EXPECT_EQ(state_test::StateDigest(), digest);
  EXPECT_EQ(g_cpu.s, stack);  // the register file came back with the record

  // The block sits behind the console walk: record length, "RBRS" record,
  // the game's blob length and the blob.
  const size_t walk_end = RtlSnapshotGuestSize(nullptr);
  ASSERT_EQ(get32(saved.data() + walk_end), kExecStateBytes);
  EXPECT_EQ(std::memcmp(saved.data() + walk_end + 4, "RBRS", 4), 0);
  const uint32_t blob = get32(saved.data() + walk_end + 4 + kExecStateBytes);
  EXPECT_EQ(walk_end + 8 + kExecStateBytes + blob, saved.size());
  Run(3);
  const uint64_t live = state_test::StateDigest();
  // Record length, record magic, blob length, blob tag.
  for (size_t at : {walk_end, walk_end + 4, walk_end + 4 + kExecStateBytes + 3, walk_end + 8 + kExecStateBytes}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = saved;
    bad[at] ^= 0x5A;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size()));
    EXPECT_EQ(state_test::StateDigest(), live);
  }
}

}  // namespace
