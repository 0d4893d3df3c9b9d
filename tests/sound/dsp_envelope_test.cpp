// ADSR and GAIN envelopes as the S-DSP works them (from the public S-DSP
// notes), the one rate counter, and the key-on/key-off timing (keys are
// looked at only on even frames; key-off wins). Every frame the chip works out
// the next level for its mode: attack +32 (+1,024 at attack rate 15); decay,
// sustain and GAIN's exponential mode L - 1 - ((L - 1) >> 8); GAIN's linear
// modes -32 and +32, its bent mode +32 below $600 and +8 from there (looked
// for in the last frame's level), its direct mode the register x 16. It moves
// the phase by that level on every frame (attack turns to decay on the frame
// the level would pass $7FF, in GAIN as in ADSR; decay turns to sustain on
// the frame its top three bits equal the sustain level, for which GAIN mode
// takes the GAIN register's top three bits), and keeps the level, held to 0 -
// $7FF, only on a frame its rate falls due.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/dsp_fixture.h"

namespace {

// One frame of voice 6 with each case's registers, phase, level, the last
// frame's level and the rate counter. Rates that fall due every frame: attack
// 15, and the rate-table entry 31 (sustain rate 31, GAIN rate 31). The others
// here: attack 14 and GAIN rate 29 (period 3, offset 1,040) fall due where the
// counter is 1 (1,041 = 3 x 347), not at 0; decay 7 (period 2, offset 0) at
// 0, not at 1.
TEST(DspEnvelope, SingleFrames) {
  struct Case {
    const char *what;
    uint8_t adsr1, adsr2, gain;
    uint8_t phase;
    uint16_t counter;
    uint16_t envelope;
    int16_t last_level;
    uint16_t expected_envelope;
    uint8_t expected_phase;
  };
  const Case cases[] = {
      // ADSR attack: +1,024 at rate 15, else +32; decay from the frame the level would pass $7FF.
      {"attack rate 15", 0x8F, 0x00, 0, 0, 0, 0x000, 0, 0x400, 0},
      {"attack rate 15 passes the top", 0x8F, 0x00, 0, 0, 0, 0x400, 0, 0x7FF, 1},
      {"attack +32 up to $7E0 goes on attacking", 0x8E, 0x00, 0, 0, 1, 0x7C0, 0, 0x7E0, 0},
      {"attack +32 from $7E0 passes the top", 0x8E, 0x00, 0, 0, 1, 0x7E0, 0, 0x7FF, 1},
      {"attack passing the top when its rate is not due", 0x8E, 0x00, 0, 0, 0, 0x7E0, 0, 0x7E0, 1},
      {"attack below the top, rate not due", 0x8E, 0x00, 0, 0, 0, 0x100, 0, 0x100, 0},
      // Decay (rate 7) and sustain: L - 1 - ((L - 1) >> 8); sustain at the sustain level's top bits.
      {"decay from the top", 0xFF, 0xDF, 0, 1, 0, 0x7FF, 0, 0x7F7, 1},
      {"decay reaching sustain level 6", 0xFF, 0xDF, 0, 1, 0, 0x700, 0, 0x6F9, 2},
      {"decay reaching it when its rate is not due", 0xFF, 0xDF, 0, 1, 1, 0x700, 0, 0x700, 2},
      {"decay at sustain level 7 sustains at once", 0xFF, 0xFF, 0, 1, 0, 0x7FF, 0, 0x7F7, 2},
      {"sustain", 0x80, 0x1F, 0, 2, 0, 0x100, 0, 0x0FF, 2},
      {"sustain at one", 0x80, 0x1F, 0, 2, 0, 0x001, 0, 0x000, 2},
      {"sustain at zero", 0x80, 0x1F, 0, 2, 0, 0x000, 0, 0x000, 2},
      {"release", 0x8F, 0x00, 0, 4, 0, 0x7F0, 0, 0x7E8, 4},
      {"release stops at zero", 0x8F, 0x00, 0, 4, 0, 0x005, 0, 0x000, 4},
      {"release over direct gain", 0x00, 0x00, 0x7F, 4, 0, 0x100, 0, 0x0F8, 4},
      // GAIN (ADSR1 bit 7 clear).
      {"direct", 0x00, 0x00, 0x40, 2, 0, 0x123, 0, 0x400, 2},
      {"linear decrease", 0x00, 0x00, 0x9F, 2, 0, 0x100, 0, 0x0E0, 2},
      {"linear decrease stops at zero", 0x00, 0x00, 0x9F, 2, 0, 0x010, 0, 0x000, 2},
      {"exponential decrease", 0x00, 0x00, 0xBF, 2, 0, 0x7FF, 0, 0x7F7, 2},
      {"linear increase", 0x00, 0x00, 0xDF, 2, 0, 0x100, 0, 0x120, 2},
      {"linear increase caps", 0x00, 0x00, 0xDF, 2, 0, 0x7F0, 0, 0x7FF, 2},
      {"bent increase, last level below $600", 0x00, 0x00, 0xFF, 2, 0, 0x5FF, 0x5FF, 0x61F, 2},
      {"bent increase, last level at $600", 0x00, 0x00, 0xFF, 2, 0, 0x5E0, 0x600, 0x5E8, 2},
      {"bent increase, last level below 0", 0x00, 0x00, 0xFF, 2, 0, 0x100, -16, 0x108, 2},
      {"bent increase caps", 0x00, 0x00, 0xFF, 2, 0, 0x7FC, 0x7FC, 0x7FF, 2},
      {"gain rate 0 never keeps a level", 0x00, 0x00, 0xC0, 2, 0, 0x300, 0, 0x300, 2},
      {"gain rate 29 not due", 0x00, 0x00, 0xDD, 2, 0, 0x300, 0, 0x300, 2},
      {"gain rate 29 due", 0x00, 0x00, 0xDD, 2, 1, 0x300, 0, 0x320, 2},
      // The phase moves in GAIN mode too.
      {"gain increase passes the top in attack", 0x00, 0x00, 0xDF, 0, 0, 0x7F0, 0, 0x7FF, 1},
      {"gain rate 0 still ends the attack", 0x00, 0x00, 0xC0, 0, 0, 0x7F0, 0, 0x7F0, 1},
      {"direct gain never passes the top", 0x00, 0x00, 0x7F, 0, 0, 0x000, 0, 0x7F0, 0},
      {"gain decay meets the GAIN register's top bits", 0x00, 0x1F, 0xBF, 1, 0, 0x600, 0, 0x5FA, 2},
      {"gain decay away from them", 0x00, 0xBF, 0xBF, 1, 0, 0x700, 0, 0x6F9, 1},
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
    v.hiddenLevel = c.last_level;
    b.dsp->rateCounter = c.counter;
    b.run(1);
    EXPECT_EQ(v.envelope, c.expected_envelope);
    EXPECT_EQ(v.envPhase, c.expected_phase);
    EXPECT_EQ(dsp_read(b.dsp, 0x68), c.expected_envelope >> 4);  // ENVX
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

// The rate counter starts at 0 and counts down a step after each frame:
// frame k (from 0) reads 0 and then 30,720 - k. GAIN linear increase at rate
// 26 (period 6, offset 1,040) falls due where (counter + 1,040) is a multiple
// of 6: (31,760 - k) mod 6 = (2 - k) mod 6, so on frames 2, 8, 14.
TEST(DspEnvelope, RatesFallDueOnTheOneCounter) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0xDA);
  b.voice(0).envPhase = 2;
  std::vector<int> got;
  for (int i = 0; i < 15; i++) {
    b.run(1);
    got.push_back(b.voice(0).envelope);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 0, 32, 32, 32, 32, 32, 32, 64, 64, 64, 64, 64, 64, 96}));
  EXPECT_EQ(b.dsp->rateCounter, 30720 - 15);
}

