// The binding card under the PlayStation profile: its three columns of eight,
// keys bound more than once and their hover texts, a right-click clearing a
// slot, and the pad table's wait for release, over real binding files in a
// private folder; then the card in a real launcher window, whose screenshots
// stay in the test folder for a person to look at.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_imgui/launcher_binding_card.h"
#include "launcher/launcher_imgui/launcher_ui_install.h"
#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/binds/launcher_psx_binds.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_shell_model.h"
#include "launcher/launcher_theme.h"
#include "tests/launcher/launcher_fake_shell_model.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/launcher_ui_frame.h"
#include "tests/launcher/launcher_ui_pointer.h"

namespace {

class PsxCard : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recompui_keybinds_reset();
    binding_card_reset();
    m_.reset(new LauncherModel{});
    m_->profile = &kSystemProfilePsx;
    m_->players = 2;
    m_->settings.SourceP1 = 1;
    launcher_binds_load(m_.get(), Path("config.ini").c_str(), Path("keybinds.ini").c_str());
  }
  void TearDown() override {
    binding_card_reset();
    recompui_keybinds_reset();
    rui_psx_binds_forget();
    WorkDir::TearDown();
  }
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 600));
    ImGui::Begin("card");
    draw_binding_card(m_.get(), &th_);
    ImGui::End();
  }
  UiFrame ui_;
  LauncherTheme th_ = launcher_theme_by_name("psx");
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(PsxCard, ThreeColumnsOfEightInPadOrder) {
  // Column 1: d-pad then left stick; 2: Cross, Circle, Square, Triangle, right stick; 3: shoulders,
  // Start, Select, stick clicks.
  const int32_t col1[8] = {0, 1, 2, 3, 16, 17, 18, 19}, col2[8] = {6, 5, 7, 4, 20, 21, 22, 23},
                col3[8] = {8, 9, 10, 11, 14, 15, 12, 13};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(binding_card_psx_button(r, 0), col1[r]);
    EXPECT_EQ(binding_card_psx_button(r, 1), col2[r]);
    EXPECT_EQ(binding_card_psx_button(r, 2), col3[r]);
  }
  EXPECT_EQ(binding_card_psx_button(8, 0), -1);
  EXPECT_EQ(binding_card_psx_button(0, 3), -1);
}

