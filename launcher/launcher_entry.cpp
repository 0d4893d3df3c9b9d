/*
 * Runs one launcher session and reports its outcome as an action code. If the environment names a
 * launch record, the match in it goes through the host's netplay callbacks and no window opens.
 * Otherwise the stored window size is read, the installed shell opens the window, a model is
 * filled and edited by the shell's loop, and the result is committed, saved and returned. The
 * shell table and the bindings loader sit in file-level state, so they must be installed before
 * the run; without open and run functions it ends in kLauncherActionNoWindow.
 */
#include "launcher/launcher_entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_text.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/text_utils.h"

namespace {

LauncherShellOps g_shell{};
bool g_shell_installed = false;
LauncherBindingsLoadFn g_bindings_load = nullptr;
// Kept here as well as passed on, so the choice holds whether it is made before or after the shell
// is installed. The shell receives the inverse: preserve 1 means quit SDL 0.
int g_preserve_sdl = 0;
// Emptied at the start of each run, so it answers only for the latest one; an empty string means
// no executable is recorded.
char g_last_relaunch_exe[512];

constexpr const char *kNoApplyReason =
    "this build of the game cannot start a match it did not negotiate itself; update the game";
constexpr size_t kLaunchRecordMax = 4u * 1024u * 1024u;
constexpr int32_t kDefaultWidth = 1100, kDefaultHeight = 880;

// Shared by the reader, the writer and the check on the final window size, so a size that was
// written is also accepted when read back.
bool SizeOk(int32_t v) { return v >= 200 && v <= 16384; }

// "launcher-window.ini" beside config.ini; empty when its folder part is too long.
std::string WindowFilePath(const char *config_path) {
  if (!config_path || !config_path[0]) return {};
  const char *name = launcher_file_name_part(config_path);
  size_t folder = size_t(name - config_path);
  // The file name has 19 characters, so the longest accepted folder part, 1004, gives a path of
  // 1023 characters, or 1024 bytes with the terminator.
  if (folder >= 1005) return {};
  return std::string(config_path, folder) + "launcher-window.ini";
}

// "key=" at the line start, then 200..16384 and only blanks up to the end.
bool ParseSizeLine(const char *line, const char *key, int32_t *out) {
  size_t k = std::strlen(key);
  if (std::strncmp(line, key, k) != 0) return false;
  const char *p = line + k;
  // Requiring a digit here refuses a sign, a leading blank and an empty value.
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Testing inside the loop keeps v from overflowing however many digits follow: 16384 passes,
    // while 163840 is refused at its sixth digit.
    if (v > 16384) return false;
  }
  for (; *p; p++)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  // The loop enforced only the upper bound; a value such as 199 is refused here, and *out keeps
  // its old content.
  if (!SizeOk(int32_t(v))) return false;
  *out = int32_t(v);
  return true;
}

// One line of compact JSON beside the record. Inside the reason a backslash
// and a quote are escaped and bytes below 33 become spaces; a byte that does
// not start a valid UTF-8 sequence becomes "?" so the line is always valid JSON.
void HandoffStatus(const char *record_path, bool ok, const char *reason) {
  std::string text;
  if (ok) {
    text = "{\"ok\":true}\n";
  } else {
    text = "{\"ok\":false,\"why\":\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(reason ? reason : "");
    while (*p) {
      unsigned char c = *p;
      if (c == '\\' || c == '"') {
        text += '\\';
        text += char(c);
        p++;
      } else if (c < 33) {
        text += ' ';
        p++;
      } else if (c < 128) {
        text += char(c);
        p++;
      } else {
        // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF)
        // matches no pattern and gets 0.
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, and lead bytes above 0xF4 lie
        // beyond U+10FFFF.
        bool valid = len > 0 && c != 0xC0 && c != 0xC1 && c <= 0xF4;
        // The terminating zero is not a continuation byte, so a sequence cut off at the end of the
        // text stops the loop before it reads past the string.
        for (int i = 1; valid && i < len; i++) valid = (p[i] & 0xC0) == 0x80;
        if (valid) {
          text.append(reinterpret_cast<const char *>(p), size_t(len));
          p += len;
        } else {
          text += '?';
          p++;
        }
      }
    }
    text += "\"}\n";
  }
  std::string status = std::string(record_path) + ".status";
  // A failed write is only logged; the action code returned to the host stays the same.
  if (!ReplaceFileContents(status.c_str(), text.data(), text.size()))
    std::fprintf(stderr, "netplay handoff: cannot write %s\n", status.c_str());
}

// The format must be one of this file's own literals with one or two %s; b goes unused when there
// is only one. Text beyond 1535 bytes is cut, and a UTF-8 character split by the cut turns into
// "?" in the status line.
std::string Reason(const char *format, const char *a, const char *b = "") {
  char buf[1536];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format, a, b);
#pragma GCC diagnostic pop
  return buf;
}

