// TindralRecomp with the pause menu switched on by a mod package, as a
// player sets it up: a paused battle in the guest; the screenshots show the
// panel built in the picture processor (darkened behind it, the hand on
// RESUME), the hand on FORCE DRAW after Down, and the game unpaused after
// Start (the pause loop saw the leave flag); with the feature off the
// paused picture stays the game's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_PAUSE_GUEST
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

TEST(ProgramPause, PackageTurnsThePauseIntoTheMenu) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_pause_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  kit::PluginImage image(test_support::ReadFileBytes(TINDRAL_PAUSE_GUEST, 4u << 20));
  const GuestRomIdentity id = WriteGuestRom(dir / "battle.sfc", image.bytes());
  ASSERT_TRUE(id.written);
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "pause" / "1.0" / "manifest.toml",
                "format_version = 1\nid = \"pause\"\nversion = \"1.0\"\nname = \"Pause\"\n\n[[target]]\n"
                "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + id.sha256 + "\"\n"
                "\n[[feature]]\nid = \"menu\"\nname = \"Pause menu\"\n"
                "\n[[plugin]]\nid = \"tindral.pause.menu\"\nfeature = \"menu\"\n");
  WriteTextFile(dir / "run.txt", "wait 10\npress down 2\nwait 8\npress start 2\nwait 20\n");
  auto run = [&](bool on, int frame, std::vector<uint32_t> *px, int *w, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
                  std::string("format_version = 1\n\n[[feature]]\npackage_id = \"pause\"\nid = \"menu\"\n"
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
    *px = ReadPpm(dir / "shot.ppm", w);
    return status;
  };
  struct Shot {
    bool on;
    int frame;
    const char *png;
  } shots[] = {{false, 8, "pause_program_off.png"}, {true, 8, "pause_program_open.png"},
               {true, 16, "pause_program_down.png"}, {true, 34, "pause_program_force_draw.png"}};
  std::vector<uint32_t> off;
  int off_w = 0;
  for (const Shot &s : shots) {
    std::vector<uint32_t> px;
    int w = 0;
    std::string out;
    ASSERT_EQ(run(s.on, s.frame, &px, &w, &out), 0) << out;
    ASSERT_FALSE(px.empty()) << out;
    if (const char *pictures = std::getenv("TND_PICTURE_DIR"))
      golden::WritePng(std::string(pictures) + "/" + s.png, px.data(), w, int(px.size()) / w, w);
    const int left = (w - 256) / 2;
    auto at = [&](const std::vector<uint32_t> &p, int x, int y) { return p[size_t(y) * size_t(w) + size_t(left + x)]; };
    if (!s.on) {
      off = px;
      off_w = w;
      continue;
    }
    ASSERT_EQ(w, off_w);
    EXPECT_NE(out.find("mods: enabled pause@1.0/menu"), std::string::npos) << out;
    const bool open = s.frame < 30;
    // Row 23 of the panel (y 184..191) is blank: the checker darkened behind it; the same place outside the
    // panel's columns is the game's.
    EXPECT_EQ(at(px, 120, 186) != at(off, 120, 186), open) << s.png;
    EXPECT_EQ(at(px, 8, 186), at(off, 8, 186)) << s.png;
    // The hand's white on RESUME (tile row 17) or FORCE DRAW (19).
    const int hand_y = s.frame < 12 ? 137 : 153;
    if (open) EXPECT_EQ(at(px, 37, hand_y), 0xFFFFFFFFu) << s.png;
    else EXPECT_EQ(px, off) << s.png;  // unpaused: no panel
  }
  fs::remove_all(dir);
}

}  // namespace
#endif
