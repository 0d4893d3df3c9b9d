/*
 * Text helpers shared by the console binding files: they read a file into lines, walk its sections
 * and entries, write it back, and translate between key codes and names. each_entry builds on
 * read_lines, and join_lines makes the text that write_file stores. key_name and key_code are a
 * pair, and a name written by the first should be read by the second as the same code. No state is
 * kept between calls.
 */
#include "launcher/binds/launcher_console_ini.h"

#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"

namespace console_ini {

namespace {
constexpr size_t kMaxFileBytes = 4u << 20;  // a bindings file is a few KiB; refuse a huge one
}

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n' || s[a] == '\v' || s[a] == '\f')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n' ||
                   s[b - 1] == '\v' || s[b - 1] == '\f'))
    b--;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char &c : s) c = launcher_ascii_lower(c);
  return s;
}

// lines is emptied first and filled only after the whole file was read, so a failed call leaves it
// empty, never half full. An empty file is a success with no lines.
bool read_lines(const char *path, size_t max_line, std::vector<std::string> *lines) {
  lines->clear();
  if (!path || !*path) return false;
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (text.size() > kMaxFileBytes) {
      fclose(f);
      return false;
    }
  }
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts, and a closing newline adds no empty line after
    // it.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The carriage return goes first, so it does not count towards max_line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_line) line.resize(max_line);
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// Entries arrive in file order and a repeated key is passed on each time, so the callback decides
// which one wins. The section is empty until the first header.
bool each_entry(const char *path, size_t max_line,
                const std::function<void(const std::string &, const std::string &, const std::string &)> &fn) {
  std::vector<std::string> lines;
  if (!read_lines(path, max_line, &lines)) return false;
  std::string section;
  for (const std::string &raw : lines) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
      continue;
    }
    // The first = splits the line, so "a=b=c" gives key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    fn(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return true;
}

bool write_file(const char *path, const std::string &text) {
  return path && *path && ReplaceFileContents(path, text.data(), text.size());
}

std::string join_lines(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// The keypad as SDL names it, for runs without SDL's lookup (the NES camera keys
// default to the keypad and must read back the same).
struct KeypadName {
  int32_t code;
  const char *name;
};
// These are SDL scancodes: 1 to 9 run from 89 to 97, and 0 follows at 98.
constexpr KeypadName kKeypad[] = {{84, "Keypad /"}, {85, "Keypad *"}, {86, "Keypad -"}, {87, "Keypad +"},
                                  {88, "Keypad Enter"}, {89, "Keypad 1"}, {90, "Keypad 2"}, {91, "Keypad 3"},
                                  {92, "Keypad 4"}, {93, "Keypad 5"}, {94, "Keypad 6"}, {95, "Keypad 7"},
                                  {96, "Keypad 8"}, {97, "Keypad 9"}, {98, "Keypad 0"}, {99, "Keypad ."}};

// Tries SDL's name, then the keypad table, then the aliases. The result 0 means both unbound and
// unknown.
int32_t key_code(const std::string &name, bool psx) {
  if (name.empty()) return 0;
  const int sdl = recompui_keybinds_scancode_from_name(name.c_str());
  if (sdl > 0) return sdl;
  for (const KeypadName &k : kKeypad)
    if (lps_streq_ci(k.name, name.c_str())) return k.code;
  if (name.size() > 31) return 0;
  struct Alias {
    const char *name;
    int32_t code;
    bool psx_only;
  };
  static const Alias kAliases[] = {
      {"enter", 40, false},  {"return", 40, false},    {"tab", 43, false},     {"space", 44, false},
      {"lshift", 225, false}, {"rshift", 229, false},  {"lctrl", 224, false},  {"rctrl", 228, false},
      {"lalt", 226, true},   {"ralt", 230, true},      {"backslash", 49, false}, {"esc", 41, false},
      {"escape", 41, false}, {"backspace", 42, false}, {"none", 0, false},     {"mouse1", 513, true},
      {"mouse2", 514, true}, {"mouse3", 515, true},    {"mouse4", 516, true},  {"mouse5", 517, true},
      {"lmb", 513, true},    {"mmb", 514, true},       {"rmb", 515, true},
  };
  const std::string low = lower(name);
  // An alias marked psx_only is passed over unless psx is set: "rmb" gives 515 with it, and
  // without it this table yields 0.
  for (const Alias &a : kAliases)
    if ((psx || !a.psx_only) && low == a.name) return a.code;
  return 0;
}

std::string key_name(int32_t code, bool psx) {
  // Mouse buttons sit at 512 plus their number, so 514 gives "Mouse2", which key_code turns back
  // into 514 when psx is set.
  if (psx && code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
  if (code <= 0) return "None";
  const char *n = recompui_keybinds_scancode_name(code);
  for (const KeypadName &k : kKeypad)
    if (!(n && *n) && k.code == code) n = k.name;
  // A name the file could not hold on one line (or one with the list comma) reads back as unbound.
  const std::string clean = trim(launcher_strip_controls(n ? n : ""));
  if (clean.empty()) return "None";
  return clean;
}

// The whole key must match, case included. For key "A", the line "  A = 4" passes, "a=4" fails the
// comparison, and "AB=4" fails because B stands where = should be.
bool starts_key(const std::string &line, const std::string &key) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  if (line.compare(i, key.size(), key) != 0) return false;
  i += key.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  return i < line.size() && line[i] == '=';
}

}  // namespace console_ini
