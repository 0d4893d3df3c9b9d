// TindralRecomp with the Portuguese presentation switched on by a mod
// package, as a player sets it up: a guest screen shows the English label's
// tiles of an option menu, and the program's screenshot carries "Novo jogo"
// in the ROM's small font (planted at its offsets) exactly when the package's
// feature is on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/game/program_runner.h"
#include "tests/game/ptbr_fixture.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_PTBR_GUEST
namespace {

namespace fs = std::filesystem;

// A binary PPM's pixels as 0xRRGGBB (empty when it is not one).
std::vector<uint32_t> ReadPpm(const fs::path &path, int *width, int *height) {
  const std::string s = SlurpFile(path);
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(s.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || w <= 0 || h <= 0 || max != 255) return {};
  const size_t start = size_t(used) + 1;
  if (s.size() < start + size_t(w) * size_t(h) * 3) return {};
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); i++)
    px[i] = uint32_t(uint8_t(s[start + 3 * i])) << 16 | uint32_t(uint8_t(s[start + 3 * i + 1])) << 8 |
            uint8_t(s[start + 3 * i + 2]);
  *width = w;
  *height = h;
  return px;
}

TEST(ProgramPtbr, PackageSwitchesThePortugueseLabelIntoTheProgramsPicture) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_ptbr_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_PTBR_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  // The fonts at their offsets; the guest's code and vectors stay.
  const kit::PluginImage font_image = ptbr_test::FontImage();
  const std::vector<uint8_t> &fonts = font_image.bytes();
  for (size_t i = 0x10000; i < fonts.size(); i++)
    if (fonts[i] != 0xFF) image[i] = fonts[i];
  const GuestRomIdentity id = WriteGuestRom(dir / "menu.sfc", image);
  ASSERT_TRUE(id.written);
  const std::string sha = id.sha256, crc = id.crc32;
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "ptbr" / "1.0" / "manifest.toml",
        "format_version = 1\nid = \"ptbr\"\nversion = \"1.0\"\nname = \"Portugues\"\n\n[[target]]\n"
        "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + sha + "\"\n"
        "\n[[feature]]\nid = \"menus\"\nname = \"Menus em portugues\"\n"
        "\n[[plugin]]\nid = \"tindral.ptbr.menus\"\nfeature = \"menus\"\n");
  auto run = [&](bool on, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
          std::string("format_version = 1\n\n[[feature]]\npackage_id = \"ptbr\"\nid = \"menus\"\nenabled = ") +
              (on ? "true" : "false") + "\n");
    fs::remove(dir / "shot.ppm");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "menu.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=6", "QUILLON_SCREENSHOT=shot.ppm",
                                          "QUILLON_SCREENSHOT_FRAME=5", "TND_ROM_SHA256=" + sha,
                                          "TND_ROM_CRC32=" + crc};
    return RunProgramIn(dir, argv, env, out);
  };
  // White letter pixels in the label's two tile rows (rows 80 to 95, columns 96 to 175).
  auto letters = [&](const char *png) {
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ReadPpm(dir / "shot.ppm", &w, &h);
    if (px.empty()) return -1;
    if (const char *pictures = std::getenv("TND_PICTURE_DIR")) {
      std::vector<uint32_t> argb(px.size());
      for (size_t i = 0; i < px.size(); i++) argb[i] = 0xFF000000u | px[i];
      golden::WritePng(std::string(pictures) + "/" + png, argb.data(), w, h, w);
    }
    const int left = (w - 256) / 2;  // any widescreen margin
    int n = 0;
    for (int y = 80; y < 96 && y < h; y++)
      for (int x = 96; x < 176; x++) n += px[size_t(y) * size_t(w) + size_t(left + x)] == 0xFFFFFF;
    return n;
  };
  std::string on, off;
  ASSERT_EQ(run(false, &off), 0) << off;
  EXPECT_EQ(letters("ptbr_program_off.png"), 0) << off;
  ASSERT_EQ(run(true, &on), 0) << on;
  EXPECT_NE(on.find("mods: enabled ptbr@1.0/menus"), std::string::npos) << on;
  EXPECT_GT(letters("ptbr_program_on.png"), 40) << on;
  fs::remove_all(dir);
}

}  // namespace
#endif
