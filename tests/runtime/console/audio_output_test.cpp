// Audio output: priming, the underflow fade, the rate correction and its clamp,
// the fast-forward crossfade, and resampling a tone to device rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/audio_output.h"
#include "runtime/console/mod_audio.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "tests/support/console_fixture.h"
#include "tests/support/wav_writer.h"

namespace {

struct OutputFixture {
  ConsoleFixture console;
  Dsp *dsp = console.snes->apu->dsp;
  uint32_t next = 0;  // ring frames numbered from 0

  explicit OutputFixture(double rate = kDspOutputRate) {
    dsp->ringRead = dsp->ringWrite = 0;
    RtlSetAudioOutputRate(rate);
    rtl_audio_output_reset();
  }
  ~OutputFixture() { RtlSetAudioOutputRate(kDspOutputRate); }

  // Appends frames (value(n), -value(n)) for ring frames n.
  template <typename Fn>
  void push(uint32_t count, Fn value) {
    for (uint32_t i = 0; i < count; ++i, ++next) {
      const int16_t v = value(next);
      dsp->ring[dsp->ringWrite & kDspRingMask] = DspFrame{v, int16_t(-v)};
      ++dsp->ringWrite;
    }
  }
  void push_ramp(uint32_t count) {
    push(count, [](uint32_t n) { return int16_t(n & 0x3FFF); });
  }
  std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2, 0x5555);
    RtlRenderAudio(out.data(), frames, 2);
    return out;
  }
  // The 64-step fade-out a reset starts runs out while the ring is short.
  void finish_reset_fade() { render(kRenderFadeSteps); }
};

TEST(AudioOutput, PrimingHoldsOffUntilTheRingIsHalfFull) {
  OutputFixture f;
  f.finish_reset_fade();
  f.push_ramp(1000);
  const auto out = f.render(256);
  for (int16_t s : out) EXPECT_EQ(s, 0);  // the held sample is silence after a reset
  EXPECT_EQ(dsp_available(f.dsp), 1000u);
  EXPECT_TRUE(rtl_audio_render_stats().priming);
}

TEST(AudioOutput, PrimedAtTheTargetFillRendersAtStepOneWithAFadeIn) {
  OutputFixture f;
  f.finish_reset_fade();
  f.push_ramp(kRenderTargetFill);
  const auto out = f.render(512);
  EXPECT_EQ(dsp_available(f.dsp), kRenderTargetFill - 512);
  const AudioRenderStats st = rtl_audio_render_stats();
  EXPECT_FALSE(st.priming);
  EXPECT_FALSE(st.starved);
  EXPECT_EQ(st.ratio, 1.0);
  EXPECT_EQ(st.phase, 0.0);
  for (int i = 0; i < 512; ++i) {
    const int gain = std::min(i, kRenderFadeSteps);
    ASSERT_EQ(out[2 * i], i * gain / kRenderFadeSteps) << i;
    ASSERT_EQ(out[2 * i + 1], -i * gain / kRenderFadeSteps) << i;
  }
}

