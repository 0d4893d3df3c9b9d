// The stage-sound player on the real audio unit: a synthetic prequel image
// and a synthetic game ROM carry a small driver that plays a square wave
// when told, through the boot ROM's upload protocol; the render is trimmed at
// the last loud frame, silence gives no clip, and the clips play as mod voices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "game/stage_sound/sound_render.h"
#include "game/stage_sound/stage_sound.h"
#include "runtime/console/mod_audio.h"
#include "tests/game/prequel/prequel_fixture.h"
#include "tests/game/prequel/spc_tone.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using namespace prequel_test;

bool ImageByte(const void *user, uint32_t offset, uint8_t *out) {
  if (offset >= kVrlImageBytes) return false;
  *out = static_cast<const uint8_t *>(user)[offset];
  return true;
}

bool Loud(const int16_t *frame) { return std::abs(frame[0]) > 16 || std::abs(frame[1]) > 16; }

TEST(StageSoundRender, AToneIsCutAtItsLastLoudFrame) {
  const std::vector<uint8_t> image = PrequelToneImage(50);  // half a second
  const std::vector<int16_t> pcm = stage_sound::render_prequel({ImageByte, image.data()}, 5);
  const size_t frames = pcm.size() / 2;
  // 50 ticks of 10 ms (the first up to 10 ms short) at 32,000 frames a
  // second, then the release: 2,032 down by 8 a frame, some 254 frames.
  EXPECT_GE(frames, 15680u + 200);
  EXPECT_LE(frames, 16000u + 300);
  ASSERT_GT(frames, 0u);
  EXPECT_TRUE(Loud(&pcm[2 * (frames - 1)]));
  // The square wave's level: 14,336 at gain 2,032/2,048 is 14,224; the voice
  // volume 127 is 127/64, the main volume 127/128: 28,004.
  int peak = 0;
  for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 27700);
  EXPECT_LT(peak, 28300);
}

TEST(StageSoundRender, SilenceAndBrokenUploadsGiveNoClip) {
  const std::vector<uint8_t> quiet = PrequelToneImage(50, 0);
  EXPECT_TRUE(stage_sound::render_prequel({ImageByte, quiet.data()}, 5).empty());
  // A stream address past the image, and a stream that runs off its end.
  std::vector<uint8_t> broken = PrequelToneImage(50);
  Put24(broken, 0x190 + 3 * 46, 0xFFFFFE);
  EXPECT_TRUE(stage_sound::render_prequel({ImageByte, broken.data()}, 5).empty());
  broken = PrequelToneImage(50);
  Put(broken, 0x3FFFF0, {0xFF, 0xFF, 0x00, 0x02});
  Put24(broken, 0x190 + 3 * 46, 0xFFFFF0);
  EXPECT_TRUE(stage_sound::render_prequel({ImageByte, broken.data()}, 5).empty());
  // A driver that never answers: the cycle budget ends the wait.
  std::vector<uint8_t> mute = PrequelToneImage(50);
  Put(mute, 0x200200, TransferStream({{kDriverAt, {0x2F, 0xFE}}}, kDriverAt));
  EXPECT_TRUE(stage_sound::render_prequel({ImageByte, mute.data()}, 5).empty());
}

class StageSoundPlayer : public PrequelTest {
 protected:
  void SetUp() override {
    PrequelTest::SetUp();
    snes_mod_audio_clear_for_tests();
    stage_sound::reset_for_tests();
  }
  void TearDown() override {
    stage_sound::reset_for_tests();
    snes_mod_audio_clear_for_tests();
    PrequelTest::TearDown();
  }
};

TEST_F(StageSoundPlayer, PrequelIdsShareEntriesAndReplayStopsTheLastVoice) {
  std::vector<uint8_t> image = PrequelToneImage(20);
  VrlRomForTests(image.data());
  VrlSoundPlay(5);
  const uint32_t clip = stage_sound::prequel_clip(5);
  ASSERT_NE(clip, 0u);
  const int32_t first = stage_sound::prequel_voice(5);
  ASSERT_NE(first, 0);
  EXPECT_EQ(snes_mod_audio_voice_active(first), 1);
  const uint64_t bytes = snes_mod_audio_clip_bytes();
  VrlSoundPlay(133);  // 133 AND $7F is 5: the same clip, no second render
  EXPECT_EQ(stage_sound::prequel_clip(133), clip);
  EXPECT_EQ(snes_mod_audio_clip_bytes(), bytes);
  const int32_t second = stage_sound::prequel_voice(5);
  EXPECT_NE(second, first);
  EXPECT_EQ(snes_mod_audio_voice_active(first), 0);
  EXPECT_EQ(snes_mod_audio_voice_active(second), 1);
  VrlSoundReset();
  EXPECT_EQ(stage_sound::prequel_clip(5), 0u);
  EXPECT_EQ(snes_mod_audio_clip_bytes(), 0u);
}

