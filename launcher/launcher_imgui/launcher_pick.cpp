/*
 * Serves the launcher's file, save and folder choices, first through the desktop's dialog and,
 * when that cannot run, through the built-in browser. A request enters at ui_pick, which keeps it
 * whole while the launcher_try_pick_* wrappers call try_pick; that calls the show function in
 * g_dialogs and turns its answer into 1 (chosen), 0 (cancelled or refused) or -1 (could not run).
 * Once a dialog has been tried, only -1 hands the request on to the browser, so a cancel never
 * opens a second picker. Desktop answers travel through g_pick_buf, and the wait blocks the
 * calling thread until SDL reports back.
 */
#include "launcher/launcher_imgui/launcher_pick.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "runtime/base/env_switch.h"

// on_pick receives a pointer into this buffer, and the next native request empties it first, so a
// callback that keeps the path must copy it.
char g_pick_buf[512];
bool g_native_picker_failed = false;

namespace {

EnvSwitch g_selftest("RECOMP_UI_PICKER_SELFTEST");
EnvSwitch g_disc_hint("RECOMP_DISC_HINT");
EnvSwitch g_dialog_driver("SDL_FILE_DIALOG_DRIVER");
EnvSwitch g_dbus("DBUS_SESSION_BUS_ADDRESS");
EnvSwitch g_path("PATH");

constexpr const char *kRefusedText =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

bool regular_file(const std::string &p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool on_path(const char *program) {
  const char *path = g_path.value();
  if (!path) return false;
  std::string all = path;
  size_t at = 0;
  // The <= lets the piece after the last colon be tested: for "/usr/bin::/bin" the pieces are
  // "/usr/bin", an empty one that is skipped, and "/bin"; then `at` is one past the length and the
  // loop ends.
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(at, end - at);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// SDL picks the desktop portal when a session bus exists, else zenity; its
// hint SDL_FILE_DIALOG_DRIVER names one of them (anything else means none).
bool sdl_dialogs_available() {
  const char *v = SDL_GetCurrentVideoDriver();
  if (v && (std::strcmp(v, "dummy") == 0 || std::strcmp(v, "offscreen") == 0)) return false;
  const char *bus = g_dbus.value();
  const bool portal = bus && bus[0];
  // An empty hint counts as unset. A hint of "portal" without a session bus gives false even where
  // zenity is installed, as a named driver has no second choice.
  if (const char *d = g_dialog_driver.value(); d && d[0]) {
    if (std::strcmp(d, "portal") == 0) return portal;
    if (std::strcmp(d, "zenity") == 0) return on_path("zenity");
    return false;
  }
  return portal || on_path("zenity");
}

// Lives on sdl_dialog_show's stack and is filled by the callback, which SDL may run on another
// thread. `result` and `path` are plain fields, so they may be read only after `done` has been
// seen as 1.
struct DialogWait {
  std::atomic<int> done{0};
  int result = -1;
  std::string path;
};

void SDLCALL dialog_answer(void *user, const char *const *files, int) {
  auto *w = static_cast<DialogWait *>(user);
  if (!files) {
    w->result = -1;  // the dialog could not run
  } else if (!files[0]) {
    // An empty list is SDL's form of a cancel.
    w->result = 0;
  } else {
    w->result = 1;
    w->path = files[0];
  }
  // Stored last: it publishes `result` and `path`, and once it is seen the waiting function may
  // return and end the life of `w`.
  w->done.store(1);
}

// "*.sfc" -> "sfc"; "*" and "*.*" -> "*"; other forms cannot be told to the dialog.
std::string sdl_filter_text(const char *const *patterns, int count) {
  // {"*.sfc", "*.smc"} gives "sfc;smc". A form such as "disc*.bin" is dropped, and if nothing is
  // left the empty text makes the caller set no filter at all.
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char *p = patterns[i];
    if (!p) continue;
    std::string piece;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0)
      piece = "*";
    else if (p[0] == '*' && p[1] == '.' && p[2] && !std::strpbrk(p + 2, "*?;"))
      piece = p + 2;
    if (piece.empty()) continue;
    if (!out.empty()) out += ';';
    out += piece;
  }
  return out;
}

// Blocks the launcher's thread until the dialog answers, as a modal dialog does.
int sdl_dialog_show(int32_t kind, const char *title, const char *const *patterns, int count, const char *label,
                    std::string *path) {
  DialogWait wait;
  SDL_Window *window = SDL_GetKeyboardFocus();
  const std::string filter = sdl_filter_text(patterns, count);
  // `f` points into `filter` and `label`, and the properties hold only the address of `f`, so all
  // of them must live until the dialog has answered; the wait loop below sees to that.
  SDL_DialogFileFilter f{label && label[0] ? label : "Files", filter.c_str()};
  SDL_PropertiesID props = SDL_CreateProperties();
  if (window) SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
  if (title) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  if (!filter.empty() && kind != folder) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, &f);
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 1);
  }
  const SDL_FileDialogType type = kind == folder      ? SDL_FILEDIALOG_OPENFOLDER
                                  : kind == save_file ? SDL_FILEDIALOG_SAVEFILE
                                                      : SDL_FILEDIALOG_OPENFILE;
  SDL_ShowFileDialogWithProperties(type, dialog_answer, &wait, props);
  while (!wait.done.load()) {
    // The portal's reply depends on event handling, so without this call the wait might never end;
    // the delay keeps the loop from using a full core.
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  *path = wait.path;
  return wait.result;
}

