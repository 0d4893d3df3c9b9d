// Opens the launcher window over a demonstration config, as a host would:
// the game card, the controller card, a battery save and a link, with the
// game file given on the command line (or none). For trying the launcher by
// hand and for scripted captures (RUV_SCRIPT). When the window closes it
// prints the model's game-file state and the run's action.
//   launcher_preview [--console=NAME] [--players=N] [--save-card] [--crc32=HEX] [--in-game] [--netplay] [--netplay-notice=TEXT] [ROM]
// --save-card lists the save card on the home page beside the controller card.
// --netplay offers online play through a table whose slots are all empty.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "launcher/launcher_model.h"

int main(int argc, char **argv) {
  const char *rom = "";
  bool save_card = false;
  RecompLauncherCConfig config{};
  config.title = "Tindral";
  config.console_name = "SUPER NINTENDO";
  config.subtitle = "(USA)";
  config.version_text = "preview";
  config.players = 2;
  config.sram_path = "preview.srm";
  static const RecompLauncherCLink links[] = {{"Project page", "https://example.org/", "Opens in your browser", 0}};
  config.links = links;
  config.link_count = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--crc32=", 8) == 0) {
      config.rom_crc32 = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 16));
      config.rom_crc32_given = 1;
    } else if (std::strcmp(argv[i], "--netplay") == 0 || std::strncmp(argv[i], "--netplay-notice=", 17) == 0) {
      static const RecompLauncherCNetplayCallbacks empty_table{};
      config.netplay_offered = 1;
      config.netplay = &empty_table;
      if (argv[i][9] == '-') config.netplay_notice = argv[i] + 17;
    } else if (std::strncmp(argv[i], "--console=", 10) == 0) {
      config.console_name = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--players=", 10) == 0) {
      config.players = std::atoi(argv[i] + 10);
    } else if (std::strcmp(argv[i], "--save-card") == 0) {
      save_card = true;
    } else if (std::strcmp(argv[i], "--in-game") == 0) {
      config.in_game = 1;
    } else if (std::strcmp(argv[i], "--all-rows") == 0) {
      // Every display and audio row a host can offer, to look at the full layout.
      config.renderer_offered = config.frame_blend_offered = config.run_ahead_offered = config.vsync_offered = 1;
      config.shader_offered = config.rewind_offered = config.scanlines_offered = config.msu1_offered = 1;
      config.aspect_mask = 6;
    } else {
      rom = argv[i];
    }
  }
  launcher_ui_install();
  RecompLauncherCSettings settings{};
  std::unique_ptr<LauncherModel> model(new LauncherModel);
  launcher_model_init(model.get(), &settings, &config, rom);
  // Only the file given here: the program's remembered game (rom.cfg beside it) is not the preview's.
  if (!rom[0]) launcher_model_set_rom(model.get(), "");
  static const char *const kHomeWithSave[] = {"game", "controller", "save", nullptr};
  LauncherSystemProfile profile = *model->profile;
  if (save_card) {
    profile.home_panels = kHomeWithSave;
    model->profile = &profile;
  }

  char headline[64];
  launcher_model_rom_headline(model.get(), headline, sizeof headline);
  std::printf("[preview] start headline=%s\n", headline);
  std::fflush(stdout);

  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, "Tindral launcher", 1100, 880)) return 1;
  launcher_platform_set_icon(&platform, asset("assets/img/icon.png").c_str());
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  const int32_t action = launcher_backend_run(&platform, model.get(), &theme);
  launcher_platform_close(&platform);

  launcher_model_rom_headline(model.get(), headline, sizeof headline);
  std::printf("[preview] rom_path=%s\n[preview] rom_name=%s\n[preview] headline=%s\n[preview] action=%d\n",
              model->rom_path, model->rom_name, headline, action);
  return 0;
}
