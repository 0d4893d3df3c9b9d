#include "runtime/translated/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/translated/shadow_stack.h"
#include "runtime/console/snes.h"

namespace {

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms; }

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watchdog_reset();
    shadow_stack_reset();
    cpu_state_init(&g_cpu, wram.data());
    snes_frame_counter = 1;
    g_fake_ms = 1000;
    watchdog_set_clock(fake_clock);
  }
  void TearDown() override {
    watchdog_reset();
    shadow_stack_reset();
    snes_frame_counter = 0;
  }
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
};

TEST_F(WatchdogTest, RefreshChargeArithmetic) {
  struct Step {
    uint64_t advance;     // master clocks the CPU spends before the charge
    uint64_t charged;     // refresh clocks the charge adds
    uint64_t phase_after;
  };
  g_cpu.master_clock = 5000;
  snes_refresh_charge();  // not started: baseline only
  EXPECT_EQ(g_refresh_charged_upto, 5000u);
  EXPECT_EQ(g_cpu.master_clock, 5000u);
  const Step steps[] = {
      {1363, 0, 1363},          // just short of a line
      {1, 40, 0},               // the line completes
      {1364 * 3 + 5, 120, 5},   // three lines and a bit
      {1359, 40, 0},            // the bit plus this completes a line
      {5588308, 0, 0},          // a gap of 4,097 lines or more is not charged
      {0, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "advance " << s.advance);
    g_cpu.master_clock += s.advance;
    const uint64_t before = g_cpu.master_clock;
    snes_refresh_charge();
    EXPECT_EQ(g_cpu.master_clock - before, s.charged);
    EXPECT_EQ(s_refresh_phase, s.phase_after);
    EXPECT_EQ(g_refresh_charged_upto, g_cpu.master_clock);
  }
  // A load that set the clock back is a new baseline.
  g_cpu.master_clock = 100;
  snes_refresh_state_set(7, 90000);
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 100u);
  EXPECT_EQ(g_refresh_charged_upto, 100u);
  uint64_t phase = 1, upto = 1;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 7u);
  EXPECT_EQ(upto, 100u);
  snes_refresh_state_get(nullptr, nullptr);

  // After an exemption the time since the last charge is never charged.
  g_cpu.master_clock += 1364 * 10;
  snes_refresh_exempt();
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 100u + 13640);
  // WatchdogCheck charges too.
  g_cpu.master_clock += 1364 - 7;
  WatchdogCheck();
  EXPECT_EQ(g_cpu.master_clock, 100u + 13640 + 1357 + 40);
}

// Calls WatchdogCheck the number of times one time sample takes.
void one_sample() {
  for (int i = 0; i < 10000; ++i) WatchdogCheck();
}

TEST_F(WatchdogTest, TimeIsSampledEveryTenThousandCallsAndFiveSecondsDoNotTrip) {
  WatchdogFrameStart();
  EXPECT_EQ(g_frame_start_clock, 1000u);
  g_fake_ms = 1000 + 5000;  // exactly five seconds
  one_sample();
  EXPECT_FALSE(g_watchdog_tripped);
  EXPECT_EQ(g_watchdog_counter, 0u);
  g_fake_ms = 1000 + 5001;
  for (int i = 0; i < 9999; ++i) WatchdogCheck();  // not yet sampled
  EXPECT_FALSE(g_watchdog_tripped);
  testing::internal::CaptureStderr();
  // No recovery point around this frame: the trip is reported and recorded, nothing is thrown.
  EXPECT_NO_THROW(WatchdogCheck());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("=== WATCHDOG: Frame 1 exceeded 5.0s ==="), std::string::npos) << err;  // 5.001 s
  EXPECT_TRUE(g_watchdog_tripped);
  EXPECT_FALSE(g_watchdog_enabled);
  one_sample();  // disabled for the rest of the frame: no second trip
}

