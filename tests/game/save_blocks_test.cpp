// The snapshot extension: the nine tagged blocks in order with their sizes,
// round trips through a plug-in's own walk, refusal of a damaged block, and
// the snapshots written before a block existed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "game/glue/save_blocks.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"
#include "runtime/state/execution_state.h"

namespace {

struct Expected {
  const char *tag;
  size_t size;
};
// Tags and sizes of the blocks, in snapshot order.
const Expected kBlocks[] = {{"BNC2", 20 + 393216}, {"SCL1", 20}, {"NCP1", 91}, {"PMS1", 73}, {"GLD1", 35},
                            {"MKR1", 228},         {"BVAR", 21}, {"BRSH", 16}, {"RBRS", 61}};
constexpr size_t kTotal = 20 + 393216 + 20 + 91 + 73 + 35 + 228 + 21 + 16 + 61;

std::vector<uint8_t> Save() {
  MemoryStateStream m = state_stream_measure();
  GameSaveExtra(&m.ops);
  std::vector<uint8_t> buf(m.position);
  MemoryStateStream s = state_stream_memory_save(buf.data(), buf.size());
  GameSaveExtra(&s.ops);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.position, buf.size());
  return buf;
}

bool Load(const std::vector<uint8_t> &buf, size_t length) {
  MemoryStateStream l = state_stream_memory_load(buf.data(), length);
  GameLoadExtra(&l.ops, 10);
  return !l.failed;
}

// A gold-battle stand-in that keeps one counter in its block.
uint32_t s_gold = 0;
void GoldSave(StateStream *st) {
  uint8_t b[35] = {'G', 'L', 'D', '1'};
  put32(b + 4, s_gold);
  ss_bytes(st, b, sizeof b);
}
void GoldLoad(StateStream *st, uint32_t) {
  s_gold = 0;  // a fresh session's value first
  if (RtlStateBytesRemaining(st) == 0) return;
  uint8_t b[35];
  ss_bytes(st, b, sizeof b);
  if (std::memcmp(b, "GLD1", 4) != 0 || get32(b + 4) > 1000) return RtlStateStreamFail(st);
  s_gold = get32(b + 4);
}

class SaveBlocks : public ::testing::Test {
 protected:
  // The character picker of a game run earlier in the process leaves its
  // after-load hook, which stands in front of the execution state's.
  void SetUp() override {
    tnd::clear_hooks();
    tnd::set_after_load(nullptr);
    tnd::set_execution_state({});
    s_gold = 0;
  }
  void TearDown() override {
    tnd::clear_hooks();
    tnd::set_after_load(nullptr);
  }
};

TEST_F(SaveBlocks, EverySnapshotCarriesTheNineBlocksInOrderWithTheirSizes) {
  const std::vector<uint8_t> buf = Save();
  ASSERT_EQ(buf.size(), kTotal);
  size_t at = 0;
  for (const Expected &b : kBlocks) {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data()) + at, 4), b.tag);
    at += b.size;
  }
  // The picker's block with no picker: idle, one player, no snapshot, the fixed padding.
  EXPECT_EQ(get32(buf.data() + 4), 0u);
  EXPECT_EQ(get32(buf.data() + 8), 1u);
  EXPECT_EQ(get32(buf.data() + 12), 0u);
  EXPECT_EQ(get32(buf.data() + 16), 393216u);
  EXPECT_TRUE(Load(buf, buf.size()));
}

TEST_F(SaveBlocks, ThePickerlessPaddingIsAStretchOfZerosThatASlotKeeps) {
  // Saved over a slot (a rewind ring's) twice: each time the bytes of a fresh
  // save, the padding told as the walk's zeros, and the second save, told
  // that the slot holds them, leaves those bytes as they lie.
  const std::vector<uint8_t> fresh = Save();
  std::vector<uint8_t> slot(fresh.size(), 0xAA);
  uint64_t kept_from = 0, kept_to = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) slot[20 + 1000] = 0x55;  // a byte the second save must not touch
    MemoryStateStream s = state_stream_memory_save(slot.data(), slot.size());
    s.kept_zeros_from = kept_from;
    s.kept_zeros_to = kept_to;
    GameSaveExtra(&s.ops);
    ASSERT_FALSE(s.failed);
    EXPECT_EQ(s.zeros_from, 20u);
    EXPECT_EQ(s.zeros_to, 20u + 393216u);
    if (round == 0) EXPECT_TRUE(slot == fresh);
    else EXPECT_EQ(slot[20 + 1000], 0x55);
    kept_from = s.zeros_from, kept_to = s.zeros_to;
  }
}

