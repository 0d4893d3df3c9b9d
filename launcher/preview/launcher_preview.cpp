// Opens the launcher window over a demonstration config, as a host would:
// the game card, the controller card, a battery save and a link, with the
// game file given on the command line (or none). For trying the launcher by
// hand and for scripted captures (RUV_SCRIPT). When the window closes it
// prints the model's game-file state and the run's action.
//   launcher_preview [--console=NAME] [--players=N] [--save-card] [--crc32=HEX] [--in-game] [--netplay] [--netplay-notice=TEXT]
//                    [--mods] [--assist] [--credits] [--open=DIALOG] [ROM]
// --save-card lists the save card on the home page beside the controller card.
// --netplay offers online play through a table whose slots are all empty.
// --mods offers the ROM patch box and three installed mod packages (in memory).
// --assist offers Assist Tools with four bindable actions; --credits a credits
// text with emoji and flags. --open shows a dialog at start: skip, restore, name,
// bios, bios-play, pgo or fmv.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "launcher/model/launcher_model.h"
#include "launcher/preview/launcher_preview_mods.h"

int main(int argc, char **argv) {
  const char *rom = "";
  bool save_card = false;
  const char *open_dialog = "";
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
    } else if (std::strcmp(argv[i], "--mods") == 0) {
      config.mod_provider = launcher_preview_mod_provider();
      config.rom_patch_offered = 1;
      config.rom_patch_cache_dir = "patched";
    } else if (std::strcmp(argv[i], "--assist") == 0) {
      static const char *const kActions[] = {"Fast-forward", "Rewind", "Save state", "Load state"};
      static const int32_t kKeys[8] = {43, 42, 58, 61};  // Tab, Backspace, F1, F4
      static const int32_t kPad[8] = {10, 0, 1000 + (1 << 4) + (1 << 9), 0};  // a shoulder, none, Back + L
      config.assist_offered = 1;
      config.assist_labels = kActions;
      config.assist_count = 4;
      config.assist_default_keys = kKeys;
      config.assist_default_pad = kPad;
      config.fast_forward_min = 2;
      config.fast_forward_max = 8;
    } else if (std::strcmp(argv[i], "--credits") == 0) {
      config.credits_text =
          "Tindral runs from your own cartridge dump.\n\n"
          "Testers: Ana \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7  Kenji \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5  "
          "Bia \xF0\x9F\x87\xA7\xF0\x9F\x87\xB7  Ole \xF0\x9F\x87\xB3\xF0\x9F\x87\xB4\n"
          "Chat of the week: gg \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD that boss \xF0\x9F\x98\x80 "
          "1\xEF\xB8\x8F\xE2\x83\xA3 more run \xE2\x9D\xA4\xEF\xB8\x8F (plain \xE2\x9D\xA4) "
          "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
          "\xF0\x9F\x91\xA6 \xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";
    } else if (std::strncmp(argv[i], "--open=", 7) == 0) {
      open_dialog = argv[i] + 7;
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

  LauncherModel &mm = *model;
  if (std::strcmp(open_dialog, "skip") == 0) mm.confirm_skip_launcher = 1;
  if (std::strcmp(open_dialog, "restore") == 0) mm.confirm_restore_defaults = 1;
  if (std::strcmp(open_dialog, "name") == 0) mm.name_prompt_open = 1;
  if (std::strcmp(open_dialog, "bios") == 0) {
    mm.bios_confirm_switch = 1;
    std::snprintf(mm.bios_pending_path, sizeof mm.bios_pending_path, "%s", "/home/player/bios/retail-v3.bin");
  }
  if (std::strcmp(open_dialog, "bios-play") == 0) mm.bios_play_prompt = 1;
  if (std::strcmp(open_dialog, "pgo") == 0) mm.confirm_pgo = 1;
  if (std::strcmp(open_dialog, "fmv") == 0) mm.confirm_fmv_timing = 1;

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
  std::printf("[preview] skip_launcher=%d\n[preview] player_name=%s\n[preview] lobby_name=%s\n[preview] mod_notice=%s\n",
              model->settings.SkipLauncher, model->settings.netplay_name, model->np_room_name, model->mod_error_text);
  return 0;
}
