// CPU-to-APU port queue: stamping against the guest clock, re-anchoring,
// refusal when full, catch-up runs and the rollback record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/sound/apu_test_machine.h"

namespace {

// A unit whose sound CPU is halted, so only the queue changes the ports.
struct QueueMachine : ApuTestMachine {
  QueueMachine() { spc->stopped = true; }
};

TEST(ApuPortQueue, FirstWriteAnchorsAndLaterOnesKeepTheOffset) {
  QueueMachine m;
  Apu *apu = m.apu;
  m.cycles(100);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x11, 5000));  // anchors guest 5000 at APU 100
  EXPECT_TRUE(apu->anchorValid);
  EXPECT_EQ(apu->guestAnchor, 5000u);
  EXPECT_EQ(apu->apuAnchor, 100u);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x22, 5040));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 6, 0x33, 5041));  // port masked to 2
  EXPECT_EQ(apu->portQueue[0].apuTime, 100u);
  EXPECT_EQ(apu->portQueue[1].apuTime, 140u);
  EXPECT_EQ(apu->portQueue[2].apuTime, 141u);
  EXPECT_EQ(apu->portQueue[2].port, 2);
  EXPECT_EQ(apu_portQueueDepth(apu), 3u);

  // Each write lands on the cycle whose apuCycles equals its stamp.
  m.cycles(1);  // apuCycles 100 -> applies the first
  EXPECT_EQ(apu->fromCpu[0], 0x11);
  m.cycles(39);  // through apuCycles 139
  EXPECT_EQ(apu->fromCpu[1], 0);
  m.cycles(1);
  EXPECT_EQ(apu->fromCpu[1], 0x22);
  EXPECT_EQ(apu->fromCpu[2], 0);
  m.cycles(1);
  EXPECT_EQ(apu->fromCpu[2], 0x33);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
}

TEST(ApuPortQueue, WriteInTheAudioPastIsStampedNow) {
  QueueMachine m;
  Apu *apu = m.apu;
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 1, 1000));  // anchor: guest 1000 = APU 0
  m.cycles(500);
  // Guest 1100 maps to APU 100, long gone: re-anchor at the present.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 2, 1100));
  EXPECT_EQ(apu->portQueue[1].apuTime, 500u);
  EXPECT_EQ(apu->guestAnchor, 1100u);
  EXPECT_EQ(apu->apuAnchor, 500u);
  m.cycles(1);
  EXPECT_EQ(apu->fromCpu[1], 2);
}

TEST(ApuPortQueue, OrderIsKeptForEqualAndBackwardGuestTimes) {
  QueueMachine m;
  Apu *apu = m.apu;
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0xA1, 200));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0xA2, 300));  // stamped 100
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0xA3, 300));  // same time, after it
  // The guest clock jumps back (a load): re-anchor, but never stamp before the
  // previous write.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0xA4, 50));
  EXPECT_EQ(apu->guestAnchor, 50u);
  EXPECT_EQ(apu->portQueue[1].apuTime, 100u);
  EXPECT_EQ(apu->portQueue[2].apuTime, 100u);
  EXPECT_EQ(apu->portQueue[3].apuTime, 100u);
  EXPECT_EQ(apu->lastGuestTime, 50u);
  EXPECT_EQ(apu->lastScheduledTime, 100u);
  // All four land in order; the last value wins.
  m.cycles(1);
  EXPECT_EQ(apu->fromCpu[0], 0xA1);
  m.cycles(100);
  EXPECT_EQ(apu->fromCpu[0], 0xA4);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
}

TEST(ApuPortQueue, RefusesWhenFullAndAcceptsAgainAfterOneApplies) {
  QueueMachine m;
  Apu *apu = m.apu;
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k)
    ASSERT_TRUE(apu_schedulePortWrite(apu, k & 3, static_cast<uint8_t>(k), 10 + k)) << k;
  EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
  ApuPortWrite before[kApuPortQueueSize];
  std::memcpy(before, apu->portQueue, sizeof before);
  uint64_t lastGuest = apu->lastGuestTime, lastStamp = apu->lastScheduledTime;
  EXPECT_FALSE(apu_schedulePortWrite(apu, 0, 0xFF, 5000));
  EXPECT_EQ(apu_portQueueDepth(apu), 1024u);
  EXPECT_EQ(std::memcmp(before, apu->portQueue, sizeof before), 0);
  EXPECT_EQ(apu->lastGuestTime, lastGuest);
  EXPECT_EQ(apu->lastScheduledTime, lastStamp);
  m.cycles(1);  // the first (stamped 0) applies
  EXPECT_EQ(apu_portQueueDepth(apu), 1023u);
  EXPECT_TRUE(apu_schedulePortWrite(apu, 0, 0xFF, 5000));
  EXPECT_EQ(apu->portQueue[0].value, 0xFF);  // the freed slot is reused
}