// Every rate of the table over 6,200 frames (past a wrap of the slowest
// period three times): GAIN linear increase from $100 each frame steps to $120
// exactly on the frames where the counter (0 on frame 0, 30,720 - k on frame
// k) plus the rate's offset is a multiple of its period. Offsets by the
// period's odd factor: 0 for 1, 1,040 for 3, 536 for 5.
TEST(DspEnvelope, EveryRateFallsDueWhereItsPeriodAndOffsetSay) {
  const uint32_t periods[32] = {0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                                64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};
  for (int rate = 0; rate < 32; ++rate) {
    SCOPED_TRACE(rate);
    const uint32_t p = periods[rate];
    const uint32_t offset = p % 3 == 0 ? 1040 : p % 5 == 0 ? 536 : 0;
    DspBench b;
    b.w(0x05, 0x00);
    b.w(0x07, uint8_t(0xC0 | rate));
    b.voice(0).envPhase = 2;
    int due = 0, mismatches = 0;
    for (uint32_t k = 0; k < 6200; ++k) {
      b.voice(0).envelope = 0x100;
      b.run(1);
      const uint32_t counter = k == 0 ? 0 : 30720 - k;
      const bool expected = p != 0 && (counter + offset) % p == 0;
      const bool stepped = b.voice(0).envelope == 0x120;
      due += stepped;
      mismatches += stepped != expected;
    }
    EXPECT_EQ(mismatches, 0);
    // One step a period (rate 0 none).
    if (p == 0) {
      EXPECT_EQ(due, 0);
    } else {
      EXPECT_GE(due, int(6200 / p));
      EXPECT_LE(due, int(6200 / p) + 1);
    }
  }
}

