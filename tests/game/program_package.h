// The program played over a guest ROM with one mod package, as a player sets
// it up: a folder of its own holding the ROM, an empty config.ini and the
// package's manifest; each run writes the package's state (every feature on
// or off), plays a number of frames and leaves a screenshot that the test
// reads back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/game/program_runner.h"
#include "tests/support/golden_image.h"

// A binary PPM's pixels as 0xFFRRGGBB (empty when it is not one).
inline std::vector<uint32_t> ReadPpm(const std::filesystem::path &path, int *width, int *height) {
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

// One feature of the package and the plug-in it switches.
struct PackageFeature {
  std::string id, name, plugin;
};

struct PackageProgram {
  std::filesystem::path dir;
  std::string rom;  // the ROM's file name in dir
  GuestRomIdentity id;
  std::string package;  // the package's id
  std::vector<PackageFeature> features;
};

// What one run left: its exit status, its output and its screenshot.
struct ProgramShot {
  int status = -1;
  std::string out;
  std::vector<uint32_t> px;  // 0xFFRRGGBB; empty when no screenshot was written
  int width = 0, height = 0;
  // The pixel at x of the game's 256 columns (past any widescreen margin), row y.
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t((width - 256) / 2 + x)]; }
};

// Makes the folder afresh (the test's temporary folder, tag and the process
// id) with the ROM as a HiROM cartridge file, an empty config.ini and the
// manifest of package 1.0 for "tindral-jpn" at the ROM's digest: false when
// the ROM was not written.
inline bool PackageProgramSetUp(PackageProgram *p, const std::string &tag, const std::string &rom,
                                const std::vector<uint8_t> &image, const std::string &package,
                                const std::string &name, std::vector<PackageFeature> features) {
  namespace fs = std::filesystem;
  p->dir = fs::path(::testing::TempDir()) / (tag + "_" + std::to_string(getpid()));
  fs::remove_all(p->dir);
  fs::create_directories(p->dir);
  p->rom = rom;
  p->package = package;
  p->features = std::move(features);
  p->id = WriteGuestRom(p->dir / rom, image);
  if (!p->id.written) return false;
  WriteTextFile(p->dir / "config.ini", "");
  std::string manifest = "format_version = 1\nid = \"" + package + "\"\nversion = \"1.0\"\nname = \"" + name +
                         "\"\n\n[[target]]\ngame_id = \"tindral-jpn\"\nrom_sha256 = \"" + p->id.sha256 + "\"\n";
  for (const PackageFeature &f : p->features) manifest += "\n[[feature]]\nid = \"" + f.id + "\"\nname = \"" + f.name + "\"\n";
  for (const PackageFeature &f : p->features)
    manifest += "\n[[plugin]]\nid = \"" + f.plugin + "\"\nfeature = \"" + f.id + "\"\n";
  WriteTextFile(p->dir / "mods" / "preloaded" / "packages" / package / "1.0" / "manifest.toml", manifest);
  return true;
}

struct ProgramPlay {
  int frames = 0;      // frames the program runs
  int shot_frame = 0;  // the frame its screenshot shows
  std::string script;  // the input script's file in the folder, or none
  std::vector<std::string> env;  // more environment entries
};

// One run headless (dummy video and audio, no launcher) with every feature of
// the package on or off, the program taking the ROM's identity from the
// environment.
inline ProgramShot PackageProgramPlay(const PackageProgram &p, bool on, const ProgramPlay &play) {
  std::string state = "format_version = 1\n";
  for (const PackageFeature &f : p.features)
    state += "\n[[feature]]\npackage_id = \"" + p.package + "\"\nid = \"" + f.id + "\"\nenabled = " +
             (on ? "true" : "false") + "\n";
  WriteTextFile(p.dir / "mods" / "preloaded" / "state.toml", state);
  std::filesystem::remove(p.dir / "shot.ppm");
  std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini"};
  if (!play.script.empty()) argv.insert(argv.end(), {"--script", play.script});
  argv.push_back(p.rom);
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                  "QUILLON_RUN_FRAMES=" + std::to_string(play.frames), "QUILLON_SCREENSHOT=shot.ppm",
                                  "QUILLON_SCREENSHOT_FRAME=" + std::to_string(play.shot_frame)};
  env.insert(env.end(), play.env.begin(), play.env.end());
  env.insert(env.end(), {"TND_ROM_SHA256=" + p.id.sha256, "TND_ROM_CRC32=" + p.id.crc32});
  ProgramShot shot;
  shot.status = RunProgramIn(p.dir, argv, env, &shot.out);
  shot.px = ReadPpm(p.dir / "shot.ppm", &shot.width, &shot.height);
  return shot;
}

// The screenshot as a PNG in the folder TND_PICTURE_DIR names, when it does,
// for a person to look at.
inline void KeepShot(const ProgramShot &shot, const char *png) {
  const char *pictures = std::getenv("TND_PICTURE_DIR");
  if (pictures && !shot.px.empty())
    golden::WritePng(std::string(pictures) + "/" + png, shot.px.data(), shot.width, shot.height, shot.width);
}
