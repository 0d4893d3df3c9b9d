// TindralRecomp with the extra characters switched on by a mod package, as a
// player sets it up: a picker grid laid out as the game's own code (cells
// filled and read through the game's long addresses, markers placed from the
// cursor tables, a cursor stepping through the right-neighbour table). With
// the feature on the grid has seven columns, the game's extras (orange) sit
// at its right end and the cursor walks 1..5, 11, 19 and wraps; off, the
// game's own ten cells and a cursor that stays on 1. The stage-start and
// character-store routines show their patched results in the state trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/extra_fixture.h"
#include "tests/game/program_package.h"

#ifdef TINDRAL_PICKER_GUEST
namespace {

struct Place {
  int x, y;
};
// The cursor tables' places (top-left of a 16 x 16 cell).
Place Seven(int id) {
  static const int kGrid[2][7] = {{1, 2, 3, 4, 5, 11, 19}, {6, 7, 8, 9, 10, 12, 0}};
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 7; c++)
      if (kGrid[r][c] == id) return {(3 + 4 * c) * 8, (r ? 20 : 15) * 8 + 24};
  return {-1, -1};
}
Place Ten(int id) { return {40 * (1 + (id - 1) % 5), id <= 5 ? 144 : 184}; }

TEST(ProgramExtraCharacters, PackageGrowsThePickerGrid) {
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_PICKER_GUEST, 4u << 20));
  extra_test::PlantAll(image);
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_extra", "picker.sfc", image.bytes(), "extras", "Extra characters",
                                  {{"characters", "Extra characters", "tindral.extra-characters.characters"}}));
  constexpr int kFrame = 52;
  const ProgramPlay play = {kFrame + 1, kFrame, "", {"TND_STATE_TRACE=10"}};
  const ProgramShot on = PackageProgramPlay(program, true, play);
  const ProgramShot off = PackageProgramPlay(program, false, play);
  const std::string &out_on = on.out, &out_off = off.out;
  ASSERT_EQ(on.status, 0) << out_on;
  ASSERT_EQ(off.status, 0) << out_off;
  ASSERT_FALSE(on.px.empty()) << out_on;
  ASSERT_FALSE(off.px.empty()) << out_off;
  KeepShot(on, "extra_picker_on.png");
  KeepShot(off, "extra_picker_off.png");
  EXPECT_NE(out_on.find("mods: enabled extras@1.0/characters"), std::string::npos) << out_on;
  // Stage start plays id 19 as the hero (0 after its decrement), a stored id 12 becomes 0.
  EXPECT_NE(out_on.find("frame=50 wram="), std::string::npos) << out_on;
  EXPECT_NE(out_on.find("mode=20"), std::string::npos) << out_on;
  EXPECT_NE(out_off.find("mode=3e"), std::string::npos) << out_off;  // 18 + 12 + $20

  // Marker centres (sprites show one line below their y).
  auto marker = [](const ProgramShot &p, Place c) { return p.at(c.x + 8, c.y + 9); };
  auto cursor = [](const ProgramShot &p, Place c) { return p.at(c.x + 1, c.y + 2); };
  const uint32_t backdrop_on = on.at(2, 2), backdrop_off = off.at(2, 2);
  const uint32_t white = marker(on, Seven(1)), orange = marker(on, Seven(11));
  EXPECT_NE(white, backdrop_on);
  EXPECT_NE(orange, backdrop_on);
  EXPECT_NE(orange, white);
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    EXPECT_EQ(marker(on, Seven(n)), white) << "id " << n;
    EXPECT_EQ(marker(off, Ten(n)), white) << "id " << n;
  }
  for (int n : {11, 12, 19}) EXPECT_EQ(marker(on, Seven(n)), orange) << "id " << n;
  EXPECT_EQ(on.at(Seven(12).x + 8 + 32, Seven(12).y + 9), backdrop_on);  // no cell right of 12
  // Six steps in 52 frames: 1, 2, 3, 4, 5, 11, 19. Off, the cursor stays on 1.
  const uint32_t green = cursor(on, Seven(19));
  EXPECT_NE(green, backdrop_on);
  EXPECT_NE(green, orange);
  EXPECT_EQ(cursor(on, Seven(1)), backdrop_on);
  EXPECT_EQ(cursor(off, Ten(1)), green);
  EXPECT_EQ(marker(off, Seven(19)), backdrop_off);
  std::filesystem::remove_all(program.dir);
}

#ifdef TINDRAL_SEAT_GUEST
// A seat in play on extra character 11: the game's white 16x32 figure gives
// way to the extra's own standing frame from its archive (the fixture's
// 16x16 piece at (-8, -16) from canvas origin (16, 40)), on the native
// entry at (120 - 16 + 8, 120 - 42 + 24) = (112, 102), drawn in the extra's
// skin colours (red and green here), which palette 0 takes over only for
// the figure's lines. The native's lower half (lines 121..136) is gone.
TEST(ProgramExtraCharacters, ASeatInPlayShowsTheExtrasOwnFigure) {
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_SEAT_GUEST, 4u << 20));
  extra_test::PlantAll(image);
  image.plant(0xC70000, extra_test::Frame({{-8, -16, 0, 1}, {-8, 0, 0, 1}}));
  std::vector<uint8_t> skin;
  for (int i = 0; i < 16; i++) skin.insert(skin.end(), {uint8_t(i % 2 ? 0x1F : 0xE0), uint8_t(i % 2 ? 0x00 : 0x03)});
  image.plant(0xC18FC6, skin);
  PackageProgram program;
  ASSERT_TRUE(PackageProgramSetUp(&program, "program_seat", "seat.sfc", image.bytes(), "extras", "Extra characters",
                                  {{"characters", "Extra characters", "tindral.extra-characters.characters"}}));
  const ProgramPlay play = {21, 20, "", {}};
  const ProgramShot on = PackageProgramPlay(program, true, play);
  const ProgramShot off = PackageProgramPlay(program, false, play);
  ASSERT_EQ(on.status, 0) << on.out;
  ASSERT_EQ(off.status, 0) << off.out;
  ASSERT_FALSE(on.px.empty()) << on.out;
  ASSERT_FALSE(off.px.empty()) << off.out;
  KeepShot(on, "extra_seat_on.png");
  KeepShot(off, "extra_seat_off.png");
  const uint32_t backdrop = off.at(2, 2), white = off.at(120, 110);
  EXPECT_NE(white, backdrop);
  EXPECT_EQ(off.at(120, 130), white);
  EXPECT_EQ(on.at(2, 2), backdrop);
  EXPECT_EQ(on.at(120, 130), backdrop);  // the native entry 1 is parked
  EXPECT_EQ(on.at(120, 101), backdrop);
  // The figure's rows 103..118: every pixel backdrop (transparent) or a skin colour, some of both.
  int skin_pixels = 0;
  uint32_t first = 0;
  bool two = false;
  for (int y = 103; y <= 118; y++)
    for (int x = 112; x <= 127; x++) {
      const uint32_t p = on.at(x, y);
      EXPECT_NE(p, white) << x << "," << y;
      if (p == backdrop) continue;
      if (skin_pixels++ == 0) first = p;
      two |= p != first;
    }
  EXPECT_GT(skin_pixels, 32);
  EXPECT_TRUE(two);  // both skin colours
  std::filesystem::remove_all(program.dir);
}
#endif

}  // namespace
#endif
