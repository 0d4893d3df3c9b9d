/*
 * Drives the key-binding module through its public calls: loading or creating keybinds.ini,
 * reading and changing buttons, saving, and turning a key-state array into pad words. The bindings
 * and the file path live in the module, not in a handle, so each test calls keybinds_init before
 * it checks anything. A TempFolder comes first in each test, because a program path without a
 * folder resolves against the working folder. Standard output is captured around loading and
 * saving, since the printed line tells a written file from a loaded one.
 */
#include "host/config/keybinds.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <string>

#include "temp_folder.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// ReadText opens this after TempFolder has changed the working folder, so the macro has to hold an
// absolute path.
const std::string kDefaultFile = std::string(TINDRAL_CONFIG_FIXTURES) + "/keybinds/default.ini";

TEST(Keybinds, MissingFileIsCreatedWithTheDefaults) {
  TempFolder dir;
  const std::string program = dir.path() + "/bin/TindralRecomp";
  // The program sits one level below the working folder, so a file found in bin proves that the
  // path follows the program.
  std::filesystem::create_directories(dir.path() + "/bin");
  CaptureStdout();
  // 0 means that no file was loaded and the defaults apply; the second call finds the written file
  // and returns 1.
  EXPECT_EQ(keybinds_init(program.c_str()), 0);
  const std::string path = dir.path() + "/bin/keybinds.ini";
  EXPECT_EQ(GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  EXPECT_EQ(keybinds_path(), path);
  EXPECT_EQ(ReadText(path), ReadText(kDefaultFile));
  // SDL scancodes by button number: 0 is a (27, the X key), 6 is start (40, Return), 7 is select
  // (229, Right Shift), and 8 to 11 are up, down, left and right.
  const int expected[12] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  for (int player : {1, 2})
    for (int b = 0; b < 12; b++) EXPECT_EQ(keybinds_get_button(player, b), expected[b]);
  for (int b = 0; b < 12; b++) EXPECT_EQ(keybinds_get_button(3, b), 0);

  // Read back, the written file gives the same keys.
  CaptureStdout();
  EXPECT_EQ(keybinds_init(program.c_str()), 1);
  EXPECT_EQ(GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(keybinds_get_button(2, 7), 229);
}

TEST(Keybinds, AFileThatCannotBeReadIsNotReplaced) {
  TempFolder dir;
  // A folder under the file's name makes reading fail even for root, whom permission bits would
  // not stop.
  std::filesystem::create_directory("keybinds.ini");
  CaptureStdout();
  EXPECT_EQ(keybinds_init("./TindralRecomp"), 0);
  // The return value is 0 here as for a newly created file, so only the missing "Wrote" line tells
  // the two apart.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(std::filesystem::is_directory("keybinds.ini"));
  EXPECT_EQ(keybinds_get_button(1, 6), 40);  // the defaults stand in memory
}

TEST(Keybinds, PathFromTheProgramPath) {
  TempFolder dir;
  CaptureStdout();
  keybinds_init("TindralRecomp");  // no folder: the working folder
  GetCapturedStdout();
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
  // One slash, 498 letters and the closing slash make 500; with the 12 characters of
  // "keybinds.ini" the path would need 512 plus a terminator, and the bare name is expected
  // instead.
  const std::string long_folder = "/" + std::string(498, 'd') + "/x";  // folder part of 500 characters
  CaptureStdout();
  keybinds_init(long_folder.c_str());
  GetCapturedStdout();
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
}

TEST(Keybinds, ReadingNamesAliasesAndNone) {
  TempFolder dir;
  // Key names match in either case and outer blanks are trimmed, but section names are
  // case-sensitive. Lines below an unknown section must be dropped, not added to an earlier
  // player.
  WriteText("keybinds.ini",
            "; a comment\n"
            "  [player1]  \n"
            "  START = Keypad Enter  \n"
            "select = None\n"
            "a =\n"
            "b = lshift\n"
            "x = ESC\n"
            "turbo = Q\n"
            "no equals here\n"
            "[Player3]\n"
            "a = W\n"
            "[player2]\n"
            "start = enter\n"
            "up = Space\n"
            "down = NoSuchKey\n"
            "[player4]\n"
            "[player5]\n"
            "left = backslash\n"
            "[player9]\n"
            "a = E\n");
  CaptureStdout();
  EXPECT_EQ(keybinds_init("./TindralRecomp"), 1);
  GetCapturedStdout();
  EXPECT_EQ(keybinds_get_button(1, 6), SDL_SCANCODE_KP_ENTER);
  EXPECT_EQ(keybinds_get_button(1, 7), 0);
  // The empty value unbinds the button; this would also fail if "a = W" or "a = E" from the
  // unknown sections reached player 1.
  EXPECT_EQ(keybinds_get_button(1, 0), 0);
  EXPECT_EQ(keybinds_get_button(1, 1), SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(keybinds_get_button(1, 2), SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(keybinds_get_button(1, 3), 4);  // untouched keys keep their defaults
  EXPECT_EQ(keybinds_get_button(2, 6), SDL_SCANCODE_RETURN);
  EXPECT_EQ(keybinds_get_button(2, 8), SDL_SCANCODE_SPACE);
  // An unknown key name unbinds the button; it does not leave the default 81 in place.
  EXPECT_EQ(keybinds_get_button(2, 9), 0);
  EXPECT_EQ(keybinds_get_button(3, 0), 0);  // "[Player3]" is not a player section
  EXPECT_EQ(keybinds_get_button(5, 10), SDL_SCANCODE_BACKSLASH);
  // Player 0, 9 and others read player 1's record.
  EXPECT_EQ(keybinds_get_button(0, 6), SDL_SCANCODE_KP_ENTER);
  EXPECT_EQ(keybinds_get_button(9, 6), SDL_SCANCODE_KP_ENTER);
  EXPECT_EQ(keybinds_get_button(1, 12), 0);
  EXPECT_STREQ(keybinds_button_name(11), "right");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_STREQ(keybinds_button_name(-1), "?");
  EXPECT_EQ(keybinds_button_count(), 12);

  // Players 1 and 2 always; 4 and 5 because the file named them; 3 only once bound.
  keybinds_set_button(6, 11, SDL_SCANCODE_L);
  keybinds_set_button(6, 12, SDL_SCANCODE_K);  // ignored
  CaptureStdout();
  keybinds_save();
  GetCapturedStdout();
  const std::string text = ReadText("keybinds.ini");
  // Names are padded to eight columns, and aliases come back under SDL's own names: lshift as Left
  // Shift, ESC as Escape.
  EXPECT_NE(text.find("[player1]\na       = None\nb       = Left Shift\nx       = Escape\n"), std::string::npos) << text;
  EXPECT_NE(text.find("start   = Keypad Enter\nselect  = None\n"), std::string::npos);
  EXPECT_EQ(text.find("[player3]"), std::string::npos);
  EXPECT_NE(text.find("[player4]\na       = None\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("left    = ") + SDL_GetScancodeName(SDL_SCANCODE_BACKSLASH) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("[player6]\n"), std::string::npos);
  // Button 11 is the last of a section, so a blank line follows it.
  EXPECT_NE(text.find("right   = L\n\n"), std::string::npos);
  EXPECT_EQ(text.find("[player7]"), std::string::npos);

  // Reset gives a player the defaults back (unbound for players 3 to 8).
  keybinds_reset_player(1);
  EXPECT_EQ(keybinds_get_button(1, 6), 40);
  keybinds_reset_player(6);
  EXPECT_EQ(keybinds_get_button(6, 11), 0);
}

TEST(Keybinds, PadWordsInBothBitOrders) {
  TempFolder dir;
  CaptureStdout();
  keybinds_init("./TindralRecomp");
  GetCapturedStdout();
  bool keys[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
  EXPECT_EQ(keybinds_read_player(nullptr, 1), 0);
  EXPECT_EQ(keybinds_read_player_runner(keys, 1), 0);
  // One button at a time: B (Z), Select (Right Shift), Up, A (X), R (V).
  struct {
    SDL_Scancode key;
    uint16_t runner;
    // The same button in mirrored order: bit n of the runner word is bit 11 - n here, so Z gives
    // 0x001 in one and 0x800 in the other.
    uint16_t other;
  } cases[] = {
      {SDL_SCANCODE_Z, 1u << 0, 1u << 11},      {SDL_SCANCODE_A, 1u << 1, 1u << 10},
      {SDL_SCANCODE_RSHIFT, 1u << 2, 1u << 9},  {SDL_SCANCODE_RETURN, 1u << 3, 1u << 8},
      {SDL_SCANCODE_UP, 1u << 4, 1u << 7},      {SDL_SCANCODE_DOWN, 1u << 5, 1u << 6},
      {SDL_SCANCODE_LEFT, 1u << 6, 1u << 5},    {SDL_SCANCODE_RIGHT, 1u << 7, 1u << 4},
      {SDL_SCANCODE_X, 1u << 8, 1u << 3},       {SDL_SCANCODE_S, 1u << 9, 1u << 2},
      {SDL_SCANCODE_C, 1u << 10, 1u << 1},      {SDL_SCANCODE_V, 1u << 11, 1u << 0},
  };
  // Each key is released again, so comparing the whole word also shows that no second bit is set.
  // Players 1 and 2 can share the table because their defaults are equal.
  for (const auto &c : cases) {
    keys[c.key] = true;
    EXPECT_EQ(keybinds_read_player_runner(keys, 1), c.runner) << c.key;
    EXPECT_EQ(keybinds_read_player(keys, 2), c.other) << c.key;
    keys[c.key] = false;
  }
  // An unbound button never counts, even with scancode 0's flag set.
  keys[0] = true;
  EXPECT_EQ(keybinds_read_player_runner(keys, 3), 0);
  keybinds_set_button(3, 0, 4000);  // out of range: never pressed, never read past the array
  EXPECT_EQ(keybinds_read_player_runner(keys, 3), 0);
}

TEST(Keybinds, FailedSaveKeepsTheOldFile) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() + "/bin");
  const std::string program = dir.path() + "/bin/TindralRecomp";
  CaptureStdout();
  keybinds_init(program.c_str());
  GetCapturedStdout();
  const std::string before = ReadText(dir.path() + "/bin/keybinds.ini");
  // Differs from the default 27, so a save that got through would change the file's text.
  keybinds_set_button(1, 0, SDL_SCANCODE_Q);
  // The folder goes away: nothing can be written, nothing is reported as written.
  std::filesystem::rename(dir.path() + "/bin", dir.path() + "/bin.moved");
  CaptureStdout();
  keybinds_save();
  EXPECT_EQ(GetCapturedStdout(), "");
  std::filesystem::rename(dir.path() + "/bin.moved", dir.path() + "/bin");
  EXPECT_EQ(ReadText(dir.path() + "/bin/keybinds.ini"), before);
  int entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path() + "/bin"); it != std::filesystem::directory_iterator(); ++it)
    entries++;
  // Only keybinds.ini may be there; a partly written file left beside it would make two.
  EXPECT_EQ(entries, 1);
}

}  // namespace
