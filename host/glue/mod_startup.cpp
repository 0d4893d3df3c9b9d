#include "host/glue/mod_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/paths.h"
#include "host/desktop_game.h"
#include "host/host_api.h"
#include "host/preloaded_packages.h"
#include "mods/mod_runtime_c.h"
#include "mods/netplay_mod_set.h"
#include "runtime/base/player_notice.h"

const SnesRomRevision *g_rom_catalog = nullptr;
int32_t g_rom_catalog_count = 0;
bool g_mods_ready = false;
char g_mod_state_path[1100] = "";

namespace {
char s_fallback_label[160];
SnesRomRevision *s_catalog = nullptr;
}  // namespace

extern "C" {

void HostPrepareRomCatalog(const DesktopGameDescriptor *game) {
  const int count = quillon_desktop_rom_catalog_count(game);
  std::free(s_catalog);
  s_catalog = static_cast<SnesRomRevision *>(std::calloc(size_t(count) + 1, sizeof(SnesRomRevision)));
  int n = 0;
  if (s_catalog) {
    for (int i = 0; i < count; i++) s_catalog[n++] = game->rom_catalog[i];
    const char *sha = game->rom_sha256;
    if (sha && std::strlen(sha) == 64 && snes_rom_revision_find_sha256(s_catalog, n, sha) < 0) {
      if (game->region && *game->region)
        std::snprintf(s_fallback_label, sizeof s_fallback_label, "%s (%s)", game->display_name, game->region);
      else
        std::snprintf(s_fallback_label, sizeof s_fallback_label, "%s", game->display_name);
      SnesRomRevision &extra = s_catalog[n++];
      extra.name = s_fallback_label;
      extra.sha256_hex = sha;
      extra.crc32_hex = game->rom_crc32;
    }
  }
  g_rom_catalog = s_catalog;
  g_rom_catalog_count = n;
  snes_mod_runtime_set_rom_catalog_c(g_rom_catalog, g_rom_catalog_count);
}

void HostStartModRuntime(const DesktopGameDescriptor *game, bool config_given) {
  g_mods_ready = false;
  if (!game->mod_game_id || !*game->mod_game_id) return;
  char folder[1024];
  if (config_given)
    std::snprintf(folder, sizeof folder, "mods/preloaded");
  else if (!quillon_exe_dir_path("mods/preloaded", folder, sizeof folder))
    return;
  const char *sha = game->rom_sha256 ? game->rom_sha256 : "";
  // The game's own packages, for the ROM this program was made for.
  char templates[1024];
  if (*sha && quillon_exe_dir_path("assets/mods", templates, sizeof templates))
    HostWritePreloadedPackages(templates, folder, game->mod_game_id, sha);
  if (snes_mod_runtime_initialize_c(folder, game->mod_game_id, sha)) {
    g_mods_ready = true;
    std::snprintf(g_mod_state_path, sizeof g_mod_state_path, "%s/state.toml", folder);
  } else {
    // The runtime leaves no reason when the target identity itself is refused.
    const char *why = snes_mod_runtime_last_error_c();
    std::printf("mods: unavailable: %s\n", *why ? why : "the game's expected ROM identity is not set");
  }
}

bool HostCommitMods(const char *rom_path) {
  if (!g_mods_ready) return true;
  if (snes_mod_runtime_commit_c(rom_path)) {
    // What the player must see (a music pack that cannot be used) goes on
    // screen as well as to the log.
    // What the game will run with, one line per feature that is on.
    char set[4096];
    snes_mod_runtime_effective_set_c(set, sizeof set);
    for (char *line = set; *line;) {
      char *end = std::strchr(line, '\n');
      if (end) *end = 0;
      if (std::strcmp(line, "(none)") != 0) std::printf("mods: enabled %s\n", line);
      if (!end) break;
      line = end + 1;
    }
    char notice[256];
    // One after the other in the window, each for as long as the others.
    while (snes_mod_runtime_take_notice_c(notice, sizeof notice)) {
      warning_line("mods: %s", notice);
      player_notice_keep(notice);
    }
    return true;
  }
  std::printf("mods: plan rejected: %s\n", snes_mod_runtime_last_error_c());
  return false;
}

void HostActivateMods(void) {
  if (g_mods_ready) snes_mod_runtime_activate_plugins_c();
}

}  // extern "C"
