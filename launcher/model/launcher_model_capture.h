// Binding captures on the launcher model: arming a key, pad, assist, hotkey or
// camera capture, the bind-all sequence, and storing what a capture took for
// the binds kept in the settings. The launcher window routes input events to
// whatever is armed (launcher_capture_route.h); nothing here reads SDL.
#pragma once
#include <cstdint>

struct LauncherModel;

// Console buttons a capture may target: the profile's count cut to 24, 12 without a profile.
int32_t launcher_model_capture_button_count(const LauncherModel *m);
// A player's input source (0 none, 1 keyboard, 2 gamepad) and pad GUID text; the index is clamped to 0..7.
int32_t launcher_model_player_source(const LauncherModel *m, int32_t player);
const char *launcher_model_player_guid(const LauncherModel *m, int32_t player);
int32_t *lm_player_source_ref(LauncherModel *m, int32_t player);
char *lm_player_guid_ref(LauncherModel *m, int32_t player);  // 40 bytes
int32_t *lm_player_deadzone_ref(LauncherModel *m, int32_t player);
// Type 2 (gamepad) keeps the pad's instance, name ("Gamepad" for null) and GUID; other types clear them.
void launcher_model_set_source(LauncherModel *m, int32_t player, int32_t type, uint32_t pad_index,
                               const char *pad_name, const char *guid);

int32_t launcher_model_begin_capture(LauncherModel *m, int32_t button);
int32_t launcher_model_begin_capture_slot(LauncherModel *m, int32_t button, int32_t slot);
int32_t launcher_model_begin_pad_capture(LauncherModel *m, int32_t button);
void launcher_model_begin_map_all(LauncherModel *m);
void launcher_model_map_all_advance(LauncherModel *m);
void launcher_model_begin_assist_capture(LauncherModel *m, int32_t row, int from_pad);
void launcher_model_set_captured_key(LauncherModel *m, int32_t code);
void launcher_model_set_captured_pad(LauncherModel *m, int32_t code);
// Stored assist code of one gamepad button: 0 for buttons from 32 on, a mask on the chord row, else button + 1.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int32_t row, int32_t button);
void launcher_model_cancel_capture(LauncherModel *m);
void launcher_model_begin_hk_capture(LauncherModel *m, int32_t hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *m);
void launcher_model_begin_camera_capture(LauncherModel *m, int32_t key);
void launcher_model_cancel_camera_capture(LauncherModel *m);
// The active button count of the player's own pad mode (pad_mode is one value per player, so
// player 3's pad type is player 3's, not player 2's).
int32_t launcher_model_active_button_count(const LauncherModel *m, int32_t player);
// Copies the player's 24 key and pad binds back from the defaults copy of the settings.
void launcher_model_reset_player_bindings(LauncherModel *m, int32_t player);
