// The emulation thread and the audio callback thread on one APU mutex: frames
// run with port traffic, MSU-1 streaming, mod voices and pacing while a fake
// device callback drains the output. Built and run under ThreadSanitizer by
// tools/test (the AudioThreads tests), and as an ordinary test everywhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/audio_output.h"
#include "runtime/console/mod_audio.h"
#include "runtime/services/host_services.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/msu1.h"
#include "tests/support/console_fixture.h"
#include "runtime/console/apu_deferral.h"
#include "tests/runtime/frame/frame_fixture.h"

namespace fs = std::filesystem;

namespace {

// A fake SDL audio device: pulls 256-frame buffers until told to stop.
struct FakeDevice {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  std::atomic<int> peak{0};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      std::vector<int16_t> buf(512);
      while (!stop.load()) {
        g_audio_callback_count.fetch_add(1);
        RtlRenderAudio(buf.data(), 256, 2);
        for (int16_t s : buf) peak.store(std::max(peak.load(), std::abs(int(s))));
        frames.fetch_add(256);
        std::this_thread::yield();
      }
    });
  }
  void join() {
    stop.store(true);
    thread.join();
  }
};

TEST(AudioThreads, EmulationAndTheAudioCallbackShareTheApuMutex) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("audio_threads_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream track(dir / "pack-1.pcm", std::ios::binary);
    for (int i = 0; i < 44100; ++i) {
      const int16_t s = int16_t((i % 100) * 100 - 5000);
      track.write(reinterpret_cast<const char *>(&s), 2).write(reinterpret_cast<const char *>(&s), 2);
    }
  }
  setenv("QUILLON_MSU1", (dir / "pack").c_str(), 1);
  env_switch_reset();
  testing::internal::CaptureStdout();
  msu1_init();
  testing::internal::GetCapturedStdout();

  ConsoleFixture f;
  rtl_apu_observers_clear_for_tests();  // the fixture's recorder would claim every port write
  snes_mod_audio_clear_for_tests();
  RtlSetAudioOutputRate(48000);
  rtl_audio_output_reset();
  std::vector<int16_t> clip(2000);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = int16_t((i % 50) * 400 - 10000);
  const uint32_t id = snes_mod_audio_register_pcm_s16(clip.data(), uint32_t(clip.size()), 22050, 1);
  ASSERT_NE(id, 0u);

  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 3);  // play, repeat

  FakeDevice device;
  device.start();
  g_audio_producer_active = 1;
  g_cpu.master_clock = 0;
  snes_frame_counter = 0;
  rtl_apu_reset_frame_timeline();
  const uint32_t generation = snes_mod_audio_reset_generation();
  int32_t voice = 0;
  constexpr int kFrames = 240;
  for (int frame = 0; frame < kFrames; ++frame) {
    rtl_apu_begin_frame();
    for (int step = 0; step < 4; ++step) {
      g_cpu.master_clock += kSnesClocksPerFrame / 4;
      RtlApuWrite(0x2140 + (step & 3), uint8_t(frame + step));
      (void)f.peek(0x2140 + (step & 3));  // a read syncs the unit under the lock
      rtl_apu_pace_check();
    }
    ++snes_frame_counter;
    EXPECT_TRUE(rtl_apu_finish_frame());
    RtlAudioSetFastForward(frame % 60 == 30);
    if (frame % 10 == 0) voice = snes_mod_audio_play_loop(id, 80, 100, 0);
    if (frame % 10 == 5) snes_mod_audio_set_voice_pitch(voice, 1024 + frame);
    if (frame % 25 == 0) snes_mod_audio_stop_voice(voice);
    if (frame == kFrames / 2) snes_mod_audio_stop_all();
    if (frame % 50 == 0) msu1_write(0x2006, uint8_t(255 - frame));
    (void)msu1_read(0x2000);
  }
  g_audio_producer_active = 0;
  device.join();

  EXPECT_GT(device.frames.load(), 0u);
  EXPECT_GT(device.peak.load(), 0);  // the MSU-1 track and the voices were heard
  EXPECT_NE(snes_mod_audio_reset_generation(), generation);
  EXPECT_LE(dsp_available(f.snes->apu->dsp), kDspRingFrames);

  snes_mod_audio_clear_for_tests();
  msu1_shutdown();
  unsetenv("QUILLON_MSU1");
  env_switch_reset();
  g_apu_frame_time_valid = 0;
  g_cpu.master_clock = 0;
  snes_frame_counter = 0;
  fs::remove_all(dir);
}

TEST(AudioThreads, InterpretedFramesOweAudioCyclesWhileTheCallbackPulls) {
  // The interpreter's deferred catch-ups live on the emulation thread; the
  // callback only ever sees the unit between them, under the lock.
#ifdef TINDRAL_APU_TRAFFIC_PROGRAM
  const std::vector<uint8_t> rom = test_support::ProgramCartridge(TINDRAL_APU_TRAFFIC_PROGRAM, "APU TRAFFIC");
  FrameConsole console(rom);
  ASSERT_TRUE(console.loaded);
  RtlSetAudioOutputRate(48000);
  rtl_audio_output_reset();
  const uint64_t deferred0 = rtl_apu_deferred_flushes();
  FakeDevice device;
  device.start();
  g_audio_producer_active = 1;
  for (int frame = 0; frame < 60; ++frame) {
    console.run(1);
    EXPECT_FALSE(rtl_apu_deferred());
  }
  g_audio_producer_active = 0;
  device.join();
  EXPECT_GT(rtl_apu_deferred_flushes(), deferred0);
  EXPECT_GT(device.frames.load(), 0u);
  EXPECT_GT(device.peak.load(), 0);  // the sound program's voice was heard
#else
  GTEST_SKIP() << "ca65/ld65 were not found when the tests were configured";
#endif
}

}  // namespace
