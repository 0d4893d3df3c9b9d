// Output ring: the drop when full, consumption and its trace reports, trim,
// and the producer-cursor rules of rollback and rewind.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/services/diag_services.h"
#include "tests/sound/dsp_fixture.h"

namespace {

struct TraceLog {
  struct Sample {
    int left, right, dropped, queued;
  };
  struct Consume {
    uint32_t old, consumed, left;
  };
  std::vector<Sample> samples;
  std::vector<Consume> consumes;
  std::vector<std::pair<int, int>> regs;
};
TraceLog *g_log = nullptr;

struct TraceCapture {
  TraceLog log;
  TraceCapture() {
    g_log = &log;
    AudioTraceSink sink{};
    sink.on_sample = [](int16_t l, int16_t r, int dropped, int queued) {
      g_log->samples.push_back({l, r, dropped, queued});
    };
    sink.on_consume = [](uint32_t old, uint32_t consumed, uint32_t left) {
      g_log->consumes.push_back({old, consumed, left});
    };
    sink.on_reg_write = [](uint8_t reg, uint8_t value) { g_log->regs.push_back({reg, value}); };
    diag_set_audio_trace_sink(&sink);
  }
  ~TraceCapture() {
    diag_set_audio_trace_sink(nullptr);
    g_log = nullptr;
  }
};

// Frames numbered i carry (i, -i) so slots can be told apart.
void fill(Dsp *dsp, uint32_t start, uint32_t count) {
  dsp->ringRead = start;
  dsp->ringWrite = start + count;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n = start + i;
    dsp->ring[n & kDspRingMask] = DspFrame{int16_t(n & 0x7FFF), int16_t(-int(n & 0x7FFF))};
  }
}

TEST(DspRing, FullRingDropsTheNewestFrame) {
  TraceCapture trace;
  DspBench b;
  fill(b.dsp, 0xFFFFF000u, kDspRingFrames);  // cursors straddle the 32-bit wrap
  DspFrame before = b.frame(0xFFFFF000u);
  b.run(1);
  EXPECT_EQ(b.dsp->ringWrite, 0xFFFFF000u + kDspRingFrames);
  EXPECT_EQ(b.dsp->ringRead, 0xFFFFF000u);
  EXPECT_EQ(b.frame(0xFFFFF000u).left, before.left);
  ASSERT_EQ(trace.log.samples.size(), 1u);
  EXPECT_EQ(trace.log.samples[0].dropped, 1);
  EXPECT_EQ(trace.log.samples[0].queued, 8192);
  // One frame consumed makes room for exactly one.
  dsp_advance(b.dsp, 1);
  b.run(2);
  EXPECT_EQ(dsp_available(b.dsp), 8192u);
  EXPECT_EQ(trace.log.samples[1].dropped, 0);
  EXPECT_EQ(trace.log.samples[2].dropped, 1);
}

TEST(DspRing, ConsumersGetWhatIsThereAndReportIt) {
  TraceCapture trace;
  DspBench b;
  fill(b.dsp, 8190, 5);  // slots 8190, 8191, 0, 1, 2
  int16_t l = 0, r = 0;
  dsp_peek(b.dsp, 3, &l, &r);
  EXPECT_EQ(l, 8193);
  EXPECT_EQ(r, -8193);
  EXPECT_EQ(dsp_available(b.dsp), 5u);

  int16_t out[16] = {};
  EXPECT_EQ(dsp_getSamples(b.dsp, out, 0), 0);
  EXPECT_EQ(dsp_getSamples(b.dsp, out, -4), 0);
  EXPECT_TRUE(trace.log.consumes.empty());
  EXPECT_EQ(dsp_getSamples(b.dsp, out, 3), 3);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{8190, -8190, 8191, -8191, 8192, -8192}));
  ASSERT_EQ(trace.log.consumes.size(), 1u);
  EXPECT_EQ(trace.log.consumes[0].old, 8190u);
  EXPECT_EQ(trace.log.consumes[0].consumed, 3u);
  EXPECT_EQ(trace.log.consumes[0].left, 2u);
  // Asking for more than is there copies what is there.
  EXPECT_EQ(dsp_getSamples(b.dsp, out, 8), 2);
  EXPECT_EQ(out[0], 8193);
  EXPECT_EQ(out[3], -8194);
  EXPECT_EQ(dsp_getSamples(b.dsp, out, 8), 0);
  EXPECT_EQ(trace.log.consumes.size(), 2u);  // the empty read reports nothing

  fill(b.dsp, 100, 10);
  dsp_advance(b.dsp, 4);
  dsp_advance(b.dsp, 0);
  dsp_advance(b.dsp, -3);
  dsp_advance(b.dsp, 100);
  dsp_advance(b.dsp, 1);
  EXPECT_EQ(b.dsp->ringRead, 110u);
  ASSERT_EQ(trace.log.consumes.size(), 4u);
  EXPECT_EQ(trace.log.consumes[2].old, 100u);
  EXPECT_EQ(trace.log.consumes[2].consumed, 4u);
  EXPECT_EQ(trace.log.consumes[2].left, 6u);
  EXPECT_EQ(trace.log.consumes[3].consumed, 6u);
  EXPECT_EQ(trace.log.consumes[3].left, 0u);
}