// Takes over a match agreed before this process started; 0 on success, 1 on failure.
int32_t NetplayHandoff(const char *record_path, RecompLauncherCSettings *settings,
                       const RecompLauncherCConfig *config, const char *rom_path, char *out, size_t out_size) {
  // Every failure goes through here, so each one is logged, answered in the status file and turned
  // into the quit action. The status gets the unmodified reason because HandoffStatus does its own
  // escaping.
  auto fail = [&](const std::string &why) {
    std::string line = why;  // one log line, whatever the reason holds
    for (char &c : line)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    std::fprintf(stderr, "netplay handoff: %s\n", line.c_str());
    HandoffStatus(record_path, false, why.c_str());
    return kLauncherActionQuit;
  };
  const RecompLauncherCNetplayCallbacks *np = config ? config->netplay : nullptr;
  if (!np || !np->cb_apply_launch_record || !np->cb_fill_launch) return fail(kNoApplyReason);

  ReadFileStatus status;
  size_t size = 0;
  // The unique_ptr releases the buffer with std::free on every return path below.
  std::unique_ptr<uint8_t, decltype(&std::free)> record(
      ReadFileBounded(record_path, kLaunchRecordMax, &size, &status), &std::free);
  if (!record) {
    if (status == ReadFileStatus::kEmpty || status == ReadFileStatus::kTooLarge)
      return fail(Reason("the launch record %s is empty or too large", record_path));
    return fail(Reason("cannot read the launch record %s", record_path));
  }
  char error[512] = {};
  // A nonzero result means refusal. The last byte of error is then forced to zero, so a callback
  // that filled the whole buffer cannot make the message run on.
  if (np->cb_apply_launch_record(np->user, reinterpret_cast<const char *>(record.get()), error, sizeof error)) {
    error[sizeof error - 1] = 0;
    return fail(error[0] ? error : "the game refused the launch record");
  }
  RecompLauncherCNetplayLaunch launch{};
  // Both signs of success are required: a true result and the valid flag in the zero-initialised
  // launch.
  if (!np->cb_fill_launch(np->user, &launch) || !launch.valid) {
    const char *detail = np->cb_last_error ? np->cb_last_error(np->user) : nullptr;
    bool have = detail && detail[0];
    return fail(Reason("the game could not settle the match%s%s", have ? ": " : "", have ? detail : ""));
  }
  // The mod provider's clear-for-match step passes while the provider has no such slot.
  if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
  // Written only after every step has succeeded, so a failed hand-off leaves the host's settings
  // untouched.
  if (settings) settings->netplay_launch = launch;
  if (out && out_size) lm_copy(out, out_size, rom_path ? rom_path : "");
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id,
               launch.local_slot);
  HandoffStatus(record_path, true, nullptr);
  return kLauncherActionLaunch;
}

}  // namespace

extern "C" void launcher_shell_install(const LauncherShellOps *ops) {
  // The table is copied, so the caller's struct need not outlive the call; null clears every
  // operation.
  g_shell = ops ? *ops : LauncherShellOps{};
  g_shell_installed = ops != nullptr;
  if (g_shell.set_quit_sdl) g_shell.set_quit_sdl(!g_preserve_sdl);
}

extern "C" void launcher_bindings_loader_install(LauncherBindingsLoadFn load) { g_bindings_load = load; }

extern "C" void recomp_launcher_set_preserve_sdl(int preserve) {
  g_preserve_sdl = preserve ? 1 : 0;
  if (g_shell.set_quit_sdl) g_shell.set_quit_sdl(!g_preserve_sdl);
}

extern "C" int recomp_launcher_relaunch_exe(char *buf, size_t size) {
  if (!buf || size == 0 || !g_last_relaunch_exe[0]) return 0;
  lm_copy(buf, size, g_last_relaunch_exe);
  return 1;
}

extern "C" void launcher_boot_timing_mark(const char *label) {
  static EnvSwitch timing("RUV_BOOT_TIMING");
  if (!timing.on()) return;
  using Clock = std::chrono::steady_clock;
  static bool started = false;
  static Clock::time_point first, last;
  Clock::time_point now = Clock::now();
  // The first mark sets both time points and prints zeros. Marks at 0, 40 and 100 ms then show +40
  // total 40 and +60 total 100.
  if (!started) {
    started = true;
    first = last = now;
  }
  double since_last = std::chrono::duration<double, std::milli>(now - last).count();
  double total = std::chrono::duration<double, std::milli>(now - first).count();
  last = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_last, total,
               label && label[0] ? label : "?");
  std::fflush(stderr);
}

extern "C" const char *launcher_i18n_language(void) { return "en"; }
extern "C" const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

