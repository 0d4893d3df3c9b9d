// TindralRecomp with the Portuguese presentation switched on by a mod
// package, as a player sets it up: a guest screen shows the English label's
// tiles of an option menu, and the program's screenshot carries "Novo jogo"
// in the ROM's small font (planted at its offsets) exactly when the package's
// feature is on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_package.h"
#include "tests/game/ptbr_fixture.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_PTBR_GUEST
namespace {

TEST(ProgramPtbr, PackageSwitchesThePortugueseLabelIntoTheProgramsPicture) {
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_PTBR_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  // The fonts at their offsets; the guest's code and vectors stay.
  const kit::PluginImage font_image = ptbr_test::FontImage();
  const std::vector<uint8_t> &fonts = font_image.bytes();
  for (size_t i = 0x10000; i < fonts.size(); i++)
    if (fonts[i] != 0xFF) image[i] = fonts[i];
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_ptbr", "menu.sfc", image, "ptbr", "Portugues",
                                  {{"menus", "Menus em portugues", "tindral.ptbr.menus"}}));
  const ProgramPlay play = {6, 5, "", {}};
  // White letter pixels in the label's two tile rows (rows 80 to 95, columns 96 to 175).
  auto letters = [](const ProgramShot &shot, const char *png) {
    if (shot.px.empty()) return -1;
    KeepShot(shot, png);
    int n = 0;
    for (int y = 80; y < 96 && y < shot.height; y++)
      for (int x = 96; x < 176; x++) n += (shot.at(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return n;
  };
  const ProgramShot off = PackageProgramPlay(program, false, play);
  ASSERT_EQ(off.status, 0) << off.out;
  EXPECT_EQ(letters(off, "ptbr_program_off.png"), 0) << off.out;
  const ProgramShot on = PackageProgramPlay(program, true, play);
  ASSERT_EQ(on.status, 0) << on.out;
  EXPECT_NE(on.out.find("mods: enabled ptbr@1.0/menus"), std::string::npos) << on.out;
  EXPECT_GT(letters(on, "ptbr_program_on.png"), 40) << on.out;
  std::filesystem::remove_all(program.dir);
}

}  // namespace
#endif
