#include "host/config/config_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host/base/breadcrumbs.h"
#include "host/base/die.h"
#include "host/config/config.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/player_notice.h"

namespace {

struct RowName {
  const char *section;
  const char *key;
  // Key of the same setting in [Video] / [Emulation], which the reader also
  // accepts; null when that section does not carry it.
  const char *video_key;
};

const RowName kRows[kCfgRowCount] = {
    {"Graphics", "WindowScale", nullptr},
    {"Graphics", "Fullscreen", nullptr},
    {"Graphics", "DisplayAspect", nullptr},
    {"Graphics", "OutputMethod", nullptr},
    {"Graphics", "LinearFiltering", "LinearFilter"},
    {"Graphics", "Shader", nullptr},
    {"Graphics", "Widescreen", nullptr},
    {"Sound", "EnableAudio", nullptr},
    {"Sound", "AudioFreq", nullptr},
    {"GamepadMap", "EnableGamepad1", nullptr},
    {"GamepadMap", "EnableGamepad2", nullptr},
    {"General", "SkipLauncher", nullptr},
    {"GamepadMap", "GamepadDeadzone", nullptr},
    {"Netplay", "PlayerName", nullptr},
    {"Graphics", "FrameBlend", "FrameBlend"},
    {"Graphics", "VSync", "VSync"},
    {"Graphics", "Renderer", "Renderer"},
    {"General", "RunAhead", "RunAhead"},
    {"Sound", "Volume", nullptr},
    {"Controller", "SourceP1", nullptr},
    {"Controller", "SourceP2", nullptr},
    {"GamepadMap", "EnableGamepad3", nullptr},
    {"Controller", "SourceP3", nullptr},
    {"GamepadMap", "EnableGamepad4", nullptr},
    {"Controller", "SourceP4", nullptr},
    {"GamepadMap", "EnableGamepad5", nullptr},
    {"Controller", "SourceP5", nullptr},
    {"GamepadMap", "EnableGamepad6", nullptr},
    {"Controller", "SourceP6", nullptr},
    {"GamepadMap", "EnableGamepad7", nullptr},
    {"Controller", "SourceP7", nullptr},
    {"GamepadMap", "EnableGamepad8", nullptr},
    {"Controller", "SourceP8", nullptr},
    {"Rewind", "Enabled", nullptr},
    {"Rewind", "Depth", nullptr},
    {"Rewind", "Interval", nullptr},
    {"KeyMap", "VolumeUp", nullptr},
    {"KeyMap", "VolumeDown", nullptr},
};
constexpr int kFirstSeatRow = 21;  // EnableGamepad3, 0-based
constexpr int kFirstRewindRow = 33;
constexpr int kFirstVolumeKeyRow = 36;
// The binding the reader moved to the keypad, per volume-key row.
const char *const kOldVolumeKeys[2] = {"Shift+=", "Shift+-"};

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool SameNoCase(std::string_view a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Free text keeps "#", leading and trailing blanks and a leading quote
// through a read when it is written in double quotes; plain text stays plain.
void SetText(CfgRow *rows, const char *section, const char *key, const char *text) {
  const size_t n = std::strlen(text);
  const bool quote = n > 0 && (std::strchr(text, '#') || text[0] == '"' || Blank(text[0]) || Blank(text[n - 1]));
  CfgSet(rows, section, key, quote ? "\"%s\"" : "%s", text);
}

void FillRows(const Config &c, CfgRow *rows) {
  for (int i = 0; i < kCfgRowCount; i++) rows[i] = CfgRow{kRows[i].section, kRows[i].key, {0}, false};
  CfgSet(rows, "Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  CfgSet(rows, "Graphics", "Fullscreen", "%d", c.fullscreen);
  CfgSet(rows, "Graphics", "DisplayAspect", "%s", c.display_aspect == 1 ? "8:7" : c.display_aspect == 2 ? "1:1" : "4:3");
  CfgSet(rows, "Graphics", "OutputMethod", "%s",
         c.output_method == kOutputSdlSoftware ? "SDL-Software" : c.output_method == kOutputOpenGl ? "OpenGL" : "SDL");
  CfgSet(rows, "Graphics", "LinearFiltering", "%d", c.linear_filtering);
  SetText(rows, "Graphics", "Shader", c.shader ? c.shader : "");
  CfgSet(rows, "Graphics", "Widescreen", "%d", c.widescreen);
  CfgSet(rows, "Sound", "EnableAudio", "%d", c.enable_audio);
  CfgSet(rows, "Sound", "AudioFreq", "%d", c.audio_freq);
  CfgSet(rows, "General", "SkipLauncher", "%d", c.skip_launcher);
  CfgSet(rows, "GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  SetText(rows, "Netplay", "PlayerName", c.player_name);
  CfgSet(rows, "Graphics", "FrameBlend", "%d", c.frame_blend);
  CfgSet(rows, "Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  SetText(rows, "Graphics", "Renderer", c.renderer[0] ? c.renderer : "auto");
  CfgSet(rows, "General", "RunAhead", "%d", c.run_ahead);
  CfgSet(rows, "Sound", "Volume", "%d", c.volume);
  for (int p = 0; p < 8; p++) {
    char key[32];
    std::snprintf(key, sizeof key, "EnableGamepad%d", p + 1);
    CfgSet(rows, "GamepadMap", key, "%s", c.enable_gamepad[p] ? "true" : "false");
    std::snprintf(key, sizeof key, "SourceP%d", p + 1);
    CfgSet(rows, "Controller", key, "%d", c.source_p[p]);
  }
  CfgSet(rows, "Rewind", "Enabled", "%d", c.rewind_enabled);
  CfgSet(rows, "Rewind", "Depth", "%d", c.rewind_depth);
  CfgSet(rows, "Rewind", "Interval", "%d", c.rewind_interval);
  CfgSet(rows, "KeyMap", "VolumeUp", "Keypad +");
  CfgSet(rows, "KeyMap", "VolumeDown", "Keypad -");
}

// Rows that take no part in this rewrite: seats the game does not have,
// [Rewind] unless the game asked for it, the volume keys unless they were
// migrated, and values that only "config.local.ini" gives.
void MarkOutOfPlay(CfgRow *rows) {
  for (int p = 2; p < 8; p++) {
    if (p < ConfigPadSeats()) continue;
    rows[kFirstSeatRow + 2 * (p - 2)].done = true;
    rows[kFirstSeatRow + 2 * (p - 2) + 1].done = true;
  }
  if (!ConfigRewindKeysEnabled())
    for (int i = kFirstRewindRow; i < kFirstRewindRow + 3; i++) rows[i].done = true;
  if (!ConfigKeyMapMigrated()) rows[kFirstVolumeKeyRow].done = rows[kFirstVolumeKeyRow + 1].done = true;
  const Config *before = ConfigBeforeLocal();
  const Config *after = ConfigAfterLocal();
  if (!before || !after) return;
  static CfgRow b[kCfgRowCount], a[kCfgRowCount];
  FillRows(*before, b);
  FillRows(*after, a);
  for (int i = 0; i < kCfgRowCount; i++)
    if (std::strcmp(a[i].value, b[i].value) != 0 && std::strcmp(rows[i].value, a[i].value) == 0) rows[i].done = true;
}

// One line of the old file and what the rewrite does with it.
struct Line {
  std::string_view text;  // without its line end
  int section;            // index into the section list, -1 before any header
  bool header;
  int row = -1;           // the row this line assigns (active or commented out)
  bool commented = false;
  bool video_key = false;  // assigned under its [Video] name
  bool drop = false;
};

// The row whose key (or [Video] key) begins the text, followed by blanks
// and '='; -1 when none.
int MatchRow(std::string_view s, std::string_view section, const CfgRow *rows, bool *video_key) {
  const bool video = SameNoCase(section, "Video") || SameNoCase(section, "Emulation");
  for (int i = 0; i < kCfgRowCount; i++) {
    const char *key = nullptr;
    if (SameNoCase(section, kRows[i].section)) {
      key = kRows[i].key;
      *video_key = false;
    } else if (video && kRows[i].video_key) {
      key = kRows[i].video_key;
      *video_key = true;
    }
    if (!key || rows[i].done) continue;
    const size_t n = std::strlen(key);
    if (s.size() < n || !SameNoCase(s.substr(0, n), key)) continue;
    size_t j = n;
    while (j < s.size() && Blank(s[j])) j++;
    if (j < s.size() && s[j] == '=') return i;
  }
  return -1;
}

bool AssignsKey(std::string_view s, const char *key) {
  const size_t n = std::strlen(key);
  if (s.size() < n || !SameNoCase(s.substr(0, n), key)) return false;
  size_t j = n;
  while (j < s.size() && Blank(s[j])) j++;
  return j < s.size() && s[j] == '=';
}

// The name of a header line: the text between '[' and ']', at most 63
// characters. A header that the reader would not take (text after the ']'
// other than a comment) gets a name no row has, so nothing is written under it.
std::string SectionName(std::string_view t) {
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return "[";
  std::string_view after = t.substr(close + 1);
  while (!after.empty() && (Blank(after.front()) || after.front() == '\r')) after.remove_prefix(1);
  if (!after.empty() && after.front() != '#') return "[";
  return std::string(t.substr(1, std::min<size_t>(close - 1, 63)));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (Blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (Blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A [KeyMap] line with its old volume binding moved to the keypad, token by
// token, so the line's other keys and its comment stay.
std::string MigrateVolumeLine(std::string_view line, const char *old_key, const char *new_key, bool *changed) {
  *changed = false;
  const size_t eq = line.find('=');
  size_t hash = line.find('#', eq);
  std::string_view value = line.substr(eq + 1, hash == std::string_view::npos ? std::string_view::npos : hash - eq - 1);
  std::string out(line.substr(0, eq + 1));
  out += ' ';
  bool first = true;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string_view token = Trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!first) out += ", ";
    first = false;
    if (SameNoCase(token, old_key)) {
      out += new_key;
      *changed = true;
    } else {
      out += token;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (hash != std::string_view::npos) out += " ", out += line.substr(hash);
  return out;
}

void Append(ByteArray *b, std::string_view s) { ByteArray_AppendData(b, s.data(), s.size()); }

void EmitRow(ByteArray *b, const CfgRow *row, const char *key) {
  Append(b, key);
  Append(b, " = ");
  Append(b, row->value);
  Append(b, "\n");
}

}  // namespace

extern "C" void CfgSet(CfgRow *rows, const char *section, const char *key, const char *format, ...) {
  for (int i = 0; i < kCfgRowCount; i++) {
    if (!rows[i].section || !rows[i].key || !StringEqualsNoCase(rows[i].section, section) ||
        !StringEqualsNoCase(rows[i].key, key))
      continue;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(rows[i].value, sizeof rows[i].value, format, ap);
    va_end(ap);
    return;
  }
  Die("WriteConfigFile: no kvs row for the requested key");
}

extern "C" void CfgBuf_EmitKV(ByteArray *buffer, const CfgRow *row) { EmitRow(buffer, row, row->key); }

namespace {
// Read-only as the player sees it: no write permission bit, or none for this
// user (an administrator may write either, yet the player's choice holds).
bool ConfigFileReadOnly(const char *file, const struct stat &st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file, W_OK) != 0;
}
}  // namespace

extern "C" bool ConfigFileWritable(const char *path, char *why, size_t why_size) {
  const char *file = path ? path : "config.ini";
  if (why && why_size) why[0] = 0;
  struct stat st;
  if (::stat(file, &st) == 0) {
    if (!ConfigFileReadOnly(file, st)) return true;
    if (why && why_size)
      std::snprintf(why, why_size, "%s is read-only, so changes here are not saved. Make it writable to keep them.",
                    file);
    return false;
  }
  // A new file goes into its folder.
  std::string folder = file;
  const size_t cut = folder.find_last_of('/');
  folder = cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut);
  if (::access(folder.c_str(), W_OK) == 0) return true;
  const int error = errno;
  char full[PATH_MAX];
  if (why && why_size)
    std::snprintf(why, why_size, "The folder %s cannot be written (%s), so changes here are not saved.",
                  ::realpath(folder.c_str(), full) ? full : folder.c_str(), std::strerror(error));
  return false;
}

extern "C" bool WriteConfigFile(const char *path) {
  const char *file = path ? path : "config.ini";
  static CfgRow rows[kCfgRowCount];
  FillRows(g_config, rows);
  MarkOutOfPlay(rows);

  // A file that is there but cannot be read must not be replaced by the few
  // settings of this record.
  size_t size = 0;
  char *old = reinterpret_cast<char *>(ReadWholeFile(file, &size));
  struct stat st{};
  const bool exists = ::stat(file, &st) == 0;
  if (!old && !(!exists && errno == ENOENT)) {
    player_notice("Warning: unable to write config file %s (it cannot be read, so it is kept)", file);
    std::free(old);
    return false;
  }
  // The player's own read-only file is left as it is (replacing it would
  // succeed: the folder decides, not the file).
  if (exists && ConfigFileReadOnly(file, st)) {
    player_notice("Warning: unable to write config file %s (it is read-only, so it is kept)", file);
    std::free(old);
    return false;
  }
  const std::string_view text(old ? old : "", old ? size : 0);

  // Split into lines and sections, and find every line that assigns a row.
  std::vector<Line> lines;
  std::vector<std::string> sections;
  int section = -1;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view s = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    Line line{s, section, false};
    std::string_view t = s;
    while (!t.empty() && Blank(t.front())) t.remove_prefix(1);
    if (!t.empty() && t.front() == '[') {
      sections.emplace_back(SectionName(t));
      section = int(sections.size()) - 1;
      line.section = section;
      line.header = true;
    } else if (section >= 0) {
      std::string_view u = t;
      bool commented = false;
      if (!u.empty() && u.front() == '#') {
        commented = true;
        u.remove_prefix(1);
        while (!u.empty() && Blank(u.front())) u.remove_prefix(1);
      }
      const std::string_view sec = sections[section];
      line.row = MatchRow(u, sec, rows, &line.video_key);
      line.commented = commented;
      if (SameNoCase(sec, "Sound") && (AssignsKey(u, "Msu1Enabled") || AssignsKey(u, "Msu1Dir"))) line.drop = true;
    }
    lines.push_back(line);
  }

  // Each row goes to the line the reader keeps: the last active assignment,
  // else the first commented-out one. The volume keys instead replace their
  // old binding wherever an active line holds it.
  int target[kCfgRowCount];
  for (int r = 0; r < kCfgRowCount; r++) {
    target[r] = -1;
    int first_commented = -1;
    for (int i = 0; i < int(lines.size()); i++) {
      if (lines[i].row != r) continue;
      if (!lines[i].commented) target[r] = i;
      else if (first_commented < 0) first_commented = i;
    }
    if (r >= kFirstVolumeKeyRow) {
      if (!rows[r].done) target[r] = -2;  // handled line by line below
      continue;
    }
    if (target[r] < 0) target[r] = first_commented;
  }
  // Rows of a section that the file has but that no line assigns go after
  // the last non-blank line of the section's first appearance.
  std::vector<int> insert_after(sections.size(), -1);
  for (int i = 0; i < int(lines.size()); i++) {
    const Line &l = lines[i];
    if (l.section < 0) continue;
    if (l.header || !Trim(l.text).empty()) insert_after[l.section] = i;
  }
  std::vector<int> first_index(sections.size(), -1);
  for (int s = 0; s < int(sections.size()); s++)
    for (int t = 0; t < s && first_index[s] < 0; t++)
      if (SameNoCase(sections[t], sections[s].c_str())) first_index[s] = t;

  ByteArray out{};
  auto pending = [&](int s) {
    if (first_index[s] >= 0) return;  // only a section's first appearance takes new keys
    for (int r = 0; r < kCfgRowCount; r++) {
      if (rows[r].done || target[r] != -1 || !SameNoCase(sections[s], rows[r].section)) continue;
      CfgBuf_EmitKV(&out, &rows[r]);
      rows[r].done = true;
    }
  };
  for (int i = 0; i < int(lines.size()); i++) {
    const Line &l = lines[i];
    if (l.drop) {
      // gone
    } else if (l.row >= kFirstVolumeKeyRow && !l.commented && target[l.row] == -2) {
      bool changed;
      std::string migrated = MigrateVolumeLine(l.text, kOldVolumeKeys[l.row - kFirstVolumeKeyRow],
                                               rows[l.row].value, &changed);
      Append(&out, changed ? std::string_view(migrated) : l.text);
      Append(&out, "\n");
    } else if (l.row >= 0 && target[l.row] == i) {
      EmitRow(&out, &rows[l.row], l.video_key ? kRows[l.row].video_key : kRows[l.row].key);
      rows[l.row].done = true;
    } else {
      Append(&out, l.text);
      Append(&out, "\n");
    }
    if (l.section >= 0 && insert_after[l.section] == i) pending(l.section);
  }
  for (int r = kFirstVolumeKeyRow; r < kCfgRowCount; r++)
    if (target[r] == -2) rows[r].done = true;  // nothing to migrate in this file
  for (int r = 0; r < kCfgRowCount; r++) {
    if (rows[r].done) continue;
    Append(&out, "\n[");
    Append(&out, rows[r].section);
    Append(&out, "]\n");
    for (int q = r; q < kCfgRowCount; q++) {
      if (rows[q].done || !StringEqualsNoCase(rows[q].section, rows[r].section)) continue;
      CfgBuf_EmitKV(&out, &rows[q]);
      rows[q].done = true;
    }
  }
  std::free(old);

  char why[256];
  const bool written = ReplaceFileContents(file, out.data ? out.data : reinterpret_cast<const uint8_t *>(""),
                                           out.size, why, sizeof why);
  if (!written) player_notice("Warning: unable to write config file %s (%s)", file, why);
  ByteArray_Destroy(&out);
  return written;
}

extern "C" void ConfigApplyMigrations(const char *path) {
  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb(
        "config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(path);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb(
        "config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)", 3277);
    WriteConfigFile(path);
  }
}
