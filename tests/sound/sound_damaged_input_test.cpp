// Damaged audio state: the unit's block with its S-DSP and SPC700 parts, the
// port-queue rollback record and the output-ring record, each taken from a
// running unit and then cut, flipped and overwritten. Every load must either
// fail or leave a unit that runs, plays out its ring and saves again cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/base/state_stream.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/spc.h"
#include "tests/sound/apu_test_machine.h"
#include "tests/support/damage.h"
#include "tests/support/state_walk.h"

namespace {

using test_support::DamagePlan;
using test_support::ForEachDamaged;

// A unit mid-song: a small program loops writing the S-DSP registers and the
// ports, voices keyed on over a looping sample, echo on, queued port writes.
void make_busy(ApuTestMachine &m) {
  Apu *a = m.apu;
  // Sample directory at $0200: one looping BRR block at $0300.
  m.poke(0x0200, {0x00, 0x03, 0x00, 0x03});
  m.poke(0x0300, {0xB3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  Dsp *d = a->dsp;
  dsp_write(d, 0x5D, 0x02);  // DIR
  dsp_write(d, 0x6D, 0x40);  // ESA
  dsp_write(d, 0x7D, 0x02);  // EDL
  dsp_write(d, 0x0D, 0x40);  // EFB
  dsp_write(d, 0x6C, 0x00);  // FLG: echo writes on
  dsp_write(d, 0x0C, 0x7F);
  dsp_write(d, 0x1C, 0x7F);
  for (int v = 0; v < 8; ++v) {
    dsp_write(d, uint8_t(v * 16 + 0), 0x40);
    dsp_write(d, uint8_t(v * 16 + 1), 0x40);
    dsp_write(d, uint8_t(v * 16 + 2), uint8_t(0x10 * v));
    dsp_write(d, uint8_t(v * 16 + 3), 0x08);
    dsp_write(d, uint8_t(v * 16 + 4), 0x00);
    dsp_write(d, uint8_t(v * 16 + 5), 0x8F);
    dsp_write(d, uint8_t(v * 16 + 6), 0xE0);
  }
  dsp_write(d, 0x4D, 0x0F);  // EON
  dsp_write(d, 0x3D, 0x10);  // NON
  dsp_write(d, 0x4C, 0xFF);  // KON
  // MOV $F4,A ; INC A ; MOV $FA,#$10 ; MOV $F1,#$07 ; BRA -
  m.load(0x0400, {0xC4, 0xF4, 0xBC, 0x8F, 0x10, 0xFA, 0x8F, 0x07, 0xF1, 0x2F, 0xF5});
  for (int i = 0; i < 20; ++i) apu_schedulePortWrite(a, uint8_t(i & 3), uint8_t(i), uint64_t(100 + i * 50));
  m.cycles(6000);
}

std::vector<uint8_t> save_unit(Apu *a) {
  return test_support::SaveWalk([&](StateStream *st) { apu_saveload(a, st); });
}

// What must hold after any load: the unit runs, the ring plays out, the
// port queue drains within a budget, and a save walks the same length.
void exercise(Apu *a) {
  for (int i = 0; i < 3000; ++i) apu_cycle(a);
  int16_t out[2 * 256];
  dsp_getSamples(a->dsp, out, 256);
  EXPECT_LE(dsp_available(a->dsp), kDspRingFrames);
  apu_runUntilPortQueueEmpty(a, 2000);
  EXPECT_LE(apu_portQueueDepth(a), kApuPortQueueSize);
  // Catch-ups to guest times on either side of the loaded anchors end within
  // their budgets.
  for (uint64_t guest : {uint64_t(0), a->lastGuestTime + 1000, a->guestAnchor - 1, ~uint64_t(0)})
    (void)apu_runToGuestCycle(a, guest, 1500);
  EXPECT_LE(apu_portQueueDepth(a), kApuPortQueueSize);
  apu_schedulePortWrite(a, 1, 0x55, a->apuCycles + 10);
  apu_schedulePortWrite(a, 2, 0x66, ~uint64_t(0));
  for (int i = 0; i < 200; ++i) apu_cycle(a);
  const std::vector<uint8_t> again = save_unit(a);
  EXPECT_EQ(again.size(), size_t(kApuStateBytes + kDspStateBytes + kSpcStateBytes));
}

TEST(SoundDamagedInput, UnitStateBlock) {
  ApuTestMachine src;
  make_busy(src);
  const std::vector<uint8_t> valid = save_unit(src.apu);
  ASSERT_EQ(valid.size(), size_t(kApuStateBytes + kDspStateBytes + kSpcStateBytes));
  const size_t dsp_at = kApuStateBytes, spc_at = kApuStateBytes + kDspStateBytes;

  DamagePlan plan;
  plan.seed = 0x5A0D;
  plan.truncate_all_below = 16;
  plan.edges = {kApuRamBytes, kApuStateBytes, dsp_at + 128, dsp_at + 884, spc_at, valid.size()};
  // The unit's registers, the S-DSP's registers, voices and echo state and its
  // ring cursors, and the whole SPC700 block.
  plan.hot = {{kApuRamBytes, kApuStateBytes},
              {dsp_at, dsp_at + 884},
              {dsp_at + kDspStateBytes - 12, dsp_at + kDspStateBytes},
              {spc_at, valid.size()}};
  plan.rotate_hot_values = true;
  plan.random_points = 48;
  plan.bit_flips = 48;

  ApuTestMachine dst;
  int loaded = 0, refused = 0;
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    apu_reset(dst.apu);
    MemoryStateStream r = state_stream_memory_load(bytes.data(), bytes.size());
    apu_saveload(dst.apu, &r.ops);
    if (r.failed) {
      ++refused;
      EXPECT_LT(bytes.size(), valid.size());
      apu_reset(dst.apu);  // what a caller does with a refused block
    } else {
      ++loaded;
    }
    exercise(dst.apu);
  });
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

TEST(SoundDamagedInput, PortQueueRollbackRecord) {
  ApuTestMachine src;
  make_busy(src);
  for (int i = 0; i < 40; ++i) apu_schedulePortWrite(src.apu, uint8_t(i & 3), uint8_t(i), 1000000 + uint64_t(i));
  auto rec = std::make_unique<ApuPortSchedState>();
  apu_port_sched_save(src.apu, rec.get());
  const std::vector<uint8_t> valid(rec->bytes, rec->bytes + kApuPortSchedStateBytes);

  DamagePlan plan;
  plan.seed = 0x9047;
  plan.truncate = false;  // a fixed-size record: damage, not length
  plan.extend = false;
  plan.hot = {{0, 64}, {16384, kApuPortSchedStateBytes}};
  plan.hot_values = {0x00, 0xFF, 0x80, 0x7F};

  ApuTestMachine dst;
  auto damaged = std::make_unique<ApuPortSchedState>();
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    apu_reset(dst.apu);
    std::memcpy(damaged->bytes, bytes.data(), kApuPortSchedStateBytes);
    apu_port_sched_restore(dst.apu, damaged.get());
    EXPECT_LE(apu_portQueueDepth(dst.apu), kApuPortQueueSize);
    exercise(dst.apu);
    apu_port_sched_save(dst.apu, damaged.get());
  });
}

