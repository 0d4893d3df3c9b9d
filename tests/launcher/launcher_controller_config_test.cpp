// The controller page and the home page's input panels: names of gamepad
// binding codes, the source list (one entry per GUID, "Controller (2)" for a
// second pad of one name, a pad another player uses disabled), the dead-zone
// range, the hotkey card's set and columns, the player tabs and the netplay
// seat of the heading, and the input card's switches.
#include "launcher/launcher_imgui/launcher_controller_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_imgui/launcher_input_panels.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_model_input.h"
#include "launcher/launcher_theme.h"
#include "mods/launcher_provider.h"
#include "launcher_fixture.h"
#include "launcher_ui_pointer.h"
#include "launcher/binds/launcher_keybinds.h"

namespace {

LauncherPadInfo Pad(uint32_t id, const char *name, const char *guid) {
  LauncherPadInfo p{};
  p.id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

const char kGuidA[] = "03000000aaaa00000000000000000000";
const char kGuidB[] = "03000000bbbb00000000000000000000";
const char kGuidC[] = "03000000cccc00000000000000000000";
const char kGuidD[] = "03000000dddd00000000000000000000";

std::unique_ptr<LauncherModel> Model(const LauncherSystemProfile *profile, int players) {
  std::unique_ptr<LauncherModel> m(new LauncherModel{});
  m->profile = profile;
  m->players = players;
  return m;
}

class ControllerConfig : public ::testing::Test {
 protected:
  // A pointer over a player's input-source list drawn alone in a 300 by 300 window.
  static UiPointer SourceList(UiFrame &ui, LauncherModel *m, int32_t player) {
    return UiPointer(ui, [m, player] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 300));
      ImGui::Begin("sources", nullptr, ImGuiWindowFlags_NoDecoration);
      draw_source_selectables(m, player);
      ImGui::End();
    });
  }
  void SetUp() override {
    g_pad_count = 0;
    s_player_tab = 0;
  }
  void TearDown() override {
    g_pad_count = 0;
    s_player_tab = 0;
  }
};

TEST_F(ControllerConfig, PadLabelTable) {
  // SDL's gamepad buttons: 0 a, 1 b, 4 back, 7 leftstick, 8 rightstick, 9 leftshoulder, 10 rightshoulder;
  // axis 0 leftx, 5 right trigger.
  const struct {
    int32_t code;
    const char *name;
  } cases[] = {
      {1, "a"},                                // button 0
      {2, "b"},                                // button 1
      {5, "select"},                           // back
      {8, "l3"},                               // left stick
      {9, "r3"},                               // right stick
      {10, "l1"},                              // left shoulder
      {11, "r1"},                              // right shoulder
      {7, "start"},                            // a name kept as SDL gives it
      {99, "button"},                          // SDL has no button 98
      {100, "leftx-"},                         // axis 0, even: minus
      {101, "leftx+"},                         // axis 0, odd: plus
      {100 + 2 * 5 + 1, "righttrigger+"},      // axis 5
      {100 + 2 * 40, "axis-"},                 // no such axis
      {1003, "a + b"},                         // buttons 0 and 1
      {1000 + (1 << 4) + (1 << 9), "select + l1"},
      {1000, "(unbound)"},                     // a chord of no button
      {0, "(unbound)"},
      {-7, "(unbound)"},
  };
  for (const auto &c : cases) {
    char out[96];
    const int n = settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.name) << c.code;
    EXPECT_EQ(n, int(std::strlen(c.name))) << c.code;
  }
  // Nearly every button at once stays within 95 characters and ends on a whole name.
  char out[128];
  const int n = settings_pad_label(INT32_MAX, out, sizeof out);
  EXPECT_LE(n, 95);
  EXPECT_EQ(n, int(std::strlen(out)));
  EXPECT_NE(std::string(out).substr(std::strlen(out) - 3), " + ");
  // A small buffer gets the start, cut and terminated; the length is the whole name's.
  char tiny[4];
  EXPECT_EQ(settings_pad_label(1003, tiny, sizeof tiny), 5);
  EXPECT_STREQ(tiny, "a +");
  EXPECT_STREQ(settings_pad_button_label(4), "select");
}

