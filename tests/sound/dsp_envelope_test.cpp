// ADSR and GAIN envelopes, the shared rate counter, and the key-on/key-off
// timing (keys are looked at only on even frames; key-off wins).
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/dsp_fixture.h"

namespace {

// One envelope step with the register setting and start state of each case;
// the rate counter starts one short of the period (attack rate 14 and the
// fastest decay have periods 3 and 2, the others here 1).
TEST(DspEnvelope, SingleSteps) {
  struct Case {
    const char *what;
    uint8_t adsr1, adsr2, gain;
    uint8_t phase;
    uint16_t counter;
    uint16_t envelope;
    uint16_t expectedEnvelope;
    uint8_t expectedPhase;
  };
  const Case cases[] = {
      // ADSR: attack rate 15 adds 1,024; any other rate adds 32.
      {"attack rate 15", 0x8F, 0x00, 0, 0, 0, 0x000, 0x400, 0},
      {"attack rate 15 caps and ends", 0x8F, 0x00, 0, 0, 0, 0x400, 0x7FF, 1},
      {"attack +32 reaching $7E0", 0x8E, 0x00, 0, 0, 2, 0x7C0, 0x7E0, 1},
      {"attack +32 below $7E0", 0x8E, 0x00, 0, 0, 2, 0x7BF, 0x7DF, 0},
      // Exponential decrease: e - (((e - 1) >> 8) + 1).
      {"decay from the top", 0xFF, 0xDF, 0, 1, 1, 0x7FF, 0x7F7, 1},
      {"decay below the sustain level", 0xFF, 0xDF, 0, 1, 1, 0x700, 0x6F9, 2},
      {"sustain", 0x80, 0x1F, 0, 2, 0, 0x100, 0x0FF, 2},
      {"sustain at one", 0x80, 0x1F, 0, 2, 0, 0x001, 0x000, 2},
      {"sustain at zero", 0x80, 0x1F, 0, 2, 0, 0x000, 0x000, 2},
      {"release", 0x8F, 0x00, 0, 4, 0, 0x7F0, 0x7E8, 4},
      {"release stops at zero", 0x8F, 0x00, 0, 4, 0, 0x005, 0x000, 4},
      // GAIN (ADSR1 bit 7 clear).
      {"direct", 0x00, 0x00, 0x40, 2, 0, 0x123, 0x400, 2},
      {"linear decrease", 0x00, 0x00, 0x9F, 2, 0, 0x100, 0x0E0, 2},
      {"linear decrease stops at zero", 0x00, 0x00, 0x9F, 2, 0, 0x010, 0x000, 2},
      {"exponential decrease", 0x00, 0x00, 0xBF, 2, 0, 0x7FF, 0x7F7, 2},
      {"linear increase", 0x00, 0x00, 0xDF, 2, 0, 0x100, 0x120, 2},
      {"linear increase caps", 0x00, 0x00, 0xDF, 2, 0, 0x7F0, 0x7FF, 2},
      {"bent increase below $600", 0x00, 0x00, 0xFF, 2, 0, 0x5FF, 0x61F, 2},
      {"bent increase from $600", 0x00, 0x00, 0xFF, 2, 0, 0x600, 0x608, 2},
      {"bent increase caps", 0x00, 0x00, 0xFF, 2, 0, 0x7FC, 0x7FF, 2},
      {"gain rate 0 never steps", 0x00, 0x00, 0xC0, 2, 0, 0x300, 0x300, 2},
      // Phase changes still follow a GAIN step.
      {"gain in attack reaching $7E0", 0x00, 0x00, 0xDF, 0, 0, 0x7C0, 0x7E0, 1},
      {"gain in decay below sustain", 0x00, 0xDF, 0xBF, 1, 0, 0x700, 0x6F9, 2},
      // Release ignores direct GAIN.
      {"release over direct gain", 0x00, 0x00, 0x7F, 4, 0, 0x100, 0x0F8, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DspBench b;
    b.w(0x65, c.adsr1);
    b.w(0x66, c.adsr2);
    b.w(0x67, c.gain);
    DspVoice &v = b.voice(6);
    v.envPhase = c.phase;
    v.envelope = c.envelope;
    v.rateCounter = c.counter;
    b.run(1);
    EXPECT_EQ(v.envelope, c.expectedEnvelope);
    EXPECT_EQ(v.envPhase, c.expectedPhase);
    EXPECT_EQ(dsp_read(b.dsp, 0x68), c.expectedEnvelope >> 4);  // ENVX
  }
}

TEST(DspEnvelope, RegisterFieldsFollowTheRateTable) {
  DspBench b;
  b.w(0x15, 0xA3);  // ADSR: decay rate 2, attack rate 3
  EXPECT_FALSE(b.voice(1).useGain);
  EXPECT_EQ(b.voice(1).attackPeriod, 512);  // rate[3*2+1]
  EXPECT_EQ(b.voice(1).decayPeriod, 24);    // rate[2*2+16]
  b.w(0x16, 0x6A);                          // sustain level 3, sustain rate 10
  EXPECT_EQ(b.voice(1).sustainLevel, 0x400);
  EXPECT_EQ(b.voice(1).sustainPeriod, 256);
  b.w(0x17, 0xB4);  // GAIN mode 1, rate 20
  EXPECT_FALSE(b.voice(1).directGain);
  EXPECT_EQ(b.voice(1).gainMode, 1);
  EXPECT_EQ(b.voice(1).gainPeriod, 24);
  b.w(0x17, 0x35);
  EXPECT_TRUE(b.voice(1).directGain);
  EXPECT_EQ(b.voice(1).gainValue, 0x350);
  EXPECT_EQ(b.voice(1).gainMode, 1);  // kept from the last GAIN with bit 7 set
  b.w(0x15, 0x23);
  EXPECT_TRUE(b.voice(1).useGain);
}

// GAIN linear increase with rate index 26 (period 6): +32 on every sixth frame.
TEST(DspEnvelope, RatePeriodSpacesTheSteps) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0xDA);
  b.voice(0).envPhase = 2;
  std::vector<int> got;
  for (int i = 0; i < 13; i++) {
    b.run(1);
    got.push_back(b.voice(0).envelope);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, 0, 32, 32, 32, 32, 32, 32, 64, 64}));
}

