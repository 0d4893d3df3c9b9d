// The controller configuration page (one player's source, remembered gamepad,
// dead zone, mouse, motion, light gun, bindings and shortcuts), the source
// list every source drop-down shows, and the names of gamepad binding codes.
// The list and the naming are plain functions so tests can read them.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherPadInfo;

void draw_controller_config_view(LauncherModel *model, const LauncherTheme *theme);
// The entries of an open source drop-down for `player`; a choice is applied at once.
void draw_source_selectables(LauncherModel *model, int32_t player);

// A gamepad binding code's name: 1..99 a button, 100..999 an axis direction,
// 1000 and above a chord of buttons; "(unbound)" otherwise. Returns the length
// written as snprintf does.
int settings_pad_label(int32_t code, char *out, size_t out_size);
// SDL's short name of a gamepad button, with the console words (select, l1, r3, ...).
const char *settings_pad_button_label(int32_t button);

// One gamepad entry of the source list.
struct ControllerSourceEntry {
  char guid[40];
  char name[64];  // display name: "Controller" for SDL's "Gamepad", "Controller (2)" for the second such pad
  uint32_t id;
  bool connected;
};
constexpr int kControllerSourceMax = 32;

// The gamepad entries outside the "nes" profile: connected pads with a GUID, each GUID once.
int controller_source_list(const LauncherModel *model, const LauncherPadInfo *pads, int pad_count,
                           ControllerSourceEntry *out, int capacity);
// Another visible player on a gamepad already uses the entry.
bool controller_source_taken(const LauncherModel *model, int32_t player, const ControllerSourceEntry &entry);
// The other visible player who plays the entry's pad, or -1: as their input
// source, or (`beside_keys` set) Player 1 playing it beside the keyboard, from
// whom choosing it here takes it.
int32_t controller_source_holder(const LauncherModel *model, int32_t player, const ControllerSourceEntry &entry,
                                 bool *beside_keys);
// What a player's input source list and card call the source: Player 1 on
// the keyboard with a pad beside it is "Keyboard + <pad>".
void controller_source_caption(const LauncherModel *model, int32_t player, char *out, size_t out_size);
// The entry is the player's current gamepad.
bool controller_source_selected(const LauncherModel *model, int32_t player, const ControllerSourceEntry &entry);
// The dead-zone slider's upper end: 50, or 100 for a stored value of 51 or more.
int32_t controller_deadzone_max(int32_t stored);
// The motion meter's value for a gyro reading (rad/s): reading x -128 x sensitivity, within +-1536.
float controller_gyro_output(float sensor, float sensitivity);
