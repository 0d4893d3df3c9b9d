// TindralRecomp with the HUD faces and portal labels switched on by a mod
// package, as a player sets it up: a guest stage with the HUD's layout, two
// gates and their object scripts; the program's screenshot carries the
// labels ("Z2-2", "Z2-B2") under the gates and the painted-over heads exactly
// when the package's features are on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/support/golden_image.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_STAGE_GUEST
namespace {

namespace fs = std::filesystem;

std::vector<uint32_t> ReadShot(const fs::path &path, int *width, int *height) {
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
  *height = h;
  return px;
}

TEST(ProgramStage, PackageSwitchesTheHudFacesAndPortalLabelsIntoTheProgramsPicture) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_stage_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_STAGE_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  const GuestRomIdentity id = WriteGuestRom(dir / "stage.sfc", image);
  ASSERT_TRUE(id.written);
  const std::string sha = id.sha256, crc = id.crc32;
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "hud" / "1.0" / "manifest.toml",
                "format_version = 1\nid = \"hud\"\nversion = \"1.0\"\nname = \"HUD\"\n\n[[target]]\n"
                "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + sha + "\"\n"
                "\n[[feature]]\nid = \"faces\"\nname = \"HUD faces\"\n"
                "\n[[feature]]\nid = \"labels\"\nname = \"Portal labels\"\n"
                "\n[[plugin]]\nid = \"tindral.normal.hud-faces\"\nfeature = \"faces\"\n"
                "\n[[plugin]]\nid = \"tindral.normal.portal-labels\"\nfeature = \"labels\"\n");
  auto run = [&](bool on, std::string *out) {
    const char *flag = on ? "true" : "false";
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
                  std::string("format_version = 1\n\n[[feature]]\npackage_id = \"hud\"\nid = \"faces\"\nenabled = ") +
                      flag + "\n\n[[feature]]\npackage_id = \"hud\"\nid = \"labels\"\nenabled = " + flag + "\n");
    fs::remove(dir / "shot.ppm");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "stage.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=6", "QUILLON_SCREENSHOT=shot.ppm",
                                          "QUILLON_SCREENSHOT_FRAME=5", "TND_ROM_SHA256=" + sha,
                                          "TND_ROM_CRC32=" + crc};
    return RunProgramIn(dir, argv, env, out);
  };
  struct Counts {
    int label_white = -1, head_green = -1;
  };
  auto count = [&](const char *png) {
    Counts c;
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ReadShot(dir / "shot.ppm", &w, &h);
    if (px.empty()) return c;
    if (const char *pictures = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(pictures) + "/" + png, px.data(), w, h, w);
    const int left = (w - 256) / 2;
    c.label_white = c.head_green = 0;
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(left + x)] & 0xFFFFFF; };
    // "Z2-2" under the first gate (x 69 to 91, rows 108 to 121); the head of
    // seat 0 (columns 24 to 39) between its rows 4 and 20.
    for (int y = 108; y < 122; y++)
      for (int x = 69; x < 92; x++) c.label_white += at(x, y) == 0xFFFFFF;
    for (int y = 5; y < 20; y++)
      for (int x = 25; x < 39; x++) c.head_green += at(x, y) == 0x00FF00;
    return c;
  };
  std::string on, off;
  ASSERT_EQ(run(false, &off), 0) << off;
  const Counts plain = count("stage_program_off.png");
  EXPECT_EQ(plain.label_white, 0) << off;
  EXPECT_EQ(plain.head_green, 0) << off;
  ASSERT_EQ(run(true, &on), 0) << on;
  EXPECT_NE(on.find("mods: enabled hud@1.0/faces"), std::string::npos) << on;
  EXPECT_NE(on.find("mods: enabled hud@1.0/labels"), std::string::npos) << on;
  const Counts shown = count("stage_program_on.png");
  EXPECT_GT(shown.label_white, 40) << on;
  EXPECT_EQ(shown.head_green, 14 * 15) << on;
  fs::remove_all(dir);
}

}  // namespace
#endif