TEST_F(StageSoundPlayer, AFailedRenderIsNotRetriedAndNoImagePlaysNothing) {
  VrlSoundPlay(7);  // no image held
  EXPECT_EQ(stage_sound::prequel_clip(7), 0u);
  std::vector<uint8_t> image = PrequelToneImage(20);
  VrlRomForTests(image.data());
  VrlSoundPlay(7);  // tried already: still nothing
  EXPECT_EQ(stage_sound::prequel_clip(7), 0u);
  VrlSoundPlay(8);
  EXPECT_NE(stage_sound::prequel_clip(8), 0u);
}

// The game ROM's stage set: streams 88 and 86, sample set 0 (the driver
// starts), command 1 back to the boot ROM, streams 1, 13, 38, 63 and sample
// set 24 (the driver again), then the sound's command byte.
kit::PluginImage StageRom(uint8_t ticks) {
  std::vector<uint8_t> b(kVrlImageBytes, 0xFF);
  auto put = [&](uint32_t off, const std::vector<uint8_t> &bytes) { std::memcpy(b.data() + off, bytes.data(), bytes.size()); };
  auto stream = [&](int index, uint32_t off, const std::vector<uint8_t> &bytes) {
    put(off, bytes);
    put(0x05F69B + 3 * uint32_t(index), {uint8_t(off), uint8_t(off >> 8), uint8_t(0xC0 | off >> 16)});
  };
  stream(88, 0x210000, TransferStream({{kDriverAt, ToneDriver(ticks)}}, kBootRom));
  stream(86, 0x210400, TransferStream({{0x0300, {0x04, 0x03, 0x04, 0x03}}}, kBootRom));
  uint32_t off = 0x210500;
  for (int index : {1, 13, 38, 63}) {
    // A block each: an empty stream would leave $CC on port 0, which the
    // boot ROM, started again, would take for the next kick.
    stream(index, off, TransferStream({{0x0700, {uint8_t(index)}}}, kBootRom));
    off += 0x10;
  }
  // Sample sets 0 and 24: p, then {stream offset, destination, sample list} at $1A0000 + p.
  auto set = [&](int s, uint16_t p, uint16_t stream_off, uint16_t dest, std::vector<uint8_t> list, uint16_t entry) {
    put(0x1AC2E0 + 2 * uint32_t(s), {uint8_t(p), uint8_t(p >> 8)});
    put(0x1A0000 + p, {uint8_t(stream_off), uint8_t(stream_off >> 8), uint8_t(dest), uint8_t(dest >> 8)});
    list.push_back(0xFF);
    put(0x1A0004 + p, list);
    put(0x1A0000 + stream_off, TransferStream({}, entry));
  };
  set(0, 0x0100, 0x0800, 0x0304, {3}, kDriverAt);
  set(24, 0x0200, 0x0900, 0x0320, {}, kDriverAt);
  // Sample 3: the looping block's 9 bytes.
  put(0x1AD1BF + 2 * 3, {9, 0});
  put(0x1AD042 + 3 * 3, {0x00, 0x00, 0xE2});  // $E2:0000 -> offset $220000
  put(0x220000, {0xC3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99});
  put(0x0086D0 + 0x45, {0x12});  // sound $245's command
  put(0x0086D0 + 0x46, {0x00});  // sound $246 has none
  return kit::PluginImage(b);
}

TEST_F(StageSoundPlayer, StageSoundsRenderFromTheGameRomIntoFourSlots) {
  kit::PluginImage rom = StageRom(20);
  kit::PluginConsole console(rom);
  ASSERT_TRUE(console.loaded());
  EXPECT_EQ(TndStageSoundPrepare(24, 0x245), 0);
  const uint32_t clip = stage_sound::stage_clip(0);
  ASSERT_NE(clip, 0u);
  EXPECT_GT(snes_mod_audio_clip_bytes(), 4u * 6000);  // 0.2 s and its release
  EXPECT_LT(snes_mod_audio_clip_bytes(), 4u * 7000);
  TndStageSoundPlay(24, 0x245);  // the same slot, no second render
  EXPECT_EQ(stage_sound::stage_clip(0), clip);
  // Another stage, a sound without a command and a sound outside the set
  // claim slots that never render.
  EXPECT_EQ(TndStageSoundPrepare(3, 0x245), 1);
  EXPECT_EQ(TndStageSoundPrepare(24, 0x246), 2);
  EXPECT_EQ(TndStageSoundPrepare(24, 0x145), 3);
  EXPECT_EQ(stage_sound::stage_clip(1), 0u);
  EXPECT_EQ(stage_sound::stage_clip(2), 0u);
  EXPECT_EQ(stage_sound::stage_clip(3), 0u);
  EXPECT_EQ(TndStageSoundPrepare(24, 0x247), -1);  // a fifth: no slot
  TndStageSoundPlay(24, 0x247);
  EXPECT_EQ(TndStageSoundPrepare(3, 0x245), 1);
}

}  // namespace
