// The catch-up skip statistics: a window of at least 5 s with 60 or more
// skipped pictures reports them, and a slow average drawn frame shows the
// on-screen line at most once every 30 s.
#include <gtest/gtest.h>

#include <string>

#include "host/host_api.h"
#include "netplay/host_netplay_frame.h"
#include "overlays/osd.h"

#include <SDL3/SDL.h>
#include <cstdlib>

namespace {

uint64_t g_now = 0;
uint64_t Now() { return g_now; }
uint32_t Now32() { return uint32_t(g_now); }

// The toast shown now (a passed toast is let go first).
std::string Toast() {
  snes_osd_needs_present();
  return snes_osd_toast_text();
}

class FrameSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_frame_reset_for_tests();
    netplay_frame_set_skip_clock(Now);
    snes_osd_reset();
    SnesOsdClock clock{};
    clock.ticks_ms = Now32;
    snes_osd_set_clock(&clock);
    g_now = 100000;
    g_simulation_hz = 60.0;
  }
  void TearDown() override {
    netplay_frame_set_skip_clock(nullptr);
    snes_osd_set_clock(nullptr);
    snes_osd_reset();
    netplay_frame_reset_for_tests();
  }
  // One window: `skipped` skipped pictures and `drawn` drawn frames of `ms` each over 5 s.
  std::string Window(int skipped, int drawn, double ms) {
    testing::internal::CaptureStderr();
    NetplayNoteFrameSkip(0, ms / 1000.0);  // opens the window
    for (int i = 0; i < skipped; i++) NetplayNoteFrameSkip(1, 0);
    for (int i = 1; i < drawn; i++) NetplayNoteFrameSkip(0, ms / 1000.0);
    g_now += 5000;
    NetplayNoteFrameSkip(0, ms / 1000.0);  // closes it
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(FrameSkip, ASlowPcIsToldOnScreenAtMostEvery30Seconds) {
  // 850 / 60 = 14.2 ms: a drawn frame of 15 ms is this PC's fault.
  std::string err = Window(60, 100, 15.0);
  EXPECT_NE(err.find("snes_netplay: frame_skip 60 pictures skipped in 5000 ms to keep up with the host (drawn frame avg "
                     "15.0 ms: this PC is not holding 60 fps)"),
            std::string::npos)
      << err;
  EXPECT_EQ(Toast(), "Slow PC: skipping frames to keep up with the host");
  // The next window within 30 s logs but does not show the line again.
  g_now += 4000;  // the toast of 4 s is over
  err = Window(70, 100, 16.0);
  EXPECT_NE(err.find("frame_skip 70 pictures"), std::string::npos) << err;
  EXPECT_EQ(Toast(), "");
  g_now += 30000;
  Window(60, 100, 16.0);
  EXPECT_EQ(Toast(), "Slow PC: skipping frames to keep up with the host");
}

TEST_F(FrameSkip, FewSkipsOrFastFramesShowNothing) {
  std::string err = Window(59, 100, 20.0);
  EXPECT_EQ(err.find("frame_skip"), std::string::npos) << err;
  err = Window(80, 100, 5.0);
  EXPECT_NE(err.find("(drawn frame avg 5.0 ms: uneven arrival of the host's frames)"), std::string::npos) << err;
  EXPECT_EQ(Toast(), "");
}

}  // namespace

namespace {

// SDL's three parts started for a session under the dummy drivers.
TEST(HostSdl, StartsTheSessionsPartsOnce) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_host_ensure_sdl(), 0);
  EXPECT_EQ(snes_host_ensure_sdl(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_host: SDL session init ok: video=dummy audio=dummy"), std::string::npos) << err;
  EXPECT_EQ(err.find("init ok"), err.rfind("init ok"));  // the second call found them running
  SDL_Quit();
}

}  // namespace
