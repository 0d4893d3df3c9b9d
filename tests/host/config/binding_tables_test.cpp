#include <gtest/gtest.h>

#include <SDL3/SDL_keyboard.h>

#include <cstdio>
#include <string>

#include "host/config/config.h"
#include "host/config/gamepad_map.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "temp_folder.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Reads one config.ini made of `text` in a fresh folder, returning what the reader printed.
std::string ReadConfig(const std::string &text) {
  TempFolder dir;
  WriteText("config.ini", text);
  CaptureStderr();
  ParseConfigFile(nullptr);
  return GetCapturedStderr();
}

TEST(KeyMap, CommandNumberingAndNames) {
  EXPECT_EQ(kKeyNameIdCount, 27);
  int total = 0;
  for (int i = 1; i < kKeyNameIdCount; i++) total += kKeyNameId[i].count;
  EXPECT_EQ(total, 152);  // every command 1 to 152 has exactly one name
  EXPECT_EQ(kKeyNameId[FindKeyNameId("controlsp8")].first + 11, 152);
  EXPECT_EQ(FindKeyNameId("OpenLauncher"), 26);
  EXPECT_EQ(FindKeyNameId("Nope"), -1);
  EXPECT_EQ(PadCommandBase(0), 1);
  EXPECT_EQ(PadCommandBase(1), 13);
  EXPECT_EQ(PadCommandBase(2), 81);
  EXPECT_EQ(PadCommandBase(7), 141);
}

TEST(KeyMap, PackedKeys) {
  EXPECT_EQ(PackKey(SDLK_A, 0), 0x61);
  EXPECT_EQ(PackKey(SDLK_UP, kPackedKeyShift), 0x52 | 0x200 | 0x800);
  EXPECT_EQ(PackKey(SDLK_F1, kPackedKeyCtrl | kPackedKeyAlt), 0x3A | 0x200 | 0x1000 | 0x400);
  EXPECT_EQ(PackKey(SDLK_LEFT_TAB, 0), 0);  // an extended keycode cannot be bound
  EXPECT_EQ(PackKey(0x263A, 0), 0);         // nor a character above nine bits
  EXPECT_EQ(FindCmdForSdlKey(SDLK_LEFT_TAB, SDL_KMOD_NONE), 0);
}

TEST(KeyMap, DefaultBindings) {
  ConfigResetForTests();
  EXPECT_EQ(ReadConfig("[General]\n"), "");
  struct {
    SDL_Keycode key;
    SDL_Keymod mods;
    int command;
  } cases[] = {
      {SDLK_UP, SDL_KMOD_NONE, kCmdControls},          {SDLK_RIGHT, SDL_KMOD_NONE, kCmdControls + 3},
      {SDLK_RSHIFT, SDL_KMOD_RSHIFT, kCmdControls + 4}, {SDLK_RETURN, SDL_KMOD_NONE, kCmdControls + 5},
      {SDLK_Z, SDL_KMOD_NONE, kCmdControls + 7},       {SDLK_V, SDL_KMOD_NONE, kCmdControls + 11},
      {SDLK_F1, SDL_KMOD_NONE, kCmdLoad},              {SDLK_F10, SDL_KMOD_LSHIFT, kCmdSave + 9},
      {SDLK_RETURN, SDL_KMOD_RALT, kCmdFullscreen},    {SDLK_R, SDL_KMOD_LCTRL, kCmdReset},
      {SDLK_TAB, SDL_KMOD_NONE, kCmdTurbo},            {SDLK_F, SDL_KMOD_NONE, kCmdDisplayPerf},
      {SDLK_R, SDL_KMOD_NONE, kCmdToggleRenderer},     {SDLK_W, SDL_KMOD_LALT, kCmdToggleWidescreen},
      {SDLK_KP_PLUS, SDL_KMOD_NONE, kCmdVolumeUp},     {SDLK_F12, SDL_KMOD_NONE, kCmdRewind},
      // GUI and lock keys do not count; a Shift the binding lacks does.
      {SDLK_F1, SDL_Keymod(SDL_KMOD_GUI | SDL_KMOD_NUM | SDL_KMOD_CAPS), kCmdLoad},
      {SDLK_F, SDL_KMOD_LSHIFT, 0},
      {SDLK_F11, SDL_KMOD_SHIFT, 0},
      {SDLK_L, SDL_KMOD_LCTRL, 0},  // no in-game launcher by default
  };
  for (const auto &c : cases)
    EXPECT_EQ(FindCmdForSdlKey(c.key, c.mods), c.command) << SDL_GetKeyName(c.key) << " " << c.mods;
  // Player 2, Load 11 to 20, WindowBigger/Smaller, Screenshot, OpenLauncher have no default key.
  for (int cmd : {kCmdControlsP2 + 0, kCmdLoad + 10, kCmdSave + 19, int(kCmdWindowBigger), int(kCmdWindowSmaller),
                  int(kCmdScreenshot), int(kCmdOpenLauncher)})
    EXPECT_EQ(KeyMapDefaultKey(cmd), 0) << cmd;
}

