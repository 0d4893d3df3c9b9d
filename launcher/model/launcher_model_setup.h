// The first-run setup's model operations: the build-tools step, the job that
// generates and rebuilds the game, and when setup may finish. The wizard only
// draws and calls these; jobs run on the job worker and their results are
// applied here, once per frame, on the user-interface thread.
#pragma once
#include "launcher/model/launcher_model.h"

extern "C" {
// Advances a running job, copies its progress and applies a finished one's
// result (toolchain ready, game file selected, rebuild started, relaunch).
void launcher_model_poll_prepare_disc(LauncherModel *model);
// Next on the build-tools page may be pressed.
int launcher_model_can_advance_toolchain(const LauncherModel *model);
// Keeps a usable toolchain or starts the toolchain job (download, update or zip).
void launcher_model_start_ensure_toolchain(LauncherModel *model);
// Keeps the installed toolchain when an update is offered.
void launcher_model_skip_toolchain_update(LauncherModel *model);
// The build is already generated: setup only confirms the game file.
int launcher_model_setup_media_confirm_only(const LauncherModel *model);
// Starts the generate job (the host's prepare) on the game file; it needs an acceptable file.
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
// The game file is chosen and readable (its size is known).
int launcher_model_setup_game_file_ready(const LauncherModel *model);
// The build carries no identity to check a dump against (nothing can verify).
int launcher_model_setup_identity_missing(const LauncherModel *model);
// The game file may be handed to the generator: ready and verified, or, when
// nothing can verify, ready and a ROM at all (the generated program then
// accepts exactly that dump).
int launcher_model_setup_rom_acceptable(const LauncherModel *model);
int launcher_model_can_finish_setup(const LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);
}
