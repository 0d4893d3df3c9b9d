// Per-player input settings and the names shown for them.
#include "launcher/model/launcher_model_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"

namespace {

std::unique_ptr<LauncherModel> Model() {
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  m->profile = &kSystemProfileSnes;
  return m;
}

TEST(ModelInput, SourcesPadModesAndLabels) {
  auto m = Model();
  m->pad_modes_offered = m->per_player_pad_modes = 1;
  launcher_model_cycle_player_src(m.get(), 8);  // player 9 acts on player 8
  EXPECT_EQ(m->settings.SourceP8, 1);
  EXPECT_EQ(m->settings.pad_mode[7], 2);
  launcher_model_cycle_player_src(m.get(), 7);
  EXPECT_EQ(m->settings.SourceP8, 2);
  EXPECT_EQ(m->settings.pad_mode[7], 1);
  launcher_model_cycle_player_src(m.get(), 7);
  EXPECT_EQ(m->settings.SourceP8, 0);

  launcher_model_set_source(m.get(), 1, 2, 4, nullptr, nullptr);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Gamepad");
  EXPECT_EQ(m->settings.pad_slot[1], 5);
  launcher_model_set_source(m.get(), 1, 2, 4, "Gamepad", "0300abcd");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "0300abcd");
  launcher_model_set_source(m.get(), 1, 2, 4, "Arcade Stick", "0300abcd");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Arcade Stick");
  launcher_model_set_source(m.get(), 1, 1, 4, "x", "y");
  EXPECT_STREQ(m->settings.GuidP2, "");
  EXPECT_EQ(m->settings.pad_slot[1], 0);

  // pad_mode is one value per player: player index 3 addresses player 4's own mode and
  // leaves player 2's alone; keyboard players take only mode 2.
  m->settings.pad_mode[1] = 2;
  m->settings.SourceP4 = 1;
  launcher_model_set_pad_mode(m.get(), 3, 1);
  EXPECT_EQ(m->settings.pad_mode[3], 0);
  launcher_model_set_pad_mode(m.get(), 3, 2);
  EXPECT_EQ(m->settings.pad_mode[3], 2);
  m->settings.SourceP4 = 2;
  launcher_model_set_pad_mode(m.get(), 3, 0);
  EXPECT_EQ(m->settings.pad_mode[3], 1);
  EXPECT_EQ(m->settings.pad_mode[1], 2);

  m->mouse_offered = 1;
  m->settings.SourceP1 = 2;
  std::strcpy(m->settings.GuidP1, "abcd");
  launcher_model_set_mouse_source(m.get(), 1);
  EXPECT_EQ(m->settings.SourceP1, 1);
  EXPECT_STREQ(m->settings.GuidP1, "");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
}

TEST(ModelInput, DeadZonesMouseAndGyro) {
  auto m = Model();
  const int from_to[][2] = {{47, 50}, {50, 0}, {72, 0}, {0, 5}, {-3, 5}};
  for (const auto &c : from_to) {
    m->settings.DeadzoneP1 = c[0];
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), c[1]) << c[0];
    EXPECT_EQ(m->settings.DeadzoneP2, c[1]);
  }
  m->settings.DeadzoneP1 = 72;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 2, 130), 100);
  EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 2, -250), 0);
  launcher_model_set_mouse_bind(m.get(), 3, 1);
  launcher_model_set_mouse_bind(m.get(), 2, -7);
  EXPECT_EQ(m->settings.mouse_binds[2], -1);
  launcher_model_set_mouse_sensitivity(m.get(), 3.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);  // not offered
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f);
  m->gyro_offered = 1;
  launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
}

}  // namespace

TEST(ModelInput, PadModesAreOnePerPlayerUnderAPadModeList) {
  // The 3-button pad has 8 buttons, the 6-button pad 12; each player's count follows its own mode,
  // and a captured key for a button beyond that count is not stored.
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  m->profile = &kSystemProfileGenesis;
  m->pad_modes_offered = m->per_player_pad_modes = 1;
  for (int p = 0; p < 8; ++p) m->settings.pad_mode[p] = 2;
  launcher_model_set_pad_mode(m.get(), 2, 1);
  launcher_model_set_pad_mode(m.get(), 1, 7);  // not in the list: nothing changes
  EXPECT_EQ(m->settings.pad_mode[2], 1);
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 2), 8);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 12);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 3), 12);
  m->config_player = 2;
  launcher_model_begin_capture(m.get(), 9);
  launcher_model_set_captured_key(m.get(), 44);
  EXPECT_EQ(m->settings.key_binds[2][9], 0);
  m->config_player = 1;
  launcher_model_begin_capture(m.get(), 9);
  launcher_model_set_captured_key(m.get(), 44);
  EXPECT_EQ(m->settings.key_binds[1][9], 44);
}

TEST(ModelInput, BindAllVisitsTheTwentyFourButtonsInPadOrderThenClearsEveryFlag) {
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  m->profile = &kSystemProfilePsx;
  m->config_player = 0;
  m->settings.SourceP1 = 1;
  launcher_model_begin_hk_capture(m.get(), 3);
  launcher_model_begin_map_all(m.get());
  EXPECT_FALSE(m->hotkey_capture);
  // Up, Down, Left, Right, the left stick, Cross, Circle, Square, Triangle, the right stick,
  // L1, L2, R1, R2, Start, Select, L3, R3.
  const int32_t order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(m->capture_active && m->map_all) << i;
    EXPECT_EQ(m->capture_index, order[i]) << i;
    EXPECT_FALSE(m->capture_pad) << i;
    launcher_model_set_captured_key(m.get(), 4 + i);
    launcher_model_map_all_advance(m.get());
  }
  EXPECT_FALSE(m->capture_active || m->map_all || m->capture_pad || m->map_all_pad);
  EXPECT_EQ(m->map_all_step, 0);
  launcher_model_map_all_advance(m.get());  // idle: nothing happens
  EXPECT_FALSE(m->capture_active);

  // A gamepad player with a GUID binds from the pad at every step.
  m->settings.SourceP1 = 2;
  std::strcpy(m->settings.GuidP1, "abcd");
  launcher_model_begin_map_all(m.get());
  launcher_model_map_all_advance(m.get());
  EXPECT_TRUE(m->capture_pad && m->map_all_pad);
  EXPECT_EQ(m->capture_index, 1);
  // A hotkey capture begun meanwhile ends nothing; beginning a button capture ends the hotkey one.
  launcher_model_begin_hk_capture(m.get(), 2);
  launcher_model_begin_capture(m.get(), 4);
  EXPECT_FALSE(m->hotkey_capture);
}
