// The mod commit state machine against a fake provider that prepares, refuses
// and throws, and the frame loop running a commit job on its worker: PLAY
// through a job, a failed job on the Mods view, and a close during a job.
// Runs under ThreadSanitizer as well (tools/test).
#include "launcher/launcher_mod_commit.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_window_loop.h"
#include "launcher_fake_mod_provider.h"
#include "launcher_fake_shell_model.h"

namespace {

// Runs a queued job to its end as the frame loop does.
void finish(LauncherModPreparation &prep) {
  // The caller must have queued a job first. Starting it here stands in for the frame loop, so
  // between queue() and finish() a test can look at a job that is queued but has not begun.
  prep.start();
  while (!prep.finished()) std::this_thread::yield();
  // Joining before the test reads anything puts the worker's writes to the fake and to the result
  // ahead of those reads, and leaves no thread running when both go out of scope.
  prep.join();
  // The flag is cleared by whoever drives the job. While it is still set, launch() answers
  // kModCommitQueued and queue() refuses, so a test could not go on to a second attempt.
  prep.running = false;
}

TEST(ModCommit, WithoutAPreparingProviderPlayCommitsOnTheCallingThread) {
  LauncherModPreparation prep;
  EXPECT_EQ(prep.launch(nullptr, false, "game.sfc"), kModCommitReady) << "no provider: the game starts";
  FakeModProvider fake;
  fake.make();
  // The copy loses its commit slot while fake.table keeps its own for the launches below. A
  // provider without that slot is treated like no provider at all: ready, with nothing called.
  RecompLauncherCModProvider no_commit = fake.table;
  no_commit.commit = nullptr;
  EXPECT_EQ(prep.launch(&no_commit, false, "game.sfc"), kModCommitReady);
  EXPECT_EQ(prep.launch(&fake.table, false, nullptr), kModCommitReady);
  EXPECT_EQ(fake.commit_rom, "") << "a null game file commits for the empty text";
  fake.commit_answer = 0;
  fake.error = "Resolve the highlighted mod conflicts before Play.";
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitFailed);
  EXPECT_STREQ(prep.failure_text(), "Resolve the highlighted mod conflicts before Play.");
  // With an empty provider text the failure falls back to a general sentence, so the player is not
  // shown an empty message.
  fake.error = "";
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitFailed);
  EXPECT_STREQ(prep.failure_text(), "The mod operation failed.");
  EXPECT_FALSE(prep.running) << "no job for a provider that cannot prepare";
  // The three are the null game file and the two refusals. The launches without a provider and
  // without a commit slot did not reach the fake.
  EXPECT_EQ(fake.commit_calls, 3);
  // Background preparation never runs for it.
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitNothing);
}

// The check's answer picks the path: 1 means ready without a commit, 0 queues a job, and 7 stands
// for an answer outside those two, which fails with the provider's error text.
TEST(ModCommit, PreparingProviderCheckAnswersDecidePlay) {
  FakeModProvider fake;
  fake.make(true);
  LauncherModPreparation prep;
  fake.check_answer = 1;  // committed state is current
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitReady);
  EXPECT_EQ(fake.commit_calls, 0);
  fake.check_answer = 0;  // a commit is needed: a job with launch_after
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitQueued);
  EXPECT_TRUE(prep.running);
  EXPECT_TRUE(prep.start_requested);
  EXPECT_TRUE(prep.launch_after);
  // A second PLAY gives the same answer as the first and adds no job, which the single commit
  // counted after finish() confirms. A direct queue() is stricter and fails while a job is
  // running.
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitQueued) << "PLAY while a job runs: 2";
  EXPECT_EQ(prep.queue(&fake.table, "game.sfc", false), kModCommitFailed) << "a second job is refused";
  finish(prep);
  EXPECT_TRUE(prep.ok);
  EXPECT_EQ(fake.commit_calls, 1);
  EXPECT_EQ(fake.commit_rom, "game.sfc");
  fake.check_answer = 7;
  fake.error = "Package index damaged.";
  EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitFailed);
  EXPECT_STREQ(prep.detail, "Package index damaged.");
  // In a running game the commit is always on the calling thread.
  EXPECT_EQ(prep.launch(&fake.table, true, "game.sfc"), kModCommitReady);
  // One commit came from the worker and one from the launch in a running game. The check that
  // answered 7 committed nothing.
  EXPECT_EQ(fake.commit_calls, 2);
  EXPECT_FALSE(prep.running);
}

