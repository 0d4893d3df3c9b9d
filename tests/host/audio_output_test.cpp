// Sound output: the callback's cushion and block rules driven directly with a
// fake ring, the volume, the timeline reset, the high water that the throttle
// in RtlApuUnlock uses, and the callback racing the emulation thread.
#include "host/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <SDL3/SDL.h>

#include "host/base/die.h"
#include "host/config/config.h"
#include "runtime/services/host_services.h"

namespace {

// A ring of native samples; the fake renderer takes one native sample per
// device frame (the tests run the device at the native rate unless noted) and
// writes a counter so the output shows which samples it played.
struct FakeRing {
  static inline int level = 0;
  static inline int16_t next = 1;
  static inline int renders = 0;
  static int Available() { return level; }
  static void Render(int16_t *out, int frames, int) {
    renders++;
    for (int i = 0; i < frames; i++) {
      out[2 * i] = next;
      out[2 * i + 1] = int16_t(-next);
      next++;
    }
    level = level > frames ? level - frames : 0;
  }
};

class AudioOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRing::level = 0;
    FakeRing::next = 1;
    FakeRing::renders = 0;
    HostAudioSource src{&FakeRing::Available, &FakeRing::Render, nullptr};
    quillon_host_set_audio_source(&src);
    AudioSetMixerVolume(128);
    AudioOutputPrepare(32040);  // 534 frames a block
  }
  void TearDown() override {
    quillon_host_set_audio_source(nullptr);
    CloseAudioOutput();
  }
  std::vector<int16_t> Fill(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2, 0x7777);
    AudioOutputFill(reinterpret_cast<uint8_t *>(out.data()), frames * 4);
    return out;
  }
  static bool Silent(const std::vector<int16_t> &v) {
    for (int16_t s : v)
      if (s) return false;
    return true;
  }
};

TEST(AudioOutputMath, BlockSizeAndVolume) {
  EXPECT_EQ(AudioFramesPerBlock(48000), 800);
  EXPECT_EQ(AudioFramesPerBlock(44100), 735);
  EXPECT_EQ(AudioFramesPerBlock(32040), 534);
  EXPECT_EQ(AudioFramesPerBlock(22050), 368);  // 367.5 rounds up
  struct {
    int volume, mixer;
  } cases[] = {{0, 0}, {55, 70}, {100, 128}, {50, 64}, {5, 6}, {-3, 0}, {130, 128}};
  for (auto c : cases) EXPECT_EQ(AudioMixerVolume(c.volume), c.mixer) << c.volume;
}

TEST_F(AudioOutput, SilenceUntilTheCushionThenRendering) {
  FakeRing::level = 2135;  // one short of the 2,136-sample cushion
  EXPECT_TRUE(Silent(Fill(534)));
  EXPECT_EQ(g_audio_underflow_blocks, 1u);
  EXPECT_FALSE(g_audio_primed);
  EXPECT_EQ(FakeRing::renders, 0);

  FakeRing::level = 2136 + 1068;
  auto out = Fill(534);
  EXPECT_TRUE(g_audio_primed);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2 * 533], 534);
  // Primed, it keeps rendering below the cushion until the ring runs dry.
  out = Fill(534);
  EXPECT_EQ(out[0], 535);
  EXPECT_EQ(g_audio_underflow_blocks, 1u);
  EXPECT_EQ(FakeRing::level, 2136 + 1068 - 2 * 534);
}

TEST_F(AudioOutput, ADryRingUnprimesAndDeepensTheCushionByABlock) {
  FakeRing::level = 2136;
  for (int i = 0; i < 3; i++) Fill(534);
  EXPECT_TRUE(g_audio_primed);
  EXPECT_EQ(FakeRing::level, 534);
  Fill(534);  // the fourth block leaves the ring empty
  EXPECT_FALSE(g_audio_primed);
  EXPECT_EQ(g_audio_prefill, 2136u + 534);
  EXPECT_EQ(g_audio_high_water.load(), int(2136 + 534 + 2048));
  // Playback resumes only once the ring holds the new cushion.
  FakeRing::level = 2136 + 100;
  EXPECT_TRUE(Silent(Fill(534)));
  FakeRing::level = 2670;
  EXPECT_FALSE(Silent(Fill(534)));
}

