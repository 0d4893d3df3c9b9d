/*
 * Keeps one table of input bindings in memory and mirrors it to a text file with one line per
 * slot. The get, set and reset calls go through use(), which loads the file when nothing is loaded
 * or the path differs, so switching paths replaces the whole table. A load starts from the
 * built-in defaults and lets each valid line overwrite one slot. A change goes into the table
 * first, and the file is then rewritten from it. The table is a single global without a lock, so
 * calls must not overlap across threads.
 */
#include "launcher/binds/launcher_n64_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_console_ini.h"
#include "launcher/binds/launcher_keybinds.h"

namespace {

using namespace console_ini;

// The position is the input index used by callers and by kDefaults, so a new order must be applied
// to both. The names are also the file's spelling; after a rename, old lines no longer match and
// are skipped.
const char *const kInputs[kN64BindInputs] = {"A",         "B",          "Z",       "START",    "DPAD_UP",
                                             "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",     "R",
                                             "C_UP",      "C_DOWN",     "C_LEFT",  "C_RIGHT",  "STICK_UP",
                                             "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char *const kDevices[2] = {"kb", "pad"};
// The position is the kind number and the word is its spelling in the file; parse_field and
// write_table both depend on this order.
const char *const kKindWords[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

struct Bind {
  int32_t kind, value;
};
// [device][input][slot]
constexpr Bind kDefaults[2][kN64BindInputs][2] = {
    {{{1, 27}, {0, -1}},  {{1, 29}, {0, -1}},  {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
     {{1, 81}, {0, -1}},  {{1, 80}, {0, -1}},  {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
     {{1, 12}, {0, -1}},  {{1, 14}, {0, -1}},  {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
     {{1, 22}, {0, -1}},  {{1, 4}, {0, -1}},   {{1, 7}, {0, -1}}},
    {{{2, 0}, {0, -1}},   {{2, 1}, {0, -1}},   {{3, 4}, {3, 5}},    {{2, 6}, {0, -1}},  {{2, 11}, {0, -1}},
     {{2, 12}, {0, -1}},  {{2, 13}, {0, -1}},  {{2, 14}, {0, -1}},  {{2, 9}, {0, -1}},  {{2, 10}, {0, -1}},
     {{4, 3}, {0, -1}},   {{3, 3}, {0, -1}},   {{4, 2}, {0, -1}},   {{3, 2}, {0, -1}},  {{4, 1}, {0, -1}},
     {{3, 1}, {0, -1}},   {{4, 0}, {0, -1}},   {{3, 0}, {0, -1}}},
};

constexpr const char *kHead =
    "# Selvaro input bindings, managed by the launcher's per-controller rebinding menu.\n"
    "# One line per binding: <device>.<INPUT>.<slot>=<field>; device kb (keyboard) or pad (every gamepad).\n"
    "# Fields: none, key:<SDL scancode>, button:<SDL gamepad button>, axis+:<axis>, axis-:<axis>,\n"
    "# joybtn:<raw button>, joyaxis+:<raw axis>, joyaxis-:<raw axis>.\n";

struct Table {
  Bind binds[2][kN64BindInputs][2];
  std::string path;
  // False makes the next use() read the file even when the path is unchanged.
  bool loaded = false;
};
Table g_n64;

void defaults_for(int device) {
  for (int i = 0; i < kN64BindInputs; ++i)
    for (int s = 0; s < 2; ++s) g_n64.binds[device][i][s] = kDefaults[device][i][s];
}

// Takes an optional minus and digits only, so blanks, a plus sign or trailing text fail. The limit
// of ten characters keeps strtoll far from overflow; 2147483648 passes that limit and is then
// refused by the range check.
bool parse_decimal(const std::string &s, int32_t *out) {
  if (s.empty() || s.size() > 10) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  const long long v = strtoll(s.c_str(), nullptr, 10);
  if (v < -2147483647LL || v > 2147483647LL) return false;
  *out = int32_t(v);
  return true;
}

// Splits at the colon: "key:27" gives the word key, index 1 in kKindWords, and the number 27, so
// the result is {1, 27}. On failure *out is left untouched.
bool parse_field(const std::string &field, Bind *out) {
  if (field == "none") {
    *out = {0, -1};
    return true;
  }
  const size_t colon = field.find(':');
  if (colon == std::string::npos) return false;
  const std::string word = field.substr(0, colon);
  int kind = -1;
  // Starts at 1 because none takes no number; "none:5" matches no word here and fails.
  for (int k = 1; k < 8; ++k)
    if (word == kKindWords[k]) kind = k;
  int32_t v;
  if (kind < 0 || !parse_decimal(field.substr(colon + 1), &v)) return false;
  *out = {kind, v};
  return true;
}

// Splits the left side at its first and last dot: pad.C_UP.0=axis-:3 becomes device 1, input 10,
// slot 0 and the binding {4, 3}. A line with an unknown part is dropped whole, and the slot keeps
// what it had.
void parse_line(const std::string &line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string left = line.substr(0, eq);
  const size_t d1 = left.find('.'), d2 = left.rfind('.');
  if (d1 == std::string::npos || d2 == d1) return;
  const std::string dev = left.substr(0, d1), input = left.substr(d1 + 1, d2 - d1 - 1), slot = left.substr(d2 + 1);
  int device = -1, in = -1;
  for (int d = 0; d < 2; ++d)
    if (dev == kDevices[d]) device = d;
  for (int i = 0; i < kN64BindInputs; ++i)
    if (input == kInputs[i]) in = i;
  if (device < 0 || in < 0 || (slot != "0" && slot != "1")) return;
  Bind b;
  if (!parse_field(line.substr(eq + 1), &b)) return;
  const int s = slot[0] - '0';
  // A slot 0 line also empties slot 1, so a slot 1 line counts only when it comes after it;
  // write_table keeps that order.
  g_n64.binds[device][in][s] = b;
  // A file naming only slot 0 means the input has one binding.
  if (s == 0) g_n64.binds[device][in][1] = {0, -1};
}

void load(const char *path) {
  g_n64.path = path;
  g_n64.loaded = true;
  defaults_for(0);
  defaults_for(1);
  std::vector<std::string> lines;
  // Both devices already hold their defaults here, so a file that cannot be read still leaves a
  // usable table.
  if (!read_lines(path, 255, &lines)) return;
  for (const std::string &l : lines)
    if (!l.empty() && l[0] != '#') parse_line(l);
}

// Returns the resolved path too, so that a caller that writes uses the same file the table came
// from.
const char *use(const char *path) {
  const char *p = path_or(path, "input.cfg");
  if (!g_n64.loaded || g_n64.path != p) load(p);
  return p;
}

void write_table(const char *path) {
  std::string out = kHead;
  char line[96];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kN64BindInputs; ++i)
      for (int s = 0; s < 2; ++s) {
        const Bind &b = g_n64.binds[d][i][s];
        if (b.kind == 0) continue;
        // The setter does not check the kind, so this test keeps the index inside kKindWords.
        if (b.kind < 0 || b.kind > 7)
          snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevices[d], kInputs[i], s);
        else
          snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevices[d], kInputs[i], s, kKindWords[b.kind], int(b.value));
        out += line;
      }
  write_file(path, out);
}

bool in_range(int32_t device, int32_t input, int32_t slot) {
  return device >= 0 && device < 2 && input >= 0 && input < kN64BindInputs && slot >= 0 && slot < 2;
}

}  // namespace

extern "C" {

const char *rui_n64_binds_input_name(int32_t input) {
  return (input >= 0 && input < kN64BindInputs) ? kInputs[input] : nullptr;
}

// Reads the file even when this path is already loaded, which picks up edits made outside; use()
// would keep the table as it is.
void rui_n64_binds_init(const char *path) { load(path_or(path, "input.cfg")); }

void rui_n64_binds_get(const char *path, int32_t device, int32_t input, int32_t slot, int32_t *kind, int32_t *value) {
  use(path);
  Bind b = {0, -1};
  if (in_range(device, input, slot)) b = g_n64.binds[device][input][slot];
  if (kind) *kind = b.kind;
  if (value) *value = b.value;
}

void rui_n64_binds_set(const char *path, int32_t device, int32_t input, int32_t slot, int32_t kind, int32_t value) {
  const char *p = use(path);
  if (!in_range(device, input, slot)) return;
  // Kind 0 drops the passed value, so an emptied slot looks the same as an empty one in kDefaults.
  g_n64.binds[device][input][slot] = kind == 0 ? Bind{0, -1} : Bind{kind, value};
  write_table(p);
}

// Restores both slots of every input of one device. The other device keeps its binds, though its
// lines are rewritten as well.
void rui_n64_binds_reset_device(const char *path, int32_t device) {
  const char *p = use(path);
  if (device < 0 || device > 1) return;
  defaults_for(device);
  write_table(p);
}

void rui_n64_binds_label(int32_t kind, int32_t value, char *out, int32_t size) {
  if (!out || size <= 0) return;
  static const char *const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char *const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char *const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  // Only axes 0 to 5 have names. The triggers, 4 and 5, read the same in both directions.
  const bool axis = value >= 0 && value < 6;
  switch (kind) {
    case 1: {
      // Scancode 0 is SDL's "unknown", so it is not looked up and shows as "Key 0", as does any
      // other code without a name under its own number.
      const char *n = value > 0 ? recompui_keybinds_scancode_name(value) : nullptr;
      if (n && *n)
        snprintf(out, size_t(size), "%s", n);
      else
        snprintf(out, size_t(size), "Key %d", int(value));
      break;
    }
    case 2: snprintf(out, size_t(size), "%s", (value >= 0 && value < 15) ? kButtons[value] : "Button"); break;
    case 3: snprintf(out, size_t(size), "%s", axis ? kAxisPlus[value] : "Axis+"); break;
    case 4: snprintf(out, size_t(size), "%s", axis ? kAxisMinus[value] : "Axis-"); break;
    case 5: snprintf(out, size_t(size), "Btn %d", int(value)); break;
    case 6: snprintf(out, size_t(size), "Axis %d+", int(value)); break;
    case 7: snprintf(out, size_t(size), "Axis %d-", int(value)); break;
    default: snprintf(out, size_t(size), "%s", "\xE2\x80\x94"); break;
  }
}

// The old binds stay in the table until the next use() loads over them.
void rui_n64_binds_forget(void) {
  g_n64.loaded = false;
  g_n64.path.clear();
}

}  // extern "C"
