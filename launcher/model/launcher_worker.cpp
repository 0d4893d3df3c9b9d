/*
 * Runs a long host hook on a detached thread and passes its progress and result to the launcher
 * through the single record g_prep_job. lm_prep_start copies the hooks and paths into a heap
 * PrepTask, stamps task and record with a new generation and starts the thread. RunTask calls the
 * hook and publishes the outcome, which lm_prep_poll then moves into the model. RunTask and
 * prep_progress_cb write to the record only under prep_lock() and while the generations match.
 */
#include "launcher/model/launcher_worker.h"

#include <cstring>
#include <memory>
#include <thread>

#include "launcher/launcher_text.h"

PrepJob g_prep_job;

std::mutex &prep_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// What one worker needs, copied when the job starts: the thread never reads
// the model, which may end (with its launcher run) before the job does.
struct PrepTask {
  RecompLauncherCJobFn rebuild, pgo_optimize, fmv_timing_optimize, prepare_generate, prepare;
  RecompLauncherCToolchainFn ensure_toolchain;
  RecompLauncherCBiosPrepareFn bios_prepare;
  int32_t kind, arg;
  char rom_path[512], toolchain_arg[512];
  uint64_t generation;
};

// Kept outside the record, which each start zeroes, so numbers do not repeat. If job 1 still runs
// when job 2 starts, the record holds 2 while the first task carries 1, and its progress and
// result are dropped.
uint64_t g_prep_generation = 0;  // under prep_lock()

void TaskFromModel(PrepTask *t, const LauncherModel *m) {
  t->rebuild = m->rebuild;
  t->pgo_optimize = m->pgo_optimize;
  t->fmv_timing_optimize = m->fmv_timing_optimize;
  t->ensure_toolchain = m->ensure_toolchain;
  t->bios_prepare = m->bios_prepare;
  t->prepare_generate = m->prepare_generate;
  t->prepare = m->prepare;
}

// Must be called with the lock free: the hook may take long and reports through prep_progress_cb,
// which takes the same non-recursive mutex.
void RunTask(PrepTask *t) {
  char output[512] = {};
  char message[256] = {};
  int ok = 0;
  const char *missing = nullptr;
  // The task dies soon after this function returns, so a hook must not report progress once it has
  // returned.
  void *ticket = t;  // what the hooks hand back to prep_progress_cb
  auto run = [&](RecompLauncherCJobFn hook, const char *none) {
    if (hook) ok = hook(t->rom_path, output, sizeof output, message, sizeof message, prep_progress_cb, ticket);
    else missing = none;
  };
  switch (t->kind) {
    case kPrepJobRebuild: run(t->rebuild, "No rebuild callback."); break;
    case kPrepJobPgoOptimize: run(t->pgo_optimize, "No PGO optimize callback."); break;
    case kPrepJobFmvTimingOptimize: run(t->fmv_timing_optimize, "No FMV timing optimize callback."); break;
    case kPrepJobEnsureToolchain:
      if (t->ensure_toolchain)
        ok = t->ensure_toolchain(t->arg, t->toolchain_arg[0] ? t->toolchain_arg : nullptr, message, sizeof message,
                                 prep_progress_cb, ticket);
      else
        missing = "No toolchain ensure callback.";
      break;
    case kPrepJobBiosPrepare:
      if (t->bios_prepare)
        ok = t->bios_prepare(t->rom_path, message, sizeof message, prep_progress_cb, ticket);
      else
        missing = "No BIOS prepare callback.";
      break;
    default:
      // Kinds without a case of their own land here too; prepare_generate wins when both hooks are
      // set.
      run(t->prepare_generate ? t->prepare_generate : t->prepare, "No prepare callback.");
      break;
  }
  // Ends both texts even if a hook filled its buffer to the last byte.
  output[sizeof output - 1] = 0;
  message[sizeof message - 1] = 0;
  std::lock_guard<std::mutex> hold(prep_lock());
  PrepJob *job = &g_prep_job;
  if (job->generation != t->generation) return;  // a newer job owns the record
  if (missing) {
    lm_copy(job->message, missing);
    job->ok = 0;
  } else {
    job->ok = ok ? 1 : 0;
    lm_copy(job->output_path, output);
    lm_copy(job->message, message);
    // These two hooks take no output buffer, so their path would stay empty even on success.
    if (job->ok && (t->kind == kPrepJobEnsureToolchain || t->kind == kPrepJobBiosPrepare))
      lm_copy(job->output_path, "ok");
  }
  // Set under the same lock as the result, so a poll that sees done also sees ok, path and message
  // complete.
  job->done = 1;
}

}  // namespace