TEST_F(AudioOutput, LargeDeviceRequestsRaiseCushionAndHighWater) {
  AudioOutputPrepare(48000);  // 800 frames a block
  EXPECT_EQ(g_audio_prefill, 2136u);
  EXPECT_EQ(g_audio_high_water.load(), 4096);
  Fill(2048);
  EXPECT_EQ(g_audio_request_max, 2048u);
  EXPECT_EQ(g_audio_prefill, 2048u + 800);
  EXPECT_EQ(g_audio_high_water.load(), int(2848 + 2048));
  Fill(1024);  // smaller: nothing changes
  EXPECT_EQ(g_audio_prefill, 2848u);
  Fill(4000);  // capped
  EXPECT_EQ(g_audio_prefill, 4608u);
  EXPECT_EQ(g_audio_high_water.load(), 4608 + 2048);
  EXPECT_EQ(g_audio_callback_count.load(), 3u);
}

TEST_F(AudioOutput, RequestsSmallerThanABlockContinueInsideIt) {
  FakeRing::level = 4000;
  auto a = Fill(100), b = Fill(500);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(b[0], 101);
  EXPECT_EQ(b[2 * 433], 534);  // the first block ends inside the second request
  EXPECT_EQ(b[2 * 434], 535);
  EXPECT_EQ(FakeRing::renders, 2);
}

TEST_F(AudioOutput, VolumeScalesTheBlock) {
  struct {
    int setting;
    int16_t expect_first;
  } cases[] = {{100, 1000}, {55, 546}, {0, 0}};  // 1000 * 70 / 128 = 546.875
  for (auto c : cases) {
    SetUp();
    FakeRing::next = 1000;
    FakeRing::level = 3000;
    AudioSetMixerVolume(AudioMixerVolume(c.setting));
    auto out = Fill(534);
    EXPECT_NEAR(out[0], c.expect_first, 1) << c.setting;
    EXPECT_NEAR(out[1], -c.expect_first, 1) << c.setting;
    if (c.setting == 0) {
      EXPECT_TRUE(Silent(out));
    }
  }
}

TEST_F(AudioOutput, TimelineResetDropsTheBlockAndWaitsForTheCushion) {
  FakeRing::level = 3000;
  Fill(100);
  ASSERT_TRUE(g_audio_primed);
  ResetAudioTimeline();
  EXPECT_FALSE(g_audio_primed);
  FakeRing::level = 2000;  // below the cushion: the rest of the old block is not played
  EXPECT_TRUE(Silent(Fill(534)));
  FakeRing::level = 2136;
  auto out = Fill(10);
  EXPECT_EQ(out[0], 535);  // a fresh block from the ring
}

// A silence is put down, whole, to what held the producer as the ring ran
// dry: holding a due tick for the peers, behind its schedule (or replaying a
// correction, also inside a wait for the peers), or neither;
// what the producer says once the silence runs changes nothing of it. The
// silence before the first sound and after a timeline reset is nobody's.
struct SilenceClock {
  static inline double now = 0;
  static double Now() { return now; }
};

