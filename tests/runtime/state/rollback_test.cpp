// The rollback blob: its layout read from the end, the refusals, the
// execution-state record in its stream form (versions 6 and 7), what a
// rollback load keeps, the blank-ring netplay variant, the audio producer
// cursor and the host pacing reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "runtime/base/byte_order.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/state/execution_block.h"
#include "runtime/translated/cpu_state.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::RollbackBlob;
using state_test::Snapshot;
using state_test::StateTest;

constexpr size_t kRecord = 18568;
constexpr size_t kTail = 18572;

size_t FailingExecSave(uint8_t *, size_t) { return 0; }
bool RefusingExecLoad(const uint8_t *, size_t) { return false; }

using RollbackTest = StateTest;

TEST_F(RollbackTest, BlobLayoutReadFromTheEnd) {
  Start(5);
  const std::vector<uint8_t> snapshot = Snapshot();
  const std::vector<uint8_t> blob = RollbackBlob();
  ASSERT_GT(blob.size(), snapshot.size() + kTail);
  // The snapshot first, exactly as the snapshot writer makes it.
  EXPECT_EQ(std::memcmp(blob.data(), snapshot.data(), snapshot.size()), 0);
  const uint8_t *record = blob.data() + blob.size() - kRecord;
  EXPECT_EQ(std::memcmp(record, "RBRS", 4), 0);
  EXPECT_EQ(get32(record + 4), 7u);
  const uint32_t l = get32(record - 4);
  EXPECT_EQ(snapshot.size() + l + kTail, blob.size());
  EXPECT_EQ(std::memcmp(blob.data() + snapshot.size(), "BFD2", 4), 0);  // the frame driver's blob
  // Fields of the record at their offsets.
  EXPECT_EQ(get64(record + 8 + 40), g_cpu.master_clock);
  EXPECT_EQ(get64(record + 8 + 24), 0u);  // no work-RAM pointer
  EXPECT_EQ(get64(record + 16504), g_snes->master_clock);
  EXPECT_EQ(get32(record + 16552), snes_frame_counter);
  EXPECT_EQ(record[16556], g_apu_frame_time_valid);
  EXPECT_EQ(get64(record + 18536 + 8), g_apu_frame_clock[1]);
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067148u + snes_beam_frame_driver_exec_state_bound());
  // Too small a buffer for the tail.
  std::vector<uint8_t> small(blob.size() - 1);
  EXPECT_EQ(RtlRollbackSaveToMemory(small.data(), small.size()), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(nullptr, 1u << 22), 0u);
}

TEST_F(RollbackTest, RefusalsLeaveTheGameAsItWas) {
  Start(4);
  const std::vector<uint8_t> blob = RollbackBlob();
  console().run(3);
  const uint64_t live = state_test::StateDigest();
  auto with = [&](auto edit) {
    std::vector<uint8_t> b = blob;
    state_test::Opaque(b);
    edit(b);
    return b;
  };
  const uint8_t *record = blob.data() + blob.size() - kRecord;
  const size_t l = get32(record - 4);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"exactly the tail", std::vector<uint8_t>(blob.end() - kTail, blob.end())},
      {"no RBRS magic", with([](std::vector<uint8_t> &b) { b[b.size() - kRecord] = 'X'; })},
      {"a version-6 record", with([](std::vector<uint8_t> &b) { put32(b.data() + b.size() - kRecord + 4, 6); })},
      {"L beyond the bytes before the tail",
       with([](std::vector<uint8_t> &b) { put32(b.data() + b.size() - kTail, uint32_t(b.size() - kTail + 1)); })},
      {"a damaged snapshot", with([](std::vector<uint8_t> &b) { put32(b.data() + 4, 12); })},
      {"a snapshot cut short",
       with([&](std::vector<uint8_t> &b) { b.erase(b.begin() + 1000, b.begin() + 2000); })},
      {"a damaged frame-driver blob",
       with([&](std::vector<uint8_t> &b) { b[b.size() - kTail - l] = 'X'; })},
      // Clocks no running console holds: the register file's far from the
      // console's (the next frame would walk the beam across the gap), and
      // both past years of play.
      {"register-file clock five frames from the console's",
       with([](std::vector<uint8_t> &b) {
         uint8_t *r = b.data() + b.size() - kRecord;
         put64(r + 8 + 40, get64(r + 16504) + 5 * kSnesClocksPerFrame);
       })},
      {"clocks past years of play", with([](std::vector<uint8_t> &b) {
         uint8_t *r = b.data() + b.size() - kRecord;
         put64(r + 8 + 40, uint64_t(1) << 62);
         put64(r + 16504, uint64_t(1) << 62);
       })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RtlRollbackLoadFromMemory(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(state_test::StateDigest(), live);
    EXPECT_FALSE(RtlIsRollbackLoad());
  }
  EXPECT_FALSE(RtlRollbackLoadFromMemory(nullptr, blob.size()));
}

