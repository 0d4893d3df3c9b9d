// The runtime's own files read from outside: state.toml and manifests that are
// not regular files or are too large, messages quoting hostile text, and where
// an MSU-1 pack may come from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "mod_fixture.h"
#include "mods/file_read.h"
#include "mods/manifest_reader.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_state_file.h"
#include "mods/mods_folder_lock.h"

using namespace Quillon;
using namespace mods_test;

TEST(ModRuntimeFiles, AFifoNamedStateTomlDoesNotHoldStartUp) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() / "state.toml").c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(dir.path(), kGameId, kRomSha, &error));
  EXPECT_EQ(error, "cannot read mod state");

  // A FIFO in place of a manifest is not a package, and the reader refuses it unopened.
  fs::remove(dir.path() / "state.toml");
  const fs::path version = dir.path() / "packages" / "pipe.pack" / "1.0";
  fs::create_directories(version);
  ASSERT_EQ(mkfifo((version / "manifest.toml").c_str(), 0600), 0);
  Runtime &rt = init_runtime(dir.path());
  EXPECT_EQ(rt.packages.count("pipe.pack"), 0u);
  Package p;
  EXPECT_FALSE(read_manifest(version / "manifest.toml", &p, &error));
  EXPECT_EQ(error, "cannot open manifest: " + (version / "manifest.toml").string());
}

TEST(ModRuntimeFiles, ManifestsOverOneMebibyteAreRefused) {
  TempDir dir;
  const std::string body = manifest("demo.pack", "1.0.0");
  // Padding in a comment line brings the file to exactly the limit, then one byte over.
  const std::string at_limit = body + "#" + std::string(kManifestSizeLimit - body.size() - 2, 'p') + "\n";
  ASSERT_EQ(at_limit.size(), kManifestSizeLimit);
  write_file(dir.path() / "at.toml", at_limit);
  write_file(dir.path() / "over.toml", at_limit + "\n");
  Package p;
  std::string error;
  EXPECT_TRUE(read_manifest(dir.path() / "at.toml", &p, &error)) << error;
  Package q;
  EXPECT_FALSE(read_manifest(dir.path() / "over.toml", &q, &error));
  EXPECT_EQ(error, "manifest is larger than 1 MiB: " + (dir.path() / "over.toml").string());
}

TEST(ModRuntimeFiles, MessagesCutAndEscapeTheManifestsText) {
  Package p;
  std::string error;
  EXPECT_FALSE(read_manifest_text("ke\x1b[31my = 1\n", &p, &error));
  EXPECT_EQ(error, "invalid or unsupported manifest field 'ke\\x1b[31my' on line 1");
  Package q;
  EXPECT_FALSE(read_manifest_text(std::string(5000, 'k') + " = 1\n", &q, &error));
  EXPECT_EQ(error, "invalid or unsupported manifest field '" + std::string(64, 'k') + "...' on line 1");
  Package r;
  EXPECT_FALSE(read_manifest_text("[[sec\x07tion]]\n", &r, &error));
  EXPECT_EQ(error, "unsupported manifest section [[sec\\x07tion]]");
  EXPECT_EQ(printable_excerpt("tab\there\x7f"), "tab\\x09here\\x7f");
}

TEST(ModRuntimeFiles, StateIsWrittenWholeWithoutLeftovers) {
  TempDir dir;
  Runtime &rt = init_runtime(dir.path());
  rt.selections["demo.pack"].version = "1.0";
  ASSERT_TRUE(save_state(rt)) << rt.last_error;
  EXPECT_NE(read_text(dir.path() / "state.toml").find("[[package]]\nid = \"demo.pack\""), std::string::npos);
  for (const auto &e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

namespace {

std::string MusicManifest() {
  return manifest("music.pack", "1.0", "", kRomSha) +
         "default_enabled = true\n"
         "\n[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
         "identity = \"snes.msu1.pack\"\n";
}

}  // namespace

TEST(ModRuntimeFiles, Msu1PackFromThePlayerOrFromInsideThePackage) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods";
  install(mods, "music.pack", "1.0", MusicManifest());
  const fs::path root = mods / "packages" / "music.pack" / "1.0";
  const fs::path players = dir.path() / "my music";
  fs::create_directories(players);
  fs::create_directories(root / "msu");
  fs::create_directories(dir.path() / "outside");
  Runtime &rt = init_runtime(mods);
  std::string error;
  char notice[256];

  // The player's own pack, anywhere.
  rt.selections["music.pack"].features["main"].resources["pack"] = players.string();
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  EXPECT_EQ(std::string(std::getenv("QUILLON_MSU1")), players.string());
  EXPECT_EQ(snes_mod_runtime_take_notice_c(notice, sizeof notice), 0);

  // A relative path is the package's own.
  rt.selections["music.pack"].features["main"].resources["pack"] = "msu";
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  EXPECT_EQ(std::string(std::getenv("QUILLON_MSU1")), (root / "msu").string());

  // One that climbs out of the package is not used, and the player is told.
  rt.selections["music.pack"].features["main"].resources["pack"] = "../../../../outside";
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  EXPECT_EQ(std::getenv("QUILLON_MSU1"), nullptr);
  ASSERT_EQ(snes_mod_runtime_take_notice_c(notice, sizeof notice), 1);
  EXPECT_STREQ(notice, "Music pack not used: Demo");
  EXPECT_EQ(snes_mod_runtime_take_notice_c(notice, sizeof notice), 0);
}

// What an install or a state write killed half-way leaves is gone at the next
// start; a temporary file of a process still running is its write in progress.
TEST(ModRuntimeFiles, LeftoversOfAKilledInstallOrSaveGoAtTheNextStart) {
  TempDir dir;
  write_file(dir.path() / ".staging-123456789" / "manifest.toml", "half unpacked");
  write_file(dir.path() / "state.toml.tmp999999999-0", "half written");  // no such process
  const fs::path running = dir.path() / ("state.toml.tmp" + std::to_string(getppid()) + "-0");
  write_file(running, "being written");
  write_file(dir.path() / ".staging-notes.txt", "a file, not a staging folder");
  init_runtime(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / ".staging-123456789"));
  EXPECT_FALSE(fs::exists(dir.path() / "state.toml.tmp999999999-0"));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(dir.path() / ".staging-notes.txt"));
}