TEST_F(AudioOutput, ASilenceIsPutDownWholeToWhatHeldTheProducerAsItRanDry) {
  struct Case {
    const char *name;
    bool waiting;
    bool correcting;
    double late_after;  // against the clock's 100 s
    int cause;
  } const cases[] = {
      {"holding a due tick for the peers", true, false, 99.0, kSilenceWaitingForPeers},
      {"a second behind its schedule", false, false, 99.0, kSilenceBehindSchedule},
      {"within its schedule", false, false, 101.0, kSilenceOnSchedule},
      {"keeping no schedule", false, false, 0.0, kSilenceOnSchedule},
      {"replaying a correction within its schedule", false, true, 101.0, kSilenceBehindSchedule},
      {"replaying a correction the wait's end began", true, true, 101.0, kSilenceBehindSchedule},
  };
  SilenceClock::now = 100.0;
  AudioSetSilenceClock(SilenceClock::Now);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AudioNoteProducerWaiting(false);
    AudioNoteProducerCorrecting(false);
    AudioNoteProducerLateAfter(0);
    EXPECT_TRUE(Silent(Fill(534 * 2)));  // before the first sound
    FakeRing::level = 2136;
    AudioNoteProducerWaiting(c.waiting);
    AudioNoteProducerCorrecting(c.correcting);
    AudioNoteProducerLateAfter(c.late_after);
    for (int i = 0; i < 4; i++) Fill(534);  // the fourth block empties the ring
    ASSERT_FALSE(g_audio_primed);
    AudioNoteProducerWaiting(!c.waiting);
    AudioNoteProducerCorrecting(!c.correcting);
    AudioNoteProducerLateAfter(c.late_after > 0 ? 200.0 - c.late_after : 50.0);
    EXPECT_TRUE(Silent(Fill(534 * 3)));
    for (int k = 0; k < kSilenceCauses; k++)
      EXPECT_EQ(AudioSilentFrames(k), k == c.cause ? 534u * 3 : 0u) << "cause " << k;
    FakeRing::level = 2670;  // the deeper cushion: playing again
    EXPECT_FALSE(Silent(Fill(534)));
    ResetAudioTimeline();
    FakeRing::level = 0;
    EXPECT_TRUE(Silent(Fill(534 * 2)));  // after a reset: nobody's
    for (int k = 0; k < kSilenceCauses; k++) EXPECT_EQ(AudioSilentFrames(k), k == c.cause ? 534u * 3 : 0u);
  }
  AudioNoteProducerWaiting(false);
  AudioNoteProducerCorrecting(false);
  AudioNoteProducerLateAfter(0);
  AudioSetSilenceClock(nullptr);
}

// A pacing clock whose every sleep lets the device drain some samples.
struct Clock {
  static inline uint64_t now = 0;
  static inline int drain = 100;
  static uint64_t Now() { return now; }
  static void Sleep() {
    now++;
    FakeRing::level -= drain;
  }
};

// The throttle in RtlApuUnlock works against the high water that the callback raised.
TEST_F(AudioOutput, ThrottleHoldsTheProducerAtTheRaisedHighWater) {
  Clock::now = 0;
  HostPacingClock clock{&Clock::Now, &Clock::Sleep};
  host_set_pacing_clock(&clock);
  host_set_ring_available_fn(&FakeRing::Available);
  AudioOutputPrepare(48000);
  Fill(2048);
  ASSERT_EQ(g_audio_high_water.load(), 4896);
  FakeRing::level = 5300;
  g_audio_producer_active = 1;
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(FakeRing::level, 5300);  // the inner unlock never waits
  RtlApuUnlock();
  EXPECT_EQ(FakeRing::level, 4800);  // waited until at or below 4,896
  EXPECT_EQ(Clock::now, 5u);
  g_audio_producer_active = 0;
  host_set_ring_available_fn(nullptr);
  host_set_pacing_clock(nullptr);
}

int s_thread_ring = 0;  // guarded by the APU mutex

