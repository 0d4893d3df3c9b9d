// What the launcher entry needs of the launcher's window shell: open and
// close the window (LauncherPlatform, whose final logical size is remembered
// in "launcher-window.ini"), set its icon, run the window loop over the model,
// and the file-picker self-test. The shell (SDL3 and Dear ImGui) installs its table
// at start-up; without one no window can open and the entry answers 2. Tests
// install a fake. The binding loader is installed the same way by the
// binding code.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_platform.h"  // the window record (types only)

extern "C" {

// Window-loop results.
enum : int32_t {
  kLauncherLoopPlay = 1,
  kLauncherLoopRelaunch = 3,  // any other value quits
};

struct LauncherShellOps {
  // False when the window and renderer cannot be created (size in logical units).
  bool (*open)(LauncherPlatform *platform, const char *title, int32_t width, int32_t height);
  // Destroys the window; SDL stays up while its quit switch is off.
  void (*close)(LauncherPlatform *platform);
  void (*set_icon)(LauncherPlatform *platform, const char *image_path);
  // Whether closing the window shuts SDL down.
  void (*set_quit_sdl)(int quit);
  // The window loop over the model with the theme named by the key (null: default).
  int32_t (*run)(LauncherPlatform *platform, LauncherModel *model, const char *theme_key);
  // Nonzero when the picker self-test was asked for (and has run).
  int (*picker_selftest)(void);
};

// Installs the shell's table (copied); null removes it.
void launcher_shell_install(const LauncherShellOps *ops);

// Fills the model's binding tables from the binding files (config.ini's
// [KeyMap]/[GamepadMap] and keybinds.ini). Installed by the binding code;
// without one the default tables from launcher_model_init stay.
typedef void (*LauncherBindingsLoadFn)(LauncherModel *model, const char *config_path, const char *keybinds_path);
void launcher_bindings_loader_install(LauncherBindingsLoadFn load);

}  // extern "C"
