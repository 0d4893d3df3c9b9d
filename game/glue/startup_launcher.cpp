#include "game/glue/startup_launcher.h"

#include <cstdlib>
#include <cstring>

#include "host/desktop_game.h"
#include "host/paths.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "rebuild/codegen_wiring.h"

namespace {

bool has_arg(int argc, char **argv, const char *flag) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

bool hex_digest(const char *hex, uint8_t out[32]) {
  if (!hex || std::strlen(hex) != 64) return false;
  for (int i = 0; i < 32; i++) {
    char b[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end;
    out[i] = uint8_t(std::strtoul(b, &end, 16));
    if (*end) return false;
  }
  return true;
}

// The first argument that is not an option: the ROM the player gave.
const char *rom_argument(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (argv[i][0] != '-') return argv[i];
  return "";
}

}  // namespace

int tnd_startup_launcher(const DesktopGameDescriptor *game, bool setup_form, int argc, char **argv,
                         std::string *rom_out) {
  rom_out->clear();
  const char *driver = std::getenv("SDL_VIDEODRIVER");
  const char *no = std::getenv("QUILLON_NO_LAUNCHER");
  if (has_arg(argc, argv, "--no-launcher") || (no && *no) || (driver && std::strcmp(driver, "dummy") == 0))
    return -1;
  if (!setup_form && !has_arg(argc, argv, "--launcher")) return -1;
  // The launcher reads and writes rom.cfg and config.ini where the game does:
  // the folder the host anchors to.
  quillon_anchor_to_exe_dir();

  static RecompLauncherCConfig config{};
  static uint8_t sha[1][32];
  config.title = game->display_name;
  config.subtitle = "(USA)";
  config.console_name = "SUPER NINTENDO";
  config.version_text = game->version;
  config.players = 2;
  if (hex_digest(game->rom_sha256, sha[0])) {
    config.rom_sha256 = sha;
    config.rom_sha256_count = 1;
  }
  if (game->rom_crc32 && std::strlen(game->rom_crc32) == 8) {
    config.rom_crc32 = uint32_t(std::strtoul(game->rom_crc32, nullptr, 16));
    config.rom_crc32_given = 1;
  }
  if (!config.rom_sha256_count && !config.rom_crc32_given)
    config.unverified_note =
        "This build does not carry the expected digests (SHA-256 and CRC-32) of the game's ROM, so it cannot check "
        "that this file is the right dump. You can still generate: the program is made for this exact file and "
        "accepts only it afterwards. To have your dump checked first, write its digests into rom_identity.txt in "
        "the game's folder (lines \"sha256 = ...\" and \"crc32 = ...\") or set TND_ROM_SHA256 and "
        "TND_ROM_CRC32, then start setup again.";
  if (setup_form) {
    quillon_codegen_host_set_version(game->version);
    quillon_codegen_host_offer_progress_window(1);
    quillon_codegen_host_autowire(&config, game->display_name);  // may hand over and end the process
  }
  launcher_ui_install();
  static RecompLauncherCSettings settings{};
  char out[1024] = {};
  int32_t r = recomp_launcher_run_window(game->display_name, &settings, &config, nullptr, rom_argument(argc, argv),
                                         out, sizeof out);
  if (r == kLauncherActionRelaunch) quillon_codegen_host_relaunch_or_exit(out);
  if (r != kLauncherActionLaunch) return 0;
  if (setup_form) return 0;  // nothing to play in this form
  *rom_out = out;
  return -1;
}