TEST_F(ControllerConfig, SourceListOneEntryPerGuidWithNumberedNames) {
  const LauncherPadInfo pads[] = {
      Pad(11, "Gamepad", kGuidA), Pad(12, "", kGuidB),          Pad(13, "Arcade Stick", kGuidC),
      Pad(14, "Arcade Stick", kGuidD), Pad(15, "No Guid Pad", ""), Pad(16, "Gamepad", kGuidA),
  };
  auto m = Model(&kSystemProfileSnes, 2);
  ControllerSourceEntry list[kControllerSourceMax];
  const int n = controller_source_list(m.get(), pads, 6, list, kControllerSourceMax);
  ASSERT_EQ(n, 4);  // the pad without a GUID and the second pad of GUID A are left out
  EXPECT_STREQ(list[0].name, "Controller");
  EXPECT_STREQ(list[1].name, "Controller (2)");
  EXPECT_STREQ(list[2].name, "Arcade Stick");
  EXPECT_STREQ(list[3].name, "Arcade Stick (2)");
  EXPECT_EQ(list[1].id, 12u);
  EXPECT_STREQ(list[3].guid, kGuidD);
  EXPECT_TRUE(list[0].connected);
  EXPECT_EQ(controller_source_list(m.get(), pads, 6, list, 2), 2) << "cut to the capacity";
}

TEST_F(ControllerConfig, APadPlayerOneUsesIsDisabledForPlayerTwo) {
  auto m = Model(&kSystemProfileSnes, 2);
  g_pads[0] = Pad(11, "Gamepad", kGuidA);
  g_pads[1] = Pad(12, "Gamepad", kGuidB);
  g_pad_count = 2;
  ControllerSourceEntry list[kControllerSourceMax];
  ASSERT_EQ(controller_source_list(m.get(), g_pads, g_pad_count, list, kControllerSourceMax), 2);
  launcher_model_set_source(m.get(), 0, 2, 11, "Controller", kGuidA);
  EXPECT_TRUE(controller_source_taken(m.get(), 1, list[0]));
  EXPECT_FALSE(controller_source_taken(m.get(), 1, list[1]));
  EXPECT_FALSE(controller_source_taken(m.get(), 0, list[0])) << "a player's own pad";
  EXPECT_TRUE(controller_source_selected(m.get(), 0, list[0]));
  EXPECT_FALSE(controller_source_selected(m.get(), 1, list[0]));
  // Known only by its GUID (no instance reference): still taken.
  m->settings.pad_slot[0] = 0;
  EXPECT_TRUE(controller_source_taken(m.get(), 1, list[0]));
  // A player on the keyboard holds no pad.
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  EXPECT_FALSE(controller_source_taken(m.get(), 1, list[0]));

  // Drawn: player 2's list offers None, Keyboard and the free pad; choosing it seats that pad.
  launcher_model_set_source(m.get(), 0, 2, 11, "Controller", kGuidA);
  UiFrame ui;
  UiPointer ptr = SourceList(ui, m.get(), 1);
  ptr.frame(0, 0, false);
  const auto enabled = ptr.scan(40, 0, 300, 2);
  ASSERT_EQ(enabled.size(), 3u) << "the pad player 1 uses is listed disabled";
  ptr.click(40, enabled[2].y);
  EXPECT_EQ(launcher_model_player_source(m.get(), 1), 2);
  EXPECT_STREQ(m->settings.GuidP2, kGuidB);
  EXPECT_EQ(m->settings.pad_slot[1], 13);
  EXPECT_STREQ(m->pad_name[1], "Controller (2)");
  ptr.click(40, enabled[1].y);  // Keyboard
  EXPECT_EQ(launcher_model_player_source(m.get(), 1), 1);
  EXPECT_EQ(m->settings.GuidP2[0], 0);
}

