// The controller page's binding card drawn without a window: the grid order,
// and "Auto Map All" stepping through the buttons with keys routed as the
// frame loop routes them, into real binding files in a private folder.
#include "launcher/launcher_imgui/launcher_binding_card.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_imgui/launcher_capture_route.h"
#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/launcher_theme.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/launcher_ui_frame.h"

namespace {

class BindingCard : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recompui_keybinds_reset();
    binding_card_reset();
    capture_route_set_ops(nullptr);
    m_.reset(new LauncherModel{});
    m_->profile = &kSystemProfileSnes;
    m_->players = 2;
    launcher_test::WriteFile(Path("config.ini"), "[GamepadMap]\nControls = DpadUp, DpadDown\n");
    launcher_binds_load(m_.get(), Path("config.ini").c_str(), Path("keybinds.ini").c_str());
  }
  void TearDown() override {
    binding_card_reset();
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
  void Frame() {
    ui_.begin();
    ImGui::Begin("card");
    draw_binding_card(m_.get(), &th_);
    ImGui::End();
    ui_.end();
  }
  UiFrame ui_;
  LauncherTheme th_ = launcher_theme_by_name("snes");
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(BindingCard, TheGameShowsThreeColumnsOfFour) {
  // Cells run left to right: Up, A, L / Down, B, R / Left, X, Start / Right, Y, Select.
  const int expect[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(binding_card_cell_button(m_.get(), i, 12), expect[i]) << i;
  // A count the grid does not fit falls back to plain order.
  EXPECT_EQ(binding_card_cell_button(m_.get(), 1, 10), 1);
  Frame();
  EXPECT_FALSE(m_->capture_active);
  EXPECT_STREQ(m_->pad_text[0][1], "D-Pad Down");
  EXPECT_STREQ(m_->key_text[0][4], "X");  // the default A key
}

// What a cell shows, which the home card's list repeats: the key of the
// binding file (the game's defaults put A on X, Select on Right Shift), and for
// a player on a pad the pad button (Down on the d-pad, from the config above).
TEST_F(BindingCard, ACellSaysTheKeyOrThePadButton) {
  char out[96];
  m_->settings.SourceP1 = 1;
  binding_card_cell_text(m_.get(), 0, 4, out, sizeof out);
  EXPECT_STREQ(out, "X");
  binding_card_cell_text(m_.get(), 0, 11, out, sizeof out);
  EXPECT_STREQ(out, "Right Shift");
  m_->settings.SourceP1 = 2;
  binding_card_cell_text(m_.get(), 0, 1, out, sizeof out);
  EXPECT_STREQ(out, "D-Pad Down");
  binding_card_cell_text(m_.get(), 9, 1, out, sizeof out);  // no such player
  EXPECT_STREQ(out, "");
}

TEST_F(BindingCard, PadCellsNameTheCodesKeptInTheSettings) {
  // With the binds in the settings a pad cell names the stored code (button b is b + 1, an
  // axis 100 + 2a plus 1 when positive); the binding file's text shows otherwise.
  char out[96];
  m_->assist_offered = 1;
  m_->settings.pad_binds[1][4] = 1;    // SDL button 0
  m_->settings.pad_binds[1][5] = 103;  // axis 1 pushed positive
  m_->settings.pad_binds[1][6] = 0;
  binding_card_pad_label(m_.get(), 1, 4, out, sizeof out);
  EXPECT_STREQ(out, "a");
  binding_card_pad_label(m_.get(), 1, 5, out, sizeof out);
  EXPECT_STREQ(out, "lefty+");
  binding_card_pad_label(m_.get(), 1, 6, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
  binding_card_pad_label(m_.get(), 1, 30, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
  m_->assist_offered = 0;
  binding_card_pad_label(m_.get(), 0, 1, out, sizeof out);
  EXPECT_STREQ(out, "D-Pad Down");
}

TEST_F(BindingCard, AutoMapAllBindsEveryButtonInGridOrder) {
  binding_card_start_automap(0);
  const SDL_Scancode keys[12] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4,
                                 SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8,
                                 SDL_SCANCODE_9, SDL_SCANCODE_0, SDL_SCANCODE_Q, SDL_SCANCODE_W};
  for (SDL_Scancode k : keys) {
    Frame();  // arms the next button
    ASSERT_TRUE(m_->capture_active);
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = k;
    route_capture_event(m_.get(), &e);
    EXPECT_FALSE(m_->capture_active);
  }
  Frame();  // the sequence has reached its end
  EXPECT_EQ(binding_card_automap_step(), -1);
  EXPECT_FALSE(m_->capture_active);
  // Grid order: Up, A, L, Down, B, R, ... so A took the second key and Select the last.
  EXPECT_STREQ(m_->key_text[0][0], "1");
  EXPECT_STREQ(m_->key_text[0][4], "2");
  EXPECT_STREQ(m_->key_text[0][11], "W");
  const std::string kb = launcher_test::ReadFile(Path("keybinds.ini"));
  EXPECT_NE(kb.find("select  = W"), std::string::npos) << kb;
  EXPECT_NE(kb.find("a       = 2"), std::string::npos) << kb;
}

TEST_F(BindingCard, EscapeEndsOnlyTheStepAKeyboardSequenceGoesOn) {
  binding_card_start_automap(0);
  Frame();
  SDL_Event esc{};
  esc.type = SDL_EVENT_KEY_DOWN;
  esc.key.scancode = SDL_SCANCODE_ESCAPE;
  route_capture_event(m_.get(), &esc);
  EXPECT_FALSE(m_->capture_active);
  Frame();
  EXPECT_TRUE(m_->capture_active);
  EXPECT_EQ(m_->capture_index, 4);  // the step after Up
  EXPECT_EQ(binding_card_automap_step(), 2);
}

TEST_F(BindingCard, AutoMapAllWithAVirtualPadWaitsForEachRelease) {
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
  SDL_VirtualJoystickDesc d;
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  d.name = "Virtual Pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Joystick *joy = SDL_OpenJoystick(id);
  SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
  SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  const auto update = [] {
    SDL_UpdateJoysticks();
    SDL_UpdateGamepads();
  };
  update();
  g_pad_count = launcher_input_poll(g_pads, 8, 0);
  ASSERT_EQ(g_pad_count, 1);
  m_->settings.SourceP1 = 2;
  launcher_binds_hydrate_snes_pad_names(m_.get(), g_pads, g_pad_count);
  ASSERT_STREQ(m_->settings.GuidP1, g_pads[0].guid);
  ASSERT_EQ(m_->player_pad_id[0], uint32_t(id));

  binding_card_start_automap(0);
  // Cells in grid order get SDL buttons 0..11 (A, B, X, Y, Back, Guide, Start, L3, R3, Lb, Rb, DpadUp).
  for (int cell = 0; cell < 12; ++cell) {
    Frame();
    ASSERT_TRUE(m_->capture_active && m_->capture_pad) << cell;
    SDL_SetJoystickVirtualButton(joy, cell, true);
    update();
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.which = id;
    e.gbutton.button = uint8_t(cell);
    route_capture_event(m_.get(), &e);
    EXPECT_FALSE(m_->capture_active);
    Frame();  // still held: the next button waits
    EXPECT_FALSE(m_->capture_active) << cell;
    EXPECT_EQ(binding_card_automap_step(), cell + 1);
    SDL_SetJoystickVirtualButton(joy, cell, false);
    update();
  }
  Frame();
  EXPECT_EQ(binding_card_automap_step(), -1);
  // UI rows Up, A, L, Down, B, R, Left, X, Start, Right, Y, Select took the buttons in that order;
  // [GamepadMap] lists Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
  const std::string text = launcher_test::ReadFile(Path("config.ini"));
  EXPECT_NE(text.find("Controls = A, Y, Start, Lb, DpadUp, R3, B, Back, L3, Rb, X, Guide"), std::string::npos) << text;
  EXPECT_STREQ(m_->pad_text[0][0], "A");
  EXPECT_STREQ(m_->pad_text[0][11], "D-Pad Up");
  launcher_input_shutdown();
  g_pad_count = 0;
  SDL_CloseJoystick(joy);
  SDL_DetachVirtualJoystick(id);
  SDL_Quit();
}

}  // namespace
