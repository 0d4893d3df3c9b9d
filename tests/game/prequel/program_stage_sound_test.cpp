// The prequel's sound in the running TindralRecomp, as a player would hear
// it: the program finds the player's (here synthetic) Vostrel image through
// TND_VRL_ROM, renders sound 5 on its private audio unit when the audition
// asks at frame 30, and the mod voice reaches SDL's disk audio driver over
// the game's own (silent) sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/prequel/prequel_fixture.h"
#include "tests/game/prequel/spc_tone.h"
#include "tests/game/program_runner.h"
#include "tests/support/tone_measure.h"

#ifdef TINDRAL_CHEATS_GUEST
namespace {

namespace fs = std::filesystem;

TEST(ProgramStageSound, APrequelSoundIsHeardThroughTheModVoices) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_stage_sound_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_CHEATS_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  const GuestRomIdentity id = WriteGuestRom(dir / "stubs.sfc", image);
  ASSERT_TRUE(id.written);
  const std::vector<uint8_t> vostrel = prequel_test::PrequelToneImage(100);  // one second of tone
  prequel_test::WriteFile(dir / "vostrel.smc", prequel_test::WithHeader(vostrel));
  std::string hex;
  for (uint8_t b : prequel_test::Digest(vostrel)) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  WriteTextFile(dir / "config.ini", "[Sound]\nAudioFreq = 48000\n");
  const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "stubs.sfc"};
  const std::vector<std::string> env = {
      "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=out.raw", "QUILLON_NO_LAUNCHER=1",
      "QUILLON_NO_FRAME_SKIP=1", "QUILLON_RUN_FRAMES=180", "TND_ROM_SHA256=" + id.sha256, "TND_ROM_CRC32=" + id.crc32,
      "TND_VRL_ROM=vostrel.smc", "TND_VRL_SHA256=" + hex, "TND_VRL_SOUND_AUDITION=5@30"};
  std::string out;
  ASSERT_EQ(RunProgramIn(dir, argv, env, &out), 0) << out;
  EXPECT_NE(out.find("[drav-kings] audition of sound 5: playing"), std::string::npos) << out;

  const std::string raw = SlurpFile(dir / "out.raw");
  const size_t frames = raw.size() / 4;
  ASSERT_GT(frames, 2u * 48000) << out;
  std::vector<int16_t> left(frames), right(frames);
  for (size_t i = 0; i < frames; i++) {
    std::memcpy(&left[i], raw.data() + 4 * i, 2);
    std::memcpy(&right[i], raw.data() + 4 * i + 2, 2);
  }
  size_t start = 0, end = frames;
  while (start < frames && std::abs(left[start]) < 8000) start++;
  while (end > start && std::abs(left[end - 1]) < 8000) end--;
  ASSERT_LT(start, frames) << "no tone in the recording\n" << out;
  // The game's stub makes no sound: before the audition (up to the tone's
  // first edge, smoothed by the resampler) there is silence.
  ASSERT_GT(start, 24000u) << "the tone starts before frame 30";
  for (size_t i = 0; i + 8 < start; i++) ASSERT_LT(std::abs(left[i]), 200) << i;
  // One second of the 2 kHz square (16 samples at 32 kHz), the same on both
  // sides, resampled to 48 kHz.
  // A busy machine may starve the device for a moment: the silent runs it
  // inserts into the tone do not count.
  size_t gaps = 0;
  for (size_t i = start, run = 0; i < end; i++) {
    run = std::abs(left[i]) < 200 ? run + 1 : 0;
    if (run == 24) gaps += 24;
    if (run > 24) gaps++;
  }
  EXPECT_NEAR(double(end - start - gaps), 48000.0, 1500.0) << gaps << " frames of gaps";
  size_t differ = 0;
  for (size_t i = start; i < end; i++) differ += left[i] != right[i];
  EXPECT_EQ(differ, 0u);
  const ToneMeasure tone = MeasureTone(std::vector<int16_t>(left.begin() + long(start), left.begin() + long(end)), 48000.0);
  EXPECT_NEAR(tone.hz, 2000.0, 10.0);
  EXPECT_GT(tone.peak, 20000);
  // To listen to it, or run the program again by hand: the whole folder.
  if (const char *keep = std::getenv("TND_KEEP_STAGE_SOUND_DIR"))
    fs::copy(dir, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(dir);
}

}  // namespace
#endif
