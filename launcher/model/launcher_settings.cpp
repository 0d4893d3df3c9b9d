#include "launcher/model/launcher_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/text_utils.h"

#define SETTING(section, key, field, gate, kind, min, max)                                            \
  LauncherSettingRow {                                                                                  \
    section, key, offsetof(RecompLauncherCSettings, field), sizeof(RecompLauncherCSettings::field), gate, \
        kind, min, max                                                                                  \
  }
#define GATE(flag) ptrdiff_t(offsetof(RecompLauncherCConfig, flag))

extern "C" const LauncherSettingRow kSettings[kSettingsCount] = {
    SETTING("Graphics", "WindowScale", WindowScale, -1, kSettingInt, 1, 8),
    SETTING("Graphics", "Fullscreen", Fullscreen, -1, kSettingInt, 0, 2),
    SETTING("Graphics", "IgnoreAspectRatio", IgnoreAspectRatio, -1, kSettingBool, 0, 1),
    SETTING("Graphics", "LinearFiltering", LinearFiltering, -1, kSettingBool, 0, 1),
    SETTING("Graphics", "OutputMethod", OutputMethod, -1, kSettingOutputMethod, 0, 2),
    SETTING("Graphics", "Shader", Shader, GATE(shader_offered), kSettingText, 0, 0),
    SETTING("Graphics", "DisplayAspect", DisplayAspect, GATE(display_aspect_offered), kSettingDisplayAspect, 0, 2),
    SETTING("Graphics", "FrameBlend", FrameBlend, GATE(frame_blend_offered), kSettingBool, 0, 1),
    SETTING("Graphics", "VSync", VSync, GATE(vsync_offered), kSettingVSync, 1, 3),
    SETTING("Graphics", "Renderer", Renderer, GATE(renderer_offered), kSettingText, 0, 0),
    SETTING("Sound", "EnableAudio", EnableAudio, -1, kSettingBool, 0, 1),
    SETTING("Sound", "AudioFreq", AudioFreq, -1, kSettingInt, 8000, 96000),
    SETTING("Sound", "Volume", Volume, -1, kSettingInt, 0, 100),
    SETTING("Sound", "Msu1Enabled", Msu1Enabled, GATE(msu1_offered), kSettingBool, 0, 1),
    SETTING("Sound", "Msu1Dir", Msu1Dir, GATE(msu1_offered), kSettingText, 0, 0),
    SETTING("General", "SkipLauncher", SkipLauncher, -1, kSettingBool, 0, 1),
    SETTING("General", "RunAhead", RunAhead, GATE(run_ahead_offered), kSettingInt, 0, 4),
    SETTING("Rewind", "Enabled", RewindEnabled, GATE(rewind_offered), kSettingBool, 0, 1),
    SETTING("Rewind", "Depth", RewindDepth, GATE(rewind_offered), kSettingInt, 1, 600),
    SETTING("Rewind", "Interval", RewindInterval, GATE(rewind_offered), kSettingInt, 1, 60),
    SETTING("Controller", "SourceP1", SourceP1, -1, kSettingInt, 0, 2),
    SETTING("Controller", "SourceP2", SourceP2, -1, kSettingInt, 0, 2),
    SETTING("GamepadMap", "Deadzone", DeadzoneP1, -1, kSettingInt, 0, 100),
    SETTING("GamepadMap", "DeadzoneP2", DeadzoneP2, -1, kSettingInt, 0, 100),
    SETTING("Controller", "GuidP1", GuidP1, -1, kSettingText, 0, 0),
    SETTING("Controller", "GuidP2", GuidP2, -1, kSettingText, 0, 0),
};

#undef SETTING
#undef GATE

