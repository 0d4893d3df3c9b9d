// Console profiles: one constant row per console that the shared launcher
// serves. This program runs `kSystemProfileSnes`; the other rows are reached
// only when a host's config names their console.
#pragma once
#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

struct LauncherButton {
  const char *name;
  int32_t console_index;
};

struct LauncherPadMode {
  int32_t id;
  const char *label;
  int32_t button_count;
};

// Indices into `LauncherSystemProfile::feature_flags`.
enum : int {
  kProfileFlagSavePanel = 0,  // the two flags that allow the save panel
  kProfileFlagSavePanelAlt = 1,
  kProfileFlagWidescreenCells = 2,
  kProfileFlagDiscBased = 3,
  kProfileFlagPanelA = 4,  // 4..7: panel switches read by the user interface
  kProfileFlagPanelB = 5,
  kProfileFlagPanelC = 6,
  kProfileFlagPanelD = 7,
  kProfileFlagCount = 10,
};

typedef int (*LauncherProfileDiscIdentityFn)(const char *path, LauncherDiscIdentity *out);

struct LauncherSystemProfile {
  const char *key;           // "snes", "psx", ...
  const char *display_name;  // "SUPER NINTENDO"
  const char *platform_key;  // or null
  const char *item_word;     // "ROM", "Disc"
  const LauncherButton *buttons;
  int32_t button_count;
  const char *pad_image;
  const char *pad_analog_image;
  const char *pad_digital_image;
  int32_t max_players;        // clamps the config's player count when above 0
  int32_t window_loop_value;  // read by the window loop
  int32_t bind_slots;         // key slots per button
  const LauncherPadMode *pad_modes;
  int32_t pad_mode_count;
  int32_t pad_bindings;  // the binding table covers gamepads too
  const int32_t *bind_order;
  int32_t bind_grid_columns;
  int32_t bind_grid_rows;
  int32_t has_pak_ports;
  int32_t feature_flags[kProfileFlagCount];
  int32_t save_kind;          // 1 battery save, 2 memory cards
  int32_t save_slots;
  int32_t fixed_sample_rate;  // nonzero: the audio card hides its sample-rate row
  LauncherProfileDiscIdentityFn disc_identity;
  uint32_t hotkey_mask;  // bit n: hotkey n offered
  const char *const *home_panels;        // null-terminated
  const char *const *settings_panels;    // null-terminated
  const char *const *controller_panels;  // null-terminated
  const char *const *screen_kinds;
  int32_t screen_kind_count;
  const char *const *rom_patterns;
  int32_t rom_pattern_count;
  const char *picker_filter;
  const char *renderer_label_a;
  const char *renderer_label_b;
  int32_t audio_panel_flag;
  const char *brand_image;
  const char *wordmark_image;
};

extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// Player 1's default keyboard keys for the twelve SNES buttons, in button order.
extern const char *const kP1Defaults[12];

// The profile a config's console name selects (the config may be null: SNES).
const LauncherSystemProfile *launcher_profile_for_config(const RecompLauncherCConfig *config);

}  // extern "C"