// One pad and a fresh configuration: Player 1 on the keyboard plays it (the
// game's seat), its card says so, Player 2's list names the holder and may take
// it, and Player 2 says it waits for a gamepad until then.
TEST_F(ControllerConfig, APadPlayerOnePlaysBesideTheKeyboardIsNamedAndMovesWhenChosen) {
  auto m = Model(&kSystemProfileSnes, 2);
  m->keyboard_player_pad = 1;
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  launcher_model_set_source(m.get(), 1, 2, 0, nullptr, nullptr);
  m->settings.pad_slot[1] = 0;
  g_pads[0] = Pad(11, "Gamepad", kGuidA);
  g_pad_count = 1;
  launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
  ControllerSourceEntry list[kControllerSourceMax];
  ASSERT_EQ(controller_source_list(m.get(), g_pads, g_pad_count, list, kControllerSourceMax), 1);
  bool beside_keys = false;
  EXPECT_EQ(controller_source_holder(m.get(), 1, list[0], &beside_keys), 0);
  EXPECT_TRUE(beside_keys);
  EXPECT_FALSE(controller_source_taken(m.get(), 1, list[0])) << "it may be taken from beside the keyboard";
  EXPECT_EQ(controller_source_holder(m.get(), 0, list[0], &beside_keys), -1) << "Player 1's own";
  char caption[160];
  controller_source_caption(m.get(), 0, caption, sizeof caption);
  EXPECT_STREQ(caption, "Keyboard + Controller");
  controller_source_caption(m.get(), 1, caption, sizeof caption);
  EXPECT_STREQ(caption, "Gamepad");
  EXPECT_EQ(player_input_state(m.get(), 0), kPlayerInputConnected);
  EXPECT_EQ(player_input_state(m.get(), 1), kPlayerInputWaiting);

  // Player 2 chooses it: theirs now, Player 1 plays the keyboard alone.
  UiFrame ui;
  UiPointer ptr = SourceList(ui, m.get(), 1);
  ptr.frame(0, 0, false);
  const auto enabled = ptr.scan(40, 0, 300, 2);
  ASSERT_EQ(enabled.size(), 3u) << "None, Keyboard and the pad";
  ptr.click(40, enabled[2].y);
  EXPECT_EQ(launcher_model_player_source(m.get(), 1), 2);
  EXPECT_EQ(m->settings.pad_slot[1], 12);
  launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
  EXPECT_EQ(m->settings.pad_slot[0], 0);
  EXPECT_EQ(m->settings.pad_slot[1], 12);
  controller_source_caption(m.get(), 0, caption, sizeof caption);
  EXPECT_STREQ(caption, "Keyboard");
  EXPECT_EQ(player_input_state(m.get(), 1), kPlayerInputConnected);
  // Held as Player 2's source, the pad is disabled in Player 1's list.
  EXPECT_EQ(controller_source_holder(m.get(), 0, list[0], &beside_keys), 1);
  EXPECT_FALSE(beside_keys);
  EXPECT_TRUE(controller_source_taken(m.get(), 0, list[0]));
}

TEST_F(ControllerConfig, DeadzoneRangeFollowsTheStoredValue) {
  EXPECT_EQ(controller_deadzone_max(60), 100);
  EXPECT_EQ(controller_deadzone_max(51), 100);
  EXPECT_EQ(controller_deadzone_max(50), 50);
  EXPECT_EQ(controller_deadzone_max(40), 50);
}

TEST_F(ControllerConfig, GyroMeterOutput) {
  EXPECT_FLOAT_EQ(controller_gyro_output(-6.0f, 1.0f), 768);   // half of the right half
  EXPECT_FLOAT_EQ(controller_gyro_output(-40.0f, 1.0f), 1536);  // 5120 limited
  EXPECT_FLOAT_EQ(controller_gyro_output(3.0f, 2.0f), -768);
  EXPECT_FLOAT_EQ(controller_gyro_output(0.0f, 4.0f), 0);
}

TEST_F(ControllerConfig, HotkeyCardSetAndColumns) {
  auto m = Model(&kSystemProfileSnes, 1);
  EXPECT_EQ(hotkey_card_mask(m.get()), 0xC7FFu);  // hotkeys 0 to 10, 14 and 15
  EXPECT_EQ(__builtin_popcount(hotkey_card_mask(m.get())), 13);
  m->hotkeys_offered = 1;  // the host offers "Open launcher"
  EXPECT_EQ(hotkey_card_mask(m.get()), 0x1C7FFu);
  m->solar_offered = 1;
  EXPECT_EQ(__builtin_popcount(hotkey_card_mask(m.get())), 17);
  m->profile = nullptr;
  m->hotkeys_offered = m->solar_offered = 0;
  EXPECT_EQ(hotkey_card_mask(m.get()), 0x7FFu);
  EXPECT_EQ(hotkey_card_mask(nullptr), 0u);
  EXPECT_EQ(hotkey_card_columns(200), 1);
  EXPECT_EQ(hotkey_card_columns(560), 2);
  EXPECT_EQ(hotkey_card_columns(899), 3);
  EXPECT_EQ(hotkey_card_columns(900), 3);
  EXPECT_EQ(hotkey_card_columns(3000), 3);
}

