/*
 * Keeps the launcher's rows of key, pad and hotkey labels in step with two stores: the keyboard
 * binds behind the recompui_keybinds calls, and the text config file that holds pad maps, hotkeys
 * and saved controller profiles. launcher_binds_load has to run first, since it sets both paths,
 * opens the key store and fills the labels. After that a setter changes the store and then the
 * label in the model. Pad tokens are not cached: they are read from the config file, changed and
 * written back as one line. Profiles claimed by the console module are forwarded to it before any
 * of this.
 */
#include "launcher/binds/launcher_binds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/binds/launcher_binds_consoles.h"
#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_settings.h"

namespace {

// Empty until launcher_binds_load gets a path; config_path() then falls back to a file in the
// working directory.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;
// While this is null, launcher_binds_set_hotkey cannot name a key and stores "None".
LauncherKeyNameFn s_key_name;

// UI row (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to keybinds.ini button.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// UI row to [GamepadMap] position (Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R).
constexpr int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// In [GamepadMap] order, not UI order. The face buttons are crossed to match by place: the control
// A sits on the right, where the pad has its B, so position 6 holds "B".
const char *const kDefaultTokens[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                        "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Tokens by SDL gamepad button 0..14.
const char *const kButtonTokens[15] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft", "DpadRight"};
// The row number ties this list to kHotkeyDefault and to hotkey_labels in the model, so an entry
// added or moved here must be added or moved there too.
const char *const kHotkeyKey[18] = {"Fullscreen",   "Reset",       "Pause",          "PauseDimmed",  "Turbo",
                                    "WindowBigger", "WindowSmaller", "VolumeUp",     "VolumeDown",   "DisplayPerf",
                                    "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",    "Rewind",
                                    "SaveStateMenu", "OpenLauncher", "TurboToggle"};
// An empty entry means the hotkey starts unbound.
const char *const kHotkeyDefault[18] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",   "",      "Keypad +", "Keypad -",
                                        "F",          "R",      "",        "",   "",    "F8", "F7", "Ctrl+L", "F9"};

const char *config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

bool is_snes(const LauncherModel *m) { return m && m->profile && m->profile->key && !strcmp(m->profile->key, "snes"); }

// Profiles with their own binding modules are not handled by this layer.
bool has_module(const LauncherModel *m) {
  // The profile and its key are read without a null check here and in is_gba, so callers test them
  // first, as keyboard_profile does.
  static const char *const kModules[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
  for (const char *k : kModules)
    if (!strcmp(m->profile->key, k)) return true;
  return false;
}

bool keyboard_profile(const LauncherModel *m) {
  return m && m->profile && m->profile->key && !has_module(m);
}

bool is_gba(const LauncherModel *m) { return !strcmp(m->profile->key, "gba"); }

void active_kb_index(const LauncherModel *m, const int **table, int *rows) {
  // Same store numbers as the 12-row table without 2 and 3 (X and Y), so later rows shift up: row
  // 6 is L (4) here but X (2) there. A row number means nothing without the table for its profile.
  static const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
  if (is_gba(m)) {
    *table = kGbaKbIndex;
    *rows = 10;
  } else {
    *table = kKbIndexSnes;
    *rows = 12;
  }
}

bool token_eq(const char *a, const char *b) {
  // With equal lengths known, the loop only has to watch one string for its end.
  if (strlen(a) != strlen(b)) return false;
  for (; *a; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return true;
}

// The back set includes "\r" because files are read in binary, where a CRLF line still carries it
// after getline.
std::string trim(const std::string &s, const char *front = " \t", const char *back = " \t\r\n\v\f") {
  const size_t a = s.find_first_not_of(front);
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(back);
  return b < a ? "" : s.substr(a, b - a + 1);
}

// On failure the output is left as it was.
bool read_whole(const char *path, std::string *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// Expects a line that starts with "[". Text after the bracket is dropped, and without a closing
// bracket the rest of the line is the name.
std::string section_name(const std::string &line) {
  const size_t close = line.find(']');
  return close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
}

// The first value of `key` inside `section` (both compared without regard to case).
bool ini_find(const char *section, const char *key, bool skip_semicolon, std::string *value) {
  std::string text;
  if (!read_whole(config_path(), &text)) return false;
  std::istringstream in(text);
  std::string raw;
  bool inside = false;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || (skip_semicolon && line[0] == ';')) continue;
    if (line[0] == '[') {
      // Decided again at each header, so a section that appears twice in the file is searched in
      // both places.
      inside = token_eq(section_name(line).c_str(), section);
      continue;
    }
    if (!inside) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!token_eq(trim(line.substr(0, eq)).c_str(), key)) continue;
    *value = trim(line.substr(eq + 1));
    return true;
  }
  return false;
}

// Cuts to fit and always ends the string when there is room for a byte: a 32-byte field keeps 31
// characters. A null source gives an empty string.
void copy_cut(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Takes the player counted from 0: index 0 is "Controls", index 1 is "ControlsP2".
std::string controls_key(int32_t index) {
  return index == 0 ? std::string("Controls") : "ControlsP" + std::to_string(index + 1);
}

// An empty token still gets its comma, so an unbound control keeps its position when the line is
// read back.
std::string join_tokens(const char tokens[12][48]) {
  std::string out;
  for (int i = 0; i < 12; ++i) {
    out += tokens[i];
    if (i < 11) out += ", ";
  }
  // Twelve tokens of 47 characters and eleven separators make 586, so a full map stays below this
  // limit and fits the 768-byte buffers that read it back.
  if (out.size() > 767) out.resize(767);
  return out;
}

// Players count from 1 here, while the model's arrays count from 0; callers subtract one after
// this check.
bool player_ok(const LauncherModel *m, int32_t player) { return m && m->profile && player >= 1 && player <= 8; }

void set_hotkey_label(LauncherModel *m, int32_t row, const std::string &value) {
  const bool unbound = value.empty() || token_eq(value.c_str(), "None") || token_eq(value.c_str(), "(unbound)");
  copy_cut(m->hotkey_labels[row], sizeof m->hotkey_labels[row], unbound ? "(unbound)" : value.c_str());
}

std::string guid_section(const char *guid) { return std::string("Controller.") + guid; }

// The key a row is on without a [KeyMap] line: the program's own when it says, else the launcher's list.
const char *hotkey_default_text(const LauncherModel *m, int row) {
  // Without a callback the built-in list answers. A callback that returns null for a key means
  // that key has no default, not that the list should be asked.
  if (!m->hotkey_default) return kHotkeyDefault[row];
  const char *text = m->hotkey_default(kHotkeyKey[row]);
  return text ? text : "";
}

}  // namespace

extern "C" {

void launcher_binds_set_key_name_lookup(LauncherKeyNameFn fn) { s_key_name = fn; }

const char *launcher_binds_config_path(void) { return config_path(); }

const char *launcher_binds_hotkey_key(int32_t row) { return (row >= 0 && row < 18) ? kHotkeyKey[row] : nullptr; }
const char *launcher_binds_hotkey_default(int32_t row) {
  return (row >= 0 && row < 18) ? kHotkeyDefault[row] : nullptr;
}

// The text lives in one static buffer that the next call overwrites, so callers copy or print it
// at once. Codes 513 to 517 are mouse buttons: 514 gives "Mouse2".
const char *scancode_label(int32_t code) {
  static char buf[32];
  if (code >= 513 && code <= 517) {
    snprintf(buf, sizeof buf, "Mouse%d", int(code - 512));
    return buf;
  }
  const char *n = code > 0 ? recompui_keybinds_scancode_name(code) : nullptr;
  copy_cut(buf, sizeof buf, (n && *n) ? n : "(unbound)");
  return buf;
}

// Different tokens can share a label ("Lb" and "L1" both give "L1"), so a label cannot be turned
// back into its token. An unknown token is returned as the same pointer and lives only as long as
// the caller's string.
const char *snes_gamepad_label(const char *token) {
  static const char *const kPairs[][2] = {{"DpadUp", "D-Pad Up"},     {"DpadDown", "D-Pad Down"},
                                          {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
                                          {"Back", "Back"},           {"Guide", "Guide"},
                                          {"Start", "Start"},         {"L1", "L1"},
                                          {"Lb", "L1"},               {"R1", "R1"},
                                          {"Rb", "R1"},               {"L2", "L2"},
                                          {"R2", "R2"},               {"L3", "L3"},
                                          {"R3", "R3"}};
  if (!token || !*token) return "(unbound)";
  for (const auto &p : kPairs)
    if (token_eq(token, p[0])) return p[1];
  return token;
}

// Returns 1 only for a value that is not empty. An empty entry counts as missing, which lets the
// delete function clear a profile by writing empty strings.
int snes_profile_get(const char *guid, const char *key, char *out, int32_t size) {
  if (size > 0) out[0] = '\0';
  if (!guid || !*guid || !key) return 0;
  std::string v;
  if (!ini_find(guid_section(guid).c_str(), key, true, &v)) return 0;
  if (size > 0) copy_cut(out, size_t(size), v.c_str());
  return v.empty() ? 0 : 1;
}

void snes_gamepad_read_config_order(int32_t index, char tokens[12][48]) {
  // Defaults go in first, so a missing line gives a full map and a short one changes only its
  // leading positions: "A, B" replaces Up and Down and leaves the other ten.
  for (int i = 0; i < 12; ++i) copy_cut(tokens[i], 48, kDefaultTokens[i]);
  if (index < 0 || index > 7) return;
  std::string v;
  if (!ini_find("GamepadMap", controls_key(index).c_str(), false, &v)) return;
  // ini_find returns the whole text after "=", so a trailing comment is cut off here before it can
  // become part of a token.
  const size_t hash = v.find('#');
  if (hash != std::string::npos) v.resize(hash);
  int pos = 0;
  size_t start = 0;
  while (pos < 12) {
    const size_t comma = v.find(',', start);
    const std::string t = trim(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                               " \t", " \t");
    copy_cut(tokens[pos++], 48, t.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Replaces the player's whole line, so a caller changing one control must first read all twelve
// tokens.
void snes_gamepad_write_config_order(int32_t index, const char tokens[12][48]) {
  if (index < 0 || index > 7) return;
  launcher_ini_kv_write(config_path(), "GamepadMap", controls_key(index).c_str(), join_tokens(tokens).c_str());
}

void snes_gamepad_read_controls(int32_t index, char tokens[12][48]) {
  char order[12][48];
  snes_gamepad_read_config_order(index, order);
  // Row 4 (A) reads position 6, which is "B" by default.
  for (int r = 0; r < 12; ++r) copy_cut(tokens[r], 48, order[kSnesUiToGamepadConfig[r]]);
}

void reload_player_display(LauncherModel *m, int32_t player) {
  if (launcher_binds_console_profile(m)) return launcher_binds_console_reload_player(m, player);
  if (!player_ok(m, player) || !keyboard_profile(m)) return;
  const int p = player - 1;
  const int *table;
  int rows;
  active_kb_index(m, &table, &rows);
  for (int r = 0; r < rows; ++r)
    copy_cut(m->key_text[p][r], 32, scancode_label(recompui_keybinds_get_button(player, table[r])));
  // Only this profile has pad labels to fill here; the others that reach this point are done after
  // the keys.
  if (!is_snes(m)) return;
  char tokens[12][48];
  snes_gamepad_read_controls(p, tokens);
  for (int r = 0; r < 12; ++r) copy_cut(m->pad_text[p][r], 32, snes_gamepad_label(tokens[r]));
}

void launcher_binds_refresh(LauncherModel *m) {
  for (int32_t p = 1; p <= 8; ++p) reload_player_display(m, p);
}

void launcher_binds_load(LauncherModel *m, const char *config, const char *keybinds) {
  // The paths are stored before the model is checked, so config_path() is right even when there is
  // no model to fill.
  g_launcher_config_path = config ? config : "";
  g_launcher_keybinds_path = keybinds ? keybinds : "";
  if (!m || !m->profile || !m->profile->key) return;
  // This layer's profiles keep their keys in keybinds.ini beside the program.
  if (!has_module(m)) recompui_keybinds_init(g_launcher_keybinds_path.empty() ? nullptr : g_launcher_keybinds_path.c_str());
  else launcher_binds_console_load(m, keybinds);
  // Has to follow the key store's setup above, because the labels are read from that store.
  launcher_binds_refresh(m);
  // Each row gets its default before the file is read, so an unreadable file or an absent key
  // leaves the default showing.
  for (int r = 0; r < 18; ++r) set_hotkey_label(m, r, hotkey_default_text(m, r));
  std::string text;
  if (!read_whole(config_path(), &text)) return;
  std::istringstream in(text);
  std::string raw;
  bool inside = false;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inside = token_eq(section_name(line).c_str(), "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    for (int r = 0; r < 18; ++r) {
      if (!token_eq(key.c_str(), kHotkeyKey[r])) continue;
      std::string v = line.substr(eq + 1);
      const size_t hash = v.find('#');
      if (hash != std::string::npos) v.resize(hash);
      // An empty value or "None" overrides the default and shows as unbound. When a key is listed
      // twice the later line wins, unlike in ini_find.
      set_hotkey_label(m, r, trim(v, " \t", " \t"));
    }
  }
}

void launcher_binds_set_button(LauncherModel *m, int32_t player, int32_t row, int32_t code) {
  if (launcher_binds_console_profile(m)) return launcher_binds_console_set_button(m, player, row, code);
  if (!player_ok(m, player) || !keyboard_profile(m)) return;
  const int *table;
  int rows;
  active_kb_index(m, &table, &rows);
  if (row < 0 || row >= rows) return;
  // A key drives one control of a player: taken from the player's other
  // control and said. Players share the keyboard's default keys, so another
  // player's use of the key is only said, and only when that player reads the
  // keyboard too.
  m->bind_note[0] = 0;
  const auto name_of = [m](int r) {
    return m->profile->buttons && r < m->profile->button_count ? m->profile->buttons[r].name : "?";
  };
  // Unbinding passes code 0, which skips the search: many controls can be unbound at once, and
  // that is no conflict.
  for (int32_t q = 1; code > 0 && q <= 8; ++q) {
    // The player's own rows are searched whatever the input source. Others count only if they are
    // in play and on the keyboard (source 1).
    if (q != player && (q > m->players || launcher_model_player_source(m, q - 1) != 1)) continue;
    for (int r = 0; r < rows; ++r) {
      if ((q == player && r == row) || recompui_keybinds_get_button(q, table[r]) != code) continue;
      if (q == player) {
        // Cleared in the store and on screen together; the save after the loop writes this and the
        // new key in one go.
        recompui_keybinds_set_button(q, table[r], 0);
        copy_cut(m->key_text[q - 1][r], 32, scancode_label(0));
        // Written even if a note is there already, so a move within the player's own controls
        // replaces a warning about a lower-numbered player.
        snprintf(m->bind_note, sizeof m->bind_note, "%s moved from %s to %s.", scancode_label(code), name_of(r),
                 name_of(row));
      } else if (!m->bind_note[0]) {
        snprintf(m->bind_note, sizeof m->bind_note,
                 "%s is also player %d's %s, and both players use the keyboard: rebind one of them.",
                 scancode_label(code), int(q), name_of(r));
      }
    }
  }
  recompui_keybinds_set_button(player, table[row], code);
  // Saved once, after both the old control and the new one are settled.
  recompui_keybinds_save();
  copy_cut(m->key_text[player - 1][row], 32, scancode_label(code));
}

// Second key slots and the per-field table belong to other consoles' binding modules.
void launcher_binds_set_button_slot(LauncherModel *m, int32_t player, int32_t row, int32_t slot, int32_t code) {
  launcher_binds_console_set_button_slot(m, player, row, slot, code);
}
void launcher_binds_set_field(LauncherModel *m, int32_t player, int32_t input, int32_t slot, int32_t kind,
                              int32_t value) {
  launcher_binds_console_set_field(m, player, input, slot, kind, value);
}
void launcher_binds_set_camera(LauncherModel *m, int32_t key, int32_t code) { launcher_binds_console_set_camera(m, key, code); }
void launcher_binds_refresh_camera(LauncherModel *m) { launcher_binds_console_refresh_camera(m); }
void launcher_binds_reset_camera(LauncherModel *) {}

void launcher_binds_set_pad_button(LauncherModel *m, int32_t player, int32_t row, int32_t kind, int32_t index,
                                   int32_t value) {
  if (launcher_binds_console_profile(m)) return launcher_binds_console_set_pad_button(m, player, row, kind, index, value);
  // Rows run to 11 because the pad map has twelve positions, matching the tables above.
  if (!player_ok(m, player) || !is_snes(m) || row < 0 || row > 11) return;
  const char *token;
  if (kind == 0) {
    token = "";
  } else if (kind == 1) {
    if (index < 0 || index > 14) return;
    token = kButtonTokens[index];
  } else if (kind == 2) {
    // Of the axes only 4 and 5 are taken, as L2 and R2, and only when pushed in the positive
    // direction. A refused input returns before the note or the file is touched.
    if (value < 0 || (index != 4 && index != 5)) return;
    token = index == 4 ? "L2" : "R2";
  } else {
    return;
  }
  char tokens[12][48];
  snes_gamepad_read_config_order(player - 1, tokens);
  // A pad button drives one control of the player, as a key does: taken from
  // the player's other control (named alike: "Lb" is "L1") and said.
  m->bind_note[0] = 0;
  // Clearing a row has an empty token and skips this search. As an example, giving pad button 0
  // ("A") to row 4 on the default map finds "A" at position 7, empties row 5 (B), then puts "A" at
  // position 6.
  for (int r = 0; token[0] && r < 12; ++r) {
    char *other = tokens[kSnesUiToGamepadConfig[r]];
    if (r == row || !other[0] || !token_eq(snes_gamepad_label(other), snes_gamepad_label(token))) continue;
    other[0] = 0;
    copy_cut(m->pad_text[player - 1][r], 32, snes_gamepad_label(""));
    const auto name_of = [m](int b) {
      return m->profile->buttons && b < m->profile->button_count ? m->profile->buttons[b].name : "?";
    };
    snprintf(m->bind_note, sizeof m->bind_note, "%s moved from %s to %s.", snes_gamepad_label(token), name_of(r),
             name_of(row));
  }
  copy_cut(tokens[kSnesUiToGamepadConfig[row]], 48, token);
  // Both the emptied position and the new one go out in this single write.
  snes_gamepad_write_config_order(player - 1, tokens);
  copy_cut(m->pad_text[player - 1][row], 32, snes_gamepad_label(token));
}

void launcher_binds_reset_player(LauncherModel *m, int32_t player) {
  if (launcher_binds_console_profile(m)) return launcher_binds_console_reset_player(m, player);
  if (!player_ok(m, player) || !keyboard_profile(m)) return;
  // Resets this player's keys only. For the profile with a pad map the pad line is also set back
  // to the defaults, and the labels are then read again from both stores.
  recompui_keybinds_reset_player(player);
  recompui_keybinds_save();
  if (is_snes(m)) {
    char tokens[12][48];
    for (int i = 0; i < 12; ++i) copy_cut(tokens[i], 48, kDefaultTokens[i]);
    snes_gamepad_write_config_order(player - 1, tokens);
  }
  reload_player_display(m, player);
}

void launcher_binds_set_hotkey(LauncherModel *m, int32_t row, int32_t keycode, uint16_t mods) {
  if (!m || row < 0 || row > 17) return;
  // Also what is stored when the key has no name. As text in the file it keeps the row unbound on
  // the next load, where an absent line would bring the default back.
  std::string text = "None";
  if (keycode != 0) {
    const char *name = s_key_name ? s_key_name(keycode) : nullptr;
    if (name && *name) {
      text.clear();
      // Modifiers always go in this order, so one combination has one spelling: Ctrl and Shift
      // with P is "Ctrl+Shift+P".
      if (mods & kBindModCtrl) text += "Ctrl+";
      if (mods & kBindModAlt) text += "Alt+";
      if (mods & kBindModShift) text += "Shift+";
      text += name;
    }
  }
  if (text.size() > 63) text.resize(63);
  launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[row], text.c_str());
  set_hotkey_label(m, row, text);
}

// Copies the controller's saved profile over the player's settings. Without saved controls or a
// name the player's present ones stay, but the deadzone falls back to 10.
void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int32_t player) {
  if (!player_ok(m, player) || !is_snes(m)) return;
  const int p = player - 1;
  const char *guid = launcher_model_player_guid(m, p);
  if (!*guid) return;
  char v[768];
  if (snes_profile_get(guid, "Controls", v, sizeof v))
    launcher_ini_kv_write(config_path(), "GamepadMap", controls_key(p).c_str(), v);
  int32_t dz = 10;
  if (snes_profile_get(guid, "Deadzone", v, sizeof v)) {
    const long n = strtol(v, nullptr, 10);
    // Clamped while still a long, before it is narrowed: "150" becomes 100, and text that is not a
    // number becomes 0.
    dz = n < 0 ? 0 : (n > 100 ? 100 : int32_t(n));
  }
  *lm_player_deadzone_ref(m, p) = dz;
  if (snes_profile_get(guid, "Name", v, sizeof v)) copy_cut(m->pad_name[p], 64, v);
  // The labels come from the config file, so this must follow the write above.
  reload_player_display(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel *m, int32_t player) {
  if (!player_ok(m, player) || !is_snes(m)) return;
  const int p = player - 1;
  const char *guid = launcher_model_player_guid(m, p);
  if (!*guid) return;
  const std::string section = guid_section(guid);
  char tokens[12][48];
  // Taken from the config file and not from the labels in the model, which no longer tell "Lb"
  // from "L1".
  snes_gamepad_read_config_order(p, tokens);
  launcher_ini_kv_write(config_path(), section.c_str(), "Controls", join_tokens(tokens).c_str());
  int32_t dz = *lm_player_deadzone_ref(m, p);
  dz = dz < 0 ? 0 : (dz > 100 ? 100 : dz);
  launcher_ini_kv_write(config_path(), section.c_str(), "Deadzone", std::to_string(dz).c_str());
  // With no name in the model, a name saved earlier is kept.
  if (m->pad_name[p][0]) launcher_ini_kv_write(config_path(), section.c_str(), "Name", m->pad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *m, int32_t player, const char *name) {
  if (!player_ok(m, player) || !is_snes(m) || !name || !*name) return;
  const int p = player - 1;
  const char *guid = launcher_model_player_guid(m, p);
  if (!*guid) return;
  const std::string section = guid_section(guid);
  // The file gets the full name, while the model's copy is cut to 63 characters.
  launcher_ini_kv_write(config_path(), section.c_str(), "Name", name);
  launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "1");
  copy_cut(m->pad_name[p], 64, name);
}

// Clears only the saved profile. The player's own [GamepadMap] line and the name on screen stay as
// they are.
void launcher_binds_delete_snes_gamepad(LauncherModel *m, int32_t player) {
  if (!player_ok(m, player) || !is_snes(m)) return;
  const char *guid = launcher_model_player_guid(m, player - 1);
  if (!*guid) return;
  const std::string section = guid_section(guid);
  for (const char *k : {"Controls", "Name", "Deadzone"}) launcher_ini_kv_write(config_path(), section.c_str(), k, "");
  launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "0");
}

// Controls or a name make a profile; a deadzone alone does not.
int launcher_binds_snes_profile_exists(const LauncherModel *m, int32_t player) {
  if (!player_ok(m, player) || !is_snes(m)) return 0;
  const char *guid = launcher_model_player_guid(m, player - 1);
  char v[768];
  return (snes_profile_get(guid, "Controls", v, sizeof v) || snes_profile_get(guid, "Name", v, sizeof v)) ? 1 : 0;
}

// Here the player counts from 0. A slot holds the pad's id plus one so that 0 can mean no pad: id
// 3 is slot 4. The result is 1 for a gamepad player, 2 for the first player on the keyboard with a
// pad as well, and 0 when this player does not hold the pad.
int launcher_pad_holder_kind(const LauncherModel *m, int32_t player, uint32_t id) {
  if (!m || player < 0 || player > 7 || m->settings.pad_slot[player] != int32_t(id + 1)) return 0;
  const int32_t source = launcher_model_player_source(m, player);
  if (source == 2) return 1;
  return player == 0 && source == 1 && m->keyboard_player_pad ? 2 : 0;
}

// Seats the connected pads in passes whose order decides who gets one: players returning to a
// known pad, then the keyboard player, then players with no pad yet. Names are filled in last,
// once the seats are final.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherPadInfo *pads, int32_t count) {
  if (!m || !is_snes(m)) return;
  const int n = m->players < 0 ? 0 : (m->players > 8 ? 8 : m->players);
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  // Reads the slots as they stand, so a pad given out earlier in this same call already counts as
  // held.
  auto held_by_other = [&](uint32_t id, int self) {
    for (int j = 0; j < n; ++j)
      if (j != self && launcher_pad_holder_kind(m, j, id) != 0) return true;
    return false;
  };
  // Players who already own a pad find it first (it may be back under a new instance),
  // so a player still waiting for a pad cannot take it from them.
  for (int p = 0; pads && p < n; ++p) {
    if (launcher_model_player_source(m, p) != 2 || !launcher_model_player_guid(m, p)[0]) continue;
    bool kept = false;
    for (int i = 0; i < count; ++i) kept = kept || m->settings.pad_slot[p] == int32_t(pads[i].id + 1);
    if (kept) continue;
    // Emptied before the search so a pad that has gone is not kept. The player's guid stays, so a
    // later call can still match the pad when it returns.
    m->settings.pad_slot[p] = 0;
    for (int i = 0; i < count; ++i) {
      // Two pads of one model can share a guid; the second test then passes the twin on to the
      // next player.
      if (!token_eq(pads[i].guid, launcher_model_player_guid(m, p)) || held_by_other(pads[i].id, p)) continue;
      m->settings.pad_slot[p] = int32_t(pads[i].id + 1);
      m->player_pad_id[p] = pads[i].id;
      break;
    }
  }
  // Player 1 on the keyboard plays with the first free gamepad too, as the
  // game seats pads: ahead of the gamepad players still waiting for one.
  if (n > 0 && launcher_model_player_source(m, 0) == 1) {
    // A held pad is kept if it is still connected and nobody else has it; otherwise the first free
    // one is taken. With the option off, or no pad list, take stays 0 and the slot is released.
    const int32_t held = m->keyboard_player_pad ? m->settings.pad_slot[0] : 0;
    int32_t take = 0;
    for (int i = 0; pads && i < count && held; ++i)
      if (held == int32_t(pads[i].id + 1) && !held_by_other(pads[i].id, 0)) take = held;
    for (int i = 0; pads && i < count && m->keyboard_player_pad && !take; ++i)
      if (!held_by_other(pads[i].id, 0)) take = int32_t(pads[i].id + 1);
    m->settings.pad_slot[0] = take;
    m->player_pad_id[0] = take ? uint32_t(take - 1) : 0;
    m->pad_name[0][0] = 0;
    // Named as the input source list names it.
    for (int i = 0; pads && i < count && take; ++i)
      if (take == int32_t(pads[i].id + 1))
        copy_cut(m->pad_name[0], 64,
                 !pads[i].name[0] || std::strcmp(pads[i].name, "Gamepad") == 0 ? "Controller" : pads[i].name);
  }
  for (int p = 0; pads && p < n; ++p) {
    if (launcher_model_player_source(m, p) != 2 || launcher_model_player_guid(m, p)[0]) continue;
    for (int i = 0; i < count; ++i) {
      // A pad without a guid is passed over, since profiles are stored under it.
      if (!pads[i].guid[0] || held_by_other(pads[i].id, p)) continue;
      launcher_model_set_source(m, p, 2, pads[i].id, pads[i].name, pads[i].guid);
      // The profile is looked up by the player's guid, so the source has to be set first. This
      // call counts players from 1.
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      break;
    }
  }
  for (int p = 0; p < n; ++p) {
    const char *guid = launcher_model_player_guid(m, p);
    if (launcher_model_player_source(m, p) != 2 || !guid[0]) continue;
    char v[64];
    // A name saved for the controller wins over the one the pad reports.
    if (snes_profile_get(guid, "Name", v, sizeof v)) {
      copy_cut(m->pad_name[p], 64, v);
      continue;
    }
    for (int i = 0; pads && i < count; ++i) {
      if (!token_eq(pads[i].guid, guid)) continue;
      copy_cut(m->pad_name[p], 64, pads[i].name);
      m->player_pad_id[p] = pads[i].id;
      break;
    }
  }
}

}  // extern "C"