namespace {

bool GatePasses(const LauncherSettingRow &row, const RecompLauncherCConfig *config) {
  if (row.gate < 0) return true;
  int32_t flag;
  std::memcpy(&flag, reinterpret_cast<const char *>(config) + row.gate, sizeof flag);
  return flag != 0;
}

int32_t GetInt(const RecompLauncherCSettings *s, const LauncherSettingRow &row) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char *>(s) + row.field_offset, sizeof v);
  return v;
}
void SetInt(RecompLauncherCSettings *s, const LauncherSettingRow &row, int32_t v) {
  std::memcpy(reinterpret_cast<char *>(s) + row.field_offset, &v, sizeof v);
}
const char *GetText(const RecompLauncherCSettings *s, const LauncherSettingRow &row) {
  return reinterpret_cast<const char *>(s) + row.field_offset;
}
char *GetText(RecompLauncherCSettings *s, const LauncherSettingRow &row) {
  return reinterpret_cast<char *>(s) + row.field_offset;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) b++;
  while (e > b && IsBlank(s[e - 1])) e--;
  return s.substr(b, e - b);
}

// A decimal number (sign allowed) that fills the whole text and fits an int32.
bool ParseWholeInt(const std::string &text, int32_t *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end != 0 || end == text.c_str()) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

bool ParseSpecial(int32_t kind, const std::string &value, int32_t *out) {
  const char *v = value.c_str();
  auto is = [&](const char *name) { return StringEqualsNoCase(v, name); };
  switch (kind) {
    case kSettingOutputMethod:
      if (is("SDL")) return *out = 0, true;
      if (is("SDL-Software")) return *out = 1, true;
      if (is("OpenGL")) return *out = 2, true;
      return false;
    case kSettingVSync:
      if (is("adaptive")) return *out = 3, true;
      if (is("0") || is("false")) return *out = 2, true;
      if (is("1") || is("true")) return *out = 1, true;
      return false;
    case kSettingDisplayAspect:
      if (is("4:3") || is("CRT") || is("0")) return *out = 0, true;
      if (is("8:7") || is("SquarePixels") || is("1")) return *out = 1, true;
      if (is("1:1") || is("SquareFrame") || is("2")) return *out = 2, true;
      return false;
    default:
      return false;
  }
}

void ApplyValue(RecompLauncherCSettings *settings, const LauncherSettingRow &row, std::string value) {
  if (row.kind == kSettingText) {
    // A value in double quotes keeps "#" and ";" for readers that cut comments.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.size() < row.field_size) std::memcpy(GetText(settings, row), value.c_str(), value.size() + 1);
    return;  // a longer value is ignored, never cut
  }
  size_t cut = value.find_first_of("#;");
  if (cut != std::string::npos) value = Trim(value.substr(0, cut));
  int32_t v;
  switch (row.kind) {
    case kSettingBool:
      if (StringEqualsNoCase(value.c_str(), "true")) return SetInt(settings, row, 1);
      if (StringEqualsNoCase(value.c_str(), "false")) return SetInt(settings, row, 0);
      [[fallthrough]];
    case kSettingInt:
      if (ParseWholeInt(value, &v) && v >= row.min && v <= row.max) SetInt(settings, row, v);
      return;
    default:
      if (ParseSpecial(row.kind, value, &v)) SetInt(settings, row, v);
      return;
  }
}

const LauncherSettingRow *FindRow(const std::string &section, const std::string &key,
                                  const RecompLauncherCConfig *config) {
  for (const LauncherSettingRow &row : kSettings)
    if (StringEqualsNoCase(row.section, section.c_str()) && StringEqualsNoCase(row.key, key.c_str()) &&
        GatePasses(row, config))
      return &row;
  return nullptr;
}

const char *ConfigPath(const RecompLauncherCConfig *config) {
  return (config->config_path && config->config_path[0]) ? config->config_path : "config.ini";
}

