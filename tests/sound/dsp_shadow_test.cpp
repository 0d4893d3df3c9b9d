// Shadow mixer and verifier: the switch, engaging after good windows, level
// calibration, degrading after bad ones with the doubling requirement, and
// the whole path inside a running S-DSP. Signals are synthetic: an audio-rate
// carrier under a slow amplitude swell, so the loudness envelope has a shape
// to correlate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "tests/sound/dsp_fixture.h"

namespace {

constexpr int kWindowFrames = kDspShadowPoints * kDspShadowPointFrames;  // 65,536

double swell(long n) {
  const double pi = 3.14159265358979;
  return (0.3 + 0.2 * std::sin(2 * pi * double(n) / 8000.0)) * std::sin(2 * pi * double(n) / 37.0);
}

struct Verifier {
  DspShadow *s = new DspShadow();
  long n = 0;  // frames fed so far
  Verifier() {
    shadow_verifier_init(s);
    s->armed = 1;
  }
  ~Verifier() { delete s; }
  Verifier(const Verifier &) = delete;
  Verifier &operator=(const Verifier &) = delete;

  // Feeds one window with shadow = gain * hardware (or a custom shadow);
  // returns the verdict of its last frame; earlier frames must all give 0.
  int window(double gain, const std::function<double(long)> &hw = swell,
             const std::function<double(long)> &shadow = nullptr) {
    int last = 0;
    for (int i = 0; i < kWindowFrames; i++, n++) {
      double h = hw(n);
      double sh = shadow ? shadow(n) : gain * h;
      last = shadow_verifier_judge(s, float(h), float(-h), float(sh), float(-sh));
      if (i + 1 < kWindowFrames && last != 0) {
        ADD_FAILURE() << "verdict before the window was full, frame " << i;
        return -1;
      }
    }
    return last;
  }
};

TEST(DspShadowSwitch, OffUnlessSetToSomethingOtherThanZero) {
  struct Case {
    const char *value;  // null: unset
    bool on;
  };
  for (const Case &c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}, Case{"yes", true},
                        Case{"00", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("QUILLON_AUDIO_SHADOW", c.value, 1);
    else unsetenv("QUILLON_AUDIO_SHADOW");
    env_switch_reset();
    std::vector<uint8_t> ram(65536);
    testing::internal::CaptureStderr();
    Dsp *dsp = dsp_init(ram.data());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->shadow != nullptr, c.on);
    EXPECT_EQ(err, c.on ? "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix "
                          "on divergence)\n"
                        : "");
    if (c.on) {
      EXPECT_EQ(dsp->shadow->armed, 1u);
      EXPECT_EQ(dsp->shadow->levelGain, 1.0f);
      EXPECT_EQ(dsp->shadow->requiredWindows, 1u);
    }
    dsp_free(dsp);
  }
  unsetenv("QUILLON_AUDIO_SHADOW");
  env_switch_reset();
  dsp_shadow_free(nullptr);
}

TEST(DspShadowVerifier, MatchingWindowEngages) {
  Verifier v;
  EXPECT_EQ(v.window(1.0), 1);
  EXPECT_TRUE(v.s->engaged);
  EXPECT_GT(v.s->lastCorrelation, 0.99f);
  EXPECT_NEAR(v.s->lastLevelRatio, 1.0f, 1e-4);
  EXPECT_EQ(v.s->pointCount, 0u);
  EXPECT_FALSE(v.s->lowCorrelation);
}

TEST(DspShadowVerifier, SilenceIsNeverJudged) {
  Verifier v;
  auto silent = [](long) { return 0.0; };
  for (int w = 0; w < 3; w++) EXPECT_EQ(v.window(1.0, silent), 0);
  EXPECT_FALSE(v.s->engaged);
  EXPECT_EQ(v.s->goodStreak, 0u);
  // Engaged, a long silence neither degrades nor counts.
  EXPECT_EQ(v.window(1.0), 1);
  ASSERT_TRUE(v.s->engaged);
  for (int w = 0; w < 4; w++) EXPECT_EQ(v.window(3.0, silent, silent), 0);
  EXPECT_TRUE(v.s->engaged);
  EXPECT_EQ(v.s->failStreak, 0u);
  EXPECT_EQ(v.s->degradeCount, 0u);
}

