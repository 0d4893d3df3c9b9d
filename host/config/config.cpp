/*
 * Turns settings text into the g_config record and the key and gamepad binding tables.
 * ParseConfigFile reads one top file through ParseOneConfigFile, which cuts the buffer into lines,
 * tracks the current section and hands each key and value to HandleIniConfig; that picks the
 * parser of the section, and a false result becomes a reported line. An include re-enters
 * ParseOneConfigFile one level deeper, with s_walk shared by the whole tree. The main file must be
 * read before config.local.ini, because reading the main file resets the record while the local
 * one builds on it. ReloadSection reuses HandleIniConfig for a single section.
 */
#include "host/config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <string>
#include <vector>

#include "host/config/gamepad_map.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "runtime/base/text_utils.h"
#include "runtime/base/player_notice.h"
#include "runtime/base/regular_file.h"

// The one-line extern "C" form only declares the variable; the line after it is the definition and
// keeps the C linkage.
extern "C" Config g_config;
Config g_config;

// The plain settings in this text mirror ApplyDefaults, such as Volume = 100 and AudioSamples =
// 512. Change both together, or a first run and a file that lacks the line would play differently.
extern "C" const char kDefaultConfigIniContent[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

namespace {

constexpr int kMaxIncludeDepth = 10;  // a file deeper than this does not follow its includes
constexpr int kMaxIncludes = 64;      // files one top file may include in all
// Both markers are negative so that they cannot equal a ConfigSection value, which counts up from
// 0. They are kept apart because lines before the first header are each reported, while lines
// under an unknown header are skipped after one report.
constexpr int kSectionNone = -1;
constexpr int kSectionInvalid = -2;

bool s_keymap_migrated;
bool s_deadzone_migrated;
bool s_rewind_keys;
// Set when a valid SourceP line is read, so that a source the player chose can be told from the
// default in source_p.
bool s_source_seen[8];
// ApplyDefaults does not touch this, so the seat count survives a new read of the main file.
int s_pad_seats = 2;
// This copy and the next mean something only while s_have_local is true; the getters return null
// until then.
Config s_before_local;
Config s_after_local;
bool s_have_local;
// Every shader text ever set, so a pointer handed out stays valid.
std::forward_list<std::string> s_texts;

// What a setting missing from config.ini reads as: the value a fresh
// config.ini (kDefaultConfigIniContent) holds for it, so a file without a
// section and "Restore Defaults" (ConfigDefaultValues) play as the first run.
void ApplyDefaults() {
  // Value initialisation zeroes the record first, so only defaults other than zero need a line
  // below. A setting added to Config starts as 0, false or null unless it is set here.
  g_config = Config{};
  g_config.enable_audio = true;
  g_config.vsync = 1;
  g_config.rewind_enabled = true;
  // -1 keeps "no line given" apart from an explicit off, which Diagnostics stores as 0.
  g_config.coverage_capture = -1;
  g_config.volume = 100;
  g_config.window_scale = 3;
  g_config.new_renderer = true;
  g_config.no_sprite_limits = true;
  g_config.audio_freq = 32000;
  g_config.audio_channels = 2;
  g_config.audio_samples = 512;
  g_config.enable_gamepad[0] = g_config.enable_gamepad[1] = true;
  g_config.source_p[0] = 1;
  g_config.gamepad_deadzone = 3277;
  g_config.rewind_depth = 60;
  g_config.rewind_interval = 6;
  g_config.enable_snes9x_oracle = true;
  // The flags describe lines read into the record, so they are cleared along with it.
  std::memset(s_source_seen, 0, sizeof s_source_seen);
}

// strtol semantics: leading blanks and a sign, digits as far as they go.
long Integer(const char *value) { return std::strtol(value, nullptr, 10); }

// Parses into a local first, so a value that is not understood leaves the field as it was and the
// caller can report the line.
bool Bool(const char *value, bool *field) {
  bool b;
  if (!ParseBool(value, &b)) return false;
  *field = b;
  return true;
}

// A value written in double quotes (to keep a "#" or blanks) loses them.
const char *Unquote(char *value) {
  // The closing quote is overwritten in place, so value must be writable, and the result points
  // into the same buffer. A lone quote character has length 1 and stays as it is.
  size_t n = std::strlen(value);
  if (n >= 2 && value[0] == '"' && value[n - 1] == '"') {
    value[n - 1] = 0;
    return value + 1;
  }
  return value;
}

// Text too long for the field is cut and still terminated: a 64-byte field keeps at most 63 bytes.
// The copy is needed because value lies in the file buffer, which is freed after the read.
void CopyText(char *field, size_t size, char *value) {
  std::snprintf(field, size, "%s", Unquote(value));
}

// The adaptive spellings are matched first because ParseBool can only tell on from off, and its
// result is stored as 1 or 0.
bool VSync(const char *value) {
  if (StringEqualsNoCase(value, "adaptive") || std::strcmp(value, "2") == 0) {
    g_config.vsync = 2;
    return true;
  }
  bool b;
  if (!ParseBool(value, &b)) return false;
  g_config.vsync = b ? 1 : 0;
  return true;
}

// Takes "Auto" or width, x, height: "1280x720" is split at the x into 1280 and 720. The two fields
// are written only after both numbers pass, so a refused value leaves the former size whole.
bool WindowSize(char *value) {
  if (StringEqualsNoCase(value, "Auto")) {
    g_config.window_width = g_config.window_height = 0;
    return true;
  }
  char *cursor = value;
  char *width = NextDelim(&cursor, 'x');
  if (!cursor) return false;
  while (*cursor == ' ' || *cursor == '\t') cursor++;
  // The height must start with a digit, so "800x" and "800x-5" are refused here before any
  // conversion.
  if (!(*cursor >= '0' && *cursor <= '9')) return false;
  // A size no window can have is refused (the line is named); one larger than
  // the display is fitted to it when the window opens.
  const long w = std::strtol(width, nullptr, 10), h = std::strtol(cursor, nullptr, 10);
  if (w < 1 || h < 1) return false;
  // The cap is applied while the number is still a long, so the conversion to int cannot overflow
  // where long is the wider type.
  g_config.window_width = int(std::min(w, 1000000L));
  g_config.window_height = int(std::min(h, 1000000L));
  return true;
}

// The player number of "<prefix><digit>" with nothing after the digit, or -1.
int KeyDigit(const char *key, const char *prefix) {
  // "SourceP3" with the prefix "SourceP" gives 3, while "SourceP12" gives -1 because a character
  // follows the first digit. A 0 can come back, so callers check for 1 to 8 before they index with
  // n - 1.
  const char *rest = StringStartsWithNoCase(key, prefix);
  if (!rest || rest[0] < '0' || rest[0] > '9' || rest[1] != 0) return -1;
  return rest[0] - '0';
}

bool IsKey(const char *key, const char *name) { return StringEqualsNoCase(key, name); }

// Returns false for an unknown key or a refused value, which makes the reader report the line. The
// comma expressions store a value and then yield true, so those keys accept whatever text they are
// given.
bool Graphics(const char *key, char *value) {
  if (IsKey(key, "FrameBlend")) return Bool(value, &g_config.frame_blend);
  if (IsKey(key, "NewRenderer")) return Bool(value, &g_config.new_renderer);
  if (IsKey(key, "IgnoreAspectRatio")) return Bool(value, &g_config.ignore_aspect_ratio);
  if (IsKey(key, "LinearFiltering")) return Bool(value, &g_config.linear_filtering);
  if (IsKey(key, "NoSpriteLimits")) return Bool(value, &g_config.no_sprite_limits);
  if (IsKey(key, "Widescreen")) return Bool(value, &g_config.widescreen);
  if (IsKey(key, "VSync")) return VSync(value);
  if (IsKey(key, "Renderer")) return CopyText(g_config.renderer, sizeof g_config.renderer, value), true;
  if (IsKey(key, "WindowSize")) return WindowSize(value);
  if (IsKey(key, "DisplayAspect")) return SnesDisplayAspect_Parse(value);
  if (IsKey(key, "Fullscreen")) return g_config.fullscreen = uint8_t(Integer(value)), true;
  if (IsKey(key, "WindowScale")) {
    // A negative scale is no scale (it read as 251, the largest window);
    // start-up caps a large one at 10.
    const long scale = Integer(value);
    if (scale < 0) return false;
    // Limited to what the 8-bit field can hold before the cast: 300 is stored as 255 and does not
    // wrap to 44.
    g_config.window_scale = uint8_t(std::min(scale, 255L));
    return true;
  }
  if (IsKey(key, "OutputMethod")) {
    // Text other than the two names tested selects plain SDL, so this key never causes a reported
    // line.
    g_config.output_method = StringEqualsNoCase(value, "SDL-Software") ? kOutputSdlSoftware
                             : StringEqualsNoCase(value, "OpenGL")     ? kOutputOpenGl
                                                                       : kOutputSdl;
    return true;
  }
  // The path still lies in the file buffer here; ConfigSetShader makes the copy that outlives it.
  // An empty value clears the shader.
  if (IsKey(key, "Shader")) return ConfigSetShader(Unquote(value)), true;
  return false;
}

bool Sound(const char *key, char *value) {
  if (IsKey(key, "Volume")) {
    // Out-of-range numbers are pulled to the nearest end and not refused: -5 becomes 0 and 250
    // becomes 100.
    long v = Integer(value);
    g_config.volume = int32_t(v < 0 ? 0 : v > 100 ? 100 : v);
    return true;
  }
  if (IsKey(key, "EnableAudio")) return Bool(value, &g_config.enable_audio);
  if (IsKey(key, "AudioFreq")) return g_config.audio_freq = uint16_t(Integer(value)), true;
  if (IsKey(key, "AudioChannels")) return g_config.audio_channels = uint8_t(Integer(value)), true;
  if (IsKey(key, "AudioSamples")) return g_config.audio_samples = uint16_t(Integer(value)), true;
  return false;
}

bool General(const char *key, char *value) {
  if (IsKey(key, "RunAhead")) return g_config.run_ahead = int32_t(Integer(value)), true;
  if (IsKey(key, "Autosave")) return g_config.autosave = Integer(value) != 0, true;
  if (IsKey(key, "DisplayPerfInTitle")) return Bool(value, &g_config.display_perf_in_title);
  if (IsKey(key, "DisableFrameDelay")) return Bool(value, &g_config.disable_frame_delay);
  if (IsKey(key, "EnableSnes9xOracle")) return Bool(value, &g_config.enable_snes9x_oracle);
  if (IsKey(key, "SkipLauncher")) return Bool(value, &g_config.skip_launcher);
  return false;
}

// The numbered switches and the dead zone are tried first, and what remains is looked up as a
// binding name. "EnableGamepad9" fails the range test and so ends up in that lookup.
bool GamepadMap(const char *key, char *value) {
  int n = KeyDigit(key, "EnableGamepad");
  if (n >= 1 && n <= 8) return Bool(value, &g_config.enable_gamepad[n - 1]);
  if (IsKey(key, "GamepadDeadzone")) {
    long v = Integer(value);
    if (v == 10000) {  // the former default (30%) becomes today's 10%
      v = 3277;
      // Records that the value was replaced while reading, so ConfigDeadzoneMigrated can tell
      // callers that the file still holds the former number.
      s_deadzone_migrated = true;
    }
    g_config.gamepad_deadzone = int32_t(v);
    return true;
  }
  int name = FindKeyNameId(key);
  if (name < 0) return false;
  GamepadMapParseBinding(name, value);
  return true;
}

// The return value differs from the sections above: an unknown key counts as accepted, so it is
// not reported. Only a SourceP1 to SourceP8 value outside 0 to 2 gives false.
bool Controller(const char *key, char *value) {
  if (IsKey(key, "RewindGesture"))
    return CopyText(g_config.rewind_gesture, sizeof g_config.rewind_gesture, value), true;
  if (IsKey(key, "LauncherGesture"))
    return CopyText(g_config.launcher_gesture, sizeof g_config.launcher_gesture, value), true;
  int n = KeyDigit(key, "SourceP");
  if (n >= 1 && n <= 8) {
    long v = Integer(value);
    if (v < 0 || v > 2) return false;
    g_config.source_p[n - 1] = int32_t(v);
    // Reached only after the range check, so a refused value neither changes the source nor marks
    // it as given.
    s_source_seen[n - 1] = true;
  }
  return true;  // other keys (a ninth player's source too) are accepted and ignored
}

// Several keys write the same fields as [Graphics] or [General], for example LinearFilter here and
// LinearFiltering there. Whichever line is read last wins. Unknown keys are accepted silently.
bool Video(const char *key, char *value) {
  if (IsKey(key, "FrameBlend")) return Bool(value, &g_config.frame_blend);
  if (IsKey(key, "VSync")) return VSync(value);
  if (IsKey(key, "Renderer")) return CopyText(g_config.renderer, sizeof g_config.renderer, value), true;
  if (IsKey(key, "LinearFilter")) return Bool(value, &g_config.linear_filtering);
  if (IsKey(key, "RunAhead")) return g_config.run_ahead = int32_t(Integer(value)), true;
  return true;
}

bool Rewind(const char *key, char *value) {
  if (IsKey(key, "Enabled")) return Bool(value, &g_config.rewind_enabled);
  if (IsKey(key, "Depth")) return g_config.rewind_depth = int32_t(Integer(value)), true;
  if (IsKey(key, "Interval")) return g_config.rewind_interval = int32_t(Integer(value)), true;
  return true;
}

// The value is parsed before the key is looked at, which works because both keys are switches; a
// key that takes a number or text would need its own test ahead of this.
bool Diagnostics(const char *key, char *value) {
  bool b;
  if (!ParseBool(value, &b)) return false;
  if (IsKey(key, "ExposeCoverageMod")) return g_config.expose_coverage_mod = b, true;
  if (IsKey(key, "CoverageCapture")) return g_config.coverage_capture = b ? 1 : 0, true;
  return false;
}

// Apart from the [Controller. prefix, the whole line must equal a header, ignoring case.
// "[Controller]" is found in the table, so the prefix test only has to catch device sections such
// as "[Controller.abc]".
int SectionFromHeader(const char *line) {
  static const struct {
    const char *header;
    int section;
  } kHeaders[] = {
      {"[KeyMap]", kConfigSectionKeyMap},         {"[Graphics]", kConfigSectionGraphics},
      {"[Sound]", kConfigSectionSound},           {"[General]", kConfigSectionGeneral},
      {"[Features]", kConfigSectionFeatures},     {"[GamepadMap]", kConfigSectionGamepadMap},
      {"[Netplay]", kConfigSectionNetplay},       {"[Controller]", kConfigSectionController},
      {"[Video]", kConfigSectionVideo},           {"[Emulation]", kConfigSectionVideo},
      {"[Rewind]", kConfigSectionRewind},         {"[Diagnostics]", kConfigSectionDiagnostics},
  };
  for (const auto &h : kHeaders)
    if (StringEqualsNoCase(line, h.header)) return h.section;
  if (StringStartsWithNoCase(line, "[Controller.")) return kConfigSectionControllerDevice;
  return kSectionInvalid;
}

// Accepts a leading slash of either kind or a drive letter. Setting bit 0x20 folds upper case to
// lower, so 'C' (0x43) becomes 'c' (0x63). path[1] is read only after path[0] proved to be a
// letter, so an empty path is not read past its end.
bool IsAbsolute(const char *path) {
  return path[0] == '/' || path[0] == '\\' ||
         (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':');
}

// The files of one top file's include tree: those open now and those read
// already (each is read once, so a file including itself or its siblings
// several times cannot multiply the work), and the number of includes met.
struct IncludeWalk {
  // open works as a stack of the files being read, while seen only grows until the next top file
  // starts a new walk.
  std::vector<std::string> open, seen;
  int count = 0;
  bool capped = false;
};
IncludeWalk s_walk;

// The name that tells two paths of one file apart: its real path when it has one.
std::string FileIdentity(const char *path) {
  // realpath resolves links and dot parts, so "a.ini" and "./a.ini" get one identity. It allocates
  // its result, hence the free; on failure it gives null, the path as written is used, and freeing
  // null does nothing.
  char *real = realpath(path, nullptr);
  std::string id = real ? real : path;
  std::free(real);
  return id;
}

bool Listed(const std::vector<std::string> &list, const std::string &id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Resolves the name, decides whether the file may be read, and reads it one level deeper. A
// relative name is resolved against the path of the including file, not the working directory.
void Include(const char *from, int depth, char *rest) {
  char *cursor = rest;
  const char *name = NextPossiblyQuotedString(&cursor);
  char *resolved = IsAbsolute(name) ? strdup(name) : ReplaceFilenameWithNewPath(from, name);
  if (!resolved) return;
  // The top file has depth 0. A file at depth 10 may still include one at depth 11, but the
  // includes of that one are refused.
  bool follow = depth < kMaxIncludeDepth + 1;
  if (follow) {
    const std::string id = FileIdentity(resolved);
    follow = !Listed(s_walk.open, id) && !Listed(s_walk.seen, id);
  }
  // The count rises only for files that passed the tests above, so repeated includes do not use up
  // the limit. The 65th new file trips it, and capped keeps the warning to one per tree.
  if (follow && ++s_walk.count > kMaxIncludes) {
    if (!s_walk.capped) std::fprintf(stderr, "Warning: more than %d included files; the rest are not read\n", kMaxIncludes);
    s_walk.capped = true;
    follow = false;
  }
  // A refused include takes the same warning as an unreadable one, because the test stops before
  // the read. Reading goes on in the including file either way.
  if (!follow || !ParseOneConfigFile(resolved, depth + 1))
    std::fprintf(stderr, "Warning: Unable to read %s\n", resolved);
  std::free(resolved);
}

// Compares only the part after the last slash or backslash, ignoring case, so the file is
// recognised in whatever folder it lies.
bool IsLocalFile(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return StringEqualsNoCase(base, "config.local.ini");
}

}  // namespace

// The single entry for applying a setting, shared by the full read and ReloadSection. value must
// be writable, since parsers such as Unquote cut it in place.
extern "C" bool HandleIniConfig(int section, const char *key, char *value) {
  if (!key || !value) return false;
  switch (section) {
    case kConfigSectionGeneral: return General(key, value);
    case kConfigSectionGraphics: return Graphics(key, value);
    case kConfigSectionSound: return Sound(key, value);
    case kConfigSectionKeyMap: {
      int name = FindKeyNameId(key);
      if (name < 0) return false;
      KeyMapParseBinding(name, value);
      return true;
    }
    // No key is known in this section, so each of its lines is reported, unlike a [Controller.x]
    // section, whose lines are accepted and dropped.
    case kConfigSectionFeatures: return false;
    case kConfigSectionGamepadMap: return GamepadMap(key, value);
    case kConfigSectionNetplay:
      if (!IsKey(key, "PlayerName")) return false;
      CopyText(g_config.player_name, sizeof g_config.player_name, value);
      return true;
    case kConfigSectionController: return Controller(key, value);
    case kConfigSectionControllerDevice: return true;
    case kConfigSectionVideo: return Video(key, value);
    case kConfigSectionRewind: return Rewind(key, value);
    case kConfigSectionDiagnostics: return Diagnostics(key, value);
    default: return false;
  }
}

namespace {

// Lines of a damaged file said one by one before the rest are only counted.
constexpr int kLineProblemsShown = 20;
// Counted over a top file and its includes together; ParseConfigFile clears it before each read,
// along with s_binary_files.
int s_line_problems = 0;
int s_binary_files = 0;

// One line that was not understood, said as printable text (a file of random
// bytes would otherwise put control characters on the terminal).
void LineProblem(const char *path, int line_no, const char *what, const char *line, const char *after) {
  // The count rises before the limit is tested, so it stays exact after printing stops. With 23
  // bad lines, 20 are printed and ParseConfigFile reports 3 more.
  if (++s_line_problems > kLineProblemsShown) return;
  char shown[120];
  printable_copy(shown, sizeof shown, line);
  warning_line("%s:%d: %s%s%s", path, line_no, what, shown, after);
}

// The file's name without its folders, as the window says it.
const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

extern "C" bool ParseOneConfigFile(const char *path, int depth) {
  size_t length = 0;
  // The buffer is owned here and cut in place by the line and key splitting. Pointers into it end
  // with the free below, so a parser must copy text that it keeps.
  char *text = reinterpret_cast<char *>(ReadWholeFile(path, &length));
  if (!text) return false;
  // A NUL byte never belongs to a settings file: such a file (random bytes,
  // another program's data) is not read at all rather than read up to it.
  if (std::memchr(text, 0, length)) {
    std::free(text);
    // The file was readable, so the result is true and the caller does not also say that it could
    // not be read; this counter carries the news to ParseConfigFile instead.
    ++s_binary_files;
    warning_line("%s is not a settings file (it holds binary data); it was not read", path);
    return true;
  }
  // Only a top file starts a new walk; an include must keep the lists and the count of the tree it
  // belongs to.
  if (depth == 0) s_walk = IncludeWalk{};
  const std::string id = FileIdentity(path);
  s_walk.open.push_back(id);
  s_walk.seen.push_back(id);
  // The section is local to this call. An included file therefore needs a header of its own, and
  // the including file continues in its former section afterwards.
  int section = kSectionNone;
  int line_no = 0;
  char *cursor = text;
  while (char *line = NextLineStripCommentsKeepQuoted(&cursor)) {
    // Counted before blank lines are skipped, so reported numbers match those in an editor.
    line_no++;
    if (!*line) continue;
    // Tested before the section rules, so an include works above the first header and under an
    // unknown one.
    if (char *rest = const_cast<char *>(SkipPrefix(line, "!include "))) {
      Include(path, depth, rest);
      continue;
    }
    if (line[0] == '[') {
      section = SectionFromHeader(line);
      if (section == kSectionInvalid) LineProblem(path, line_no, "Invalid .ini section ", line, "");
      continue;
    }
    if (section == kSectionInvalid) continue;
    if (section == kSectionNone) {
      LineProblem(path, line_no, "Expecting [section]", "", "");
      continue;
    }
    // After the split, line holds only the key, which is why it is passed as the key below.
    char *value = SplitKeyValue(line);
    if (!value) {
      LineProblem(path, line_no, "Expecting 'key=value'", "", "");
      continue;
    }
    if (!HandleIniConfig(section, line, value)) LineProblem(path, line_no, "Can't parse '", line, "'");
  }
  std::free(text);
  // Only open is popped; the entry in seen stays, so a later include of this file in the same tree
  // is refused.
  s_walk.open.pop_back();
  return true;
}

// Chooses the starting record, reads the tree, sums up the problems in at most one player notice,
// and then fills in default bindings.
extern "C" void ParseConfigFile(const char *path) {
  const char *file = path ? path : "config.ini";
  const bool local = IsLocalFile(file);
  if (local) {
    s_before_local = g_config;
  } else {
    ApplyDefaults();
  }
  s_line_problems = s_binary_files = 0;
  // Cleared so that a code left by an earlier call cannot decide which of the two messages below
  // is given.
  errno = 0;
  if (!ParseOneConfigFile(file, 0)) {
    // A missing file is the first start; anything else the player must hear of.
    if (errno == ENOENT || errno == 0) warning_line("Warning: Unable to read config file %s", file);
    else player_notice("%s cannot be read (%s); defaults used", BaseName(file), RegularFileReason(errno));
  } else if (s_binary_files > 0) {
    player_notice("%s is not a settings file; defaults used", BaseName(file));
  } else if (s_line_problems > 0) {
    if (s_line_problems > kLineProblemsShown)
      warning_line("%s: %d more lines not understood", file, s_line_problems - kLineProblemsShown);
    player_notice("%s: %d lines not understood; defaults kept", BaseName(file), s_line_problems);
  }
  if (local) {
    s_after_local = g_config;
    s_have_local = true;
  }
  // Reached even when the file could not be read, so a first start without config.ini still gets
  // its default keys and controls.
  AddDefaultKeyBindings();
  AddDefaultGamepadControls();
}

// The caller must pass a header and a section that belong together, since the header only selects
// lines and section selects the parser. Defaults are not applied first, so a setting whose line
// was deleted from the file keeps its current value.
extern "C" void ReloadSection(const char *path, const char *header, int section, bool skip_pad_settings) {
  const char *files[2] = {path ? path : "config.ini", "config.local.ini"};
  for (const char *file : files) {
    char *text = reinterpret_cast<char *>(ReadWholeFile(file, nullptr));
    if (!text) continue;
    // Starts false for each file, so a section left open at the end of the first cannot run on
    // into the second. A header that appears twice in a file is applied both times.
    bool inside = false;
    char *cursor = text;
    while (char *line = NextLineStripCommentsKeepQuoted(&cursor)) {
      if (line[0] == '[') {
        inside = StringEqualsNoCase(line, header);
        continue;
      }
      if (!inside) continue;
      char *value = SplitKeyValue(line);
      // Lines without a value, blank lines among them, are passed over silently here.
      if (!value) continue;
      if (skip_pad_settings &&
          (IsKey(line, "EnableGamepad1") || IsKey(line, "EnableGamepad2") || IsKey(line, "GamepadDeadzone")))
        continue;
      HandleIniConfig(section, line, value);
    }
    std::free(text);
  }
}

// The row number is the stored value, so "SquarePixels" in row 1 sets display_aspect to 1. Moving
// a row would change what existing settings mean.
extern "C" bool SnesDisplayAspect_Parse(const char *text) {
  static const char *const kNames[3][3] = {
      {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
  if (!text) return false;
  for (int v = 0; v < 3; v++)
    for (const char *name : kNames[v])
      if (StringEqualsNoCase(text, name)) {
        g_config.display_aspect = uint8_t(v);
        return true;
      }
  return false;
}

extern "C" void ConfigSetShader(const char *path) {
  if (!path || !*path) {
    g_config.shader = nullptr;
    return;
  }
  // Setting the current path again adds no copy. Only the current one is compared, so switching
  // from A to B and back to A stores A twice.
  if (g_config.shader && std::strcmp(g_config.shader, path) == 0) return;
  // A forward_list never moves its elements when it grows, so earlier c_str pointers stay valid; a
  // vector could move short strings and break them. The path is copied before the pointer changes.
  s_texts.emplace_front(path);
  g_config.shader = s_texts.front().c_str();
}

extern "C" bool ConfigKeyMapMigrated(void) { return s_keymap_migrated; }
extern "C" bool ConfigDeadzoneMigrated(void) { return s_deadzone_migrated; }
extern "C" void ConfigNoteKeyMapMigrated(void) { s_keymap_migrated = true; }

extern "C" void ConfigSetPadSeats(int seats) { s_pad_seats = seats < 3 ? 2 : seats > 8 ? 8 : seats; }
extern "C" int ConfigPadSeats(void) { return s_pad_seats; }
extern "C" void ConfigEnableRewindKeys(void) { s_rewind_keys = true; }
extern "C" bool ConfigRewindKeysEnabled(void) { return s_rewind_keys; }
extern "C" Config ConfigDefaultValues(void) {
  // ApplyDefaults writes straight into g_config and s_source_seen, so both are saved, overwritten,
  // read and put back. Other state that ApplyDefaults comes to write must be saved here as well.
  const Config saved = g_config;
  bool seen[8];
  std::memcpy(seen, s_source_seen, sizeof seen);
  ApplyDefaults();
  const Config defaults = g_config;
  g_config = saved;
  std::memcpy(s_source_seen, seen, sizeof seen);
  return defaults;
}

// Player 1 has source 1 by default without this being true; only a line that was read sets the
// flag.
extern "C" bool ConfigHasPlayerSource(int index) { return index >= 0 && index < 8 && s_source_seen[index]; }

// The pointer refers to a static record that the next read of a local file overwrites, so a caller
// that needs the old values must copy them.
extern "C" const Config *ConfigBeforeLocal(void) { return s_have_local ? &s_before_local : nullptr; }
extern "C" const Config *ConfigAfterLocal(void) { return s_have_local ? &s_after_local : nullptr; }

extern "C" void ConfigResetForTests(void) {
  // This gives the zeroed record of program load, not the defaults: volume is 0 until
  // ParseConfigFile reads a main file. s_texts is kept, so shader pointers handed out earlier
  // remain valid.
  g_config = Config{};
  s_keymap_migrated = s_deadzone_migrated = s_rewind_keys = false;
  std::memset(s_source_seen, 0, sizeof s_source_seen);
  s_pad_seats = 2;
  s_have_local = false;
  KeyMapResetForTests();
  GamepadMapResetForTests();
}