TEST_F(PsxCard, AKeyBoundTwiceIsNamedInBothHoverTexts) {
  // K on Cross (primary), on Circle (alternate) and on Square (alternate).
  launcher_binds_set_button_slot(m_.get(), 1, 6, 0, SDL_SCANCODE_K);
  launcher_binds_set_button_slot(m_.get(), 1, 5, 1, SDL_SCANCODE_K);
  launcher_binds_refresh(m_.get());
  const std::string k = m_->key_text[0][6];
  ASSERT_EQ(k, m_->key_text_alt[0][5]);
  EXPECT_EQ(binding_card_psx_times_bound(m_.get(), 0, k.c_str()), 2);
  EXPECT_EQ(binding_card_psx_times_bound(m_.get(), 0, ""), 0);
  EXPECT_EQ(binding_card_psx_times_bound(m_.get(), 0, "(unbound)"), 0);
  char tip[320];
  binding_card_psx_tooltip(m_.get(), 0, 6, 0, tip, sizeof tip);
  EXPECT_EQ(std::string(tip), "Primary bind: " + k +
                                  "\nAlso bound to: Circle\nClick to rebind (key or mouse button), right-click to clear");
  binding_card_psx_tooltip(m_.get(), 0, 5, 1, tip, sizeof tip);
  EXPECT_EQ(std::string(tip), "Alternate bind: " + k + "\nAlso bound to: Cross\nClick to rebind (key or mouse "
                                                       "button), right-click to clear");
  // Three holders: each names the other two, in button order.
  launcher_binds_set_button_slot(m_.get(), 1, 7, 1, SDL_SCANCODE_K);
  launcher_binds_refresh(m_.get());
  binding_card_psx_tooltip(m_.get(), 0, 5, 1, tip, sizeof tip);
  EXPECT_NE(std::string(tip).find("\nAlso bound to: Cross, Square\n"), std::string::npos) << tip;
  // A key bound once has the short text.
  const std::string up = m_->key_text[0][0];
  if (binding_card_psx_times_bound(m_.get(), 0, up.c_str()) == 1) {
    binding_card_psx_tooltip(m_.get(), 0, 0, 0, tip, sizeof tip);
    EXPECT_EQ(std::string(tip), "Primary bind: " + up + "\nClick to rebind (key or mouse button), right-click to clear");
  }
  // A tiny buffer is cut, never overrun.
  char small[8];
  binding_card_psx_tooltip(m_.get(), 0, 6, 0, small, sizeof small);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(PsxCard, RightClickClearsABoundSlotAndAClickArmsItsCapture) {
  launcher_binds_set_button_slot(m_.get(), 1, 6, 1, SDL_SCANCODE_K);
  UiPointer ptr(ui_, [this] { Draw(); });
  // Walk the first rows clicking each control until one arms Cross's alternate slot.
  float fx = -1, fy = -1;
  for (float y = 20; y < 140 && fx < 0; y += 6) {
    for (const UiPointer::Hit &h : ptr.scan_x(y, 0, 1100, 6)) {
      ptr.click(h.y, y);
      const bool found = m_->capture_active && !m_->capture_pad && m_->capture_index == 6 && m_->capture_slot == 1;
      launcher_model_cancel_capture(m_.get());
      if (found) {
        fx = h.y;
        fy = y;
        break;
      }
    }
  }
  ASSERT_GE(fx, 0) << "no slot armed Cross's alternate key";
  EXPECT_STRNE(m_->key_text_alt[0][6], "(unbound)");
  ImGuiIO &io = ImGui::GetIO();
  const auto right = [&](bool down) {
    io.AddMousePosEvent(fx, fy);
    io.AddMouseButtonEvent(1, down);
    ui_.begin();
    Draw();
    ui_.end();
  };
  // While a capture is armed a right-click changes nothing.
  launcher_model_begin_capture_slot(m_.get(), 3, 0);
  right(true);
  right(false);
  launcher_binds_refresh(m_.get());
  EXPECT_STRNE(m_->key_text_alt[0][6], "(unbound)");
  launcher_model_cancel_capture(m_.get());
  right(true);
  right(false);
  right(false);
  launcher_binds_refresh(m_.get());
  EXPECT_STREQ(m_->key_text_alt[0][6], "(unbound)");
  EXPECT_FALSE(m_->capture_active);
}

TEST_F(PsxCard, APadPlayerGetsThePadTableWhichWaitsForARelease) {
  m_->settings.SourceP1 = 2;
  std::strcpy(m_->settings.GuidP1, "03000000de2800000112000001000000");
  m_->player_pad_id[0] = 0;  // no pad instance: nothing to wait for
  UiPointer ptr(ui_, [this] { Draw(); });
  ptr.frame(0, 0, false);
  EXPECT_NE(ImGui::FindWindowByName("card"), nullptr);
  // "Map All Bindings" starts the sequence on Up from the pad.
  launcher_model_begin_map_all(m_.get());
  EXPECT_TRUE(m_->capture_active && m_->capture_pad && m_->map_all);
  EXPECT_EQ(m_->capture_index, 0);
  EXPECT_TRUE(m_->wait_release);  // a pad player's sequence first waits for the pad to rest
  ptr.frame(0, 0, false);
  EXPECT_TRUE(m_->capture_active);
}

class PsxCardWindow : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    use_headless_sdl();
    unsetenv("RUV_SMOKE_FRAMES");
    env_switch_reset();
    launcher_ui_install();
    // The PlayStation profile has no controller page here: the window draws the card alone.
    static LauncherShellModelOps ops;
    ops = *launcher_shell_model();
    ops.draw_ui = [](LauncherModel *m, const LauncherTheme *th, float) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("psx card", nullptr, ImGuiWindowFlags_NoDecoration);
      draw_binding_card(m, th);
      ImGui::End();
    };
    launcher_shell_model_install(&ops);
    recompui_keybinds_reset();
    binding_card_reset();
    launcher_test::WriteFile(Path("game.cue"), "FILE \"game.bin\" BINARY\n");
    config_path_ = Path("config.ini");
    keybinds_path_ = Path("keybinds.ini");
    config_.title = "Test Disc";
    config_.console_name = "PLAYSTATION";
    config_.config_path = config_path_.c_str();
    config_.keybinds_path = keybinds_path_.c_str();
  }
  void TearDown() override {
    unsetenv("RUV_SCRIPT");
    env_switch_reset();
    launcher_shell_install(nullptr);
    launcher_shell_model_install(nullptr);
    binding_card_reset();
    recompui_keybinds_reset();
    rui_psx_binds_forget();
    WorkDir::TearDown();
  }
  int32_t run(const std::string &script) {
    setenv("RUV_SCRIPT", script.c_str(), 1);
    env_switch_reset();
    RecompLauncherCSettings settings{};
    settings.SourceP1 = 1;
    char out[512] = {};
    return recomp_launcher_run_window("Launcher", &settings, &config_, nullptr, Path("game.cue").c_str(), out,
                                      sizeof out);
  }
  static std::string shot(const char *name) {
#ifdef TINDRAL_TEST_OUTPUT_DIR
    const std::filesystem::path dir = TINDRAL_TEST_OUTPUT_DIR;
#else
    const std::filesystem::path dir = testing::TempDir();
#endif
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  std::string config_path_, keybinds_path_;
  RecompLauncherCConfig config_{};
};

TEST_F(PsxCardWindow, TheKeyboardTableDrawsAKeyBoundTwiceInTheWarningColour) {
  // The default keys put the arrows on both the d-pad and the left stick: all eight in yellow.
  // Then Cross's alternate slot (663, 69 at 1100 x 880) is clicked and Z, Square's key, pressed;
  // the pointer stays over it, so its hover text names Square.
  const std::string keys = shot("psx_card_keys.png"), armed = shot("psx_card_listening.png"),
                    dup = shot("psx_card_duplicate.png");
  for (const std::string &f : {keys, armed, dup}) std::remove(f.c_str());
  EXPECT_EQ(run("wait:3;shot:" + keys + ";click:663,69;wait:3;shot:" + armed + ";key:z;wait:4;shot:" + dup + ";quit"),
            kLauncherActionQuit);
  for (const std::string &f : {keys, armed, dup}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // The binding file holds it: read afresh, Cross's alternate key is Z.
  rui_psx_binds_forget();
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  m->profile = &kSystemProfilePsx;
  launcher_binds_load(m.get(), config_path_.c_str(), keybinds_path_.c_str());
  EXPECT_STREQ(m->key_text_alt[0][6], "Z");
  EXPECT_EQ(binding_card_psx_times_bound(m.get(), 0, "Z"), 2);
}

}  // namespace
