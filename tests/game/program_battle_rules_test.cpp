// TindralRecomp with the battle rules switched on by a mod package, played as
// a player plays it: on a guest battle menu with the cursor on its last
// entry, pad 1's down (from an input script) opens the rules page, a second
// down moves to "Shuffle Spawn" and right turns it on; the screenshot shows
// the page over the menu with that rule's red "Yes", and without the package
// the menu stays as the game draws it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/game/ptbr_fixture.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_BATTLE_MENU_GUEST
namespace {

namespace fs = std::filesystem;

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

TEST(ProgramBattleRules, PadOneOpensThePageAndTurnsARuleOn) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_rules_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_BATTLE_MENU_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  const kit::PluginImage font_image = ptbr_test::FontImage();
  const std::vector<uint8_t> &fonts = font_image.bytes();
  for (size_t i = 0x10000; i < fonts.size(); i++)
    if (fonts[i] != 0xFF) image[i] = fonts[i];
  const GuestRomIdentity id = WriteGuestRom(dir / "menu.sfc", image);
  ASSERT_TRUE(id.written);
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "rules" / "1.0" / "manifest.toml",
                "format_version = 1\nid = \"rules\"\nversion = \"1.0\"\nname = \"Battle rules\"\n\n[[target]]\n"
                "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + id.sha256 + "\"\n"
                "\n[[feature]]\nid = \"rules\"\nname = \"Battle rules\"\n"
                "\n[[plugin]]\nid = \"tindral.battle.rules\"\nfeature = \"rules\"\n");
  WriteTextFile(dir / "play.txt", "wait 20\npress down 2\nwait 6\npress down 2\nwait 6\npress right 2\n");
  auto run = [&](bool on, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
                  std::string("format_version = 1\n\n[[feature]]\npackage_id = \"rules\"\nid = \"rules\"\nenabled = ") +
                      (on ? "true" : "false") + "\n");
    fs::remove(dir / "shot.ppm");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "--script", "play.txt",
                                           "menu.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=66", "QUILLON_SCREENSHOT=shot.ppm",
                                          "QUILLON_SCREENSHOT_FRAME=64", "TND_ROM_SHA256=" + id.sha256,
                                          "TND_ROM_CRC32=" + id.crc32};
    return RunProgramIn(dir, argv, env, out);
  };
  struct Look {
    int red = 0, lattice = 0;
  };
  auto look = [&](const char *png) {
    Look l;
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ReadPpm(dir / "shot.ppm", &w, &h);
    if (px.empty()) return Look{-1, -1};
    if (const char *pictures = std::getenv("TND_PICTURE_DIR")) {
      std::vector<uint32_t> argb(px.size());
      for (size_t i = 0; i < px.size(); i++) argb[i] = 0xFF000000u | px[i];
      golden::WritePng(std::string(pictures) + "/" + png, argb.data(), w, h, w);
    }
    const int left = (w - 256) / 2;
    // The value column of line 1 (tile rows 12 and 13, columns 22 to 25).
    for (int y = 95; y < 111; y++)
      for (int x = 176; x < 208; x++) l.red += px[size_t(y) * size_t(w) + size_t(left + x)] == 0xFF3121u;  // $10DF widened
    // The lattice's grey inside the page's area (map rows 5 to 22, columns 6
    // to 29: picture rows 39 to 182, as the picture processor shows map line
    // y + 1 on picture row y).
    for (int y = 39; y < 183; y++)
      for (int x = 48; x < 240; x++) l.lattice += px[size_t(y) * size_t(w) + size_t(left + x)] == 0x525252u;
    return l;
  };
  std::string on, off;
  ASSERT_EQ(run(false, &off), 0) << off;
  const Look plain = look("battle_rules_program_off.png");
  EXPECT_EQ(plain.red, 0) << off;
  EXPECT_GT(plain.lattice, 1000) << off;
  ASSERT_EQ(run(true, &on), 0) << on;
  EXPECT_NE(on.find("mods: enabled rules@1.0/rules"), std::string::npos) << on;
  const Look page = look("battle_rules_program_on.png");
  EXPECT_GT(page.red, 20) << on;
  EXPECT_EQ(page.lattice, 0) << on;
  fs::remove_all(dir);
}

}  // namespace
#endif
