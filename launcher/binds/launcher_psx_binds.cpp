/*
 * Keeps one table of key codes in memory and mirrors it to an ini file. Calls that take a path and
 * touch the table, except init, go through use(), which loads the file when nothing is loaded or
 * the path differs from the loaded one, then read or change g_psx. Setters and reset hand the
 * whole table to write_table afterwards, so the file follows each accepted change. A file that
 * does not look like this console's is replaced with defaults during the load. The table is shared
 * and has no lock, so callers must not overlap.
 */
#include "launcher/binds/launcher_psx_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_console_ini.h"

namespace {

using namespace console_ini;

// The position here is the input number used everywhere: kDefaults follows the same order, and
// load() tests ranges of it (4 to 8, 10, 16 and up). Reordering the names means changing both.
const char *const kKeys[kPsxBindInputs] = {"up",     "down",    "left",    "right",    "triangle", "circle",
                                           "cross",  "square",  "l1",      "l2",       "r1",       "r2",
                                           "l3",     "r3",      "start",   "select",   "ls_up",    "ls_down",
                                           "ls_left", "ls_right", "rs_up", "rs_down",  "rs_left",  "rs_right"};
// Arrows, A S X Z, Q E W R, T Y, Return, Right Shift, the arrows again, nothing on the right stick.
constexpr int32_t kDefaults[kPsxBindInputs] = {82, 81, 80, 79, 4,  22,  27, 29, 20, 8,  26, 21,
                                               23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0,  0};

constexpr const char *kHead =
    "# Morvane keyboard-to-DualShock binds.\n"
    "# The launcher writes this file; the game reads it and writes it afresh when it is missing.\n"
    "# Edit a line as <input> = <key>[, <second key>]; restart the game to apply.\n"
    "# Values are SDL key names (Up, Return, Right Shift, ...), Mouse1 to Mouse5, or None.\n"
    "# Each PSX input is pressed while either of its keys is held.\n";

struct Table {
  // Indexed by slot, then player, then input; 0 means no key in that slot.
  int32_t codes[2][kPsxBindPlayers][kPsxBindInputs];
  std::string path;
  bool loaded = false;
};
Table g_psx;

// Each player gets the same keys, and the second slot is emptied.
void defaults_for(int p) {
  for (int i = 0; i < kPsxBindInputs; ++i) {
    g_psx.codes[0][p][i] = kDefaults[i];
    g_psx.codes[1][p][i] = 0;
  }
}

// Builds the full text before writing, so comments or unknown sections in the old file are lost.
// The first slot is printed even when it is 0, which keeps a second key behind the comma and in
// its own slot on the next load.
int write_table(const char *path) {
  std::string out = kHead;
  out += "\n";
  char line[160];
  for (int p = 0; p < kPsxBindPlayers; ++p) {
    snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int i = 0; i < kPsxBindInputs; ++i) {
      const std::string a = key_name(g_psx.codes[0][p][i], true);
      if (g_psx.codes[1][p][i])
        snprintf(line, sizeof line, "%-9s = %s, %s\n", kKeys[i], a.c_str(), key_name(g_psx.codes[1][p][i], true).c_str());
      else
        snprintf(line, sizeof line, "%-9s = %s\n", kKeys[i], a.c_str());
      out += line;
    }
    out += "\n";
  }
  return write_file(path, out) ? 0 : -1;
}

