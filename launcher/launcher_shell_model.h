// What the launcher window needs of the launcher model, as one table of
// functions that the model's owner installs. The shell (frame loop, script
// automation) never reads the model's fields itself, so it builds and tests
// without the model; every slot may be null, and a null slot acts as the
// neutral answer (0, false, nothing drawn).
#pragma once
#include <cstdint>

union SDL_Event;
struct LauncherModel;
struct LauncherTheme;
struct LauncherPadInfo;
struct RecompLauncherCModProvider;

extern "C" {

// The images a run loads, named by the model's active profile.
struct LauncherShellImages {
  const char *boxart_path;        // host path; null or empty -> assets/img/boxart.tga
  const char *pad_image;          // under assets/img; null -> "pad.tga"
  const char *pad_analog_image;   // null or empty: not loaded
  const char *pad_digital_image;  // null or empty: not loaded
  const char *brand_image;        // null -> "brand_mark.tga"; empty: not loaded
  const char *wordmark_image;     // null or empty: not loaded
  int32_t pak_ports;              // > 0 loads the cartridge and transfer-pak images
};

struct LauncherShellModelOps {
  // 0 none, 1 play or resume, 2 quit, 3 relaunch.
  int32_t (*pending_action)(const LauncherModel *model);
  void (*set_pending_action)(LauncherModel *model, int32_t action);
  // The launcher was opened over a running game (closing it resumes the game).
  int (*in_game)(const LauncherModel *model);
  // Gamepad gyroscopes are wanted (the poll reads them).
  int (*gyro_offered)(const LauncherModel *model);
  // A key, hotkey or camera binding capture is armed: events go to it, not to ImGui.
  int (*capture_armed)(const LauncherModel *model);
  void (*route_capture_event)(LauncherModel *model, const SDL_Event *event);
  void (*poll_capture)(LauncherModel *model);
  // The controller view's automatic mapping sequence runs (gamepad navigation stays off).
  int (*automap_running)(const LauncherModel *model);
  // The pad list of this frame (pad sources and names follow it).
  void (*pads_changed)(LauncherModel *model, const LauncherPadInfo *pads, int32_t count);
  // Just before a run returns a launch (1 or 3).
  void (*prepare_launch)(LauncherModel *model, const LauncherPadInfo *pads, int32_t count);
  // Closing the window over a running game: commit the mod selection before resuming.
  void (*commit_on_resume)(LauncherModel *model);
  // Closing the launcher (quit): the mod selection is kept as the settings are.
  void (*keep_on_close)(LauncherModel *model);
  // The mod commit of a run (launcher_mod_commit.h): the provider and the game
  // file to commit for, whether an idle frame may prepare ahead of PLAY (a game
  // file loaded, no setup job, not a netplay view), and the result: null clears
  // the Mods view's notice, a text becomes it and the Mods view opens.
  const RecompLauncherCModProvider *(*mod_provider)(const LauncherModel *model);
  const char *(*effective_rom_path)(const LauncherModel *model);
  int (*mod_prepare_allowed)(const LauncherModel *model);
  void (*mod_commit_result)(LauncherModel *model, const char *error_text);
  // The launcher's backdrop over the rectangle (under the commit overlay).
  void (*draw_backdrop)(float x, float y, float w, float h);
  void (*images)(const LauncherModel *model, LauncherShellImages *out);
  // The whole launcher user interface for one frame, laid out in logical units.
  void (*draw_ui)(LauncherModel *model, const LauncherTheme *theme, float logical_w);
  // Script commands.
  void (*set_view)(LauncherModel *model, int32_t view);
  void (*clear_lobby_list_requested)(LauncherModel *model);
  void (*set_config_player)(LauncherModel *model, int32_t player);
  void (*begin_capture)(LauncherModel *model, int32_t button);
  void (*begin_hk_capture)(LauncherModel *model, int32_t hotkey);
  // The moderation list beside the executable.
  void (*moderation_load)(const char *folder);
  // Start-up timing marks ("rui:" plus the step).
  void (*timing_mark)(const char *label);
};

// Installs the table (copied); null removes it.
void launcher_shell_model_install(const LauncherShellModelOps *ops);
// The installed table (all slots null when none is installed).
const LauncherShellModelOps *launcher_shell_model(void);
// A timing mark through the installed table.
void launcher_shell_mark(const char *label);

}  // extern "C"
