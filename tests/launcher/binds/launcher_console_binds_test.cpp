// The other consoles' binding files, written and read back in a private folder.
#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/launcher_console_pads.h"
#include "launcher/binds/launcher_gb_binds.h"
#include "launcher/binds/launcher_genesis_binds.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/binds/launcher_n64_binds.h"
#include "launcher/binds/launcher_nes_binds.h"
#include "launcher/binds/launcher_psx_binds.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

// Runs each console's key and pad binding module against files in a temporary folder, comparing
// the exact text written and the values read back. The modules keep their tables in process
// memory, so the fixture clears them before and after each test. Within a test, a forget call is
// what makes the next read come from the file instead of from memory. Most tests follow one path:
// start from a missing or hand-written file, change a binding, compare the text, forget, and read
// again. The last test also checks pad default tables, a derived path and name lookups.
class ConsoleBinds : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    Forget();
  }
  void TearDown() override {
    Forget();
    WorkDir::TearDown();
  }
  // Empties the in-memory tables of all the modules used here. They outlive a single test, so a
  // table filled from one temporary folder would otherwise answer for the next one.
  static void Forget() {
    rui_psx_binds_forget();
    rui_n64_binds_forget();
    rui_nes_binds_forget();
    rui_genesis_binds_forget();
    rui_gb_binds_forget();
    rui_pad_binds_reset_all();
    recompui_keybinds_reset();
  }
  // The text after the comment head (from the first section on).
  static std::string Body(const std::string &text, const char *from) { return text.substr(text.find(from)); }
};

// USB HID usages written out by hand: arrows 79..82, A=4, S=22, X=27, Z=29, Q=20, E=8, W=26, R=21, T=23, Y=28.
TEST_F(ConsoleBinds, PsxWritesFivePlayersOfDefaultsAndTwoSlotLines) {
  const std::string path = Path("keybinds.ini");
  rui_psx_binds_init(path.c_str());  // missing file: defaults written
  std::string player;
  for (const char *l : {"up        = Up", "down      = Down", "left      = Left", "right     = Right",
                        "triangle  = A", "circle    = S", "cross     = X", "square    = Z", "l1        = Q",
                        "l2        = E", "r1        = W", "r2        = R", "l3        = T", "r3        = Y",
                        "start     = Return", "select    = Right Shift", "ls_up     = Up", "ls_down   = Down",
                        "ls_left   = Left", "ls_right  = Right", "rs_up     = None", "rs_down   = None",
                        "rs_left   = None", "rs_right  = None"})
    player += std::string(l) + "\n";
  std::string want;
  // The five players share identical defaults, so the expected text is one block repeated, each
  // followed by an empty line.
  for (int p = 1; p <= 5; ++p) want += "[player" + std::to_string(p) + "]\n" + player + "\n";
  const std::string text = ReadFile(path);
  EXPECT_EQ(Body(text, "[player1]"), want);
  // Both searches return the first match. Positions exactly two apart therefore also show that the
  // comment head does not mention [player1] itself, which Body relies on when it cuts the head
  // off.
  EXPECT_EQ(text.find("\n\n[player1]"), text.find("[player1]") - 2);  // head, empty line, sections

  // Q on triangle's first slot, then Q on its second: Q only in the second.
  rui_psx_binds_set_slot(path.c_str(), 0, 4, 0, 20);
  // Arguments are player, input, slot and key, counted from 0: input 4 is triangle and 20 is Q. A
  // key may sit in one slot of an input only, so the second call moves Q and leaves slot 0 at 0.
  EXPECT_EQ(rui_psx_binds_set_slot(path.c_str(), 0, 4, 1, 20), 0);
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 4, 0), 0);
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 4, 1), 20);
  // Mouse buttons share the number range with keys, above the keyboard usages: 513 is Mouse1.
  // Filling the emptied slot 0 leaves Q in slot 1, and the line lists both in slot order.
  rui_psx_binds_set_slot(path.c_str(), 0, 4, 0, 513);
  EXPECT_NE(ReadFile(path).find("triangle  = Mouse1, Q\n"), std::string::npos);
  // Out of range: nothing stored.
  rui_psx_binds_set(path.c_str(), 5, 0, 4);
  // Players run 0 to 4 and inputs 0 to 23, so 5 and 24 are the first values past each end.
  rui_psx_binds_set(path.c_str(), 0, 24, 4);
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 5, 0), 0);
  // Read back from the file in a fresh process table.
  rui_psx_binds_forget();
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 4, 0), 513);
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 4, 1), 20);
  rui_psx_binds_reset(path.c_str(), 0);
  // Comparing the whole body, not just player 1, also shows that the two refused writes left no
  // trace in the other sections.
  EXPECT_EQ(Body(ReadFile(path), "[player1]"), want);
}

