// The main program's update check against fake updater scripts in a temporary
// installation: finding the updater, the three notes and the netplay notice,
// the launcher configuration, and starting the updater.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/update_check.h"
#include "launcher/launcher_records.h"
#include "tests/support/hang_bound.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct UpdateCheck : ::testing::Test {
  fs::path root;
  void SetUp() override {
    TndUpdateResetForTests();
    char tmpl[] = "/tmp/update-check-XXXXXX";
    root = mkdtemp(tmpl);
    unsetenv("TND_NO_UPDATE_CHECK");
    setenv("TND_RELEASE_PAGE_URL", "https://releases.example.test/tindral", 1);
  }
  void TearDown() override {
    TndUpdateResetForTests();
    unsetenv("TND_NO_UPDATE_CHECK");
    unsetenv("TND_RELEASE_PAGE_URL");
    fs::remove_all(root);
  }
  void file(const fs::path &rel, const std::string &text, bool exec = false) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
    if (exec) chmod((root / rel).c_str(), 0755);
  }
  // A fake updater: prints `out`, exits with `code`, and notes its arguments.
  void updater(const fs::path &rel, const std::string &out, int code, const std::string &extra = "") {
    file(rel,
         "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.txt\"\nprintf '" + out + "'\n" + extra + "exit " +
             std::to_string(code) + "\n",
         true);
  }
  TndCheckTexts check(const std::string &local = "3.2.2", long wait_ms = 5000) {
    TndCheckTexts t;
    TndRunUpdateCheck((root / "updater/TindralUpdater").c_str(), root.c_str(), local.c_str(), wait_ms, &t);
    return t;
  }
};

const char *kUpToDate = "Installed: v3.2.2 (up to date). Online play needs the same version on every player.";
const char *kCouldNot =
    "Installed: v3.2.2. Could not check for updates. Online play needs the same version on every player.";
const char *kNewer =
    "Installed: v3.2.2. New version v3.3.0 is available! Update to play online (online rooms only match players on "
    "the same version).";
const char *kNotice =
    "You have v3.2.2, but v3.3.0 is out: online players are on the new version, so their rooms do not appear here "
    "and yours would not appear to them. Netplay is disabled until you update (main page: Update game / Atualizar "
    "jogo).";

}  // namespace

TEST_F(UpdateCheck, FindsTheUpdaterOnlyInTheExecutablesFolder) {
  char u[2100], f[2048];
  const std::string game = (root / "game").string();
  TndUpdateSetSearchFolderForTests(game.c_str());
  EXPECT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 0);
  // A planted updater with a VERSION in the parent or the working folder is not used.
  updater("TindralUpdater", "", 0);
  file("VERSION", "3.2.2\n");
  fs::create_directories(root / "game");
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 0);
  EXPECT_STREQ(u, "");
  updater("game/TindralUpdater", "", 0);
  EXPECT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 0) << "no VERSION beside the game";
  file("game/VERSION", "3.2.2\n");
  ASSERT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 1);
  EXPECT_EQ(std::string(u), game + "/TindralUpdater");
  EXPECT_EQ(std::string(f), game);
  updater("game/updater/TindralUpdater", "", 0);
  ASSERT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 1);
  EXPECT_EQ(std::string(u), game + "/updater/TindralUpdater") << "the updater folder first";
  chmod((root / "game/updater/TindralUpdater").c_str(), 0644);
  fs::remove(root / "game/TindralUpdater");
  EXPECT_EQ(TndFindUpdater(u, sizeof u, f, sizeof f), 0) << "not a program";
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(UpdateCheck, NotesFromTheUpdatersAnswer) {
  struct Case {
    const char *what;
    std::string out;
    int code;
    const char *note;
    const char *notice;
  };
  const Case cases[] = {
      {"up to date", "local=3.2.2\\nlatest=v3.2.2\\n", 0, kUpToDate, ""},
      {"newer", "local=3.2.2\\nlatest=v3.3.0\\n", 10, kNewer, kNotice},
      {"newer, upper-case V, CR LF", "local=3.2.2\\r\\nlatest=V3.3.0\\r\\n", 10, kNewer, kNotice},
      {"newer without a latest line", "local=3.2.2\\n", 10, kCouldNot, ""},
      {"failed", "Could not reach the release service.\\n", 1, kCouldNot, ""},
      {"usage", "usage: x\\n", 2, kCouldNot, ""},
  };
  for (const Case &c : cases) {
    updater("updater/TindralUpdater", c.out, c.code);
    const TndCheckTexts t = check();
    EXPECT_STREQ(t.note, c.note) << c.what;
    EXPECT_STREQ(t.netplay_notice, c.notice) << c.what;
  }
  EXPECT_EQ(slurp(root / "updater/args.txt"), "--check --dir " + root.string() + "\n");
  // The answer may come on standard error too.
  updater("updater/TindralUpdater", "", 10, "echo latest=v3.3.0 >&2\n");
  EXPECT_STREQ(check().note, kNewer);
  // Unknown installed version; exit code 0 alone means up to date.
  updater("updater/TindralUpdater", "", 0);
  EXPECT_STREQ(check("").note, "Installed: v? (up to date). Online play needs the same version on every player.");
}

