// The launcher's main window: backdrop, header with the title and the
// current view's navigation, the body (the home page's panel layout or the
// view's page), the footer with PLAY, and the dialogs, once per frame.
// The rules that decide what shows are plain functions, so tests can read
// them without a frame.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct ImVec2;

// One frame of the launcher window; logical_w picks the home layout.
void draw_ui(LauncherModel *model, const LauncherTheme *theme, float logical_w);
// The launcher's call to action: an accent button with a soft glow (`id` is appended to the label).
bool neon_cta(const char *id, const char *label, ImVec2 size, bool primary, bool enabled, const LauncherTheme &theme);
// The backdrop over the rectangle (the main viewport).
void draw_crt_background(const ImVec2 &pos, const ImVec2 &size);

// Where "< Back" goes from a view: the netplay mode page from sign-in and the
// room list, home from everywhere else.
int32_t launcher_back_target(int32_t view);
// The footer's NETPLAY button: views 0..2 with netplay, not over a running game.
bool launcher_footer_shows_netplay(int32_t view, bool netplay_available, bool in_game);
// QUIT GAME replaces it over a running game (views 3 and 7 have footers of their own).
bool launcher_footer_shows_quit(int32_t view, bool in_game);
// PLAY or RESUME: every view but 3, 7 and 8.
bool launcher_footer_shows_play(int32_t view);
// The two-column home page from 820 logical units of width.
bool launcher_home_wide(float logical_w);
// The views the home page's navigation offers (Settings, Mods, Assist Tools, Credits); returns how many.
int launcher_home_nav_views(const LauncherModel *model, int32_t out[4]);
// The disabled PLAY button's tooltip: the first reason that applies.
void launcher_play_blocked_reason(const LauncherModel *model, char *out, size_t out_size);

// What a PLAY click did.
enum LauncherPlayOutcome : int {
  kPlayBiosPrompt = 1,    // the BIOS question opened
  kPlayPatchFailed = 2,   // the ROM patch could not be prepared (view 4 when the patch is on)
  kPlayLaunched = 3,      // pending action 1
  kPlayRefused = 4,       // the launch commit refused (the reason in mod_error_text)
  kPlayCommitQueued = 5,  // a mod commit job runs; the game starts when it succeeds
};
int launcher_play_action(LauncherModel *model);
// The launch commit without a mod preparation (and when the launcher closes
// over a running game): the provider's commit on this thread, then the BIOS
// check where one applies; false with the reason in mod_error_text.
bool mod_commit_launch(LauncherModel *model);
// Closing the launcher: the provider commits the selection as it stands (no
// game file is checked), so the Mods page's ticks are kept as the settings
// are; a selection the runtime refuses is said on standard error.
void mod_keep_on_close(LauncherModel *model);
