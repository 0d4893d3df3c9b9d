// Audio-port bridge: the observer chains and the two write paths.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/console/apu_bridge.h"
#include "runtime/services/host_services.h"
#include "sound/apu.h"
#include "tests/support/console_fixture.h"

namespace {

// Checks how CPU traffic on the audio ports reaches the sound unit. Write observers, then read
// observers, are driven through the bridge's add, remove and filter calls. Writes are then
// followed down both paths: straight into fromCpu, or into the unit's port queue with an
// audio-time stamp until a sync runs the unit that far. The later tests cover how master clocks
// become audio cycles, with fixed and extended frames. The observer lists, g_cpu.master_clock and
// the timeline globals are shared by the whole process, so each test sets what it depends on.
int s_calls[3];
// The comma expression counts the call, then returns 1, which claims the write; pass2 returns 0
// and lets it through.
int claim0(uint32_t, uint8_t) { return ++s_calls[0], 1; }
int claim1(uint32_t, uint8_t) { return ++s_calls[1], 1; }
int pass2(uint32_t, uint8_t) { return ++s_calls[2], 0; }

TEST(ApuBridge, WriteObserversAllRunAndAnyClaims) {
  rtl_apu_observers_clear_for_tests();
  s_calls[0] = s_calls[1] = s_calls[2] = 0;
  EXPECT_EQ(RtlAddApuPortObserver(&claim0), 1);
  EXPECT_EQ(RtlAddApuPortObserver(&claim1), 1);
  EXPECT_EQ(RtlAddApuPortObserver(&claim0), 1);  // already listed: no second entry
  // Both observers claim, yet both counts reach 1: a claim does not stop the chain. The count of 1
  // for claim0 also shows that adding it twice left one entry.
  EXPECT_TRUE(rtl_apu_port_observers_filter(0x2140, 1));
  EXPECT_EQ(s_calls[0], 1);
  EXPECT_EQ(s_calls[1], 1);
  EXPECT_EQ(RtlRemoveApuPortObserver(&claim0), 1);
  EXPECT_EQ(RtlRemoveApuPortObserver(&claim1), 1);
  EXPECT_EQ(RtlAddApuPortObserver(&pass2), 1);
  EXPECT_FALSE(rtl_apu_port_observers_filter(0x2140, 1));
  EXPECT_EQ(RtlAddApuPortObserver(nullptr), 0);
  rtl_apu_observers_clear_for_tests();
}

// Each N makes a separate function with its own address. The list recognises observers by address,
// so nine different ones are needed to go past its eight places.
template <int N>
int tagged(uint32_t, uint8_t) {
  return N;
}

TEST(ApuBridge, ObserverListHoldsEightAndKeepsOrder) {
  rtl_apu_observers_clear_for_tests();
  ApuPortWriteObserver fns[9] = {tagged<0>, tagged<10>, tagged<20>, tagged<30>, tagged<40>,
                                 tagged<50>, tagged<60>, tagged<70>, tagged<80>};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RtlAddApuPortObserver(fns[i]), 1);
  EXPECT_EQ(RtlAddApuPortObserver(fns[8]), 0);  // full
  EXPECT_EQ(RtlRemoveApuPortObserver(fns[8]), 0);
  EXPECT_EQ(RtlRemoveApuPortObserver(fns[3]), 1);
  EXPECT_EQ(RtlAddApuPortObserver(fns[8]), 1);  // the gap closed, room at the end
  rtl_apu_observers_clear_for_tests();
}

// Read observers change the value through the pointer. A return of 0 hands the changed value to
// the next observer; 1 ends the chain with it.
int bump(uint32_t, uint8_t *v) { return ++*v, 0; }
int double_it(uint32_t, uint8_t *v) { return *v = static_cast<uint8_t>(*v * 2), 1; }
int never(uint32_t, uint8_t *v) { return *v = 0xEE, 1; }

TEST(ApuBridge, ReadObserversChainOnACopy) {
  rtl_apu_observers_clear_for_tests();
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 5);
  RtlAddApuPortReadObserver(&bump);
  RtlAddApuPortReadObserver(&double_it);
  RtlAddApuPortReadObserver(&never);  // not reached: the previous one handled the read
  // bump makes 5 into 6 and passes it on, double_it makes 12 and stops. With double_it removed
  // below, the 6 goes on to the last observer, which replaces it with 0xEE.
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 12);
  EXPECT_EQ(RtlRemoveApuPortReadObserver(&double_it), 1);
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 0xEE);
  EXPECT_EQ(RtlAddApuPortReadObserver(nullptr), 0);
  rtl_apu_observers_clear_for_tests();
}

