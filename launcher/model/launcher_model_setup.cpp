/*
 * Holds the rules that move first-run setup from one page to the next, all on a single shared
 * LauncherModel. The start functions return early while job_running is set, check what they need,
 * and then pass the work to lm_prep_start. The result comes back only through
 * launcher_model_poll_prepare_disc, which has to be called repeatedly and hands a finished job to
 * apply_result. A finished prepare can start a rebuild from inside that call, and a finished
 * rebuild can queue a relaunch. Status text goes to job_detail and failure text to job_error.
 */
#include "launcher/model/launcher_model_setup.h"

#include <cstring>

#include "launcher/launcher_text.h"
#include "launcher/model/launcher_worker.h"

namespace {

// Shared by the page's button check and by the start function, so both agree on when a usable
// toolchain still has work to do.
bool update_wanted(const LauncherModel *m) {
  return m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
}

// Clears any earlier error. A null status leaves job_detail as it was.
void to_media_page(LauncherModel *m, const char *status) {
  m->setup_step = 1;
  m->job_error[0] = 0;
  if (status) lm_copy(m->job_detail, status);
}

// The host answers the release query when it has it, never by waiting.
void poll_update_answer(LauncherModel *m) {
  // Once an update is recorded the hook is not asked again; until then it is asked on every poll.
  // A successful install clears the flag in apply_result, so asking resumes after it.
  if (!m->toolchain_step || !m->toolchain_ready || m->toolchain_update_available ||
      !m->toolchain_update_available_hook || m->job_running)
    return;
  char local[64] = {}, latest[64] = {};
  if (m->toolchain_update_available_hook(local, sizeof local, latest, sizeof latest)) {
    m->toolchain_update_available = 1;
    lm_copy(m->toolchain_local_version, local);
    lm_copy(m->toolchain_latest_version, latest);
  }
}

void apply_result(LauncherModel *m, const PrepJobResult &r) {
  switch (r.kind) {
    // Success clears both the offer and the skip, because they spoke of the toolchain that was
    // just replaced.
    case kPrepJobEnsureToolchain:
      if (r.ok) {
        m->toolchain_ready = 1;
        m->toolchain_update_available = m->toolchain_update_skipped = 0;
        to_media_page(m, "Build tools ready — continue with BIOS and disc.");
      } else {
        // The job's own message wins over the generic one. job_detail is emptied so old progress
        // text does not stand next to the error.
        lm_copy(m->job_error, r.message[0] ? r.message : "Toolchain install failed.");
        m->job_detail[0] = 0;
      }
      break;
    case kPrepJobRebuild:
      if (r.ok) {
        m->rebuilt = 1;
        // The path is stored before the action is queued, so whoever handles the action finds it
        // filled in.
        lm_copy(m->relaunch_path, r.output_path);
        lm_copy(m->job_detail, m->exiting_text ? m->exiting_text : "Rebuild scheduled.");
        if (m->relaunch_after_build) m->pending_action = 3;
      } else {
        lm_copy(m->job_error, r.message[0] ? r.message : "Rebuild failed.");
        m->job_detail[0] = 0;
        // The dialog may be closed by now, so it is reopened on the media step. to_media_page
        // would not do here: it would erase the error just written.
        m->setup_modal_open = 1;
        m->setup_step = 1;
      }
      break;
    case kPrepJobPrepare:
      if (r.ok) {
        // A different output file becomes the game file and is identified again. With an unchanged
        // path this is skipped, because launcher_model_set_rom resets the whole identification and
        // reads the file anew.
        if (r.output_path[0] && std::strcmp(r.output_path, m->rom_path) != 0) launcher_model_set_rom(m, r.output_path);
        if (m->rebuild && m->auto_build_after_prepare) {
          lm_copy(m->job_detail, m->generate_done_text ? m->generate_done_text : "Sources ready — starting build…");
          // The rebuild uses m->rom_path, which by now names the prepared file if the job produced
          // one.
          lm_prep_start(m, kPrepJobRebuild, 0, m->rom_path, m->scheduling_text ? m->scheduling_text : "Rebuilding…",
                        nullptr);
        } else {
          // launcher_model_can_finish_setup waits for this flag when setup_required is set.
          m->setup_generated = 1;
          lm_copy(m->job_detail, m->generate_done_text ? m->generate_done_text : "Disc ready.");
        }
      } else {
        lm_copy(m->job_error, r.message[0] ? r.message : "Disc prepare failed.");
        m->job_detail[0] = 0;
        m->setup_modal_open = 1;
        m->setup_step = 1;
      }
      break;
    default:
      if (!r.ok && r.message[0]) lm_copy(m->job_error, r.message);
      break;
  }
}

}  // namespace

extern "C" void launcher_model_poll_prepare_disc(LauncherModel *m) {
  if (!m) return;
  poll_update_answer(m);
  PrepJobResult r{};
  // The result is applied in the same call that collects it, so a job chained from apply_result is
  // already started when this returns.
  if (m->job_running && lm_prep_poll(m, &r)) apply_result(m, r);
}

