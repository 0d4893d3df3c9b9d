// Per-player input settings and the names shown for them.
#include "launcher/launcher_model_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_capture.h"

namespace {

// The braces value-initialise the model, so a test sets just the fields it depends on. The profile
// is a shared object that the model points to and does not own.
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
  // The source goes 0, 1, 2 and back to 0. The pad mode follows it: 2 for source 1, then 1 for
  // source 2.
  launcher_model_cycle_player_src(m.get(), 7);
  EXPECT_EQ(m->settings.SourceP8, 2);
  EXPECT_EQ(m->settings.pad_mode[7], 1);
  launcher_model_cycle_player_src(m.get(), 7);
  EXPECT_EQ(m->settings.SourceP8, 0);

  // The slot is stored as the argument plus one, so 4 becomes 5 and 0 is left to mean no pad,
  // which is what source 1 stores below.
  launcher_model_set_source(m.get(), 1, 2, 4, nullptr, nullptr);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Gamepad");
  EXPECT_EQ(m->settings.pad_slot[1], 5);
  // The plain name "Gamepad" tells pads apart no better than none, so the label shows the GUID; a
  // more specific name wins over the GUID.
  launcher_model_set_source(m.get(), 1, 2, 4, "Gamepad", "0300abcd");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "0300abcd");
  launcher_model_set_source(m.get(), 1, 2, 4, "Arcade Stick", "0300abcd");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Arcade Stick");
  launcher_model_set_source(m.get(), 1, 1, 4, "x", "y");
  EXPECT_STREQ(m->settings.GuidP2, "");
  EXPECT_EQ(m->settings.pad_slot[1], 0);

  // Keyboard players take only mode 2; player index 3 addresses player 2's mode.
  m->settings.SourceP2 = 1;
  launcher_model_set_pad_mode(m.get(), 3, 1);
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  m->settings.SourceP2 = 2;
  // A gamepad player who is given mode 0 ends with mode 1.
  launcher_model_set_pad_mode(m.get(), 3, 0);
  EXPECT_EQ(m->settings.pad_mode[1], 1);

  m->mouse_offered = 1;
  m->settings.SourceP1 = 2;
  std::strcpy(m->settings.GuidP1, "abcd");
  // Turning the mouse on moves player 1 from the gamepad to source 1 and clears the GUID of the
  // pad.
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
  // Pairs of start value and expected result: 47 ends at 50 and not 52, 50 and 72 wrap to 0, and
  // -3 counts as 0 and gives 5. Player 2 receives the same value.
  const int from_to[][2] = {{47, 50}, {50, 0}, {72, 0}, {0, 5}, {-3, 5}};
  for (const auto &c : from_to) {
    m->settings.DeadzoneP1 = c[0];
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), c[1]) << c[0];
    EXPECT_EQ(m->settings.DeadzoneP2, c[1]);
  }
  m->settings.DeadzoneP1 = 72;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  // This setter allows 0 to 100, unlike the cycle above, which ends at 50: +130 stops at 100 and
  // -250 at 0.
  EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 2, 130), 100);
  EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 2, -250), 0);
  launcher_model_set_mouse_bind(m.get(), 3, 1);
  launcher_model_set_mouse_bind(m.get(), 2, -7);
  EXPECT_EQ(m->settings.mouse_binds[2], -1);
  // 3.0 is stored as 0.5. The gyro's 0.1 is raised to 0.25, but not before gyro_offered is set;
  // until then 9.0 leaves the stored 0.0 alone.
  launcher_model_set_mouse_sensitivity(m.get(), 3.0f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);  // not offered
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f);
  m->gyro_offered = 1;
  launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
}

}  // namespace
