/*
 * Maps up to eight players' buttons to keyboard scancodes, stores them by key name in keybinds.ini
 * and turns SDL's key state into a button mask. One shared state, set up on first use, holds the
 * codes, the file's path and the two functions that convert between names and codes. Init reads
 * the file, or writes it if it cannot be opened. Setters change memory only, and a separate save
 * writes the file. Names are resolved while reading, so a caller's own lookup has to be installed
 * before init.
 */
#include "launcher/binds/launcher_keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"

namespace {

// The position here is the button index used throughout the interface. The names must stay in
// lower case, because Read lowers a key before comparing it.
constexpr const char *kButtonNames[kKeybindsButtons] = {"a",    "b",    "x",    "y",    "l",     "r",
                                                       "start", "select", "up", "down", "left", "right",
                                                       "l2",   "r2",   "l3",   "r3"};

// USB HID usages: X Z S A C V Return RShift Up Down Left Right Q E.
constexpr int32_t kDefaults[kKeybindsButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Each save begins with this text and builds the file anew, so comments a user added by hand are
// not carried over.
constexpr const char *kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

struct State {
  int32_t binds[kKeybindsPlayers][kKeybindsButtons];
  bool present[kKeybindsPlayers];  // players 3..8: the file had their section
  std::string path;
  RecompuiScancodeNameFn to_name;
  RecompuiScancodeFromNameFn from_name;
};

State g_kb;
bool g_kb_ready = false;

// The built-in names: what SDL calls these keys (HID usage numbers).
struct NamedKey {
  int code;
  const char *name;
};
constexpr NamedKey kBuiltin[] = {
    {40, "Return"},     {41, "Escape"},     {42, "Backspace"},  {43, "Tab"},         {44, "Space"},
    {45, "-"},          {46, "="},          {47, "["},          {48, "]"},           {49, "\\"},
    {51, ";"},          {52, "'"},          {53, "`"},          {54, ","},           {55, "."},
    {56, "/"},          {57, "CapsLock"},   {73, "Insert"},     {74, "Home"},        {75, "PageUp"},
    {76, "Delete"},     {77, "End"},        {78, "PageDown"},   {79, "Right"},       {80, "Left"},
    {81, "Down"},       {82, "Up"},         {224, "Left Ctrl"}, {225, "Left Shift"}, {226, "Left Alt"},
    {228, "Right Ctrl"}, {229, "Right Shift"}, {230, "Right Alt"},
};

// Letters, digits and function keys share one static buffer, so such a result lasts only until the
// next call and must be copied to be kept. Code 27 gives 'A' + 23, "X"; 58 gives "F1".
const char *BuiltinName(int code) {
  static char buf[8];
  if (code >= 4 && code <= 29) {  // A..Z
    buf[0] = char('A' + code - 4), buf[1] = 0;
    return buf;
  }
  if (code >= 30 && code <= 39) {  // 1..9, 0
    // On the keyboard's number row 0 comes after 9, so 30..38 are "1".."9" and 39 is "0".
    buf[0] = code == 39 ? '0' : char('1' + code - 30), buf[1] = 0;
    return buf;
  }
  if (code >= 58 && code <= 69) {  // F1..F12
    std::snprintf(buf, sizeof buf, "F%d", code - 57);
    return buf;
  }
  for (const NamedKey &k : kBuiltin)
    if (k.code == code) return k.name;
  return nullptr;
}

int BuiltinFromName(const char *name) {
  if (!name || !*name) return 0;
  // Tries the names one after another, so both directions share one source. 230, Right Alt, is the
  // highest built-in code; a key added above it needs a higher limit.
  for (int code = 4; code < 231; code++) {
    const char *n = BuiltinName(code);
    if (n && lps_streq_ci(n, name)) return code;
  }
  return 0;
}

// Also forgets the path and any installed lookup functions. It works on g_kb directly, because
// going through Kb() before the ready flag is set would call Reset again without end.
void Reset() {
  for (int p = 0; p < kKeybindsPlayers; p++)
    for (int b = 0; b < kKeybindsButtons; b++) g_kb.binds[p][b] = p < 2 ? kDefaults[b] : 0;
  for (bool &f : g_kb.present) f = false;
  g_kb.path.clear();
  g_kb.to_name = BuiltinName;
  g_kb.from_name = BuiltinFromName;
  g_kb_ready = true;
}

State &Kb() {
  if (!g_kb_ready) Reset();
  return g_kb;
}

// Players count from 1 outside and from 0 inside. 8 becomes 7, and a number outside 2..8, such as
// 0 or 9, means player 1.
int PlayerIndex(int player) { return (player >= 2 && player <= 8) ? player - 1 : 0; }

std::string Trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
  return s.substr(a, b - a);
}

// The lookup function goes first, and the aliases cover short forms it doesn't know: "lshift"
// gives 225. A name neither of them knows gives 0, so the button ends up unbound and does not keep
// its earlier key.
int ParseValue(const std::string &value) {
  if (value.empty() || lps_streq_ci(value.c_str(), "None")) return 0;
  const int code = Kb().from_name ? Kb().from_name(value.c_str()) : 0;
  if (code > 0) return code;
  std::string low = value.substr(0, 31);
  for (char &c : low) c = launcher_ascii_lower(c);
  static const NamedKey kAliases[] = {{40, "enter"},  {40, "return"}, {43, "tab"},   {44, "space"},
                                      {225, "lshift"}, {229, "rshift"}, {224, "lctrl"}, {228, "rctrl"},
                                      {49, "backslash"}, {41, "esc"}, {41, "escape"}, {42, "backspace"}};
  for (const NamedKey &a : kAliases)
    if (low == a.name) return a.code;
  return 0;
}

// The name is copied into a string at once, as the built-in lookup may reuse its buffer. Trimming
// matches what Read does, and an empty result is written as "None".
std::string NameOf(int code) {
  if (code <= 0) return "None";
  const char *n = Kb().to_name ? Kb().to_name(code) : nullptr;
  // A name the file could not hold on one line reads back as unbound.
  const std::string clean = launcher_strip_controls(n ? n : "");
  return Trim(clean).empty() ? "None" : Trim(clean);
}

void AppendSection(std::string &out, const char *section, const int32_t *binds) {
  char line[96];
  out += std::string("[") + section + "]\n";
  for (int b = 0; b < kKeybindsButtons; b++) {
    std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonNames[b], NameOf(binds[b]).c_str());
    out += line;
  }
}