TEST(KeyMap, BindingValues) {
  ConfigResetForTests();
  const std::string err = ReadConfig(
      "[KeyMap]\n"
      "Load = F1, , F3\n"
      "Fullscreen = Alt+Return, F11\n"
      "Pause = shift+ctrl+ALT+p, Bogus, Shift+\n"
      "ControlsP2 = w, None, (UNBOUND), d\n"
      "Screenshot = F1\n"
      "Null = F4\n"
      "Turbo = Tab,Tab\n");
  EXPECT_EQ(err,
            "Unknown key: 'Bogus'\n"
            "Unknown key: ''\n"
            "Duplicate key: 'F1'\n"
            "Duplicate key: 'Tab'\n");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, SDL_KMOD_NONE), kCmdLoad);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F2, SDL_KMOD_NONE), 0);  // the empty item used up slot 2
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F3, SDL_KMOD_NONE), kCmdLoad + 2);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, SDL_KMOD_NONE), 0);  // the name is configured: no defaults
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdFullscreen);  // the menu's default is dropped
  EXPECT_EQ(FindCmdForSdlKey(SDLK_RETURN, SDL_KMOD_ALT), kCmdFullscreen);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_Keymod(SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL | SDL_KMOD_LALT)), kCmdPause);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_LSHIFT), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_W, SDL_KMOD_NONE), kCmdControlsP2 + 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_D, SDL_KMOD_NONE), kCmdControlsP2 + 3);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F4, SDL_KMOD_NONE), 0);  // bound to nothing
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F12, SDL_KMOD_NONE), kCmdRewind);
}

TEST(KeyMap, LoadOfNoneUnbindsEveryDefaultSlot) {
  ConfigResetForTests();
  ReadConfig("[KeyMap]\nLoad = None\n");
  for (SDL_Keycode k : {SDLK_F1, SDLK_F5, SDLK_F10}) EXPECT_EQ(FindCmdForSdlKey(k, SDL_KMOD_NONE), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, SDL_KMOD_SHIFT), kCmdSave);
}

TEST(KeyMap, OldVolumeKeysMoveToTheKeypad) {
  ConfigResetForTests();
  EXPECT_EQ(ReadConfig("[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n"), "");
  EXPECT_TRUE(ConfigKeyMapMigrated());
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, SDL_KMOD_NONE), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_MINUS, SDL_KMOD_NONE), kCmdVolumeDown);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_EQUALS, SDL_KMOD_SHIFT), 0);

  ConfigResetForTests();
  ReadConfig("[KeyMap]\nVolumeUp = Ctrl+Shift+=\nPause = Shift+=\n");
  EXPECT_FALSE(ConfigKeyMapMigrated());  // only the plain Shift+= of the volume keys
}

TEST(KeyMap, StateMenuDefaultsAndRemap) {
  ConfigResetForTests();
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  EXPECT_EQ(ReadConfig("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\n"), "");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F6, SDL_KMOD_NONE), kCmdLoad + 5);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdLoad + 6);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F12, SDL_KMOD_NONE), kCmdLoad + 7);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F7, SDL_KMOD_NONE), kCmdSaveStateMenu);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F8, SDL_KMOD_NONE), kCmdRewind);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_L, SDL_KMOD_LCTRL), kCmdOpenLauncher);

  // Without a Load line the defaults put the slots on F11 and F12 directly.
  ConfigResetForTests();
  ConfigUseStateMenuDefaults();
  ReadConfig("[General]\n");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdLoad + 6);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F7, SDL_KMOD_NONE), kCmdSaveStateMenu);
}

