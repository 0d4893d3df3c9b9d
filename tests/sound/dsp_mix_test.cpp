// Noise generator, pitch modulation, voice and master volumes, mute, and the
// echo with its FIR filter and echo-buffer addressing. Expected values are
// worked out by hand from the hardware rules (shown beside each).
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/dsp_fixture.h"

namespace {

// Voice v plays the noise value at a fixed envelope of $7F0 (direct GAIN).
void noise_voice(DspBench &b, int v, uint8_t volL, uint8_t volR) {
  b.w(uint8_t(v * 16 + 0), volL);
  b.w(uint8_t(v * 16 + 1), volR);
  b.w(uint8_t(v * 16 + 5), 0x00);
  b.w(uint8_t(v * 16 + 7), 0x7F);
  b.voice(v).envPhase = 2;
  b.w(0x3D, uint8_t(b.dsp->regs[0x3D] | 1 << v));
}

TEST(DspNoise, LfsrSequenceAndPeriod) {
  DspBench b(0x3F);  // noise rate 31: one step per frame
  std::vector<int> got;
  for (int i = 0; i < 16; i++) {
    b.run(1);
    got.push_back(b.dsp->noise);
  }
  // From -$4000: the value shifts right until bit 0 and bit 1 differ, which
  // feeds a 1 into bits 15-14.
  EXPECT_EQ(got, (std::vector<int>{8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, -16383, -8192,
                                   12288}));
  // A maximal 15-bit LFSR: back to the start after exactly 32,767 steps.
  int steps = 16;
  while (b.dsp->noise != -0x4000 && steps < 40000) {
    b.run(1);
    steps++;
  }
  EXPECT_EQ(steps, 32767);
}

TEST(DspNoise, RateAndVoiceSeeTheValueBeforeTheStep) {
  DspBench b(0x3C);  // rate 28: period 4
  noise_voice(b, 0, 0x40, 0x40);
  b.w(0x0C, 0x7F);
  b.w(0x1C, 0x7F);
  std::vector<int> noise;
  for (int i = 0; i < 8; i++) {
    b.run(1);
    noise.push_back(b.dsp->noise);
  }
  EXPECT_EQ(noise, (std::vector<int>{-16384, -16384, -16384, 8192, 8192, 8192, 8192, 4096}));
  // Frame 3 stepped the noise after the voice took -16384:
  // -16384 * 2032 >> 11 = -16256; L 64 * -16256 >> 6; master 127: -16129.
  EXPECT_EQ(b.frame(3).left, -16129);
  // Frame 4 plays 8192: 8128 -> 8128 * 127 >> 7 = 8064.
  EXPECT_EQ(b.frame(4).left, 8064);
}

TEST(DspNoise, FasterRateTakesEffectAtOnce) {
  DspBench b(0x21);  // rate 1: period 2048
  b.run(100);
  EXPECT_EQ(b.dsp->noise, -16384);
  b.w(0x6C, 0x3F);
  b.run(1);
  EXPECT_EQ(b.dsp->noise, 8192);
}

TEST(DspPitchModulation, PredecessorOutputScalesThePitch) {
  struct Case {
    const char *what;
    int noise;            // voice 0's fixed noise sample
    uint16_t pitch;       // voice 1's pitch
    uint16_t expected;    // voice 1's counter after one frame
  };
  const Case cases[] = {
      // -16384 * 2032 >> 11 = -16256; (-16256 >> 4) + $400 = 8; $3FFF * 8 >> 10 = 127.
      {"quiet predecessor slows", -16384, 0x3FFF, 127},
      // 8192 -> 8128; (8128 >> 4) + $400 = 1532; $1000 * 1532 >> 10 = 6128.
      {"loud predecessor speeds up", 8192, 0x1000, 6128},
      // 8128 -> factor 1532; $3FFF * 1532 >> 10 = 24511, capped at $3FFF.
      {"capped at $3FFF", 8192, 0x3FFF, 0x3FFF},
      // -16513 * 2032 >> 11 = -16384 exactly: factor 0, the voice stands still.
      {"output -16384 stands still", -16513, 0x2000, 0},
      // -32768 * 2032 >> 11 = -32512: a negative product runs at $3FFF.
      {"output below -16384 runs at $3FFF", -32768, 0x0100, 0x3FFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DspBench b;
    noise_voice(b, 0, 0, 0);
    b.dsp->noise = int16_t(c.noise);
    b.w(0x02, 0x00);
    b.w(0x03, 0x01);  // voice 0 pitch $100; PMON bit 0 has no effect
    b.w(0x12, uint8_t(c.pitch));
    b.w(0x13, uint8_t(c.pitch >> 8));
    b.w(0x2D, 0x03);
    b.run(1);
    EXPECT_EQ(b.voice(0).pitchCounter, 0x100);
    EXPECT_EQ(b.voice(1).pitchCounter, c.expected);
  }
}

TEST(DspMix, VolumesClampAfterEveryVoiceAndMasterIsLimited) {
  {
    SCOPED_TRACE("intermediate clamp");
    DspBench b;
    // Each voice outputs -16256; VOL 127 gives -32258, VOL -127 gives +32258.
    noise_voice(b, 0, 0x7F, 0x00);
    noise_voice(b, 1, 0x7F, 0x00);
    noise_voice(b, 2, 0x81, 0x00);
    b.w(0x0C, 0x7F);
    b.run(1);
    // -32258 - 32258 clamps to -32768, + 32258 = -510; -510 * 127 >> 7 = -507.
    EXPECT_EQ(b.frame(0).left, -507);
    EXPECT_EQ(b.frame(0).right, 0);
  }
  {
    SCOPED_TRACE("master limit");
    DspBench b;
    noise_voice(b, 0, 0x7F, 0x81);
    noise_voice(b, 1, 0x7F, 0x81);
    b.w(0x0C, 0x80);  // -128: -32768 * -128 >> 7 = 32768, limited to 32767
    b.w(0x1C, 0x7F);  // 32767 * 127 >> 7 = 32511
    b.run(1);
    EXPECT_EQ(b.frame(0).left, 32767);
    EXPECT_EQ(b.frame(0).right, 32511);
  }
}

// An impulse in the echo buffer walks through the FIR history: C7 weights the
// newest entry, C0 the one seven frames old.
TEST(DspEcho, FirImpulseResponse) {
  DspBench b;
  b.w(0x6D, 0x40);  // ESA $4000
  b.w(0x7D, 0x01);  // EDL 1: 512 frames (after the current one-frame ring wraps)
  b.w(0x0F, 0x10);  // C0 = 16
  b.w(0x1F, 0x20);  // C1 = 32
  b.w(0x7F, 0x40);  // C7 = 64
  b.w(0x2C, 0x40);  // EVOL(L) 64
  b.w(0x3C, 0x7F);  // EVOL(R) 127
  b.ram[0x4000] = 0x00;
  b.ram[0x4001] = 0x20;  // L = 8192: history 4096
  b.ram[0x4002] = 0x00;
  b.ram[0x4003] = 0xE0;  // R = -8192: history -4096
  b.run(1);
  std::fill(b.ram.begin() + 0x4000, b.ram.begin() + 0x4004, uint8_t(0));
  b.run(8);
  std::vector<int> left, right;
  for (int i = 0; i < 9; i++) {
    left.push_back(b.frame(i).left);
    right.push_back(b.frame(i).right);
  }
  // Frame 0: 64 * 4096 >> 6 = 4096, * 64 >> 7 = 2048 (R: -4096 * 127 >> 7 = -4064).
  // Frame 6: C1: 32 * 4096 >> 6 = 2048 -> 1024 (R -2032). Frame 7: C0 -> 512 (R -1016).
  EXPECT_EQ(left, (std::vector<int>{2048, 0, 0, 0, 0, 0, 1024, 512, 0}));
  EXPECT_EQ(right, (std::vector<int>{-4064, 0, 0, 0, 0, 0, -2032, -1016, 0}));
}

// EDL 0 is a one-frame ring at ESA, so a constant echo sample fills the whole
// history. The first seven taps add with 16-bit wrap, the last saturates.
TEST(DspEcho, FirSumWrapsThenSaturates) {
  struct Case {
    int8_t c7;
    std::vector<int> expected;  // frames 0, 1, 2 and 7
  };
  const Case cases[] = {
      // Each older tap gives 127 * 16383 >> 6 = 32510. Frame 1: 32510 ->
      // 32510 * 127 >> 7 = 32256. Frame 2: 65020 wraps to -516 -> -512.
      // Frame 7: 7 * 32510 = 227570 wraps to 30962 -> 30720.
      {0, {0, 32256, -512, 30720}},
      // Frame 0: only the newest: 32510 -> 32256. Frame 1: 32510 + 32510
      // saturates to 32767, bit 0 cleared: 32766 -> 32510. Frame 2: -516 +
      // 32510 = 31994 -> 31744. Frame 7: 30962 + 32510 saturates -> 32510.
      {127, {32256, 32510, 31744, 32510}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.c7));
    DspBench b;
    b.w(0x6D, 0x40);
    for (int k = 0; k < 7; k++) b.w(uint8_t(k * 16 + 0x0F), 0x7F);
    b.w(0x7F, uint8_t(c.c7));
    b.w(0x2C, 0x7F);
    b.ram[0x4000] = 0xFE;
    b.ram[0x4001] = 0x7F;  // 32766: history 16383
    b.run(8);
    std::vector<int> got = {b.frame(0).left, b.frame(1).left, b.frame(2).left, b.frame(7).left};
    EXPECT_EQ(got, c.expected);
  }
}

int16_t ram16(const DspBench &b, uint32_t a) { return int16_t(b.ram[a & 0xFFFF] | b.ram[(a + 1) & 0xFFFF] << 8); }

TEST(DspEcho, WriteBackWithFeedbackAndEchoOnGating) {
  DspBench b(0x00);  // echo writes on
  b.w(0x6D, 0x40);   // ESA $4000, EDL 0: one frame
  noise_voice(b, 0, 0x40, 0x20);  // output -16256: L -16256, R -8128
  noise_voice(b, 1, 0x40, 0x40);  // same output, but not in EON
  b.w(0x4D, 0x01);
  b.w(0x7F, 0x40);  // C7 = 64
  b.w(0x0D, 0x40);  // EFB 64
  b.run(1);
  // Frame 0 read zeros: the write is the echo input alone.
  EXPECT_EQ(ram16(b, 0x4000), -16256);
  EXPECT_EQ(ram16(b, 0x4002), -8128);
  b.run(1);
  // Frame 1 reads it back: history -8128, FIR 64 * -8128 >> 6 = -8128;
  // -16256 + (-8128 * 64 >> 7) = -20320. Right: -4064 -> -8128 - 2032 = -10160.
  EXPECT_EQ(ram16(b, 0x4000), -20320);
  EXPECT_EQ(ram16(b, 0x4002), -10160);
}

TEST(DspEcho, MuteSilencesTheRingButNotTheEchoBuffer) {
  DspBench b(0x40);  // mute, echo writes on
  b.w(0x6D, 0x40);
  noise_voice(b, 0, 0x40, 0x40);
  b.w(0x4D, 0x01);
  b.w(0x0C, 0x7F);
  b.w(0x1C, 0x7F);
  b.run(2);
  EXPECT_EQ(dsp_available(b.dsp), 2u);
  EXPECT_EQ(b.frame(0).left, 0);
  EXPECT_EQ(b.frame(1).right, 0);
  EXPECT_EQ(ram16(b, 0x4000), -16256);
  b.w(0x6C, 0x60);  // echo writes off as well
  b.ram[0x4000] = b.ram[0x4001] = 0;
  b.run(1);
  EXPECT_EQ(ram16(b, 0x4000), 0);
}

// Which 4-byte echo frames a run writes: the echo input is constant, so a
// written frame holds -16256 and an untouched one stays 0.
std::vector<int> written_frames(const DspBench &b, uint32_t base, int count) {
  std::vector<int> idx;
  for (int i = 0; i < count; i++)
    if (ram16(b, base + 4 * i) != 0) idx.push_back(i);
  return idx;
}

// The chip takes EDL only on a frame at the ring's start, for the pass that
// frame begins (EDL x 512 frames; 0 gives one frame). A shorter EDL therefore
// waits for the old pass to run out, while with EDL 0 every frame is at the
// start and a new EDL holds from the frame after the write.
TEST(DspEcho, EdlIsTakenOnTheFrameThatStartsThePass) {
  DspBench b(0x00);
  b.w(0x6D, 0x40);
  noise_voice(b, 0, 0x40, 0x40);
  b.w(0x4D, 0x01);
  b.ram[0x4800] = 0x55;  // just past a 512-frame ring
  b.w(0x7D, 0x01);
  // After reset the ring is at its start: EDL 1 holds from the first frame,
  // and frame k writes echo frame k.
  b.run(2);
  EXPECT_EQ(written_frames(b, 0x4000, 512), (std::vector<int>{0, 1}));
  b.run(510);  // frames 2..511
  EXPECT_EQ(written_frames(b, 0x4000, 512).size(), 512u);
  EXPECT_EQ(b.ram[0x4800], 0x55);
  EXPECT_EQ(b.dsp->echoIndex, 0);
  // Shorten to EDL 0 part way through the second pass: it still runs out.
  b.run(100);
  b.w(0x7D, 0x00);
  std::fill(b.ram.begin() + 0x4000, b.ram.begin() + 0x4800, uint8_t(0));
  b.run(412);  // frames 100..511
  std::vector<int> w = written_frames(b, 0x4000, 512);
  ASSERT_EQ(w.size(), 412u);
  EXPECT_EQ(w.front(), 100);
  EXPECT_EQ(w.back(), 511);
  // Then one 4-byte frame at ESA, written every frame.
  std::fill(b.ram.begin() + 0x4000, b.ram.begin() + 0x4800, uint8_t(0));
  b.run(10);
  EXPECT_EQ(written_frames(b, 0x4000, 512), (std::vector<int>{0}));
  // Back to EDL 1 from EDL 0: the next frame starts a 512-frame pass at
  // echo frame 0, and the two after it write frames 1 and 2.
  b.w(0x7D, 0x01);
  std::fill(b.ram.begin() + 0x4000, b.ram.begin() + 0x4800, uint8_t(0));
  b.run(3);
  EXPECT_EQ(written_frames(b, 0x4000, 512), (std::vector<int>{0, 1, 2}));
}

TEST(DspEcho, BufferAddressWrapsAt64KiB) {
  DspBench b(0x00);
  b.w(0x6D, 0xFF);  // ESA $FF00
  b.w(0x7D, 0x01);
  noise_voice(b, 0, 0x40, 0x40);
  b.w(0x4D, 0x01);
  b.run(64);  // frame 63 writes echo frame 63 at $FFFC
  EXPECT_EQ(ram16(b, 0xFFFC), -16256);
  EXPECT_EQ(ram16(b, 0x0000), 0);
  b.run(1);  // echo frame 64 is $FF00 + 256, which wraps to $0000
  EXPECT_EQ(ram16(b, 0x0000), -16256);
  EXPECT_EQ(ram16(b, 0x0002), -16256);
}

}  // namespace