TEST(DspShadowVerifier, ConstantLevelLeavesOnlyTheRatioToDecide) {
  auto flat = [](long) { return 0.5; };
  {
    SCOPED_TRACE("shadow of another shape, same level");
    Verifier v;
    auto wobble = [](long n) { return 0.5 * (1.0 + 0.5 * std::sin(double(n) / 900.0)); };
    v.window(1.0, flat, wobble);  // the envelopes settle in the first window
    EXPECT_EQ(v.window(1.0, flat, wobble), 1);
    EXPECT_EQ(v.s->lastCorrelation, 1.0f);
    EXPECT_TRUE(v.s->engaged);
  }
  {
    SCOPED_TRACE("same shape, a tenth of the level");
    Verifier v;
    v.window(0.1, flat);
    EXPECT_EQ(v.window(0.1, flat), 2);
    EXPECT_EQ(v.s->lastCorrelation, 1.0f);
    EXPECT_NEAR(v.s->lastLevelRatio, 0.1f, 1e-3);
    EXPECT_FALSE(v.s->engaged);
  }
}

TEST(DspShadowVerifier, SteadyLevelOffsetCalibratesWithoutEngaging) {
  Verifier v;
  for (int w = 0; w < 3; w++) {
    SCOPED_TRACE(w);
    EXPECT_EQ(v.window(1.3), 0);
    EXPECT_FALSE(v.s->engaged);
    EXPECT_EQ(v.s->goodStreak, 0u);
    EXPECT_EQ(v.s->gainCalibrated, w == 2);
  }
  EXPECT_NEAR(v.s->levelGain, 1.0f / 1.3f, 1e-3);
  EXPECT_EQ(v.s->ratioCount, 3u);
  // Calibrated: the same offset is now judged (and is plausible).
  EXPECT_EQ(v.window(1.3), 1);
  EXPECT_TRUE(v.s->engaged);
}

TEST(DspShadowVerifier, UnsteadyOffsetDoesNotCalibrate) {
  Verifier v;
  EXPECT_EQ(v.window(1.3), 0);
  EXPECT_EQ(v.window(2.0), 0);
  EXPECT_EQ(v.window(1.3), 0);
  EXPECT_FALSE(v.s->gainCalibrated);
  EXPECT_EQ(v.s->levelGain, 1.0f);
  // Slots rotate: the next ratios replace the oldest.
  EXPECT_EQ(v.window(1.3), 0);
  EXPECT_EQ(v.window(1.3), 0);
  EXPECT_TRUE(v.s->gainCalibrated);
  EXPECT_NEAR(v.s->levelGain, 1.0f / 1.3f, 1e-3);
}

TEST(DspShadowVerifier, DegradesAfterThreeBadWindowsAndDoublesTheRequirement) {
  Verifier v;
  ASSERT_EQ(v.window(1.0), 1);
  ASSERT_TRUE(v.s->engaged);
  uint32_t required = 1;
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    // A level six times the hardware's is out of reach of calibration and implausible.
    EXPECT_EQ(v.window(6.0), 2);
    EXPECT_EQ(v.window(6.0), 2);
    EXPECT_TRUE(v.s->engaged);
    EXPECT_EQ(v.s->failStreak, 2u);
    EXPECT_EQ(v.window(6.0), 2);
    EXPECT_FALSE(v.s->engaged);
    required = std::min(required * 2, 16u);
    EXPECT_EQ(v.s->requiredWindows, required);
    EXPECT_EQ(v.s->degradeCount, uint64_t(round + 1));
    EXPECT_EQ(v.s->failStreak, 0u);
    EXPECT_EQ(v.s->goodStreak, 0u);
    std::string msg = v.s->message;
    EXPECT_EQ(msg.rfind("shadow/canon correlation ", 0), 0u) << msg;
    EXPECT_NE(msg.find(", level ratio 6.00 (driver variant or unsupported feature)"), std::string::npos) << msg;
    v.s->message[0] = 0;  // the mixer prints and clears it
    for (uint32_t w = 1; w < required; w++) {
      EXPECT_EQ(v.window(1.0), 1);
      EXPECT_FALSE(v.s->engaged);
    }
    EXPECT_EQ(v.window(1.0), 1);
    EXPECT_TRUE(v.s->engaged);
  }
  EXPECT_EQ(v.s->requiredWindows, 16u);
}

TEST(DspShadowVerifier, BadThenGoodLeavesTheFailStreakAtZero) {
  Verifier v;
  ASSERT_EQ(v.window(1.0), 1);
  EXPECT_EQ(v.window(6.0), 2);
  EXPECT_EQ(v.s->failStreak, 1u);
  EXPECT_EQ(v.window(1.0), 1);
  EXPECT_EQ(v.s->failStreak, 0u);
  EXPECT_EQ(v.window(1.0), 1);
  EXPECT_EQ(v.s->failStreak, 0u);
  EXPECT_TRUE(v.s->engaged);
}