TEST_F(SaveBlocks, APluginsBlockRoundTripsInItsPlace) {
  tnd::set_block(tnd::Block::kGoldBattle, GoldSave, GoldLoad);
  s_gold = 77;
  const std::vector<uint8_t> buf = Save();
  ASSERT_EQ(buf.size(), kTotal);
  const size_t gold_at = 20 + 393216 + 20 + 91 + 73;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data()) + gold_at, 4), "GLD1");
  EXPECT_EQ(get32(buf.data() + gold_at + 4), 77u);
  s_gold = 5;
  ASSERT_TRUE(Load(buf, buf.size()));
  EXPECT_EQ(s_gold, 77u);
  // Saving again gives the same bytes.
  EXPECT_EQ(Save(), buf);
}

TEST_F(SaveBlocks, ADamagedTagInAnyBlockFailsTheWholeLoad) {
  const std::vector<uint8_t> good = Save();
  size_t at = 0;
  for (const Expected &b : kBlocks) {
    std::vector<uint8_t> bad = good;
    bad[at + 2] ^= 0x20;
    EXPECT_FALSE(Load(bad, bad.size())) << b.tag;
    at += b.size;
  }
}

TEST_F(SaveBlocks, PickerBlockFieldsOutOfRangeFailTheLoad) {
  const std::vector<uint8_t> good = Save();
  struct Case {
    size_t offset;
    uint32_t value;
  } cases[] = {{4, 4}, {8, 0}, {8, 6}, {16, 4096}, {4, 1} /* picking without a snapshot */, {12, 16} /* idle with one */};
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = good;
    put32(bad.data() + c.offset, c.value);
    EXPECT_FALSE(Load(bad, bad.size())) << c.offset << "=" << c.value;
  }
}

TEST_F(SaveBlocks, ARefusedBlockLeavesTheLaterPluginsStateAlone) {
  tnd::set_block(tnd::Block::kGoldBattle, GoldSave, GoldLoad);
  s_gold = 12;
  std::vector<uint8_t> bad = Save();
  bad[20 + 393216 + 1] = 'X';  // "SCL1", before the gold battle's block
  s_gold = 40;
  EXPECT_FALSE(Load(bad, bad.size()));
  EXPECT_EQ(s_gold, 40u);
  // A gold block with a field out of range fails too.
  s_gold = 2000;
  std::vector<uint8_t> out_of_range = Save();
  EXPECT_FALSE(Load(out_of_range, out_of_range.size()));
}

TEST_F(SaveBlocks, OlderSnapshotsEndingBeforeABlockLoadWithDefaults) {
  const std::vector<uint8_t> buf = Save();
  const size_t to_bvar_end = kTotal - 16 - 61;
  EXPECT_TRUE(Load(buf, to_bvar_end));      // ends after "BVAR"
  EXPECT_TRUE(Load(buf, to_bvar_end - 11));  // "BVAR" without its 11-byte tail
  EXPECT_TRUE(Load(buf, kTotal - 22));       // "RBRS" without its tail
  EXPECT_TRUE(Load(buf, 20 + 393216 + 20 + 40));  // "NCP1" without its 51-byte tail
  EXPECT_FALSE(Load(buf, 20 + 393216 + 10));  // cut inside "SCL1"
  EXPECT_FALSE(Load(buf, 100));               // cut inside the picker's padding
}

TEST_F(SaveBlocks, BvarTailIsReadOnlyWhenMoreThanTenBytesRemain) {
  // A snapshot whose "BVAR" ends after its first 10 bytes and is followed by
  // exactly 10 more bytes: the tail is not read, so those bytes are left.
  std::vector<uint8_t> buf = Save();
  const size_t bvar = kTotal - 16 - 61 - 21;
  buf.resize(bvar + 10);
  buf.insert(buf.end(), 10, 0);
  MemoryStateStream l = state_stream_memory_load(buf.data(), buf.size());
  GameLoadExtra(&l.ops, 10);
  // The 10 bytes were taken as the start of "BRSH" and refused by its tag.
  EXPECT_TRUE(l.failed);
  // With 11 bytes after the block's head the tail is read.
  buf.resize(bvar + 21);
  EXPECT_TRUE(Load(buf, buf.size()));
}