// Without a toolchain step there is nothing to wait for. Otherwise the page may advance with a
// ready toolchain and no pending update, or with a source to install from: automatic download or a
// chosen zip.
extern "C" int launcher_model_can_advance_toolchain(const LauncherModel *m) {
  if (!m) return 0;
  if (!m->toolchain_step) return 1;
  if (m->job_running) return 0;
  if (m->toolchain_ready && !update_wanted(m)) return 1;
  return m->toolchain_auto_download || m->toolchain_zip_path[0] ? 1 : 0;
}

extern "C" void launcher_model_start_ensure_toolchain(LauncherModel *m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_step) {
    m->toolchain_ready = 1;
    to_media_page(m, nullptr);
    return;
  }
  // Taken first, because a wanted update must get past the shortcut below even though the
  // toolchain is ready.
  bool update = update_wanted(m);
  if (!update && (m->toolchain_ready || (m->toolchain_is_ready && m->toolchain_is_ready()))) {
    m->toolchain_ready = 1;
    to_media_page(m, "Using existing portable toolchain.");
    return;
  }
  // This error and the next leave setup_step alone, so the user stays on the page where the choice
  // can be changed.
  if (!m->ensure_toolchain) {
    lm_copy(m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  if (!m->toolchain_auto_download && !m->toolchain_zip_path[0]) {
    lm_copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  bool download = m->toolchain_auto_download;
  // Mode 0 installs from the zip, 1 downloads afresh and 2 downloads an update. With an update
  // wanted but automatic download off, the mode is 0 and the zip path is passed, while the title
  // still speaks of updating.
  int mode = download ? (update ? 2 : 1) : 0;
  const char *status = !download ? "Installing toolchain from zip…"
                       : update  ? "Downloading toolchain update…"
                                 : "Downloading portable cmake/clang…";
  m->job_error[0] = 0;
  lm_prep_start(m, kPrepJobEnsureToolchain, mode, download ? "" : m->toolchain_zip_path,
                update ? "Updating build tools…" : "Installing build tools…", status);
}

// The offer itself stays recorded; only the skip flag makes update_wanted false. That also keeps
// poll_update_answer from asking again.
extern "C" void launcher_model_skip_toolchain_update(LauncherModel *m) {
  if (!m || !m->toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  to_media_page(m, "Keeping current toolchain — continue with BIOS and disc.");
}

extern "C" int launcher_model_setup_media_confirm_only(const LauncherModel *m) {
  return m && m->setup_jobs_present && !m->setup_required && (m->prepare_generate || m->prepare) ? 1 : 0;
}

// "--" is what launcher_model_set_rom writes when the file's size could not be measured or was
// zero.
extern "C" int launcher_model_setup_game_file_ready(const LauncherModel *m) {
  return m && m->rom_loaded && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0 ? 1 : 0;
}

extern "C" int launcher_model_setup_identity_missing(const LauncherModel *m) {
  return m && !launcher_model_rom_has_fingerprint(m) ? 1 : 0;
}

// Not verified is good enough only when there is no fingerprint at all. When one exists, only the
// verified verdict passes.
extern "C" int launcher_model_setup_rom_acceptable(const LauncherModel *m) {
  if (!launcher_model_setup_game_file_ready(m)) return 0;
  if (launcher_model_rom_verified(m)) return 1;
  return launcher_model_setup_identity_missing(m) && m->rom_verdict == kRomVerdictNotVerified ? 1 : 0;
}

extern "C" void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
  if (!m || m->job_running || !path || !*path) return;
  if (!m->prepare_generate && !m->prepare) return;
  // Selecting the file again would repeat the reading and hashing, so it happens only for a new
  // path. It must come before the check below, which judges the model's current file.
  if (std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  // The generator is given the catalog's identity: a dump that is not the
  // verified one is refused here rather than after a long run.
  if (!launcher_model_setup_rom_acceptable(m)) {
    // A refused file has a specific reason in rom_message; other verdicts get the general request.
    lm_copy(m->job_error, launcher_model_rom_refused(m) && m->rom_message[0] ? m->rom_message
                                                                             : "Select a verified ROM first.");
    return;
  }
  m->job_error[0] = 0;
  m->job_title[0] = 0;
  lm_prep_start(m, kPrepJobPrepare, 0, m->rom_path, "",
                m->setup_progress_title ? m->setup_progress_title : "Preparing disc image…");
}

// An offered BIOS must be usable, and a build that requires setup must have generated its sources,
// besides a readable game file and no running job.
extern "C" int launcher_model_can_finish_setup(const LauncherModel *m) {
  if (!m || m->job_running || !launcher_model_setup_game_file_ready(m)) return 0;
  if (m->bios_offered && !m->bios_usable) return 0;
  if (m->setup_required && !m->setup_generated) return 0;
  return 1;
}

extern "C" void launcher_model_finish_setup(LauncherModel *m) {
  if (!launcher_model_can_finish_setup(m)) return;
  m->setup_modal_open = 0;
  m->job_detail[0] = m->job_error[0] = 0;
}