TEST_F(ConsoleBinds, PsxReadsAliasesAndReplacesAFileWithoutPsxInputs) {
  const std::string path = Path("keybinds.ini");
  WriteFile(path, "[player1]\nup = W\ndown = S\nstart = enter\nselect = rshift\n[player2]\nup = I\n");
  // Up, down, start and select are PSX names too, yet they do not make this a PSX file. Had it
  // been accepted, the two reads below would give 26 (W) and 12 (I) instead of 82.
  rui_psx_binds_init(path.c_str());
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 0, 0), 82);  // a SNES-style file: defaults for all
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 1, 0), 82);
  EXPECT_NE(ReadFile(path).find("[player5]"), std::string::npos);

  WriteFile(path,
            "; comment\n[player2]\n  CROSS = lmb , Escape\n l1 = lalt\nsquare = nonsense\n[player9]\nup = W\n"
            "[player3]\nup = None\n");
  // A second init on the same path reads the file again even though the table is already filled;
  // no forget is needed here.
  rui_psx_binds_init(path.c_str());
  // The line is indented and its name is in capitals, so names match regardless of case and
  // surrounding spaces. The alias lmb gives 513 and Escape gives 41.
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 1, 6, 0), 513);
  EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 1, 6, 1), 41);
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 1, 8), 226);
  // Square does not fall back to its default Z (29), because player 2 has other keys bound.
  // Defaults return only for a player whose first slots are all 0, as with player 3 below.
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 1, 7), 0);   // unknown name: unbound
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 0, 4), 4);   // player 1 named nothing: defaults in memory
  EXPECT_EQ(rui_psx_binds_get(path.c_str(), 2, 4), 4);   // every first slot 0: defaults
}

