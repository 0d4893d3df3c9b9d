// The launcher's own file browser, for when the desktop dialog cannot serve a
// PickRequest: one folder at a time, filtered by the request's patterns, read
// anew every frame it is drawn, answering through the request's callback.
// One browser for the process (g_picker); the main window hosts it in a modal,
// the setup wizard inside its own modal for embedded requests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_imgui/launcher_pick.h"

struct LauncherModel;
struct LauncherTheme;

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;  // the name field takes the keyboard on the first frame
  int32_t kind = 0;         // PickKind; other values act as open_file
  char title[96] = "Select file";
  char directory[1024] = {};
  char selected[1024] = {};
  char message[256] = {};
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  PickCallback on_pick;
};

extern BuiltinPickerState g_picker;

// One listed item.
struct PickerEntry {
  std::string path;
  bool is_folder = false;
};

// Opens the browser for the request (a request already open is dropped uncalled).
void open_builtin_picker(LauncherModel *model, PickRequest request);
// Draws the browser's body into the current ImGui window and handles its input.
// in_popup: the current window is a popup the browser closes before it answers.
void draw_builtin_rom_picker_contents(LauncherModel *model, const LauncherTheme *theme, bool in_popup);
// The file name of the path passes the current patterns.
bool builtin_picker_matches(const char *path);
// Closes the browser, then answers (null: cancelled). The callback may open a new picker.
void builtin_picker_finish(const char *path);

// The pieces the drawing uses, callable without a frame.
// The shown folder's entries, filtered and sorted (sets the message when it cannot be listed).
std::vector<PickerEntry> builtin_picker_list(void);
// Folders first, hidden names (a leading dot) after the others of their kind,
// then names compared lower-cased byte by byte.
bool builtin_picker_entry_before(const PickerEntry &a, const PickerEntry &b);
// The confirm button's rules; true when the request was answered.
bool builtin_picker_confirm(bool in_popup);
// "Up" and "Home".
void builtin_picker_up(void);
void builtin_picker_home(void);
// Absolute for a save name: "/...", "C:" and a separator, or two leading slashes or backslashes.
bool builtin_picker_path_absolute(const char *text);
// The confirm button's caption for the current state.
const char *builtin_picker_confirm_label(void);