TEST(ApuPortQueue, RunToGuestCycle) {
  {
    SCOPED_TRACE("no anchor: nothing to do, but the time anchors the mapping");
    QueueMachine m;
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 100000, 1000));
    EXPECT_EQ(m.apu->apuCycles, 0u);
    EXPECT_TRUE(m.apu->anchorValid);
    // Before any port write the unit still follows the guest clock.
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 100250, 1000));
    EXPECT_EQ(m.apu->apuCycles, 250u);
  }
  {
    SCOPED_TRACE("guest time before the anchor");
    QueueMachine m;
    apu_schedulePortWrite(m.apu, 0, 1, 1000);
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 999, 1000));
    EXPECT_EQ(m.apu->apuCycles, 0u);
  }
  {
    SCOPED_TRACE("catches up to the mapped time");
    QueueMachine m;
    m.cycles(10);
    apu_schedulePortWrite(m.apu, 0, 1, 1000);  // guest 1000 = APU 10
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 1500, 1u << 20));
    EXPECT_EQ(m.apu->apuCycles, 510u);
    EXPECT_EQ(m.apu->fromCpu[0], 1);
  }
  {
    SCOPED_TRACE("always delivers every scheduled write");
    QueueMachine m;
    apu_schedulePortWrite(m.apu, 0, 1, 1000);
    apu_schedulePortWrite(m.apu, 1, 2, 1300);  // stamped 300
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 1100, 1u << 20));
    EXPECT_EQ(m.apu->fromCpu[1], 2);
    EXPECT_EQ(m.apu->apuCycles, 301u);
    EXPECT_EQ(apu_portQueueDepth(m.apu), 0u);
  }
  {
    SCOPED_TRACE("budget runs out");
    QueueMachine m;
    apu_schedulePortWrite(m.apu, 0, 1, 0);
    EXPECT_FALSE(apu_runToGuestCycle(m.apu, 1000, 400));
    EXPECT_EQ(m.apu->apuCycles, 400u);
    EXPECT_TRUE(apu_runToGuestCycle(m.apu, 1000, 600));
    EXPECT_EQ(m.apu->apuCycles, 1000u);
  }
}

TEST(ApuPortQueue, GuestCyclePositionIsWhereTheCatchUpStops) {
  // The unit (at APU 1) stands `ahead` cycles past its clock (cycles already owed to
  // it) with the writes below queued; the predicted position must be where
  // running those cycles and then the catch-up to `guest` leaves it.
  struct Case {
    const char *name;
    std::vector<uint64_t> writes;  // guest times, the first anchors guest 1000 at APU 0
    uint64_t ahead, guest;
    uint64_t expected;
  };
  const Case cases[] = {
      {"empty queue, behind the target", {1000}, 0, 1400, 400},
      {"past the target", {1000}, 500, 1400, 501},
      {"guest time before the anchor", {1000}, 30, 990, 31},
      {"a write due at the target lands a cycle later", {1000, 1400}, 0, 1400, 401},
      {"standing on a write due at the target", {1000, 1400}, 399, 1400, 401},
      {"the write is due before the target", {1000, 1200}, 0, 1400, 400},
      {"the write landed in the owed cycles", {1000, 1200}, 300, 1400, 400},
      {"a later-stamped write moves the target", {1000, 1600}, 0, 1400, 601},
      {"several writes at the target", {1000, 1400, 1400, 1400}, 0, 1400, 401},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QueueMachine predicted, ran;
    for (Apu *apu : {predicted.apu, ran.apu}) {
      for (size_t i = 0; i < c.writes.size(); ++i) ASSERT_TRUE(apu_schedulePortWrite(apu, uint8_t(i), 1, c.writes[i]));
      apu_runCycles(apu, 1);  // the first write lands at APU 0
    }
    ASSERT_TRUE(apu_portQueueInOrder(predicted.apu));
    const uint64_t at = predicted.apu->apuCycles + c.ahead;
    const uint64_t position = apu_guestCyclePosition(predicted.apu, at, c.guest);
    ran.cycles(c.ahead);
    ASSERT_TRUE(apu_runToGuestCycle(ran.apu, c.guest, 1u << 20));
    EXPECT_EQ(position, ran.apu->apuCycles);
    EXPECT_EQ(position, c.expected);
    EXPECT_EQ(apu_portQueueDepth(ran.apu), 0u);
  }
}

