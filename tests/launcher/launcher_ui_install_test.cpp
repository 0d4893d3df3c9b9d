// The launcher entry over the installed user interface, headless: a run that
// draws the main window over a real model and ends by the smoke-frame limit,
// and the picker self-test that ends the run before any window.
#include "launcher/launcher_imgui/launcher_ui_install.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_shell_model.h"
#include "launcher_fake_shell_model.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::WorkDir;
using launcher_test::WriteFile;

class UiInstall : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    use_headless_sdl();
    unsetenv("RUV_SCRIPT");
    setenv("RUV_SMOKE_FRAMES", "4", 1);
    env_switch_reset();
    launcher_ui_install();
    config_path_ = Path("config.ini");
    config_.title = "Test Game";
    config_.console_name = "SUPER NINTENDO";
    config_.config_path = config_path_.c_str();
  }
  void TearDown() override {
    unsetenv("RUV_SMOKE_FRAMES");
    unsetenv("RECOMP_UI_PICKER_SELFTEST");
    env_switch_reset();
    launcher_shell_install(nullptr);
    launcher_shell_model_install(nullptr);
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
  std::string config_path_;
  RecompLauncherCConfig config_{};
};

TEST_F(UiInstall, AWindowRunOverTheModelEndsAsAQuit) {
  WriteFile(Path("game.sfc"), std::string(0x8000, '\0'));
  RecompLauncherCSettings settings{};
  char out[512] = "unchanged";
  const int32_t r =
      recomp_launcher_run_window("Launcher", &settings, &config_, nullptr, Path("game.sfc").c_str(), out, sizeof out);
  EXPECT_EQ(r, kLauncherActionQuit);  // the smoke limit closes the window without a choice
  EXPECT_STREQ(out, "unchanged");
  EXPECT_TRUE(std::filesystem::exists(Path("launcher-window.ini")));
}

TEST_F(UiInstall, PickerSelfTestEndsTheRunWithoutAWindow) {
  LauncherNativeDialogs none{};
  none.available = [] { return false; };
  none.show = [](int32_t, const char *, const char *const *, int, const char *, std::string *) { return 0; };
  launcher_native_dialogs_install(&none);
  setenv("RECOMP_UI_PICKER_SELFTEST", "1", 1);
  env_switch_reset();
  RecompLauncherCSettings settings{};
  char out[64] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(recomp_launcher_run_window("Launcher", &settings, &config_, nullptr, "", out, sizeof out),
            kLauncherActionNoWindow);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("[picker-selftest] result=0 path=[]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("launcher-window.ini")));
  launcher_native_dialogs_install(nullptr);
}

TEST_F(UiInstall, KeybindsUseSdlKeyNames) {
  // SDL knows keys the built-in table does not (the keypad), and writes its own names.
  recompui_keybinds_set_button(1, 0, 87);  // Keypad +
  recompui_keybinds_save();
  const std::string file = launcher_test::ReadFile("keybinds.ini");
  EXPECT_NE(file.find("a       = Keypad +\n"), std::string::npos) << file;
  EXPECT_NE(file.find("select  = Right Shift\n"), std::string::npos);
  recompui_keybinds_reset();
  recompui_keybinds_init(Path("game").c_str());
  EXPECT_EQ(recompui_keybinds_get_button(1, 0), 0);  // reset dropped the SDL lookup: the built-in table lacks it
  launcher_ui_install();
  recompui_keybinds_init(Path("game").c_str());
  EXPECT_EQ(recompui_keybinds_get_button(1, 0), 87);
}

}  // namespace