TEST(DspRing, TrimKeepsTheNewestFrames) {
  TraceCapture trace;
  DspBench b;
  fill(b.dsp, 40, 100);
  EXPECT_EQ(dsp_trimSamples(b.dsp, 200), 0u);
  EXPECT_EQ(dsp_trimSamples(b.dsp, 100), 0u);
  EXPECT_EQ(dsp_available(b.dsp), 100u);
  EXPECT_EQ(dsp_trimSamples(b.dsp, 30), 70u);
  EXPECT_EQ(dsp_available(b.dsp), 30u);
  int16_t l, r;
  dsp_peek(b.dsp, 0, &l, &r);
  EXPECT_EQ(l, 110);  // the oldest surplus went
  EXPECT_EQ(dsp_trimSamples(b.dsp, -5), 30u);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  EXPECT_TRUE(trace.log.consumes.empty());
}

// A rollback's replay makes the frames from its load tick again while the
// device goes on reading: the queue is not cut back (a reader coming during
// the replay found it empty and played silence), each frame made again
// replaces the one not yet read in place, and one whose time was read is
// left out. The bench's S-DSP is silent, so a replaced frame reads 0 where
// the queued ones carry their position (fill).
TEST(DspRing, AReplayReplacesWhatIsNotReadAndLeavesOutWhatIs) {
  DspBench b;
  fill(b.dsp, 8000, 40);
  dsp_output_ring_replay_from(b.dsp, 8010);
  EXPECT_EQ(dsp_available(b.dsp), 40u);
  EXPECT_EQ(dsp_output_producer_position(b.dsp), 8010u);
  b.run(10);  // 8010-8019 made again, none read yet
  EXPECT_EQ(dsp_available(b.dsp), 40u);
  EXPECT_EQ(dsp_output_producer_position(b.dsp), 8020u);
  int16_t l = 1, r = 1;
  dsp_peek(b.dsp, 9, &l, &r);
  EXPECT_EQ(l, 8009);  // before the replay's start: as queued
  dsp_peek(b.dsp, 10, &l, &r);
  EXPECT_EQ(l, 0);  // 8010: replaced
  dsp_peek(b.dsp, 20, &l, &r);
  EXPECT_EQ(l, 8020);  // not reached yet: still the queued frame
  dsp_advance(b.dsp, 25);  // the device reads up to 8025
  b.run(20);               // 8020-8024 left out, 8025-8039 replaced
  EXPECT_EQ(dsp_available(b.dsp), 15u);
  EXPECT_EQ(dsp_output_producer_position(b.dsp), 8040u);
  dsp_peek(b.dsp, 14, &l, &r);
  EXPECT_EQ(l, 0);
  b.run(1);  // the replay is through: the next frame is queued after the rest
  EXPECT_EQ(dsp_available(b.dsp), 16u);
  EXPECT_EQ(dsp_output_ring_write(b.dsp), 8041u);
  // A position ahead of the producer has nothing to make again.
  dsp_output_ring_replay_from(b.dsp, 9000);
  EXPECT_EQ(dsp_output_producer_position(b.dsp), 8041u);
  EXPECT_EQ(dsp_available(b.dsp), 16u);
  dsp_output_ring_replay_from(nullptr, 5);
}