TEST_F(UpdateCheck, AHangingOrMissingUpdaterEndsInCouldNotCheck) {
  // The updater answers "up to date" (exit 0), but only after 30 s: the
  // check's 200 ms bound stops it first, so the answer never counts.
  updater("updater/TindralUpdater", "local=3.2.2\\n", 0, "sleep 30\n");
  EXPECT_STREQ(check("3.2.2", 200).note, kCouldNot);
  fs::remove(root / "updater/TindralUpdater");
  EXPECT_STREQ(check().note, kCouldNot);
}

TEST_F(UpdateCheck, InstalledVersion) {
  char v[32];
  struct Case {
    const char *content;
    const char *version;
  };
  const Case cases[] = {{"3.2.5 and more words\n", "3.2.5"}, {"3.3.0\r\n", "3.3.0"}, {"", "3.2.2"}, {"\n", "3.2.2"},
                        {"123456789012345678901234567890123456\n", "1234567890123456789012345678901"}};
  for (const Case &c : cases) {
    file("VERSION", c.content);
    TndReadInstalledVersion(root.c_str(), "3.2.2", v, sizeof v);
    EXPECT_STREQ(v, c.version) << c.content;
  }
  fs::remove(root / "VERSION");
  TndReadInstalledVersion(root.c_str(), "3.2.2", v, sizeof v);
  EXPECT_STREQ(v, "3.2.2");
}

TEST_F(UpdateCheck, ConfiguresTheLauncherAndPublishesTheAnswerBeforeAFrame) {
  file("VERSION", "3.2.2\n");
  updater("updater/TindralUpdater", "local=3.2.2\\nlatest=v3.3.0\\n", 10);
  TndUpdateSetSearchFolderForTests(root.c_str());
  RecompLauncherCConfig c{};
  TndConfigureLauncherUpdate(&c);
  ASSERT_EQ(c.link_count, 2);
  EXPECT_STREQ(c.links[0].label, "Discord: online matches & news");
  EXPECT_STREQ(c.links[1].url, "https://releases.example.test/tindral");
  EXPECT_STREQ(c.version_text, "v3.2.2");
  EXPECT_STREQ(c.action_label, "Update game / Atualizar jogo");
  EXPECT_STREQ(c.action_note, "Installed: v3.2.2. Checking for updates...");
  TndUpdateCheckJoinForTests();
  EXPECT_STREQ(c.action_note, "Installed: v3.2.2. Checking for updates...") << "unchanged until the launcher asks";
  ASSERT_NE(c.refresh_texts, nullptr);
  c.refresh_texts(c.refresh_texts_user);
  EXPECT_STREQ(c.action_note, kNewer);
  EXPECT_STREQ(c.netplay_notice, kNotice);

  // The button starts the updater in update mode and lets the launcher close.
  char msg[256];
  ASSERT_EQ(c.action_callback(msg, sizeof msg), 1);
  EXPECT_STREQ(msg, "Updater started; the game closes now.");
  const std::string want = "--wait-pid " + std::to_string(getpid()) + " --dir " + root.string() + " --launch\n";
  for (const HangBound bound("the updater's start"); slurp(root / "updater/args.txt") != want && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(root / "updater/args.txt"), want);
}

