/*
 * Carries out the answers to the launcher's dialogs by changing flags and paths on the
 * LauncherModel and, where work is needed, starting a job with lm_prep_start. A BIOS choice enters
 * through launcher_model_request_bios_path, which puts it in the settings on trial, refreshes the
 * status and may park it in bios_pending_path. The confirm functions then take the parked path or
 * drop it. Jobs are started only while job_running is 0.
 */
#include "launcher/model/launcher_model_dialogs.h"

#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/model/launcher_worker.h"

namespace {

bool set(const char *s) { return s && s[0]; }

// The BIOS generate job: the host's own preparation of the selected BIOS, else
// the generate hook over the loaded game file.
void start_bios_generate(LauncherModel *m) {
  if (m->bios_prepare) {
    lm_prep_start(m, kPrepJobBiosPrepare, 0, m->settings.bios_path,
                  set(m->bios_prepare_title) ? m->bios_prepare_title : "Preparing BIOS", nullptr);
  } else if (m->prepare_generate || m->prepare) {
    lm_prep_start(m, kPrepJobPrepare, 0, m->rom_path, "Generating", nullptr);
  }
}

}  // namespace

extern "C" {

int launcher_model_bios_prepare_available(const LauncherModel *m) { return m && m->bios_prepare ? 1 : 0; }

const char *launcher_model_bios_prepare_note(const LauncherModel *m) {
  return m && set(m->bios_prepare_note) ? m->bios_prepare_note : "";
}

const char *launcher_model_bios_prepare_button(const LauncherModel *m) {
  return m && set(m->bios_prepare_button) ? m->bios_prepare_button : "Prepare BIOS";
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
  // While a job runs the answer is ignored and bios_confirm_switch stays set.
  if (!m || m->job_running) return;
  m->bios_confirm_switch = 0;
  // The current path must be saved before the pending one overwrites it.
  lm_copy(m->bios_previous_path, m->settings.bios_path);
  lm_copy(m->settings.bios_path, m->bios_pending_path);
  m->bios_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  start_bios_generate(m);
}

// The settings need no restoring, because the request put the earlier path back before asking.
void launcher_model_bios_confirm_cancel(LauncherModel *m) {
  if (!m) return;
  m->bios_confirm_switch = 0;
  m->bios_pending_path[0] = 0;
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_generate(LauncherModel *m) {
  if (!m || m->job_running) return;
  m->bios_play_prompt = 0;
  start_bios_generate(m);
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  // An empty path takes the request's early return, so no switch question follows.
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
  if (m) m->bios_play_prompt = 0;
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  if (!set(path)) {
    m->settings.bios_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    return;
  }
  // The status refresh works on the path in the settings, so the new one has to be placed there on
  // trial; this copy allows going back.
  char previous[sizeof m->settings.bios_path];
  lm_copy(previous, m->settings.bios_path);
  lm_copy(m->settings.bios_path, path);
  launcher_model_refresh_bios_status(m);
  if (m->bios_needs_build) {
    // A retail BIOS that is not built in: keep the old one until "Switch BIOS?" is answered.
    lm_copy(m->bios_pending_path, path);
    lm_copy(m->settings.bios_path, previous);
    // Refreshed again so the status describes the restored path, not the one awaiting an answer.
    launcher_model_refresh_bios_status(m);
    m->bios_confirm_switch = 1;
  } else if (!m->bios_usable) {
    if (!m->bios_message[0]) lm_copy(m->bios_message, "That file is not a usable BIOS.");
    // The refusal text is set aside because the refresh for the restored path may replace it;
    // message and error flag are set last.
    char why[sizeof m->bios_message];
    lm_copy(why, m->bios_message);
    lm_copy(m->settings.bios_path, previous);
    launcher_model_refresh_bios_status(m);
    lm_copy(m->bios_message, why);
    m->bios_error = 1;
  }
}

void launcher_model_pgo_confirm_accept(LauncherModel *m) {
  if (!m) return;
  // The dialog closes even when a running job or an absent hook means nothing is started.
  m->confirm_pgo = 0;
  if (!m->job_running && m->pgo_optimize)
    lm_prep_start(m, kPrepJobPgoOptimize, 0, m->rom_path, "Optimizing FMV playback", nullptr);
}

void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
  if (m) m->confirm_pgo = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->confirm_fmv_timing = 0;
  if (!m->job_running && m->fmv_timing_optimize)
    lm_prep_start(m, kPrepJobFmvTimingOptimize, 0, m->rom_path, "Applying FMV timing", nullptr);
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
  if (m) m->confirm_fmv_timing = 0;
}

void launcher_model_reset_assist_bindings(LauncherModel *m) {
  if (!m) return;
  // The byte count comes from the settings array, so the defaults array must be at least as large.
  std::memcpy(m->settings.assist_key_binds, m->assist_default_keys, sizeof m->settings.assist_key_binds);
  std::memcpy(m->settings.assist_pad_binds, m->assist_default_pad, sizeof m->settings.assist_pad_binds);
}

}  // extern "C"
