// The binding layer's other console profiles: "psx", "n64", "nes", "genesis",
// "gb" and "gbc", each over its own binding file, and the PlayStation and N64
// gamepads over the mapping store in "input.ini" beside that file. The common
// operations of launcher_binds.h hand these profiles here; players are 1-based
// and anything out of range changes nothing.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherPadInfo;

extern "C" {

// True for the profiles this layer serves.
int launcher_binds_console_profile(const LauncherModel *m);
// Opens the profile's module on the binding path (null or empty: the
// profile's default file in the working folder).
void launcher_binds_console_load(LauncherModel *m, const char *binding_path);
// The binding file and its "input.ini" in use ("" before a load).
const char *launcher_binds_console_path(void);
const char *launcher_binds_console_pad_path(void);
void launcher_binds_console_reload_player(LauncherModel *m, int32_t player);
void launcher_binds_console_set_button(LauncherModel *m, int32_t player, int32_t row, int32_t code);
void launcher_binds_console_set_button_slot(LauncherModel *m, int32_t player, int32_t row, int32_t slot,
                                            int32_t code);
void launcher_binds_console_set_field(LauncherModel *m, int32_t player, int32_t input, int32_t slot, int32_t kind,
                                      int32_t value);
void launcher_binds_console_set_pad_button(LauncherModel *m, int32_t player, int32_t row, int32_t kind,
                                           int32_t index, int32_t value);
void launcher_binds_console_reset_player(LauncherModel *m, int32_t player);
// "nes": one of the twelve camera keys (0..11), written at once, its label in camera_key_text.
void launcher_binds_console_set_camera(LauncherModel *m, int32_t key, int32_t code);
void launcher_binds_console_refresh_camera(LauncherModel *m);
// "nes": the light gun's two flags, written to the binding file's [zapper].
void launcher_binds_set_zapper(LauncherModel *m, int32_t mouse, int32_t crosshair);

// PlayStation and N64 gamepad profiles (the player's GUID must be set).
void launcher_binds_save_psx_gamepad(LauncherModel *m, int32_t player);
void launcher_binds_save_n64_gamepad(LauncherModel *m, int32_t player);
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int32_t player, const char *name);
void launcher_binds_rename_n64_gamepad(LauncherModel *m, int32_t player, const char *name);
void launcher_binds_delete_psx_gamepad(LauncherModel *m, int32_t player);
void launcher_binds_delete_n64_gamepad(LauncherModel *m, int32_t player);
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int32_t player_index);  // 0..7
void launcher_binds_save_psx_keyboard(LauncherModel *m, int32_t player);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m);
// After each poll of the connected pads: players 1..visible on a gamepad get a pad, an instance and a name.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadInfo *pads, int32_t count);
// Before the game starts: every gamepad player's profile is stored for the game to read.
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadInfo *pads, int32_t count);
int32_t launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int32_t index, char *guid, int32_t guid_size, char *name, int32_t name_size);
int launcher_binds_psx_name_is_custom(const char *guid);
// 1 when another gamepad player (index 0..7) holds the same non-empty GUID.
int psx_guid_claimed_by_other(const LauncherModel *m, int32_t player_index, const char *guid);
// "leftx+" style for an axis, SDL's button name, else "(unbound)" (out: 32 bytes).
void genesis_pad_label(int32_t kind, int32_t index, int32_t value, char *out);
// "Controller …" and the GUID's last 8 characters, "Controller <guid>" when shorter, "Controller" without one.
void launcher_binds_pad_fallback_name(const char *guid, char *out, int32_t size);

}  // extern "C"
