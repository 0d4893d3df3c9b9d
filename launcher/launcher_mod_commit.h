// Committing the player's mod selection before the game starts. PLAY goes
// through the run's LauncherModPreparation: a provider that cannot prepare
// commits on the calling thread; one that can (prepare_supported with
// prepare_check and prepare_token) commits on a worker (LauncherModCommitJob)
// while the launcher shows only its "Preparing game" overlay, and is asked
// again ahead of PLAY whenever the provider, the game file or its change token
// changed. The frame loop owns the object for one run and publishes it as
// s_launch_commit.
//
// Threads: the worker calls only the copied commit and error slots and writes
// only ok, error_text and done; done is stored with release order after the
// results and read with acquire order by the frame loop, which reads ok and
// error_text only after joining. Every other field belongs to the UI thread.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "mods/launcher_provider.h"

// Result codes of launch, request, queue and prepare_if_changed.
enum LauncherModCommitResult : int {
  kModCommitNothing = 0,  // only prepare_if_changed: nothing to do
  kModCommitReady = 1,    // nothing needed committing, or the commit succeeded here
  kModCommitQueued = 2,   // a commit job is queued or already running
  kModCommitFailed = 3,   // the text is in detail, or when that is empty in error_text
};

constexpr size_t kModCommitTextSize = 1024;

struct LauncherModCommitJob {
  std::thread thread;
  std::atomic<bool> done{false};
  bool running = false;          // queued or running; cleared by the frame loop after the join
  bool start_requested = false;  // queued this frame; start() runs after the frame
  bool ok = false;
  int (*commit_fn)(void *user, const char *rom_path) = nullptr;
  const char *(*error_fn)(void *user) = nullptr;
  void *user = nullptr;
  std::string rom;
  char error_text[kModCommitTextSize] = {};

  // Starts the worker of a queued job; a thread that cannot be made ends the job as failed.
  void start();
  // The frame loop's poll: true once done is set (then join() and finish()).
  bool finished() const { return running && done.load(std::memory_order_acquire); }
  // Joins the worker when one is joinable.
  void join();
};

struct LauncherModPreparation : LauncherModCommitJob {
  const RecompLauncherCModProvider *provider = nullptr;  // of the last preparation; not owned
  std::string prepared_rom;
  void *token = nullptr;
  bool prepared = false;
  bool launch_after = false;  // the queued job came from PLAY: start the game when it succeeds
  bool failed = false;        // the last background preparation threw; not retried for the same provider and file
  char detail[kModCommitTextSize] = {};
  bool close_when_done = false;  // written by the frame loop only

  LauncherModPreparation() = default;
  LauncherModPreparation(const LauncherModPreparation &) = delete;
  LauncherModPreparation &operator=(const LauncherModPreparation &) = delete;
  ~LauncherModPreparation();

  // PLAY: commits now unless a preparing provider can do it on the worker.
  int launch(const RecompLauncherCModProvider *provider, bool in_game, const char *rom);
  // After a frame in which nothing else happens: prepares when something changed.
  int prepare_if_changed(const RecompLauncherCModProvider *provider, bool in_game, const char *rom);
  // Asks prepare_check and queues a job when a commit is needed.
  int request(const RecompLauncherCModProvider *provider, const char *rom, bool launch_after);
  // Fills the job and marks it to be started (2), or 3.
  int queue(const RecompLauncherCModProvider *provider, const char *rom, bool launch_after);
  // The text to show for a result of 3: detail, else error_text.
  const char *failure_text() const { return detail[0] ? detail : error_text; }
};

// The preparation of the current launcher run, null outside a run.
extern LauncherModPreparation *s_launch_commit;
