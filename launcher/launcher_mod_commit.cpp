/*
 * Runs a mod provider's commit on the calling thread or on a worker. launch and prepare_if_changed
 * decide whether one is due, request asks the provider, queue fills the job, and start later
 * creates the thread. The provider, file and token of the last preparation are remembered so that
 * prepare_if_changed can skip an unchanged selection. running must stay set until the worker is
 * joined, since it keeps a second job from overwriting the first.
 */
#include "launcher/launcher_mod_commit.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

LauncherModPreparation *s_launch_commit = nullptr;

namespace {

const char *kFailed = "The mod operation failed.";

void put(char (&out)[kModCommitTextSize], const char *text) { std::snprintf(out, sizeof out, "%s", text ? text : ""); }

// The provider's own reason, or the fallback when it gives none.
const char *provider_error(const char *(*error_fn)(void *), void *user) {
  const char *e = error_fn ? error_fn(user) : nullptr;
  return (e && e[0]) ? e : kFailed;
}

const char *message_or_fallback(const std::exception &e) {
  const char *w = e.what();
  return (w && w[0]) ? w : kFailed;
}

// The preparation callbacks' exceptions as texts (into detail).
void note_preparation_exception(char (&out)[kModCommitTextSize]) {
  try {
    // A bare throw raises the exception being handled again so that it can be sorted by type.
    // Outside a catch block it would end the process.
    throw;
  } catch (const std::exception &e) {
    put(out, message_or_fallback(e));
  } catch (...) {
    put(out, "The mod preparation callback raised an exception.");
  }
}

void run_worker(LauncherModCommitJob *job) {
  // An exception leaving a thread function ends the process, so each one is turned into a failed
  // job with a text.
  try {
    job->ok = job->commit_fn(job->user, job->rom.c_str()) != 0;
    if (!job->ok) put(job->error_text, provider_error(job->error_fn, job->user));
  } catch (const std::exception &e) {
    job->ok = false;
    put(job->error_text, message_or_fallback(e));
  } catch (...) {
    job->ok = false;
    put(job->error_text, "The mod operation raised an exception.");
  }
  job->done.store(true, std::memory_order_release);
}

bool same_rom(const std::string &prepared, const char *rom) { return prepared == (rom ? rom : ""); }

}  // namespace

void LauncherModCommitJob::start() {
  if (!start_requested) return;
  start_requested = false;
  try {
    thread = std::thread(run_worker, this);
  } catch (const std::exception &e) {
    put(error_text, message_or_fallback(e));
    ok = false;
    // No worker exists to set done, so it is set here and the frame loop can end the job in the
    // usual way.
    done.store(true, std::memory_order_release);
  }
}

void LauncherModCommitJob::join() {
  if (thread.joinable()) thread.join();
}

// Joins before the members go: the worker still uses them, and destroying a joinable std::thread
// ends the process.
LauncherModPreparation::~LauncherModPreparation() { join(); }

int LauncherModPreparation::launch(const RecompLauncherCModProvider *p, bool in_game, const char *rom) {
  if (running) return kModCommitQueued;
  failed = false;
  detail[0] = 0;
  if (!p || !p->commit) return kModCommitReady;
  const char *path = rom ? rom : "";
  if (in_game || !p->prepare_supported) {
    if (p->commit(p->user_data, path)) return kModCommitReady;
    put(detail, provider_error(p->error, p->user_data));
    return kModCommitFailed;
  }
  if (p->prepare_check && p->prepare_token) {
    void *t = nullptr;
    try {
      t = p->prepare_token(p->user_data);
    } catch (...) {
      note_preparation_exception(detail);
      failed = true;
      return kModCommitFailed;
    }
    try {
      // The string copy can throw, so it comes before the other fields change; a failure leaves
      // the previous provider and token in place.
      prepared_rom = path;
    } catch (const std::exception &e) {
      put(detail, message_or_fallback(e));
      return kModCommitFailed;
    }
    provider = p;
    token = t;
    prepared = true;
    failed = false;
    return request(p, path, true);
  }
  return queue(p, rom, true);
}

int LauncherModPreparation::prepare_if_changed(const RecompLauncherCModProvider *p, bool in_game, const char *rom) {
  if (!p || in_game || running || !p->prepare_supported || !p->commit || !p->prepare_check || !p->prepare_token ||
      !rom || !rom[0])
    return kModCommitNothing;
  // After a throw, the same provider and file are skipped before prepare_token is called again,
  // which could otherwise fail anew on each call. launch clears failed first, so PLAY still tries.
  if (failed && prepared && p == provider && same_rom(prepared_rom, rom)) return kModCommitNothing;
  void *t = nullptr;
  try {
    t = p->prepare_token(p->user_data);
  } catch (...) {
    note_preparation_exception(detail);
    try {
      prepared_rom = rom;
    } catch (...) {
      prepared_rom.clear();
    }
    provider = p;
    token = nullptr;
    prepared = true;
    failed = true;
    return kModCommitFailed;
  }
  if (prepared && p == provider && same_rom(prepared_rom, rom) && t == token) return kModCommitNothing;
  try {
    prepared_rom = rom;
  } catch (const std::exception &e) {
    put(detail, message_or_fallback(e));
    return kModCommitFailed;
  }
  provider = p;
  token = t;
  prepared = true;
  failed = false;
  return request(p, rom, false);
}

int LauncherModPreparation::request(const RecompLauncherCModProvider *p, const char *rom, bool after) {
  detail[0] = 0;
  if (!p || !p->prepare_check) return queue(p, rom, after);
  int answer = 0;
  try {
    answer = p->prepare_check(p->user_data, rom ? rom : "");
  } catch (...) {
    note_preparation_exception(detail);
    failed = true;
    return kModCommitFailed;
  }
  // 0 means a commit is needed, 1 that nothing has to be committed, and any other answer is a
  // failure whose text comes from the provider.
  if (answer == 0) return queue(p, rom, after);
  if (answer == 1) return kModCommitReady;
  put(detail, provider_error(p->error, p->user_data));
  return kModCommitFailed;
}

int LauncherModPreparation::queue(const RecompLauncherCModProvider *p, const char *rom, bool after) {
  launch_after = after;
  if (!p || !p->commit) {
    put(detail, kFailed);
    return kModCommitFailed;
  }
  if (running) {
    put(detail, "A mod commit is already running.");
    return kModCommitFailed;
  }
  try {
    this->rom = rom ? rom : "";
  } catch (const std::exception &e) {
    put(error_text, message_or_fallback(e));
    return kModCommitFailed;
  }
  commit_fn = p->commit;
  error_fn = p->error;
  user = p->user_data;
  error_text[0] = 0;
  ok = false;
  // Relaxed order is enough because no worker is running yet; creating the thread later makes the
  // job's fields visible to it.
  done.store(false, std::memory_order_relaxed);
  running = true;
  start_requested = true;
  return kModCommitQueued;
}
