// The host's settings record g_config and its reader: config.ini beside the
// executable with "config.local.ini" read over it. The syntax: "#" comments
// (a value in double quotes keeps its "#"), [sections], key = value lines,
// and "!include path" lines nested up to 11 levels. Problems are reported on
// standard error with the file name and line, and the line is skipped.
// [KeyMap] and [GamepadMap] lines go to the binding tables (key_map.h,
// gamepad_map.h). Main thread only.
#pragma once
#include <cstdint>

extern "C" {

// OutputMethod in config.ini: how the picture reaches the window.
enum OutputMethod : uint8_t {
  kOutputSdl = 0,          // "SDL": SDL's renderer of choice
  kOutputSdlSoftware = 1,  // "SDL-Software"
  kOutputOpenGl = 2,       // "OpenGL": the only one with shaders and screenshots
};

struct Config {
  int32_t window_width;  // WindowSize; 0 by 0 is "Auto"
  int32_t window_height;
  bool new_renderer;
  bool ignore_aspect_ratio;
  uint8_t display_aspect;  // 0 = 4:3, 1 = 8:7, 2 = 1:1
  uint8_t fullscreen;      // 0 windowed, 1 desktop full screen, 2 with mode change
  uint8_t window_scale;
  bool enable_audio;
  bool linear_filtering;
  uint8_t output_method;  // an OutputMethod
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  bool autosave;
  bool no_sprite_limits;
  bool widescreen;
  bool display_perf_in_title;
  bool disable_frame_delay;
  bool skip_launcher;
  bool expose_coverage_mod;
  int32_t coverage_capture;  // -1 not set, 0 off, 1 on
  char player_name[64];
  char rewind_gesture[64];
  char launcher_gesture[64];
  bool frame_blend;
  uint8_t vsync;  // 0 off, 1 on, 2 adaptive
  bool rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer[32];  // empty: "auto"
  int32_t volume;     // 0 to 100
  bool enable_snes9x_oracle;
  const char *shader;  // null when none; lives for the process (ConfigSetShader)
  bool enable_gamepad[8];
  int32_t source_p[8];  // 0 none, 1 keyboard, 2 gamepad
  int32_t gamepad_deadzone;
};

extern Config g_config;

enum ConfigSection {
  kConfigSectionKeyMap,
  kConfigSectionGraphics,
  kConfigSectionSound,
  kConfigSectionGeneral,
  kConfigSectionFeatures,
  kConfigSectionGamepadMap,
  kConfigSectionNetplay,
  kConfigSectionController,
  kConfigSectionControllerDevice,  // "[Controller.anything]": accepted and ignored
  kConfigSectionVideo,             // [Video] and [Emulation]
  kConfigSectionRewind,
  kConfigSectionDiagnostics,
};

// The text written as config.ini on a first run (1,983 characters).
extern const char kDefaultConfigIniContent[];

// Reads a settings file (null: "config.ini"). The main file starts from the
// defaults; a file named "config.local.ini" only changes what it sets. Then
// adds the default keys and gamepad controls for what no file configured.
// An unreadable file is a warning only.
void ParseConfigFile(const char *path);
// Reads one file at include depth `depth`; false only when it cannot be read.
// Within one top file's tree (depth 0) a file is read once: an include of a
// file open or read already is not followed, nor are more than 64 includes.
bool ParseOneConfigFile(const char *path, int depth);
// Applies one key of one section; false when the key is not known there or its
// value does not parse (the setting is then unchanged). The value is cut in place.
bool HandleIniConfig(int section, const char *key, char *value);
// Applies every key of the section under `header` (such as "[KeyMap]") of
// `path` (null: "config.ini") and then of "config.local.ini", without
// following includes or reporting lines. With `skip_pad_settings`,
// EnableGamepad1, EnableGamepad2 and GamepadDeadzone are passed over.
void ReloadSection(const char *path, const char *header, int section, bool skip_pad_settings);
// "4:3"/"CRT"/"0", "8:7"/"SquarePixels"/"1", "1:1"/"SquareFrame"/"2" (any
// case) into display_aspect; false for anything else.
bool SnesDisplayAspect_Parse(const char *text);
// Sets the shader path (null or empty: none) as a copy that lives for the process.
void ConfigSetShader(const char *path);

// The reader's flags. The migrated flags are only ever set: the volume keys
// were rewritten from Shift+= / Shift+-, or GamepadDeadzone was the former
// default 10000.
bool ConfigKeyMapMigrated(void);
bool ConfigDeadzoneMigrated(void);
void ConfigNoteKeyMapMigrated(void);
// Players that get default gamepad controls: 2 to 8 (below 3 gives 2).
void ConfigSetPadSeats(int seats);
int ConfigPadSeats(void);
// The [Rewind] keys are written back only once the game asked for them.
void ConfigEnableRewindKeys(void);
bool ConfigRewindKeysEnabled(void);
// Whether SourceP<index+1> was read; false for an index outside 0 to 7.
bool ConfigHasPlayerSource(int index);
// The settings a config.ini without lines gives (g_config is left as it is).
Config ConfigDefaultValues(void);

// The record as it stood before and after "config.local.ini" was read over
// the main file; null when no such file was read. The writer uses them to
// keep values that only the local file gives out of config.ini.
const Config *ConfigBeforeLocal(void);
const Config *ConfigAfterLocal(void);

// Back to the state at load: record, flags and both binding tables (tests).
void ConfigResetForTests(void);

}  // extern "C"
