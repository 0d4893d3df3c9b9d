// The launcher's job worker: one long job at a time (rebuild, toolchain,
// preparation, optimisation, BIOS) runs the host's hook on a thread of its
// own while the window keeps drawing. The thread touches only `g_prep_job`;
// everything it hands back (progress, output path, message, ok, done) is
// written and read under `g_prep_lock`.
#pragma once
#include <cstdint>
#include <mutex>

#include "launcher/model/launcher_model.h"

extern "C" {

// Job kinds.
enum : int32_t {
  kPrepJobPrepare = 0,
  kPrepJobRebuild = 1,
  kPrepJobEnsureToolchain = 2,
  kPrepJobPgoOptimize = 3,
  kPrepJobFmvTimingOptimize = 4,
  kPrepJobBiosPrepare = 5,
};

struct PrepJob {
  LauncherModel *model;  // the owning model; null when no result is wanted
  char rom_path[512];
  char output_path[512];
  char message[256];
  char progress_text[256];
  char toolchain_arg[512];
  float progress;  // -1 indeterminate
  int32_t kind;
  int32_t arg;
  int32_t ok;
  int32_t done;
  int32_t progress_updated;
  uint64_t generation;  // which start owns the record; a stale worker's writes are dropped
};

extern PrepJob g_prep_job;

// The worker thread's entry: runs the hook for g_prep_job's kind (the hooks
// of the record's model, read at once), then sets done.
void prep_thread_main(PrepJob *job);
// The progress sink handed to every job hook; `job` is the worker's own
// ticket, so a worker left over from an earlier launcher run cannot write
// into a newer job's record.
void prep_progress_cb(void *job, float progress, const char *text);

// What a finished job handed back.
struct PrepJobResult {
  int32_t kind;
  int32_t ok;
  char output_path[512];
  char message[256];
};

// Starts a job unless one runs: fills g_prep_job, raises the model's job
// state (title and detail may be null) and starts the thread. False when a
// job runs or the thread could not be started ("Failed to start prepare thread.").
bool lm_prep_start(LauncherModel *model, int32_t kind, int32_t arg, const char *path, const char *title,
                   const char *detail);
// Called once per frame while a job runs: advances the animation, copies new
// progress into the model and, when the job is done, hands its result back
// (true, job_running cleared). Results of another model's job are left alone.
bool lm_prep_poll(LauncherModel *model, PrepJobResult *result);

// A model being (re)built at an address an earlier run's model had: the
// record forgets it, so an old job's result never lands in the new model.
void lm_prep_disown(LauncherModel *model);

}  // extern "C"

// The lock over g_prep_job's shared fields (created on first use).
std::mutex &prep_lock();
