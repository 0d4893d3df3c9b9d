/*
 * Holds the keys and pad bindings of four players for one settings file and saves a player's share
 * after each change. The getters and setters first bring the table in line with the requested
 * path, which loads it over the defaults if another path, or none, was in use. A setter then
 * changes one entry and has the player's whole section rewritten from the table. The table is
 * shared without a lock, and the same key may serve several buttons.
 */
#include "launcher/binds/launcher_genesis_binds.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/binds/launcher_console_ini.h"

namespace {

using namespace console_ini;

const char *const kButtons[kGenesisBindButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                   "C",  "Start", "X",   "Y",     "Z", "Mode"};
// Only players 1 and 2 have default keys; players 3 and 4 start at 0. Columns follow kButtons, as
// do those of kPadDefaults, which serves all four players.
constexpr int32_t kKeyDefaults[2][kGenesisBindButtons] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},      // arrows, Z X C, Return, A S D, Backspace
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},  // I K J L, N M Comma, Right Shift, U O P, Slash
};
constexpr int32_t kPadDefaults[kGenesisBindButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct Pad {
  int32_t kind, index, sign;
};
struct Table {
  int32_t keys[kGenesisBindPlayers][kGenesisBindButtons];
  Pad pads[kGenesisBindPlayers][kGenesisBindButtons];
  std::string path;
  bool loaded = false;
};
Table g_gen;

void defaults() {
  for (int p = 0; p < kGenesisBindPlayers; ++p)
    for (int b = 0; b < kGenesisBindButtons; ++b) {
      g_gen.keys[p][b] = p < 2 ? kKeyDefaults[p][b] : 0;
      g_gen.pads[p][b] = {1, kPadDefaults[b], 0};
    }
}

// Reads the number at the start of the text and lets other text follow, which parse_pad relies on:
// "3:-" gives 3. Ten characters are enough for 2147483647. On failure the output is left
// untouched.
bool parse_int(const std::string &s, int32_t *out) {
  if (s.empty() || s.size() > 10) return false;
  char *end = nullptr;
  const long v = strtol(s.c_str(), &end, 10);
  if (!end || end == s.c_str() || v < -2147483647L || v > 2147483647L) return false;
  *out = int32_t(v);
  return true;
}

// Anything not understood becomes "none" and so replaces the default, whereas an unreadable key
// number leaves the default in place.
Pad parse_pad(const std::string &v) {
  int32_t n;
  if (v.compare(0, 7, "button:") == 0 && parse_int(v.substr(7), &n)) return {1, n, 0};
  if (v.compare(0, 5, "axis:") == 0 && parse_int(v.substr(5), &n)) {
    // The sign is the character after the last colon. "axis:3:-" has that colon at position 6 and
    // a minus at 7, giving {2, 3, -1}. In "axis:3" the last colon is the one before the number, so
    // the axis counts as positive.
    const size_t last = v.rfind(':');
    const bool minus = last + 1 < v.size() && v[last + 1] == '-';
    return {2, n, minus ? -1 : 1};
  }
  return {0, 0, 0};
}

std::string pad_text(const Pad &p) {
  char buf[48];
  if (p.kind == 1) snprintf(buf, sizeof buf, "button:%d", int(p.index));
  else if (p.kind == 2) snprintf(buf, sizeof buf, "axis:%d:%c", int(p.index), p.sign < 0 ? '-' : '+');
  else snprintf(buf, sizeof buf, "none");
  return buf;
}

void load(const char *path) {
  g_gen.path = path;
  g_gen.loaded = true;
  defaults();
  // Section and key names must match exactly, including capitals. Lines of other sections are
  // passed over, and entries the file lacks keep their defaults.
  each_entry(path, 511, [](const std::string &section, const std::string &key, const std::string &value) {
    int p = -1;
    for (int i = 0; i < kGenesisBindPlayers; ++i)
      if (section == "input.p" + std::to_string(i + 1)) p = i;
    if (p < 0) return;
    for (int b = 0; b < kGenesisBindButtons; ++b) {
      if (key == std::string("key.") + kButtons[b]) {
        int32_t n;
        if (parse_int(value, &n)) g_gen.keys[p][b] = n;
      } else if (key == std::string("pad.") + kButtons[b]) {
        g_gen.pads[p][b] = parse_pad(value);
      }
    }
  });
}

const char *use(const char *path) {
  const char *p = path_or(path, "settings.ini");
  // A missing file also counts as loaded, so the defaults stay without another read until the path
  // changes or init or forget is called.
  if (!g_gen.loaded || g_gen.path != p) load(p);
  return p;
}

// Skips spaces and tabs before comparing. The position can reach the line's length at most, which
// compare accepts, so an empty line is simply no match.
bool opens_with(const std::string &line, const std::string &text) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  return line.compare(i, text.size(), text) == 0;
}

bool blank(const std::string &line) { return trim(line).empty(); }