TEST_F(WatchdogTest, TripInsideTheRecoveryPointThrowsToIt) {
  bool reached_after = false;
  static bool *after = nullptr;
  after = &reached_after;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(watchdog_run_frame([] {
    g_fake_ms += 5001;
    for (int i = 0; i < 10000; ++i) WatchdogCheck();
    *after = true;
  }));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(reached_after);
}

TEST_F(WatchdogTest, NeverTripsOnTheFirstFrameAfterAReset) {
  snes_frame_counter = 0;
  WatchdogFrameStart();
  g_fake_ms += 60000;
  one_sample();
  one_sample();
  EXPECT_FALSE(g_watchdog_tripped);
  EXPECT_EQ(watchdog_frame_calls(), 0u);
}

struct Guard {
  bool *destroyed;
  ~Guard() { *destroyed = true; }
};
bool g_guard_destroyed = false;
bool g_frame_finished = false;
int g_recovery_calls = 0;

// A frame whose translated code never ends: nested translated levels, a pending
// tail-call context and an open interrupt context when the watchdog fires.
void stuck_frame() {
  Guard guard{&g_guard_destroyed};
  g_cpu.s = 0x1FF0;
  RecompStackPush("main_loop");
  RecompStackPush("wait_for_flag");
  cpu_tailcall_inherit_return_context(0x1FF0, 2);
  cpu_interrupt_context_enter();
  for (;;) {
    g_fake_ms += 1;  // one millisecond per check: trips after 5,001 ms
    WatchdogCheck();
  }
  g_frame_finished = true;
}

TEST_F(WatchdogTest, TripReturnsToTheRecoveryPointWithFrameStartState) {
  ASSERT_TRUE(watchdog_add_recovery_hook([] { ++g_recovery_calls; }));
  snes_frame_counter = 42;
  wram[0x100] = 7;
  RecompStackPush("left_over_from_last_frame");
  testing::internal::CaptureStderr();
  const bool tripped = watchdog_run_frame(stuck_frame);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(tripped);
  EXPECT_FALSE(g_frame_finished);
  EXPECT_TRUE(g_guard_destroyed);  // the stuck frame was unwound, destructors ran
  EXPECT_EQ(g_recovery_calls, 1);
  EXPECT_TRUE(g_watchdog_tripped);
  EXPECT_FALSE(g_watchdog_enabled);
  // Everything a frame start resets is back at its frame-start value.
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, nullptr));
  EXPECT_FALSE(cpu_interrupt_context_active());

  EXPECT_EQ(err.find("\n=== WATCHDOG: Frame 42 exceeded 10.0s ===\nGame mode: 7 | WatchdogCheck calls: 10000\n"
                     "Call stack (most recent first):\n  [0] wait_for_flag\n  [1] main_loop\n\n"
                     "=== stack-balance auditor: disabled ===\n"),
            0u)
      << err;

  // The next frame runs normally.
  g_frame_finished = false;
  EXPECT_FALSE(watchdog_run_frame([] { WatchdogCheck(); }));
  EXPECT_FALSE(g_watchdog_tripped);
  EXPECT_TRUE(g_watchdog_enabled);
}

TEST_F(WatchdogTest, TripReportWithAnEmptyStack) {
  testing::internal::CaptureStderr();
  const bool tripped = watchdog_run_frame([] {
    RecompStackPush("gone");
    RecompStackPop();
    g_fake_ms += 6000;
    for (;;) WatchdogCheck();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tripped);
  EXPECT_NE(err.find("  (empty — last was (none))\n"), std::string::npos) << err;
}

TEST_F(WatchdogTest, DefaultClockIsMonotonicMilliseconds) {
  watchdog_set_clock(nullptr);
  const uint64_t a = watchdog_now_ms();
  const uint64_t b = watchdog_now_ms();
  EXPECT_LE(a, b);
  EXPECT_FALSE(watchdog_run_frame(nullptr));
  EXPECT_TRUE(g_watchdog_enabled);
  for (int i = 0; i < 8; ++i) watchdog_add_recovery_hook([] {});
  EXPECT_FALSE(watchdog_add_recovery_hook([] {}));
}

}  // namespace