// Switching from GAIN to ADSR mid-period keeps the counter's rhythm: GAIN
// increase at rate 29 and attack rate 14 both have period 3 and offset 1,040
// ((31,760 - k) mod 3 = (2 - k) mod 3: frames 2, 5, 8), so the attack steps on
// frame 5, three frames after the GAIN step of frame 2.
TEST(DspEnvelope, ModesReadTheSameCounter) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0xDD);
  b.voice(0).envPhase = 0;
  b.voice(0).envelope = 0x100;
  std::vector<int> got;
  for (int i = 0; i < 3; i++) {
    b.run(1);
    got.push_back(b.voice(0).envelope);
  }
  b.w(0x05, 0x8E);
  for (int i = 0; i < 3; i++) {
    b.run(1);
    got.push_back(b.voice(0).envelope);
  }
  EXPECT_EQ(got, (std::vector<int>{0x100, 0x100, 0x120, 0x120, 0x120, 0x140}));
}

// A voice whose attack ends during GAIN decays when ADSR takes over. Direct
// GAIN $7F holds $7F0 and never passes the top, so the phase stays attack;
// GAIN linear increase at rate 0 never keeps a level, but its $810 passes the
// top, so the phase turns to decay; then ADSR (decay rate 7: period 2, due on
// even frames, as the counter reads 30,720 - k; sustain level 2) decays from
// $7F0: $7F0 - 1 - 7 = $7E8 on frame 2, $7E0 on frame 4.
TEST(DspEnvelope, AttackEndedDuringGainDecaysUnderAdsr) {
  DspBench b;
  b.w(0x05, 0x00);
  b.w(0x07, 0x7F);
  b.voice(0).envPhase = 0;
  struct Seen {
    int envelope, phase;
    bool operator==(const Seen &o) const { return envelope == o.envelope && phase == o.phase; }
  };
  std::vector<Seen> got;
  const auto frame = [&] {
    b.run(1);
    got.push_back({b.voice(0).envelope, b.voice(0).envPhase});
  };
  frame();
  b.w(0x07, 0xC0);
  frame();
  b.w(0x06, 0x5F);
  b.w(0x05, 0xF0);
  frame();
  frame();
  frame();
  const std::vector<Seen> expected = {{0x7F0, 0}, {0x7F0, 1}, {0x7E8, 1}, {0x7E8, 1}, {0x7E0, 1}};
  EXPECT_TRUE(got == expected);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].envelope, expected[i].envelope) << i;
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
  b.run(1);         // frame 0; voice 2's decay rate (never written) is 0, which never falls due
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
