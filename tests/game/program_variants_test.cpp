// TindralRecomp with the battle variants switched on by a mod package, as a
// player sets it up: a guest stage select with the game's pad step, A on
// stage 1 opens the variant panel with its preview (the synthetic stage's
// arena), Down moves the highlight, and the program's screenshots show it;
// with the feature off the picture stays the game's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_package.h"
#include "tests/game/stage_data.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_VARIANTS_GUEST
namespace {

TEST(ProgramVariants, PackageOpensTheVariantPanelOnTheStageSelect) {
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_VARIANTS_GUEST, 4u << 20));
  stage_data::plant_stage_one(image);
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_variants", "battle.sfc", image.bytes(), "variants", "Variants",
                                  {{"stages", "Stage variants", "tindral.battle.variants"}}));
  // A on frame 10 opens the panel; Down on frame 20 highlights variant 1.
  WriteTextFile(program.dir / "run.txt", "wait 10\npress a 2\nwait 8\npress down 2\nwait 20\n");
  struct Shot {
    bool on;
    int frame;
    const char *png;
  } shots[] = {{false, 16, "variants_program_off.png"}, {true, 16, "variants_program_open.png"},
               {true, 26, "variants_program_down.png"}};
  for (const Shot &s : shots) {
    const ProgramShot shot = PackageProgramPlay(program, s.on, {s.frame + 1, s.frame, "run.txt", {}});
    const std::string &out = shot.out;
    ASSERT_EQ(shot.status, 0) << out;
    ASSERT_FALSE(shot.px.empty()) << out;
    KeepShot(shot, s.png);
    if (!s.on) {
      EXPECT_NE(shot.at(8, 100), 0xFF24132Eu);  // no panel
      continue;
    }
    EXPECT_NE(out.find("mods: enabled variants@1.0/stages"), std::string::npos) << out;
    EXPECT_EQ(shot.at(8, 100), 0xFF24132Eu) << out;         // the panel
    EXPECT_EQ(shot.at(12 + 3, 50 + 3), 0xFFFF0000u) << out;  // the arena's red metatile in the preview
    const int highlighted = s.frame > 20 ? 1 : 0;
    EXPECT_EQ(shot.at(130, 50 + 22 * highlighted + 1), 0xFF5A3A80u) << out;
  }
  std::filesystem::remove_all(program.dir);
}

}  // namespace
#endif
