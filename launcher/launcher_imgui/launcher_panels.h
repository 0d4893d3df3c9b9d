// The launcher's named panels: the registry that page layouts look panels up
// in (by the names each console profile lists per page), the availability
// tests, and the home page's panels.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
  const char *name;
  int32_t page;  // 0 home, 1 settings, 2 controller configuration
  int32_t slot;  // 0 first column, 1 second column, 2 after the others
  bool (*available)(const LauncherModel *model);  // null: always
  void (*draw)(LauncherModel *model, const LauncherTheme *theme);
};

constexpr int kPanelCount = 12;
extern const LauncherPanel kPanelRegistry[kPanelCount];

// The first of the kPanelCount rows.
const LauncherPanel *launcher_panels_all(void);
// The row named exactly so (case-sensitive), or null.
const LauncherPanel *launcher_panel_find(const char *name);
// False for null; true without a test; else the test's answer.
bool launcher_panel_available(const LauncherPanel *panel, const LauncherModel *model);

bool avail_identity(const LauncherModel *model);
bool avail_save(const LauncherModel *model);
bool avail_tpak(const LauncherModel *model);
bool avail_input(const LauncherModel *model);
bool avail_system(const LauncherModel *model);
bool avail_solar(const LauncherModel *model);

void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
// The game file's picker patterns and filter label: the host's when it gave
// some, else the console profile's (none: any file).
void launcher_game_file_patterns(const LauncherModel *model, const char *const **patterns, int *count,
                                 const char **label);
void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_input_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);

// Written by the page layouts, read by the panels.
extern bool g_game_fill_h;      // the game card fills its column's height
extern float g_game_visible_h;  // the home body's height (the art budget)
extern bool g_save_fill_h;      // the save card fills the rest of its column
// The home player's card fills its column's height and, where that leaves room,
// lists the player's buttons with their keys.
extern bool g_controller_fill_h;
extern bool g_settings_two_col;

// The game card's art height for a visible height, a padding and what the rest
// of the card needs: capped at 368, 0 when under 96.
float launcher_game_art_height(float visible_h, float padding_y, float rest_h);
// The box art's drawn size for an art height: its aspect kept, never wider than the card.
void launcher_game_art_size(int32_t image_w, int32_t image_h, float art_h, float card_w, float *w, float *h);
// The browse button's caption ("Browse For ROM", "Browse For Disc 2", "... / SBI").
void launcher_game_browse_label(const LauncherModel *model, char *out, size_t out_size);
