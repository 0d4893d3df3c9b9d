// The fixed-step clock's arithmetic, the display-rate rule, the frame-skip
// rule, the letterbox rectangle, the borderless hit test and the restart's
// argument order. Times are injected; nothing here reads a clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/loop/frame_clock.h"
#include "host/loop/host_session.h"
#include "host/loop/relaunch.h"
#include "host/video/letterbox.h"

namespace {

constexpr double kHz = 60.098811862;
constexpr double kPeriod = 1.0 / kHz;  // 16.639 ms

TEST(FrameClock, ResetReplacesBadRatesAndClearsCounters) {
  SnesHostClock c{};
  c.simulations = 9;
  snes_host_clock_reset(&c, 5.0, -5, 0);
  EXPECT_EQ(c.simulation_hz, kHz);
  EXPECT_EQ(c.presentation_hz, 60.0);
  EXPECT_EQ(c.next_simulation, 5.0);
  EXPECT_EQ(c.next_presentation, 5.0);
  EXPECT_EQ(c.simulations, 0u);
  snes_host_clock_reset(&c, 0, std::nan(""), std::numeric_limits<double>::infinity());
  EXPECT_EQ(c.simulation_hz, kHz);
  EXPECT_EQ(c.presentation_hz, 60.0);
}

TEST(FrameClock, SimulationDoneKeepsTheScheduleOrDropsTheBacklog) {
  struct Case {
    double late;  // seconds after the deadline the frame ends
    bool keep;
    double expect_next;  // relative to the old deadline (10.0)
  } cases[] = {
      {0.005, false, kPeriod},         // 5 ms late: one period on
      {0.020, false, 0.020 + kPeriod},  // 20 ms late: now + one period
      {0.020, true, kPeriod},           // keep schedule: stays on it
      {-0.004, false, kPeriod},         // early
  };
  for (const Case &k : cases) {
    SnesHostClock c{};
    snes_host_clock_reset(&c, 10.0, kHz, 60);
    EXPECT_FALSE(snes_host_clock_simulation_due(&c, 9.999));
    EXPECT_TRUE(snes_host_clock_simulation_due(&c, 10.0));
    snes_host_clock_simulation_done(&c, 10.0 + k.late, k.keep, 1.0);
    EXPECT_NEAR(c.next_simulation - 10.0, k.expect_next, 1e-12) << k.late << " " << k.keep;
    EXPECT_EQ(c.simulations, 1u);
  }
  SnesHostClock c{};
  snes_host_clock_reset(&c, 0, kHz, 60);
  snes_host_clock_simulation_done(&c, 0, false, 2.0);  // a frame of two periods
  EXPECT_NEAR(c.next_simulation, 2 * kPeriod, 1e-12);
}

TEST(FrameClock, PresentationDoneCountsMissedSlots) {
  SnesHostClock c{};
  snes_host_clock_reset(&c, 0, kHz, 120);
  double p = 1.0 / 120;
  snes_host_clock_presentation_done(&c, 2.5 * p);
  EXPECT_EQ(c.presentations_missed, 2u);
  EXPECT_EQ(c.presentations, 1u);
  EXPECT_NEAR(c.next_presentation, 3 * p, 1e-12);
  snes_host_clock_presentation_done(&c, 0);  // early: one period on, nothing missed
  EXPECT_NEAR(c.next_presentation, 4 * p, 1e-12);
  EXPECT_EQ(c.presentations_missed, 2u);
}

// A match's schedule: a tick the peers hold back stays due (its deadline
// does not move), so the lost time is counted in whole periods behind and run
// back to back; a hold meant to slow this side moves the schedule by exactly
// its length; lateness past the bound is let go.
TEST(FrameClock, AMatchKeepsItsScheduleWhileThePeersHoldATick) {
  SnesHostClock c{};
  snes_host_clock_reset(&c, 10.0, kHz, 60);
  struct Behind {
    double now;
    int periods;
  } const behind[] = {{9.0, 0}, {10.0, 0}, {10.0 + 0.99 * kPeriod, 0}, {10.0 + 1.01 * kPeriod, 1},
                      {10.0 + 2.5 * kPeriod, 2}, {10.05, 3}};  // 50 ms: 3.005 periods
  for (const Behind &b : behind) EXPECT_EQ(snes_host_clock_periods_behind(&c, b.now), b.periods) << b.now;
  // 30 ms waited for a peer: the deadline stands, well within a bound of six periods (99.8 ms).
  snes_host_clock_bound_backlog(&c, 10.030, 6.0);
  EXPECT_EQ(c.next_simulation, 10.0);
  // A pacing hold of 6 ms moves it by 6 ms; a hold of nothing or less does not move it.
  snes_host_clock_hold(&c, 0.006);
  EXPECT_NEAR(c.next_simulation, 10.006, 1e-12);
  snes_host_clock_hold(&c, 0);
  snes_host_clock_hold(&c, -1);
  EXPECT_NEAR(c.next_simulation, 10.006, 1e-12);
  // Three seconds cut: only the last six periods are kept to catch up.
  snes_host_clock_bound_backlog(&c, 13.0, 6.0);
  EXPECT_NEAR(c.next_simulation, 13.0 - 6 * kPeriod, 1e-12);
  EXPECT_EQ(snes_host_clock_periods_behind(&c, 13.0 + kPeriod / 2), 6);
}

TEST(FrameClock, AlphaAndNextDeadline) {
  SnesHostClock c{};
  snes_host_clock_reset(&c, 0, 50, 100);
  c.next_simulation = 0.02;
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 0.01), 0.5);
  EXPECT_EQ(snes_host_clock_alpha(&c, -1), 0.0);
  EXPECT_EQ(snes_host_clock_alpha(&c, 1), 1.0);
  c.next_presentation = 0.015;
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 0.015);
  c.next_simulation = std::nan("");
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 0.015);
}