// Keyboard: X=27 Z=29 LShift=225 Space=44 Return=40 KpEnter=88 arrows I=12 K=14 J=13 L=15 W S A D.
TEST_F(ConsoleBinds, N64WritesEveryBindingLineAndReadsStrictly) {
  const std::string path = Path("input.cfg");
  // Arguments are device (0 keyboard, 1 pad), input, slot, kind and value. Key 27 is already the
  // default for A, so this write changes nothing and the file shows the pure default set.
  rui_n64_binds_set(path.c_str(), 0, 0, 0, 1, 27);  // writes the defaults
  // Keyboard lines come before pad lines, and an empty slot has no line at all: Z has .0 and .1, A
  // only .0.
  const std::string want =
      "kb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\nkb.START.0=key:40\nkb.START.1=key:88\n"
      "kb.DPAD_UP.0=key:82\nkb.DPAD_DOWN.0=key:81\nkb.DPAD_LEFT.0=key:80\nkb.DPAD_RIGHT.0=key:79\n"
      "kb.L.0=key:20\nkb.R.0=key:8\nkb.C_UP.0=key:12\nkb.C_DOWN.0=key:14\nkb.C_LEFT.0=key:13\nkb.C_RIGHT.0=key:15\n"
      "kb.STICK_UP.0=key:26\nkb.STICK_DOWN.0=key:22\nkb.STICK_LEFT.0=key:4\nkb.STICK_RIGHT.0=key:7\n"
      "pad.A.0=button:0\npad.B.0=button:1\npad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"
      "pad.DPAD_UP.0=button:11\npad.DPAD_DOWN.0=button:12\npad.DPAD_LEFT.0=button:13\npad.DPAD_RIGHT.0=button:14\n"
      "pad.L.0=button:9\npad.R.0=button:10\npad.C_UP.0=axis-:3\npad.C_DOWN.0=axis+:3\npad.C_LEFT.0=axis-:2\n"
      "pad.C_RIGHT.0=axis+:2\npad.STICK_UP.0=axis-:1\npad.STICK_DOWN.0=axis+:1\npad.STICK_LEFT.0=axis-:0\n"
      "pad.STICK_RIGHT.0=axis+:0\n";
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.substr(text.find("kb.A.0")), want);
  EXPECT_EQ(text.substr(0, 2), "# ");

  // Only slot 0 of Z named: Space there, nothing in slot 1; START keeps both.
  WriteFile(path, "kb.Z.0=key:44\nkb.a.0=key:5\nkb.B.2=key:5\nkb.B.0=key 5\nKB.L.0=key:5\npad.R.0=joyaxis-:3\n"
                  "kb.R.0 =key:5\n# kb.A.0=key:9\n");
  rui_n64_binds_init(path.c_str());
  int32_t k, v;
  rui_n64_binds_get(path.c_str(), 0, 2, 0, &k, &v);
  // Kind and value are packed into one number so that a single check covers both: kind 1 (key)
  // with value 44 gives 1044.
  EXPECT_EQ(k * 1000 + v, 1044);
  rui_n64_binds_get(path.c_str(), 0, 2, 1, &k, &v);
  // Naming any slot of an input in the file drops the defaults of both its slots. Z loses its
  // default Space in slot 1, and the empty slot reads as kind 0 with value -1.
  EXPECT_EQ(k * 1000 + v, -1);
  rui_n64_binds_get(path.c_str(), 0, 3, 1, &k, &v);
  EXPECT_EQ(k * 1000 + v, 1088);
  // Each malformed line carries key 5, so a value other than 5 with kind 1 means the input still
  // has its keyboard default.
  for (int input : {0, 1, 8, 9}) {  // lower-case input, slot 2, no colon, upper-case device, space: ignored
    rui_n64_binds_get(path.c_str(), 0, input, 0, &k, &v);
    EXPECT_EQ(k, 1) << input;
    EXPECT_NE(v, 5) << input;
  }
  rui_n64_binds_get(path.c_str(), 1, 9, 0, &k, &v);
  // The joyaxis- prefix is kind 7, separate from axis- which is kind 4, so axis 3 packs to 7003.
  EXPECT_EQ(k * 1000 + v, 7003);
  rui_n64_binds_get(path.c_str(), 2, 0, 0, &k, &v);
  // There is no device 2; the read answers like an empty slot.
  EXPECT_EQ(k * 1000 + v, -1);
  // Kind 0 leaves the file; the next load shows the default again.
  rui_n64_binds_set(path.c_str(), 0, 0, 0, 0, 0);
  EXPECT_EQ(ReadFile(path).find("kb.A.0"), std::string::npos);
  rui_n64_binds_forget();
  rui_n64_binds_get(path.c_str(), 0, 0, 0, &k, &v);
  EXPECT_EQ(k * 1000 + v, 1027);
}