TEST_F(ControllerConfig, HotkeyButtonArmsTheCapture) {
  auto m = Model(&kSystemProfileSnes, 1);
  std::snprintf(m->hotkey_labels[0], sizeof m->hotkey_labels[0], "%s", "Alt+Return");
  UiFrame ui;
  UiPointer ptr(ui, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 400));
    ImGui::Begin("hk_page", nullptr, ImGuiWindowFlags_NoDecoration);
    panel_hotkeys_draw(m.get(), nullptr);
    ImGui::End();
  });
  ptr.frame(0, 0, false);
  ptr.frame(0, 0, false);
  // The first button of the first row: walk right along the row under the heading.
  float x_hit = -1, y_hit = -1;
  for (float y = 30; y < 90 && x_hit < 0; y += 4)
    for (float x = 10; x < 300 && x_hit < 0; x += 6)
      if (ptr.hovered_at(x, y)) x_hit = x, y_hit = y;
  ASSERT_GE(x_hit, 0);
  ptr.click(x_hit + 10, y_hit);
  EXPECT_TRUE(m->hotkey_capture);
  EXPECT_EQ(m->hotkey_target, 0);
  EXPECT_FALSE(m->capture_active);
}

TEST_F(ControllerConfig, PlayerTabs) {
  EXPECT_FLOAT_EQ(controller_tab_width(1000, 5), 120);
  EXPECT_FLOAT_EQ(controller_tab_width(300, 5), (300 - 16) / 5.0f);
  EXPECT_EQ(controller_tab_clamp(3, 2), 0);
  EXPECT_EQ(controller_tab_clamp(-1, 2), 0);
  EXPECT_EQ(controller_tab_clamp(1, 2), 1);
  // Dropping from four players to two while tab 4 is selected selects tab 1.
  auto m = Model(&kSystemProfileSnes, 4);
  UiFrame ui;
  auto frame = [&] {
    ui.begin();
    ImGui::Begin("home");
    panel_controller_draw(m.get(), nullptr);
    ImGui::End();
    ui.end();
  };
  s_player_tab = 3;
  frame();
  EXPECT_EQ(s_player_tab, 3);
  EXPECT_TRUE(ui.drawn("player3"));
  m->players = 2;
  frame();
  EXPECT_EQ(s_player_tab, 0);
  EXPECT_TRUE(ui.drawn("player0"));
}

struct FakeNetplay {
  int launch_valid = 0, local_slot = 0;
  std::vector<RecompLauncherCNetplayMemberRow> members;
  const char *name = "";
};

TEST_F(ControllerConfig, NetplaySeatOfTheHeading) {
  static FakeNetplay fake;
  fake = FakeNetplay{};
  RecompLauncherCNetplayCallbacks np{};
  np.user = &fake;
  np.cb_fill_launch = [](void *u, RecompLauncherCNetplayLaunch *out) {
    auto *f = static_cast<FakeNetplay *>(u);
    out->valid = f->launch_valid;
    out->local_slot = f->local_slot;
    return f->launch_valid ? 1 : 0;
  };
  np.cb_member_count = [](void *u) { return int(static_cast<FakeNetplay *>(u)->members.size()); };
  np.cb_member_get = [](void *u, int i, RecompLauncherCNetplayMemberRow *out) {
    *out = static_cast<FakeNetplay *>(u)->members[size_t(i)];
    return 1;
  };
  np.cb_player_name = [](void *u) { return static_cast<FakeNetplay *>(u)->name; };
  auto m = Model(&kSystemProfileSnes, 2);
  EXPECT_EQ(controller_netplay_seat(m.get()), 0) << "no netplay table";
  m->netplay = &np;
  EXPECT_EQ(controller_netplay_seat(m.get()), 0) << "no launch, no name";
  RecompLauncherCNetplayMemberRow a{}, b{};
  std::snprintf(a.name, sizeof a.name, "%s", "host");
  a.slot = 0;
  std::snprintf(b.name, sizeof b.name, "%s", "guest");
  b.slot = 2;
  fake.members = {a, b};
  fake.name = "guest";  // the lobby's name while the settings hold none
  EXPECT_EQ(controller_netplay_seat(m.get()), 2);
  fake.members[1].slot = -1;  // no seat: the row's index
  EXPECT_EQ(controller_netplay_seat(m.get()), 1);
  std::snprintf(m->settings.netplay_name, sizeof m->settings.netplay_name, "%s", "host");
  EXPECT_EQ(controller_netplay_seat(m.get()), 0);
  fake.launch_valid = 1;
  fake.local_slot = 3;
  EXPECT_EQ(controller_netplay_seat(m.get()), 3) << "the launch record's local seat first";
  np.user = nullptr;
  EXPECT_EQ(controller_netplay_seat(m.get()), 0) << "no user pointer";
}

