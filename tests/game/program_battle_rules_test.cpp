// TindralRecomp with the battle rules switched on by a mod package, played as
// a player plays it: on a guest battle menu with the cursor on its last
// entry, pad 1's down (from an input script) opens the rules page, a second
// down moves to "Shuffle Spawn" and right turns it on; the screenshot shows
// the page over the menu with that rule's red "Yes", and without the package
// the menu stays as the game draws it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_package.h"
#include "tests/game/ptbr_fixture.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_BATTLE_MENU_GUEST
namespace {

TEST(ProgramBattleRules, PadOneOpensThePageAndTurnsARuleOn) {
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_BATTLE_MENU_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  const kit::PluginImage font_image = ptbr_test::FontImage();
  const std::vector<uint8_t> &fonts = font_image.bytes();
  for (size_t i = 0x10000; i < fonts.size(); i++)
    if (fonts[i] != 0xFF) image[i] = fonts[i];
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_rules", "menu.sfc", image, "rules", "Battle rules",
                                  {{"rules", "Battle rules", "tindral.battle.rules"}}));
  WriteTextFile(program.dir / "play.txt", "wait 20\npress down 2\nwait 6\npress down 2\nwait 6\npress right 2\n");
  const ProgramPlay play = {66, 64, "play.txt", {}};
  struct Look {
    int red = 0, lattice = 0;
  };
  auto look = [](const ProgramShot &shot, const char *png) {
    Look l;
    if (shot.px.empty()) return Look{-1, -1};
    KeepShot(shot, png);
    // The value column of line 1 (tile rows 12 and 13, columns 22 to 25).
    for (int y = 95; y < 111; y++)
      for (int x = 176; x < 208; x++) l.red += (shot.at(x, y) & 0xFFFFFF) == 0xFF3121u;  // $10DF widened
    // The lattice's grey inside the page's area (map rows 5 to 22, columns 6
    // to 29: picture rows 39 to 182, as the picture processor shows map line
    // y + 1 on picture row y).
    for (int y = 39; y < 183; y++)
      for (int x = 48; x < 240; x++) l.lattice += (shot.at(x, y) & 0xFFFFFF) == 0x525252u;
    return l;
  };
  const ProgramShot off = PackageProgramPlay(program, false, play);
  ASSERT_EQ(off.status, 0) << off.out;
  const Look plain = look(off, "battle_rules_program_off.png");
  EXPECT_EQ(plain.red, 0) << off.out;
  EXPECT_GT(plain.lattice, 1000) << off.out;
  const ProgramShot on = PackageProgramPlay(program, true, play);
  ASSERT_EQ(on.status, 0) << on.out;
  EXPECT_NE(on.out.find("mods: enabled rules@1.0/rules"), std::string::npos) << on.out;
  const Look page = look(on, "battle_rules_program_on.png");
  EXPECT_GT(page.red, 20) << on.out;
  EXPECT_EQ(page.lattice, 0) << on.out;
  std::filesystem::remove_all(program.dir);
}

}  // namespace
#endif