TEST_F(ConsoleBinds, N64Labels) {
  struct Case {
    int kind, value;
    const char *want;
  } cases[] = {{1, 44, "Space"},          {1, 300, "Key 300"},     {2, 0, "A"},        {2, 14, "D-Pad Right"},
               {2, 15, "Button"},         {3, 0, "L-Stick Right"}, {3, 5, "RT"},       {3, 6, "Axis+"},
               {4, 1, "L-Stick Up"},      {4, 2, "R-Stick Left"},  {4, -1, "Axis-"},   {5, 7, "Btn 7"},
               {6, 2, "Axis 2+"},         {7, 2, "Axis 2-"},       {0, -1, "\xE2\x80\x94"}, {9, 1, "\xE2\x80\x94"}};
  for (const Case &c : cases) {
    char out[32];
    rui_n64_binds_label(c.kind, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.kind << " " << c.value;
  }
  char tiny[4];
  rui_n64_binds_label(2, 11, tiny, sizeof tiny);
  // Button 11 is D-Pad Up. Four bytes hold three characters and the terminating zero, so the label
  // is cut, not overrun.
  EXPECT_STREQ(tiny, "D-P");
}

TEST_F(ConsoleBinds, NesCreatesItsFileWholeAndEditsSingleLines) {
  const std::string path = Path("keybinds.ini");
  rui_nes_binds_init(path.c_str());
  const std::string text = ReadFile(path);
  const std::string players = std::string("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\n"
                        "right = Right\n\n[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\n"
                        "left = A\nright = D\n\n[zapper]\n");
  // The expected text runs on into [zapper] so that nothing can slip in between the players and
  // that section.
  EXPECT_EQ(Body(text, "[player1]").substr(0, players.size()), players);
  EXPECT_NE(text.find("mouse = true\n"), std::string::npos);
  EXPECT_NE(text.find("crosshair = true\n\n[camera]\n"), std::string::npos);
  EXPECT_NE(text.find("look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
                      "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
                      "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n\n"),
            std::string::npos);
  const std::string pad =
      "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
      "deadzone = 16000\nanalog = true\n\n";
  // This compares through to the end of the file, so [gamepad2] must also be the last section.
  EXPECT_EQ(Body(text, "[gamepad1]"), "[gamepad1]\n" + pad + "[gamepad2]\n" + pad);
  EXPECT_EQ(text.find("[player3]"), std::string::npos);

  // Input numbers do not follow the order of the lines: 0 is up and 4 is a, although a is written
  // first. The last argument is the key, where 4 happens to be A.
  rui_nes_binds_set(path.c_str(), 0, 4, 4);  // player 1's a becomes A
  rui_nes_binds_set(path.c_str(), 2, 0, 26);  // player 3 gains a section
  const std::string after = ReadFile(path);
  EXPECT_NE(after.find("[player1]\na = A\nb = X\n"), std::string::npos);
  EXPECT_NE(after.find("[player3]\nup = W\n"), std::string::npos);
  rui_nes_binds_forget();
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 4), 4);
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 0), 26);
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 3, 0), 0);
  rui_nes_binds_reset(path.c_str(), 2);
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 0), 0);
  // Player 3 has no default keys, so a reset writes None lines and keeps the section.
  EXPECT_NE(ReadFile(path).find("[player3]\nup = None\n"), std::string::npos);
}

TEST_F(ConsoleBinds, NesZapperFlagsAndCameraKeysOfOlderFiles) {
  const std::string path = Path("keybinds.ini");
  WriteFile(path, "[player1]\nup = I\n[zapper]\nmouse = Yes\ncrosshair = on\n");
  int32_t mouse = -1, cross = -1;
  // No init comes first: the getter loads the file itself.
  rui_nes_zapper_get(path.c_str(), &mouse, &cross);
  EXPECT_EQ(mouse, 1);
  // Yes counts as true but on does not, so crosshair reads 0.
  EXPECT_EQ(cross, 0);
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 0), 12);
  const std::string text = ReadFile(path);
  // Loading a file that has no [camera] section writes one with the default keys, so even a read
  // can change the file.
  EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\n"), std::string::npos);
  EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);
  // Camera actions are numbered in the order of their lines, from look_up at 0 to toggle at 11; 98
  // is Keypad 0.
  EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 11), 98);
  rui_nes_camera_bind_set(path.c_str(), 11, 44);
  rui_nes_zapper_set(path.c_str(), 0, 1);
  rui_nes_binds_forget();
  EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 11), 44);
  rui_nes_zapper_get(path.c_str(), &mouse, &cross);
  // Packed as mouse then crosshair: 0 and 1 give 1.
  EXPECT_EQ(mouse * 10 + cross, 1);
  rui_nes_camera_bind_reset(path.c_str());
  EXPECT_NE(ReadFile(path).find("toggle = Keypad 0\n"), std::string::npos);
}

