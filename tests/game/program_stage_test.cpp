// TindralRecomp with the HUD faces and portal labels switched on by a mod
// package, as a player sets it up: a guest stage with the HUD's layout, two
// gates and their object scripts; the program's screenshot carries the
// labels ("Z2-2", "Z2-B2") under the gates and the painted-over heads exactly
// when the package's features are on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_package.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_STAGE_GUEST
namespace {

TEST(ProgramStage, PackageSwitchesTheHudFacesAndPortalLabelsIntoTheProgramsPicture) {
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_STAGE_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_stage", "stage.sfc", image, "hud", "HUD",
                                  {{"faces", "HUD faces", "tindral.normal.hud-faces"},
                                   {"labels", "Portal labels", "tindral.normal.portal-labels"}}));
  const ProgramPlay play = {6, 5, "", {}};
  struct Counts {
    int label_white = -1, head_green = -1;
  };
  auto count = [](const ProgramShot &shot, const char *png) {
    Counts c;
    if (shot.px.empty()) return c;
    KeepShot(shot, png);
    c.label_white = c.head_green = 0;
    auto at = [&](int x, int y) { return shot.at(x, y) & 0xFFFFFF; };
    // "Z2-2" under the first gate (x 69 to 91, rows 108 to 121); the head of
    // seat 0 (columns 24 to 39) between its rows 4 and 20.
    for (int y = 108; y < 122; y++)
      for (int x = 69; x < 92; x++) c.label_white += at(x, y) == 0xFFFFFF;
    for (int y = 5; y < 20; y++)
      for (int x = 25; x < 39; x++) c.head_green += at(x, y) == 0x00FF00;
    return c;
  };
  const ProgramShot off = PackageProgramPlay(program, false, play);
  ASSERT_EQ(off.status, 0) << off.out;
  const Counts plain = count(off, "stage_program_off.png");
  EXPECT_EQ(plain.label_white, 0) << off.out;
  EXPECT_EQ(plain.head_green, 0) << off.out;
  const ProgramShot on = PackageProgramPlay(program, true, play);
  ASSERT_EQ(on.status, 0) << on.out;
  EXPECT_NE(on.out.find("mods: enabled hud@1.0/faces"), std::string::npos) << on.out;
  EXPECT_NE(on.out.find("mods: enabled hud@1.0/labels"), std::string::npos) << on.out;
  const Counts shown = count(on, "stage_program_on.png");
  EXPECT_GT(shown.label_white, 40) << on.out;
  EXPECT_EQ(shown.head_green, 14 * 15) << on.out;
  std::filesystem::remove_all(program.dir);
}

}  // namespace
#endif
