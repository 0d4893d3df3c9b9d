// The launcher window's frame loop over Dear ImGui (SDL3 platform back end,
// SDL renderer back end): images and fonts, the style from the theme, event
// routing, gamepad polling, the script, and the action that ends a run.
// draw_ui (the main window, installed through the shell-model table) draws
// every frame; it finds the run's theme in g_th and the images below.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/platform/launcher_platform.h"

struct LauncherModel;

extern "C" {

// Runs the launcher until an action is chosen: 1 play or resume, 2 quit, 3 relaunch.
int32_t launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
// "Dear ImGui".
const char *launcher_backend_name(void);

}  // extern "C"

// A launcher file under "assets/" resolved against the executable's folder
// (backslashes become slashes; absolute paths come back unchanged).
std::string asset(const char *path);

// The theme of the current run (null outside a run).
extern const LauncherTheme *g_th;
// Gamepad navigation has been armed by a pad button press this run.
extern bool s_pad_nav_armed;

// The run's images; an image that did not load stays all zero and is left out.
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_cart[5], g_tpak;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;

// Glyph ranges of the launcher's fonts (32-bit code points, zero-terminated pairs).
extern const uint32_t kRanges[];
extern const uint32_t kSymbolRanges[];

// Builds the launcher's ImGui style from a theme (dark preset under it).
struct ImGuiStyle;
void launcher_style_from_theme(const LauncherTheme &theme, ImGuiStyle *style);