TEST_F(ConsoleBinds, GenesisRewritesOnlyThePlayersLines) {
  const std::string path = Path("settings.ini");
  WriteFile(path, "[video]\nscale = 3\n\n[input.p1]\n  key.Up   = 4\npad.A = axis:2:-\nkey.Upper = 9\n\n[audio]\nrate = 48000");
  rui_genesis_binds_init(path.c_str());
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, 0), 4);
  int32_t kind, index, sign;
  rui_genesis_binds_get_pad(path.c_str(), 0, 4, &kind, &index, &sign);
  // Kind 2 is an axis and the sign is -1 or +1, so axis 2 negative packs to 200 + 20 - 1 = 219. A
  // button has sign 0, hence 140 for button 4 below.
  EXPECT_EQ(kind * 100 + index * 10 + sign, 219);
  rui_genesis_binds_get_pad(path.c_str(), 1, 11, &kind, &index, &sign);
  EXPECT_EQ(kind * 100 + index * 10 + sign, 140);  // Mode: Back (button 4)
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 1, 6), 54);

  rui_genesis_binds_set_key(path.c_str(), 1, 0, 82);  // player 2 has no section: appended after an empty line
  const std::string want_p2 =
      "[input.p2]\nkey.Up = 82\nkey.Down = 14\nkey.Left = 13\nkey.Right = 15\nkey.A = 17\nkey.B = 16\nkey.C = 54\n"
      "key.Start = 229\nkey.X = 24\nkey.Y = 18\nkey.Z = 19\nkey.Mode = 56\npad.Up = button:11\npad.Down = button:12\n"
      "pad.Left = button:13\npad.Right = button:14\npad.A = button:1\npad.B = button:0\npad.C = button:2\n"
      "pad.Start = button:6\npad.X = button:3\npad.Y = button:9\npad.Z = button:10\npad.Mode = button:4\n";
  std::string text = ReadFile(path);
  // One changed key writes all 24 lines of that player. The file had no final line break, so one
  // is added before the empty line that separates the new section.
  EXPECT_EQ(text.substr(text.find("rate = 48000")), "rate = 48000\n\n" + want_p2);

  // Only the sign of the last argument counts: 100 is stored as + and reads back as 1, giving 200
  // + 50 + 1 = 251.
  rui_genesis_binds_set_pad(path.c_str(), 0, 7, 2, 5, 100);
  text = ReadFile(path);
  EXPECT_EQ(text.substr(0, text.find("[input.p1]")), "[video]\nscale = 3\n\n");
  const std::string p1 = text.substr(text.find("[input.p1]"), text.find("[audio]") - text.find("[input.p1]"));
  // Known lines are rewritten where they stand and lose their extra spaces. key.Upper survives
  // because names are compared whole, not by the prefix key.Up; missing lines follow after it.
  EXPECT_EQ(p1.substr(0, 53), "[input.p1]\nkey.Up = 4\npad.A = axis:2:-\nkey.Upper = 9\n");
  EXPECT_NE(p1.find("key.Down = 81\n"), std::string::npos);
  EXPECT_NE(p1.find("pad.Start = axis:5:+\n"), std::string::npos);
  EXPECT_EQ(p1.substr(p1.size() - 2), "\n\n");  // new lines after the last non-blank line
  rui_genesis_binds_forget();
  rui_genesis_binds_get_pad(path.c_str(), 0, 7, &kind, &index, &sign);
  EXPECT_EQ(kind * 100 + index * 10 + sign, 251);
  rui_genesis_binds_reset(path.c_str(), 2);
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 2, 0), 0);
  EXPECT_NE(ReadFile(path).find("[input.p3]\nkey.Up = 0\n"), std::string::npos);
}