// The player's 24 lines go in place of their old ones inside the player's
// section (new ones after its last non-blank line); the rest of the file stays.
void write_player(const char *path, int p) {
  std::vector<std::string> lines;
  // The high limit keeps long lines of other sections whole, since everything read here is written
  // back.
  read_lines(path, 1u << 20, &lines);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the final line feed
  std::vector<std::pair<std::string, std::string>> want;  // key, whole line
  for (int b = 0; b < kGenesisBindButtons; ++b)
    want.push_back({std::string("key.") + kButtons[b], std::string("key.") + kButtons[b] + " = " + std::to_string(g_gen.keys[p][b])});
  for (int b = 0; b < kGenesisBindButtons; ++b)
    want.push_back({std::string("pad.") + kButtons[b], std::string("pad.") + kButtons[b] + " = " + pad_text(g_gen.pads[p][b])});
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  // A start equal to the number of lines means that the player has no section yet.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (opens_with(lines[i], header)) {
      start = i;
      break;
    }
  if (start == lines.size()) {
    // An empty line sets the new section apart from the text before it, unless one is there
    // already.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const auto &w : want) lines.push_back(w.second);
  } else {
    // The section runs up to the next line that opens with a bracket, or to the end of the file.
    // Searching only this range keeps other players' lines, which use the same key names, out of
    // reach.
    size_t end = start + 1;
    while (end < lines.size() && !opens_with(lines[end], "[")) end++;
    for (const auto &w : want) {
      bool done = false;
      for (size_t i = start + 1; i < end && !done; ++i)
        if (starts_key(lines[i], w.first)) {
          lines[i] = w.second;
          done = true;
        }
      if (done) continue;
      // With the header at 10, entries at 11 and 12, a blank line at 13 and the next section at
      // 14, a new line goes in at 13, so the gap before the next section survives. If the section
      // holds nothing but blanks, it goes directly below the header.
      size_t at = start + 1;
      for (size_t i = start + 1; i < end; ++i)
        if (!blank(lines[i])) at = i + 1;
      lines.insert(lines.begin() + ptrdiff_t(at), w.second);
      // The list grew by one. Without this step the search for the next insertion point would miss
      // lines just added, and the new lines would end up out of order.
      end++;
    }
  }
  write_file(path, join_lines(lines));
}

bool in_range(int32_t player, int32_t button) {
  return player >= 0 && player < kGenesisBindPlayers && button >= 0 && button < kGenesisBindButtons;
}

}  // namespace

extern "C" {

const char *rui_genesis_binds_button_name(int32_t button) {
  return (button >= 0 && button < kGenesisBindButtons) ? kButtons[button] : nullptr;
}

void rui_genesis_binds_init(const char *path) { load(path_or(path, "settings.ini")); }

int32_t rui_genesis_binds_get_key(const char *path, int32_t player, int32_t button) {
  use(path);
  return in_range(player, button) ? g_gen.keys[player][button] : 0;
}

void rui_genesis_binds_get_pad(const char *path, int32_t player, int32_t button, int32_t *kind, int32_t *index,
                               int32_t *sign) {
  use(path);
  // Out of range reads as "none". Each output may be null if the caller doesn't need it.
  const Pad p = in_range(player, button) ? g_gen.pads[player][button] : Pad{0, 0, 0};
  if (kind) *kind = p.kind;
  if (index) *index = p.index;
  if (sign) *sign = p.sign;
}

void rui_genesis_binds_set_key(const char *path, int32_t player, int32_t button, int32_t code) {
  const char *p = use(path);
  // The setters ignore a player or button out of range without writing; here a negative code is
  // ignored as well, while 0 is stored.
  if (!in_range(player, button) || code < 0) return;
  g_gen.keys[player][button] = code;
  write_player(p, player);
}

void rui_genesis_binds_set_pad(const char *path, int32_t player, int32_t button, int32_t kind, int32_t index,
                               int32_t value) {
  const char *p = use(path);
  if (!in_range(player, button)) return;
  // Only the sign of the value is kept, and only for an axis: -32768 becomes -1, while 0 and above
  // become 1.
  g_gen.pads[player][button] = {kind, index, kind == 2 ? (value < 0 ? -1 : 1) : 0};
  write_player(p, player);
}

void rui_genesis_binds_reset(const char *path, int32_t player) {
  const char *p = use(path);
  if (player < 0 || player >= kGenesisBindPlayers) return;
  for (int b = 0; b < kGenesisBindButtons; ++b) {
    // Restores the same values as defaults(), but for one player, so the other sections of the
    // file stay untouched.
    g_gen.keys[player][b] = player < 2 ? kKeyDefaults[player][b] : 0;
    g_gen.pads[player][b] = {1, kPadDefaults[b], 0};
  }
  write_player(p, player);
}

void rui_genesis_binds_forget(void) {
  g_gen.loaded = false;
  g_gen.path.clear();
}

}  // extern "C"
