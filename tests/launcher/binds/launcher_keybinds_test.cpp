// keybinds.ini: defaults written on first load, a round trip with presence
// flags, names and aliases, and the keyboard-state mask. Runs on the
// built-in name table (no SDL), and once through an installed lookup.
#include "launcher/binds/launcher_keybinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

class LauncherKeybindsTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recompui_keybinds_reset();
  }
  void TearDown() override {
    recompui_keybinds_reset();
    WorkDir::TearDown();
  }
};

TEST_F(LauncherKeybindsTest, MissingFileIsWrittenWithDefaults) {
  recompui_keybinds_init(Path("game.exe").c_str());
  EXPECT_EQ(std::string(recompui_keybinds_path()), Path("keybinds.ini"));
  const std::string file = ReadFile(Path("keybinds.ini"));
  EXPECT_EQ(file.find("[player1]\n"), 638u);  // the 638-byte comment block comes first
  EXPECT_NE(file.find("[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
                      "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\n"
                      "right   = Right\nl2      = Q\nr2      = E\nl3      = None\nr3      = None\n[player2]\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("[player3]"), std::string::npos);
}

TEST_F(LauncherKeybindsTest, RoundTripWithPresenceAliasesAndNone) {
  WriteFile(Path("keybinds.ini"),
            "; hand edited\n"
            "[player2]\n"
            "  Start = Return  \n"
            "A = esc\n"
            "b = lshift\n"
            "x = None\n"
            "y = NoSuchKey\n"
            "[PLAYER5]\n"
            "[mouse]\n"
            "a = Q\n"
            "[player7]\n"
            "up = w\n");
  recompui_keybinds_init(Path("game").c_str());
  EXPECT_EQ(recompui_keybinds_get_button(2, 6), 40);   // start
  EXPECT_EQ(recompui_keybinds_get_button(2, 0), 41);   // "esc" through the alias list
  EXPECT_EQ(recompui_keybinds_get_button(2, 1), 225);  // "lshift"
  EXPECT_EQ(recompui_keybinds_get_button(2, 2), 0);
  EXPECT_EQ(recompui_keybinds_get_button(2, 3), 0);
  EXPECT_EQ(recompui_keybinds_get_button(7, 8), 26);  // W
  EXPECT_EQ(recompui_keybinds_get_button(1, 0), 27);  // player 1 untouched by [mouse]
  EXPECT_EQ(recompui_keybinds_get_button(9, 0), 27);  // any other number is player 1
  recompui_keybinds_set_button(1, 15, 300);           // no name: written as None
  recompui_keybinds_save();
  const std::string file = ReadFile(Path("keybinds.ini"));
  EXPECT_NE(file.find("[player5]\na       = None\n"), std::string::npos);  // empty but present: kept
  EXPECT_NE(file.find("[player7]\n"), std::string::npos);
  EXPECT_EQ(file.find("[player3]"), std::string::npos);
  EXPECT_NE(file.find("a       = Escape\nb       = Left Shift\n"), std::string::npos);
  recompui_keybinds_reset();
  recompui_keybinds_init(Path("game").c_str());
  EXPECT_EQ(recompui_keybinds_get_button(1, 15), 0);
  EXPECT_EQ(recompui_keybinds_get_button(2, 0), 41);
  EXPECT_EQ(recompui_keybinds_get_button(7, 8), 26);
}

const char *FakeName(int code) { return code == 27 ? "Ex\nKey" : code == 40 ? "Enter" : nullptr; }
int FakeFromName(const char *name) { return std::strcmp(name, "Enter") == 0 ? 40 : 0; }

TEST_F(LauncherKeybindsTest, InstalledLookupAndHostileNames) {
  recompui_keybinds_set_name_lookup(FakeName, FakeFromName);
  recompui_keybinds_save();  // no path yet: the working folder
  const std::string file = ReadFile("keybinds.ini");
  EXPECT_NE(file.find("a       = ExKey\n"), std::string::npos);  // no line feed reaches the file
  EXPECT_NE(file.find("start   = Enter\n"), std::string::npos);
  EXPECT_NE(file.find("b       = None\n"), std::string::npos);
}

TEST_F(LauncherKeybindsTest, KeyStateMask) {
  uint8_t keys[512] = {};
  EXPECT_EQ(recompui_keybinds_read_player(nullptr, 1), 0);
  keys[25] = 1;   // V: r, bit 0
  keys[79] = 1;   // Right, bit 4
  keys[229] = 1;  // Right Shift: select, bit 9
  keys[29] = 1;   // Z: b, bit 11
  EXPECT_EQ(recompui_keybinds_read_player(keys, 1), (1u << 0) | (1u << 4) | (1u << 9) | (1u << 11));
  EXPECT_EQ(recompui_keybinds_read_player(keys, 3), 0);  // player 3 is unbound
  recompui_keybinds_set_button(3, 7, 4);                 // select = A
  keys[4] = 1;
  EXPECT_EQ(recompui_keybinds_read_player(keys, 3), 1u << 9);
  recompui_keybinds_reset_player(3);
  EXPECT_EQ(recompui_keybinds_read_player(keys, 3), 0);
  EXPECT_STREQ(recompui_keybinds_button_name(12), "l2");
  EXPECT_STREQ(recompui_keybinds_button_name(16), "?");
  EXPECT_EQ(recompui_keybinds_button_count(), 16);
}

}  // namespace