TEST_F(ConsoleBinds, GameBoyKeepsOneButtonPerKeyAndOtherPreferences) {
  const std::string path = Path("runtime_prefs.ini");
  WriteFile(path, "volume=7\r\nkeyboard.b.0 = key:29\nkeyboard.start.1=key:abc\nkeyboard.select.1=none\nlast=1\n");
  rui_gb_binds_init(path.c_str());
  // The file gives Z to b while a has it by default, and a key may serve one button only. The
  // file's claim loses and b is left empty.
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 4), 29);  // Z stays on a, its default
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 5), 0);
  // A value that is not a number unbinds the slot, just as none does.
  EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 6, 1), 0);
  EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 7, 1), 0);
  // A nonzero result means refusal: key 600, button 8 and slot 2 are out of range. Up keeps its
  // default 82 afterwards.
  EXPECT_NE(rui_gb_binds_set_slot(path.c_str(), 0, 0, 600), 0);
  EXPECT_NE(rui_gb_binds_set_slot(path.c_str(), 8, 0, 4), 0);
  EXPECT_NE(rui_gb_binds_set_slot(path.c_str(), 0, 2, 4), 0);
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 0), 82);
  EXPECT_EQ(rui_gb_binds_set(path.c_str(), 0, 4), 0);  // A leaves left's second slot
  EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 2, 1), 0);
  // Existing lines keep their places, with spacing and the carriage return normalised, and
  // unrelated preferences stay. Bindings that had no line are appended in button order. The
  // rejected b.0 and start.1 values are now written as none.
  const std::string want =
      "volume=7\nkeyboard.b.0=none\nkeyboard.start.1=none\nkeyboard.select.1=none\nlast=1\n"
      "keyboard.up.0=key:4\nkeyboard.up.1=key:26\nkeyboard.down.0=key:81\nkeyboard.down.1=key:22\n"
      "keyboard.left.0=key:80\nkeyboard.left.1=none\nkeyboard.right.0=key:79\nkeyboard.right.1=key:7\n"
      "keyboard.a.0=key:29\nkeyboard.a.1=key:13\nkeyboard.b.1=key:14\nkeyboard.start.0=key:40\n"
      "keyboard.select.0=key:42\n";
  EXPECT_EQ(ReadFile(path), want);
  rui_gb_binds_forget();
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 0), 4);
  rui_gb_binds_reset(path.c_str());
  EXPECT_NE(ReadFile(path).find("keyboard.select.1=key:229\n"), std::string::npos);
}

TEST_F(ConsoleBinds, PadSpecsSeedsAndLegacyTokens) {
  EXPECT_EQ(kPsxPadSpec.count, 24);
  EXPECT_STREQ(kPsxPadSpec.keys[16], "ls_up");
  // Moving a stick up gives negative Y values, so the up direction is the minus half of the axis.
  EXPECT_STREQ(kPsxPadSpec.defaults[16], "lefty-");
  EXPECT_EQ(kN64PadSpec.first_cardinal, 4);
  EXPECT_STREQ(kN64PadSpec.defaults[2], "lefttrigger+");
  EXPECT_STREQ(kSnesPadSpec.defaults[6], "b");
  const std::string psx = Path("input.ini");
  rui_psx_pad_binds_set(psx.c_str(), "0300abcd", 0, 1, 12, 0);  // up on d-pad down
  char out[48];
  rui_psx_pad_binds_label(psx.c_str(), "0300abcd", 0, out, sizeof out);
  // Kind 1 is a button, and button 12 is named dpdown. The label is the token form used in the
  // file, not display text.
  EXPECT_STREQ(out, "dpdown");
  const std::string text = ReadFile(psx);
  EXPECT_EQ(text.substr(0, 66), "; Morvane input mapping. PSX buttons are active when any listed\n; ");
  // Setting one binding in a missing file also writes the general controller settings with their
  // defaults.
  EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
  char n64[512];
  rui_n64_pad_binds_path(Path("cfg/input.cfg").c_str(), n64, sizeof n64);
  // The pad file sits beside the keyboard file, with .ini in place of .cfg.
  EXPECT_EQ(std::string(n64), Path("cfg/input.ini"));
  // Old names are matched regardless of case; unknown, empty and overlong names give a null
  // pointer, so callers must check before using the result.
  EXPECT_STREQ(rui_snes_pad_binds_legacy_token("Lb"), "leftshoulder");
  EXPECT_STREQ(rui_snes_pad_binds_legacy_token("DPADUP"), "dpup");
  EXPECT_EQ(rui_snes_pad_binds_legacy_token("turbo"), nullptr);
  EXPECT_EQ(rui_snes_pad_binds_legacy_token(""), nullptr);
  EXPECT_EQ(rui_snes_pad_binds_legacy_token("aaaaaaaaaaaaaaaaaaaaaaaaa"), nullptr);
  // The screen's row order differs from the configuration order: row 10 is Start, which is
  // position 5. Rows run 0 to 11, so 12 gives -1.
  EXPECT_EQ(rui_snes_pad_binds_index_from_ui(10), 5);
  EXPECT_EQ(rui_snes_pad_binds_index_from_ui(12), -1);
}

}  // namespace
