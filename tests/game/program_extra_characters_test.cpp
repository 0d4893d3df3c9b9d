// TindralRecomp with the extra characters switched on by a mod package, as a
// player sets it up: a picker grid laid out as the game's own code (cells
// filled and read through the game's long addresses, markers placed from the
// cursor tables, a cursor stepping through the right-neighbour table). With
// the feature on the grid has seven columns, the game's extras (orange) sit
// at its right end and the cursor walks 1..5, 11, 19 and wraps; off, the
// game's own ten cells and a cursor that stays on 1. The stage-start and
// character-store routines show their patched results in the state trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/extra_fixture.h"
#include "tests/game/program_runner.h"
#include "tests/support/golden_image.h"

#ifdef TINDRAL_PICKER_GUEST
namespace {

namespace fs = std::filesystem;

std::vector<uint32_t> ReadPpm(const fs::path &path, int *width) {
  const std::string s = SlurpFile(path);
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(s.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || w <= 0 || h <= 0 || max != 255) return {};
  const size_t start = size_t(used) + 1;
  if (s.size() < start + size_t(w) * size_t(h) * 3) return {};
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); i++)
    px[i] = 0xFF000000u | uint32_t(uint8_t(s[start + 3 * i])) << 16 | uint32_t(uint8_t(s[start + 3 * i + 1])) << 8 |
            uint8_t(s[start + 3 * i + 2]);
  *width = w;
  return px;
}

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
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_extra_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_PICKER_GUEST, 4u << 20));
  extra_test::PlantAll(image);
  const GuestRomIdentity id = WriteGuestRom(dir / "picker.sfc", image.bytes());
  ASSERT_TRUE(id.written);
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "extras" / "1.0" / "manifest.toml",
                "format_version = 1\nid = \"extras\"\nversion = \"1.0\"\nname = \"Extra characters\"\n\n[[target]]\n"
                "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + id.sha256 + "\"\n"
                "\n[[feature]]\nid = \"characters\"\nname = \"Extra characters\"\n"
                "\n[[plugin]]\nid = \"tindral.extra-characters.characters\"\nfeature = \"characters\"\n");
  constexpr int kFrame = 52;
  auto run = [&](bool on, std::vector<uint32_t> *px, int *w, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
                  std::string("format_version = 1\n\n[[feature]]\npackage_id = \"extras\"\nid = \"characters\"\n"
                              "enabled = ") + (on ? "true" : "false") + "\n");
    fs::remove(dir / "shot.ppm");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "picker.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=" + std::to_string(kFrame + 1),
                                          "QUILLON_SCREENSHOT=shot.ppm",
                                          "QUILLON_SCREENSHOT_FRAME=" + std::to_string(kFrame),
                                          "TND_STATE_TRACE=10",
                                          "TND_ROM_SHA256=" + id.sha256, "TND_ROM_CRC32=" + id.crc32};
    const int status = RunProgramIn(dir, argv, env, out);
    *px = ReadPpm(dir / "shot.ppm", w);
    return status;
  };
  std::vector<uint32_t> on, off;
  int w_on = 0, w_off = 0;
  std::string out_on, out_off;
  ASSERT_EQ(run(true, &on, &w_on, &out_on), 0) << out_on;
  ASSERT_EQ(run(false, &off, &w_off, &out_off), 0) << out_off;
  ASSERT_FALSE(on.empty()) << out_on;
  ASSERT_FALSE(off.empty()) << out_off;
  if (const char *pictures = std::getenv("TND_PICTURE_DIR")) {
    golden::WritePng(std::string(pictures) + "/extra_picker_on.png", on.data(), w_on, int(on.size()) / w_on, w_on);
    golden::WritePng(std::string(pictures) + "/extra_picker_off.png", off.data(), w_off, int(off.size()) / w_off, w_off);
  }
  EXPECT_NE(out_on.find("mods: enabled extras@1.0/characters"), std::string::npos) << out_on;
  // Stage start plays id 19 as the hero (0 after its decrement), a stored id 12 becomes 0.
  EXPECT_NE(out_on.find("frame=50 wram="), std::string::npos) << out_on;
  EXPECT_NE(out_on.find("mode=20"), std::string::npos) << out_on;
  EXPECT_NE(out_off.find("mode=3e"), std::string::npos) << out_off;  // 18 + 12 + $20

  auto at = [](const std::vector<uint32_t> &p, int w, int x, int y) {
    const int left = (w - 256) / 2;
    return p[size_t(y) * size_t(w) + size_t(left + x)];
  };
  // Marker centres (sprites show one line below their y).
  auto marker = [&](const std::vector<uint32_t> &p, int w, Place c) { return at(p, w, c.x + 8, c.y + 9); };
  auto cursor = [&](const std::vector<uint32_t> &p, int w, Place c) { return at(p, w, c.x + 1, c.y + 2); };
  const uint32_t backdrop_on = at(on, w_on, 2, 2), backdrop_off = at(off, w_off, 2, 2);
  const uint32_t white = marker(on, w_on, Seven(1)), orange = marker(on, w_on, Seven(11));
  EXPECT_NE(white, backdrop_on);
  EXPECT_NE(orange, backdrop_on);
  EXPECT_NE(orange, white);
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    EXPECT_EQ(marker(on, w_on, Seven(n)), white) << "id " << n;
    EXPECT_EQ(marker(off, w_off, Ten(n)), white) << "id " << n;
  }
  for (int n : {11, 12, 19}) EXPECT_EQ(marker(on, w_on, Seven(n)), orange) << "id " << n;
  EXPECT_EQ(at(on, w_on, Seven(12).x + 8 + 32, Seven(12).y + 9), backdrop_on);  // no cell right of 12
  // Six steps in 52 frames: 1, 2, 3, 4, 5, 11, 19. Off, the cursor stays on 1.
  const uint32_t green = cursor(on, w_on, Seven(19));
  EXPECT_NE(green, backdrop_on);
  EXPECT_NE(green, orange);
  EXPECT_EQ(cursor(on, w_on, Seven(1)), backdrop_on);
  EXPECT_EQ(cursor(off, w_off, Ten(1)), green);
  EXPECT_EQ(marker(off, w_off, Seven(19)), backdrop_off);
  fs::remove_all(dir);
}

}  // namespace
#endif
