/*
 * Runs one modeless file chooser whose whole state lives in g_picker. Opening it resets that
 * state, takes over the request's patterns and callback, and settles a starting folder. Each drawn
 * frame then lists the folder afresh and lets clicks, typing and the buttons change the state. A
 * confirm or cancel ends in builtin_picker_finish, which empties the state before it calls the
 * callback, so code running after an answer must not rely on what g_picker held before.
 */
#include "launcher/launcher_imgui/launcher_file_browser.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"

namespace fs = std::filesystem;

// The one object behind every function here. A reset assigns into it rather than replacing it, so
// a reference taken earlier stays valid but then reads the cleared state or that of a newly opened
// picker.
BuiltinPickerState g_picker;

namespace {

std::string lower(std::string s) {
  for (char &c : s) c = launcher_ascii_lower(c);
  return s;
}

// The error_code overload makes an unreadable or malformed path answer false instead of throwing
// in the middle of a frame. is_file works the same way.
bool is_dir(const std::string &p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(fs::path(p), ec);
}

bool is_file(const std::string &p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(fs::path(p), ec);
}

// An empty result means the working folder could not be read.
std::string cwd() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

const char *env(const char *name) {
  const char *v = std::getenv(name);
  return v;
}

void set_text(char *dst, size_t size, const std::string &text) { lm_copy(dst, size, text.c_str(), size - 1); }

void reset() {
  // Move the old state out first so a callback held is destroyed after the reset, uncalled.
  BuiltinPickerState old = std::move(g_picker);
  // Needed although the state was just moved from: a move leaves the flags and character arrays as
  // they were and the strings unspecified.
  g_picker = BuiltinPickerState{};
}

// The popup is closed first because CloseCurrentPopup acts on the popup being drawn, while the
// callback may already open another picker.
void answer(bool in_popup, const std::string &path) {
  if (in_popup) ImGui::CloseCurrentPopup();
  builtin_picker_finish(path.c_str());
}

}  // namespace

// The start is the first of these that applies: the request's path if it exists, the current game
// file, the folder holding the app image, HOME, the working folder.
void open_builtin_picker(LauncherModel *model, PickRequest request) {
  reset();
  BuiltinPickerState &s = g_picker;
  s.open = true;
  s.kind = request.kind;
  s.embedded = request.embedded;
  s.patterns = std::move(request.patterns);
  s.filter_label = std::move(request.filter_label);
  s.on_pick = std::move(request.on_pick);
  const char *title = !request.title.empty() ? request.title.c_str()
                      : s.kind == folder     ? "Select folder"
                      : s.kind == save_file  ? "Save file"
                                             : "Select file";
  lm_copy(s.title, sizeof s.title, title, 95);

  std::string start;
  const std::string current = model ? launcher_model_rom_path(model) : "";
  bool game_file = false;  // the start is the game file, which another kind of file's picker only opens beside
  if (!request.start_path.empty() && (is_file(request.start_path) || is_dir(request.start_path))) {
    start = request.start_path;
  } else if (is_file(current)) {
    start = current;
    game_file = true;
  } else if (const char *app = env("RECOMP_APPIMAGE_PATH"); app && app[0] &&
             is_dir(fs::path(app).parent_path().string())) {
    start = fs::path(app).parent_path().string();
  } else if (const char *home = env("HOME")) {
    start = home;
  } else {
    start = cwd();
  }
  // A file as start is split into a selection and its folder: "/roms/a.nes" selects that file and
  // shows "/roms". If it is merely the current game file and the request wants "*.png", the folder
  // is still shown but nothing is selected. The match reads g_picker.patterns, so they must be in
  // place by now.
  if (is_file(start)) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(start), ec);
    if (s.kind != folder && (!game_file || builtin_picker_matches(full.string().c_str())))
      set_text(s.selected, sizeof s.selected, full.string());
    start = full.parent_path().string();
  }
  // Catches a HOME that names no existing folder, and a start whose parent came out empty.
  if (start.empty() || !is_dir(start)) start = cwd();
  set_text(s.directory, sizeof s.directory, start);
  s.focus_name = true;
}

// Only a leading star is a wildcard; any other pattern must equal the whole name. Both sides are
// lower-cased, so "*.nes" accepts "Game.NES": the rest ".nes" is compared with the last four
// characters of "game.nes". No patterns at all accepts everything.
bool builtin_picker_matches(const char *path) {
  if (g_picker.patterns.empty()) return true;
  const std::string name = lower(fs::path(path ? path : "").filename().string());
  for (const std::string &raw : g_picker.patterns) {
    const std::string p = lower(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p[0] == '*') {
      const std::string rest = p.substr(1);
      if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) return true;
      continue;
    }
    if (name == p) return true;
  }
  return false;
}