// A replace that was cut off between moving the installed copy aside and
// removing it leaves a ".replaced-N" folder: with no whole copy in its place
// it is put back; beside a whole copy it is the leftover. Neither happens
// while another copy of the program installs.
TEST(ModRuntimeFiles, APackageAReplaceLeftAsideGoesBackIntoPlace) {
  TempDir dir;
  const std::string text = manifest("demo.pack", "1.0.0");
  write_file(dir.path() / ".replaced-5" / "manifest.toml", text);
  write_file(dir.path() / ".replaced-5" / "data.txt", "the player's copy");
  write_file(dir.path() / ".staging-6" / "manifest.toml", "being unpacked");
  {
    ModsFolderLock install;  // another program's install in progress
    ASSERT_TRUE(install.share(dir.path()));
    remove_mod_leftovers(dir.path());
    EXPECT_TRUE(fs::exists(dir.path() / ".replaced-5"));
    EXPECT_TRUE(fs::exists(dir.path() / ".staging-6"));
  }
  Runtime &rt = init_runtime(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / ".replaced-5"));
  EXPECT_FALSE(fs::exists(dir.path() / ".staging-6"));
  EXPECT_EQ(read_text(dir.path() / "packages" / "demo.pack" / "1.0.0" / "data.txt"), "the player's copy");
  EXPECT_EQ(rt.packages.count("demo.pack"), 1u);
  // Beside a whole copy the folder is the leftover, and the copy stays.
  write_file(dir.path() / ".replaced-7" / "manifest.toml", text);
  write_file(dir.path() / ".replaced-7" / "data.txt", "older");
  init_runtime(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / ".replaced-7"));
  EXPECT_EQ(read_text(dir.path() / "packages" / "demo.pack" / "1.0.0" / "data.txt"), "the player's copy");
}

// A stored value that does not suit its option never reaches the game: the
// manifest's default applies and the player is told with the next commit.
TEST(ModRuntimeFiles, StoredOptionValuesThatDoNotSuitTheManifestFallBackToTheDefault) {
  TempDir dir;
  install(dir.path(), "demo.pack", "1.0.0",
          manifest("demo.pack", "1.0.0",
                   "\n[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                   "default = 2\nmin = 1\nmax = 4\n"
                   "\n[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                   "default = \"calm\"\n\n[[option.choice]]\nvalue = \"calm\"\nlabel = \"Calm\"\n"
                   "\n[[option.choice]]\nvalue = \"wild\"\nlabel = \"Wild\"\n"
                   "\n[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ndefault = true\n"));
  write_file(dir.path() / "state.toml",
             "format_version = 1\n\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0.0\"\n\n[[feature]]\n"
             "package_id = \"demo.pack\"\nid = \"main\"\nenabled = true\n\n[feature.values]\nspeed = \"99\"\n"
             "mode = \"\x1b[2J\"\nflag = \"false\"\n");
  Runtime &rt = init_runtime(dir.path());
  const auto &values = rt.selections["demo.pack"].features["main"].values;
  EXPECT_EQ(values.count("speed"), 0u);
  EXPECT_EQ(values.count("mode"), 0u);
  ASSERT_EQ(values.count("flag"), 1u) << "a value that suits its option is kept";
  EXPECT_EQ(values.at("flag"), "false");
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  char notice[256];
  std::vector<std::string> said;
  while (snes_mod_runtime_take_notice_c(notice, sizeof notice)) said.push_back(notice);
  EXPECT_EQ(said, (std::vector<std::string>{"Demo: Mode has an unknown choice; the default (calm) is used",
                                            "Demo: Speed is outside its allowed range; the default (2) is used"}));
}
