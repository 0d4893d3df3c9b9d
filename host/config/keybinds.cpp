/*
 * Keeps each player's keyboard keys as scancodes, loads and saves them as an INI file, and turns
 * SDL's key-state array into pad words. keybinds_init fixes the path, fills the records with
 * defaults and lays the file's values over them, so a button the file omits keeps its default. The
 * getters, setters and pad readers then work on the same records in memory, and an edit reaches
 * the disk only through keybinds_save. Nothing is locked, so edits and reads must not overlap.
 */
#include "host/config/keybinds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include "host/base/paths.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/text_utils.h"
#include "runtime/base/player_notice.h"
#include "runtime/base/regular_file.h"

namespace {

// The order is shared by KeybindRecord::scancode, the slot constants below and the public button
// index. Changing it means changing all of them and kDefaultPad together.
constexpr const char *kButtons[kKeybindButtons] = {"a",     "b",  "x",    "y",    "l",    "r",
                                                   "start", "select", "up", "down", "left", "right"};
constexpr int kA = 0, kB = 1, kX = 2, kY = 3, kL = 4, kR = 5, kStart = 6, kSelect = 7, kUp = 8, kDown = 9,
              kLeft = 10, kRight = 11;
// Button slot of each bit of the runner word (the console's order, B first).
constexpr int kRunnerOrder[kKeybindButtons] = {kB, kY, kSelect, kStart, kUp, kDown, kLeft, kRight, kA, kX, kL, kR};

constexpr KeybindRecord kDefaultPad = {{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79}};

// Saving rebuilds the whole file from this text and the records, so comments a player added are
// not carried over.
const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

KeybindRecord s_binds[kKeybindPlayers];
// Players 3 to 8 are zero-filled, so their default is no keys at all.
KeybindRecord s_default_binds[kKeybindPlayers] = {kDefaultPad, kDefaultPad};
uint8_t s_named_extra;  // bit n-3: the file had a [playern] section, n 3..8
char s_ini_path[512] = "keybinds.ini";
bool s_path_set;

// Turns a player number into an array index: 2 gives 1 and 8 gives 7, while 0, 1 and 9 all give 0.
int Slot(int player) { return player >= 2 && player <= kKeybindPlayers ? player - 1 : 0; }

// Removing '\r' as well lets files with Windows line ends parse. The result points into the
// caller's text and copies nothing.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// SDL's own names come first, then the short aliases: "LShift" is lowered to "lshift" and gives
// 225.
int ScancodeFromName(std::string_view value) {
  if (value.empty()) return 0;
  std::string name(value);
  SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  static const struct {
    const char *alias;
    int scancode;
  } kAliases[] = {{"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44},   {"lshift", 225},
                  {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},
                  {"escape", 41}, {"backspace", 42}};
  std::string lower = name.substr(0, 31);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  for (const auto &a : kAliases)
    if (lower == a.alias) return a.scancode;
  return 0;  // "None" and unknown names leave the button unbound
}

void Parse(const char *text) {
  KeybindRecord *current = nullptr;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Only the first 255 bytes of a line are looked at; the rest is dropped, not read as another
    // line.
    line = TrimView(line.substr(0, 255));
    // Comments are recognised only at the start of a line. A '#' after a value is part of the key
    // name.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[player3]" the bracket is at 8, so 7 characters are taken: "player3". Without a
      // closing bracket the rest of the line is the name.
      std::string_view name = line.substr(1, line.find(']') == std::string_view::npos ? std::string_view::npos
                                                                                      : line.find(']') - 1);
      // An unknown section leaves this null, so its keys are skipped instead of landing in the
      // previous player's record.
      current = nullptr;
      if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '8') {
        int player = name[6] - '0';
        current = &s_binds[player - 1];
        // Player 3 sets bit 0 and player 8 bit 5, which fits the byte; keybinds_save tests the
        // same bits.
        if (player >= 3) s_named_extra |= uint8_t(1u << (player - 3));
      }
      continue;
    }
    // The first '=' splits the line, so "l = =" still names the = key.
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string key(TrimView(line.substr(0, eq)));
    for (char &c : key)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    // An unrecognised key name stores 0 and so removes the default. When a button is repeated, the
    // last line wins.
    for (int b = 0; b < kKeybindButtons; b++)
      if (key == kButtons[b]) current->scancode[b] = ScancodeFromName(TrimView(line.substr(eq + 1)));
  }
}

bool Bound(const KeybindRecord &r) {
  for (int s : r.scancode)
    if (s) return true;
  return false;
}

// The range check is needed because keybinds_set_button stores whatever number it is given, and 0
// means unbound.
bool Pressed(const bool *states, int scancode) {
  return scancode > 0 && scancode < SDL_SCANCODE_COUNT && states[scancode];
}

}  // namespace