// The callback and the text are taken out before the reset, since the reset clears the stored
// callback and path may point into the state. Null is passed on as null, so a cancel stays
// distinct from an empty path.
void builtin_picker_finish(const char *path) {
  PickCallback cb = std::move(g_picker.on_pick);
  const std::string text = path ? path : "";
  reset();
  if (cb) cb(path ? text.c_str() : nullptr);
}

bool builtin_picker_entry_before(const PickerEntry &a, const PickerEntry &b) {
  if (a.is_folder != b.is_folder) return a.is_folder;
  const std::string na = lower(fs::path(a.path).filename().string());
  const std::string nb = lower(fs::path(b.path).filename().string());
  // Hidden entries (a name starting with a dot) after the others of their
  // kind: a home folder lists its settings folders last, not first.
  const bool ha = !na.empty() && na[0] == '.', hb = !nb.empty() && nb[0] == '.';
  if (ha != hb) return hb;
  // Bytes are compared unsigned so that UTF-8 names sort after ASCII ones even where char is
  // signed.
  return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

std::vector<PickerEntry> builtin_picker_list(void) {
  std::vector<PickerEntry> out;
  std::error_code ec;
  // A folder the player may not read is said, not shown as an empty one, and
  // a file chosen elsewhere is no longer the choice: the list shows none.
  fs::directory_iterator it(fs::path(g_picker.directory), ec);
  if (ec) {
    // A message already set is kept, so the reason given for a rejected typed folder is not
    // replaced on the next listing.
    if (!g_picker.message[0])
      lm_copy(g_picker.message, ("Unable to open this folder: " + ec.message() + ".").c_str());
    // A save name survives because it need not exist in the folder.
    if (g_picker.kind != folder && g_picker.kind != save_file) g_picker.selected[0] = 0;
    return out;
  }
  // increment with an error_code does not throw; a failure partway ends the loop and the entries
  // read so far are still shown.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const fs::file_status st = fs::status(it->path(), sec);  // follows links
    // Drops links whose target is gone, and entries that cannot be examined.
    if (sec || !fs::exists(st)) continue;
    const bool dir = fs::is_directory(st);
    if (g_picker.kind == folder && !dir) continue;
    // Folders skip the pattern test, otherwise "*.nes" would leave no way to descend.
    if (!dir && !builtin_picker_matches(it->path().string().c_str())) continue;
    out.push_back(PickerEntry{it->path().string(), dir});
  }
  std::sort(out.begin(), out.end(), builtin_picker_entry_before);
  return out;
}

// "/a/b" becomes "/a". With a trailing slash, the first parent_path only strips the slash and the
// second one climbs. "/" is its own parent and stays, and a bare relative name has no parent, so
// the folder is unchanged.
void builtin_picker_up(void) {
  fs::path p(g_picker.directory);
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "a/b/" goes up from b
  if (p.has_parent_path()) set_text(g_picker.directory, sizeof g_picker.directory, p.parent_path().string());
  g_picker.selected[0] = 0;
  g_picker.message[0] = 0;
}

void builtin_picker_home(void) {
  const char *home = env("HOME");
  if (!home) return;
  set_text(g_picker.directory, sizeof g_picker.directory, home);
  g_picker.selected[0] = 0;
  g_picker.message[0] = 0;
}

