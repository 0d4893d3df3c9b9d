/*
 * Keeps one preference file's Game Boy keys in a single table in memory and writes them back into
 * that file. Each entry point first makes sure the table belongs to the path it was given, loading
 * it when the path differs from the last one. Loading starts from the defaults, lays the file's
 * lines over them and then removes double use of a key. The table is shared and has no lock, so
 * callers must not use it from several threads at once.
 */
#include "launcher/binds/launcher_gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/binds/launcher_console_ini.h"

namespace {

using namespace console_ini;

const char *const kButtons[kGbBindButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Arrows / W S A D, Z / J, X / K, Return, Backspace / Right Shift.
constexpr int32_t kDefaults[kGbBindButtons][2] = {{82, 26}, {81, 22}, {80, 4},  {79, 7},
                                                  {29, 13}, {27, 14}, {40, 0},  {42, 229}};

struct Table {
  // Code 0 means an empty slot. Loops that treat the table as one row number the slots button * 2
  // + slot, so i / 2 is the button and i % 2 the slot.
  int32_t codes[kGbBindButtons][2];
  std::string path;
  bool loaded = false;
};
Table g_gb;

std::string key_of(int b, int s) { return std::string("keyboard.") + kButtons[b] + "." + std::to_string(s); }

void defaults() {
  for (int b = 0; b < kGbBindButtons; ++b)
    for (int s = 0; s < 2; ++s) g_gb.codes[b][s] = kDefaults[b][s];
}

// A code held at several places stays at the first one whose default it is,
// else at the first one holding it.
void make_unique() {
  // If the file puts 29 on up, slot 0, while a still has its default 29, the default wins: keep is
  // 8, and up is cleared. If up and down both hold 100, which is nobody's default, the first one,
  // up, keeps it.
  for (int b = 0; b < kGbBindButtons; ++b)
    for (int s = 0; s < 2; ++s) {
      const int32_t c = g_gb.codes[b][s];
      // Empty slots are no duplicates of each other.
      if (c == 0) continue;
      int keep = -1, first = -1;
      for (int i = 0; i < kGbBindButtons * 2; ++i) {
        if (g_gb.codes[i / 2][i % 2] != c) continue;
        if (first < 0) first = i;
        if (keep < 0 && kDefaults[i / 2][i % 2] == c) keep = i;
      }
      if (keep < 0) keep = first;
      for (int i = 0; i < kGbBindButtons * 2; ++i)
        if (i != keep && g_gb.codes[i / 2][i % 2] == c) g_gb.codes[i / 2][i % 2] = 0;
    }
}

void load(const char *path) {
  g_gb.path = path;
  g_gb.loaded = true;
  defaults();
  // The section is ignored, and a file that cannot be read simply leaves the defaults standing.
  each_entry(path, 255, [](const std::string &, const std::string &key, const std::string &value) {
    for (int b = 0; b < kGbBindButtons; ++b)
      for (int s = 0; s < 2; ++s) {
        if (key != key_of(b, s)) continue;
        if (value.compare(0, 4, "key:") == 0) {
          const std::string n = value.substr(4);
          char *end = nullptr;
          const long v = strtol(n.c_str(), &end, 10);
          // A number with trailing text, or outside 0..511, leaves the slot as it was. The test
          // for an empty text is needed because strtol would report 0 with nothing left over.
          if (!n.empty() && end && *end == '\0' && v >= 0 && v <= 511) g_gb.codes[b][s] = int32_t(v);
        } else if (value == "none") {
          g_gb.codes[b][s] = 0;
        }
      }
  });
  make_unique();
}

const char *use(const char *path) {
  const char *p = path_or(path, "runtime_prefs.ini");
  // Edits made to the file by others go unseen while the path stays the same; init always reads
  // again.
  if (!g_gb.loaded || g_gb.path != p) load(p);
  return p;
}

void write_prefs(const char *path) {
  std::vector<std::string> lines;
  // The limit is far above the 255 used for loading because these lines are written back, and
  // other preferences must not be cut short.
  read_lines(path, 1u << 20, &lines);
  // The final line feed shows up as an empty last line. join_lines adds a feed after each line, so
  // keeping it would lengthen the file by one line per save.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (int b = 0; b < kGbBindButtons; ++b)
    for (int s = 0; s < 2; ++s) {
      const std::string key = key_of(b, s);
      const std::string line =
          key + "=" + (g_gb.codes[b][s] ? "key:" + std::to_string(g_gb.codes[b][s]) : std::string("none"));
      bool done = false;
      for (std::string &l : lines)
        if (!done && starts_key(l, key)) {
          l = line;
          done = true;
        }
      if (!done) lines.push_back(line);
    }
  write_file(path, join_lines(lines));
}

}  // namespace

extern "C" {

void rui_gb_binds_init(const char *path) { load(path_or(path, "runtime_prefs.ini")); }

int32_t rui_gb_binds_get_slot(const char *path, int32_t button, int32_t slot) {
  use(path);
  if (button < 0 || button >= kGbBindButtons || slot < 0 || slot > 1) return 0;
  return g_gb.codes[button][slot];
}

int32_t rui_gb_binds_get(const char *path, int32_t button) { return rui_gb_binds_get_slot(path, button, 0); }

int rui_gb_binds_set_slot(const char *path, int32_t button, int32_t slot, int32_t code) {
  if (button < 0 || button >= kGbBindButtons || slot < 0 || slot > 1 || code < 0 || code > 511) return -1;
  use(path);
  if (code != 0)  // the key leaves every other button
    for (int i = 0; i < kGbBindButtons * 2; ++i)
      if (i != button * 2 + slot && g_gb.codes[i / 2][i % 2] == code) g_gb.codes[i / 2][i % 2] = 0;
  g_gb.codes[button][slot] = code;
  // Without a path the change stays in memory; rui_gb_binds_reset, in contrast, also writes to the
  // default file.
  if (path && *path) write_prefs(path);
  return 0;
}

int rui_gb_binds_set(const char *path, int32_t button, int32_t code) { return rui_gb_binds_set_slot(path, button, 0, code); }

void rui_gb_binds_reset(const char *path) {
  const char *p = use(path);
  defaults();
  write_prefs(p);
}

void rui_gb_binds_forget(void) {
  g_gb.loaded = false;
  g_gb.path.clear();
}

}  // extern "C"
