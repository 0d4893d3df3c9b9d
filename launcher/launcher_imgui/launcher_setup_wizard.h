// The first-run setup wizard ("First-run setup") and, while a job runs, the
// "Setup progress" modal. They hold no state: every decision is the model's
// (launcher/launcher_model_setup.h); the wizard draws and calls.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// Kinds of console, from the console name (case-insensitive search, in order).
enum SetupConsoleKind { kSetupOther = 0, kSetupPlayStation = 1, kSetupGba = 2, kSetupSnes = 3 };
SetupConsoleKind setup_console_kind(const char *console_name);

// 0 the build-tools page, 1 the media page.
int setup_wizard_page(const LauncherModel *model);
// The build-tools page offers an update of a ready toolchain.
bool setup_update_mode(const LauncherModel *model);
// Labels of the build-tools page's footer buttons, in order.
std::vector<std::string> setup_toolchain_footer(const LauncherModel *model);
// The tooltip of a disabled Next ("" when Next is enabled).
const char *setup_next_tooltip(const LauncherModel *model);
// The game file's line on the media page: the status word ("Needed", "OK",
// "Not verified"), whether it is good to go, and a note under it that says
// why not, or that this build cannot check the dump ("" for none).
struct SetupRomStatus {
  const char *label;
  bool ok;
  std::string note;
  // The ROM size its header declares and the size of the file, said before
  // the long job for a file that may go on ("" otherwise); `size_warns` when
  // the file holds more than its header says.
  std::string size;
  bool size_warns = false;
};
SetupRomStatus setup_rom_status(const LauncherModel *model);
// The generate button may be pressed; `tooltip` is why not ("" when it may).
bool setup_generate_enabled(const LauncherModel *model, std::string *tooltip);
// The progress bar's fill: the job's fraction when known (0 counts), else the sweep.
float setup_progress_fill(const LauncherModel *model);
// The longest prefix of `text` that, followed by "…", is at most `max_height`
// high when wrapped (whole text when it fits); never cuts a UTF-8 character.
using SetupMeasureFn = float (*)(const char *text, void *user);
std::string setup_status_cut(const char *text, float max_height, SetupMeasureFn measure, void *user);

void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme *theme);
// A text link that opens the URL in the desktop browser, with the URL as its tooltip.
void setup_url_link(const char *label, const char *url);