extern "C" bool launcher_window_size_read(const char *config_path, int32_t *width, int32_t *height) {
  // Defaults go out first, so each failing return below still leaves a usable size.
  if (width) *width = kDefaultWidth;
  if (height) *height = kDefaultHeight;
  std::string path = WindowFilePath(config_path);
  if (path.empty()) return false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int32_t w = 0, h = 0;
  bool have_w = false, have_h = false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    // fgets stores at most 255 characters, so a full buffer without a newline holds only part of a
    // line. If the tail were not skipped, it could be parsed as a size entry.
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      // Longer than 255 characters: the rest of it is not a line of its own.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    int32_t v;
    if (ParseSizeLine(line, "logical_width=", &v)) w = v, have_w = true;
    else if (ParseSizeLine(line, "logical_height=", &v)) h = v, have_h = true;
  }
  std::fclose(f);
  // One valid entry is not enough; a lone width would otherwise be paired with the default height.
  // When a key is repeated, its last valid line counts.
  if (!have_w || !have_h) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

extern "C" bool launcher_window_size_write(const char *config_path, int32_t width, int32_t height) {
  if (!SizeOk(width) || !SizeOk(height)) return false;
  std::string path = WindowFilePath(config_path);
  if (path.empty()) return false;
  char text[160];
  int n = std::snprintf(text, sizeof text,
                        "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width,
                        height);
  // Both numbers have at most five digits here, so the text fits in the buffer and n is its exact
  // length.
  return ReplaceFileContents(path.c_str(), text, size_t(n));
}

extern "C" int32_t recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings,
                                              const RecompLauncherCConfig *config, const char * /*root*/,
                                              const char *rom_path, char *out, size_t out_size) {
  g_last_relaunch_exe[0] = 0;
  if (g_shell.picker_selftest && g_shell.picker_selftest()) return kLauncherActionNoWindow;

  // The hand-off variable names a file; it is taken once and removed so a
  // relaunched process does not take the same match over again.
  if (const char *record = std::getenv("RECOMP_NETPLAY_LAUNCH"); record && record[0]) {
    // The value is copied before the variable is removed, because unsetenv may invalidate the
    // pointer getenv returned.
    char record_path[1024];
    lm_copy(record_path, record, 1023);
    ::unsetenv("RECOMP_NETPLAY_LAUNCH");
    return NetplayHandoff(record_path, settings, config, rom_path, out, out_size);
  }

  launcher_boot_timing_mark("rui:run_window:enter");
  int32_t width = kDefaultWidth, height = kDefaultHeight;
  const char *config_path = config ? config->config_path : nullptr;
  // The result can be ignored: on failure width and height hold the defaults.
  launcher_window_size_read(config_path, &width, &height);

  LauncherPlatform platform{};
  if (!g_shell.open || !g_shell.run) return kLauncherActionNoWindow;
  if (g_shell.set_quit_sdl) g_shell.set_quit_sdl(!g_preserve_sdl);
  if (!g_shell.open(&platform, title ? title : "Launcher", width, height)) return kLauncherActionNoWindow;
  if (g_shell.set_icon) g_shell.set_icon(&platform, config ? config->icon : nullptr);

  // For the in-game launcher the settings passed in stand as they are and are not replaced from
  // the file.
  if (settings && config && !config->in_game) launcher_settings_load(settings, config);

  std::unique_ptr<LauncherModel> model(new LauncherModel);
  launcher_model_init(model.get(), settings, config, rom_path);
  model->settings_file_supported = launcher_settings_supported(config) ? 1 : 0;
  model->settings_saved_on_exit = model->settings_file_supported;
  if (g_bindings_load) g_bindings_load(model.get(), config_path, config ? config->keybinds_path : nullptr);

  // Snapshot taken after loading and before the loop can edit anything; launcher_settings_save
  // later receives it beside the final settings.
  std::unique_ptr<RecompLauncherCSettings> baseline(new RecompLauncherCSettings(model->settings));
  launcher_boot_timing_mark("rui:model+binds_ready");

  int32_t result = g_shell.run(&platform, model.get(), config ? config->theme : nullptr);

  // Must run before close, while platform still holds the final size. A size out of range leaves
  // the previous file in place.
  if (SizeOk(platform.logical_w) && SizeOk(platform.logical_h))
    launcher_window_size_write(config_path, platform.logical_w, platform.logical_h);
  if (g_shell.close) g_shell.close(&platform);
  launcher_boot_timing_mark("rui:platform_closed");

  launcher_model_commit(model.get(), settings);
  launcher_settings_save(&model->settings, baseline.get(), config);

  if (result == kLauncherLoopPlay || result == kLauncherLoopRelaunch) {
    const char *chosen = launcher_model_effective_rom_path(model.get());
    // With no game file in the model, the one the host proposed is returned.
    if (!chosen[0]) chosen = rom_path ? rom_path : "";
    if (out && out_size) lm_copy(out, out_size, chosen);
    if (result == kLauncherLoopRelaunch) {
      // An empty relaunch_path records nothing, so recomp_launcher_relaunch_exe then returns 0
      // even though the action is relaunch.
      if (model->relaunch_path[0]) lm_copy(g_last_relaunch_exe, model->relaunch_path, 511);
      return kLauncherActionRelaunch;
    }
    return kLauncherActionLaunch;
  }
  // Clears any match left in the settings, so a host that gets the quit action does not also find
  // a launch to start.
  if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
  return kLauncherActionQuit;
}
