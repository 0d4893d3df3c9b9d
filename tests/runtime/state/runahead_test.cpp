// Run-ahead: the count and its switch, the capture contract, which look-ahead
// frames are drawn, what is restored after them, and when it steps aside.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/netplay_services.h"
#include "tests/runtime/state/state_fixture.h"

namespace {

using state_test::StateTest;

struct Capture {
  std::vector<int> calls;  // present flags in order
};
Capture g_capture;
std::vector<uint8_t> g_skip;  // skip_present of every frame run

void OnCapture(void *context, int present) { static_cast<Capture *>(context)->calls.push_back(present); }
void AfterFrame() { g_skip.push_back(g_snes->skip_present); }
size_t NoBound() { return 0; }
bool RefuseExecLoad(const uint8_t *, size_t) { return false; }
int NetplayOn() { return 1; }

class RunaheadTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    runahead_reset_for_tests();
    g_capture = {};
    g_skip.clear();
    game_.after_frame = AfterFrame;
  }
  void TearDown() override {
    runahead_reset_for_tests();
    netplay_services_install(nullptr);
    StateTest::TearDown();
  }
};

TEST(RunaheadCount, SwitchAndClamp) {
  runahead_reset_for_tests();
  struct Case {
    const char *value;
    int frames;
  } cases[] = {{"9", 4}, {"2", 2}, {"-1", 0}, {"3", 3}, {"abc", 0}, {"1", 1}, {"", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    setenv("QUILLON_RUNAHEAD", c.value, 1);
    env_switch_reset();
    snes_runahead_configure();
    EXPECT_EQ(snes_runahead_frames(), c.frames);
  }
  unsetenv("QUILLON_RUNAHEAD");
  env_switch_reset();
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_runahead_set_frames(2), 2);
  EXPECT_EQ(snes_runahead_set_frames(2), 2);
  EXPECT_EQ(snes_runahead_set_frames(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] 2 frame(s)\n[runahead] 0 frame(s) (off)\n");
  runahead_reset_for_tests();
}

TEST_F(RunaheadTest, LookAheadFramesAndWhatComesBack) {
  Start(10);
  snes_runahead_set_capture(OnCapture, &g_capture);
  for (int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    snes_runahead_set_frames(frames);
    // What the real frame alone leaves behind.
    const std::vector<uint8_t> before = state_test::RollbackBlob();
    RtlRunFrame(0);
    const uint32_t counter = snes_frame_counter;
    const uint64_t after_real = state_test::StateDigest();
    ASSERT_TRUE(RtlRollbackLoadFromMemory(before.data(), before.size()));
    g_capture = {};
    g_skip.clear();

    ASSERT_TRUE(snes_runahead_run_frame(0));
    EXPECT_EQ(g_capture.calls, (std::vector<int>{0, 1}));
    std::vector<uint8_t> skips(size_t(frames + 1), 1);
    skips.front() = 0;  // the real frame
    skips.back() = 0;   // the last look-ahead frame is drawn
    EXPECT_EQ(g_skip, skips);
    EXPECT_EQ(snes_frame_counter, counter);
    EXPECT_EQ(g_snes->skip_present, 0);
    EXPECT_FALSE(RtlSpeculativeFrame());
    EXPECT_EQ(state_test::StateDigest(), after_real);
  }
}

TEST_F(RunaheadTest, ProducerCursorIsTheRealFramesOne) {
  Start(10);
  snes_runahead_set_capture(OnCapture, &g_capture);
  snes_runahead_set_frames(2);
  const std::vector<uint8_t> before = state_test::RollbackBlob();
  const uint32_t start = RtlAudioProducerCursor();
  RtlRunFrame(0);
  const uint32_t real_cursor = RtlAudioProducerCursor();
  ASSERT_GT(real_cursor, start);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(before.data(), before.size()));
  g_snes->apu->dsp->ringWrite = start;  // the ring as it was before the real frame
  ASSERT_TRUE(snes_runahead_run_frame(0));
  EXPECT_EQ(RtlAudioProducerCursor(), real_cursor);
}