TEST_F(RollbackTest, GameExecutionBlobFailures) {
  Start(3);
  game_.exec_state_save = FailingExecSave;
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  EXPECT_EQ(RtlRollbackSaveToMemory(buf.data(), buf.size()), 0u);
  game_ = *rtl_interpreted_game_info();
  const std::vector<uint8_t> blob = RollbackBlob();
  console().run(2);
  const uint64_t live = state_test::StateDigest();
  game_.exec_state_load = RefusingExecLoad;
  EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  game_.exec_state_load = nullptr;  // a blob with a game part needs the hook
  EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  game_ = *rtl_interpreted_game_info();
  EXPECT_EQ(state_test::StateDigest(), live);
}

// A game that keeps the execution-state record in its snapshot (as translated
// games do): the snapshot load applies the blob's record, so a refusal of the
// game's execution blob afterwards has the record to undo as well.
void RecordSave(StateStream *st) { RtlSaveExecutionState(st); }
void RecordLoad(StateStream *st, uint32_t) { RtlLoadExecutionState(st); }
void RecordApply(uint32_t) { RtlApplyExecutionState(); }

TEST_F(RollbackTest, RefusedGameBlobRestoresTheRecordTheSnapshotApplied) {
  game_.save_extra = RecordSave;
  game_.load_extra = RecordLoad;
  game_.after_load = RecordApply;
  Start(3);
  const std::vector<uint8_t> blob = RollbackBlob();
  console().run(2);
  const uint64_t live = state_test::StateDigest();
  const uint64_t clock = g_cpu.master_clock;
  const uint32_t frame = snes_frame_counter;
  game_.exec_state_load = RefusingExecLoad;
  EXPECT_FALSE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  // The register file's clock and the frame counter are the live ones, not the blob's.
  EXPECT_EQ(g_cpu.master_clock, clock);
  EXPECT_EQ(snes_frame_counter, frame);
  EXPECT_EQ(g_snes->master_clock, clock);
  game_.exec_state_load = snes_beam_frame_driver_exec_state_load;
  EXPECT_EQ(state_test::StateDigest(), live);
  // And the console still loads the blob when nothing refuses it.
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_NE(snes_frame_counter, frame);
}

TEST_F(RollbackTest, SnapshotWhoseRecordClockNoConsoleReachesIsRefused) {
  // The record in a game's snapshot block: a register-file clock far past the
  // console's would have the next frame walk the beam across the gap (it hung).
  game_.save_extra = rtl_execution_block_save;
  game_.load_extra = rtl_execution_block_load;
  game_.after_load = rtl_execution_block_after_load;
  Start(3);
  std::vector<uint8_t> snapshot = Snapshot();
  console().run(2);
  const uint64_t live = state_test::StateDigest();
  const auto at = std::search(snapshot.begin(), snapshot.end(), "RBRS", "RBRS" + 4);
  ASSERT_NE(at, snapshot.end());
  uint8_t *record = &*at;
  put64(record + 8 + 40, uint64_t(1) << 62);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  EXPECT_EQ(state_test::StateDigest(), live);
  put64(record + 8 + 40, get64(record + 16504));  // the console's own clock: accepted
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
}

TEST_F(RollbackTest, LoadKeepsTheRingTheGenerationAndTheFlag) {
  Start(6);
  const std::vector<uint8_t> blob = RollbackBlob();
  console().run(3);
  const uint64_t ring = FrameConsole::dsp_ring_hash();
  const uint32_t read = g_snes->apu->dsp->ringRead;
  const uint64_t generation = RtlStateGeneration();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(FrameConsole::dsp_ring_hash(), ring);
  EXPECT_EQ(g_snes->apu->dsp->ringRead, read);
  EXPECT_EQ(RtlStateGeneration(), generation);
  EXPECT_FALSE(RtlIsRollbackLoad());
}

