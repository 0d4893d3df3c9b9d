// TindralRecomp with a game plug-in switched on by a mod package, as a player
// sets it up: the cheats' stub routines run on the interpreter in the real
// program, and the work RAM the state trace reports differs exactly when
// infinite lives is on (the stub then sees its life given back).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/game/program_runner.h"
#include "tests/support/rom_builder.h"

#ifdef TINDRAL_CHEATS_GUEST
namespace {

namespace fs = std::filesystem;

TEST(ProgramPlugins, InfiniteLivesSwitchedOnByAPackageActsInTheRunningProgram) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("program_plugins_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The assembled stub image with its HiROM header.
  std::vector<uint8_t> image = test_support::ReadFileBytes(TINDRAL_CHEATS_GUEST, 4u << 20);
  ASSERT_EQ(image.size(), 4u << 20);
  const GuestRomIdentity id = WriteGuestRom(dir / "stubs.sfc", image);
  ASSERT_TRUE(id.written);
  const std::string sha = id.sha256, crc = id.crc32;
  WriteTextFile(dir / "config.ini", "");
  WriteTextFile(dir / "mods" / "preloaded" / "packages" / "cheats" / "1.0" / "manifest.toml",
        "format_version = 1\nid = \"cheats\"\nversion = \"1.0\"\nname = \"Cheats\"\n\n[[target]]\n"
        "game_id = \"tindral-jpn\"\nrom_sha256 = \"" + sha + "\"\n"
        "\n[[feature]]\nid = \"lives\"\nname = \"Infinite lives\"\n"
        "\n[[plugin]]\nid = \"tindral.normal.infinite-lives\"\nfeature = \"lives\"\n");
  auto run = [&](bool on, std::string *out) {
    WriteTextFile(dir / "mods" / "preloaded" / "state.toml",
          std::string("format_version = 1\n\n[[feature]]\npackage_id = \"cheats\"\nid = \"lives\"\nenabled = ") +
              (on ? "true" : "false") + "\n");
    const std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "stubs.sfc"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                          "QUILLON_RUN_FRAMES=3", "TND_STATE_TRACE=2",
                                          "TND_ROM_SHA256=" + sha, "TND_ROM_CRC32=" + crc};
    return RunProgramIn(dir, argv, env, out);
  };
  std::string on, off;
  ASSERT_EQ(run(true, &on), 0) << on;
  ASSERT_EQ(run(false, &off), 0) << off;
  EXPECT_NE(on.find("mods: enabled cheats@1.0/lives"), std::string::npos) << on;
  auto trace = [](const std::string &out) {
    const size_t at = out.find("tnd state frame=2 wram=");
    return at == std::string::npos ? std::string() : out.substr(at, 40);
  };
  ASSERT_FALSE(trace(on).empty()) << on;
  ASSERT_FALSE(trace(off).empty()) << off;
  EXPECT_NE(trace(on), trace(off));  // the stubs saw lives 9 and 12 instead of 8 and 11
  fs::remove_all(dir);
}

}  // namespace
#endif