TEST(KeyMap, DefaultKeyTextIsTheBindingValueOfTheDefault) {
  KeyMapResetForTests();
  EXPECT_STREQ(KeyMapDefaultKeyText("SaveStateMenu"), "F11");
  EXPECT_STREQ(KeyMapDefaultKeyText("Rewind"), "F12");
  EXPECT_STREQ(KeyMapDefaultKeyText("fullscreen"), "Alt+Return");
  EXPECT_STREQ(KeyMapDefaultKeyText("Reset"), "Ctrl+R");
  EXPECT_STREQ(KeyMapDefaultKeyText("VolumeUp"), "Keypad +");
  EXPECT_STREQ(KeyMapDefaultKeyText("OpenLauncher"), "");  // only with the in-game launcher
  EXPECT_STREQ(KeyMapDefaultKeyText("WindowBigger"), "");
  EXPECT_STREQ(KeyMapDefaultKeyText("TurboToggle"), "");  // not a command of this program
  EXPECT_STREQ(KeyMapDefaultKeyText("Load"), "");         // twenty commands, not one
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  EXPECT_STREQ(KeyMapDefaultKeyText("SaveStateMenu"), "F7");
  EXPECT_STREQ(KeyMapDefaultKeyText("OpenLauncher"), "Ctrl+L");
  KeyMapResetForTests();
  // What the text says binds the same key again.
  char value[64];
  std::snprintf(value, sizeof value, "%s", KeyMapDefaultKeyText("VolumeDown"));
  KeyMapParseBinding(FindKeyNameId("Pause"), value);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_MINUS, SDL_KMOD_NONE), kCmdPause);
  KeyMapResetForTests();
}

TEST(KeyMap, SaveStateMenuAndRewindPrecedence) {
  ConfigResetForTests();
  const uint16_t a = PackKey(SDLK_A, 0), b = PackKey(SDLK_B, 0), c = PackKey(SDLK_C, 0);
  EXPECT_FALSE(KeyMapHash_Add(0, kCmdPause));
  EXPECT_TRUE(KeyMapHash_Add(a, kCmdLoad + 3));
  EXPECT_TRUE(KeyMapHash_Add(a, kCmdSaveStateMenu));  // takes the key over from the slot
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A, SDL_KMOD_NONE), kCmdSaveStateMenu);
  EXPECT_TRUE(KeyMapHash_Add(b, kCmdRewind));
  EXPECT_TRUE(KeyMapHash_Add(b, kCmdSave + 1));  // dropped quietly
  EXPECT_EQ(FindCmdForSdlKey(SDLK_B, SDL_KMOD_NONE), kCmdRewind);
  EXPECT_TRUE(KeyMapHash_Add(c, kCmdPause));
  EXPECT_FALSE(KeyMapHash_Add(c, kCmdRewind));  // only slots give way
  EXPECT_FALSE(KeyMapHash_Add(c, kCmdReset));
  EXPECT_EQ(FindCmdForSdlKey(SDLK_C, SDL_KMOD_NONE), kCmdPause);
  EXPECT_EQ(KeyMapEntryCount(), 3);

  // Keys that share a chain (255 apart) stay apart.
  EXPECT_TRUE(KeyMapHash_Add(uint16_t(a + 255), kCmdTurbo));
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A, SDL_KMOD_NONE), kCmdSaveStateMenu);

  // A default meeting a configured slot key takes it when it is the menu.
  ConfigResetForTests();
  EXPECT_EQ(ReadConfig("[KeyMap]\nLoad = F11,F12,F9\n"), "");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdSaveStateMenu);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F12, SDL_KMOD_NONE), kCmdRewind);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F9, SDL_KMOD_NONE), kCmdLoad + 2);
}