TEST_F(UpdateCheck, SwitchedOffMakerManagedAndMissing) {
  file("VERSION", "3.2.5 beta\n");
  updater("updater/TindralUpdater", "local=3.2.5\\nlatest=v3.3.0\\n", 10);
  TndUpdateSetSearchFolderForTests(root.c_str());
  setenv("TND_NO_UPDATE_CHECK", "", 1);
  file("installed-build.txt", "managed\n");
  RecompLauncherCConfig c{};
  TndConfigureLauncherUpdate(&c);
  EXPECT_STREQ(c.version_text, "v3.2.5");
  EXPECT_STREQ(c.action_label, "Update with Ombrel Launcher");
  TndUpdateCheckJoinForTests();
  c.refresh_texts(c.refresh_texts_user);
  EXPECT_STREQ(c.action_note, "Installed: v3.2.5. Checking for updates...") << "no check ran";
  EXPECT_FALSE(fs::exists(root / "updater/args.txt"));
  char msg[256];
  EXPECT_EQ(c.action_callback(msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "Close the game and use Update in Ombrel Launcher's library.");

  fs::remove_all(root / "updater");
  RecompLauncherCConfig none{};
  TndConfigureLauncherUpdate(&none);
  EXPECT_EQ(none.link_count, 2);
  EXPECT_EQ(none.action_label, nullptr);
  EXPECT_EQ(none.version_text, nullptr);
  ASSERT_NE(none.netplay_notice, nullptr);
  EXPECT_STREQ(none.netplay_notice, "");
  EXPECT_EQ(TndStartUpdater(msg, sizeof msg), 0);
  EXPECT_STREQ(msg,
               "The updater was not found beside the game. Download the newest release from "
               "https://releases.example.test/tindral");
}

// An update started from the launcher that did not finish: the updater left
// its reason and started the game again; the launcher shows it before the
// check's note, once, and the progress window is started beside the updater.
TEST_F(UpdateCheck, AnUnfinishedUpdateIsShownInTheNoteOnceAndTheWindowFollowsTheNextOne) {
  file("VERSION", "3.2.2\n");
  updater("updater/TindralUpdater", "local=3.2.2\\nlatest=v3.3.0\\n", 10);
  file(".cache/update-failed.txt",
       "The package could not be downloaded: nothing arrived for 30 seconds.\nThe download failed.\x1b[2J");
  // The installed game in its window mode notes how it was started.
  file("TindralRecomp", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/window.tmp\" && mv \"$(dirname \"$0\")/window.tmp\" "
                        "\"$(dirname \"$0\")/window.txt\"\n", true);
  file("updater.log", "---- an earlier run\n");
  TndUpdateSetSearchFolderForTests(root.c_str());
  RecompLauncherCConfig c{};
  TndConfigureLauncherUpdate(&c);
  const std::string failed =
      "The update did not finish: The package could not be downloaded: nothing arrived for 30 seconds. The download "
      "failed.?[2J ";
  EXPECT_EQ(std::string(c.action_note), failed + "Installed: v3.2.2. Checking for updates...");
  EXPECT_FALSE(fs::exists(root / ".cache/update-failed.txt")) << "shown once";
  TndUpdateCheckJoinForTests();
  c.refresh_texts(c.refresh_texts_user);
  EXPECT_EQ(std::string(c.action_note), failed + kNewer);

  char msg[256];
  ASSERT_EQ(c.action_callback(msg, sizeof msg), 1);
  for (const HangBound bound("the progress window's start"); slurp(root / "window.txt").empty() && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The window starts the updater itself (and so sees how it ends).
  const std::string window = slurp(root / "window.txt");
  EXPECT_EQ(window, "--update-progress " + (root / "updater/TindralUpdater").string() + " " +
                        std::to_string(getpid()) + " " + root.string() + "\n");
  EXPECT_EQ(slurp(root / "updater/args.txt").find("--wait-pid"), std::string::npos)
      << "the updater was not started beside the window";

  // The next launcher start has nothing to report.
  TndUpdateResetForTests();
  TndUpdateSetSearchFolderForTests(root.c_str());
  setenv("TND_NO_UPDATE_CHECK", "1", 1);
  RecompLauncherCConfig again{};
  TndConfigureLauncherUpdate(&again);
  EXPECT_STREQ(again.action_note, "Installed: v3.2.2. Checking for updates...");
}

// The reason rides in the environment of the game started again (an
// installation where no file can be written has no update-failed.txt), and an
// update cut short is said while its marker is there, with the button, also
// when the release service cannot be reached.
TEST_F(UpdateCheck, AReasonFromTheEnvironmentAndAnUpdateCutShortAreSaid) {
  file("VERSION", "3.2.2\n");
  updater("updater/TindralUpdater", "Could not reach the release service.\n", 1);
  file(".cache/update/pending", "v3.3.0\n" + std::string(64, 'a') + "\nTindralRecomp-3.3.0-linux-x64.zip\n");
  setenv(kTndUpdateFailedEnv, "The update cannot be installed: /opt/t cannot be written: Read-only file system.", 1);
  TndUpdateSetSearchFolderForTests(root.c_str());
  RecompLauncherCConfig c{};
  TndConfigureLauncherUpdate(&c);
  EXPECT_EQ(std::getenv(kTndUpdateFailedEnv), nullptr) << "taken once";
  TndUpdateCheckJoinForTests();
  c.refresh_texts(c.refresh_texts_user);
  EXPECT_STREQ(c.action_label, "Update game / Atualizar jogo");
  EXPECT_EQ(std::string(c.action_note),
            "An update to v3.3.0 did not finish: the game's files are partly from that release. Press Update game / "
            "Atualizar jogo to complete it; it needs no download. The update did not finish: The update cannot be "
            "installed: /opt/t cannot be written: Read-only file system. Installed: v3.2.2. Could not check for "
            "updates. Online play needs the same version on every player.");
  // Completed: the marker is gone (or names the installed release), nothing more is said.
  TndUpdateResetForTests();
  TndUpdateSetSearchFolderForTests(root.c_str());
  setenv("TND_NO_UPDATE_CHECK", "1", 1);
  file(".cache/update/pending", "v3.2.2\n");
  RecompLauncherCConfig done{};
  TndConfigureLauncherUpdate(&done);
  EXPECT_STREQ(done.action_note, "Installed: v3.2.2. Checking for updates...");
}
