// Small drawing routines that most launcher panels and views share: theme
// colours for ImGui, the section heading, the tick-or-cross mark, checklist
// rows, shortened path texts, the verdict block of disc profiles, the host's
// links and action button, and the save row.
#pragma once
#include <imgui.h>

#include <cstddef>

#include "launcher/launcher_theme.h"

struct LauncherModel;

inline ImVec4 ui_col(const LauncherColour &c, float alpha_mul = 1.0f) {
  return ImVec4(c.r, c.g, c.b, c.a * alpha_mul);
}
inline ImU32 ui_u32(const LauncherColour &c, float alpha_mul = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ui_col(c, alpha_mul));
}

// A text in one colour (outside text is drawn as text, never as a format).
void ui_text_coloured(const LauncherColour &colour, const char *text);
void ui_text_wrapped_coloured(const LauncherColour &colour, const char *text);

// A button whose caption is outside text: drawn exactly as given (a "##" in
// it neither hides text nor changes the button's identity, which is `id`).
bool ui_text_button(const char *id, const char *text, const ImVec2 &size);
// A selectable row in the same way (one text line high unless a height is given).
bool ui_text_selectable(const char *id, const char *text, bool selected, ImGuiSelectableFlags flags = 0,
                        float height = 0);

// Section heading: an accent bar and the text tracked out by 2.2 pixels a letter.
void eyebrow_tracked(const char *text);
// The text shortened from the left ("…" first) to fit the width; returns out.
const char *elide_left(const char *text, float width, char *out, size_t out_size);
// The same with the keeping of the beginning ("…" last): the save row's file name.
const char *elide_right(const char *text, float width, char *out, size_t out_size);
// Both with a measuring function of their own (tests measure without a frame).
using UiMeasureFn = float (*)(const char *text);
const char *elide_left_measured(const char *text, float width, char *out, size_t out_size, UiMeasureFn measure);
const char *elide_right_measured(const char *text, float width, char *out, size_t out_size, UiMeasureFn measure);

// A tick (flag on) or a cross, one text line square.
void state_mark(bool ok, const LauncherTheme *theme);
// One row of a three-column checklist table.
void kv_row(const char *key, const char *value, const LauncherTheme *theme, bool show_mark, bool ok);
// Disc profiles: verdict heading, disc selector and checklist.
void draw_verdict_block(LauncherModel *model, const LauncherTheme *theme, float width);
// The host's action button (home mode) and link buttons.
void draw_game_links(LauncherModel *model, const LauncherTheme *theme, float width, bool netplay_mode);
// The password row and the battery-save row.
void draw_save_row(LauncherModel *model, const LauncherTheme *theme);

// Links from outside data open only with the http and https schemes.
bool launcher_link_url_allowed(const char *url);
// Opens the URL with the desktop's opener when it is allowed; false otherwise.
bool launcher_open_link(const char *url);
