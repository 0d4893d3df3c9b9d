// BRR block decoding and Gaussian interpolation. Expected values are worked
// out by hand from the hardware rules: a nibble n becomes (n << shift) >> 1
// (shifts 13-15 keep only the sign, as -2048 or 0), the filter adds its
// prediction from the two previous samples, the sum is clamped to 16 bits and
// kept as a 15-bit signed value.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sound/dsp_tables.h"
#include "tests/sound/dsp_fixture.h"

namespace {

std::vector<int> current_block(const DspVoice &v) { return std::vector<int>(v.decoded + 3, v.decoded + 19); }

// Nibbles 1,7,8,F,0,1,2,3,4,5,6,7,8,9,A,B = 1,7,-8,-1,0,1,2,3,4,5,6,7,-8,-7,-6,-5.
const std::array<uint8_t, 8> kMixedNibbles = {0x17, 0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};

TEST(DspBrr, FilterZeroShiftsIncludingTheSignOnlyRange) {
  struct Case {
    int shift;
    std::vector<int> expected;
  };
  const std::vector<int> signOnly = {0, 0, -2048, -2048, 0, 0, 0, 0, 0, 0, 0, 0, -2048, -2048, -2048, -2048};
  const Case cases[] = {
      {0, {0, 3, -4, -1, 0, 0, 1, 1, 2, 2, 3, 3, -4, -4, -3, -3}},
      {1, {1, 7, -8, -1, 0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5}},
      {4, {8, 56, -64, -8, 0, 8, 16, 24, 32, 40, 48, 56, -64, -56, -48, -40}},
      {12,
       {2048, 14336, -16384, -2048, 0, 2048, 4096, 6144, 8192, 10240, 12288, 14336, -16384, -14336, -12288, -10240}},
      {13, signOnly},
      {14, signOnly},
      {15, signOnly},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shift);
    DspBench b;
    b.brr(0x1000, DspBench::header(c.shift, 0, false, false), kMixedNibbles);
    b.decode_next(0, 0x1000);
    b.run(1);
    EXPECT_EQ(current_block(b.voice(0)), c.expected);
    EXPECT_EQ(b.voice(0).brrAddress, 0x1009);
    EXPECT_EQ(b.voice(0).brrOld, c.expected[15]);
    EXPECT_EQ(b.voice(0).brrOlder, c.expected[14]);
  }
}

// Block A (filter 0, shift 12) ends in 4096, 8192; block B has all-zero
// nibbles, so its samples are the filter's prediction alone.
TEST(DspBrr, FiltersOneToThreePredictFromHistory) {
  struct Case {
    int filter;
    int shift;
    uint8_t fill;  // every data byte of block B
    std::vector<int> expectedStart;
  };
  const Case cases[] = {
      // o + (-o >> 4): 8192 - 512 = 7680, 7680 - 480 = 7200, 7200 - 450, ...
      {1, 0, 0x00, {7680, 7200, 6750, 6328, 5932, 5561}},
      // 2o + (-3o >> 5) - q + (q >> 4): 16384 - 768 - 4096 + 256 = 11776; the
      // third sample is 17111, which wraps to -15657 in 15 bits; the fourth
      // clamps to -32768 and wraps to 0.
      {2, 0, 0x00, {11776, 14768, -15657, 0, 14678}},
      // 2o + (-13o >> 6) - q + (3q >> 4): 16384 - 1664 - 4096 + 768 = 11392, ...
      {3, 0, 0x00, {11392, 13814, 15566, -16022}},
      // Shift 13 with nibble F (-1): -2048 before filtering, then filter 1:
      // -2048 + 8192 - 512 = 5632.
      {1, 13, 0xFF, {5632}},
      // Shift 13 with nibble 7: 0 before filtering, so only the prediction.
      {1, 13, 0x77, {7680}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter * 100 + c.shift);
    DspBench b;
    b.brr(0x1000, DspBench::header(12, 0, false, false), {0, 0, 0, 0, 0, 0, 0, 0x24});
    b.brr(0x1009, DspBench::header(c.shift, c.filter, false, false),
          {c.fill, c.fill, c.fill, c.fill, c.fill, c.fill, c.fill, c.fill});
    b.decode_next(0, 0x1000);
    b.run(1);
    ASSERT_EQ(b.voice(0).brrOld, 8192);
    ASSERT_EQ(b.voice(0).brrOlder, 4096);
    b.voice(0).pitchCounter = 0xFFFF;
    b.run(1);
    const DspVoice &v = b.voice(0);
    // The previous block's last three samples stay in front for the interpolator.
    EXPECT_EQ(v.decoded[0], 0);
    EXPECT_EQ(v.decoded[1], 4096);
    EXPECT_EQ(v.decoded[2], 8192);
    std::vector<int> got = current_block(v);
    got.resize(c.expectedStart.size());
    EXPECT_EQ(got, c.expectedStart);
  }
}