TEST(AudioOutput, UnderflowFadesTheLastFrameAndPrimesAgain) {
  OutputFixture f;
  f.finish_reset_fade();
  f.push(kRenderTargetFill, [](uint32_t) { return int16_t(6400); });
  f.render(2000);  // leaves 136 frames
  ASSERT_EQ(dsp_available(f.dsp), 136u);
  const auto out = f.render(300);
  // 135 frames can be interpolated (each needs its successor), then the fade.
  for (int i = 0; i < 135; ++i) ASSERT_EQ(out[2 * i], 6400) << i;
  // The fill fell, so the step is a little below 1: 135 frames take 134 ring frames.
  EXPECT_EQ(dsp_available(f.dsp), 2u);
  for (int j = 0; j < kRenderFadeSteps; ++j) {
    ASSERT_EQ(out[2 * (135 + j)], 6400 * (kRenderFadeSteps - 1 - j) / kRenderFadeSteps) << j;
    ASSERT_EQ(out[2 * (135 + j) + 1], -6400 * (kRenderFadeSteps - 1 - j) / kRenderFadeSteps) << j;
  }
  for (int i = 135 + kRenderFadeSteps; i < 300; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  const AudioRenderStats st = rtl_audio_render_stats();
  EXPECT_TRUE(st.priming);
  EXPECT_TRUE(st.starved);
  EXPECT_EQ(st.phase, 0.0);
  // A full ring again: rendering resumes with a fade-in.
  f.push(kRenderTargetFill, [](uint32_t) { return int16_t(6400); });
  const auto again = f.render(80);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(again[2 * 32], 3200);
  EXPECT_EQ(again[2 * 70], 6400);
}

TEST(AudioOutput, RateCorrectionFollowsTheFillWithinItsClamp) {
  struct Case {
    uint32_t fill;
    double ratio;
  } cases[] = {
      {kRenderTargetFill, 1.0},
      {kRenderTargetFill + 42, 1.0 + 42.0 / kRenderTargetFill * 0.05},  // inside the clamp
      {8000, 1.005},                                                     // clamped
  };
  for (const Case &c : cases) {
    OutputFixture f;
    f.finish_reset_fade();
    f.push_ramp(c.fill);
    f.render(1000);
    const AudioRenderStats st = rtl_audio_render_stats();
    EXPECT_NEAR(st.ratio, c.ratio, 1e-12) << c.fill;
    EXPECT_EQ(dsp_available(f.dsp), c.fill - uint32_t(1000 * c.ratio)) << c.fill;
  }
  // A falling fill slows the drain, never below 0.995 of the nominal step.
  OutputFixture f;
  f.finish_reset_fade();
  f.push_ramp(kRenderTargetFill);
  f.render(4);
  for (int i = 0; i < 200; ++i) {
    f.dsp->ringRead = f.dsp->ringWrite - 1200;  // hold the ring well below the target
    f.render(4);
  }
  EXPECT_NEAR(rtl_audio_render_stats().ratio, 0.995, 1e-12);
}

TEST(AudioOutput, OutputRateOutsideTheDeviceRangeKeepsThePreviousRate) {
  OutputFixture f(48000);
  EXPECT_EQ(RtlAudioOutputRate(), 48000.0);
  for (double bad : {7999.0, 192001.0, 0.0, -1.0, std::nan("")}) {
    RtlSetAudioOutputRate(bad);
    EXPECT_EQ(RtlAudioOutputRate(), 48000.0) << bad;
  }
  RtlSetAudioOutputRate(8000);
  EXPECT_EQ(RtlAudioOutputRate(), 8000.0);
  RtlSetAudioOutputRate(192000);
  EXPECT_EQ(RtlAudioOutputRate(), 192000.0);
}

TEST(AudioOutput, AfterFastForwardTheOutputCrossfadesFromTheLastSampleHeard) {
  OutputFixture f;
  f.finish_reset_fade();
  f.push(kRenderTargetFill, [](uint32_t) { return int16_t(1000); });
  f.render(200);  // fade-in done, last output 1000
  ASSERT_EQ(g_audio_last_output_l, 1000);
  RtlAudioSetFastForward(1);
  f.push(5000, [](uint32_t) { return int16_t(-3000); });  // fast-forward overfills the ring
  RtlAudioSetFastForward(0);
  // The boundary call trimmed the ring to the target fill and armed the crossfade.
  EXPECT_EQ(dsp_available(f.dsp), kRenderTargetFill);
  EXPECT_EQ(g_audio_recovery_remaining, kRecoveryCrossfade);
  EXPECT_EQ(g_audio_recovery_frames, kRecoveryCalls);  // it dropped frames: recovery starts over
  const auto out = f.render(200);
  for (int i = 0; i < 200; ++i) {
    const int r = int(kRecoveryCrossfade) - i;
    const int want = r >= 1 ? (-3000 * (129 - r) + 1000 * (r - 1)) / 128 : -3000;
    ASSERT_EQ(out[2 * i], want) << i;
  }
  EXPECT_EQ(g_audio_recovery_remaining, 0u);
  // Further boundary calls with nothing to trim count the recovery down.
  RtlAudioSetFastForward(0);
  EXPECT_EQ(g_audio_recovery_frames, kRecoveryCalls - 1);
}

// Linear-interpolated rising zero crossings; frequency from the first and last.
double measured_frequency(const std::vector<int16_t> &stereo, size_t skip, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = skip + 1; i < stereo.size() / 2; ++i) {
    const double a = stereo[2 * (i - 1)], b = stereo[2 * i];
    if (a < 0 && b >= 0) {
      const double t = double(i - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

TEST(AudioOutput, ASineKeepsItsFrequencyAndStaysSmoothAtDeviceRates) {
  constexpr double kTone = 997.0, kAmp = 12000.0;
  EnvSwitch wav_dir("TND_AUDIO_WAV_DIR");
  for (double rate : {48000.0, 44100.0}) {
    OutputFixture f(rate);
    auto sine = [](uint32_t n) { return int16_t(std::lround(kAmp * std::sin(2 * M_PI * kTone * n / kDspOutputRate))); };
    std::vector<int16_t> all;
    f.finish_reset_fade();
    for (int block = 0; block < 200; ++block) {  // about two seconds in 512-frame callbacks
      const uint32_t avail = dsp_available(f.dsp);
      if (avail < kRenderTargetFill) f.push(kRenderTargetFill - avail, sine);  // the producer keeps up exactly
      const auto out = f.render(512);
      all.insert(all.end(), out.begin(), out.end());
    }
    const size_t skip = kRenderFadeSteps * 2 + 64;  // the reset's fade-out and the fade-in
    const double freq = measured_frequency(all, skip, rate);
    EXPECT_NEAR(freq, kTone, kTone * 0.001) << rate;
    // The largest step between neighbours: the tone's own slope, plus rounding.
    const double slope = kAmp * 2 * M_PI * kTone / rate;
    int worst = 0;
    for (size_t i = skip + 1; i < all.size() / 2; ++i) {
      worst = std::max(worst, std::abs(all[2 * i] - all[2 * (i - 1)]));
      ASSERT_EQ(all[2 * i + 1], -all[2 * i]) << i;
    }
    EXPECT_LE(worst, slope + 2) << rate;
    EXPECT_GT(worst, slope * 0.95) << rate;
    if (const char *dir = wav_dir.value()) {
      const std::string path = std::string(dir) + "/sine_" + std::to_string(int(rate)) + ".wav";
      EXPECT_TRUE(write_wav_s16(path.c_str(), all.data() + skip * 2, all.size() / 2 - skip, 2, uint32_t(rate)));
    }
  }
}

TEST(AudioOutput, ModVoicesAreMixedOverTheConsoleAudio) {
  snes_mod_audio_clear_for_tests();
  OutputFixture f(32040);
  f.finish_reset_fade();
  f.push(kRenderTargetFill, [](uint32_t) { return int16_t(100); });
  f.render(100);  // past the fade-in
  const int16_t clip[4] = {1000, 1000, 1000, 1000};
  const uint32_t id = snes_mod_audio_register_pcm_s16(clip, 4, 32040, 1);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(snes_mod_audio_play(id, 50), 1);
  const auto out = f.render(6);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[2 * i], 100 + 500) << i;
    EXPECT_EQ(out[2 * i + 1], -100 + 500) << i;
  }
  EXPECT_EQ(out[2 * 4], 100);  // the clip has ended
  snes_mod_audio_clear_for_tests();
}

}  // namespace
