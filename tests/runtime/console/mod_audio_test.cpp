// Mod audio voices: registration limits, handles, the replacement policy,
// loops, gain and pitch limits, channel mixing and stop-all.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/console/mod_audio.h"

namespace {

struct ModAudio : ::testing::Test {
  void SetUp() override { snes_mod_audio_clear_for_tests(); }
  void TearDown() override { snes_mod_audio_clear_for_tests(); }
  static uint32_t clip(std::vector<int16_t> s, uint32_t channels = 1, uint32_t rate = 32000) {
    return snes_mod_audio_register_pcm_s16(s.data(), uint32_t(s.size() / channels), rate, channels);
  }
  static std::vector<int16_t> mix(int frames, uint32_t channels = 1, uint32_t rate = 32000) {
    std::vector<int16_t> out(size_t(frames) * channels, 0);
    snes_mod_audio_mix(out.data(), frames, rate, channels);
    return out;
  }
};

TEST_F(ModAudio, RegistrationChecksArgumentsSlotsAndTheByteBudget) {
  const int16_t s[2] = {1, 2};
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(nullptr, 1, 32000, 1), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 0, 32000, 1), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 3), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 7999, 1), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 192001, 1), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 8000, 1), 1u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 192000, 1), 2u);
  for (uint32_t id = 3; id <= 64; ++id) ASSERT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 1), id);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 1), 0u);  // the 65th
  snes_mod_audio_unregister(10);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 1), 10u);  // the lowest free slot
  snes_mod_audio_unregister(0);
  snes_mod_audio_unregister(65);
  EXPECT_EQ(snes_mod_audio_clip_bytes(), 64u * 2);
}

TEST_F(ModAudio, ClipSizeLimits) {
  // The size checks come before any copy, so a short buffer is enough to be refused.
  const int16_t s[1] = {0};
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 8388609, 32000, 1), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 4194305, 32000, 2), 0u);
  std::vector<int16_t> big(8388608, 7);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 8388608, 32000, 1), 1u);  // 16 MiB exactly
  EXPECT_EQ(snes_mod_audio_clip_bytes(), 16777216u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 1), 0u);  // over the budget, slots free
  snes_mod_audio_unregister(1);
  EXPECT_EQ(snes_mod_audio_clip_bytes(), 0u);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(s, 1, 32000, 1), 1u);
}

TEST_F(ModAudio, HandlesNameOneStartOfOneVoice) {
  const uint32_t id = clip({100, 100, 100, 100});
  const int32_t h = snes_mod_audio_play_voice(id, 100);
  ASSERT_GT(h, 0);
  EXPECT_EQ(h & 0xF, 1);
  EXPECT_EQ(h >> 4, 1);  // generation 1
  EXPECT_EQ(snes_mod_audio_voice_active(h), 1);
  for (int32_t bad : {0, -h, h & ~0xF, (h & ~0xF) | 9, (h & ~0xF) | 15, h + 16})
    EXPECT_EQ(snes_mod_audio_voice_active(bad), 0) << bad;
  EXPECT_EQ(snes_mod_audio_set_voice_gain(h + 16, 50), 0);
  snes_mod_audio_stop_voice(h);
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(h, 1024), 0);
  EXPECT_EQ(snes_mod_audio_play_voice(99, 100), 0);
  EXPECT_EQ(snes_mod_audio_play(99, 100), 0);
}

TEST_F(ModAudio, GainAndPitchAreClamped) {
  const uint32_t id = clip(std::vector<int16_t>(64, 1000));
  const int32_t h = snes_mod_audio_play_voice(id, 300);  // stored as 200
  EXPECT_EQ(mix(1)[0], 2000);
  EXPECT_EQ(snes_mod_audio_set_voice_gain(h, -5), 1);
  EXPECT_EQ(mix(1)[0], 0);
  EXPECT_EQ(snes_mod_audio_set_voice_gain(h, 100), 1);
  // Pitch 100 is stored as 256: a quarter frame per output frame.
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(h, 100), 1);
  const uint32_t ramp = clip({0, 400, 800, 1200, 1600, 2000, 2400, 2800});
  snes_mod_audio_stop_all();
  const int32_t r = snes_mod_audio_play_voice(ramp, 100);
  snes_mod_audio_set_voice_pitch(r, 100);
  auto out = mix(5);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 100, 200, 300, 400}));
  // 10,000 is stored as 4,096: four frames per output frame.
  snes_mod_audio_set_voice_pitch(r, 10000);
  out = mix(2);
  EXPECT_EQ(out, (std::vector<int16_t>{500, 2100}));
  EXPECT_EQ(mix(1)[0], 0);  // past the end: finished
  EXPECT_EQ(snes_mod_audio_voice_active(r), 0);
}