bool TextTerminated(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

// A config.ini larger than this is not ours to read or edit whole.
constexpr size_t kIniMaxBytes = 4u * 1024u * 1024u;
// Lines longer than this are passed over by the reader, and so by the editor.
constexpr size_t kIniMaxLine = 2046;

// The file's lines without their line ends ("\n" or "\r\n"); an absent file
// has none. False when it cannot be read whole.
bool ReadIniLines(const char *path, std::vector<std::string> *lines) {
  lines->clear();
  FILE *f = std::fopen(path, "rb");
  if (!f) return errno == ENOENT;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kIniMaxBytes) text.append(chunk, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || text.size() > kIniMaxBytes) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string::npos ? text.size() : lf;
    size_t stop = (end > start && text[end - 1] == '\r') ? end - 1 : end;
    lines->push_back(text.substr(start, stop - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return true;
}

enum class IniLineKind { kOther, kHeader, kKey };

// How one line reads, the one rule of the reader and the editor: the text
// ends at a NUL byte; a line longer than kIniMaxLine, a blank line and a "#"
// or ";" comment say nothing; "[name]" opens a section (its name trimmed and
// cut to 63 bytes; with no "]" a section no row is in); "key = value" is a key.
// Updates *section at a header; fills key and value (trimmed) for a key.
IniLineKind ParseIniLine(const std::string &raw, std::string *section, std::string *key, std::string *value) {
  if (raw.size() > kIniMaxLine) return IniLineKind::kOther;
  const std::string line = Trim(raw.substr(0, raw.find('\0')));
  if (line.empty() || line[0] == '#' || line[0] == ';') return IniLineKind::kOther;
  if (line[0] == '[') {
    size_t close = line.find(']');
    *section = close == std::string::npos ? std::string() : Trim(line.substr(1, close - 1)).substr(0, 63);
    return IniLineKind::kHeader;
  }
  size_t eq = line.find('=');
  if (eq == std::string::npos) return IniLineKind::kOther;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return IniLineKind::kKey;
}

}  // namespace

extern "C" const char *launcher_output_method_name(int32_t value) {
  static const char *const kNames[] = {"SDL", "SDL-Software", "OpenGL"};
  return value >= 0 && value <= 2 ? kNames[value] : nullptr;
}

extern "C" const char *launcher_display_aspect_name(int32_t value) {
  static const char *const kNames[] = {"4:3", "8:7", "1:1"};
  return value >= 0 && value <= 2 ? kNames[value] : nullptr;
}

extern "C" const char *launcher_vsync_name(int32_t value) {
  return value == 2 ? "0" : value == 3 ? "adaptive" : "1";
}

extern "C" int launcher_settings_supported(const RecompLauncherCConfig *config) {
  return config && config->console_name && StringEqualsNoCase(config->console_name, "SUPER NINTENDO") ? 1 : 0;
}

extern "C" void launcher_settings_load(RecompLauncherCSettings *settings, const RecompLauncherCConfig *config) {
  if (!settings || !launcher_settings_supported(config)) return;
  std::vector<std::string> lines;
  if (!ReadIniLines(ConfigPath(config), &lines)) return;
  std::string section;
  for (const std::string &raw : lines) {
    std::string key, value;
    switch (ParseIniLine(raw, &section, &key, &value)) {
      case IniLineKind::kKey:
        if (const LauncherSettingRow *row = FindRow(section, key, config)) ApplyValue(settings, *row, value);
        break;
      default: break;
    }
  }
}

extern "C" void launcher_settings_save(const RecompLauncherCSettings *current, const RecompLauncherCSettings *baseline,
                                       const RecompLauncherCConfig *config) {
  if (!current || !baseline || !launcher_settings_supported(config)) return;
  const char *path = ConfigPath(config);
  for (const LauncherSettingRow &row : kSettings) {
    if (!GatePasses(row, config)) continue;
    if (row.kind == kSettingText) {
      const char *now = GetText(current, row);
      const char *was = GetText(baseline, row);
      if (!TextTerminated(now, row.field_size) || !TextTerminated(was, row.field_size)) continue;
      if (std::strcmp(now, was) == 0 || std::strpbrk(now, "\r\n")) continue;
      size_t n = std::strlen(now);
      auto blank = [](char c) { return c == ' ' || c == '\t'; };
      if (n > 0 && (std::strchr(now, '#') || now[0] == '"' || blank(now[0]) || blank(now[n - 1]))) {
        // Quoted as the host's writer does, so a "#", a leading quote and
        // outer blanks survive the host's reader and this one.
        std::string quoted = std::string("\"") + now + "\"";
        launcher_ini_kv_write(path, row.section, row.key, quoted.c_str());
      } else {
        launcher_ini_kv_write(path, row.section, row.key, now);
      }
      continue;
    }
    int32_t now = GetInt(current, row);
    if (now == GetInt(baseline, row) || now < row.min || now > row.max) continue;
    char number[16];
    const char *text = number;
    switch (row.kind) {
      case kSettingOutputMethod: text = launcher_output_method_name(now); break;
      case kSettingDisplayAspect: text = launcher_display_aspect_name(now); break;
      case kSettingVSync: text = launcher_vsync_name(now); break;
      default: std::snprintf(number, sizeof number, "%d", now); break;
    }
    launcher_ini_kv_write(path, row.section, row.key, text);
  }
  if (current->SourceP1 != baseline->SourceP1)
    launcher_ini_kv_write(path, "GamepadMap", "EnableGamepad1", current->SourceP1 == 2 ? "true" : "false");
  if (current->SourceP2 != baseline->SourceP2)
    launcher_ini_kv_write(path, "GamepadMap", "EnableGamepad2", current->SourceP2 == 2 ? "true" : "false");
}

// ---- In-place ini editing

namespace {

bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }

size_t SkipSpaceTab(const std::string &s, size_t i) {
  while (i < s.size() && IsSpaceTab(s[i])) i++;
  return i;
}

// After leading blanks, one "#" and the blanks after it, the line starts with
// the key (any case) and the next non-blank is "=": a commented-out key.
bool CommentedKey(const std::string &line, const std::string &key) {
  size_t i = SkipSpaceTab(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  i = SkipSpaceTab(line, i + 1);
  if (line.size() - i < key.size()) return false;
  for (size_t k = 0; k < key.size(); k++)
    if (launcher_ascii_lower(line[i + k]) != launcher_ascii_lower(key[k])) return false;
  i = SkipSpaceTab(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

bool IsBlankLine(const std::string &line) { return SkipSpaceTab(line, 0) == line.size(); }

}  // namespace

extern "C" bool launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !*path || !section || !key) return false;
  const std::string sec = launcher_strip_controls(section);
  const std::string k = launcher_strip_controls(key);

  // A file the player made read-only is theirs: left as it is (replacing it
  // would succeed, as the folder decides), and the host says so in the window.
  struct stat st;
  if (::stat(path, &st) == 0 && ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0))
    return false;
  std::vector<std::string> lines;
  if (!ReadIniLines(path, &lines)) return false;  // never replace a file that did not read whole

  std::string entry = k + " = " + launcher_strip_controls(value ? value : "");
  if (entry.size() > 767) entry.resize(767);

  // Sections and keys as the reader sees them: the reader keeps the last
  // occurrence of a key in any section of that name, so that one is edited.
  // The first section body runs from its header to the next header.
  size_t body = lines.size(), body_end = lines.size(), last_key = lines.size();
  bool found_section = false, in_section = false, first_open = false;
  std::string line_section;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string line_key, line_value;
    const IniLineKind kind = ParseIniLine(lines[i], &line_section, &line_key, &line_value);
    if (kind == IniLineKind::kHeader) {
      if (first_open) body_end = i;
      first_open = false;
      in_section = StringEqualsNoCase(line_section.c_str(), sec.c_str());
      if (in_section && !found_section) {
        found_section = first_open = true;
        body = i + 1;
      }
    } else if (kind == IniLineKind::kKey && in_section && StringEqualsNoCase(line_key.c_str(), k.c_str())) {
      last_key = i;
    }
  }

  if (last_key < lines.size()) {
    lines[last_key] = entry;
  } else if (found_section) {
    bool replaced = false;  // a commented-out key of the first body is taken back in place
    for (size_t i = body; i < body_end && !replaced; i++) {
      if (CommentedKey(lines[i], k)) {
        lines[i] = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      size_t at = body;  // right after the header when the body holds only blank lines
      for (size_t i = body; i < body_end; i++)
        if (!IsBlankLine(lines[i])) at = i + 1;
      lines.insert(lines.begin() + ptrdiff_t(at), entry);
    }
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    std::string header = "[" + sec + "]";
    if (header.size() > 95) header.resize(95);
    lines.push_back(header);
    lines.push_back(entry);
  }

  std::string out;
  for (const std::string &line : lines) {
    out += line;
    out += '\n';
  }
  return ReplaceFileContents(path, out.data(), out.size());
}