TEST(ApuBridge, WritesQueueOnTheFrameTimelineAndGoStraightWithout) {
  ConsoleFixture f;
  // This has to follow the fixture's construction: its recorder observes the ports and would claim
  // the writes before they got to the unit.
  rtl_apu_observers_clear_for_tests();
  Apu *apu = f.snes->apu;
  // Without a valid frame time there is nothing to stamp a write with, so it goes into fromCpu at
  // once and the queue stays empty.
  g_apu_frame_time_valid = 0;
  RtlApuWrite(0x2141, 0x12);
  EXPECT_EQ(apu->fromCpu[1], 0x12);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);

  g_apu_frame_time_valid = 1;
  g_cpu.master_clock = 1000;
  RtlApuWrite(0x2142, 0x34);
  EXPECT_EQ(apu_portQueueDepth(apu), 1u);
  EXPECT_NE(apu->fromCpu[2], 0x34);
  // The _locked sync expects its caller to hold the APU lock already.
  RtlApuLock();
  g_cpu.master_clock = 1000 + kSnesClocksPerFrame;
  rtl_sync_apu_to_cpu_locked();  // runs the unit to the target: the write lands
  RtlApuUnlock();
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->fromCpu[2], 0x34);
  g_apu_frame_time_valid = 0;
}

// A console on the frame timeline with no port observers; the timeline
// globals go back to their resting values afterwards.
struct TimelineFixture {
  ConsoleFixture f;
  // Members are initialised in declaration order, so f must stay above apu. ext likewise takes its
  // copy before the constructor body overwrites the global.
  Apu *apu = f.snes->apu;
  const uint8_t ext = g_extended_frame_timing;
  explicit TimelineFixture(bool extended) {
    rtl_apu_observers_clear_for_tests();
    g_extended_frame_timing = extended ? 1 : 0;
    snes_frame_counter = 0;
    g_cpu.master_clock = 0;
  }
  ~TimelineFixture() {
    g_extended_frame_timing = ext;
    g_apu_frame_time_valid = 0;
    snes_frame_counter = 0;
    g_cpu.master_clock = 0;
  }
};

TEST(ApuBridge, PortTrafficFollowsTheSystemMasterClock) {
  // Frame counter, master clock and frame start are all 0 here, so a stamp is simply the master
  // clock scaled to audio cycles.
  TimelineFixture t(false);
  ConsoleFixture &f = t.f;
  Apu *apu = t.apu;
  g_apu_frame_start_master = 0;
  g_apu_frame_time_valid = 1;

  // Two CPU writes half a frame apart are stamped half a frame of audio apart.
  g_cpu.master_clock = 0;
  f.poke(0x002140, 0x11);
  g_cpu.master_clock = kSnesClocksPerFrame / 2;
  f.poke(0x002141, 0x22);
  ASSERT_EQ(apu_portQueueDepth(apu), 2u);
  EXPECT_EQ(apu->portQueue[0].apuTime, 0u);
  EXPECT_EQ(apu->portQueue[1].apuTime, kApuCyclesPerFrame / 2);
  EXPECT_EQ(apu->portQueue[1].port, 1);
  EXPECT_EQ(apu->fromCpu[0], 0x00);  // nothing reaches the sound CPU before its time

  // A port read brings the unit up to the CPU first: both writes land, and
  // the boot ROM's ready signature is what the CPU sees.
  g_cpu.master_clock = 3 * (kSnesClocksPerFrame / 4);
  // Three quarters of a frame is later than both stamps (0 and half a frame), so this one read
  // makes both writes due.
  EXPECT_EQ(f.peek(0x002140), 0xAA);
  EXPECT_EQ(f.peek(0x002141), 0xBB);
  EXPECT_EQ(apu->fromCpu[0], 0x11);
  EXPECT_EQ(apu->fromCpu[1], 0x22);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->apuCycles, rtl_apu_target_for_master(g_cpu.master_clock));
}