void Read(FILE *f) {
  char buf[256];
  int player = -1;
  while (std::fgets(buf, sizeof buf, f)) {
    const size_t len = std::strlen(buf);
    // A full buffer without a line feed means that the line was longer than 255 characters. The
    // rest is discarded, or it would be read as a line of its own.
    if (len == sizeof buf - 1 && buf[len - 1] != '\n') {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    const std::string t = Trim(buf);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // Cleared before the name is checked, so lines under an unknown or broken header are ignored
      // and not given to the previous player.
      player = -1;
      const size_t close = t.find(']');
      if (close == std::string::npos) continue;
      std::string name = Trim(t.substr(1, close - 1));
      for (char &c : name) c = launcher_ascii_lower(c);
      // "[Player3]" becomes "player3": seven characters with the digit last, giving index 2.
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '8') {
        player = name[6] - '1';
        if (player >= 2) Kb().present[player] = true;
      }
      continue;
    }
    // The first equals sign divides the line, so the key named "=" can itself be a value, as in "a
    // = =".
    const size_t eq = t.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    for (char &c : key) c = launcher_ascii_lower(c);
    for (int b = 0; b < kKeybindsButtons; b++)
      if (key == kButtonNames[b]) Kb().binds[player][b] = ParseValue(Trim(t.substr(eq + 1)));
  }
}

// Writes the current binds, whether they are defaults or not. Players 1 and 2 always get a
// section; a later player gets one if the loaded file had it or a button is bound, so an emptied
// section is not lost.
void WriteDefaults() {
  State &kb = Kb();
  std::string text = kHeader;
  AppendSection(text, "player1", kb.binds[0]);
  AppendSection(text, "player2", kb.binds[1]);
  for (int p = 2; p < kKeybindsPlayers; p++) {
    bool any = kb.present[p];
    for (int b = 0; b < kKeybindsButtons && !any; b++) any = kb.binds[p][b] != 0;
    if (!any) continue;
    char section[16];
    std::snprintf(section, sizeof section, "player%d", p + 1);
    AppendSection(text, section, kb.binds[p]);
  }
  // On failure the binds in memory stay as they are, and the caller is not told.
  if (!ReplaceFileContents(kb.path.c_str(), text.data(), text.size())) return;
  std::fprintf(stderr, "[Keybinds] Wrote %s\n", kb.path.c_str());
}

}  // namespace