LauncherNativeDialogs g_dialogs{sdl_dialogs_available, sdl_dialog_show};

void refused_box(const char *title) {
  const char *v = SDL_GetCurrentVideoDriver();
  const bool headless = !v || std::strcmp(v, "dummy") == 0 || std::strcmp(v, "offscreen") == 0;
  if (headless) {
    std::fprintf(stderr, "[rui] %s: %s\n", title, kRefusedText);
    return;
  }
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, kRefusedText, SDL_GetKeyboardFocus());
}

int try_pick(int32_t kind, const char *title, const char *const *patterns, int count, const char *label, char *out,
             size_t out_size) {
  if (!out || out_size == 0) return -1;
  // Emptied first, so a cancel or a failure leaves an empty string rather than an earlier answer.
  out[0] = 0;
  if (count < 0 || !patterns) count = 0;
  std::string path;
  const int r = g_dialogs.show ? g_dialogs.show(kind, title, patterns, count, label, &path) : -1;
  if (r != 1) return r == 0 ? 0 : -1;
  // A dialog's filter does not bind the user, so an opened file is checked again here. Save names
  // and folders are not, and an empty pattern list allows any file. With "*.cue" a chosen
  // "game.bin" shows the warning and returns 0, the same as a cancel.
  if (kind == open_file && count > 0 && !launcher_pick_type_allowed(path.c_str(), patterns, count)) {
    refused_box(title && title[0] ? title : "Select file");
    return 0;
  }
  lm_copy(out, out_size, path.c_str());
  return 1;
}

bool iequal(const char *a, const char *b) { return lps_streq_ci(a, b) != 0; }

}  // namespace

void launcher_native_dialogs_install(const LauncherNativeDialogs *dialogs) {
  // The struct is copied, so the caller's need not outlive the call. A member left null reads as
  // unavailable or as a dialog that could not run.
  g_dialogs = dialogs ? *dialogs : LauncherNativeDialogs{sdl_dialogs_available, sdl_dialog_show};
}

bool launcher_pick_type_allowed(const char *path, const char *const *patterns, int count) {
  const char *name = launcher_file_name_part(path ? path : "");
  const char *ext = std::strrchr(name, '.');
  for (int i = 0; i < count; ++i) {
    const char *p = patterns ? patterns[i] : nullptr;
    if (!p) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    // Both sides keep the dot: for "Game.CUE" `ext` is ".CUE" and "*.cue" gives ".cue". Only the
    // last dot counts, so "*.tar.gz" does not match "a.tar.gz", whose extension is ".gz".
    if (ext && p[0] == '*' && p[1] == '.' && p[2] && iequal(p + 1, ext)) return true;
  }
  return false;
}

extern "C" {

bool launcher_native_file_picker_available(void) { return g_dialogs.available && g_dialogs.available(); }

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *label, char *out,
                           size_t out_size) {
  return try_pick(open_file, title ? title : "Select file", patterns, count, label, out, out_size);
}

