// Every file or folder choice of the launcher: a PickRequest handed to
// ui_pick, answered exactly once through its callback (the path, or null for
// a cancel or a refused choice). The desktop's own dialog (SDL's file
// dialogs) serves it when it can; otherwise the built-in browser does.
// Below that, plain native dialog calls any code may use directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

enum PickKind : int32_t {
  open_file = 0,
  save_file = 1,
  folder = 2,
};

using PickCallback = std::function<void(const char *path)>;

// Move-only: the callback belongs to whoever serves the request.
struct PickRequest {
  int32_t kind = open_file;
  std::string title;                  // empty: the kind's default title
  std::vector<std::string> patterns;  // "*.sfc"; empty: any file
  std::string filter_label;           // "SNES ROM (.sfc .smc .fig .swc)"
  std::string start_path;             // where the built-in browser opens (never given to the desktop dialog)
  bool embedded = false;              // drawn inside the setup wizard's modal
  PickCallback on_pick;

  PickRequest() = default;
  PickRequest(PickRequest &&) = default;
  PickRequest &operator=(PickRequest &&) = default;
  PickRequest(const PickRequest &) = delete;
  PickRequest &operator=(const PickRequest &) = delete;
};

// The desktop dialog's last answer (cut to 511 bytes).
extern char g_pick_buf[512];
// Set the first time a desktop dialog could not run; never cleared during the run.
extern bool g_native_picker_failed;

extern "C" {

// True when a desktop dialog service exists (SDL's portal or zenity back end).
bool launcher_native_file_picker_available(void);
// -1 for a missing output; 0 cancelled or refused; 1 chosen (path in out).
int launcher_try_pick_file(const char *title, const char *const *patterns, int pattern_count,
                           const char *filter_label, char *out, size_t out_size);
bool launcher_pick_file(const char *title, const char *const *patterns, int pattern_count, const char *filter_label,
                        char *out, size_t out_size);
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int pattern_count,
                                const char *filter_label, char *out, size_t out_size);
bool launcher_pick_save_file(const char *title, const char *const *patterns, int pattern_count,
                             const char *filter_label, char *out, size_t out_size);
int launcher_try_pick_folder(const char *title, char *out, size_t out_size);
bool launcher_pick_folder(const char *title, char *out, size_t out_size);
bool launcher_pick_rom(char *out, size_t out_size);
// RECOMP_UI_PICKER_SELFTEST: shows one open dialog and prints its answer; false when switched off.
bool launcher_file_picker_selftest(void);

}  // extern "C"

// The type check after the desktop open dialog: the file's extension (from the
// last dot of its name) against "*", "*.*" and "*.ext" patterns, without case.
bool launcher_pick_type_allowed(const char *path, const char *const *patterns, int pattern_count);

// The request layer.
void ui_pick(LauncherModel *model, PickRequest request);
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *filter_label, PickCallback callback);
void ui_pick_folder(LauncherModel *model, const char *title, PickCallback callback);
// The game-file request without a callback (start path: the current game file, else RECOMP_DISC_HINT).
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns,
                             int pattern_count, const char *filter_label, bool embedded);
// The same with a callback that selects the chosen file, then served.
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                        const char *filter_label, bool embedded);

// How the desktop dialog is reached: tests put a fake in (null restores SDL's).
struct LauncherNativeDialogs {
  bool (*available)(void);
  // kind 0..2; writes the chosen path; -1 when the dialog could not run, 0 cancelled, 1 chosen.
  int (*show)(int32_t kind, const char *title, const char *const *patterns, int pattern_count,
              const char *filter_label, std::string *path);
};
void launcher_native_dialogs_install(const LauncherNativeDialogs *dialogs);
