// What the main window's confirmations do: the BIOS switch and the BIOS
// question before PLAY, the two rebuild confirmations, and the assist
// bindings' reset. Each dialog's buttons call one of these; each clears the
// flag that keeps its dialog open.
#pragma once
#include <cstdint>

struct LauncherModel;

extern "C" {

// The host prepares a retail BIOS itself (its hook and texts).
int launcher_model_bios_prepare_available(const LauncherModel *model);
const char *launcher_model_bios_prepare_note(const LauncherModel *model);
const char *launcher_model_bios_prepare_button(const LauncherModel *model);
// "Switch BIOS?": accept takes the pending BIOS and starts its generate job
// (unless a job runs); cancel keeps the earlier selection.
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
// "BIOS not ready to Play".
void launcher_model_bios_play_generate(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
// An empty path forgets the BIOS file (the open BIOS is used); a file the
// host's check refuses leaves the selection and says why in bios_message; one
// that needs a rebuild asks "Switch BIOS?" first.
void launcher_model_request_bios_path(LauncherModel *model, const char *path);
// The two rebuild confirmations: accept starts the job when the host gave its hook and no job runs.
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
// The host's default assist keys and controller bindings.
void launcher_model_reset_assist_bindings(LauncherModel *model);

}  // extern "C"