// The counter is one per voice: switching from GAIN to ADSR mid-period
// steps as soon as the old count reaches the new period.
TEST(DspEnvelope, RateCounterIsSharedAcrossModes) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0xDD);  // GAIN increase, rate 29: period 3
  b.voice(0).envPhase = 0;
  b.voice(0).envelope = 0x100;
  b.run(2);
  EXPECT_EQ(b.voice(0).envelope, 0x100);
  EXPECT_EQ(b.voice(0).rateCounter, 2);
  b.w(0x05, 0x8E);  // ADSR, attack rate 14: period 3 as well
  b.run(1);
  EXPECT_EQ(b.voice(0).envelope, 0x120);
  EXPECT_EQ(b.voice(0).rateCounter, 0);
}

// A count already past a new, shorter period steps on the next frame rather
// than running round the 16-bit counter first.
TEST(DspEnvelope, FasterRateTakesEffectAtOnce) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0xC1);  // GAIN increase, rate 1: period 2048
  b.voice(0).envPhase = 2;
  b.run(100);
  EXPECT_EQ(b.voice(0).envelope, 0);
  b.w(0x07, 0xDC);  // rate 28: period 4
  b.run(1);
  EXPECT_EQ(b.voice(0).envelope, 32);
  b.run(4);
  EXPECT_EQ(b.voice(0).envelope, 64);
}

struct KeyBench : DspBench {
  KeyBench() {
    w(0x5D, 0x10);
    dir(0x10, 0, 0x2000, 0x2000);
    w(0x05, 0x8F);  // ADSR attack rate 15, decay rate 0 (period 64)
    for (DspVoice &v : dsp->voices) v.envPhase = 4;  // as after a soft reset
  }
};

TEST(DspKeys, KeyOnIsTakenOnTheNextEvenFrame) {
  KeyBench b;
  b.voice(0).brrAddress = 0x1234;
  b.voice(0).decoded[7] = 999;
  b.voice(0).pitchCounter = 0x0456;
  b.w(0x4C, 0x01);
  b.run(1);  // frame 0 is odd
  EXPECT_TRUE(b.voice(0).keyOn);
  EXPECT_EQ(b.voice(0).envPhase, 4);
  EXPECT_EQ(b.voice(0).brrAddress, 0x1234);
  b.run(1);  // frame 1 is even: restart, then one attack step
  EXPECT_FALSE(b.voice(0).keyOn);
  EXPECT_EQ(b.voice(0).brrAddress, 0x2000);
  EXPECT_EQ(b.voice(0).brrFlags, 0);
  EXPECT_EQ(b.voice(0).decoded[7], 0);
  EXPECT_EQ(b.voice(0).pitchCounter, 0x0456);  // the counter runs on
  EXPECT_EQ(b.voice(0).envPhase, 0);
  EXPECT_EQ(b.voice(0).envelope, 0x400);
  b.run(1);
  EXPECT_EQ(b.voice(0).envelope, 0x7FF);
  EXPECT_EQ(b.voice(0).envPhase, 1);
  EXPECT_EQ(dsp_read(b.dsp, 0x4C), 0x01);  // the register keeps what was written
}