TEST_F(RunaheadTest, StepsAside) {
  Start(4);
  // Off, or no console: the host runs the frame.
  EXPECT_FALSE(snes_runahead_run_frame(0));
  snes_runahead_set_frames(2);
  // Netplay suspends it without changing the count.
  NetplayServices np{};
  np.netplay_active = NetplayOn;
  netplay_services_install(&np);
  EXPECT_FALSE(snes_runahead_active());
  EXPECT_FALSE(snes_runahead_run_frame(0));
  EXPECT_EQ(snes_runahead_frames(), 2);
  netplay_services_install(nullptr);
  // No capture: switched off, once said.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(snes_runahead_run_frame(0));
  snes_runahead_set_frames(2);
  EXPECT_FALSE(snes_runahead_run_frame(0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_runahead_frames(), 0);
  const std::string line = "[runahead] host provided no frame capture; disabling run-ahead\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

TEST_F(RunaheadTest, GivesUpOnAGameThatCannotRewind) {
  game_.exec_state_bound = NoBound;
  Start(2);
  g_skip.clear();
  snes_runahead_set_capture(OnCapture, &g_capture);
  snes_runahead_set_frames(3);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 119; ++i) ASSERT_TRUE(snes_runahead_run_frame(0));
  EXPECT_EQ(snes_runahead_frames(), 3);
  ASSERT_TRUE(snes_runahead_run_frame(0));  // the 120th in a row
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_NE(err.find("cannot rewind the game's execution position; disabling run-ahead"), std::string::npos);
  // Each of them was a plain, shown frame.
  EXPECT_EQ(g_capture.calls, std::vector<int>(120, 1));
  EXPECT_EQ(g_skip, std::vector<uint8_t>(120, 0));
}

// A rollback load that fails switches run-ahead off; the game goes on from
// the look-ahead state, whole (never a half-loaded one).
TEST_F(RunaheadTest, AFailedRestoreSwitchesItOff) {
  Start(6);
  snes_runahead_set_capture(OnCapture, &g_capture);
  snes_runahead_set_frames(2);
  game_.exec_state_load = RefuseExecLoad;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(snes_runahead_run_frame(0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 2 extra frame(s))"),
            std::string::npos)
      << err;
  EXPECT_EQ(snes_runahead_frames(), 0);
  game_.exec_state_load = snes_beam_frame_driver_exec_state_load;
  // What is left is a whole state: it saves and loads back to itself.
  const std::vector<uint8_t> blob = state_test::RollbackBlob();
  const uint64_t digest = state_test::StateDigest();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(blob.data(), blob.size()));
  EXPECT_EQ(state_test::StateDigest(), digest);
  Run(2);
}

std::vector<int> g_paced;
void OnPace(int paced, int) { g_paced.push_back(paced); }

// The legacy audio catch-up must not drive the audio unit by wall time while
// run-ahead replays frames: with run-ahead on it reports the output as being
// consumed even though nothing reads the ring.
TEST_F(RunaheadTest, LegacyCatchUpLeavesTheWallClockAlone) {
  Start(0);  // the ring has never been read
  AudioTraceSink sink{};
  sink.on_pace = OnPace;
  diag_set_audio_trace_sink(&sink);
  g_interp_apu_driving = 0;
  const double owed = g_snes->apu_owed_cycles;
  snes_runahead_set_frames(2);
  rtl_accumulate_apu_catchup();
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(g_snes->apu_owed_cycles, owed);  // no new pacing estimate, no wall time
  snes_runahead_set_frames(0);
  rtl_accumulate_apu_catchup();
  diag_set_audio_trace_sink(nullptr);
  EXPECT_EQ(g_paced, (std::vector<int>{1, 1, 0}));
}

}  // namespace