// The execution-state record rides in front of the picker's block and is
// applied after a successful load.
std::vector<uint8_t> s_record;
bool s_applied = false;
void ExecSave(StateStream *st) {
  uint8_t r[8] = {'E', 'X', 'E', 'C', 1, 2, 3, 4};
  ss_bytes(st, r, sizeof r);
}
bool ExecLoad(StateStream *st) {
  uint8_t r[8];
  ss_bytes(st, r, sizeof r);
  s_record.assign(r, r + 8);
  return std::memcmp(r, "EXEC", 4) == 0;
}
void ExecApply() { s_applied = true; }

TEST_F(SaveBlocks, ExecutionStateComesFirstAndIsAppliedAfterTheLoad) {
  tnd::set_execution_state({ExecSave, ExecLoad, ExecApply});
  std::vector<uint8_t> buf = Save();
  ASSERT_EQ(buf.size(), kTotal + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data()), 4), "EXEC");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data()) + 8, 4), "BNC2");
  ASSERT_TRUE(Load(buf, buf.size()));
  EXPECT_FALSE(s_applied);
  GameAfterLoad(10);
  EXPECT_TRUE(s_applied);
  buf[0] = 'X';
  EXPECT_FALSE(Load(buf, buf.size()));
  tnd::set_execution_state({});
}

}  // namespace

// Whole snapshots of the running game through the runtime: the blocks ride
// after the console state, a damaged block refuses the load and leaves the
// running game as it was, and the boss rush's permission stops every save.
#include <algorithm>

#include "runtime/state/snapshot.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

std::vector<uint8_t> CountingRom() {
  // INC $10 then loop: work RAM changes every instruction.
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x10000);
  rom.reset(0x8000).code(0x8001, {0xE6, 0x10, 0x80, 0xFC});
  return rom.build();
}

std::vector<uint8_t> Snapshot() {
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> buf(n);
  if (n) buf.resize(RtlSaveSnapshotToMemory(buf.data(), buf.size()));
  return buf;
}

size_t Find(const std::vector<uint8_t> &buf, const char *tag) {
  auto it = std::search(buf.begin(), buf.end(), tag, tag + 4);
  return it == buf.end() ? SIZE_MAX : size_t(it - buf.begin());
}

TEST_F(SaveBlocks, SnapshotsOfTheGameCarryTheBlocksAndADamagedOneChangesNothing) {
  tnd::set_execution_state({RtlSaveExecutionState, RtlLoadExecutionState, RtlApplyExecutionState});
  FrameConsole console(CountingRom(), &kGameInfo);
  ASSERT_TRUE(console.loaded);
  console.run(3);
  const std::vector<uint8_t> saved = Snapshot();
  ASSERT_FALSE(saved.empty());
  const std::vector<uint8_t> ram_at_save(g_ram, g_ram + sizeof g_ram);
  const size_t bnc2 = Find(saved, "BNC2");
  ASSERT_NE(bnc2, SIZE_MAX);
  EXPECT_EQ(saved.size() - bnc2, kTotal);  // the nine blocks end the snapshot
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(saved.data()) + saved.size() - 61, 4), "RBRS");

  console.run(2);
  const std::vector<uint8_t> ram_now(g_ram, g_ram + sizeof g_ram);
  ASSERT_NE(ram_now, ram_at_save);
  std::vector<uint8_t> damaged = saved;
  damaged[bnc2 + 20 + 393216] = 'Z';  // "SCL1" -> "ZCL1"
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(damaged.data(), damaged.size()));
  EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + sizeof g_ram), ram_now);

  ASSERT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
  EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + sizeof g_ram), ram_at_save);
  EXPECT_EQ(Snapshot(), saved);  // and saving again gives the same bytes

  static bool s_rush = true;
  tnd::set_snapshot_permission([] { return !s_rush; });
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
  s_rush = false;
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(saved.data(), saved.size()));
  snapshot_release_backup();
}

}  // namespace