TEST(ApuPortQueue, QueueInOrder) {
  QueueMachine m;
  EXPECT_TRUE(apu_portQueueInOrder(m.apu));
  apu_schedulePortWrite(m.apu, 0, 1, 1000);
  apu_schedulePortWrite(m.apu, 1, 2, 1100);
  EXPECT_TRUE(apu_portQueueInOrder(m.apu));
  m.apu->portQueue[0].apuTime = 150;  // after the write behind it (a damaged record)
  EXPECT_FALSE(apu_portQueueInOrder(m.apu));
  m.apu->portQueue[0].apuTime = 0;
  EXPECT_TRUE(apu_portQueueInOrder(m.apu));
  m.apu->lastScheduledTime = 90;  // a write due after the last scheduled time
  EXPECT_FALSE(apu_portQueueInOrder(m.apu));
}

TEST(ApuPortQueue, RunUntilEmptyAndClear) {
  QueueMachine m;
  Apu *apu = m.apu;
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 1000));
  EXPECT_EQ(apu->apuCycles, 0u);  // empty queue: nothing runs
  apu_schedulePortWrite(apu, 0, 1, 0);
  apu_schedulePortWrite(apu, 0, 2, 50);
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu, 0));
  EXPECT_EQ(apu->apuCycles, 0u);
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(apu, 20));
  EXPECT_EQ(apu->apuCycles, 20u);
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 1000));
  EXPECT_EQ(apu->apuCycles, 51u);
  EXPECT_EQ(apu->fromCpu[0], 2);

  apu_schedulePortWrite(apu, 0, 3, 500);
  apu_clearPortQueue(apu);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_FALSE(apu->anchorValid);
  EXPECT_EQ(apu->lastScheduledTime, 0u);
  EXPECT_EQ(apu->apuCycles, 51u);  // the audio clock keeps running
}

