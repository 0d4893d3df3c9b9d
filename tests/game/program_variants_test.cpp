// TindralRecomp with the battle variants switched on by a mod package, as a
// player sets it up: a guest stage select with the game's pad step, A on
// stage 1 opens the variant panel with its preview (the synthetic stage's
// arena), Down moves the highlight, and the program's screenshots show it;
// with the feature off the picture stays the game's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/game/stage_data.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_VARIANTS_GUEST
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
    px[i] = 0xFF000000u | uint32_t(uint8_t(s[start + 3 * i])) << 16 | uint32_t(uint8_t(s[start + 3 * i + 1])) << 8 |
            uint8_t(s[start + 3 * i + 2]);
  *width = w;
  *height = h;
  return px;
}

TEST(ProgramVariants, PackageOpensTheVariantPanelOnTheStageSelect) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_variants_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_VARIANTS_GUEST, 4u << 20));
  stage_data::plant_stage_one(image);
  const GuestRomIdentity id = WriteGuestRom(dir / "battle.sfc", image.bytes());
  ASSERT_TRUE(id.written);
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "variants" / "1.0" / "manifest.toml",
                "format_version = 1\nid = \"variants\"\nversion = \"1.0\"\nname = \"Variants\"\n\n[[target]]\n"
                "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + id.sha256 + "\"\n"
                "\n[[feature]]\nid = \"stages\"\nname = \"Stage variants\"\n"
                "\n[[plugin]]\nid = \"tindral.battle.variants\"\nfeature = \"stages\"\n");
  // A on frame 10 opens the panel; Down on frame 20 highlights variant 1.
  WriteTextFile(dir / "run.txt", "wait 10\npress a 2\nwait 8\npress down 2\nwait 20\n");
  auto run = [&](bool on, int frame, std::vector<uint32_t> *px, int *w, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
                  std::string("format_version = 1\n\n[[feature]]\npackage_id = \"variants\"\nid = \"stages\"\n"
                              "enabled = ") + (on ? "true" : "false") + "\n");
    fs::remove(dir / "shot.ppm");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "--script", "run.txt",
                                           "battle.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=" + std::to_string(frame + 1),
                                          "QUILLON_SCREENSHOT=shot.ppm",
                                          "QUILLON_SCREENSHOT_FRAME=" + std::to_string(frame),
                                          "TND_ROM_SHA256=" + id.sha256, "TND_ROM_CRC32=" + id.crc32};
    const int status = RunProgramIn(dir, argv, env, out);
    int h = 0;
    *px = ReadPpm(dir / "shot.ppm", w, &h);
    return status;
  };
  struct Shot {
    bool on;
    int frame;
    const char *png;
  } shots[] = {{false, 16, "variants_program_off.png"}, {true, 16, "variants_program_open.png"},
               {true, 26, "variants_program_down.png"}};
  for (const Shot &s : shots) {
    std::vector<uint32_t> px;
    int w = 0;
    std::string out;
    ASSERT_EQ(run(s.on, s.frame, &px, &w, &out), 0) << out;
    ASSERT_FALSE(px.empty()) << out;
    if (const char *pictures = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(pictures) + "/" + s.png, px.data(), w, int(px.size()) / w, w);
    const int left = (w - 256) / 2;
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(left + x)]; };
    if (!s.on) {
      EXPECT_NE(at(8, 100), 0xFF24132Eu);  // no panel
      continue;
    }
    EXPECT_NE(out.find("mods: enabled variants@1.0/stages"), std::string::npos) << out;
    EXPECT_EQ(at(8, 100), 0xFF24132Eu) << out;         // the panel
    EXPECT_EQ(at(12 + 3, 50 + 3), 0xFFFF0000u) << out;  // the arena's red metatile in the preview
    const int highlighted = s.frame > 20 ? 1 : 0;
    EXPECT_EQ(at(130, 50 + 22 * highlighted + 1), 0xFF5A3A80u) << out;
  }
  fs::remove_all(dir);
}

}  // namespace
#endif