// With fixed timing the target is the frame counter times kApuCyclesPerFrame, plus the clocks
// since the frame start scaled to audio. Half a frame into frame 3 gives three frames plus 8544
// cycles.
TEST(ApuBridge, AudioTargetForTheMasterClock) {
  const uint8_t ext = g_extended_frame_timing;
  g_extended_frame_timing = 0;
  snes_frame_counter = 3;
  g_apu_frame_start_master = 10000;
  EXPECT_EQ(rtl_apu_target_for_master(10000), 3 * kApuCyclesPerFrame);
  EXPECT_EQ(rtl_apu_target_for_master(10000 + kSnesClocksPerFrame / 2), 3 * kApuCyclesPerFrame + 8544);
  // Clocks past the end of the frame count as its last one, kSnesClocksPerFrame - 1, so the target
  // stays short of the next frame's base.
  EXPECT_EQ(rtl_apu_target_for_master(10000 + 5 * kSnesClocksPerFrame),
            3 * kApuCyclesPerFrame + (kSnesClocksPerFrame - 1) * kApuCyclesPerFrame / kSnesClocksPerFrame);
  EXPECT_EQ(rtl_apu_target_for_master(5), 3 * kApuCyclesPerFrame);  // behind the frame start

  RtlEnableExtendedFrameTiming();
  EXPECT_TRUE(rtl_apu_extended_frame_timing());
  // Extended timing takes its base from this record: entry 0 is the master clock at the frame
  // start, entry 1 the audio clock there. The frame counter of 3 no longer matters, and a frame
  // may run long: two frames past the start adds two full frames to 50000.
  g_apu_frame_clock[0] = 10000;
  g_apu_frame_clock[1] = 50000;
  EXPECT_EQ(rtl_apu_target_for_master(10000 + 2 * kSnesClocksPerFrame), 50000 + 2 * kApuCyclesPerFrame);
  EXPECT_EQ(rtl_apu_target_for_master(0), 50000u);
  g_extended_frame_timing = ext;
  snes_frame_counter = 0;
}

TEST(ApuBridge, PacingRecordAndFramePeriods) {
  // A nonzero flag such as 7 is stored as 1.
  rtl_apu_restore_pacing(12345, 7);
  uint64_t m = 0;
  uint8_t valid = 0;
  rtl_apu_snapshot_pacing(&m, &valid);
  EXPECT_EQ(m, 12345u);
  EXPECT_EQ(valid, 1);
  rtl_apu_snapshot_pacing(nullptr, nullptr);
  rtl_apu_restore_pacing(0, 0);
  EXPECT_FALSE(rtl_apu_frame_timeline_active());

  const uint8_t ext = g_extended_frame_timing;
  g_extended_frame_timing = 1;
  g_apu_frame_clock[3] = 0;
  // A recorded length of 0 counts as one period. With extended timing off the answer is 1.0
  // whatever the record holds, as the third check shows.
  EXPECT_EQ(RtlLastFramePeriods(), 1.0);
  g_apu_frame_clock[3] = 2 * kApuCyclesPerFrame;
  EXPECT_EQ(RtlLastFramePeriods(), 2.0);
  g_extended_frame_timing = 0;
  EXPECT_EQ(RtlLastFramePeriods(), 1.0);
  g_extended_frame_timing = ext;
  g_apu_frame_clock[3] = 0;

  // These totals keep growing for the life of the process, so only the differences can be checked.
  uint64_t ns0 = 0, calls0 = 0, ns1 = 0, calls1 = 0;
  rtl_apu_perf_snapshot(&ns0, &calls0);
  rtl_apu_note_boundary_time(500);
  rtl_apu_perf_snapshot(&ns1, &calls1);
  EXPECT_EQ(ns1 - ns0, 500u);
  EXPECT_EQ(calls1 - calls0, 1u);
}

TEST(ApuBridge, PaceCheckSyncsAfterEnoughClocks) {
  ConsoleFixture f;
  rtl_apu_observers_clear_for_tests();
  g_apu_frame_time_valid = 1;
  g_cpu.master_clock = 0;
  RtlApuWrite(0x2140, 0x5A);  // queued for the current time
  ASSERT_EQ(apu_portQueueDepth(f.snes->apu), 1u);
  // The check measures from the last sync: 1000 clocks leave the write queued, 50000 run the unit
  // and move the sync mark to the current clock.
  g_apu_last_sync_master = 0;
  g_cpu.master_clock = 1000;
  rtl_apu_pace_check();  // too soon
  EXPECT_EQ(g_apu_last_sync_master, 0u);
  g_cpu.master_clock = 50000;
  rtl_apu_pace_check();
  EXPECT_EQ(g_apu_last_sync_master, 50000u);
  EXPECT_EQ(apu_portQueueDepth(f.snes->apu), 0u);
  EXPECT_EQ(f.snes->apu->fromCpu[0], 0x5A);
  g_apu_frame_time_valid = 0;
}

}  // namespace