TEST(ModCommit, WorkerResultsAndExceptionTexts) {
  // The three throwing cases carry answer 1 on purpose: the exception must decide the result, not
  // the answer set beside it. An exception with an empty message gets the same general sentence as
  // a refusal without a text.
  struct Case {
    int answer;
    FakeThrow thrown;
    const char *provider_error;
    bool ok;
    const char *text;
  } cases[] = {
      {1, FakeThrow::none, "", true, ""},
      {0, FakeThrow::none, "The selected ROM does not match.", false, "The selected ROM does not match."},
      {0, FakeThrow::none, "", false, "The mod operation failed."},
      {1, FakeThrow::message, "", false, "disk full"},
      {1, FakeThrow::empty_message, "", false, "The mod operation failed."},
      {1, FakeThrow::other, "", false, "The mod operation raised an exception."},
  };
  for (const Case &c : cases) {
    FakeModProvider fake;
    fake.make(true);
    fake.commit_answer = c.answer;
    fake.commit_throw = c.thrown;
    fake.error = c.provider_error;
    LauncherModPreparation prep;
    // ASSERT rather than EXPECT, because finish() would otherwise go on to start and wait for a
    // job that had not been queued.
    ASSERT_EQ(prep.queue(&fake.table, "game.sfc", false), kModCommitQueued);
    finish(prep);
    EXPECT_EQ(prep.ok, c.ok) << c.text;
    EXPECT_STREQ(prep.error_text, c.text);
  }
}

TEST(ModCommit, ThrowingPreparationCallbacksAreNotRetriedInTheBackground) {
  struct Case {
    FakeThrow thrown;
    const char *text;
  } cases[] = {{FakeThrow::message, "disk full"},
               {FakeThrow::empty_message, "The mod operation failed."},
               {FakeThrow::other, "The mod preparation callback raised an exception."}};
  for (const Case &c : cases) {
    FakeModProvider fake;
    fake.make(true);
    // The token is the first thing background preparation asks for, so a throw here ends the
    // attempt before the check. The failure is remembered together with the game file: the same
    // file gives kModCommitNothing and leaves token_calls at 1, another file asks again and makes
    // it 2.
    fake.token_throw = c.thrown;
    LauncherModPreparation prep;
    EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitFailed);
    EXPECT_STREQ(prep.failure_text(), c.text);
    EXPECT_TRUE(prep.failed);
    EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitNothing) << "not asked again";
    EXPECT_EQ(fake.token_calls, 1);
    EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "other.sfc"), kModCommitFailed) << "another game file";
    EXPECT_EQ(fake.token_calls, 2);
    // PLAY always asks again.
    fake.token_throw = FakeThrow::none;
    // The check now reports a current state, so PLAY succeeds without a job and also clears the
    // failed mark that the background attempts left behind.
    fake.check_answer = 1;
    EXPECT_EQ(prep.launch(&fake.table, false, "game.sfc"), kModCommitReady);
    EXPECT_FALSE(prep.failed);
  }
  // Here the token is delivered and the check is what throws. An exception without a message is
  // worded for the preparation callback, unlike the worker's text for a throwing commit.
  FakeModProvider fake;
  fake.make(true);
  fake.check_throw = FakeThrow::other;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitFailed);
  EXPECT_STREQ(prep.detail, "The mod preparation callback raised an exception.");
  EXPECT_TRUE(prep.failed);
}

TEST(ModCommit, BackgroundPreparationFollowsTheTokenAndTheGameFile) {
  FakeModProvider fake;
  fake.make(true);
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, nullptr), kModCommitNothing);
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, ""), kModCommitNothing);
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, true, "game.sfc"), kModCommitNothing) << "in a running game";
  // The tests for a missing game file and for a running game come before the provider is asked, so
  // none of the three calls above cost a token query.
  EXPECT_EQ(fake.token_calls, 0);
  fake.check_answer = 0;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitQueued);
  EXPECT_FALSE(prep.launch_after);
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitNothing) << "a job runs";
  finish(prep);
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitNothing) << "nothing changed";
  // One check for three calls: the second call was stopped by the running job and the third by a
  // token and game file equal to those of the first.
  EXPECT_EQ(fake.check_calls, 1);
  fake.token = 2;  // a mod change
  fake.check_answer = 1;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "game.sfc"), kModCommitReady);
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "other.sfc"), kModCommitReady) << "another game file";
  // The checks came from the first call, the new token and the new game file. An answer of 1 gives
  // kModCommitReady with no job, so no finish() is needed in between.
  EXPECT_EQ(fake.check_calls, 3);
}

// The frame loop with a preparing provider.
class ModCommitRun : public testing::Test {
 protected:
  // A script or frame limit left in the environment would steer the run, so both are removed
  // before the switches are reset. The model keeps a pointer to the fake's table, and both are
  // members, so the table lasts as long as the model.
  void SetUp() override {
    use_headless_sdl();
    unsetenv("RUV_SCRIPT");
    unsetenv("RUV_SMOKE_FRAMES");
    env_switch_reset();
    install_fake_shell_model(&model_);
    fake_.make(true);
    model_.mods = &fake_.table;
  }
  void TearDown() override {
    launcher_platform_close(&platform_);
    launcher_shell_model_install(nullptr);
  }
  // The switches are reset again because tests set variables after SetUp. A failed open gives -1,
  // which matches neither 1 nor 2, the results the tests expect. The platform stays open
  // afterwards, so a test that runs twice must close it in between.
  int32_t run() {
    env_switch_reset();
    if (!launcher_platform_open(&platform_, "Launcher test", 800, 600)) return -1;
    const LauncherTheme th = launcher_theme_by_name(nullptr);
    return launcher_backend_run(&platform_, as_model(&model_), &th);
  }
  FakeLauncherModel model_;
  FakeModProvider fake_;
  LauncherPlatform platform_{};
};

