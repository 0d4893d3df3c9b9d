// The features page in a real launcher window over a fake provider with
// every kind of detail: tiers, a camera feature, files, validation findings
// and options in sections; a hidden feature stays out of the list. The
// screenshots stay in the test folder for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_shell_model.h"
#include "launcher_fake_mod_provider.h"
#include "launcher_fake_shell_model.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::WorkDir;
using launcher_test::WriteFile;

// Both texts go in with strcpy and no length check, so a caller must pass strings that fit the
// struct's fixed arrays.
RecompLauncherCModChoice choice(const char *value, const char *label) {
  RecompLauncherCModChoice c{};
  std::strcpy(c.value, value);
  std::strcpy(c.label, label);
  return c;
}

// Fills the fake provider and the launcher config before each test. config_ keeps raw pointers
// into fake_ and config_path_, so both are members and must stay unchanged while run() has a
// window open.
class ModFeaturesWindow : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    use_headless_sdl();
    // In this fixture each change to the environment is followed by env_switch_reset(), in SetUp,
    // run() and TearDown alike; keep the two in that order when adding a variable.
    unsetenv("RUV_SMOKE_FRAMES");
    env_switch_reset();
    launcher_ui_install();
    fake_.make();
    FakeModFeature hud;
    hud.package_id = "tindral.hud";
    hud.package_name = "Widescreen HUD";
    hud.version = "1.2.0";
    hud.id = "wide";
    hud.name = "Wide status bar";
    hud.group = "Display";
    hud.author = "Ana Ferreira and Tomas K.";
    hud.description = "Moves the status bar to the screen edges so the wider picture stays clear.";
    hud.source_url = "https://example.org/hud";
    hud.tier = 1;
    hud.enabled = 1;
    hud.camera = 1;
    hud.status = "Enabled";
    RecompLauncherCModOption side = fake_option("side", "HUD placement", 1, "edges");
    // The option carries just the count; the two choices themselves stand in hud.choices below.
    // The count and that list must be changed together.
    side.choice_count = 2;
    std::strcpy(side.group, "Layout");
    RecompLauncherCModOption scale = fake_option("scale", "HUD scale (%)", 2, "100", 50, 200, 10);
    std::strcpy(scale.group, "Layout");
    RecompLauncherCModOption timer = fake_option("timer", "Show stage timer", 0, "true");
    std::strcpy(timer.group, "Extras");
    RecompLauncherCModOption caption = fake_option("caption", "Timer caption", 3, "TIME");
    std::strcpy(caption.group, "Extras");
    // Options of one group stand next to each other, side and scale in Layout and then timer and
    // caption in Extras, which makes two sections of two.
    hud.options = {side, scale, timer, caption};
    hud.choices = {choice("edges", "Screen edges"), choice("centre", "Centred")};
    FakeModFeature music;
    music.package_id = "tindral.music";
    music.package_name = "Orchestral score";
    music.version = "2.0";
    music.id = "score";
    music.name = "Orchestral score";
    music.group = "Audio";
    music.attention = 1;
    music.status = "Needs attention";
    RecompLauncherCModResource pack = fake_resource("pack", "Music pack", true, "*.msu");
    std::strcpy(pack.path, "/home/ana/music/tindral.msu");
    std::strcpy(pack.status, "Music pack found (48 tracks)");
    // The pack has a path, a status and the valid mark, while the extra folder gets a description
    // alone, so the page draws one file that is chosen and one that is not.
    pack.valid = 1;
    RecompLauncherCModResource extra = fake_resource("extra", "Extra tracks folder", false, "", "folder");
    std::strcpy(extra.description, "Songs for the bonus stages.");
    music.resources = {pack, extra};
    RecompLauncherCModDiagnostic d{};
    d.severity = 2;
    std::strcpy(d.message, "Competes with the chiptune score; switch one of them off.");
    // The feature named here is not in fake_.features, so the page has to show a finding whose
    // counterpart is missing from its list.
    std::strcpy(d.related_package_id, "tindral.chip");
    std::strcpy(d.related_feature_id, "chiptune");
    music.diagnostics = {d};
    FakeModFeature probe;
    probe.package_id = "tindral.dev";
    probe.id = "probe";
    probe.name = "Timing probe";
    probe.group = "Tools";
    probe.tier = 2;
    // Copied from probe, so package, group and tier are the same; the id, the name and the hidden
    // mark are what differ.
    FakeModFeature hidden = probe;
    hidden.id = "capture";
    hidden.name = "Coverage capture";
    hidden.hidden = 1;
    fake_.features = {hud, music, probe, hidden};

    // A file of 0x8000 = 32768 zero bytes, so that the path run() hands to the window exists.
    WriteFile(Path("game.sfc"), std::string(0x8000, '\0'));
    config_path_ = Path("config.ini");
    config_.title = "Test Game";
    config_.console_name = "SUPER NINTENDO";
    config_.config_path = config_path_.c_str();
    config_.mod_provider = &fake_.table;
  }
  // Takes back what SetUp and the run left in the process: the script variable, the installed
  // shell and model, and the key binds. The base class goes last here and first in SetUp.
  void TearDown() override {
    unsetenv("RUV_SCRIPT");
    env_switch_reset();
    launcher_shell_install(nullptr);
    launcher_shell_model_install(nullptr);
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
  // The script reaches the window through RUV_SCRIPT, so it is set before the window starts. The
  // settings and the out buffer are dropped on return; a test judges the run by the action code,
  // the files and fake_.calls.
  int32_t run(const std::string &script) {
    setenv("RUV_SCRIPT", script.c_str(), 1);
    env_switch_reset();
    RecompLauncherCSettings settings{};
    char out[512] = {};
    return recomp_launcher_run_window("Launcher", &settings, &config_, nullptr, Path("game.sfc").c_str(), out,
                                      sizeof out);
  }
  static std::string shot(const char *name) {
#ifdef TINDRAL_TEST_OUTPUT_DIR
    const std::filesystem::path dir = TINDRAL_TEST_OUTPUT_DIR;
#else
    const std::filesystem::path dir = testing::TempDir();
#endif
    // Succeeds when the folder is already there, so each call may create it again.
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  FakeModProvider fake_;
  std::string config_path_;
  RecompLauncherCConfig config_{};
};

// The first shot is taken before the click and the second after it, so the two files show the
// panes of two different features. The script's own quit step ends the window, hence the expected
// action.
TEST_F(ModFeaturesWindow, TheDetailPaneShowsTiersCameraFilesFindingsAndOptions) {
  const std::string hud = shot("mod_features_hud.png"), music = shot("mod_features_music.png");
  // Without this, the exists checks at the end would pass on pictures left by an earlier run.
  std::remove(hud.c_str());
  std::remove(music.c_str());
  // At 1100 x 880 the first row of the list (the music feature, group Audio) is at (200, 327).
  EXPECT_EQ(run("wait:3;view:mods;wait:5;shot:" + hud + ";click:200,327;wait:4;shot:" + music + ";quit"),
            kLauncherActionQuit);
  EXPECT_TRUE(std::filesystem::exists(hud));
  EXPECT_TRUE(std::filesystem::exists(music));
  EXPECT_TRUE(fake_.calls.empty()) << "looking changes nothing";
}

}  // namespace