TEST(FrameClock, DisplayRates) {
  EXPECT_EQ(snes_host_presentation_hz(0, 59.9), 59.9);
  EXPECT_EQ(snes_host_presentation_hz(0, 500), 360.0);
  EXPECT_EQ(snes_host_presentation_hz(144, 60), 144.0);
  EXPECT_EQ(snes_host_presentation_hz(75, 0.5), 60.0);
  EXPECT_EQ(snes_host_presentation_hz(0, std::nan("")), 60.0);
  for (double v : {0.0, 60.0, 90.0, 120.0, 144.0, 165.0, 240.0, 360.0}) EXPECT_TRUE(snes_host_valid_fps(v)) << v;
  for (double v : {30.0, 75.0, 59.94}) EXPECT_FALSE(snes_host_valid_fps(v)) << v;
}

TEST(FrameClock, ThirtyMillisecondsLateSkipsOnePresent) {
  // 30 ms is within four periods (66.6 ms): one skip, then the next late frame presents.
  EXPECT_TRUE(snes_host_frame_skip_due(0.030, kHz, false));
  EXPECT_FALSE(snes_host_frame_skip_due(0.030, kHz, true));
  EXPECT_FALSE(snes_host_frame_skip_due(0.070, kHz, false));  // too late: the backlog is dropped instead
  EXPECT_FALSE(snes_host_frame_skip_due(0.0, kHz, false));
  EXPECT_FALSE(snes_host_frame_skip_due(-0.002, kHz, false));
}

TEST(FrameClock, StallGuardMeasuresFromThePreviousIterationsEnd) {
  EXPECT_FALSE(snes_host_stalled(0, 100.0));  // no previous iteration
  EXPECT_FALSE(snes_host_stalled(10.0, 10.04));
  EXPECT_TRUE(snes_host_stalled(10.0, 10.06));
}

TEST(FrameClock, DevicesAreAskedAtMostOnceAMillisecond) {
  struct Case {
    double previous, now;
    bool due;
  } cases[] = {
      {0, 5.0, true},             // never asked
      {5.0, 5.0004, false},       // an unpaced frame later
      {5.0, 5.00099, false},
      {5.0, 5.00101, true},       // a millisecond on
      {5.0, 5.0166, true},        // a paced frame later
      {5.0, 4.9, true},           // the clock went back
  };
  for (const Case &c : cases)
    EXPECT_EQ(snes_host_device_poll_due(c.previous, c.now), c.due) << c.previous << " -> " << c.now;
}