TEST(ApuPortQueue, RollbackRecordLayoutAndRoundTrip) {
  QueueMachine m;
  Apu *apu = m.apu;
  m.cycles(3);
  for (uint32_t k = 0; k < 1030; ++k) {  // wraps the ring: free-running indexes pass 1,024
    apu_schedulePortWrite(apu, k & 3, static_cast<uint8_t>(k), 100 + k);
    if (k % 2 == 0) m.cycles(1);
  }
  // Whatever the slots' padding holds (a unit that was copied or reused) stays out of the record.
  for (ApuPortWrite &w : apu->portQueue) {
    auto *bytes = reinterpret_cast<unsigned char *>(&w);
    for (size_t k = offsetof(ApuPortWrite, value) + 1; k < sizeof w; ++k) bytes[k] = 0xA5;
  }
  auto state = std::make_unique<ApuPortSchedState>();
  std::memset(state->bytes, 0xEE, sizeof state->bytes);
  apu_port_sched_save(apu, state.get());
  const uint8_t *b = state->bytes;
  auto u32 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  auto u64 = [&](size_t o) { return uint64_t(u32(o)) | uint64_t(u32(o + 4)) << 32; };
  EXPECT_EQ(u32(16384), apu->queueRead);
  EXPECT_EQ(u32(16388), apu->queueWrite);
  EXPECT_EQ(u64(16392), apu->apuCycles);
  EXPECT_EQ(u64(16400), apu->guestAnchor);
  EXPECT_EQ(u64(16408), apu->apuAnchor);
  EXPECT_EQ(u64(16416), apu->lastGuestTime);
  EXPECT_EQ(u64(16424), apu->lastScheduledTime);
  EXPECT_EQ(b[16432], 1);
  for (int k = 16433; k < 16440; ++k) EXPECT_EQ(b[k], 0) << k;
  uint32_t slot = apu->queueRead & kApuPortQueueMask;
  EXPECT_EQ(u64(slot * 16), apu->portQueue[slot].apuTime);
  EXPECT_EQ(b[slot * 16 + 8], apu->portQueue[slot].port);
  EXPECT_EQ(b[slot * 16 + 9], apu->portQueue[slot].value);
  int unwritten = 0;  // every entry's last six bytes are zero, over the 0xEE that was there
  for (uint32_t e = 0; e < kApuPortQueueSize; ++e)
    for (int k = 10; k < 16; ++k) unwritten += b[e * 16 + k] != 0;
  EXPECT_EQ(unwritten, 0);

  QueueMachine other;
  apu_port_sched_restore(other.apu, state.get());
  EXPECT_EQ(other.apu->queueRead, apu->queueRead);
  EXPECT_EQ(other.apu->queueWrite, apu->queueWrite);
  EXPECT_EQ(other.apu->apuCycles, apu->apuCycles);
  EXPECT_EQ(other.apu->lastScheduledTime, apu->lastScheduledTime);
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k) {
    EXPECT_EQ(other.apu->portQueue[k].apuTime, apu->portQueue[k].apuTime);
    EXPECT_EQ(other.apu->portQueue[k].value, apu->portQueue[k].value);
  }
  // Both units now deliver the same writes at the same cycles.
  apu_runUntilPortQueueEmpty(apu, 1u << 20);
  apu_runUntilPortQueueEmpty(other.apu, 1u << 20);
  EXPECT_EQ(other.apu->apuCycles, apu->apuCycles);
  EXPECT_EQ(std::memcmp(other.apu->fromCpu, apu->fromCpu, 4), 0);

  apu_port_sched_save(nullptr, state.get());
  apu_port_sched_save(apu, nullptr);
  apu_port_sched_restore(nullptr, state.get());
  apu_port_sched_restore(apu, nullptr);
}

TEST(ApuPortQueue, DamagedRollbackRecordIsMadeSafe) {
  QueueMachine m;
  auto state = std::make_unique<ApuPortSchedState>();
  apu_schedulePortWrite(m.apu, 1, 5, 0);
  apu_port_sched_save(m.apu, state.get());
  uint8_t *b = state->bytes;
  b[8] = 0xFE;  // a port number out of range
  b[16384] = 0x00;  // queueRead 0, queueWrite 5,000: more pending than the ring holds
  b[16388] = 0x88;
  b[16389] = 0x13;
  b[16432] = 0x7F;  // any non-zero byte means the anchor is valid
  QueueMachine other;
  testing::internal::CaptureStderr();
  apu_port_sched_restore(other.apu, state.get());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[apu]"), std::string::npos);
  EXPECT_EQ(apu_portQueueDepth(other.apu), 0u);
  EXPECT_TRUE(other.apu->anchorValid);
  EXPECT_EQ(other.apu->portQueue[0].port, 2);
  EXPECT_TRUE(apu_schedulePortWrite(other.apu, 0, 1, 10));  // the queue still works

  // An in-range record with a bad port number applies to a valid port.
  apu_schedulePortWrite(m.apu, 0, 0, 0);
  apu_port_sched_save(m.apu, state.get());
  state->bytes[8] = 0xFD;
  QueueMachine third;
  apu_port_sched_restore(third.apu, state.get());
  third.cycles(1);
  EXPECT_EQ(third.apu->fromCpu[1], 5);
}