TEST(GamepadMap, ButtonNames) {
  struct {
    const char *text;
    int button;
    const char *rest;
  } cases[] = {
      {"Back", 4, ""},       {"bACK", 4, ""},       {"B", 1, ""},         {"Lb+A", 9, "+A"},
      {"L1", 9, ""},         {"L2", 15, ""},        {"R3", 8, ""},        {"DpadRight", 14, ""},
      {"Guide", 5, ""},      {"Start", 6, ""},      {"Rb", 10, ""},       {"Y", 3, ""},
      {"Axe", 0, "xe"},      {"Q", -1, "Q"},        {"", -1, ""},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    EXPECT_EQ(ParseGamepadButtonName(&p), c.button) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST(GamepadMap, ChordsComeFirstAndDefaultsFillOtherSeats) {
  ConfigResetForTests();
  ConfigSetPadSeats(4);
  const std::string err = ReadConfig(
      "[GamepadMap]\n"
      "Controls = Lb+A, , Axe, Lb+, Foo+A, L1 + R1 +A\n"
      "Load = A\n"
      "Rewind = Back +R3\n"
      "Screenshot = Back+Start+R3\n");
  EXPECT_EQ(err,
            "Unknown gamepad button: 'Axe'\n"
            "Unknown gamepad button: 'Lb+'\n"
            "Unknown gamepad button: 'Foo+A'\n"
            "Unknown gamepad button: 'L1 + R1 +A'\n");
  const uint32_t lb = 1u << 9;
  EXPECT_EQ(FindCmdForGamepadButton(0, lb), kCmdControls);      // Up on South while Lb is held
  EXPECT_EQ(FindCmdForGamepadButton(0, lb | 1u), kCmdControls);  // more held buttons still match
  EXPECT_EQ(FindCmdForGamepadButton(0, 0), kCmdLoad);            // the plain press otherwise
  EXPECT_EQ(FindCmdForGamepadButton(8, 1u << 4), kCmdRewind);
  // The three-button chord is tried before the two-button one, though older.
  EXPECT_EQ(FindCmdForGamepadButton(8, (1u << 4) | (1u << 6)), kCmdScreenshot);
  EXPECT_EQ(FindCmdForGamepadButton(8, 0), 0);
  // Player 1 has its own Controls line, so no defaults there...
  EXPECT_EQ(FindCmdForGamepadButton(11, 0), 0);
  // ...but players 2 to 4 (below the four pad seats) get the default layout.
  EXPECT_EQ(FindCmdForGamepadButton(1 * kGamepadButtons + 11, 0), kCmdControlsP2);
  EXPECT_EQ(FindCmdForGamepadButton(2 * kGamepadButtons + 6, 0), kCmdControlsP3 + 5);
  EXPECT_EQ(FindCmdForGamepadButton(3 * kGamepadButtons + 10, 0), kCmdControlsP3 + 12 + 11);
  EXPECT_EQ(FindCmdForGamepadButton(4 * kGamepadButtons + 11, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(-1, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(kGamepadSlots, 0), 0);
}

TEST(GamepadMap, DefaultsGoBeforeOtherPlainPressesAndNewestChordsFirst) {
  ConfigResetForTests();
  ReadConfig("[GamepadMap]\nPause = DpadUp\nReset = Lb+DpadUp\nTurbo = Rb+DpadUp\n");
  EXPECT_EQ(FindCmdForGamepadButton(11, 0), kCmdControls);  // the default layout is in front
  EXPECT_EQ(FindCmdForGamepadButton(11, (1u << 9) | (1u << 10)), kCmdTurbo);  // newest of equals
  EXPECT_EQ(FindCmdForGamepadButton(11, 1u << 9), kCmdReset);

  // Pad lines of players 3 to 8 go to their own chains.
  ConfigResetForTests();
  ReadConfig("[GamepadMap]\nControlsP5 = Y,X\n");
  EXPECT_EQ(FindCmdForGamepadButton(4 * kGamepadButtons + 3, 0), kCmdControlsP3 + 2 * 12);
  EXPECT_EQ(FindCmdForGamepadButton(4 * kGamepadButtons + 2, 0), kCmdControlsP3 + 2 * 12 + 1);
}

TEST(GamepadMap, ATableOverflowWarnsAndDropsTheRest) {
  ConfigResetForTests();
  std::string many = "[GamepadMap]\nNull = A";
  for (int i = 0; i < 1100; i++) many += ",A";
  many += "\nPause = DpadUp\n";
  const std::string err = ReadConfig(many);
  EXPECT_EQ(err.find("Too many joypad keys"), err.rfind("Too many joypad keys")) << "warned once";
  EXPECT_NE(err.find("[GamepadMap] Too many joypad keys"), std::string::npos);
  EXPECT_EQ(GamepadMapEntryCount(), kGamepadMapMaxEntries);
  EXPECT_EQ(FindCmdForGamepadButton(0, 0), 0);

  // The keyboard table holds every key there is.
  ConfigResetForTests();
  int added = 0;
  for (int k = 1; k < 0x2000; k++) added += KeyMapHash_Add(uint16_t(k), kCmdPause);
  EXPECT_EQ(added, 0x1FFF);
}

}  // namespace
