// The runtime settings menu a host shows over a running game: the host lists
// its settings as flat items with section paths and supplies callbacks; the
// menu derives sections, pages and folders, keeps the navigation state and
// turns abstract button presses into navigation and value changes. It draws
// nothing itself: the software renderer (runtime_ui_render.h) and the Dear
// ImGui renderer (runtime_ui_imgui.h) draw the same state. Hosts call every
// function from their main thread.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

enum RecompRuntimeUiKind : int32_t {
  RECOMP_RUNTIME_UI_TOGGLE = 0,
  RECOMP_RUNTIME_UI_RANGE = 1,
  RECOMP_RUNTIME_UI_CHOICE = 2,
  RECOMP_RUNTIME_UI_ACTION = 3,
  RECOMP_RUNTIME_UI_TEXT = 4,
};

enum RecompRuntimeUiButton : int32_t {
  RECOMP_RUNTIME_UI_MENU = 0,
  RECOMP_RUNTIME_UI_BACK = 1,
  RECOMP_RUNTIME_UI_UP = 2,
  RECOMP_RUNTIME_UI_DOWN = 3,
  RECOMP_RUNTIME_UI_LEFT = 4,
  RECOMP_RUNTIME_UI_RIGHT = 5,
  RECOMP_RUNTIME_UI_ACCEPT = 6,
};

enum : uint32_t { RECOMP_RUNTIME_UI_TOUCH = 1u << 0 };
enum : uint32_t { RECOMP_RUNTIME_UI_SKIP_DISABLED = 1u << 0 };

struct RecompRuntimeUiItem {
  const char *id;
  const char *path;  // '/'-separated folders; null or empty: "Settings"
  const char *label;
  const char *help;
  int32_t kind;
  int32_t min, max;
  int32_t step;  // below 2: 1
  const char *const *choice_labels;
  uint64_t choice_count;
  const int32_t *choice_values;  // null: min, min + 1, ...
};

struct RecompRuntimeUiConfig {
  const char *title;
  const char *subtitle;
  const RecompRuntimeUiItem *items;  // borrowed: must outlive the menu
  uint64_t item_count;
  void *user;
  int32_t (*get_value)(void *user, const RecompRuntimeUiItem *item, int32_t *out);
  int32_t (*set_value)(void *user, const RecompRuntimeUiItem *item, int32_t value);
  int32_t (*activate)(void *user, const RecompRuntimeUiItem *item);
  int32_t (*is_enabled)(void *user, const RecompRuntimeUiItem *item);
  void (*changed)(void *user);
  void (*open_changed)(void *user, int32_t open);
  int32_t (*get_text)(void *user, const RecompRuntimeUiItem *item, char *buffer, uint64_t size);
  int32_t (*set_text)(void *user, const RecompRuntimeUiItem *item, const char *text);
  const char *theme_key;
  const char *select_label;
  const char *back_label;
  uint32_t layout_flags;
  uint32_t nav_flags;
};

struct RecompRuntimeUiRow {
  const RecompRuntimeUiItem *item;  // null for a section or folder row
  char label[96];
  char value[96];
  int32_t enabled;
};

struct RecompRuntimeUi;

// A new closed menu on section 0; null for a null config, no items or no memory.
RecompRuntimeUi *recomp_runtime_ui_create(const RecompRuntimeUiConfig *config);
// Tells the host the menu closed (when open), then frees it; null is ignored.
void recomp_runtime_ui_destroy(RecompRuntimeUi *ui);

int32_t recomp_runtime_ui_is_open(const RecompRuntimeUi *ui);
int32_t recomp_runtime_ui_wants_text_input(const RecompRuntimeUi *ui);
int32_t recomp_runtime_ui_toast_visible(const RecompRuntimeUi *ui);
// Sections on the section list, page rows inside a section.
uint64_t recomp_runtime_ui_view_row_count(const RecompRuntimeUi *ui);
uint64_t recomp_runtime_ui_view_selected_row(const RecompRuntimeUi *ui);
// Fills one row of the current view; 0 for a bad index (row left untouched).
int32_t recomp_runtime_ui_view_row(const RecompRuntimeUi *ui, uint64_t index, RecompRuntimeUiRow *out);
uint64_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi *ui);
// The item of an item row, or null for a folder row whose name goes to name.
const RecompRuntimeUiItem *recomp_runtime_ui_page_entry(const RecompRuntimeUi *ui, uint64_t row, char *name,
                                                        uint64_t size);
// The page path with " > " between folder names, cut to fit.
void recomp_runtime_ui_page_title(const RecompRuntimeUi *ui, char *buffer, uint64_t size);
// Items whose path is exactly the section's name (folders not counted).
uint64_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi *ui, uint64_t section);
const RecompRuntimeUiItem *recomp_runtime_ui_section_item(const RecompRuntimeUi *ui, uint64_t section, uint64_t n);
int32_t recomp_runtime_ui_item_enabled(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item);
int32_t recomp_runtime_ui_current_value(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, int32_t *out);
void recomp_runtime_ui_current_text(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, char *buffer,
                                    uint64_t size);

