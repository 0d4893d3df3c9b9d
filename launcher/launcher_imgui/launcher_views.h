// The bodies of the launcher window's own pages: Settings (the panels in one
// or two columns), Mods (the ROM patch box and the installed mod packages),
// Assist Tools (the switch, the fast-forward speed and the binding table) and
// Credits. Each is drawn inside the window's body every frame from the model;
// the rules that decide a layout are plain functions so tests can read them.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherPadInfo;

void draw_settings_view(LauncherModel *model, const LauncherTheme *theme);
void draw_mods_view(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_view(LauncherModel *model, const LauncherTheme *theme);
void draw_credits_view(LauncherModel *model, const LauncherTheme *theme);

// Two settings columns when half of the width (less one gap) holds three gaps,
// the widest row label and 150 pixels of control.
bool launcher_settings_two_columns(float available_w, float gap, float label_w);

// The assist table's controller column: always, except under the "psx"
// profile, where Player 1 must use a gamepad that is connected.
bool launcher_assist_pad_column(const LauncherModel *model, const LauncherPadInfo *pads, int pad_count);
// The names of controller binding codes (settings_pad_label) are in launcher_controller_config.h.
