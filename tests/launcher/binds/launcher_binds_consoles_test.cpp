// The binding layer's other console profiles over their files in a private folder.
#include "launcher/binds/launcher_binds_consoles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_console_pads.h"
#include "launcher/binds/launcher_gb_binds.h"
#include "launcher/binds/launcher_genesis_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "launcher/model/launcher_model_input.h"
#include "launcher/binds/launcher_n64_binds.h"
#include "launcher/binds/launcher_nes_binds.h"
#include "launcher/binds/launcher_psx_binds.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;

const char kGuidA[] = "03000000de280000ff11000001000000";
const char kGuidB[] = "030000005e0400008e02000010010000";

class ConsoleRouting : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    Forget();
    m_.reset(new LauncherModel{});
    m_->players = 2;
  }
  void TearDown() override {
    Forget();
    WorkDir::TearDown();
  }
  static void Forget() {
    rui_psx_binds_forget();
    rui_n64_binds_forget();
    rui_nes_binds_forget();
    rui_genesis_binds_forget();
    rui_gb_binds_forget();
    rui_pad_binds_reset_all();
    recompui_keybinds_reset();
  }
  void Load(const LauncherSystemProfile &profile, const char *file) {
    m_->profile = &profile;
    launcher_binds_load(m_.get(), Path("config.ini").c_str(), Path(file).c_str());
  }
  void Pad(int p, const char *guid, const char *name = "Gamepad") {
    launcher_model_set_source(m_.get(), p, 2, 0, name, guid);
  }
  static LauncherPadInfo Info(uint32_t id, const char *name, const char *guid) {
    LauncherPadInfo i{};
    i.id = id;
    snprintf(i.name, sizeof i.name, "%s", name);
    snprintf(i.guid, sizeof i.guid, "%s", guid);
    return i;
  }
  LauncherModel &M() { return *m_; }
  std::unique_ptr<LauncherModel> m_;
};