extern "C" void prep_progress_cb(void *ticket, float progress, const char *text) {
  const PrepTask *t = static_cast<const PrepTask *>(ticket);
  if (!t) return;
  std::lock_guard<std::mutex> hold(prep_lock());
  PrepJob *job = &g_prep_job;
  if (job->generation != t->generation) return;
  job->progress = progress;
  if (text && text[0]) lm_copy(job->progress_text, text, 255);
  job->progress_updated = 1;
}

// Runs the record's job on the calling thread, with the task on this stack. The hooks are copied
// under the lock, so lm_prep_disown cannot clear the model halfway through. Without a model they
// stay null and the job ends with a "No ... callback." message.
extern "C" void prep_thread_main(PrepJob *job) {
  if (!job) return;
  PrepTask t{};
  {
    std::lock_guard<std::mutex> hold(prep_lock());
    if (job->model) TaskFromModel(&t, job->model);
    t.kind = job->kind;
    t.arg = job->arg;
    lm_copy(t.rom_path, job->rom_path);
    lm_copy(t.toolchain_arg, job->toolchain_arg);
    t.generation = job->generation;
    job->output_path[0] = 0;
    job->message[0] = 0;
    job->ok = 0;
  }
  RunTask(&t);
}

extern "C" bool lm_prep_start(LauncherModel *m, int32_t kind, int32_t arg, const char *path, const char *title,
                              const char *detail) {
  if (!m || m->job_running) return false;
  auto task = std::make_unique<PrepTask>();
  TaskFromModel(task.get(), m);
  task->kind = kind;
  task->arg = arg;
  lm_copy(task->rom_path, path, 511);
  // The toolchain job's path is the zip to install from.
  if (kind == kPrepJobEnsureToolchain) lm_copy(task->toolchain_arg, path, 511);
  {
    std::lock_guard<std::mutex> hold(prep_lock());
    // Also clears done and progress_updated; a leftover done would make the next poll deliver the
    // old result as the new job's.
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.progress = -1.0f;
    g_prep_job.kind = kind;
    g_prep_job.arg = arg;
    lm_copy(g_prep_job.rom_path, task->rom_path);
    lm_copy(g_prep_job.toolchain_arg, task->toolchain_arg);
    g_prep_job.generation = task->generation = ++g_prep_generation;
  }
  m->job_running = 1;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = 0;
  if (title) lm_copy(m->job_title, title);
  if (detail) lm_copy(m->job_detail, detail);
  try {
    // The detached thread owns the task and may outlive the model, so it works from the task and
    // g_prep_job alone.
    std::thread([t = std::move(task)]() mutable { RunTask(t.get()); }).detach();
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(prep_lock());
      // No thread will ever set done for this start, so the record lets go of the model.
      g_prep_job.model = nullptr;
    }
    m->job_running = 0;
    lm_copy(m->job_error, "Failed to start prepare thread.");
    m->job_detail[0] = 0;
    return false;
  }
  return true;
}

extern "C" bool lm_prep_poll(LauncherModel *m, PrepJobResult *result) {
  if (!m || !m->job_running) return false;
  // Wraps after about 50 polls and moves even when the worker has reported nothing new.
  m->job_anim_phase += 0.02f;
  if (m->job_anim_phase > 1.0f) m->job_anim_phase = 0.0f;
  std::unique_lock<std::mutex> hold(prep_lock());
  if (g_prep_job.model != m) return false;
  if (g_prep_job.progress_updated) {
    // A negative progress keeps the last known value, while its text still gets through.
    if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
    if (g_prep_job.progress_text[0]) lm_copy(m->job_detail, g_prep_job.progress_text, 255);
    g_prep_job.progress_updated = 0;
  }
  if (!g_prep_job.done) return false;
  PrepJobResult r{};
  r.kind = g_prep_job.kind;
  r.ok = g_prep_job.ok;
  lm_copy(r.output_path, g_prep_job.output_path);
  lm_copy(r.message, g_prep_job.message);
  // With no owner left in the record, the result is delivered once.
  g_prep_job.model = nullptr;
  hold.unlock();
  m->job_running = 0;
  m->job_progress = -1.0f;
  if (result) *result = r;
  return true;
}

// Does not stop the job: the worker still fills the record, since its generation matches, but
// lm_prep_poll then finds no owner to hand the result to.
extern "C" void lm_prep_disown(LauncherModel *m) {
  std::lock_guard<std::mutex> hold(prep_lock());
  if (g_prep_job.model == m) g_prep_job.model = nullptr;
}