TEST(DspBrr, EndFlagJumpsToLoopSetsEndxAndReleasesWithoutLoop) {
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    DspBench b;
    b.w(0x5D, 0x02);  // directory at $0200
    b.w(0x04 + 0x30, 5);  // voice 3 plays source 5
    b.dir(0x02, 5, 0x1000, 0x2000);
    b.brr(0x1000, DspBench::header(12, 0, loop, true), kMixedNibbles);
    b.brr(0x2000, DspBench::header(12, 0, false, false), {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
    b.w(0x7C, 0x00);  // ENDX reads $FF after reset; any write clears it
    EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0x00);
    b.decode_next(3, 0x1000);
    b.voice(3).envelope = 0x500;
    b.voice(3).envPhase = 2;
    b.voice(3).sustainPeriod = 0;  // holds the envelope still
    b.run(1);
    EXPECT_EQ(b.voice(3).brrFlags, loop ? 3 : 1);
    EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0x00);  // set only when leaving the block
    b.voice(3).pitchCounter = 0xFFFF;
    b.run(1);
    EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0x08);
    EXPECT_EQ(b.voice(3).brrAddress, 0x2009);
    EXPECT_EQ(b.voice(3).decoded[3], 2048);
    EXPECT_EQ(b.voice(3).envPhase, loop ? 2 : 4);
    EXPECT_EQ(b.voice(3).envelope, loop ? 0x500 : 0);
    b.w(0x7C, 0x5A);
    EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0x00);
  }
}

TEST(DspGaussian, TableIsThePublishedOne) {
  EXPECT_EQ(kDspGauss[0], 0);
  EXPECT_EQ(kDspGauss[255], 0x172);
  EXPECT_EQ(kDspGauss[256], 0x176);
  EXPECT_EQ(kDspGauss[511], 0x519);
  for (int i = 0; i < 511; i++) ASSERT_LE(kDspGauss[i], kDspGauss[i + 1]) << i;
  // The four taps of every fraction add up to 2047-2049.
  for (int f = 0; f < 256; f++) {
    int sum = kDspGauss[f] + kDspGauss[255 - f] + kDspGauss[256 + f] + kDspGauss[511 - f];
    ASSERT_GE(sum, 2047) << f;
    ASSERT_LE(sum, 2049) << f;
  }
}

TEST(DspGaussian, InterpolatedSamples) {
  struct Case {
    const char *what;
    std::array<int16_t, 4> d;
    int fraction;
    int expected;
  };
  const Case cases[] = {
      // (370*1000>>10) + (1305*1000>>10) + (374*1000>>10) + 0 = 361+1274+365 = 2000, halved.
      {"flat", {1000, 1000, 1000, 1000}, 0, 1000},
      {"single tap", {0, 1000, 0, 0}, 0, 637},
      // G[384] = 969: 969*16000 >> 10 = 15140, halved.
      {"mid fraction", {0, 0, 16000, 0}, 128, 7570},
      // Shifts floor: -362 - 1275 - 366 = -2003, halved to -1002.
      {"negative", {-1000, -1000, -1000, -1000}, 0, -1002},
      // 5919 + 20878 + 5983 = 32780 wraps to -32756 before the last tap.
      {"first three taps wrap", {16383, 16383, 16383, 0}, 0, -16378},
      // 0 + 5983 + 20878 = 26861, + 5919 = 32780 clamps to 32767.
      {"last tap saturates", {0, 16383, 16383, 16383}, 255, 16383},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DspBench b;
    for (int i = 0; i < 4; i++) b.voice(2).decoded[5 + i] = c.d[i];
    EXPECT_EQ(dsp_getSample(b.dsp, 2, 5, c.fraction), c.expected);
  }
}

// A key-on, a 16-sample block of 2048 and a pitch of one sample per frame:
// the voice stays silent until its counter overflows, then the interpolator
// ramps over the cleared history into the block.
TEST(DspGaussian, KeyedVoiceGoldenSequence) {
  DspBench b;
  b.w(0x5D, 0x03);
  b.dir(0x03, 0, 0x0400, 0x0400);
  b.brr(0x0400, DspBench::header(12, 0, true, true), {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
  b.w(0x00, 0x40);  // VOL(L) 64
  b.w(0x01, 0x20);  // VOL(R) 32
  b.w(0x02, 0x00);
  b.w(0x03, 0x10);  // pitch $1000
  b.w(0x05, 0x00);  // ADSR1 bit 7 clear: GAIN mode
  b.w(0x07, 0x7F);  // direct GAIN: envelope $7F0 = 2032
  b.w(0x0C, 0x7F);
  b.w(0x1C, 0x7F);
  b.w(0x4C, 0x01);
  b.run(19);
  // Frame 0 is odd (no key handling), frame 1 keys on; the counter reaches
  // $10000 on frame 15, which decodes the block with an interpolation
  // position of 0: samples 0 (frame 15), 374, 1679 and then 2049.
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.frame(i).left, 0);
    EXPECT_EQ(b.frame(i).right, 0);
  }
  // Frame 16: sample 374 * 2032 >> 11 = 371; L 64*371>>6 = 371, R 185;
  // master 127: 371*127>>7 = 368, 185*127>>7 = 183.
  EXPECT_EQ(b.frame(16).left, 368);
  EXPECT_EQ(b.frame(16).right, 183);
  // Frame 17: 1679 -> 1665 -> L 1665, R 832 -> 1651, 825.
  EXPECT_EQ(b.frame(17).left, 1651);
  EXPECT_EQ(b.frame(17).right, 825);
  // Frame 18: 2049 -> 2032 -> L 2032, R 1016 -> 2016, 1008.
  EXPECT_EQ(b.frame(18).left, 2016);
  EXPECT_EQ(b.frame(18).right, 1008);
  EXPECT_EQ(dsp_read(b.dsp, 0x08), 0x7F);  // ENVX = 2032 >> 4
  EXPECT_EQ(dsp_read(b.dsp, 0x09), 0x0F);  // OUTX = 2032*2049 >> 18
  EXPECT_EQ(b.voice(0).output, 2032);
}

}  // namespace
