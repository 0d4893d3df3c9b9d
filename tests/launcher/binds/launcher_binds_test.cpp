// The binding store over temporary config.ini and keybinds.ini files.
#include "launcher/binds/launcher_binds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_capture.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

const char *KeyName(int32_t key) {
  static char buf[8];
  if (key == 'r') return "R";
  if (key == 0x4000003a) return "F1";
  snprintf(buf, sizeof buf, "%c", char(key));
  return key > 32 && key < 127 ? buf : nullptr;
}

class Binds : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recompui_keybinds_reset();
    launcher_binds_set_key_name_lookup(KeyName);
    m_.reset(new LauncherModel{});
    m_->profile = &kSystemProfileSnes;
    m_->players = 2;
  }
  void TearDown() override {
    launcher_binds_set_key_name_lookup(nullptr);
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
  void Load(const std::string &config) {
    WriteFile(Path("config.ini"), config);
    launcher_binds_load(m_.get(), Path("config.ini").c_str(), Path("keybinds.ini").c_str());
  }
  std::string Controls(int index) {
    char t[12][48];
    snes_gamepad_read_config_order(index, t);
    std::string s;
    for (auto &x : t) s += std::string(x) + "|";
    return s;
  }
  LauncherModel &M() { return *m_; }
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(Binds, GamepadMapTokensReadWithDefaultsAndComments) {
  Load("[gamepadmap]\n# c\ncontrolsp3 = A, B , X,Y,Start\n"
       "Controls = DpadUp, , DpadLeft # later\nControls = Back\n");
  EXPECT_EQ(Controls(2), "A|B|X|Y|Start|Start|B|A|Y|X|Lb|Rb|");
  EXPECT_EQ(Controls(0), "DpadUp||DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
  EXPECT_EQ(Controls(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
  EXPECT_STREQ(M().pad_text[0][0], "D-Pad Up");
  EXPECT_STREQ(M().pad_text[0][1], "(unbound)");
  EXPECT_STREQ(M().pad_text[0][2], "D-Pad Left");
  EXPECT_STREQ(M().pad_text[0][4], "B");       // row A is configuration position 6
  EXPECT_STREQ(M().pad_text[0][10], "Start");  // row Start is position 5
  EXPECT_STREQ(M().pad_text[0][11], "Back");
}

TEST_F(Binds, PadButtonsWriteTokensAtTheirConfigurationPositions) {
  Load("[Video]\nScale = 3\n\n[GamepadMap]\nEnableGamepad1 = true\n");
  launcher_binds_set_pad_button(&M(), 1, 8, 1, 9, 0);  // SDL left shoulder on row L
  EXPECT_STREQ(M().pad_text[0][8], "L1");
  EXPECT_EQ(Controls(0), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
  // The Y button on row A of player 2: taken from row X, where the defaults
  // had it, and said, as a key is.
  launcher_binds_set_pad_button(&M(), 2, 4, 1, 3, 0);
  EXPECT_EQ(Controls(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|Y|A||X|Lb|Rb|");
  EXPECT_STREQ(M().pad_text[1][6], "(unbound)");
  EXPECT_STREQ(M().bind_note, "Y moved from X to A.");
  EXPECT_EQ(Controls(0), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|") << "another player's pad";
  launcher_binds_set_pad_button(&M(), 2, 9, 2, 5, -1);  // right trigger pulled negative: nothing
  launcher_binds_set_pad_button(&M(), 2, 9, 1, 15, 0);  // beyond the button table: nothing
  launcher_binds_set_pad_button(&M(), 9, 9, 1, 0, 0);   // player 9: nothing
  EXPECT_EQ(Controls(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|Y|A||X|Lb|Rb|");
  launcher_binds_set_pad_button(&M(), 2, 8, 2, 4, 20000);
  EXPECT_STREQ(M().bind_note, "") << "L2 was on no other row";
  launcher_binds_set_pad_button(&M(), 2, 5, 0, 0, 0);
  EXPECT_EQ(Controls(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|Y|||X|L2|Rb|");
  EXPECT_STREQ(M().pad_text[1][8], "L2");
  EXPECT_STREQ(M().pad_text[1][5], "(unbound)");
  const std::string text = ReadFile(Path("config.ini"));
  EXPECT_NE(text.find("Scale = 3"), std::string::npos);
  EXPECT_NE(text.find("EnableGamepad1 = true"), std::string::npos);
  EXPECT_NE(text.find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, , , X, L2, Rb"),
            std::string::npos)
      << text;
  launcher_binds_reset_player(&M(), 2);
  EXPECT_EQ(Controls(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
}

TEST_F(Binds, AKeyOnAnotherControlOfThePlayerMovesAndIsSaid) {
  Load("");
  // Player 1's B is on Z (scancode 29); binding Z to A takes it from B.
  ASSERT_EQ(recompui_keybinds_get_button(1, 1), 29);
  launcher_binds_set_button(&M(), 1, 4, 29);
  EXPECT_EQ(recompui_keybinds_get_button(1, 0), 29);  // file button "a"
  EXPECT_EQ(recompui_keybinds_get_button(1, 1), 0);   // file button "b"
  EXPECT_STREQ(M().key_text[0][5], "(unbound)");
  EXPECT_STREQ(M().bind_note, "Z moved from B to A.");
  EXPECT_NE(ReadFile(Path("keybinds.ini")).find("b       = None"), std::string::npos);
  // Player 2 shares the default keys but reads a gamepad: nothing to say.
  EXPECT_EQ(recompui_keybinds_get_button(2, 1), 29);
  launcher_binds_set_button(&M(), 1, 6, 4);  // X = A, player 2's Y too
  EXPECT_STREQ(M().bind_note, "A moved from Y to X.");
  // Both players on the keyboard: the other player's use is said, not taken.
  M().settings.SourceP1 = M().settings.SourceP2 = 1;
  launcher_binds_set_button(&M(), 1, 10, 20);  // Start = Q, on nobody's pad row
  EXPECT_STREQ(M().bind_note, "");
  launcher_binds_set_button(&M(), 1, 11, 22);  // Select = S, still player 2's X
  EXPECT_EQ(recompui_keybinds_get_button(2, 2), 22);
  EXPECT_STREQ(M().bind_note, "S is also player 2's X, and both players use the keyboard: rebind one of them.");
}

TEST_F(Binds, KeyboardRowsGoThroughKeybindsIni) {
  Load("");
  launcher_binds_set_button(&M(), 2, 0, 26);  // Up of player 2 = W
  launcher_binds_set_button(&M(), 2, 4, 27);
  launcher_binds_set_button(&M(), 2, 12, 20);  // no 13th row
  EXPECT_EQ(recompui_keybinds_get_button(2, 8), 26);  // file button "up"
  EXPECT_EQ(recompui_keybinds_get_button(2, 0), 27);  // file button "a"
  EXPECT_STREQ(M().key_text[1][0], "W");
  EXPECT_STREQ(M().key_text[1][4], "X");
  EXPECT_STREQ(scancode_label(515), "Mouse3");
  EXPECT_STREQ(scancode_label(0), "(unbound)");
  const std::string kb = ReadFile(Path("keybinds.ini"));
  EXPECT_NE(kb.find("[player2]"), std::string::npos) << kb;
  EXPECT_NE(kb.find("up      = W"), std::string::npos) << kb;
  // A fresh load reads the file back.
  recompui_keybinds_reset();
  launcher_binds_load(&M(), Path("config.ini").c_str(), Path("keybinds.ini").c_str());
  EXPECT_STREQ(M().key_text[1][0], "W");
}

// The program's own defaults: the save-state menu and rewind on F11 and F12, no turbo toggle.
const char *ProgramDefault(const char *name) {
  if (!std::strcmp(name, "SaveStateMenu")) return "F11";
  if (!std::strcmp(name, "Rewind")) return "F12";
  if (!std::strcmp(name, "Fullscreen")) return "Alt+Return";
  return "";
}

TEST_F(Binds, WithoutKeyMapTheHotkeysShowTheKeysTheProgramUses) {
  M().hotkey_default = ProgramDefault;
  Load("[General]\n");
  EXPECT_STREQ(M().hotkey_labels[15], "F11");  // SaveStateMenu
  EXPECT_STREQ(M().hotkey_labels[14], "F12");  // Rewind
  EXPECT_STREQ(M().hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(M().hotkey_labels[17], "(unbound)");  // no such command in the program
  EXPECT_STREQ(M().hotkey_labels[4], "(unbound)");
  // A [KeyMap] line is still what is in force for its row.
  Load("[KeyMap]\nRewind = F5\n");
  EXPECT_STREQ(M().hotkey_labels[14], "F5");
  EXPECT_STREQ(M().hotkey_labels[15], "F11");
}

TEST_F(Binds, HotkeysReadKeyMapWithDefaultsAndWriteModifiersInOrder) {
  Load("[Video]\nTurbo = F2\n[keymap]\nturbo = Tab # fast\nPause = none\nRewind =\nReset = Ctrl+R\nLoad = F1\n");
  EXPECT_STREQ(M().hotkey_labels[4], "Tab");
  EXPECT_STREQ(M().hotkey_labels[2], "(unbound)");
  EXPECT_STREQ(M().hotkey_labels[14], "(unbound)");
  EXPECT_STREQ(M().hotkey_labels[0], "Alt+Return");  // no line: the launcher default
  EXPECT_STREQ(M().hotkey_labels[5], "(unbound)");
  EXPECT_STREQ(M().hotkey_labels[15], "F7");
  launcher_binds_set_hotkey(&M(), 1, 'r', (kBindModCtrl & 0x40) /* left Ctrl */ | 0x0002 /* right Shift */);
  EXPECT_STREQ(M().hotkey_labels[1], "Ctrl+Shift+R");
  launcher_binds_set_hotkey(&M(), 16, 0x4000003a, 0x0100);
  launcher_binds_set_hotkey(&M(), 4, 0, 0);
  launcher_binds_set_hotkey(&M(), 18, 'r', 0);
  EXPECT_STREQ(M().hotkey_labels[4], "(unbound)");
  const std::string text = ReadFile(Path("config.ini"));
  EXPECT_NE(text.find("Reset = Ctrl+Shift+R"), std::string::npos) << text;
  EXPECT_NE(text.find("OpenLauncher = Alt+F1"), std::string::npos) << text;
  EXPECT_NE(text.find("Turbo = None"), std::string::npos) << text;
  EXPECT_NE(text.find("Turbo = F2"), std::string::npos) << text;  // another section's key stays
  EXPECT_NE(text.find("Load = F1"), std::string::npos) << text;
}

TEST_F(Binds, ControllerProfilesApplySaveRenameAndDelete) {
  const char *guid = "03000000de2800000112000001000000";
  Load(std::string("[Controller.") + guid + "]\nControls = A, B, X, Y, Back, Start, DpadUp, DpadDown, Lb, Rb, L2, R2\n"
       "Deadzone = 250\nName = Arcade Stick\n[Controller.ffff]\nName = Other\n");
  M().settings.SourceP1 = 2;
  strcpy(M().settings.GuidP1, guid);
  EXPECT_EQ(launcher_binds_snes_profile_exists(&M(), 1), 1);
  launcher_binds_apply_snes_pad_profile(&M(), 1);
  EXPECT_EQ(M().settings.DeadzoneP1, 100);
  EXPECT_STREQ(M().pad_name[0], "Arcade Stick");
  EXPECT_EQ(Controls(0), "A|B|X|Y|Back|Start|DpadUp|DpadDown|Lb|Rb|L2|R2|");
  EXPECT_STREQ(M().pad_text[0][4], "D-Pad Up");

  launcher_binds_set_pad_button(&M(), 1, 0, 1, 11, 0);  // D-Pad Up onto Up: taken from A
  EXPECT_STREQ(M().bind_note, "D-Pad Up moved from A to Up.");
  M().settings.DeadzoneP1 = 15;
  launcher_binds_save_snes_gamepad(&M(), 1);
  launcher_binds_rename_snes_gamepad(&M(), 1, "My Stick");
  char v[256];
  ASSERT_TRUE(snes_profile_get(guid, "controls", v, sizeof v));
  EXPECT_STREQ(v, "DpadUp, B, X, Y, Back, Start, , DpadDown, Lb, Rb, L2, R2");
  ASSERT_TRUE(snes_profile_get("03000000DE2800000112000001000000", "Deadzone", v, sizeof v));
  EXPECT_STREQ(v, "15");
  ASSERT_TRUE(snes_profile_get(guid, "Name", v, sizeof v));
  EXPECT_STREQ(v, "My Stick");
  ASSERT_TRUE(snes_profile_get(guid, "NameCustom", v, sizeof v));
  EXPECT_STREQ(v, "1");

  launcher_binds_delete_snes_gamepad(&M(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(&M(), 1), 0);
  const std::string text = ReadFile(Path("config.ini"));
  EXPECT_NE(text.find(std::string("[Controller.") + guid + "]"), std::string::npos);
  EXPECT_NE(text.find("NameCustom = 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Name = Other"), std::string::npos) << text;
  M().settings.DeadzoneP1 = 40;
  launcher_binds_apply_snes_pad_profile(&M(), 1);  // no Deadzone value: 10
  EXPECT_EQ(M().settings.DeadzoneP1, 10);

  strcpy(M().settings.GuidP1, "");
  EXPECT_EQ(launcher_binds_snes_profile_exists(&M(), 1), 0);
  EXPECT_EQ(snes_profile_get("", "Name", v, sizeof v), 0);
}

TEST_F(Binds, HydrationGivesFreePadsToGamepadPlayers) {
  Load("[Controller.aaaa]\nName = Left Hand\nDeadzone = 30\n");
  M().settings.SourceP1 = 2;
  M().settings.SourceP2 = 2;
  LauncherPadInfo pads[2]{};
  pads[0].id = 3;
  strcpy(pads[0].name, "Pad Three");
  strcpy(pads[0].guid, "aaaa");
  launcher_binds_hydrate_snes_pad_names(&M(), pads, 1);
  EXPECT_STREQ(M().settings.GuidP1, "aaaa");
  EXPECT_EQ(M().settings.pad_slot[0], 4);
  EXPECT_STREQ(M().pad_name[0], "Left Hand");
  EXPECT_EQ(M().settings.DeadzoneP1, 30);
  EXPECT_STREQ(M().settings.GuidP2, "");  // no free pad for the second player
  EXPECT_EQ(M().settings.pad_slot[1], 0);

  // The pad comes back under a new instance: its GUID finds it again for player 1 before
  // player 2, still waiting, takes the next free pad.
  pads[0].id = 8;
  pads[1].id = 9;
  strcpy(pads[1].name, "Pad Nine");
  strcpy(pads[1].guid, "bbbb");
  launcher_binds_hydrate_snes_pad_names(&M(), pads, 2);
  EXPECT_EQ(M().settings.pad_slot[0], 9);
  EXPECT_EQ(M().player_pad_id[0], 8u);
  EXPECT_STREQ(M().settings.GuidP2, "bbbb");
  EXPECT_STREQ(M().pad_name[1], "Pad Nine");
}

// The launcher seats pads as the game does (gamepads.cpp): Player 1 on the
// keyboard with its gamepad on takes the first free pad, ahead of a gamepad
// player still waiting; a pad a gamepad player remembers stays theirs; with
// Player 1's gamepad off the first pad is the gamepad player's.
TEST_F(Binds, PadsAreSeatedAsTheGameSeatsThem) {
  Load("");
  LauncherPadInfo pad_a{}, pad_b{};
  pad_a.id = 7;
  strcpy(pad_a.name, "Pad A");
  strcpy(pad_a.guid, "aaaa");
  pad_b.id = 9;
  strcpy(pad_b.name, "Pad B");
  strcpy(pad_b.guid, "bbbb");
  struct Case {
    const char *what;
    bool keyboard_pad;   // Player 1's gamepad is on
    const char *guid_p2; // the pad Player 2 remembers
    std::vector<LauncherPadInfo> pads;
    int32_t slot_p1, slot_p2;  // instance + 1, 0 none
    const char *name_p1;
  };
  const Case cases[] = {
      {"one pad: Player 1's", true, "", {pad_a}, 8, 0, "Pad A"},
      {"two pads: in order", true, "", {pad_a, pad_b}, 8, 10, "Pad A"},
      {"Player 1's gamepad off", false, "", {pad_a}, 0, 8, ""},
      {"a pad Player 2 remembers", true, "aaaa", {pad_a, pad_b}, 10, 8, "Pad B"},
      {"the only pad Player 2 remembers", true, "aaaa", {pad_a}, 0, 8, ""},
      {"no pad", true, "", {}, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    M().keyboard_player_pad = c.keyboard_pad ? 1 : 0;
    launcher_model_set_source(&M(), 0, 1, 0, nullptr, nullptr);
    launcher_model_set_source(&M(), 1, 2, 0, nullptr, c.guid_p2);
    M().settings.pad_slot[1] = 0;
    // Hydrated twice, as every frame: the seats hold.
    for (int frame = 0; frame < 2; ++frame)
      launcher_binds_hydrate_snes_pad_names(&M(), c.pads.data(), int32_t(c.pads.size()));
    EXPECT_EQ(M().settings.SourceP1, 1) << "still on the keyboard";
    EXPECT_EQ(M().settings.pad_slot[0], c.slot_p1);
    EXPECT_STREQ(M().pad_name[0], c.name_p1);
    EXPECT_EQ(M().settings.pad_slot[1], c.slot_p2);
    EXPECT_EQ(launcher_pad_holder_kind(&M(), 0, 7), c.slot_p1 == 8 ? 2 : 0);
    EXPECT_EQ(launcher_pad_holder_kind(&M(), 1, 7), c.slot_p2 == 8 ? 1 : 0);
  }
}

}  // namespace