TEST_F(ModCommitRun, PlayThroughAJobStartsTheGameWhenItSucceeds) {
  fake_.check_answer = 0;
  model_.prepare_allowed = 0;  // only PLAY commits
  model_.launch_on_frame = 3;
  model_.mod_results.clear();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(model_.launch_results, std::vector<int>{kModCommitQueued});
  EXPECT_EQ(fake_.commit_calls, 1);
  EXPECT_EQ(model_.mod_results, std::vector<std::string>{"(cleared)"});
  EXPECT_EQ(s_launch_commit, nullptr) << "published only during the run";
}

// Closing the launcher keeps the mod selection as the settings are kept, and
// so does quitting a running game from it; PLAY commits it its own way.
TEST_F(ModCommitRun, ClosingTheLauncherKeepsTheModSelection) {
  struct Case {
    const char *what;
    const char *script;
    int play_on_frame;
    int in_game;
    int32_t action;
    int kept, commits;
  };
  const Case cases[] = {
      {"closed", "wait:2;quit", -1, 0, 2, 1, 0},
      {"PLAY", nullptr, 2, 0, 1, 0, 0},
      {"QUIT over a running game", "wait:2;quit", -1, 1, 2, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model sets the counters back for this case, but it also drops the provider pointer
    // and the switches set on it, so these are filled in again below.
    model_ = FakeLauncherModel{};
    model_.mods = &fake_.table;
    model_.prepare_allowed = 0;
    model_.play_on_frame = c.play_on_frame;
    model_.in_game = c.in_game;
    if (c.script) setenv("RUV_SCRIPT", c.script, 1);
    else unsetenv("RUV_SCRIPT");
    EXPECT_EQ(run(), c.action);
    EXPECT_EQ(model_.kept, c.kept);
    EXPECT_EQ(model_.commits, c.commits);
    launcher_platform_close(&platform_);
  }
  unsetenv("RUV_SCRIPT");
}

TEST_F(ModCommitRun, AFailedBackgroundJobShowsItsReasonOnTheModsView) {
  fake_.check_answer = 0;
  fake_.commit_answer = 0;
  fake_.error = "Resolve the highlighted mod conflicts before Play.";
  // Nothing presses PLAY and there is no script, so the frame limit ends the run. The variable
  // stays set after the test; SetUp removes it before the next test of this fixture.
  setenv("RUV_SMOKE_FRAMES", "20", 1);
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(fake_.commit_calls, 1) << "prepared once: nothing changed afterwards";
  ASSERT_FALSE(model_.mod_results.empty());
  EXPECT_EQ(model_.mod_results.back(), "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(model_.view, 4);
  EXPECT_EQ(model_.pending_action, 2);
}

TEST_F(ModCommitRun, ACloseDuringAJobWaitsForItAndEndsTheRun) {
  fake_.check_answer = 0;
  // The quit is pushed from inside the commit, so it cannot arrive before the job has begun. The
  // sleep then keeps the job busy while the frame loop meets the quit.
  fake_.commit_pushes_quit = true;
  fake_.commit_sleep_ms = 400;
  model_.prepare_allowed = 0;
  model_.launch_on_frame = 2;
  EXPECT_EQ(run(), 2) << "the run ends with quit, not with the job's launch";
  EXPECT_EQ(fake_.commit_calls, 1);
  EXPECT_TRUE(model_.mod_results.empty()) << "the job's result is not reported";
  EXPECT_EQ(model_.pending_action, 2);
}

TEST_F(ModCommitRun, WhileAJobRunsOnlyTheOverlayIsDrawnAndTheScriptsEndClosesTheRun) {
  fake_.check_answer = 0;
  model_.prepare_allowed = 0;
  model_.launch_on_frame = 2;
  const std::string shot = std::string(testing::TempDir()) + "/commit_overlay.png";
  // The commit waits for this file to exist, so a picture left by an earlier run would release the
  // job before the script has taken its own.
  std::remove(shot.c_str());
  // The script's shot falls inside the job (it runs until the shot exists and
  // 2 s more, however slowly the frames come); the script's end during the
  // job closes the run afterwards.
  fake_.commit_waits_for_file = shot;
  fake_.commit_sleep_ms = 2000;
  // PLAY comes on frame 2 and the script waits for 6, which places the shot after the job was
  // queued.
  const std::string script = "wait:6;shot:" + shot;
  setenv("RUV_SCRIPT", script.c_str(), 1);
  EXPECT_EQ(run(), 2);
  unsetenv("RUV_SCRIPT");
  EXPECT_EQ(model_.draw_widths.size(), 2u) << "no launcher frame is drawn while the job runs";
  EXPECT_TRUE(model_.mod_results.empty());
  FILE *f = std::fopen(shot.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

}  // namespace