// The tests run left to right and stop early, so no character past the terminator is read. "C:x"
// without a separator counts as relative.
bool builtin_picker_path_absolute(const char *t) {
  if (!t || !t[0]) return false;
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (t[0] == '/') return true;  // this platform's root
  if (sep(t[0]) && sep(t[1])) return true;
  const bool letter = (t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z');
  return letter && t[1] == ':' && sep(t[2]);
}

const char *builtin_picker_confirm_label(void) {
  if (g_picker.kind == folder) return "Use this folder";
  if (g_picker.kind == save_file) return g_picker.overwrite_armed ? "Overwrite" : "Save here";
  return "Use selected file";
}

// False leaves the browser open with a message saying why. True means the state has been reset and
// the callback has run.
bool builtin_picker_confirm(bool in_popup) {
  BuiltinPickerState &s = g_picker;
  if (s.kind == folder) {
    if (is_dir(s.directory)) {
      answer(in_popup, s.directory);
      return true;
    }
    lm_copy(s.message, "Open an existing folder first.");
    return false;
  }
  if (s.kind == save_file) {
    const std::string sel = s.selected;
    // The second test refuses text ending in a separator, such as "saves/", which names a folder
    // but no file.
    if (sel.empty() || fs::path(sel).filename().empty()) {
      lm_copy(s.message, "Type a file name to save as.");
      return false;
    }
    // A plain "out.sav" with "/home/u" shown becomes "/home/u/out.sav"; an absolute name ignores
    // the shown folder.
    const fs::path target = builtin_picker_path_absolute(s.selected) ? fs::path(sel) : fs::path(s.directory) / sel;
    const std::string parent = target.has_parent_path() ? target.parent_path().string() : std::string(s.directory);
    if (!is_dir(parent)) {
      lm_copy(s.message, "That folder does not exist.");
      return false;
    }
    std::error_code ec;
    const bool exists = fs::exists(target, ec) && !ec;
    // Replacing a file takes two presses: the first arms the flag, which also changes the button's
    // caption, and the second answers.
    if (!exists || s.overwrite_armed) {
      answer(in_popup, target.string());
      return true;
    }
    s.overwrite_armed = true;
    lm_copy(s.message, "That file already exists. Press Overwrite to replace it.");
    return false;
  }
  // Open: the name exactly as typed (a relative text is the working folder's).
  if (is_file(s.selected) && builtin_picker_matches(s.selected)) {
    answer(in_popup, s.selected);
    return true;
  }
  if (!s.filter_label.empty())
    lm_copy(s.message, ("Select an existing file matching: " + s.filter_label.substr(0, 255)).c_str());
  else
    lm_copy(s.message, "Select an existing file of the right type.");
  return false;
}

void draw_builtin_rom_picker_contents(LauncherModel * /*model*/, const LauncherTheme *theme, bool in_popup) {
  const LauncherTheme &th = *theme;
  BuiltinPickerState &s = g_picker;
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th.accent));
  ImGui::TextUnformatted(s.title);
  ImGui::PopStyleColor();
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th.text_muted));
  ImGui::TextUnformatted("Built-in browser (no desktop file-picker service required)");
  if (!s.filter_label.empty()) ImGui::Text("Showing: %s", s.filter_label.c_str());
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", s.directory, sizeof s.directory,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_dir(s.directory))
      s.message[0] = 0;
    else
      lm_copy(s.message, "That folder does not exist or cannot be opened.");
    // A file of the folder left behind is not the choice in the new one.
    std::error_code same_ec;
    if (s.kind != save_file && !fs::equivalent(fs::path(s.selected).parent_path(), fs::path(s.directory), same_ec))
      s.selected[0] = 0;
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) builtin_picker_up();
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(82, 30))) builtin_picker_home();

  // Built after the folder field and the Up and Home buttons so their change shows in this frame.
  // It is a separate copy, so a click in the loop may change the directory; the new folder is
  // listed next frame.
  const std::vector<PickerEntry> entries = builtin_picker_list();
  if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(-1, 300), ImGuiChildFlags_Borders)) {
    for (const PickerEntry &e : entries) {
      const std::string name = fs::path(e.path).filename().string();
      const std::string label = e.is_folder ? "[Folder] " + name : name;
      const bool chosen = !e.is_folder && e.path == s.selected;
      if (ui_text_selectable(e.path.c_str(), label.c_str(), chosen, ImGuiSelectableFlags_AllowDoubleClick)) {
        if (e.is_folder) {
          set_text(s.directory, sizeof s.directory, e.path);
          s.selected[0] = 0;
        } else {
          // The full path goes into the name field, so a save confirm takes it as absolute.
          set_text(s.selected, sizeof s.selected, e.path);
        }
        s.message[0] = 0;
      }
    }
  }
  // ImGui requires EndChild even when BeginChild returns false.
  ImGui::EndChild();

  if (s.kind != folder) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(s.kind == save_file ? "Save as" : "File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // One shot: asking for focus every frame would keep pulling the keyboard away from the folder
    // field.
    if (s.focus_name) {
      ImGui::SetKeyboardFocusHere();
      s.focus_name = false;
    }
    // An edited name is a different target, so it has to be confirmed anew.
    if (ImGui::InputText("##builtin_picker_selected", s.selected, sizeof s.selected)) s.overwrite_armed = false;
  }
  if (s.message[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th.warning));
    // Printed through "%s" because a message can contain a percent sign from a filter label.
    ImGui::TextWrapped("%s", s.message);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::Button(builtin_picker_confirm_label(), ImVec2(180, 34))) {
    // Returns at once, as s may now describe a picker the callback opened, and the Cancel button
    // below would belong to the answered one.
    if (builtin_picker_confirm(in_popup)) return;
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(nullptr);
  }
}