extern "C" int keybinds_init(const char *program_path) {
  char exe[kQuillonPathMax];
  if (!program_path && quillon_exe_path(exe, sizeof exe)) program_path = exe;
  // The working-folder name stands unless a usable folder is found below.
  std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
  if (program_path) {
    // Length of the folder part with its last separator: "/opt/game/run" gives 10, and the path
    // becomes "/opt/game/keybinds.ini".
    size_t dir = 0;
    for (size_t i = 0; program_path[i]; i++)
      if (program_path[i] == '/' || program_path[i] == '\\') dir = i + 1;
    // 498 characters plus the 12 of "keybinds.ini" and the final NUL make 511, which fits the
    // 512-byte buffer. A longer folder falls back to the working folder.
    if (dir > 0 && dir <= 498)
      std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", int(dir), program_path);
  }
  s_path_set = true;
  // Must precede both Parse and the save of a new file: one overlays these records, the other
  // writes them out. It also discards unsaved edits when the file is read again.
  std::memcpy(s_binds, s_default_binds, sizeof s_binds);
  s_named_extra = 0;
  char *text = reinterpret_cast<char *>(ReadWholeFile(s_ini_path, nullptr));
  if (!text) {
    // Only a missing file is created; one that is there but cannot be read
    // is the player's and stays as it is.
    const int error = errno;
    struct stat st;
    // The read's error was copied first because stat overwrites errno. A newly created file holds
    // only players 1 and 2, since the others have no keys and were not named.
    if (::stat(s_ini_path, &st) != 0 && errno == ENOENT) keybinds_save();
    else player_notice("keybinds.ini cannot be read (%s); default keys used", RegularFileReason(error));
    return 0;
  }
  Parse(text);
  std::free(text);
  std::printf("[Keybinds] Loaded %s\n", s_ini_path);
  return 1;
}

extern "C" void keybinds_save(void) {
  const char *path = s_path_set ? s_ini_path : "keybinds.ini";
  std::string out = kHeader;
  char line[128];
  for (int p = 0; p < kKeybindPlayers; p++) {
    // Index 2 is player 3 and tests bit 0. The bit keeps a section the player wrote even when
    // every button in it is "None".
    if (p >= 2 && !(s_named_extra & (1u << (p - 2))) && !Bound(s_binds[p])) continue;
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int b = 0; b < kKeybindButtons; b++) {
      const int sc = s_binds[p].scancode[b];
      // A scancode that is out of range or has no SDL name is written as "None", so it comes back
      // as unbound on the next read.
      const char *name = sc > 0 && sc < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(sc)) : "";
      std::snprintf(line, sizeof line, "%-7s = %s\n", kButtons[b], name && *name ? name : "None");
      out += line;
    }
    out += "\n";
  }
  if (ReplaceFileContents(path, out.data(), out.size())) std::printf("[Keybinds] Wrote %s\n", path);
}

// Hands out the live array: writing through it changes the keys at once, without a save.
extern "C" KeybindRecord *keybinds_get(void) { return s_binds; }
extern "C" int keybinds_button_count(void) { return kKeybindButtons; }
extern "C" const char *keybinds_button_name(int index) {
  return index >= 0 && index < kKeybindButtons ? kButtons[index] : "?";
}
extern "C" int keybinds_get_button(int player, int index) {
  // A bad index gives 0, the same answer as an unbound button.
  return index >= 0 && index < kKeybindButtons ? s_binds[Slot(player)].scancode[index] : 0;
}
extern "C" void keybinds_set_button(int player, int index, int scancode) {
  if (index >= 0 && index < kKeybindButtons) s_binds[Slot(player)].scancode[index] = scancode;
}
// Changes memory only. For players 3 to 8 this clears every key.
extern "C" void keybinds_reset_player(int player) { s_binds[Slot(player)] = s_default_binds[Slot(player)]; }

extern "C" uint16_t keybinds_read_player_runner(const bool *key_states, int player) {
  if (!key_states) return 0;
  const KeybindRecord &r = s_binds[Slot(player)];
  uint16_t word = 0;
  // Bit 3 maps to kStart, so with the default keys a held Return (scancode 40) gives 0x008.
  for (int bit = 0; bit < kKeybindButtons; bit++)
    if (Pressed(key_states, r.scancode[kRunnerOrder[bit]])) word |= uint16_t(1u << bit);
  return word;
}

extern "C" uint16_t keybinds_read_player(const bool *key_states, int player) {
  if (!key_states) return 0;
  const KeybindRecord &r = s_binds[Slot(player)];
  uint16_t word = 0;
  // Index 11 - bit reverses the order: Start moves from bit 3 to bit 8, so the same Return gives
  // 0x100, and B becomes 0x800.
  for (int bit = 0; bit < kKeybindButtons; bit++)
    if (Pressed(key_states, r.scancode[kRunnerOrder[kKeybindButtons - 1 - bit]])) word |= uint16_t(1u << bit);
  return word;
}

extern "C" const char *keybinds_path(void) { return s_path_set ? s_ini_path : "keybinds.ini"; }