// Player 1, row 0, key A (4) through the common operation: each profile's file gains its own line.
TEST_F(ConsoleRouting, EachProfileRoutesToItsOwnFile) {
  struct Case {
    const LauncherSystemProfile *profile;
    const char *file;
    const char *line;       // after set_button (player 1, row 0, A)
    const char *slot_line;  // after set_button_slot (player 1, row 1, slot 1, B) or null: nothing
  } cases[] = {
      {&kSystemProfilePsx, "keybinds.ini", "up        = A\n", "down      = Down, B\n"},
      {&kSystemProfileN64, "input.cfg", "kb.A.0=key:4\n", nullptr},
      {&kSystemProfileNes, "keybinds.ini", "up = A\n", nullptr},
      {&kSystemProfileGenesis, "settings.ini", "key.Up = 4\n", nullptr},
      {&kSystemProfileGb, "runtime_prefs.ini", "keyboard.up.0=key:4\n", "keyboard.down.1=key:5\n"},
      {&kSystemProfileGbc, "runtime_prefs.ini", "keyboard.up.0=key:4\n", "keyboard.down.1=key:5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile->key);
    Forget();
    std::filesystem::remove(Path(c.file));
    Load(*c.profile, c.file);
    EXPECT_STREQ(launcher_binds_console_path(), Path(c.file).c_str());
    launcher_binds_set_button(&M(), 1, 0, 4);
    EXPECT_NE(ReadFile(Path(c.file)).find(c.line), std::string::npos) << ReadFile(Path(c.file));
    EXPECT_STREQ(M().key_text[0][0], "A");
    const std::string before = ReadFile(Path(c.file));
    launcher_binds_set_button_slot(&M(), 1, 1, 1, 5);
    if (c.slot_line) {
      EXPECT_NE(ReadFile(Path(c.file)).find(c.slot_line), std::string::npos);
      EXPECT_STREQ(M().key_text_alt[0][1], "B");
    } else {
      EXPECT_EQ(ReadFile(Path(c.file)), before);
    }
    launcher_binds_reset_player(&M(), 1);
    EXPECT_EQ(ReadFile(Path(c.file)).find(c.line), std::string::npos);
  }
  // This game's profile never reaches the other consoles' files.
  Forget();
  for (const char *f : {"keybinds.ini", "input.cfg", "settings.ini", "runtime_prefs.ini", "input.ini"})
    std::filesystem::remove(Path(f));
  M().profile = &kSystemProfileSnes;
  EXPECT_EQ(launcher_binds_console_profile(&M()), 0);
  launcher_binds_set_field(&M(), 1, 0, 0, 1, 4);
  launcher_binds_set_button_slot(&M(), 1, 0, 1, 4);
  EXPECT_FALSE(std::filesystem::exists(Path("input.cfg")));
  EXPECT_FALSE(std::filesystem::exists(Path("runtime_prefs.ini")));
}

TEST_F(ConsoleRouting, PsxPlayerSevenAndGenesisPlayerThreeStoreNothing) {
  M().players = 8;
  M().settings.multitap = 1;
  Load(kSystemProfilePsx, "keybinds.ini");
  const std::string before = ReadFile(Path("keybinds.ini"));
  launcher_binds_set_button(&M(), 7, 0, 4);
  EXPECT_STREQ(M().key_text[6][0], "(unbound)");
  EXPECT_EQ(rui_psx_binds_get(Path("keybinds.ini").c_str(), 6, 0), 0);
  EXPECT_STREQ(M().key_text[4][4], "A");  // player 5 is stored: triangle's default
  Forget();
  Load(kSystemProfileGenesis, "settings.ini");
  launcher_binds_set_button(&M(), 3, 0, 4);
  EXPECT_FALSE(std::filesystem::exists(Path("settings.ini")));
  EXPECT_STREQ(M().key_text[2][0], "(unbound)");
  EXPECT_STREQ(M().key_text[1][6], ",");  // player 2's C is Comma
  EXPECT_STREQ(M().pad_text[0][4], "b");  // A on the east button
  launcher_binds_set_pad_button(&M(), 1, 4, 2, 1, -1);
  EXPECT_STREQ(M().pad_text[0][4], "lefty-");
  EXPECT_NE(ReadFile(Path("settings.ini")).find("pad.A = axis:1:-\n"), std::string::npos);
}

TEST_F(ConsoleRouting, N64KeyboardIsSharedAndPadBindsReachBothFiles) {
  M().players = 4;
  Load(kSystemProfileN64, "input.cfg");
  launcher_binds_set_button(&M(), 3, 2, 44);  // Z on Space for player 3
  for (int p = 0; p < 4; ++p) EXPECT_STREQ(M().key_text[p][2], "Space") << p;
  EXPECT_NE(ReadFile(Path("input.cfg")).find("kb.Z.0=key:44\n"), std::string::npos);

  Pad(1, kGuidA);
  launcher_binds_set_pad_button(&M(), 2, 14, 2, 1, -32768);  // STICK_UP on the left stick pulled up
  const std::string ini = ReadFile(Path("input.ini"));
  const size_t map = ini.find(std::string("[mapping.") + kGuidA + "]");
  ASSERT_NE(map, std::string::npos) << ini;
  EXPECT_NE(ini.find("stick_up    = lefty-\n", map), std::string::npos) << ini;
  int32_t kind, value;
  rui_n64_binds_get(Path("input.cfg").c_str(), 1, 14, 0, &kind, &value);
  EXPECT_EQ(kind * 10 + value, 41);
  EXPECT_STREQ(M().pad_text[1][14], "lefty-");
  // A non-key field from a gamepad player goes to the pad device.
  launcher_binds_set_field(&M(), 2, 0, 1, 2, 3);
  rui_n64_binds_get(Path("input.cfg").c_str(), 1, 0, 1, &kind, &value);
  EXPECT_EQ(kind * 10 + value, 23);
  // Reset of the gamepad player: its mapping and the pad device; the keyboard keeps Space.
  launcher_binds_reset_player(&M(), 2);
  rui_n64_binds_get(Path("input.cfg").c_str(), 1, 14, 0, &kind, &value);
  EXPECT_EQ(kind * 10 + value, 41);  // the default is axis- 1 as well
  rui_n64_binds_get(Path("input.cfg").c_str(), 1, 0, 1, &kind, &value);
  EXPECT_EQ(kind, 0);
  EXPECT_STREQ(M().key_text[0][2], "Space");
  launcher_binds_reset_player(&M(), 1);
  EXPECT_STREQ(M().key_text[3][2], "Left Shift");
}

TEST_F(ConsoleRouting, PsxPadMatchingCases) {
  Load(kSystemProfilePsx, "keybinds.ini");
  // One connected pad, two gamepad players without GUIDs: both take it.
  Pad(0, "");
  Pad(1, "");
  LauncherPadInfo one[1] = {Info(7, "Pad Seven", kGuidA)};
  launcher_binds_sync_psx_pad_sources(&M(), one, 1);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 0), kGuidA);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 1), kGuidA);
  EXPECT_EQ(M().player_pad_id[1], 7u);
  EXPECT_EQ(psx_guid_claimed_by_other(&M(), 0, kGuidA), 1);
  EXPECT_EQ(psx_guid_claimed_by_other(&M(), 0, ""), 0);

  // Two pads: the second player takes the free one.
  Pad(1, "");
  LauncherPadInfo two[2] = {Info(7, "Pad Seven", kGuidA), Info(9, "Gamepad", kGuidB)};
  launcher_binds_sync_psx_pad_sources(&M(), two, 2);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 1), kGuidB);
  EXPECT_EQ(M().player_pad_id[1], 9u);
  EXPECT_STREQ(M().pad_name[1], "Gamepad");  // a listed "Gamepad" is no name to keep
  // A GUID-holding player whose pad left: no instance, the fallback name.
  launcher_binds_sync_psx_pad_sources(&M(), one, 1);
  EXPECT_EQ(M().player_pad_id[1], 0u);
  EXPECT_EQ(M().settings.pad_slot[1], 0);
  EXPECT_STREQ(M().pad_name[1], "Controller \xE2\x80\xA6" "10010000");
  launcher_binds_save_psx_gamepad(&M(), 2);  // B is now a known pad
  // A connected pad whose listed name changed is remembered under it.
  char name[64];
  rui_psx_pad_binds_name(launcher_binds_console_pad_path(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "");
  LauncherPadInfo seven[1] = {Info(7, "Pad 7", kGuidA)};
  launcher_binds_sync_psx_pad_sources(&M(), seven, 1);
  EXPECT_STREQ(M().pad_name[0], "Pad 7");
  rui_psx_pad_binds_name(launcher_binds_console_pad_path(), kGuidA, name, sizeof name);
  EXPECT_STREQ(name, "Pad 7");
  // A custom name wins over the listed one.
  launcher_binds_rename_psx_gamepad(&M(), 1, "Couch Pad");
  LauncherPadInfo renamed[1] = {Info(3, "Other Name", kGuidA)};
  launcher_binds_sync_psx_pad_sources(&M(), renamed, 1);
  EXPECT_STREQ(M().pad_name[0], "Couch Pad");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  // No pads connected: a player without a GUID takes a known pad nobody holds, instance 0.
  launcher_model_set_source(&M(), 1, 2, 0, "Gamepad", "");
  launcher_binds_sync_psx_pad_sources(&M(), nullptr, 0);
  EXPECT_GE(launcher_binds_psx_known_count(), 1);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 1), kGuidB);  // A is held by player 1
  EXPECT_EQ(M().settings.pad_slot[1], 0);
  EXPECT_STREQ(M().pad_name[1], "Controller \xE2\x80\xA6" "10010000");

  char out[64];
  launcher_binds_pad_fallback_name("abcdef", out, sizeof out);
  EXPECT_STREQ(out, "Controller abcdef");
  launcher_binds_pad_fallback_name("", out, sizeof out);
  EXPECT_STREQ(out, "Controller");
}

