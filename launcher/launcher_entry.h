// The one call through which a host runs the launcher, and the small services
// around it. recomp_launcher_run_window either takes over an online match
// agreed before the process started (the launch record named by
// RECOMP_NETPLAY_LAUNCH, answered in "<record>.status") or opens the launcher
// window over a fresh LauncherModel and hands the settings and the chosen game
// file back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

// Action codes.
enum : int32_t {
  kLauncherActionLaunch = 0,    // the game file is in `out`
  kLauncherActionQuit = 1,
  kLauncherActionNoWindow = 2,  // the window could not open (or the picker self-test ran)
  kLauncherActionRelaunch = 3,  // a job built a new executable: recomp_launcher_relaunch_exe names it
};

// `title` names the window ("Launcher" when null); `settings` is read and
// updated; `config` may be null; `root` is not used; `rom_path` is the game
// file the host proposes; `out` receives the chosen game file on launch and
// relaunch.
int32_t recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings,
                                   const RecompLauncherCConfig *config, const char *root, const char *rom_path,
                                   char *out, size_t out_size);
// While set, closing the launcher window leaves SDL running (the in-game launcher).
void recomp_launcher_set_preserve_sdl(int preserve);
// The executable to start after action 3; 0 when none is recorded.
int recomp_launcher_relaunch_exe(char *buf, size_t size);
// Prints a start-up timing line when RUV_BOOT_TIMING is on.
void launcher_boot_timing_mark(const char *label);
const char *launcher_i18n_language(void);
// The label itself (an empty text for null): the launcher speaks one language.
const char *launcher_i18n_text(const char *text);

// "launcher-window.ini" in the folder of config.ini: the window's last logical
// size. False (and 1100 x 880) unless both lines hold a number in 200..16384.
bool launcher_window_size_read(const char *config_path, int32_t *width, int32_t *height);
bool launcher_window_size_write(const char *config_path, int32_t width, int32_t height);

}  // extern "C"