void load(const char *path) {
  g_psx.path = path;
  g_psx.loaded = true;
  // Defaults go in first, so an input the file leaves out keeps its default key.
  for (int p = 0; p < kPsxBindPlayers; ++p) defaults_for(p);
  int player = -1, telling = 0;
  bool any_line = false;
  const bool read = each_entry(path, 255, [&](const std::string &section, const std::string &key, const std::string &value) {
    any_line = true;
    player = -1;
    // The size limits allow one to three characters after "player"; "player5" becomes index 4,
    // while "player6" gives -1 and its entries are skipped.
    if (section.compare(0, 6, "player") == 0 && section.size() > 6 && section.size() < 10) {
      char *end = nullptr;
      const long n = strtol(section.c_str() + 6, &end, 10);
      if (end && *end == '\0' && n >= 1 && n <= kPsxBindPlayers) player = int(n - 1);
    }
    if (player < 0) return;
    const std::string k = lower(key);
    int input = -1;
    for (int i = 0; i < kPsxBindInputs; ++i)
      if (k == kKeys[i]) input = i;
    if (input < 0) return;
    // Only the first comma splits: "A, B, C" gives "A" and "B, C". Without a comma, substr takes
    // the whole value as the first key.
    const size_t comma = value.find(',');
    const std::string first = trim(value.substr(0, comma));
    const std::string second = comma == std::string::npos ? "" : trim(value.substr(comma + 1));
    g_psx.codes[0][player][input] = key_code(first, true);
    g_psx.codes[1][player][input] = key_code(second, true);
    // Inputs only the PlayStation pad has: a file naming none of them is not this console's.
    if ((input >= 4 && input <= 8) || input == 10 || input >= 16) telling++;
  });
  // Starts over from defaults, dropping whatever was parsed, and overwrites the file. One that
  // binds only "up" and "start" ends here, since neither counts as telling.
  if (!read || !any_line || telling == 0) {
    for (int p = 0; p < kPsxBindPlayers; ++p) defaults_for(p);
    write_table(path);
    return;
  }
  // A player whose first slots are all 0 gets the defaults back in both slots. This changes memory
  // only; the file shows it after the next write.
  for (int p = 0; p < kPsxBindPlayers; ++p) {
    bool empty = true;
    for (int i = 0; i < kPsxBindInputs; ++i) empty = empty && g_psx.codes[0][p][i] == 0;
    if (empty) defaults_for(p);
  }
}

// One file is held at a time, so alternating between two paths reloads on each switch. The
// returned path is the one to write back to.
const char *use(const char *path) {
  const char *p = path_or(path, "keybinds.ini");
  if (!g_psx.loaded || g_psx.path != p) load(p);
  return p;
}

bool in_range(int32_t player, int32_t input) {
  return player >= 0 && player < kPsxBindPlayers && input >= 0 && input < kPsxBindInputs;
}

}  // namespace

extern "C" {

const char *rui_psx_binds_key(int32_t input) { return (input >= 0 && input < kPsxBindInputs) ? kKeys[input] : nullptr; }

// Loads even when this path is already in memory, which picks up edits made to the file meanwhile.
void rui_psx_binds_init(const char *path) { load(path_or(path, "keybinds.ini")); }

int32_t rui_psx_binds_get(const char *path, int32_t player, int32_t input) {
  return rui_psx_binds_get_slot(path, player, input, 0);
}

int32_t rui_psx_binds_get_slot(const char *path, int32_t player, int32_t input, int32_t slot) {
  use(path);
  if (!in_range(player, input) || slot < 0 || slot > 1) return 0;
  return g_psx.codes[slot][player][input];
}

int rui_psx_binds_set(const char *path, int32_t player, int32_t input, int32_t code) {
  return rui_psx_binds_set_slot(path, player, input, 0, code);
}

int rui_psx_binds_set_slot(const char *path, int32_t player, int32_t input, int32_t slot, int32_t code) {
  // The load must come before the change, or it would overwrite the new code.
  const char *p = use(path);
  if (!in_range(player, input) || slot < 0 || slot > 1 || code < 0) return -1;
  g_psx.codes[slot][player][input] = code;
  // A key sits in one slot of an input at most: putting code 4 in slot 0 while slot 1 holds 4
  // empties slot 1. Code 0 is exempt.
  if (code != 0 && g_psx.codes[1 - slot][player][input] == code) g_psx.codes[1 - slot][player][input] = 0;
  // On a failed write the new code stays in the table although -1 is returned.
  return write_table(p);
}

int rui_psx_binds_save(const char *path) { return write_table(use(path)); }

void rui_psx_binds_reset(const char *path, int32_t player) {
  const char *p = use(path);
  if (player < 0 || player >= kPsxBindPlayers) return;
  defaults_for(player);
  write_table(p);
}

// The codes stay as they are; clearing the flag is enough to make use() load again.
void rui_psx_binds_forget(void) {
  g_psx.loaded = false;
  g_psx.path.clear();
}

}  // extern "C"