TEST_F(ConsoleRouting, PsxProfilesSaveDeleteAndLaunch) {
  Load(kSystemProfilePsx, "keybinds.ini");
  Pad(0, kGuidA, "Gamepad");
  Pad(1, kGuidA, "Gamepad");
  *lm_player_deadzone_ref(&M(), 0) = 250;
  launcher_binds_save_psx_gamepad(&M(), 1);
  EXPECT_STREQ(M().pad_name[0], "Controller \xE2\x80\xA6" "01000000");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(launcher_binds_console_pad_path(), kGuidA), 100);
  launcher_binds_set_pad_button(&M(), 1, 4, 1, 3, 0);  // triangle on the north button
  EXPECT_STREQ(M().pad_text[0][4], "y");
  launcher_binds_set_pad_button(&M(), 1, 6, 1, 3, 0);  // cross too
  EXPECT_STREQ(M().pad_text[0][6], "y");
  // Deleting the shared profile turns both players to the keyboard.
  launcher_binds_delete_psx_gamepad(&M(), 2);
  EXPECT_EQ(launcher_model_player_source(&M(), 0), 1);
  EXPECT_EQ(launcher_model_player_source(&M(), 1), 1);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 0), "");

  // Launch: a player without a GUID takes the first pad no earlier player holds; the profile is stored.
  Pad(0, kGuidA, "Gamepad");
  Pad(1, "");
  *lm_player_deadzone_ref(&M(), 1) = -5;
  LauncherPadInfo pads[2] = {Info(1, "First", kGuidA), Info(2, "Second", kGuidB)};
  launcher_binds_prepare_psx_launch(&M(), pads, 2);
  EXPECT_STREQ(launcher_model_player_guid(&M(), 1), kGuidB);
  EXPECT_STREQ(M().pad_name[0], "First");
  char name[64];
  rui_psx_pad_binds_name(launcher_binds_console_pad_path(), kGuidB, name, sizeof name);
  EXPECT_STREQ(name, "Second");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(launcher_binds_console_pad_path(), kGuidB), 0);
  // Apply: the stored dead zone comes back to the player.
  *lm_player_deadzone_ref(&M(), 1) = 40;
  launcher_binds_apply_psx_pad_profile(&M(), 1);
  EXPECT_EQ(*lm_player_deadzone_ref(&M(), 1), 0);
}