TEST_F(RollbackTest, ExecutionStateStreamFormVersions) {
  Start(4);
  MemoryStateStream m = state_stream_measure();
  RtlSaveExecutionState(&m.ops);
  ASSERT_EQ(m.position, 4u + kRecord);  // no CX4 on this cartridge
  std::vector<uint8_t> v7(m.position);
  MemoryStateStream w = state_stream_memory_save(v7.data(), v7.size());
  RtlSaveExecutionState(&w.ops);
  EXPECT_EQ(get32(v7.data()), kRecord);
  const uint32_t frame = snes_frame_counter;
  const uint64_t clock1 = g_apu_frame_clock[1];

  // Version 6: the same record without the frame clock.
  std::vector<uint8_t> v6(v7.begin(), v7.end() - 32);
  put32(v6.data(), 18536);
  put32(v6.data() + 4 + 4, 6);

  console().run(2);
  ASSERT_NE(snes_frame_counter, frame);
  const uint64_t live_clock1 = g_apu_frame_clock[1];
  MemoryStateStream r6 = state_stream_memory_load(v6.data(), v6.size());
  ASSERT_TRUE(RtlLoadExecutionState(&r6.ops));
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, frame);
  EXPECT_EQ(g_apu_frame_clock[1], live_clock1);  // kept
  MemoryStateStream r7 = state_stream_memory_load(v7.data(), v7.size());
  ASSERT_TRUE(RtlLoadExecutionState(&r7.ops));
  snes_frame_counter = 999;
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, frame);
  EXPECT_EQ(g_apu_frame_clock[1], clock1);
  // The held record is applied once.
  snes_frame_counter = 999;
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, 999u);

  struct Case {
    const char *name;
    uint32_t length;
    uint32_t version;
  } bad[] = {{"another length", 18000, 7}, {"version 7 in a version-6 length", 18536, 7},
             {"version 6 in a version-7 length", 18568, 6}};
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = v7;
    put32(b.data(), c.length);
    put32(b.data() + 8, c.version);
    MemoryStateStream r = state_stream_memory_load(b.data(), b.size());
    EXPECT_FALSE(RtlLoadExecutionState(&r.ops));
    RtlApplyExecutionState();
    EXPECT_EQ(snes_frame_counter, 999u);
  }
}

TEST(RollbackHashedBytes, CoverEverythingButTheRecord) {
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18567), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18568), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(20000), 1432u);
}

TEST_F(RollbackTest, BlankRingVariantIgnoresQueuedAudio) {
  Start(5);
  const std::vector<uint8_t> blob = RollbackBlob();
  auto netplay_bytes = [] {
    std::vector<uint8_t> b(RtlRollbackSnapshotBound());
    b.resize(RtlNetplaySnapshotToMemory(b.data(), b.size()));
    return b;
  };
  const std::vector<uint8_t> first = netplay_bytes();
  ASSERT_FALSE(first.empty());
  // The same state with other sound still queued in the ring.
  Dsp *dsp = g_snes->apu->dsp;
  for (uint32_t i = 0; i < 300; ++i) dsp->ring[(dsp->ringWrite + i) & kDspRingMask] = {int16_t(i), int16_t(-int(i))};
  dsp->ringWrite += 300;
  dsp->ringRead += 17;
  const uint64_t ring = FrameConsole::dsp_ring_hash();
  EXPECT_EQ(netplay_bytes(), first);
  EXPECT_NE(RollbackBlob(), blob);  // the plain blob does carry the ring
  EXPECT_EQ(FrameConsole::dsp_ring_hash(), ring);  // and the live ring is back
  ASSERT_TRUE(RtlSaveSnapshotRingBlanked("blank.sav"));
  EXPECT_EQ(FrameConsole::dsp_ring_hash(), ring);
  EXPECT_TRUE(RtlLoadSnapshot("blank.sav"));
}

TEST_F(RollbackTest, ProducerCursorAndPacingReset) {
  Start(5);
  const uint32_t cursor = RtlAudioProducerCursor();
  EXPECT_EQ(cursor, g_snes->apu->dsp->ringWrite);
  EXPECT_GT(cursor, 0u);
  RtlAudioRewindProducer(cursor - 10);
  // Taken back, the producer stands there, also where the reader had read past it.
  EXPECT_EQ(RtlAudioProducerCursor(), cursor - 10);
  rtl_reset_host_pacing();
  EXPECT_EQ(snes_frame_counter, 0u);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  EXPECT_EQ(g_apu_frame_clock[0] | g_apu_frame_clock[1] | g_apu_frame_clock[2] | g_apu_frame_clock[3], 0u);
  EXPECT_EQ(g_apu_frame_start_master, g_cpu.master_clock);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);
  uint64_t phase = 1, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 0u);
  EXPECT_EQ(upto, g_cpu.master_clock);
  rtl_console_shutdown();
  EXPECT_EQ(RtlAudioProducerCursor(), 0u);
  RtlAudioRewindProducer(5);
  EXPECT_EQ(RtlRollbackSaveToMemory(std::vector<uint8_t>(10).data(), 10), 0u);
}

}  // namespace
