// Scripted runs of the launcher: RUV_SCRIPT holds commands separated by ";"
// (view:, player:, capbtn:, caphk:, size:, click:, key:, text:, wait:,
// waitfile: (holds until the file exists), shot:, quit; the views are dashboard, settings, controller, mods, assist_tools,
// credits, netplay_mode, netplay and lobby). The frame loop runs at most one a frame, after rendering and before
// presenting, so a "shot:" captures the frame about to appear.
#pragma once
#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

extern "C" {

// Reads and splits RUV_SCRIPT (at most 64 commands).
void launcher_debug_init(void);
bool launcher_debug_active(void);
// Runs the next command when due; true when the script has ended (then the model's
// pending action becomes 2).
bool launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// The same without a model (while the mod commit job runs): model commands wait.
bool launcher_debug_step_pending(LauncherPlatform *platform);
// Writes the active renderer's target as an RGB PNG of at most W x H pixels.
bool launcher_capture_png(const char *path, int32_t max_w, int32_t max_h);
// Injects a left click at window coordinates.
void synth_click(LauncherPlatform *platform, float x, float y);
// Injects a press and a release of the key.
void synth_key(LauncherPlatform *platform, uint32_t key);

}  // extern "C"

// Forgets the script read by launcher_debug_init (tests: a script read in one
// test must not run in the next).
void launcher_debug_reset(void);
// How many commands the script holds, and command i (tests).
int32_t launcher_debug_command_count(void);
const char *launcher_debug_command(int32_t index);