TEST_F(ControllerConfig, TheHeadingSaysNetplayOnlyInARoomOrSession) {
  static int in_room, launch_valid;
  in_room = launch_valid = 0;
  static int user;
  RecompLauncherCNetplayCallbacks np{};
  np.user = &user;
  np.cb_in_lobby = [](void *) { return in_room; };
  np.cb_fill_launch = [](void *, RecompLauncherCNetplayLaunch *out) {
    out->valid = launch_valid;
    return launch_valid;
  };
  auto m = Model(&kSystemProfileSnes, 2);
  m->netplay = &np;
  m->netplay_enabled = 1;
  EXPECT_FALSE(controller_in_netplay(m.get())) << "offline";
  in_room = 1;
  EXPECT_TRUE(controller_in_netplay(m.get())) << "in a lobby room";
  in_room = 0;
  launch_valid = 1;
  EXPECT_TRUE(controller_in_netplay(m.get())) << "a session to start";
  m->netplay_enabled = 0;
  EXPECT_FALSE(controller_in_netplay(m.get())) << "netplay off in this build";
}

TEST_F(ControllerConfig, InputCardSwitches) {
  auto snes = Model(&kSystemProfileSnes, 5);
  EXPECT_FALSE(launcher_model_multitap_available(snes.get()));
  EXPECT_FALSE(launcher_model_virtual_stylus_available(snes.get()));
  EXPECT_FALSE(avail_input(snes.get()));
  auto psx = Model(&kSystemProfilePsx, 3);
  psx->per_player_pad_modes = 1;
  EXPECT_TRUE(launcher_model_multitap_available(psx.get()));
  EXPECT_FALSE(launcher_model_multitap_enabled(psx.get()));
  launcher_model_toggle_multitap(psx.get());
  EXPECT_TRUE(launcher_model_multitap_enabled(psx.get()));
  EXPECT_TRUE(launcher_model_multitap_analog_available(psx.get()));
  psx->per_player_pad_modes = 0;
  psx->settings.pad_mode[0] = 2;  // no analog pads and the D-Pad mode
  EXPECT_FALSE(launcher_model_multitap_analog_available(psx.get()));
  psx->players = 2;
  EXPECT_FALSE(launcher_model_multitap_available(psx.get()));
  snes->virtual_stylus_offered = 1;
  launcher_model_toggle_virtual_stylus(snes.get());
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(snes.get()));
  // The light gun's switches: unset counts as off, a click turns it on, another off.
  snes->light_gun_offered = 1;
  launcher_model_toggle_zapper_mouse(snes.get());
  EXPECT_EQ(snes->settings.zapper_mouse, 1);
  launcher_model_toggle_zapper_mouse(snes.get());
  EXPECT_EQ(snes->settings.zapper_mouse, -1);
}

TEST_F(ControllerConfig, PageDrawsEveryCardItsFlagsOffer) {
  auto m = Model(&kSystemProfileSnes, 2);
  m->mouse_offered = m->gyro_offered = m->light_gun_offered = 1;
  static const char *const kActions[] = {"Fast-forward", "Rewind"};
  m->assist_labels = kActions;
  m->assist_count = 2;
  m->settings.SourceP1 = 1;
  UiFrame ui;
  for (int i = 0; i < 2; ++i) {
    ui.begin();
    ImGui::Begin("cfg");
    draw_controller_config_view(m.get(), nullptr);
    ImGui::End();
    ui.end();
  }
  for (const char *card : {"cfg_src", "cfg_mouse", "cfg_motion", "cfg_binds", "cfg_zapper", "cfg_assist_binds"})
    EXPECT_TRUE(ui.drawn(card)) << card;
  m->config_player = 1;  // the motion card is player 1's; player 2 has no source, so no mouse card
  ui.begin();
  ImGui::Begin("cfg");
  draw_controller_config_view(m.get(), nullptr);
  ImGui::End();
  ui.end();
  EXPECT_FALSE(ui.drawn("cfg_motion"));
  EXPECT_FALSE(ui.drawn("cfg_mouse"));
  EXPECT_TRUE(ui.drawn("cfg_src"));
}

