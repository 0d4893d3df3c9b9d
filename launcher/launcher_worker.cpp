/*
 * Runs a long preparation job on a detached thread and carries its progress and outcome back to
 * the launcher model. lm_prep_start fills one global record and starts the thread, the thread
 * calls the host hook that fits the job's kind, and that hook can report through prep_progress_cb.
 * lm_prep_poll, meant to be called repeatedly, moves news from the record into the model. The
 * record is shared under prep_lock, and the worker's own code writes only to the record, not to
 * the model.
 */
#include "launcher/launcher_worker.h"

#include <cstring>
#include <thread>

#include "launcher/launcher_text.h"

PrepJob g_prep_job;

std::mutex &prep_lock() {
  static std::mutex lock;
  return lock;
}

extern "C" void prep_progress_cb(void *job_ptr, float progress, const char *text) {
  PrepJob *job = static_cast<PrepJob *>(job_ptr);
  if (!job) return;
  std::lock_guard<std::mutex> hold(prep_lock());
  job->progress = progress;
  // A null or empty text keeps the previous line, so a hook may report a number alone.
  if (text && text[0]) lm_copy(job->progress_text, text, 255);
  job->progress_updated = 1;
}

extern "C" void prep_thread_main(PrepJob *job) {
  if (!job) return;
  // The start filled the record before this thread existed. The hooks are
  // copied at once: the model itself may end before the job does.
  struct Hooks {
    RecompLauncherCJobFn rebuild, pgo_optimize, fmv_timing_optimize, prepare_generate, prepare;
    RecompLauncherCToolchainFn ensure_toolchain;
    RecompLauncherCBiosPrepareFn bios_prepare;
  } hooks{};
  const Hooks *m = nullptr;
  int32_t kind, arg;
  char rom_path[512], toolchain_arg[512];
  {
    // The lock covers only this copy and the final store. It must be free while the hook runs,
    // because prep_progress_cb takes the same non-recursive mutex on the hook's behalf.
    std::lock_guard<std::mutex> hold(prep_lock());
    if (job->model) {
      hooks.rebuild = job->model->rebuild;
      hooks.pgo_optimize = job->model->pgo_optimize;
      hooks.fmv_timing_optimize = job->model->fmv_timing_optimize;
      hooks.ensure_toolchain = job->model->ensure_toolchain;
      hooks.bios_prepare = job->model->bios_prepare;
      hooks.prepare_generate = job->model->prepare_generate;
      hooks.prepare = job->model->prepare;
      m = &hooks;
    }
    kind = job->kind;
    arg = job->arg;
    lm_copy(rom_path, job->rom_path);
    lm_copy(toolchain_arg, job->toolchain_arg);
    job->output_path[0] = 0;
    job->message[0] = 0;
    job->ok = 0;
  }
  char output[512] = {};
  char message[256] = {};
  int ok = 0;
  const char *missing = nullptr;
  auto run = [&](RecompLauncherCJobFn hook, const char *none) {
    if (hook) ok = hook(rom_path, output, sizeof output, message, sizeof message, prep_progress_cb, job);
    else missing = none;
  };
  switch (kind) {
    case kPrepJobRebuild: run(m ? m->rebuild : nullptr, "No rebuild callback."); break;
    case kPrepJobPgoOptimize: run(m ? m->pgo_optimize : nullptr, "No PGO optimize callback."); break;
    case kPrepJobFmvTimingOptimize:
      run(m ? m->fmv_timing_optimize : nullptr, "No FMV timing optimize callback.");
      break;
    case kPrepJobEnsureToolchain:
      if (m && m->ensure_toolchain)
        ok = m->ensure_toolchain(arg, toolchain_arg[0] ? toolchain_arg : nullptr, message, sizeof message,
                                 prep_progress_cb, job);
      else
        missing = "No toolchain ensure callback.";
      break;
    case kPrepJobBiosPrepare:
      if (m && m->bios_prepare)
        ok = m->bios_prepare(rom_path, message, sizeof message, prep_progress_cb, job);
      else
        missing = "No BIOS prepare callback.";
      break;
    default:
      run(m ? (m->prepare_generate ? m->prepare_generate : m->prepare) : nullptr, "No prepare callback.");
      break;
  }
  // The hooks fill these buffers, so both are terminated here before they are copied as strings.
  output[sizeof output - 1] = 0;
  message[sizeof message - 1] = 0;
  std::lock_guard<std::mutex> hold(prep_lock());
  if (missing) {
    lm_copy(job->message, missing);
    job->ok = 0;
  } else {
    job->ok = ok ? 1 : 0;
    lm_copy(job->output_path, output);
    lm_copy(job->message, message);
    // These two hooks get no output buffer, so success is marked with a non-empty path instead.
    if (job->ok && (kind == kPrepJobEnsureToolchain || kind == kPrepJobBiosPrepare)) lm_copy(job->output_path, "ok");
  }
  // Set under the same lock as the outcome, so a poll that sees it also sees the final message and
  // path.
  job->done = 1;
}

extern "C" bool lm_prep_start(LauncherModel *m, int32_t kind, int32_t arg, const char *path, const char *title,
                              const char *detail) {
  if (!m || m->job_running) return false;
  {
    std::lock_guard<std::mutex> hold(prep_lock());
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    // A negative figure means no progress is known yet; the poll does not pass it on.
    g_prep_job.progress = -1.0f;
    g_prep_job.kind = kind;
    g_prep_job.arg = arg;
    lm_copy(g_prep_job.rom_path, path, 511);
    // The toolchain job's path is the zip to install from.
    if (kind == kPrepJobEnsureToolchain) lm_copy(g_prep_job.toolchain_arg, path, 511);
  }
  m->job_running = 1;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = 0;
  if (title) lm_copy(m->job_title, title);
  if (detail) lm_copy(m->job_detail, detail);
  try {
    // The thread is never joined, so it is given the global record, which outlives this call.
    std::thread(prep_thread_main, &g_prep_job).detach();
  } catch (...) {
    m->job_running = 0;
    lm_copy(m->job_error, "Failed to start prepare thread.");
    m->job_detail[0] = 0;
    return false;
  }
  return true;
}

extern "C" bool lm_prep_poll(LauncherModel *m, PrepJobResult *result) {
  if (!m || !m->job_running) return false;
  m->job_anim_phase += 0.02f;
  // At 0.02 a poll the phase wraps after about fifty polls.
  if (m->job_anim_phase > 1.0f) m->job_anim_phase = 0.0f;
  std::unique_lock<std::mutex> hold(prep_lock());
  if (g_prep_job.model != m) return false;
  if (g_prep_job.progress_updated) {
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
  // Gives the record up, so the outcome is delivered once.
  g_prep_job.model = nullptr;
  hold.unlock();
  m->job_running = 0;
  m->job_progress = -1.0f;
  if (result) *result = r;
  return true;
}