void recomp_runtime_ui_open(RecompRuntimeUi *ui);
void recomp_runtime_ui_close(RecompRuntimeUi *ui);
int32_t recomp_runtime_ui_open_section(RecompRuntimeUi *ui, const char *name);
void recomp_runtime_ui_enter_section(RecompRuntimeUi *ui, uint64_t index);
void recomp_runtime_ui_leave_section(RecompRuntimeUi *ui);
int32_t recomp_runtime_ui_enter_folder(RecompRuntimeUi *ui, uint64_t row);
int32_t recomp_runtime_ui_leave_folder(RecompRuntimeUi *ui);
// 1 when the menu consumed the event; 0 when the game should have it.
int32_t recomp_runtime_ui_handle_input(RecompRuntimeUi *ui, int32_t button, int32_t pressed, int32_t repeat);
void recomp_runtime_ui_adjust_current(RecompRuntimeUi *ui, int32_t delta, int32_t accept, int32_t repeat);

// 1 on the second request for the same id while the first prompt still shows.
int32_t recomp_runtime_ui_confirm(RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, const char *prompt);
void recomp_runtime_ui_set_status(RecompRuntimeUi *ui, const char *text);
void recomp_runtime_ui_set_toast(RecompRuntimeUi *ui, const char *title, const char *body);
void recomp_runtime_ui_set_backdrop(RecompRuntimeUi *ui, float dim, float opacity);
int32_t recomp_runtime_ui_commit_text(RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, const char *text);

// ---- The standard item set ----

enum : uint64_t {
  RECOMP_RUNTIME_UI_STD_FULLSCREEN = 1ull << 0,
  RECOMP_RUNTIME_UI_STD_WINDOW_SCALE = 1ull << 1,
  RECOMP_RUNTIME_UI_STD_VIEW_MODE = 1ull << 2,
  RECOMP_RUNTIME_UI_STD_WIDESCREEN_HUD = 1ull << 3,
  RECOMP_RUNTIME_UI_STD_INTEGER_SCALE = 1ull << 4,
  RECOMP_RUNTIME_UI_STD_LINEAR_FILTER = 1ull << 5,
  RECOMP_RUNTIME_UI_STD_TEXTURE_FILTER = 1ull << 6,
  RECOMP_RUNTIME_UI_STD_RESOLUTION_SCALE = 1ull << 7,
  RECOMP_RUNTIME_UI_STD_COLOR_CORRECTION = 1ull << 8,
  RECOMP_RUNTIME_UI_STD_LCD_GHOSTING = 1ull << 9,
  RECOMP_RUNTIME_UI_STD_AUDIO_ENABLED = 1ull << 10,
  RECOMP_RUNTIME_UI_STD_VOLUME = 1ull << 11,
  RECOMP_RUNTIME_UI_STD_RESUME = 1ull << 12,
  RECOMP_RUNTIME_UI_STD_SAVE_STATE = 1ull << 13,
  RECOMP_RUNTIME_UI_STD_LOAD_STATE = 1ull << 14,
  RECOMP_RUNTIME_UI_STD_RESET = 1ull << 15,
  RECOMP_RUNTIME_UI_STD_FMV_FILTER = 1ull << 16,
  RECOMP_RUNTIME_UI_STD_RETURN_TO_LAUNCHER = 1ull << 17,
  RECOMP_RUNTIME_UI_STD_QUIT = 1ull << 18,
  RECOMP_RUNTIME_UI_STD_MENU_LOOK = 1ull << 19,
  RECOMP_RUNTIME_UI_STD_PAUSE_IN_MENU = 1ull << 20,
  RECOMP_RUNTIME_UI_STD_STATE_SLOT = 1ull << 21,
};

enum : uint32_t {
  RECOMP_RUNTIME_UI_VIEW_FIXED = 1u << 1,
  RECOMP_RUNTIME_UI_VIEW_ADAPTIVE = 1u << 2,
};

struct RecompRuntimeUiStandardConfig {
  RecompRuntimeUiConfig base;  // its items and item_count are ignored
  uint64_t std_flags;
  uint32_t view_modes;
  const char *native_label;
  const char *fixed_label;
  const char *adaptive_label;
  int32_t max_window_scale;      // not positive: 8
  int32_t max_resolution_scale;  // not positive: 8
  const RecompRuntimeUiItem *extra_items;  // copied; their strings must outlive the menu
  uint64_t extra_item_count;
  int32_t max_state_slot;  // not positive: 10
};

// A menu of the standard items the flags pick, then the host's extra items.
RecompRuntimeUi *recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig *config);

}  // extern "C"
