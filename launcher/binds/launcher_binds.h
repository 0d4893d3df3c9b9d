// The launcher's binding layer for this game's console: keyboard rows in
// keybinds.ini, gamepad rows in config.ini [GamepadMap] (Controls,
// ControlsP2..P8), gamepad profiles in [Controller.<guid>] and the system
// hotkeys in [KeyMap]. No cache: every read parses the files afresh and every
// change is written at once, so the files the host reads stay the truth and
// the model's label tables are only a view of them.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherPadInfo;

extern "C" {

// SDL key code to key name (null or "" when it has none); installed by the window.
typedef const char *(*LauncherKeyNameFn)(int32_t keycode);
void launcher_binds_set_key_name_lookup(LauncherKeyNameFn fn);

// Modifier bits of a hotkey capture (SDL's values).
constexpr uint16_t kBindModShift = 0x0003, kBindModCtrl = 0x00c0, kBindModAlt = 0x0300;

// Paths: null or empty config gives "config.ini", null or empty binding file
// gives "keybinds.ini", both in the working folder.
void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path);
const char *launcher_binds_config_path(void);
void launcher_binds_refresh(LauncherModel *m);
void reload_player_display(LauncherModel *m, int32_t player);  // player 1..8

// Players are 1-based; anything out of range changes nothing.
void launcher_binds_set_button(LauncherModel *m, int32_t player, int32_t row, int32_t code);
void launcher_binds_set_button_slot(LauncherModel *m, int32_t player, int32_t row, int32_t slot, int32_t code);
void launcher_binds_set_field(LauncherModel *m, int32_t player, int32_t input, int32_t slot, int32_t kind,
                              int32_t value);
// kind 0 clears, 1 SDL gamepad button `index`, 2 axis `index` pushed with the sign of `value`.
void launcher_binds_set_pad_button(LauncherModel *m, int32_t player, int32_t row, int32_t kind, int32_t index,
                                   int32_t value);
void launcher_binds_reset_player(LauncherModel *m, int32_t player);
void launcher_binds_set_hotkey(LauncherModel *m, int32_t row, int32_t keycode, uint16_t modifiers);
void launcher_binds_set_camera(LauncherModel *m, int32_t key, int32_t code);
// The 3D camera keys live in the "nes" profile's binding file, which this
// program does not keep: under every profile here refreshing and resetting
// leave camera_key_text as it is.
void launcher_binds_refresh_camera(LauncherModel *m);
void launcher_binds_reset_camera(LauncherModel *m);

// Gamepad profiles in [Controller.<guid>] (a player without a GUID: nothing).
void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherPadInfo *pads, int32_t count);
// How a player holds the pad of instance `id`: 1 as their input source, 2 as
// Player 1 playing it beside the keyboard (keyboard_player_pad), 0 not at all.
int launcher_pad_holder_kind(const LauncherModel *m, int32_t player, uint32_t id);
void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int32_t player);
void launcher_binds_save_snes_gamepad(LauncherModel *m, int32_t player);
void launcher_binds_rename_snes_gamepad(LauncherModel *m, int32_t player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *m, int32_t player);
int launcher_binds_snes_profile_exists(const LauncherModel *m, int32_t player);

// Internals other parts rely on.
const char *scancode_label(int32_t code);  // static buffer
const char *snes_gamepad_label(const char *token);
int snes_profile_get(const char *guid, const char *key, char *out, int32_t size);
void snes_gamepad_read_config_order(int32_t player_index, char tokens[12][48]);
void snes_gamepad_write_config_order(int32_t player_index, const char tokens[12][48]);
void snes_gamepad_read_controls(int32_t player_index, char tokens[12][48]);
// The launcher's hotkey defaults ("" for none) and [KeyMap] keys, rows 0..17.
const char *launcher_binds_hotkey_key(int32_t row);
const char *launcher_binds_hotkey_default(int32_t row);

}  // extern "C"
