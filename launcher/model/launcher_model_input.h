// Per-player input settings on the launcher model: source, pad mode, dead
// zone, mouse and gyro tuning, and the names shown for sources, console
// buttons and hotkeys. They change the working settings only; the host gets
// them at commit.
#pragma once
#include <cstdint>

struct LauncherModel;

// none -> keyboard -> gamepad -> none; players are clamped to 0..7.
void launcher_model_cycle_player_src(LauncherModel *m, int32_t player);
void launcher_model_set_mouse_source(LauncherModel *m, int on);
void launcher_model_set_pad_mode(LauncherModel *m, int32_t player, int32_t mode);
int32_t launcher_model_deadzone_delta(LauncherModel *m, int32_t player, int32_t d);
void launcher_model_set_deadzone(LauncherModel *m, int32_t player, int32_t v);
// Player 1's dead zone stepped by 5 up to 50, then 0; written to players 1 and 2.
int32_t launcher_model_cycle_deadzone_pct(LauncherModel *m);
const char *launcher_model_deadzone_pct_label(const LauncherModel *m);  // static buffer
void launcher_model_set_mouse_sensitivity(LauncherModel *m, float s);
void launcher_model_toggle_mouse_invert_x(LauncherModel *m);
void launcher_model_toggle_mouse_invert_y(LauncherModel *m);
void launcher_model_set_mouse_bind(LauncherModel *m, int32_t index, int32_t button);
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float s);
const char *launcher_model_player_src_label(const LauncherModel *m, int32_t player);
const char *launcher_button_name(int32_t i);
const char *launcher_hotkey_name(int32_t i);

// The input card's switches: the multitap and its analog seats (more than two
// players under the "psx" profile) and the host's virtual stylus.
int launcher_model_multitap_available(const LauncherModel *m);
int launcher_model_multitap_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap(LauncherModel *m);
int launcher_model_multitap_analog_available(const LauncherModel *m);
int launcher_model_multitap_analog_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap_analog(LauncherModel *m);
int launcher_model_virtual_stylus_available(const LauncherModel *m);
int launcher_model_virtual_stylus_enabled(const LauncherModel *m);
void launcher_model_toggle_virtual_stylus(LauncherModel *m);
// The light gun: the mouse aims and fires, and a crosshair replaces the cursor (1 on, -1 off).
void launcher_model_toggle_zapper_mouse(LauncherModel *m);
void launcher_model_toggle_zapper_crosshair(LauncherModel *m);