TEST(SoundDamagedInput, OutputRingRecord) {
  ApuTestMachine src;
  make_busy(src);
  auto valid = std::make_unique<DspOutputRingState>();
  dsp_output_ring_save(src.apu->dsp, valid.get());

  const uint32_t wild[] = {0u, 1u, kDspRingMask, kDspRingFrames, kDspRingFrames + 1, 0x7FFFFFFFu,
                           0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 12345678u};
  ApuTestMachine dst;
  auto rec = std::make_unique<DspOutputRingState>();
  for (uint32_t w : wild)
    for (uint32_t r : wild) {
      SCOPED_TRACE(testing::Message() << "write " << w << " read " << r);
      apu_reset(dst.apu);
      *rec = *valid;
      rec->ringWrite = w;
      rec->ringRead = r;
      dsp_output_ring_restore(dst.apu->dsp, rec.get());
      ASSERT_LE(dsp_available(dst.apu->dsp), kDspRingFrames);
      int16_t l = 0, rr = 0;
      dsp_peek(dst.apu->dsp, 0, &l, &rr);
      dsp_peek(dst.apu->dsp, kDspRingFrames - 1, &l, &rr);
      int16_t out[2 * 512];
      dsp_getSamples(dst.apu->dsp, out, 512);
      dsp_trimSamples(dst.apu->dsp, 16);
      dsp_advance(dst.apu->dsp, int(kDspRingFrames) + 5);
      dsp_output_ring_set_write(dst.apu->dsp, r ^ w);
      EXPECT_LE(dsp_available(dst.apu->dsp), kDspRingFrames);
      exercise(dst.apu);
    }
}

}  // namespace