extern "C" {

const char *recompui_keybinds_scancode_name(int scancode) {
  if (scancode <= 0 || !Kb().to_name) return nullptr;
  return Kb().to_name(scancode);
}

int recompui_keybinds_scancode_from_name(const char *name) {
  if (!name || !*name || !Kb().from_name) return 0;
  return Kb().from_name(name);
}

// Passing null brings back the built-in function. Codes already loaded are not converted again.
void recompui_keybinds_set_name_lookup(RecompuiScancodeNameFn to_name, RecompuiScancodeFromNameFn from_name) {
  Kb().to_name = to_name ? to_name : BuiltinName;
  Kb().from_name = from_name ? from_name : BuiltinFromName;
}

void recompui_keybinds_reset(void) { Reset(); }

void recompui_keybinds_init(const char *path) {
  State &kb = Kb();
  std::string folder;
  if (path && *path) {
    const std::string p = path;
    const size_t cut = p.find_last_of("/\\");
    // Only the folder of the given path counts, and its file name is dropped: "conf/game.ini"
    // leads to "conf/keybinds.ini". Both kinds of slash are recognised, and without one the file
    // lies in the working directory.
    if (cut != std::string::npos) folder = p.substr(0, cut + 1);
    if (folder.size() >= 498) folder.clear();
  }
  kb.path = folder + "keybinds.ini";
  // The flags describe the file about to be read. The binds are not reset, so buttons it doesn't
  // mention keep the codes they had.
  for (bool &f : kb.present) f = false;
  FILE *f = std::fopen(kb.path.c_str(), "rb");
  if (!f) {
    WriteDefaults();
    return;
  }
  Read(f);
  std::fclose(f);
  std::printf("[Keybinds] Loaded %s\n", kb.path.c_str());
}

void recompui_keybinds_save(void) {
  if (Kb().path.empty()) Kb().path = "keybinds.ini";
  WriteDefaults();
}

// This is player 1's live row, not a copy: writing through the pointer changes the binds at once,
// but not the file.
int32_t *recompui_keybinds_get(void) { return Kb().binds[0]; }
int recompui_keybinds_button_count(void) { return kKeybindsButtons; }

const char *recompui_keybinds_button_name(int index) {
  return (index >= 0 && index < kKeybindsButtons) ? kButtonNames[index] : "?";
}

int recompui_keybinds_get_button(int player, int index) {
  if (index < 0 || index >= kKeybindsButtons) return 0;
  return Kb().binds[PlayerIndex(player)][index];
}

void recompui_keybinds_set_button(int player, int index, int scancode) {
  if (index < 0 || index >= kKeybindsButtons) return;
  // Negative codes are stored as 0, unbound. Two buttons may share a key.
  Kb().binds[PlayerIndex(player)][index] = scancode < 0 ? 0 : scancode;
}

void recompui_keybinds_reset_player(int player) {
  const int p = PlayerIndex(player);
  for (int b = 0; b < kKeybindsButtons; b++) Kb().binds[p][b] = p < 2 ? kDefaults[b] : 0;
}

uint16_t recompui_keybinds_read_player(const uint8_t *key_state, int player) {
  if (!key_state) return 0;
  const int32_t *b = Kb().binds[PlayerIndex(player)];
  // Mask bit -> button index: r l x a right left down up start select y b.
  static const int kOrder[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
  uint16_t mask = 0;
  for (int bit = 0; bit < 12; bit++) {
    const int code = b[kOrder[bit]];
    // Scancodes index SDL's key-state array, which has 512 entries.
    if (code > 0 && code < 512 && key_state[code]) mask |= uint16_t(1u << bit);
  }
  return mask;
}

// The pointer belongs to the stored string and may become invalid when init, save or reset changes
// the path. Before init it is an empty text.
const char *recompui_keybinds_path(void) { return Kb().path.c_str(); }

}  // extern "C"