namespace {

std::vector<std::pair<uint32_t, uint8_t>> s_seen;
// Returning 0 leaves each write unclaimed, so it is both recorded here and delivered to the unit.
int watch(uint32_t address, uint8_t value) {
  s_seen.push_back({address, value});
  return 0;
}

TEST(ApuBridge, ObserversSeeWritesInOrderAndUnclaimedWritesReachTheUnit) {
  ConsoleFixture f;
  rtl_apu_observers_clear_for_tests();
  s_seen.clear();
  RtlAddApuPortObserver(&watch);
  g_apu_frame_time_valid = 0;
  // Port 1 is written twice; the observer sees both values, while fromCpu[1] keeps the later one,
  // 4.
  const std::pair<uint32_t, uint8_t> writes[] = {{0x2141, 1}, {0x2140, 2}, {0x2143, 3}, {0x2141, 4}};
  for (const auto &w : writes) RtlApuWrite(w.first, w.second);
  ASSERT_EQ(s_seen.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s_seen[i], writes[i]) << i;
  EXPECT_EQ(f.snes->apu->fromCpu[0], 2);
  EXPECT_EQ(f.snes->apu->fromCpu[1], 4);
  EXPECT_EQ(f.snes->apu->fromCpu[3], 3);
  rtl_apu_observers_clear_for_tests();
}

TEST(ApuBridge, EachFrameRunsTheUnitOneFrameOfAudioFurther) {
  TimelineFixture t(false);
  g_cpu.master_clock = 5000;
  // A reset marks the current clock as frame start and last sync, but the timeline becomes active
  // only with the next rtl_apu_begin_frame.
  rtl_apu_reset_frame_timeline();
  EXPECT_FALSE(rtl_apu_frame_timeline_active());
  EXPECT_EQ(g_apu_frame_start_master, 5000u);
  EXPECT_EQ(g_apu_last_sync_master, 5000u);
  uint64_t at[3];
  for (int frame = 0; frame < 3; ++frame) {
    rtl_apu_begin_frame();
    EXPECT_TRUE(rtl_apu_frame_timeline_active());
    g_cpu.master_clock += kSnesClocksPerFrame;
    // The fixed-timing target is built on this counter, so it goes up before rtl_apu_finish_frame,
    // as in the other frame loops.
    ++snes_frame_counter;
    EXPECT_TRUE(rtl_apu_finish_frame());
    at[frame] = t.apu->apuCycles;
  }
  // The first boundary ties the clocks; every later one runs exactly a frame.
  EXPECT_EQ(at[1] - at[0], kApuCyclesPerFrame);
  EXPECT_EQ(at[2] - at[1], kApuCyclesPerFrame);
}

TEST(ApuBridge, ExtendedTimingAdvancesAtLeastAFrameAndRecordsLongFrames) {
  TimelineFixture t(false);
  RtlEnableExtendedFrameTiming();
  EXPECT_TRUE(rtl_apu_extended_frame_timing());
  rtl_apu_reset_frame_timeline();
  // A short frame: only 100,000 master clocks of guest work.
  rtl_apu_begin_frame();
  g_cpu.master_clock += 100000;
  EXPECT_TRUE(rtl_apu_finish_frame());
  // Entry 2 is the audio clock at the frame's end and entry 3 the frame's length. 100,000 clocks
  // are less than a frame, so both are raised to one full frame.
  EXPECT_EQ(g_apu_frame_clock[2], kApuCyclesPerFrame);
  EXPECT_EQ(g_apu_frame_clock[3], kApuCyclesPerFrame);
  EXPECT_EQ(RtlLastFramePeriods(), 1.0);
  // A long one: two and a half nominal frames.
  rtl_apu_begin_frame();
  // The next frame starts where the last one's audio ended.
  EXPECT_EQ(g_apu_frame_clock[1], kApuCyclesPerFrame);
  g_cpu.master_clock += kSnesClocksPerFrame * 5 / 2;
  EXPECT_TRUE(rtl_apu_finish_frame());
  EXPECT_EQ(g_apu_frame_clock[3], kApuCyclesPerFrame * 5 / 2);
  EXPECT_EQ(RtlLastFramePeriods(), 2.5);
  // A port write mid-frame is stamped from this frame's base.
  rtl_apu_begin_frame();
  g_cpu.master_clock += kSnesClocksPerFrame / 2;
  RtlApuWrite(0x2140, 0x42);
  ASSERT_EQ(apu_portQueueDepth(t.apu), 1u);
  EXPECT_EQ(t.apu->portQueue[t.apu->queueRead & kApuPortQueueMask].port, 0);
  // The base is now 1 + 2.5 = 3.5 frames of audio; half a frame more makes 4. The frame counter
  // was never raised, so the base comes from the record alone.
  EXPECT_EQ(rtl_apu_target_for_master(g_cpu.master_clock), kApuCyclesPerFrame * 7 / 2 + kApuCyclesPerFrame / 2);
}

}  // namespace