// The 3D camera card: only for player 1 while the provider reports an enabled
// feature with camera controls; its key buttons arm the camera capture.
TEST_F(ControllerConfig, CameraCardFollowsAnEnabledCameraFeature) {
  static int s_enabled = 0, s_camera = 1;
  RecompLauncherCModProvider mp{};
  mp.feature_count = [](void *) { return 2; };
  mp.feature_get = [](void *, int i, RecompLauncherCModFeature *out) {
    out->enabled = i == 1 ? s_enabled : 1;
    out->camera_controls = i == 1 ? s_camera : 0;
    return 1;
  };
  auto m = Model(&kSystemProfileSnes, 2);
  m->mod_provider = &mp;
  UiFrame ui;
  auto frame = [&] {
    ImGui::GetIO().AddMousePosEvent(-100, -100);
    ui.begin();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 860));
    ImGui::Begin("cfg", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_controller_config_view(m.get(), nullptr);
    ImGui::End();
    ui.end();
  };
  frame();
  EXPECT_FALSE(ui.drawn("cfg_camera")) << "the camera feature is off";
  s_enabled = 1;
  frame();
  frame();
  EXPECT_TRUE(ui.drawn("cfg_camera"));
  m->config_player = 1;
  frame();
  EXPECT_FALSE(ui.drawn("cfg_camera")) << "player 1's card only";
  m->mod_provider = nullptr;
  m->config_player = 0;
  frame();
  EXPECT_FALSE(ui.drawn("cfg_camera")) << "no provider";
  s_enabled = 0;
}

// The source card's saved-profile buttons: disabled for a keyboard player,
// live for a gamepad with a GUID; Save Profile and the rename dialog write the
// controller's section of config.ini.
class SourceCard : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recompui_keybinds_reset();
    g_pad_count = 0;
    m_.reset(new LauncherModel{});
    m_->profile = &kSystemProfileSnes;
    m_->players = 2;
    launcher_test::WriteFile(Path("config.ini"), "[GamepadMap]\nControls = DpadUp, DpadDown\n");
    launcher_binds_load(m_.get(), Path("config.ini").c_str(), Path("keybinds.ini").c_str());
  }
  void TearDown() override {
    g_pad_count = 0;
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 800));
    ImGui::Begin("cfg", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_controller_config_view(m_.get(), &th_);
    ImGui::End();
  }
  // The enabled controls on the "Input source" row.
  std::vector<UiPointer::Hit> SourceRow(UiPointer &ptr, float *row_y) {
    for (float y = 20; y < 120; y += 3)
      if (ptr.hovered_at(240, y)) {  // the 200-pixel drop-down after the label
        *row_y = y + 4;
        return ptr.scan_x(*row_y, 10, 990, 4);
      }
    return {};
  }
  UiFrame ui_;
  LauncherTheme th_ = launcher_theme_by_name("snes");
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(SourceCard, ProfileButtonsFollowTheSourceAndWriteTheProfile) {
  UiPointer ptr(ui_, [this] { Draw(); });
  m_->settings.SourceP1 = 1;
  ptr.frame(0, 0, false);
  ptr.frame(0, 0, false);
  float y = 0;
  EXPECT_EQ(SourceRow(ptr, &y).size(), 1u) << "a keyboard player: only the drop-down";

  launcher_model_set_source(m_.get(), 0, 2, 7, "Arcade Stick", kGuidA);
  ptr.frame(0, 0, false);
  const auto row = SourceRow(ptr, &y);
  ASSERT_EQ(row.size(), 4u) << "drop-down, Save Profile, Rename, Delete Profile";
  ptr.click(row[1].y + 6, y);  // Save Profile
  const std::string section = std::string("[Controller.") + kGuidA + "]";
  std::string ini = launcher_test::ReadFile(Path("config.ini"));
  ASSERT_NE(ini.find(section), std::string::npos) << ini;
  EXPECT_NE(ini.find("Name = Arcade Stick"), std::string::npos) << ini;

  ptr.click(row[2].y + 6, y);  // Rename: the dialog opens with the name, focused
  ASSERT_NE(UiPointer::popup(), nullptr);
  ImGuiIO &io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  io.AddKeyEvent(ImGuiKey_A, true);
  ptr.frame(0, 0, false);
  io.AddKeyEvent(ImGuiKey_A, false);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  ptr.frame(0, 0, false);
  io.AddInputCharactersUTF8("Left Hand");
  ptr.frame(0, 0, false);
  io.AddKeyEvent(ImGuiKey_Enter, true);
  ptr.frame(0, 0, false);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  ptr.frame(0, 0, false);
  ptr.frame(0, 0, false);
  EXPECT_EQ(UiPointer::popup(), nullptr) << "Enter closes the dialog";
  ini = launcher_test::ReadFile(Path("config.ini"));
  EXPECT_NE(ini.find("Name = Left Hand"), std::string::npos) << ini;
}

}  // namespace