TEST_F(ModAudio, ANinthStartTakesOverTheFirstNonLoopingVoiceFromTheCursor) {
  const uint32_t id = clip(std::vector<int16_t>(1000, 1));
  int32_t h[8];
  h[0] = snes_mod_audio_play_loop(id, 100, 0, 0);  // voice 1 loops
  for (int i = 1; i < 8; ++i) h[i] = snes_mod_audio_play_voice(id, 100);
  const int32_t ninth = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(ninth & 0xF, 2);  // voice 1 loops, so voice 2 goes
  EXPECT_EQ(snes_mod_audio_voice_active(h[1]), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_gain(h[1], 10), 0);
  EXPECT_EQ(snes_mod_audio_voice_active(h[0]), 1);
  EXPECT_EQ(snes_mod_audio_play_voice(id, 100) & 0xF, 3);  // the cursor moved on
  // With every voice looping, the voice at the cursor goes.
  snes_mod_audio_stop_all();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(snes_mod_audio_play_loop(id, 100, 0, 0) & 0xF, i + 1);
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 0, 0) & 0xF, 1);
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 0, 0) & 0xF, 2);
}

TEST_F(ModAudio, LoopBoundsAndTheLoopTurn) {
  const uint32_t id = clip({0, 10, 20, 30, 40, 50});
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 4, 5), 0);   // end - start < 2
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 5, 0), 0);   // end = 6, start 5: still < 2
  EXPECT_NE(snes_mod_audio_play_loop(id, 100, 9, 3), 0);   // start >= end becomes 0
  EXPECT_EQ(mix(7), (std::vector<int16_t>{0, 10, 20, 0, 10, 20, 0}));
  snes_mod_audio_stop_all();
  ASSERT_NE(snes_mod_audio_play_loop(id, 100, 2, 0), 0);  // end 0: the clip's end
  EXPECT_EQ(mix(9), (std::vector<int16_t>{0, 10, 20, 30, 40, 50, 20, 30, 40}));
  // Interpolation near the loop end uses the clip's next frame, not the loop start.
  snes_mod_audio_stop_all();
  const int32_t h = snes_mod_audio_play_loop(id, 100, 0, 3);
  snes_mod_audio_set_voice_pitch(h, 512);  // half speed
  EXPECT_EQ(mix(7), (std::vector<int16_t>{0, 5, 10, 15, 20, 25, 0}));
}

TEST_F(ModAudio, ChannelsMixAcrossMonoAndStereo) {
  const uint32_t mono = clip({1000, 1000});
  const uint32_t stereo = clip({1001, -2000, 1001, -2000}, 2);
  snes_mod_audio_play(mono, 100);
  auto out = mix(1, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{1000, 1000}));  // a mono clip goes to both sides
  snes_mod_audio_stop_all();
  snes_mod_audio_play(stereo, 100);
  out = mix(1, 1);
  EXPECT_EQ(out[0], -499);  // (1001 - 2000) / 2, toward zero
  snes_mod_audio_stop_all();
  snes_mod_audio_play(stereo, 100);
  out = mix(1, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{1001, -2000}));
  // Bad mixer arguments leave the buffer alone.
  std::vector<int16_t> buf = {5, 5};
  snes_mod_audio_mix(buf.data(), 1, 7999, 2);
  snes_mod_audio_mix(buf.data(), 1, 32000, 3);
  snes_mod_audio_mix(buf.data(), 0, 32000, 2);
  snes_mod_audio_mix(nullptr, 1, 32000, 2);
  EXPECT_EQ(buf, (std::vector<int16_t>{5, 5}));
}

TEST_F(ModAudio, MixingSaturates) {
  const uint32_t loud = clip({30000, 30000});
  const uint32_t low = clip({-30000, -30000});
  snes_mod_audio_play(loud, 200);
  std::vector<int16_t> out = {100};
  snes_mod_audio_mix(out.data(), 1, 32000, 1);
  EXPECT_EQ(out[0], 32767);
  snes_mod_audio_stop_all();
  snes_mod_audio_play(low, 200);
  snes_mod_audio_play(low, 200);
  out = {-100};
  snes_mod_audio_mix(out.data(), 1, 32000, 1);
  EXPECT_EQ(out[0], -32768);
}

TEST_F(ModAudio, StopAllAndUnregisterEndEveryVoice) {
  const uint32_t a = clip(std::vector<int16_t>(100, 1));
  const uint32_t b = clip(std::vector<int16_t>(100, 1));
  const int32_t ha = snes_mod_audio_play_voice(a, 100);
  const int32_t hb = snes_mod_audio_play_voice(b, 100);
  snes_mod_audio_unregister(a);
  EXPECT_EQ(snes_mod_audio_voice_active(ha), 0);
  EXPECT_EQ(snes_mod_audio_voice_active(hb), 1);
  const uint32_t gen = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_voice_active(hb), 0);
  EXPECT_NE(snes_mod_audio_reset_generation(), gen);
  EXPECT_NE(snes_mod_audio_play_voice(b, 100), 0);  // clips stay registered
  EXPECT_EQ(snes_mod_audio_play_voice(a, 100), 0);
}

TEST_F(ModAudio, ClipRateIsConvertedToTheOutputRate) {
  // A 16 kHz clip at 32 kHz output advances half a frame per output frame.
  const uint32_t id = clip({0, 1000, 2000}, 1, 16000);
  snes_mod_audio_play(id, 100);
  EXPECT_EQ(mix(5, 1, 32000), (std::vector<int16_t>{0, 500, 1000, 1500, 2000}));
  EXPECT_EQ(mix(2, 1, 32000), (std::vector<int16_t>{2000, 0}));
}

}  // namespace
