// Which paths belong to the player, and copying a release over an installation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "tests/updater/updater_fixture.h"
#include "updater/install_tree.h"
#include "updater/updater_log.h"

using namespace updater_test;

TEST(InstallTree, PlayerOwnedTable) {
  struct Case {
    const char *rel;
    int owned;
  };
  const Case cases[] = {
      // exact names
      {"rom.cfg", 1}, {"config.ini", 1}, {"keybinds.ini", 1}, {"logging.ini", 1}, {"mods/preloaded/state.toml", 1},
      {"last_run_report.json", 1}, {"netplay_identity.txt", 1}, {"netplay_lan_lobby.txt", 1},
      {"installed-build.txt", 1}, {"version.txt", 1}, {"recomp/funcs.h", 1},
      // files this program writes
      {"config.local.ini", 1}, {"launcher-window.ini", 1}, {"moderation.ini", 1}, {"boss_rush_ranking.cfg", 1},
      {"netplay_secret", 1}, {"rom_identity.txt", 1}, {"updater.log", 1},
      // folders and prefixes
      {"saves/", 1}, {"saves/slot1.sav", 1}, {"build/", 1}, {"build-asan/x", 1}, {"src/gen/a.c", 1}, {".cache/", 1},
      {".tools/x", 1}, {"screenshots/", 1}, {"msu1/", 1}, {"patches/", 1}, {"patches/hack.ips", 1},
      // under mods/ only the selection file is the player's: a release brings packages
      {"mods/", 0}, {"mods/preloaded/packages/ptbr/1.0/manifest.toml", 0}, {"mods/preloaded/state.tom", 0},
      // endings
      {"Tindral.sfc", 1}, {"x/Tindral.smc", 1}, {"Tindral.srm", 1}, {"a.sav", 1}, {"pack/track-1.pcm", 1},
      {"pack/game.msu", 1}, {"hack.ips", 1}, {"hack.bps", 1},
      // program files
      {"VERSION", 0}, {"TindralRecomp", 0}, {"updater/TindralUpdater", 0}, {"assets/fonts/a.ttf", 0},
      {"Tindral.SFC", 0}, {"Config.ini", 0}, {"config.ini.bak", 0}, {"saves", 0}, {"xsaves/a", 0}, {"src/", 0},
      {"src/gen", 0}, {"mod/", 0}, {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(TndPlayerOwned(c.rel), c.owned) << c.rel;
}

namespace {

struct CopyFixture : ::testing::Test {
  TempTree t;
  FILE *out = nullptr;
  void SetUp() override {
    install_tree_reset();
    out = std::fopen(t.path("said.txt").c_str(), "w");
    updater_set_output(out);
  }
  void TearDown() override {
    updater_set_output(nullptr);
    std::fclose(out);
    install_tree_reset();
  }
  std::string said() {
    std::fflush(out);
    return read_file(t.path("said.txt"));
  }
};

mode_t mode_of(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST_F(CopyFixture, ReplacesProgramFilesAndKeepsThePlayers) {
  t.file("src/TindralRecomp", "new program", 0755);
  t.file("src/VERSION", "3.3.0\n");
  t.file("src/config.ini", "[General]\nnew = 1\n");
  t.file("src/keybinds.ini", "new binds");
  t.file("src/saves/slot1.sav", "package save");
  t.file("src/mods/preloaded/packages/ptbr/1.0/manifest.toml", "package mod");
  t.file("src/mods/preloaded/state.toml", "packaged selection");
  t.file("src/assets/fonts/a.ttf", "new font");
  t.file("src/Tindral.sfc", "package rom");
  t.file("src/Tindral.SFC", "upper-case rom");

  t.file("inst/TindralRecomp", "old program", 0755);
  t.file("inst/VERSION", "3.2.2\n");
  t.file("inst/config.ini", "[General]\nmine = 1\n");
  t.file("inst/saves/slot1.sav", "my save");
  t.file("inst/mods/preloaded/packages/mine/1.0/manifest.toml", "my mod");
  t.file("inst/mods/preloaded/state.toml", "my selection");
  t.file("inst/Tindral.sfc", "my rom");
  t.file("inst/Tindral.SFC", "old upper");
  t.file("inst/screenshots/a.png", "mine");

  EXPECT_EQ(count_files(t.path("src").c_str()), 10);
  TndCopyTree(t.path("src").c_str(), t.path("inst").c_str(), "");
  // Replaced: the program, VERSION, the font, the upper-case .SFC; new:
  // keybinds.ini (none there before) and the release's mod package.
  EXPECT_EQ(g_copied, 6);
  // Kept: config.ini, Tindral.sfc, the saves folder (once) and the mod selection.
  EXPECT_EQ(g_kept, 4);
  EXPECT_EQ(g_failed, 0);
  EXPECT_EQ(read_file(t.path("inst/TindralRecomp")), "new program");
  EXPECT_EQ(mode_of(t.path("inst/TindralRecomp")), 0755u);
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
  EXPECT_EQ(read_file(t.path("inst/keybinds.ini")), "new binds");
  EXPECT_EQ(read_file(t.path("inst/assets/fonts/a.ttf")), "new font");
  EXPECT_EQ(read_file(t.path("inst/Tindral.SFC")), "upper-case rom");
  EXPECT_EQ(read_file(t.path("inst/config.ini")), "[General]\nmine = 1\n");
  EXPECT_EQ(read_file(t.path("inst/saves/slot1.sav")), "my save");
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/packages/ptbr/1.0/manifest.toml")), "package mod");
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/packages/mine/1.0/manifest.toml")), "my mod");
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/state.toml")), "my selection");
  EXPECT_EQ(read_file(t.path("inst/Tindral.sfc")), "my rom");
  EXPECT_EQ(read_file(t.path("inst/screenshots/a.png")), "mine");
  EXPECT_FALSE(::is_file(t.path("inst/VERSION.tndnew").c_str()));
  EXPECT_EQ(said(), "");
}

// A folder in the way of a file, and a link in the way of a folder, are not
// replaced (and nothing is written through the link).
TEST_F(CopyFixture, WhatCannotBeReplacedIsCountedAndSaidWithItsCause) {
  t.file("src/TindralRecomp", "new");
  t.file("src/assets/a.png", "new");
  t.file("src/VERSION", "3.3.0");
  t.dir("inst/TindralRecomp");
  // A folder others may write to: a link there is not followed.
  t.dir("elsewhere");
  chmod(t.path("elsewhere").c_str(), 0777);
  ASSERT_EQ(symlink(t.path("elsewhere").c_str(), t.path("inst/assets").c_str()), 0);
  TndCopyTree(t.path("src").c_str(), t.path("inst").c_str(), "");
  // The version file waits for every other file: with two not replaced it
  // keeps the installed version, so the next run sees the update unfinished.
  EXPECT_EQ(g_copied, 0);
  EXPECT_EQ(g_failed, 2);
  EXPECT_FALSE(::is_file(t.path("elsewhere/a.png").c_str()));
  EXPECT_FALSE(::is_file(t.path("inst/VERSION").c_str()));
  EXPECT_EQ(said(), "  could not replace TindralRecomp: Is a directory\n"
                    "  could not replace assets/: it is a link to " + t.path("elsewhere") +
                        ", a folder that others may write to or another user's\n"
                        "  VERSION keeps the installed version until every file is replaced\n");
  EXPECT_EQ(install_tree_failure_cause(), EISDIR);
}

// A folder of the installation that is a link to the player's own folder (mods/
// kept on another disk) is followed: the release's files go there, and the
// update finishes.
TEST_F(CopyFixture, ALinkToThePlayersOwnFolderIsFollowed) {
  t.file("src/mods/preloaded/packages/ptbr/1.0/manifest.toml", "shipped");
  t.file("src/VERSION", "3.3.0");
  t.file("elsewhere/preloaded/state.toml", "mine");
  chmod(t.path("elsewhere").c_str(), 0755);
  t.dir("inst");
  ASSERT_EQ(symlink(t.path("elsewhere").c_str(), t.path("inst/mods").c_str()), 0);
  std::string why;
  EXPECT_EQ(TndCheckInstall(t.path("src").c_str(), t.path("inst").c_str(), 0, &why), 1) << why;
  TndCopyTree(t.path("src").c_str(), t.path("inst").c_str(), "");
  EXPECT_EQ(g_failed, 0) << said();
  EXPECT_EQ(read_file(t.path("elsewhere/preloaded/packages/ptbr/1.0/manifest.toml")), "shipped");
  EXPECT_EQ(read_file(t.path("elsewhere/preloaded/state.toml")), "mine");
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0");
}

// The check before the first file refuses, with the reason, what would stop
// the copy half-way; nothing is written by it.
TEST_F(CopyFixture, TheCheckBeforeTheFirstFileRefusesWhatWouldStopTheCopy) {
  t.file("src/TindralRecomp", "new");
  t.file("src/updater/TindralUpdater", "new");
  t.file("src/VERSION", "3.3.0");
  struct Case {
    const char *name;
    std::function<void(TempTree &)> make;
    std::string why;  // "" when the copy may go ahead
  } cases[] = {
      {"plain", [](TempTree &) {}, ""},
      {"a link to nowhere", [](TempTree &tt) { symlink(tt.path("gone").c_str(), tt.path("inst/updater").c_str()); },
       "updater/ in the installation cannot take the release's files: it is a link to " + t.path("gone") +
           ", which does not exist"},
      {"a link to a file",
       [](TempTree &tt) {
         tt.file("a-file");
         symlink(tt.path("a-file").c_str(), tt.path("inst/updater").c_str());
       },
       "updater/ in the installation cannot take the release's files: it is a link to " + t.path("a-file") +
           ", which is not a folder"},
      {"a file for a folder", [](TempTree &tt) { tt.file("inst/updater", "x"); },
       "updater/ in the installation cannot take the release's files: a file stands where the release has a "
       "folder"},
      {"a folder for a file", [](TempTree &tt) { tt.dir("inst/TindralRecomp"); },
       "TindralRecomp in the installation is a folder where the release has a file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(t.path("inst").c_str());
    t.file("inst/VERSION", "3.2.2");
    c.make(t);
    std::string why;
    EXPECT_EQ(TndCheckInstall(t.path("src").c_str(), t.path("inst").c_str(), 0, &why), c.why.empty() ? 1 : 0);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.2.2");
  }
  // Room: more than the disk has free is refused, with both figures.
  remove_tree(t.path("inst").c_str());
  t.file("inst/VERSION", "3.2.2");
  std::string why;
  EXPECT_EQ(TndCheckInstall(t.path("src").c_str(), t.path("inst").c_str(), int64_t(1) << 60, &why), 0);
  EXPECT_EQ(why.rfind("the disk of " + t.path("inst") + " is full: the update needs ", 0), 0u) << why;
}
