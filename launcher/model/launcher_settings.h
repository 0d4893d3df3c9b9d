// The launcher's own rows of config.ini (`kSettings`), their loader and saver,
// and the in-place ini editor that the saver and the binding files use.
//
// Rows load and save only for the console "SUPER NINTENDO": other consoles'
// launchers never touch config.ini this way. A row whose gate flag in the
// config is 0 is neither loaded nor saved.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

// Row kinds.
enum : int32_t {
  kSettingInt = 0,
  kSettingBool = 1,
  kSettingText = 2,
  kSettingOutputMethod = 3,
  kSettingVSync = 4,
  kSettingDisplayAspect = 5,
};

struct LauncherSettingRow {
  const char *section;
  const char *key;
  size_t field_offset;  // into RecompLauncherCSettings
  size_t field_size;    // bytes
  ptrdiff_t gate;       // offset of an int32 flag in RecompLauncherCConfig, or -1 for none
  int32_t kind;
  int32_t min;
  int32_t max;
};

constexpr int kSettingsCount = 26;
extern const LauncherSettingRow kSettings[kSettingsCount];

// 1 when config is given and its console_name is "SUPER NINTENDO" (any case).
int launcher_settings_supported(const RecompLauncherCConfig *config);
// Overwrites the snapshot fields of the rows found in config.ini (config_path,
// else "config.ini"). Bad values are ignored row by row; a key given twice
// takes its last value; a NUL byte ends its own line only; lines longer than
// 2,046 bytes and files over 4 MiB are not read.
void launcher_settings_load(RecompLauncherCSettings *settings, const RecompLauncherCConfig *config);
// Writes every row whose value in `current` differs from `baseline`, and the
// GamepadMap enable keys for changed sources.
void launcher_settings_save(const RecompLauncherCSettings *current, const RecompLauncherCSettings *baseline,
                            const RecompLauncherCConfig *config);
// Sets section/key to value in the ini file at path, keeping every other line.
// Lines read as launcher_settings_load reads them: the key's last occurrence
// in any section of that name is the one replaced; without one, a
// commented-out key of the first such section is taken back in place. Control bytes are
// dropped from the written texts so a value cannot add lines; the file is
// replaced through a temporary file. False when it could not be read whole or written.
bool launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);

// Names of the special kinds as written: output method 0 "SDL", 1
// "SDL-Software", 2 "OpenGL"; display aspect 0 "4:3", 1 "8:7", 2 "1:1" (the
// one meaning config.ini, the host and the launcher's labels share); vertical
// sync 2 "0", 3 "adaptive", any other "1". Out-of-range values give null.
const char *launcher_output_method_name(int32_t value);
const char *launcher_display_aspect_name(int32_t value);
const char *launcher_vsync_name(int32_t value);

}  // extern "C"
