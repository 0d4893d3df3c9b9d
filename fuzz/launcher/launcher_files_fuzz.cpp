// The launcher's files from the player's disk, the same bytes as each: its
// rows of config.ini, "launcher-window.ini", "moderation.ini", its
// "keybinds.ini", the game root's "rom_identity.txt" and "rom.cfg". Every one
// is read without a fault; and config.ini's reader and editor agree: after one
// row is changed and saved, reading the file gives the changed row and every
// other row as it was.
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the files the launcher's own writers
// make (window size, moderation list, key bindings) there. The files live in a private folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>


#include "fuzz/support/fuzz_files.h"
#include "game/glue/rom_identity_setting.h"
#include "host/base/paths.h"
#include "launcher/launcher_entry.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_records.h"
#include "launcher/model/launcher_settings.h"

namespace {

std::string g_dir, g_config;
RecompLauncherCConfig g_launcher{};

char *Field(RecompLauncherCSettings *s, const LauncherSettingRow &row) {
  return reinterpret_cast<char *>(s) + row.field_offset;
}
int32_t IntOf(RecompLauncherCSettings *s, const LauncherSettingRow &row) {
  int32_t v;
  std::memcpy(&v, Field(s, row), sizeof v);
  return v;
}

// Changes one row (picked by the input) and checks what reads back.
void EditOneRow(size_t pick) {
  RecompLauncherCSettings before{};
  launcher_settings_load(&before, &g_launcher);
  const LauncherSettingRow &row = kSettings[pick % kSettingsCount];
  RecompLauncherCSettings after = before;
  if (row.kind == kSettingText) {
    const char *text = std::strcmp(Field(&before, row), "fuzz") == 0 ? "fuzz 2" : "fuzz";
    std::snprintf(Field(&after, row), row.field_size, "%s", text);
  } else {
    const int32_t v = IntOf(&before, row) == row.min ? row.max : row.min;
    std::memcpy(Field(&after, row), &v, sizeof v);
  }
  launcher_settings_save(&after, &before, &g_launcher);
  RecompLauncherCSettings back = before;
  launcher_settings_load(&back, &g_launcher);
  for (const LauncherSettingRow &r : kSettings) {
    const bool same = r.kind == kSettingText ? std::strncmp(Field(&back, r), Field(&after, r), r.field_size) == 0
                                             : IntOf(&back, r) == IntOf(&after, r);
    if (!same) {
      std::fprintf(stderr, "launcher_files_fuzz: after saving [%s] %s, [%s] %s reads back otherwise\n", row.section,
                   row.key, r.section, r.key);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_dir = fuzz_support::TempDir("tindral_launcher_fuzz");
  g_config = g_dir + "/config.ini";
  g_launcher.console_name = "SUPER NINTENDO";
  g_launcher.config_path = g_config.c_str();
  g_launcher.shader_offered = g_launcher.display_aspect_offered = g_launcher.frame_blend_offered = 1;
  g_launcher.vsync_offered = g_launcher.renderer_offered = g_launcher.msu1_offered = 1;
  g_launcher.run_ahead_offered = g_launcher.rewind_offered = 1;
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    const std::string out = seeds;
    launcher_window_size_write(g_config.c_str(), 1280, 800);
    recomp_moderation_load(g_dir.c_str());
    recomp_moderation_set("peer-1", "Someone", 1);
    recomp_moderation_set("peer-2", "Other \"one\"", 2);
    recomp_moderation_reset();
    recompui_keybinds_init(g_config.c_str());  // no file yet: writes the defaults
    recompui_keybinds_reset();
    for (const char *name : {"launcher-window.ini", "moderation.ini", "keybinds.ini"}) {
      std::error_code ec;
      std::filesystem::copy_file(g_dir + "/" + name, out + "/" + name, ec);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (const char *name : {"/config.ini", "/launcher-window.ini", "/moderation.ini", "/keybinds.ini"})
    if (!fuzz_support::WriteFile(g_dir + name, data, size)) std::abort();
  EditOneRow(size);

  int32_t width, height;
  launcher_window_size_read(g_config.c_str(), &width, &height);
  recomp_moderation_load(g_dir.c_str());
  recomp_moderation_reset();
  recompui_keybinds_init(g_config.c_str());
  recompui_keybinds_reset();

  std::string text(reinterpret_cast<const char *>(data), size);
  char sha[65], crc[9], error[256];
  TindralParseIdentityText(text.data(), sha, crc, error, sizeof error);
  // rom.cfg: its first line is the remembered ROM path.
  std::string first(reinterpret_cast<const char *>(data), size);
  first = first.substr(0, first.find_first_of("\r\n"));
  char resolved[1024];
  quillon_resolve_stored_path(first.c_str(), resolved, sizeof resolved);
  return 0;
}
