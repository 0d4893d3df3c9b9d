// The small progress window that the rebuild and the update show while a
// program of their own works and this game is closed: a window in the
// launcher's default theme, redrawn about ten times a second, its content
// drawn by the caller each frame.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct LauncherTheme;
struct LauncherColour;
struct ImVec4;

// A theme colour as Dear ImGui takes it.
ImVec4 progress_window_colour(const LauncherColour &c);
// True while the process whose work the window follows is there.
bool progress_window_process_alive(long pid);

// What the caller draws each frame: `frame` counts from 0. Returns false to
// close the window.
using ProgressWindowDraw = std::function<bool(const LauncherTheme &theme, long frame)>;

// The status line (in the warning colour when `bad`), the bar at `fill` (0 to
// 1; below 0 it sweeps, with `sweep` kept by the caller; no bar when `bad`), and
// the output's last lines in a box that leaves `footer` pixels below it.
void progress_window_status(const LauncherTheme &theme, const std::string &status, bool bad, float fill, float *sweep,
                            const std::vector<std::string> &lines, float footer);

// Opens the window (`title`, `width` by `height`), draws until `draw` returns
// false or the player closes it, and when the environment variable `shot_env`
// names a file, saves the window there as a PNG every `shot_every` frames.
// With `close_asks`, the player's closing of the window does not end it: it is
// a request `draw` takes with progress_window_close_asked() (a quit, from a
// signal or the session's end, still ends it). 0 when it closed, 1 when the
// window could not open.
int run_progress_window(const char *title, int width, int height, const char *shot_env, long shot_every,
                        const ProgressWindowDraw &draw, bool close_asks = false);
// True once after the player asked to close a window run with `close_asks`.
bool progress_window_close_asked();
// The window's new title, taken at the end of the frame that asks for it.
void progress_window_set_title(const char *title);