TEST(DspShadowVerifier, WrongShapeAtAPlausibleLevelIsLowCorrelation) {
  Verifier v;
  const double pi = 3.14159265358979;
  // Same mean level, but the swell runs at another rate and phase.
  auto other = [pi](long n) {
    return (0.3 - 0.2 * std::sin(2 * pi * double(n) / 5300.0)) * std::sin(2 * pi * double(n) / 41.0);
  };
  EXPECT_EQ(v.window(1.0, swell, other), 2);
  EXPECT_LT(v.s->lastCorrelation, 0.5f);
  EXPECT_TRUE(v.s->lowCorrelation);
  EXPECT_FALSE(v.s->engaged);
}

// The whole path in a running S-DSP, beside a twin without a shadow mixer
// fed the same writes: four voices play a looping tone under a slow volume
// swell, so the loudness envelope has a shape to correlate.
struct TwinBench {
  std::unique_ptr<DspBench> shadowed, plain;
  long chunk = 0;
  TwinBench() {
    testing::internal::CaptureStderr();
    shadowed = std::make_unique<DspBench>(0x20, true);
    testing::internal::GetCapturedStderr();
    plain = std::make_unique<DspBench>(0x20, false);
    for (DspBench *b : both()) {
      b->w(0x5D, 0x02);
      b->dir(0x02, 0, 0x1000, 0x1000);
      // One looping block: a coarse sine, nibbles 0 3 6 7 6 3 0 -3 -6 -7 -6 -3 0 3 6 7, shift 10.
      b->brr(0x1000, DspBench::header(10, 0, true, true), {0x03, 0x67, 0x63, 0x0D, 0xA9, 0xAD, 0x03, 0x67});
      for (int v = 0; v < 4; v++) {
        b->w(uint8_t(v * 16 + 2), 0x00);
        b->w(uint8_t(v * 16 + 3), uint8_t(0x08 + v));
        b->w(uint8_t(v * 16 + 5), 0x00);
        b->w(uint8_t(v * 16 + 7), 0x7F);
      }
      b->w(0x0C, 0x7F);
      b->w(0x1C, 0x7F);
      b->w(0x4C, 0x0F);
    }
  }
  std::vector<DspBench *> both() { return {shadowed.get(), plain.get()}; }
  // Runs whole chunks of 256 frames, setting the swell's volume before each.
  void run(int frames, bool swellOn = true) {
    for (int done = 0; done < frames; done += 256, chunk++) {
      uint8_t vol = uint8_t(0x28 + 0x18 * std::sin(double(chunk) * 2 * 3.14159265358979 / 32.0));
      for (DspBench *b : both()) {
        if (swellOn)
          for (int v = 0; v < 4; v++) {
            b->w(uint8_t(v * 16 + 0), vol);
            b->w(uint8_t(v * 16 + 1), vol);
          }
        b->run(256);
      }
    }
  }
};

