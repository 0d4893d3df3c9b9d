// The settings view's DISPLAY and AUDIO cards: every row reads the model's
// working settings and changes them through the model's settings operations,
// so the change reaches config.ini when the launcher commits. Rows appear
// only where the host offers them; the cards keep no state between frames.
#pragma once
#include <cstdint>

#include "launcher/launcher_theme.h"

struct LauncherModel;

// One choice of a drop-down row.
struct SettingsChoice {
  int32_t value;
  const char *label;
};

extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kRunAheadChoices[5];

void draw_display_controls(LauncherModel *model, const LauncherTheme *theme);
void draw_audio_controls(LauncherModel *model, const LauncherTheme *theme);
// The display card holds more than window scale and fullscreen (its hosts give it a growing area).
bool video_card_grows(const LauncherModel *model);
// The display card uses its full layout (this game's host offers a renderer choice).
bool video_card_full_layout(const LauncherModel *model);
void draw_aspect_row(LauncherModel *model, const LauncherTheme *theme);
// A labelled drop-down over `choices`; returns the value chosen this frame, else `current`.
int32_t settings_combo_row(const char *label, const LauncherTheme *theme, const char *id,
                           const SettingsChoice *choices, int count, int32_t current);
