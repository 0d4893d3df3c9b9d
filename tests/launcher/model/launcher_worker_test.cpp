// The job worker: a fake job reports progress, waits until the test lets it
// finish, and hands back its result. The whole binary also runs under
// ThreadSanitizer (tools/test), which checks the hand-over for races.
#include "launcher/model/launcher_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_go{false};
std::atomic<int> g_calls{0};
std::string g_seen_path;  // written by the job before it reports progress

int FakeRebuild(const char *game, char *out, size_t out_size, char *msg, size_t msg_size,
                RecompLauncherCProgressFn progress, void *job) {
  g_seen_path = game;
  g_calls++;
  progress(job, 0.5f, "Compiling sources");
  while (!g_go.load()) std::this_thread::yield();
  progress(job, -1.0f, "");  // an indeterminate step keeps the last fraction and text
  std::snprintf(out, out_size, "%s", "build/TindralRecomp");
  std::snprintf(msg, msg_size, "%s", "Build complete.");
  return 1;
}

int FakeToolchain(int mode, const char *archive, char *msg, size_t msg_size, RecompLauncherCProgressFn, void *) {
  std::snprintf(msg, msg_size, "mode %d from %s", mode, archive ? archive : "(download)");
  return 1;
}

// Polls until the job is done; the job itself never waits for the test here.
PrepJobResult WaitForResult(LauncherModel *m) {
  PrepJobResult r{};
  while (!lm_prep_poll(m, &r)) std::this_thread::yield();
  return r;
}

std::unique_ptr<LauncherModel> ModelWith(RecompLauncherCConfig &config) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  return m;
}

TEST(LauncherWorkerTest, PollSeesProgressThenTheResult) {
  RecompLauncherCConfig config{};
  config.rebuild = FakeRebuild;
  auto m = ModelWith(config);
  g_go = false;
  g_calls = 0;
  ASSERT_TRUE(lm_prep_start(m.get(), kPrepJobRebuild, 0, "roms/tindral.sfc", "Rebuild", "Building game…"));
  EXPECT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_detail, "Building game…");
  EXPECT_FALSE(lm_prep_start(m.get(), kPrepJobRebuild, 0, "other.sfc", nullptr, nullptr));  // one job at a time

  PrepJobResult r{};
  while (m->job_progress != 0.5f) ASSERT_FALSE(lm_prep_poll(m.get(), &r));
  EXPECT_STREQ(m->job_detail, "Compiling sources");
  EXPECT_EQ(g_seen_path, "roms/tindral.sfc");
  EXPECT_EQ(m->job_running, 1);

  g_go = true;
  r = WaitForResult(m.get());
  EXPECT_EQ(r.kind, kPrepJobRebuild);
  EXPECT_EQ(r.ok, 1);
  EXPECT_STREQ(r.output_path, "build/TindralRecomp");
  EXPECT_STREQ(r.message, "Build complete.");
  EXPECT_EQ(m->job_running, 0);
  EXPECT_EQ(m->job_progress, -1.0f);
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_FALSE(lm_prep_poll(m.get(), &r));  // consumed once
  {
    std::lock_guard<std::mutex> hold(prep_lock());
    EXPECT_EQ(g_prep_job.model, nullptr);
  }
}

TEST(LauncherWorkerTest, MissingHooksAndToolchainResults) {
  RecompLauncherCConfig config{};
  config.toolchain_step = 1;
  config.ensure_toolchain = FakeToolchain;
  auto m = ModelWith(config);

  struct Case {
    int32_t kind;
    const char *message;
  };
  const Case missing[] = {
      {kPrepJobRebuild, "No rebuild callback."},
      {kPrepJobPgoOptimize, "No PGO optimize callback."},
      {kPrepJobFmvTimingOptimize, "No FMV timing optimize callback."},
      {kPrepJobBiosPrepare, "No BIOS prepare callback."},
      {kPrepJobPrepare, "No prepare callback."},
      {42, "No prepare callback."},
  };
  for (const Case &c : missing) {
    ASSERT_TRUE(lm_prep_start(m.get(), c.kind, 0, "x.sfc", nullptr, nullptr));
    PrepJobResult r = WaitForResult(m.get());
    EXPECT_EQ(r.ok, 0) << c.kind;
    EXPECT_STREQ(r.message, c.message);
  }

  ASSERT_TRUE(lm_prep_start(m.get(), kPrepJobEnsureToolchain, 0, "", nullptr, nullptr));
  {
    std::lock_guard<std::mutex> hold(prep_lock());
    // The start filled the record before the thread existed; nothing else writes these.
    EXPECT_EQ(g_prep_job.kind, kPrepJobEnsureToolchain);
  }
  PrepJobResult r = WaitForResult(m.get());
  EXPECT_EQ(r.ok, 1);
  EXPECT_STREQ(r.output_path, "ok");
  EXPECT_STREQ(r.message, "mode 0 from (download)");
}

TEST(LauncherWorkerTest, AnotherModelsResultIsLeftAlone) {
  RecompLauncherCConfig config{};
  config.rebuild = FakeRebuild;
  auto a = ModelWith(config);
  auto b = ModelWith(config);
  g_go = true;
  ASSERT_TRUE(lm_prep_start(a.get(), kPrepJobRebuild, 0, "a.sfc", nullptr, nullptr));
  b->job_running = 1;  // as if b had a job of its own earlier
  PrepJobResult r{};
  EXPECT_FALSE(lm_prep_poll(b.get(), &r));
  r = WaitForResult(a.get());
  EXPECT_EQ(r.ok, 1);
}

// A worker still running from an earlier launcher run (its model rebuilt at
// the same address, as the entry does for every run) must not write into the
// job a later run started: neither its progress nor its result.
std::atomic<bool> g_old_go{false}, g_old_returned{false}, g_new_go{false};

int OldRunJob(const char *, char *out, size_t out_size, char *, size_t, RecompLauncherCProgressFn progress, void *job) {
  while (!g_old_go.load()) std::this_thread::yield();
  progress(job, 0.9f, "old run's progress");
  std::snprintf(out, out_size, "%s", "old-run-output");
  g_old_returned = true;
  return 1;
}

int NewRunJob(const char *, char *out, size_t out_size, char *, size_t, RecompLauncherCProgressFn, void *) {
  while (!g_new_go.load()) std::this_thread::yield();
  std::snprintf(out, out_size, "%s", "new-run-output");
  return 1;
}

TEST(LauncherWorkerTest, AnEarlierRunsWorkerCannotWriteIntoALaterRun) {
  RecompLauncherCConfig first{};
  first.rebuild = OldRunJob;
  auto m = ModelWith(first);
  ASSERT_TRUE(lm_prep_start(m.get(), kPrepJobRebuild, 0, "a.sfc", nullptr, nullptr));
  // The first run ends with its job still going; the next run builds its model in the same place.
  RecompLauncherCConfig second{};
  second.rebuild = NewRunJob;
  launcher_model_init(m.get(), nullptr, &second, nullptr);
  ASSERT_TRUE(lm_prep_start(m.get(), kPrepJobRebuild, 0, "b.sfc", nullptr, "Building game…"));
  g_old_go = true;
  while (!g_old_returned.load()) std::this_thread::yield();
  PrepJobResult r{};
  // The old worker is past its hook; give it time to try its writes.
  for (int i = 0; i < 2000; i++) {
    ASSERT_FALSE(lm_prep_poll(m.get(), &r)) << r.output_path;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_STREQ(m->job_detail, "Building game…");
  g_new_go = true;
  r = WaitForResult(m.get());
  EXPECT_STREQ(r.output_path, "new-run-output");
}

}  // namespace