TEST(DspShadowMixer, EngagesAndDegradesInARunningDsp) {
  TwinBench t;
  ASSERT_NE(t.shadowed->dsp->shadow, nullptr);
  ASSERT_EQ(t.plain->dsp->shadow, nullptr);
  const DspShadow *s = t.shadowed->dsp->shadow;
  // The cubic mix has the hardware mix's level from the start: the first
  // window matches and engages, with no level correction needed.
  t.run(kWindowFrames - 256);
  EXPECT_FALSE(s->engaged);
  t.run(256);
  ASSERT_TRUE(s->engaged);
  EXPECT_FALSE(s->gainCalibrated);
  EXPECT_EQ(s->levelGain, 1.0f);
  EXPECT_GT(s->lastCorrelation, 0.9f);
  EXPECT_NEAR(s->lastLevelRatio, 1.0f, 0.1f);

  // Engaged, the ring carries the shadow mix: as loud as the hardware mix of
  // the twin, but other samples (the cubic runs one sample ahead of the
  // Gaussian and has another response, which the verifier's loudness
  // comparison does not look at).
  for (DspBench *b : t.both()) dsp_trimSamples(b->dsp, 0);
  t.run(4096);
  double shadowLevel = 0, level = 0;
  int differing = 0;
  for (uint32_t i = 0; i < 4096; i++) {
    DspFrame a = t.shadowed->frame(t.shadowed->dsp->ringRead + i);
    DspFrame h = t.plain->frame(t.plain->dsp->ringRead + i);
    shadowLevel += std::abs(a.left);
    level += std::abs(h.left);
    if (a.left != h.left) differing++;
  }
  EXPECT_GT(level / 4096, 300.0);
  EXPECT_NEAR(shadowLevel / level, 1.0, 0.1);
  EXPECT_GT(differing, 1000);

  // Eight voices on the same noise at full volume, four of them inverted,
  // saturate the hardware's 16-bit sums before they cancel, while they cancel
  // in the float mix: the levels no longer match (a ratio too far off to be
  // taken as a level offset to calibrate) and the mixer falls back to the
  // hardware mix.
  for (DspBench *b : t.both()) {
    b->w(0x6C, 0x3F);  // noise rate 31
    b->w(0x3D, 0xFF);
    for (int v = 0; v < 8; v++) {
      const uint8_t vol = v < 4 ? 0x7F : 0x81;
      b->w(uint8_t(v * 16 + 0), vol);
      b->w(uint8_t(v * 16 + 1), vol);
      b->w(uint8_t(v * 16 + 5), 0x00);
      b->w(uint8_t(v * 16 + 7), 0x7F);
    }
  }
  testing::internal::CaptureStderr();
  for (int w = 0; w < 4 && s->engaged; w++) t.run(kWindowFrames, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s->engaged);
  EXPECT_EQ(s->degradeCount, 1u);
  EXPECT_EQ(s->requiredWindows, 2u);
  EXPECT_LT(s->lastLevelRatio, 0.2f);
  EXPECT_FALSE(s->gainCalibrated);
  EXPECT_EQ(err.rfind("[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation ", 0), 0u) << err;
  EXPECT_EQ(s->message[0], 0);
  // Degraded, the output is the hardware mix again.
  for (DspBench *b : t.both()) dsp_trimSamples(b->dsp, 0);
  t.run(256, false);
  for (uint32_t i = 0; i < 256; i++) {
    ASSERT_EQ(t.shadowed->frame(t.shadowed->dsp->ringRead + i).left,
              t.plain->frame(t.plain->dsp->ringRead + i).left);
  }
}

}  // namespace

namespace {

// A noise voice, a tone voice, and both: the float mix takes the noise value
// and the cubic sample at the scale the hardware does, so the very first
// window matches in level and engages without any correction.
TEST(DspShadowMixer, NoiseAndToneVoicesMatchTheHardwareLevel) {
  struct Case {
    const char *what;
    uint8_t keyed;
  };
  for (const Case &c : {Case{"noise", 0x01}, Case{"tone", 0x02}, Case{"both", 0x03}}) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    DspBench b(0x3C, true);  // noise rate 28, echo writes off
    testing::internal::GetCapturedStderr();
    const DspShadow *s = b.dsp->shadow;
    ASSERT_NE(s, nullptr);
    b.w(0x5D, 0x02);
    b.dir(0x02, 0, 0x1000, 0x1000);
    b.brr(0x1000, DspBench::header(10, 0, true, true), {0x03, 0x67, 0x63, 0x0D, 0xA9, 0xAD, 0x03, 0x67});
    b.w(0x3D, 0x01);  // voice 0 plays noise, voice 1 the tone
    for (int v = 0; v < 2; v++) {
      b.w(uint8_t(v * 16 + 3), 0x08);
      b.w(uint8_t(v * 16 + 5), 0x00);
      b.w(uint8_t(v * 16 + 7), (c.keyed >> v) & 1 ? 0x7F : 0x00);  // direct GAIN: the level, or silence
    }
    b.w(0x0C, 0x7F);
    b.w(0x1C, 0x7F);
    b.w(0x4C, c.keyed);
    for (int chunk = 0; chunk < kWindowFrames / 256; chunk++) {
      // Slow swells, out of step, so the loudness has a shape to follow.
      const double pi = 3.14159265358979;
      const uint8_t v0 = uint8_t(0x20 + 0x18 * std::sin(chunk * 2 * pi / 32.0));
      const uint8_t v1 = uint8_t(0x20 + 0x18 * std::cos(chunk * 2 * pi / 20.0));
      b.w(0x00, v0);
      b.w(0x01, v0);
      b.w(0x10, v1);
      b.w(0x11, v1);
      b.run(256);
      dsp_trimSamples(b.dsp, 0);
    }
    EXPECT_NEAR(s->lastLevelRatio, 1.0f, 0.1f);
    EXPECT_GT(s->lastCorrelation, 0.9f);
    EXPECT_FALSE(s->gainCalibrated);
    EXPECT_TRUE(s->engaged);
  }
}

}  // namespace
