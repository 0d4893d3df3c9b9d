// A correction as the rollback driver runs it, through the console's
// rollback host on a real console (the console integration program: its
// sound program plays, pad 1 is copied into work RAM every frame): frames
// run on a wrong guess for pad 1, then the snapshot of the first wrong tick
// is loaded, three ticks are replayed inside a resimulation and the rest up
// to the tip run again live. The state and the sound the device has not yet
// played must equal a run fed the right inputs from the start: every tick
// heard once, on its right input. One console per process (its own binary).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "net/rollback/snap_ring.h"
#include "netplay/rollback_host.h"
#include "netplay/state_digest.h"
#include "runtime/console/snes.h"
#include "runtime/frame/interpreted_program.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/netplay_services.h"
#include "runtime/state/rollback.h"
#include "sound/apu.h"
#include "sound/dsp.h"

#ifdef TINDRAL_CONSOLE_PROGRAM
namespace {

std::vector<uint8_t> ReadFile(const char *path) {
  std::vector<uint8_t> out;
  if (FILE *f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

constexpr uint32_t kTicks = 10, kWrongFrom = 3, kReplayTo = 5;

uint16_t Right(uint32_t t) { return uint16_t(0x100 + t * 0x11); }
uint16_t Guess(uint32_t t) { return t >= kWrongFrom ? uint16_t(0x800) : Right(t); }

// The sound made since a cursor, as the device would read it.
std::vector<uint32_t> SoundSince(uint32_t from) {
  std::vector<uint32_t> out;
  Dsp *dsp = g_snes->apu->dsp;
  for (uint32_t i = from; i != dsp->ringWrite; i++) {
    const DspFrame &f = dsp->ring[i & kDspRingMask];
    out.push_back(uint32_t(uint16_t(f.left)) | uint32_t(uint16_t(f.right)) << 16);
  }
  return out;
}

// A sound device some way behind the producer (6,000 frames, about eleven
// ticks): it has played what lies behind its read cursor.
constexpr uint32_t kDeviceLag = 6000;
void DeviceReads() {
  Dsp *dsp = g_snes->apu->dsp;
  if (dsp->ringWrite - dsp->ringRead > kDeviceLag) dsp->ringRead = dsp->ringWrite - kDeviceLag;
}

void Frame(uint32_t pad_word) {
  RtlRunFrame(pad_word);
  DeviceReads();
}

void Publish(const RNetRbHost &h, uint32_t t, uint16_t pad1) {
  RNetRbInputRow rows[2]{};
  rows[0].buttons = pad1;
  rows[1].buttons = 0;
  h.publish(nullptr, t, rows, 2, 0);
}

TEST(RollbackResim, ACorrectionLeavesTheStateAndTheSoundOfARunOnTheRightInputs) {
  const std::vector<uint8_t> rom = ReadFile(TINDRAL_CONSOLE_PROGRAM);
  ASSERT_FALSE(rom.empty());
  // As in a match: the sound is paced by the frames, not by a device.
  static const NetplayServices kMatch = {[] { return 1; }, nullptr, nullptr};
  netplay_services_install(&kMatch);
  RtlRegisterGame(rtl_interpreted_game_info());
  ASSERT_NE(SnesInit(rom.data(), rom.size()), nullptr);
  for (int i = 0; i < 40; i++) Frame(0xC0000000u);
  std::vector<uint8_t> start(RtlRollbackSnapshotBound());
  start.resize(RtlRollbackSaveToMemory(start.data(), start.size()));
  ASSERT_FALSE(start.empty());
  const uint32_t c0 = RtlAudioProducerCursor();

  // The run on the right inputs.
  for (uint32_t t = 0; t < kTicks; t++) Frame(0xC0000000u | Right(t));
  const uint32_t right_digest = snes_state_digest(0);
  const uint32_t right_pad = g_snes->wram[2] | g_snes->wram[3] << 8;
  const std::vector<uint8_t> right_ram(g_snes->wram, g_snes->wram + kSnesWramSize);
  const std::vector<uint32_t> right_sound = SoundSince(c0);
  ASSERT_GT(right_sound.size(), kTicks * 500);  // about 534 frames of sound a tick
  ASSERT_LT(right_sound.size(), kDspRingFrames);

  // Back to the start, sound included; then the rollback run.
  ASSERT_TRUE(RtlRollbackLoadFromMemory(start.data(), start.size()));
  RtlAudioRewindProducer(c0);
  ASSERT_EQ(RtlAudioProducerCursor(), c0);
  snes_netplay_rb_reset_for_tests();
  ASSERT_EQ(snes_netplay_rb_ring_only(40), 1);
  const RNetRbHost h = snes_netplay_rb_host_table();
  for (uint32_t t = 0; t < kTicks; t++) {
    ASSERT_EQ(h.snap_save(nullptr, t), 1);
    Publish(h, t, Guess(t));
    ASSERT_EQ(h.run_tick(nullptr, t), 1);
    DeviceReads();
  }
  EXPECT_NE(snes_state_digest(0), right_digest);  // the guess shows in the state
  // The correction: the tip saved, the first wrong tick loaded, a replay.
  ASSERT_EQ(h.snap_save(nullptr, kTicks), 1);
  ASSERT_EQ(h.snap_load(nullptr, kWrongFrom), 1);
  h.resim_begin(nullptr);
  EXPECT_EQ(g_snes->skip_present, 1);  // resimulated frames are not drawn
  for (uint32_t t = kWrongFrom; t <= kReplayTo; t++) {
    h.snap_save(nullptr, t);
    Publish(h, t, Right(t));
    h.run_tick(nullptr, t);
    DeviceReads();
  }
  h.resim_end(nullptr);
  EXPECT_EQ(g_snes->skip_present, 0);
  // The rest up to the tip runs again as live frames.
  for (uint32_t t = kReplayTo + 1; t < kTicks; t++) {
    h.snap_save(nullptr, t);
    Publish(h, t, Right(t));
    h.run_tick(nullptr, t);
    DeviceReads();
  }
  EXPECT_EQ(snes_state_digest(0), right_digest);
  EXPECT_EQ(uint32_t(g_snes->wram[2] | g_snes->wram[3] << 8), right_pad);
  EXPECT_TRUE(std::equal(right_ram.begin(), right_ram.end(), g_snes->wram));
  const std::vector<uint32_t> sound = SoundSince(c0);
  EXPECT_EQ(sound.size(), right_sound.size());
  EXPECT_TRUE(sound == right_sound);
  snes_netplay_rb_reset_for_tests();
  rtl_console_shutdown();
  netplay_services_install(nullptr);
}

}  // namespace
#endif