TEST_F(ConsoleRouting, NesLightGunAndCameraKeysGoThroughTheBindingFile) {
  launcher_test::WriteFile(Path("keybinds.ini"), "[player1]\nup = I\n[zapper]\nmouse = no\n");
  M().light_gun_offered = 1;
  Load(kSystemProfileNes, "keybinds.ini");
  EXPECT_EQ(M().settings.zapper_mouse, -1);
  EXPECT_EQ(M().settings.zapper_crosshair, 1);  // the file says nothing: on
  EXPECT_STREQ(M().key_text[0][0], "I");
  EXPECT_STREQ(M().camera_key_text[0], "Keypad 8");
  launcher_model_toggle_zapper_mouse(&M());
  launcher_model_toggle_zapper_crosshair(&M());
  const std::string text = ReadFile(Path("keybinds.ini"));
  EXPECT_NE(text.find("mouse = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("crosshair = false\n"), std::string::npos);
  launcher_binds_set_camera(&M(), 11, 44);
  EXPECT_STREQ(M().camera_key_text[11], "Space");
  EXPECT_NE(ReadFile(Path("keybinds.ini")).find("toggle = Space\n"), std::string::npos);
  launcher_binds_set_camera(&M(), 12, 44);  // no such key
  M().camera_key_text[11][0] = '\0';
  launcher_binds_refresh_camera(&M());
  EXPECT_STREQ(M().camera_key_text[11], "Space");
  // Under this game's profile the toggles stay in the settings.
  Forget();
  M().profile = &kSystemProfileSnes;
  std::filesystem::remove(Path("keybinds.ini"));
  launcher_model_toggle_zapper_mouse(&M());
  EXPECT_FALSE(std::filesystem::exists(Path("keybinds.ini")));
}

TEST_F(ConsoleRouting, GenesisPadLabels) {
  struct Case {
    int kind, index, value;
    const char *want;
  } cases[] = {{2, 0, 1, "leftx+"}, {2, 5, 0, "righttrigger+"}, {2, 1, -1, "lefty-"}, {2, 9, -1, "axis-"},
               {1, 0, 0, "a"},      {1, 14, 0, "dpright"},       {1, 99, 0, "(unbound)"}, {0, 0, 0, "(unbound)"}};
  for (const Case &c : cases) {
    char out[32];
    genesis_pad_label(c.kind, c.index, c.value, out);
    EXPECT_STREQ(out, c.want);
  }
}

}  // namespace