TEST(ApuPortQueue, RecordSchedulingFarAheadCostsAtMostASecond) {
  // Anchors and times a running unit never holds (2^40 cycles ahead): the
  // next catch-up must not run the whole budget, whatever the record says.
  QueueMachine m;
  m.cycles(50);
  apu_schedulePortWrite(m.apu, 1, 0x5A, 1000);
  auto state = std::make_unique<ApuPortSchedState>();
  apu_port_sched_save(m.apu, state.get());
  auto put64 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) state->bytes[at + i] = uint8_t(v >> (8 * i));
  };
  const uint64_t far = uint64_t(1) << 40;
  put64(0, far);          // the pending write's due time
  put64(16408, far);      // the audio side of the mapping
  put64(16424, far);      // the last scheduled time
  QueueMachine other;
  testing::internal::CaptureStderr();
  apu_port_sched_restore(other.apu, state.get());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[apu]"), std::string::npos);
  const uint64_t start = other.apu->apuCycles, limit = start + kApuCyclesPerSecond;
  EXPECT_FALSE(other.apu->anchorValid);
  EXPECT_EQ(other.apu->lastScheduledTime, limit);
  EXPECT_EQ(other.apu->portQueue[0].apuTime, limit);
  EXPECT_TRUE(apu_portQueueInOrder(other.apu));
  EXPECT_TRUE(apu_runToGuestCycle(other.apu, 2000, uint64_t(1) << 30));
  EXPECT_TRUE(apu_runToGuestCycle(other.apu, 2100, uint64_t(1) << 30));
  EXPECT_LE(other.apu->apuCycles - start, uint64_t(kApuCyclesPerSecond) + 1);
  EXPECT_EQ(other.apu->fromCpu[1], 0x5A);  // the write is still delivered

  // A live mapping far from the guest clock is started afresh, not followed.
  QueueMachine live;
  live.cycles(10);
  apu_schedulePortWrite(live.apu, 0, 1, 500);
  live.apu->guestAnchor = far;  // far ahead of any guest time to come
  EXPECT_TRUE(apu_runToGuestCycle(live.apu, 600, 1u << 20));
  EXPECT_EQ(live.apu->guestAnchor, 600u);
  live.apu->apuAnchor = far;  // the audio side far ahead of the unit
  const uint64_t before = live.apu->apuCycles;
  EXPECT_TRUE(apu_runToGuestCycle(live.apu, 700, uint64_t(1) << 30));
  EXPECT_LT(live.apu->apuCycles - before, 1000u);
  EXPECT_TRUE(apu_schedulePortWrite(live.apu, 2, 3, 800));
  EXPECT_LE(live.apu->lastScheduledTime - live.apu->apuCycles, uint64_t(kApuCyclesPerSecond));
}

// The boot-ROM shortcut operations, against the real boot ROM.
TEST(ApuPortQueue, BootRomShortcutHandshake) {
  ApuTestMachine m(true);
  Apu *apu = m.apu;
  m.apu->fromCpu[1] = 0x99;
  EXPECT_FALSE(apu_waitForTransferReady(apu, 1, 0x44, 10));  // the ROM needs longer to clear page 0
  EXPECT_EQ(apu->fromCpu[1], 0x44);                           // held on the port meanwhile
  EXPECT_TRUE(apu_waitForTransferReady(apu, 1, 0x44, 100000));
  EXPECT_EQ(apu->toCpu[0], 0xAA);
  EXPECT_EQ(apu->toCpu[1], 0xBB);

  // The program the ROM will jump to: write $5A to port 0... after the echo.
  m.poke(0x0300, {0x8F, 0x5A, 0xF5, 0x2F, 0xFE});  // MOV $F5,#$5A ; BRA *
  EXPECT_TRUE(apu_finishHleTransfer(apu, 0x0300, 100000));
  EXPECT_EQ(apu->toCpu[0], 0xCC);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(apu->fromCpu[p], 0) << p;
  m.cycles(200);
  EXPECT_EQ(apu->toCpu[1], 0x5A);
  EXPECT_EQ(apu->spc->pc, 0x0303);

  // A unit that never echoes keeps the command on the ports.
  QueueMachine dead;
  EXPECT_FALSE(apu_finishHleTransfer(dead.apu, 0x1234, 500));
  EXPECT_EQ(dead.apu->fromCpu[0], 0xCC);
  EXPECT_EQ(dead.apu->fromCpu[1], 0x00);
  EXPECT_EQ(dead.apu->fromCpu[2], 0x34);
  EXPECT_EQ(dead.apu->fromCpu[3], 0x12);
  EXPECT_EQ(dead.apu->apuCycles, 500u);
}

}  // namespace