// Real 1 ms sleeps, but the 0.25 s give-up only after 25,000 of them: a busy
// machine that keeps the device thread waiting does not end the pacing early.
struct SlowClock {
  static inline uint64_t sleeps = 0;
  static uint64_t Now() { return sleeps / 100; }
  static void Sleep() {
    sleeps++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A device that stops pulling holds the producer for 0.25 s once; it is held
// again only after the callback has run.
TEST_F(AudioOutput, AStalledDeviceHoldsTheProducerOnceUntilTheCallbackRuns) {
  Clock::now = 0;
  Clock::drain = 0;
  HostPacingClock clock{&Clock::Now, &Clock::Sleep};
  host_set_pacing_clock(&clock);
  host_set_ring_available_fn(&FakeRing::Available);
  FakeRing::level = 9000;
  g_audio_producer_active = 1;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(Clock::now, 250u);
  EXPECT_EQ(g_audio_consumer_stalled, 1);
  g_audio_producer_active = 1;  // the next frame
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(Clock::now, 250u);  // no second wait
  Fill(16);                     // the device pulled once
  FakeRing::level = 9000;
  g_audio_producer_active = 1;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(Clock::now, 500u);
  g_audio_producer_active = 0;
  g_audio_consumer_stalled = 0;
  Clock::drain = 100;
  host_set_ring_available_fn(nullptr);
  host_set_pacing_clock(nullptr);
}

// The device thread pulls blocks while the emulation thread feeds the ring and
// changes the volume; the throttle keeps the ring near the high water.
TEST(HostAudioThreads, CallbackAgainstTheEmulationThread) {
  struct Source {
    static int Available() { return s_thread_ring; }
    static void Render(int16_t *out, int frames, int) {
      for (int i = 0; i < 2 * frames; i++) out[i] = 100;
      s_thread_ring = s_thread_ring > frames ? s_thread_ring - frames : 0;
    }
  };
  HostPacingClock clock{&SlowClock::Now, &SlowClock::Sleep};
  host_set_pacing_clock(&clock);
  HostAudioSource src{&Source::Available, &Source::Render, nullptr};
  quillon_host_set_audio_source(&src);
  host_set_ring_available_fn(&Source::Available);
  AudioOutputPrepare(32040);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    std::vector<uint8_t> buf(1024 * 4);
    while (!stop.load()) AudioOutputFill(buf.data(), int(buf.size()));
  });
  int worst = 0;
  g_audio_producer_active = 1;
  for (int frame = 0; frame < 400; frame++) {
    RtlApuLock();
    s_thread_ring += 534;
    RtlApuUnlock();
    if (frame % 50 == 0) AudioSetMixerVolume(frame % 100 ? 64 : 128);
    RtlApuLock();
    worst = std::max(worst, s_thread_ring - g_audio_high_water.load());
    RtlApuUnlock();
  }
  g_audio_producer_active = 0;
  stop = true;
  device.join();
  EXPECT_LE(worst, 0);
  EXPECT_EQ(g_audio_consumer_stalled, 0);
  EXPECT_GT(g_audio_callback_count.load(), 0u);
  host_set_pacing_clock(nullptr);
  host_set_ring_available_fn(nullptr);
  quillon_host_set_audio_source(nullptr);
  CloseAudioOutput();
}

// A fatal error after the sound device opened: the device's callback is
// stopped before exit handlers and static destructors run, so nothing it reads
// is freed under it (SDL's dummy device calls back on its own thread).
void DieWithTheDeviceRunning() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  static HostAudioSource src{&FakeRing::Available, &FakeRing::Render, nullptr};
  quillon_host_set_audio_source(&src);
  g_config.audio_freq = 32000;
  if (!SDL_Init(SDL_INIT_AUDIO) || !OpenAudioOutput()) {
    std::fprintf(stderr, "no audio device\n");
    std::_Exit(5);
  }
  for (int i = 0; i < 500 && g_audio_callback_count.load() == 0; i++) SDL_Delay(2);
  std::atexit([] {
    const unsigned before = g_audio_callback_count.load();
    SDL_Delay(60);
    std::fprintf(stderr, "stream=%s callbacks_after=%u\n", g_audio_stream ? "open" : "closed",
                 g_audio_callback_count.load() - before);
  });
  Die("drill");
}

TEST(AudioOutputDeathTest, DieStopsTheDeviceBeforeExitHandlers) {
  EXPECT_EXIT(DieWithTheDeviceRunning(), ::testing::ExitedWithCode(1),
              "Error: drill\nstream=closed callbacks_after=0");
}

}  // namespace