bool launcher_pick_file(const char *title, const char *const *patterns, int count, const char *label, char *out,
                        size_t out_size) {
  return launcher_try_pick_file(title, patterns, count, label, out, out_size) == 1;
}

int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *label,
                                char *out, size_t out_size) {
  return try_pick(save_file, title ? title : "Save file", patterns, count, label, out, out_size);
}

bool launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *label,
                             char *out, size_t out_size) {
  return launcher_try_pick_save_file(title, patterns, count, label, out, out_size) == 1;
}

int launcher_try_pick_folder(const char *title, char *out, size_t out_size) {
  return try_pick(folder, title ? title : "Select folder", nullptr, 0, nullptr, out, out_size);
}

bool launcher_pick_folder(const char *title, char *out, size_t out_size) {
  return launcher_try_pick_folder(title, out, out_size) == 1;
}

bool launcher_pick_rom(char *out, size_t out_size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, out_size);
}

bool launcher_file_picker_selftest(void) {
  // Unset, empty, "0" and "false" switch it off; any other text, even "no", runs it.
  const char *v = g_selftest.value();
  if (!v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
  std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available() ? 1 : 0);
  char path[4096];
  const bool chosen = launcher_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
  std::printf("[picker-selftest] result=%d path=[%s]\n", chosen ? 1 : 0, chosen ? path : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
  std::fflush(stdout);
  return true;
}

}  // extern "C"

void ui_pick(LauncherModel *model, PickRequest request) {
  if (!launcher_native_file_picker_available()) {
    open_builtin_picker(model, std::move(request));
    return;
  }
  std::vector<const char *> pats;
  // These pointers borrow the strings in `request`, so the request may be moved only after the
  // native call has returned.
  for (const std::string &p : request.patterns) pats.push_back(p.c_str());
  const char *title = request.title.empty() ? nullptr : request.title.c_str();
  const char *label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
  const int n = static_cast<int>(pats.size());
  int r = -1;
  switch (request.kind) {
    case folder:
      r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
      break;
    case save_file:
      r = launcher_try_pick_save_file(title, pats.data(), n, label, g_pick_buf, sizeof g_pick_buf);
      break;
    case open_file:
      r = launcher_try_pick_file(title, pats.data(), n, label, g_pick_buf, sizeof g_pick_buf);
      break;
    default:
      break;
  }
  // The callback runs here, before ui_pick returns. On -1 it has not been called, and the browser
  // gets the request with its callback untouched, which keeps it to one answer.
  if (r == 0 || r == 1) {
    if (request.on_pick) request.on_pick(r == 1 ? g_pick_buf : nullptr);
    return;
  }
  // The flag is not read here: a later request tries the desktop dialog again.
  g_native_picker_failed = true;
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *filter_label, PickCallback callback) {
  PickRequest r;
  r.kind = open_file;
  if (title) r.title = title;
  r.patterns = std::move(patterns);
  if (filter_label) r.filter_label = filter_label;
  r.on_pick = std::move(callback);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel *model, const char *title, PickCallback callback) {
  PickRequest r;
  r.kind = folder;
  if (title) r.title = title;
  r.on_pick = std::move(callback);
  ui_pick(model, std::move(r));
}

PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns,
                             int pattern_count, const char *filter_label, bool embedded) {
  PickRequest r;
  r.kind = open_file;
  r.title = (title && title[0]) ? title : "Select game file";
  for (int i = 0; patterns && i < pattern_count; ++i)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (filter_label) r.filter_label = filter_label;
  const std::string current = model ? launcher_model_rom_path(model) : "";
  const char *hint = g_disc_hint.value();
  // A game file that has been moved or deleted fails this test and the hint gets its turn; with
  // neither, start_path stays empty.
  if (regular_file(current))
    r.start_path = current;
  else if (hint && regular_file(hint))
    r.start_path = hint;
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                        const char *filter_label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, pattern_count, filter_label, embedded);
  // The callback keeps the bare model pointer, so the model must outlive the request. Null (a
  // cancel) leaves the current game as it was.
  r.on_pick = [model](const char *path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}
