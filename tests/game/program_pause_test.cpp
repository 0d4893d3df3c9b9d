// TindralRecomp with the pause menu switched on by a mod package, as a
// player sets it up: a paused battle in the guest; the screenshots show the
// panel built in the picture processor (darkened behind it, the hand on
// RESUME), the hand on FORCE DRAW after Down, and the game unpaused after
// Start (the pause loop saw the leave flag); with the feature off the
// paused picture stays the game's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_package.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_PAUSE_GUEST
namespace {

TEST(ProgramPause, PackageTurnsThePauseIntoTheMenu) {
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_PAUSE_GUEST, 4u << 20));
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_pause", "battle.sfc", image.bytes(), "pause", "Pause",
                                  {{"menu", "Pause menu", "tindral.pause.menu"}}));
  WriteTextFile(program.dir / "run.txt", "wait 10\npress down 2\nwait 8\npress start 2\nwait 20\n");
  struct Shot {
    bool on;
    int frame;
    const char *png;
  } shots[] = {{false, 8, "pause_program_off.png"}, {true, 8, "pause_program_open.png"},
               {true, 16, "pause_program_down.png"}, {true, 34, "pause_program_force_draw.png"}};
  ProgramShot off;
  for (const Shot &s : shots) {
    const ProgramShot shot = PackageProgramPlay(program, s.on, {s.frame + 1, s.frame, "run.txt", {}});
    const std::string &out = shot.out;
    ASSERT_EQ(shot.status, 0) << out;
    ASSERT_FALSE(shot.px.empty()) << out;
    KeepShot(shot, s.png);
    if (!s.on) {
      off = shot;
      continue;
    }
    ASSERT_EQ(shot.width, off.width);
    EXPECT_NE(out.find("mods: enabled pause@1.0/menu"), std::string::npos) << out;
    const bool open = s.frame < 30;
    // Row 23 of the panel (y 184..191) is blank: the checker darkened behind it; the same place outside the
    // panel's columns is the game's.
    EXPECT_EQ(shot.at(120, 186) != off.at(120, 186), open) << s.png;
    EXPECT_EQ(shot.at(8, 186), off.at(8, 186)) << s.png;
    // The hand's white on RESUME (tile row 17) or FORCE DRAW (19).
    const int hand_y = s.frame < 12 ? 137 : 153;
    if (open) EXPECT_EQ(shot.at(37, hand_y), 0xFFFFFFFFu) << s.png;
    else EXPECT_EQ(shot.px, off.px) << s.png;  // unpaused: no panel
  }
  std::filesystem::remove_all(program.dir);
}

}  // namespace
#endif