TEST(Letterbox, Cases) {
  struct Case {
    int w, h, ow, oh, aspect;
    bool ignore;
    HostRect want;
  } cases[] = {
      {256, 224, 1920, 1080, 0, false, {240, 0, 1440, 1080}},
      {256, 224, 1024, 900, 1, false, {0, 0, 1024, 900}},  // 4-row gap below one source row: filled
      {256, 224, 1024, 768, 0, false, {0, 0, 1024, 768}},
      {256, 224, 1280, 720, 2, false, {280, 0, 720, 720}},  // 1:1: a square picture
      {256, 224, 1920, 1080, 0, true, {0, 0, 1920, 1080}},
      {256, 224, 1, 0, 0, false, {0, 0, 1, 1}},
      {256, 224, 1920, 1080, 7, false, {240, 0, 1440, 1080}},  // unknown aspect reads as 4:3
  };
  for (const Case &k : cases) {
    HostRect r = HostLetterbox(k.w, k.h, k.ow, k.oh, k.aspect, k.ignore);
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}), std::vector<int>({k.want.x, k.want.y, k.want.w, k.want.h}))
        << k.ow << "x" << k.oh << " aspect " << k.aspect;
  }
}

TEST(Letterbox, HitTestBorders) {
  EXPECT_EQ(HostHitTestAt(5, 5, 640, 480, false, false), kHitResizeTopLeft);
  EXPECT_EQ(HostHitTestAt(300, 5, 640, 480, false, false), kHitResizeTop);
  EXPECT_EQ(HostHitTestAt(630, 5, 640, 480, false, false), kHitResizeTopRight);
  EXPECT_EQ(HostHitTestAt(5, 470, 640, 480, false, false), kHitResizeBottomLeft);
  EXPECT_EQ(HostHitTestAt(300, 460, 640, 480, false, false), kHitResizeBottom);
  EXPECT_EQ(HostHitTestAt(620, 479, 640, 480, false, false), kHitResizeBottomRight);
  EXPECT_EQ(HostHitTestAt(19, 200, 640, 480, false, false), kHitResizeLeft);
  EXPECT_EQ(HostHitTestAt(20, 200, 640, 480, false, false), kHitNormal);
  EXPECT_EQ(HostHitTestAt(620, 200, 640, 480, false, false), kHitResizeRight);
  EXPECT_EQ(HostHitTestAt(300, 200, 640, 480, false, true), kHitDraggable);
  EXPECT_EQ(HostHitTestAt(5, 5, 640, 480, true, true), kHitNormal);
}

TEST(Relaunch, ArgumentOrder) {
  HostRelaunch r{};
  r.requested = true;
  std::snprintf(r.rom_path, sizeof r.rom_path, "/games/t.sfc");
  std::snprintf(r.resume_path, sizeof r.resume_path, "saves/resume.sav");
  const char *argv[16];
  auto args = [&](const char *config) {
    int n = quillon_relaunch_arguments(&r, config, argv, 16);
    EXPECT_EQ(argv[n], nullptr);
    return std::vector<std::string>(argv, argv + n);
  };
  r.resume = true;  // after the in-game launcher
  EXPECT_EQ(args("/c/config.ini"), (std::vector<std::string>{"--no-launcher", "--config", "/c/config.ini",
                                                              "--resume-state", "saves/resume.sav", "--rom",
                                                              "/games/t.sfc"}));
  EXPECT_EQ(args(nullptr),
            (std::vector<std::string>{"--no-launcher", "--resume-state", "saves/resume.sav", "--rom", "/games/t.sfc"}));
  r.resume = false;  // return to the lobby
  r.open_launcher = true;
  EXPECT_EQ(args(nullptr), (std::vector<std::string>{"--launcher", "--rom", "/games/t.sfc"}));
}

}  // namespace