TEST(DspKeys, KeyOffReleasesOnAnEvenFrame) {
  KeyBench b;
  b.voice(2).envPhase = 1;
  b.voice(2).envelope = 0x7FF;
  b.run(1);         // frame 0; decay period 64 does not step yet
  b.w(0x5C, 0x04);  // frame 1 is even
  b.run(1);
  EXPECT_EQ(b.voice(2).envPhase, 4);
  EXPECT_EQ(b.voice(2).envelope, 0x7F7);
  b.run(1);
  EXPECT_EQ(b.voice(2).envelope, 0x7EF);
  b.w(0x5C, 0x00);  // clearing KOFF does not bring the note back
  b.run(2);
  EXPECT_EQ(b.voice(2).envPhase, 4);
  EXPECT_EQ(b.voice(2).envelope, 0x7DF);
}

TEST(DspKeys, KeyOnWaitsWhileKeyOffIsSet) {
  KeyBench b;
  b.w(0x5C, 0x01);
  b.w(0x4C, 0x01);
  b.run(6);
  EXPECT_TRUE(b.voice(0).keyOn);
  EXPECT_EQ(b.voice(0).envPhase, 4);
  b.w(0x5C, 0x00);
  b.run(1);  // frame 6 is odd
  EXPECT_TRUE(b.voice(0).keyOn);
  b.run(1);
  EXPECT_FALSE(b.voice(0).keyOn);
  EXPECT_EQ(b.voice(0).envPhase, 0);
  EXPECT_EQ(b.voice(0).brrAddress, 0x2000);
}

TEST(DspKeys, ZeroBitCancelsAPendingKeyOn) {
  KeyBench b;
  b.run(1);
  b.w(0x4C, 0x03);
  b.w(0x4C, 0x02);  // before the even frame: voice 0 cancelled, voice 1 kept
  b.run(1);
  EXPECT_FALSE(b.voice(0).keyOn);
  EXPECT_EQ(b.voice(0).envPhase, 4);
  EXPECT_EQ(b.voice(0).brrAddress, 0);
  EXPECT_EQ(b.voice(1).envPhase, 0);
  EXPECT_EQ(b.voice(1).brrAddress, 0x2000);
}

// ENDX reads $FF after reset; the key-on of a voice clears its bit (when the
// key-on is taken, not when KON is written) and leaves the other bits alone,
// so a driver can wait for the bit to learn when a one-shot sample ends.
TEST(DspKeys, KeyOnClearsTheVoicesEndBit) {
  KeyBench b;
  ASSERT_EQ(dsp_read(b.dsp, 0x7C), 0xFF);
  b.w(0x4C, 0x05);
  b.run(1);  // odd frame: nothing taken yet
  EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0xFF);
  b.run(1);
  EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0xFA);
  // A key-on held back by KOFF leaves the bit set until it is taken.
  b.w(0x5C, 0x08);
  b.w(0x4C, 0x08);
  b.run(2);
  EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0xFA);
  b.w(0x5C, 0x00);
  b.run(2);
  EXPECT_EQ(dsp_read(b.dsp, 0x7C), 0xF2);
}

TEST(DspKeys, SoftResetHoldsEveryVoiceSilent) {
  KeyBench b;
  b.voice(5).envPhase = 2;
  b.voice(5).envelope = 0x600;
  b.w(0x4C, 0x20);
  b.w(0x6C, 0xA0);
  b.run(2);
  EXPECT_EQ(b.voice(5).envelope, 0);
  EXPECT_EQ(b.voice(5).envPhase, 4);
  EXPECT_FALSE(b.voice(5).keyOn);  // the key-on itself was taken
  EXPECT_EQ(dsp_read(b.dsp, 0x58), 0);
}

}  // namespace