TEST(DspRing, ProducerCursorRules) {
  EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);
  dsp_output_ring_set_write(nullptr, 5);
  DspOutputRingState state{};
  dsp_output_ring_save(nullptr, &state);
  dsp_output_ring_restore(nullptr, &state);

  DspBench b;
  fill(b.dsp, 1000, 50);
  EXPECT_EQ(dsp_output_ring_write(b.dsp), 1050u);
  dsp_output_ring_set_write(b.dsp, 1020);  // rewind part of the queue
  EXPECT_EQ(dsp_available(b.dsp), 20u);
  dsp_output_ring_set_write(b.dsp, 999);  // behind the reader: reads empty
  EXPECT_EQ(b.dsp->ringWrite, 1000u);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  // The frame made again for cursor 999 stands for sound already read out:
  // it is left out, and the one for 1000 is the first queued.
  b.run(1);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  b.run(1);
  EXPECT_EQ(dsp_available(b.dsp), 1u);
  // A rewind within the queue leaves nothing out.
  dsp_output_ring_set_write(b.dsp, 1000);
  b.run(3);
  EXPECT_EQ(dsp_available(b.dsp), 3u);
  // Twenty frames behind the reader: twenty made again are left out.
  fill(b.dsp, 5000, 0);
  dsp_output_ring_set_write(b.dsp, 4980);
  b.run(20);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  b.run(5);
  EXPECT_EQ(dsp_available(b.dsp), 5u);
  EXPECT_EQ(b.dsp->ringWrite, 5005u);
  // A position taken while frames are still left out (a snapshot of a tick
  // replayed after such a rewind) stands where the producer is in the sound's
  // time: a second rewind to it leaves out the rest again, where a rewind to
  // the write cursor queued fifteen frames the player had heard.
  fill(b.dsp, 6000, 0);
  dsp_output_ring_set_write(b.dsp, 5980);
  b.run(5);
  const uint32_t taken = dsp_output_producer_position(b.dsp);
  EXPECT_EQ(taken, 5985u);
  EXPECT_EQ(dsp_output_ring_write(b.dsp), 6000u);
  dsp_output_ring_set_write(b.dsp, taken);
  b.run(15);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  b.run(5);
  EXPECT_EQ(dsp_available(b.dsp), 5u);
  EXPECT_EQ(dsp_output_producer_position(b.dsp), 6005u);
  EXPECT_EQ(dsp_output_producer_position(nullptr), 0u);
  // The comparison is signed over the 32-bit wrap.
  fill(b.dsp, 0xFFFFFFF0u, 4);
  dsp_output_ring_set_write(b.dsp, 0x10);
  EXPECT_EQ(b.dsp->ringWrite, 0x10u);
  EXPECT_EQ(dsp_available(b.dsp), 0x20u);

  // Save and restore carry frames and both cursors; null sides do nothing.
  fill(b.dsp, 7000, 300);
  dsp_output_ring_save(b.dsp, &state);
  dsp_output_ring_save(b.dsp, nullptr);
  EXPECT_EQ(state.ringWrite, 7300u);
  EXPECT_EQ(state.ringRead, 7000u);
  EXPECT_EQ(state.frames[7100 & kDspRingMask].left, 7100);
  DspBench other;
  dsp_output_ring_restore(other.dsp, nullptr);
  EXPECT_EQ(dsp_available(other.dsp), 0u);
  dsp_output_ring_restore(other.dsp, &state);
  EXPECT_EQ(dsp_available(other.dsp), 300u);
  int16_t l, r;
  dsp_peek(other.dsp, 299, &l, &r);
  EXPECT_EQ(l, 7299);
  EXPECT_EQ(r, -7299);
}

TEST(DspRing, FramesArriveInOrderAndResetEmptiesTheRing) {
  TraceCapture trace;
  DspBench b;
  b.run(3);
  EXPECT_EQ(dsp_available(b.dsp), 3u);
  ASSERT_EQ(trace.log.samples.size(), 3u);
  EXPECT_EQ(trace.log.samples[2].queued, 3);
  dsp_reset(b.dsp);
  EXPECT_EQ(dsp_available(b.dsp), 0u);
  EXPECT_EQ(b.dsp->ringWrite, 0u);
}

TEST(DspRegisters, WritesAreTracedAndLandInTheRegisterFile) {
  TraceCapture trace;
  DspBench b;
  trace.log.regs.clear();
  b.w(0x4C, 0x81);
  b.w(0x7C, 0x33);
  b.w(0x09, 0x12);  // OUTX is only a register until the next frame
  b.w(0x8E, 0x44);  // the address is masked to $0E
  EXPECT_EQ(trace.log.regs, (std::vector<std::pair<int, int>>{{0x4C, 0x81}, {0x7C, 0x33}, {0x09, 0x12}, {0x0E, 0x44}}));
  EXPECT_EQ(dsp_read(b.dsp, 0x4C), 0x81);
  EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0x00);
  EXPECT_EQ(dsp_read(b.dsp, 0x09), 0x12);
  EXPECT_EQ(dsp_read(b.dsp, 0x0E), 0x44);
  EXPECT_TRUE(b.voice(0).keyOn);
  EXPECT_TRUE(b.voice(7).keyOn);
  EXPECT_FALSE(b.voice(1).keyOn);
}

TEST(DspRegisters, ResetState) {
  DspBench b;
  dsp_reset(b.dsp);
  // ENDX reads $FF and FLG $E0: soft reset, mute and echo writes off, which
  // is the state the record is left in.
  for (int i = 0; i < 128; i++) EXPECT_EQ(dsp_read(b.dsp, uint8_t(i)), i == 0x7C ? 0xFF : i == 0x6C ? 0xE0 : 0) << i;
  EXPECT_FALSE(b.dsp->echoWrites);
  EXPECT_TRUE(b.dsp->mute);
  EXPECT_TRUE(b.dsp->softReset);
  EXPECT_FALSE(b.dsp->evenSample);
  EXPECT_EQ(b.dsp->noise, -0x4000);
  EXPECT_EQ(b.dsp->echoFrames, 1);
  EXPECT_EQ(b.dsp->echoRemain, 1);
  EXPECT_EQ(b.dsp->ram, b.ram.data());
}

}  // namespace
