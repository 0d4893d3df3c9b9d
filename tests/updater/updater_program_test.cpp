// TindralUpdater as the main program and the player run it, against the
// release service on a loopback port: the check, the update of a temporary
// installation, the guards, every refusal that must leave the installation as
// it was, the wait for the game and the restart.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "runtime/base/hashes.h"
#include "tests/updater/updater_fixture.h"
#include "tests/support/hang_bound.h"

using namespace updater_test;

namespace {

const std::string kPackage = "TindralRecomp-3.3.0-linux-x64.zip";
const std::string kTop = "TindralRecomp-3.3.0-linux-x64/";

std::string sha256_hex(const std::string &data) {
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  char h[65];
  hash_to_hex(d, 32, h);
  return h;
}

// Every file under `dir` with its bytes (the updater's own log aside).
void snapshot(const std::string &dir, const std::string &rel, std::map<std::string, std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n, r = rel + n;
    if (r == "updater.log") continue;
    if (::is_dir(p.c_str())) snapshot(p, r + "/", out);
    else (*out)[r] = read_file(p);
  }
  closedir(d);
}

struct Result {
  int code;
  std::string out;
};

// The package's download ended because a 2-second stretch brought less than
// 16,384 bytes (how many came depends on the link's pace).
void ExpectTooLittleArrivedIn2Seconds(const Result &r) {
  EXPECT_NE(r.out.find("The package could not be downloaded: only "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bytes arrived in 2 seconds (the least is 16384).\n"
                       "The download failed. Nothing was changed.\n"),
            std::string::npos)
      << r.out;
}

struct UpdaterFixture : ::testing::Test {
  TempTree t;
  ReleaseService svc{t.dir("svc")};
  ScopedEnv env;
  std::string inst;
  std::vector<ZipEntry> package;

  void SetUp() override {
    ASSERT_GT(svc.port(), 0) << "the release service did not start";
    env.set("TND_UPDATE_RELEASE_URL", svc.url("latest.json").c_str())
        .set("TND_UPDATE_CA_FILE", svc.ca_file().c_str())
        .set("TND_UPDATE_SERVICE_NAME", "the test service")
        .set("TND_UPDATE_DOWNLOAD_HOST", nullptr)
        .set("TND_UPDATE_SIGNING_KEY", nullptr)
        .set("TND_UPDATE_WAIT_MS", nullptr)
        .set("TMPDIR", t.dir("tmp").c_str());
    inst = t.dir("inst");
    t.file("inst/VERSION", "3.2.2\n");
    t.file("inst/TindralRecomp", "#!/bin/sh\necho old\n", 0755);
    t.file("inst/config.ini", "[General]\nmine = 1\n");
    t.file("inst/saves/slot1.sav", "my save");
    t.file("inst/mods/preloaded/state.toml", "mine");
    t.file("inst/Tindral.sfc", "my rom");
    package = {
        {kTop, "", 0755},
        {kTop + "VERSION", "3.3.0\n"},
        // The game, started by --launch: it notes where it runs and with which arguments.
        {kTop + "TindralRecomp", "#!/bin/sh\necho \"$(pwd) [$*]\" > launched.tmp && mv launched.tmp launched.txt\n", 0755},
        {kTop + "updater/TindralUpdater", "new updater", 0755},
        {kTop + "assets/fonts/a.ttf", "font"},
        {kTop + "config.ini", "[General]\npackaged = 1\n"},
        {kTop + "keybinds.ini", "packaged binds"},
        {kTop + "saves/slot1.sav", "packaged save"},
        {kTop + "mods/preloaded/state.toml", "packaged"},
        {kTop + "Tindral.sfc", "packaged rom"},
    };
    publish();
  }

  // Writes the package, its checksum list and the release answer to the service.
  void publish(const std::string &tag = "v3.3.0", const std::string &package_url = "",
               const std::string &sums_override = "", const std::string &sig = "") {
    write_zip(t.path("pkg.zip"), package);
    const std::string zip = read_file(t.path("pkg.zip"));
    svc.put(kPackage, zip);
    const std::string sums = sums_override.empty() ? sha256_hex(zip) + "  " + kPackage + "\n" : sums_override;
    svc.put("SHA256SUMS", sums);
    std::string assets = "{\"name\":\"" + kPackage + "\",\"size\":" + std::to_string(zip.size()) +
                         ",\"browser_download_url\":\"" + (package_url.empty() ? svc.url(kPackage) : package_url) +
                         "\"},{\"browser_download_url\":\"" + svc.url("SHA256SUMS") + "\"}";
    if (!sig.empty()) {
      svc.put("SHA256SUMS.sig", sig);
      assets += ",{\"browser_download_url\":\"" + svc.url("SHA256SUMS.sig") + "\"}";
    }
    svc.put("latest.json", "{\"tag_name\": \"" + tag + "\", \"assets\": [" + assets + "]}");
  }
  std::string sums_of_package() {
    write_zip(t.path("pkg.zip"), package);
    return sha256_hex(read_file(t.path("pkg.zip"))) + "  " + kPackage + "\n";
  }

  std::string exe = TINDRAL_UPDATER_EXE;

  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    ChildPipe c;
    if (!child_spawn_reading(args, nullptr, &c)) return {-1, ""};
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return {child_finish(&c), out};
  }
  // A shell script run in a private mount namespace (its mounts vanish with it).
  Result run_in_namespace(const std::string &script) {
    ChildPipe c;
    if (!child_spawn_reading({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, nullptr, &c, true))
      return {-1, ""};
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return {child_finish(&c), out};
  }
  Result update(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--dir", inst};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  }
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> m;
    snapshot(inst, "", &m);
    return m;
  }
  int leftover_temp_folders() {
    std::map<std::string, std::string> m;
    int n = 0;
    DIR *d = opendir(t.path("tmp").c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name).rfind("tnd-update-", 0) == 0) n++;
    if (d) closedir(d);
    return n;
  }
};

}  // namespace

TEST_F(UpdaterFixture, CheckPrintsTheTwoVersionsAndItsExitCode) {
  Result r = run({"--check", "--dir", inst});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "local=3.2.2\nlatest=v3.3.0\n");

  t.file("inst/VERSION", "3.3.0 final\n");
  r = run({"--check", "--dir", inst});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "local=3.3.0\nlatest=v3.3.0\n");

  publish("v3.3.0-beta");
  t.file("inst/VERSION", "3.3.0");
  EXPECT_EQ(run({"--check", "--dir", inst}).code, 0) << "a pre-release is older than its release";

  std::remove(t.path("inst/VERSION").c_str());
  EXPECT_EQ(run({"--check", "--dir", inst}).out, "local=0\nlatest=v3.3.0-beta\n");
  EXPECT_EQ(leftover_temp_folders(), 0);
  EXPECT_FALSE(::is_file(t.path("inst/updater.log").c_str())) << "a check writes no log";
}

// Without --dir the installation is the updater's own folder, or its parent
// when the updater sits in the installation's "updater" folder.
TEST_F(UpdaterFixture, DefaultFolderIsTheUpdatersOrItsParent) {
  t.file("inst/updater/TindralUpdater", read_file(TINDRAL_UPDATER_EXE), 0755);
  const std::string copy = t.path("inst/updater/TindralUpdater");
  ChildPipe c;
  ASSERT_TRUE(child_spawn_reading({copy, "--check"}, nullptr, &c));
  std::string out;
  child_read_until(&c, &out, 4096, child_clock_ms() + 20000);
  EXPECT_EQ(child_finish(&c), 10);
  EXPECT_EQ(out, "local=3.2.2\nlatest=v3.3.0\n");
  t.file("inst/updater/VERSION", "3.9.0\n");
  ASSERT_TRUE(child_spawn_reading({copy, "--check"}, nullptr, &c));
  out.clear();
  child_read_until(&c, &out, 4096, child_clock_ms() + 20000);
  EXPECT_EQ(child_finish(&c), 0);
  EXPECT_EQ(out, "local=3.9.0\nlatest=v3.3.0\n");
}

TEST_F(UpdaterFixture, CheckFailuresAndBadArguments) {
  env.set("TND_UPDATE_RELEASE_URL", "https://127.0.0.1:1/latest.json");
  Result r = run({"--check", "--dir", inst});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "The release query failed: Couldn't connect to server.\n"
            "Could not reach the test service. Check your internet connection and try again.\n");
  env.set("TND_UPDATE_RELEASE_URL", svc.url("latest.json").c_str()).set("TND_UPDATE_CA_FILE", nullptr);
  EXPECT_EQ(run({"--check", "--dir", inst}).code, 1) << "a certificate the system does not trust";
  env.set("TND_UPDATE_CA_FILE", svc.ca_file().c_str());
  svc.put("latest.json", "{\"tag_name\": \"v3.3.0\", \"assets\": []}");
  r = run({"--check", "--dir", inst});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "The latest release cannot be used: the release has no file ending in -linux-x64.zip.\n"
            "The latest release has no package for this platform.\n");

  const std::string usage = std::string("usage: ") + TINDRAL_UPDATER_EXE +
                            " [--check] [--dir DIR] [--wait-pid PID] [--appimage PATH] [--launch] [--force]\n";
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--check", "--dir"}, {"--bogus"}, {"--wait-pid"}, {"--wait-pid", "12x"}, {"--appimage"}, {"check"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, usage) << args.back();
  }
}

TEST_F(UpdaterFixture, UpdateReplacesProgramFilesAndKeepsThePlayers) {
  t.dir("tmp/tnd-update-999999999-stale");  // an earlier run's leftovers (no such process)
  // Another updater's, still running (this test's process stands for it).
  const std::string live = t.dir("tmp/tnd-update-" + std::to_string(getpid()) + "-live");
  const Result r = update({"--yes"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Installed: 3.2.2    Latest: v3.3.0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Checksum OK (" + sha256_hex(read_file(t.path("pkg.zip"))).substr(0, 16) + "...).\n"),
            std::string::npos);
  // Program files: VERSION, the game, the updater, the font and keybinds.ini (new); kept: config.ini,
  // Tindral.sfc, state.toml, and the saves folder whole.
  EXPECT_NE(r.out.find("5 files updated, 4 player files kept, 0 failed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updated to v3.3.0."), std::string::npos);
  const std::map<std::string, std::string> want = {
      {"VERSION", "3.3.0\n"},
      {"TindralRecomp", package[2].data},
      {"updater/TindralUpdater", "new updater"},
      {"assets/fonts/a.ttf", "font"},
      {"keybinds.ini", "packaged binds"},
      {"config.ini", "[General]\nmine = 1\n"},
      {"saves/slot1.sav", "my save"},
      {"mods/preloaded/state.toml", "mine"},
      {"Tindral.sfc", "my rom"},
  };
  EXPECT_EQ(tree(), want);
  EXPECT_EQ(leftover_temp_folders(), 1) << "this run's folder and the stale one are gone";
  EXPECT_TRUE(::is_dir(live.c_str())) << "a live run's folder stays";
  remove_tree(live.c_str());
  const std::string log = read_file(t.path("inst/updater.log"));
  EXPECT_EQ(log.rfind("---- ", 0), 0u);
  EXPECT_NE(log.find("Tindral Recompiled updater\n"), std::string::npos);
  EXPECT_NE(log.find("No release key is set"), std::string::npos) << "the log says what was checked";
  EXPECT_NE(log.find("Downloading  [########################] 100%"), std::string::npos) << "the final line, once";

  // The next check reports the new version, and an update has nothing to do.
  const Result check = run({"--check", "--dir", inst});
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "local=3.3.0\nlatest=v3.3.0\n");
  const Result again = update();
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("You already have the newest version.\n"), std::string::npos);
}

TEST_F(UpdaterFixture, PackageWithoutTopFolderInstallsFromTheUnpackFolder) {
  for (ZipEntry &e : package) e.name = e.name.substr(kTop.size());
  package.erase(package.begin());
  publish();
  ASSERT_EQ(update().code, 0);
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
}

TEST_F(UpdaterFixture, GuardsRefuseUnlessForced) {
  const auto before = tree();
  t.file("inst/installed-build.txt", "managed");
  Result r = update();
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("This copy was installed by Ombrel Launcher: update it from Ombrel (or pass --force).\n"),
            std::string::npos);
  std::remove(t.path("inst/installed-build.txt").c_str());
  t.dir("inst/.git");
  r = update();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("This folder is a Git checkout; update it with git instead (or pass --force).\n"),
            std::string::npos);
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(update({"--force"}).code, 0);
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
}

TEST_F(UpdaterFixture, GitFileDoesNotBlock) {
  t.file("inst/.git", "gitdir: elsewhere\n");
  EXPECT_EQ(update().code, 0);
}

// Every refusal after the guards leaves the installation exactly as it was.
TEST_F(UpdaterFixture, RefusalsChangeNothing) {
  ReleaseKey key, other;
  struct Case {
    const char *what;
    std::function<void()> prepare;
    const char *said;
  };
  const Case cases[] = {
      {"checksum mismatch", [&] { publish("v3.3.0", "", std::string(64, '0') + "  " + kPackage + "\n"); },
       "The download does not match the release checksum. Nothing was changed."},
      {"upper-case digest", [&] {
         std::string s = sums_of_package();
         for (size_t i = 0; i < 64; i++) s[i] = char(std::toupper((unsigned char)s[i]));
         publish("v3.3.0", "", s);
       },
       "The download does not match the release checksum. Nothing was changed."},
      {"package not listed", [&] { publish("v3.3.0", "", std::string(64, '0') + "  other.zip\n"); },
       "The download does not match the release checksum. Nothing was changed."},
      {"redirect to plain http", [&] { publish("v3.3.0", svc.url("redirect-http/" + kPackage)); },
       "The download failed. Nothing was changed."},
      {"entry leaving the folder", [&] {
         package.push_back({kTop + "../../evil", "x"});
         publish();
       },
       "Could not unpack the package (The package has an entry that leaves its folder: "},
      {"link", [&] {
         package.push_back({kTop + "link", "/etc/passwd", 0777, true});
         publish();
       },
       "Could not unpack the package (The package holds a link or special file, which is refused: "},
      {"not a zip", [&] {
         svc.put(kPackage, "not a zip at all");
         publish("v3.3.0", "", sha256_hex("not a zip at all") + "  " + kPackage + "\n");
         svc.put(kPackage, "not a zip at all");
       },
       "Could not unpack the package (Failed to read the package: "},
      {"package on another host", [&] {
         publish("v3.3.0", "https://10.0.0.1/" + kPackage);
       },
       "The latest release cannot be used: the package's address is not on the release host 127.0.0.1.\n"
       "The latest release was refused. Nothing was changed.\n"},
      {"no checksum list", [&] {
         publish();
         svc.put("latest.json", "{\"tag_name\": \"v3.3.0\", \"assets\": [{\"browser_download_url\":\"" +
                                    svc.url(kPackage) + "\"}]}");
       },
       "The latest release cannot be used: the release has no SHA256SUMS checksum list.\n"
       "The latest release has no package for this platform.\n"},
      {"unsigned with a key set", [&] {
         env.set("TND_UPDATE_SIGNING_KEY", key.public_hex().c_str());
         publish();
       },
       "The release is not signed. Nothing was changed."},
      {"signed by another key", [&] {
         env.set("TND_UPDATE_SIGNING_KEY", key.public_hex().c_str());
         publish("v3.3.0", "", "", other.sign(sums_of_package()));
       },
       "The release signature is not valid (the signature does not match the checksum list).\nNothing was changed."},
  };
  const auto before = tree();
  for (const Case &c : cases) {
    package.erase(std::remove_if(package.begin(), package.end(),
                                 [](const ZipEntry &e) { return e.name.find("evil") != std::string::npos || e.link; }),
                  package.end());
    env.set("TND_UPDATE_SIGNING_KEY", nullptr);
    c.prepare();
    const Result r = update();
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(tree(), before) << c.what;
    EXPECT_EQ(leftover_temp_folders(), 0) << c.what;
  }
  // A valid signature lets the update through.
  env.set("TND_UPDATE_SIGNING_KEY", key.public_hex().c_str());
  publish("v3.3.0", "", "", key.sign(sums_of_package()));
  const Result r = update();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Release signature OK."), std::string::npos);
}

TEST_F(UpdaterFixture, WaitsForTheGameThenLaunchesIt) {
  // Read before the game starts, so its 0.3 s all fall after it however late
  // the test gets the processor back: only an updater that did not wait
  // returns sooner.
  const auto start = std::chrono::steady_clock::now();
  const int game = child_spawn({"sleep", "0.3"}, nullptr);
  ASSERT_GT(game, 0);
  const Result r = update({"--wait-pid", std::to_string(game), "--launch"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "it waited";
  int status;
  EXPECT_EQ(waitpid(game, &status, WNOHANG), game) << "the game had ended";
  EXPECT_NE(r.out.find("Waiting for the game to close...\n"), std::string::npos);
  // The new game starts from the installation, without arguments.
  for (const HangBound bound("the installed game's start"); !::is_file(t.path("inst/launched.txt").c_str()) && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(t.path("inst/launched.txt")), inst + " []\n");
}

TEST_F(UpdaterFixture, GameStillRunningAfterTheWaitChangesNothing) {
  env.set("TND_UPDATE_WAIT_MS", "100");
  const int game = child_spawn({"sleep", "30"}, nullptr);
  ASSERT_GT(game, 0);
  const auto before = tree();
  const Result r = update({"--wait-pid", std::to_string(game)});
  kill(game, SIGKILL);
  int status;
  waitpid(game, &status, 0);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("The game is still running. Close it and run the updater again. Nothing was changed.\n"),
            std::string::npos);
  EXPECT_EQ(tree(), before);
}

// The refusals of a download name their cause, and a stalled one ends by
// itself: the service sends half the package and then nothing.
TEST_F(UpdaterFixture, StalledOrOverlongDownloadsEndWithTheirCause) {
  env.set("TND_UPDATE_STALL_S", "2");
  const auto before = tree();
  publish("v3.3.0", svc.url("stall/" + kPackage));
  Result r = update();
  EXPECT_EQ(r.code, 1) << r.out;
  // Half the package at once and then nothing: the first 2-second stretch
  // brought less than the least amount.
  ExpectTooLittleArrivedIn2Seconds(r);
  EXPECT_EQ(tree(), before);

  // A body longer than the release's published size is refused from its
  // announced length, before it is read.
  publish();
  const std::string answer = read_file(t.path("svc/www/latest.json"));
  const std::string real = "\"size\":" + std::to_string(read_file(t.path("pkg.zip")).size());
  std::string smaller = answer;
  smaller.replace(smaller.find(real), real.size(), "\"size\":100");
  svc.put("latest.json", smaller);
  r = update();
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("The package could not be downloaded: it is larger than the release says (more than 100 "
                       "bytes).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(leftover_temp_folders(), 0);
}

// A release may bring mod packages (the game's own plug-ins); only the
// player's selection file under mods/ is left alone.
TEST_F(UpdaterFixture, ReleaseInstallsModPackagesAndKeepsTheSelection) {
  t.file("inst/mods/preloaded/packages/mine/1.0/manifest.toml", "my own package");
  package.push_back({kTop + "mods/preloaded/packages/tindral-ptbr/1.2.0/manifest.toml", "shipped package"});
  publish();
  const Result r = update();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/packages/tindral-ptbr/1.2.0/manifest.toml")), "shipped package");
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/packages/mine/1.0/manifest.toml")), "my own package");
  EXPECT_EQ(read_file(t.path("inst/mods/preloaded/state.toml")), "mine");
}

// An update killed half-way (as a power cut would) leaves the old version
// named and the verified package kept; the next run completes it without the
// release service, and the player's files come through unchanged.
TEST_F(UpdaterFixture, UpdateKilledHalfWayIsCompletedByTheNextRun) {
  std::map<std::string, std::string> players;
  for (const char *f : {"config.ini", "saves/slot1.sav", "mods/preloaded/state.toml", "Tindral.sfc"})
    players[f] = sha256_hex(read_file(t.path(std::string("inst/") + f)));
  // The shipped updater has no self-kill: the tests' own build of it does.
  env.set("TND_UPDATE_KILL_AFTER", "2").set("TND_TEST_KILL_AFTER", "2");
  exe = TINDRAL_UPDATER_CUT_SHORT_EXE;
  Result r = update();
  EXPECT_EQ(r.code, 128 + SIGKILL) << r.out;
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.2.2\n") << "the version is written last";
  EXPECT_TRUE(::is_file(t.path("inst/.cache/update/pending").c_str()));
  EXPECT_TRUE(::is_file(t.path("inst/.cache/update/" + kPackage).c_str()));
  int replaced = 0;
  for (const auto &[rel, data] : tree()) replaced += (rel == "TindralRecomp" && data == package[2].data) ||
                                                    (rel == "assets/fonts/a.ttf") || (rel == "keybinds.ini") ||
                                                    (rel == "updater/TindralUpdater");
  EXPECT_EQ(replaced, 2) << "a mix of two releases";

  // The service is gone: nothing is downloaded to finish.
  env.set("TND_TEST_KILL_AFTER", nullptr).set("TND_UPDATE_RELEASE_URL", "https://127.0.0.1:1/latest.json");
  r = update();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Completing the interrupted update to v3.3.0...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updated to v3.3.0."), std::string::npos) << r.out;
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
  EXPECT_EQ(read_file(t.path("inst/TindralRecomp")), package[2].data);
  EXPECT_EQ(read_file(t.path("inst/assets/fonts/a.ttf")), "font");
  EXPECT_EQ(read_file(t.path("inst/updater/TindralUpdater")), "new updater");
  EXPECT_FALSE(::is_file(t.path("inst/.cache/update/pending").c_str())) << "nothing left to finish";
  for (const auto &[f, digest] : players) EXPECT_EQ(sha256_hex(read_file(t.path("inst/" + f))), digest) << f;

  // A kept package older than what is installed now is dropped, not installed.
  env.set("TND_UPDATE_RELEASE_URL", svc.url("latest.json").c_str());
  t.file("inst/.cache/update/pending", "v3.3.0\n" + std::string(64, 'a') + "\n" + kPackage + "\n");
  t.file("inst/VERSION", "3.4.0\n");
  r = update();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Completing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You already have the newest version."), std::string::npos) << r.out;
  EXPECT_FALSE(::is_file(t.path("inst/.cache/update/pending").c_str()));
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.4.0\n");

  // A kept package that was damaged is not installed: the run goes to the release again.
  env.set("TND_UPDATE_RELEASE_URL", svc.url("latest.json").c_str()).set("TND_TEST_KILL_AFTER", "1");
  t.file("inst/VERSION", "3.2.2\n");
  EXPECT_EQ(update().code, 128 + SIGKILL);
  t.file("inst/.cache/update/" + kPackage, "damaged");
  env.set("TND_TEST_KILL_AFTER", nullptr);
  r = update();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("The package kept from an interrupted update is damaged; the release is downloaded again.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
}

// Started by the game (--launch), an update that does not finish starts the
// game again and leaves its reason for the launcher; one that finishes
// leaves none.
TEST_F(UpdaterFixture, UnfinishedUpdateFromTheGameStartsItAgainWithTheReason) {
  t.file("inst/TindralRecomp", package[2].data, 0755);  // the installed game notes its start too
  publish("v3.3.0", "", std::string(64, '0') + "  " + kPackage + "\n");
  Result r = update({"--launch"});
  EXPECT_EQ(r.code, 1) << r.out;
  for (const HangBound bound("the installed game's start"); !::is_file(t.path("inst/launched.txt").c_str()) && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(t.path("inst/launched.txt")), inst + " []\n") << "the old game started again";
  const std::string reason = read_file(t.path("inst/.cache/update-failed.txt"));
  EXPECT_EQ(reason.rfind("The package's SHA-256 is ", 0), 0u) << reason;
  EXPECT_NE(reason.find("The download does not match the release checksum. Nothing was changed."), std::string::npos)
      << reason;
  std::remove(t.path("inst/launched.txt").c_str());
  publish();
  r = update({"--launch"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(::is_file(t.path("inst/.cache/update-failed.txt").c_str()));
}

namespace {

// The service's hostile modes, on a service of their own: a port that accepts
// and never says a word, and a package sent a byte at a time.
struct HostileFixture : UpdaterFixture {
  ReleaseService hostile{t.dir("hostile"), {"--silent", "--trickle-every", "0.25"}};

  void SetUp() override {
    UpdaterFixture::SetUp();
    ASSERT_GT(hostile.port(), 0);
    ASSERT_GT(hostile.silent_port(), 0);
    write_zip(t.path("pkg.zip"), package);
    const std::string zip = read_file(t.path("pkg.zip"));
    hostile.put(kPackage, zip);
    hostile.put("SHA256SUMS", sha256_hex(zip) + "  " + kPackage + "\n");
    hostile.put("latest.json", "{\"tag_name\": \"v3.3.0\", \"assets\": [{\"size\":" + std::to_string(zip.size()) +
                                   ",\"browser_download_url\":\"" + hostile.url("trickle/" + kPackage) +
                                   "\"},{\"browser_download_url\":\"" + hostile.url("SHA256SUMS") + "\"}]}");
    env.set("TND_UPDATE_CA_FILE", hostile.ca_file().c_str())
        .set("TND_UPDATE_RELEASE_URL", hostile.url("latest.json").c_str());
  }
};

}  // namespace

// A service that accepts and never speaks TLS, and a package that trickles in
// a byte at a time, both end at the stall limit (here 2 seconds) with their
// cause; nothing is changed.
TEST_F(HostileFixture, ASilentServiceAndATrickleEndAtTheStallLimit) {
  env.set("TND_UPDATE_STALL_S", "2");
  const auto before = tree();
  env.set("TND_UPDATE_RELEASE_URL",
          ("https://127.0.0.1:" + std::to_string(hostile.silent_port()) + "/latest.json").c_str());
  Result r = run({"--check", "--dir", inst});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("The release query failed: nothing arrived for 2 seconds.\n"
                       "Could not reach the test service. Check your internet connection and try again.\n"),
            std::string::npos)
      << r.out;
  env.set("TND_UPDATE_RELEASE_URL", hostile.url("latest.json").c_str());
  r = update();
  EXPECT_EQ(r.code, 1) << r.out;
  // A byte every quarter second: about 8 in 2 seconds, far below 16,384.
  ExpectTooLittleArrivedIn2Seconds(r);
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(leftover_temp_folders(), 0);
}

// Asked to stop (the progress window's Cancel sends SIGTERM) while it
// downloads, the updater stops at once, says so on its report channel and
// changes nothing; started by the game, it starts the game again with that
// reason.
TEST_F(HostileFixture, ACancelEndsTheDownloadAndNothingChanges) {
  env.set("TND_UPDATE_STALL_S", "600").set("TND_UPDATE_REPORT_FD", "3");
  t.file("inst/TindralRecomp", package[2].data, 0755);  // the installed game notes its start
  const auto before = tree();
  ChildPipe c;
  ASSERT_TRUE(child_spawn_reporting({TINDRAL_UPDATER_EXE, "--dir", inst, "--launch"}, nullptr, 3, &c));
  std::string reports;
  char buf[512];
  ssize_t n;
  bool signalled = false;
  while ((n = read(c.out_fd, buf, sizeof buf)) > 0) {
    reports.append(buf, size_t(n));
    if (!signalled && reports.find("progress Downloading ") != std::string::npos) {
      kill(c.pid, SIGTERM);
      signalled = true;
    }
  }
  const int code = child_finish(&c);
  EXPECT_TRUE(signalled) << reports;
  EXPECT_EQ(code, 1) << reports;
  EXPECT_NE(reports.find("say The update was cancelled. Nothing was changed.\nend 1\n"), std::string::npos)
      << reports;
  for (const HangBound bound("the old game's start"); !::is_file(t.path("inst/launched.txt").c_str()) && bound.waiting();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(t.path("inst/launched.txt")), inst + " []\n") << "the old game started again";
  EXPECT_EQ(read_file(t.path("inst/.cache/update-failed.txt")), "The update was cancelled. Nothing was changed.");
  std::remove(t.path("inst/launched.txt").c_str());
  std::remove(t.path("inst/.cache/update-failed.txt").c_str());
  rmdir(t.path("inst/.cache").c_str());
  EXPECT_EQ(tree(), before);
}

// The shipped updater has no switch that makes it kill itself.
TEST_F(UpdaterFixture, TheShippedUpdaterIgnoresTheTestsSelfKill) {
  env.set("TND_UPDATE_KILL_AFTER", "1").set("TND_TEST_KILL_AFTER", "1");
  const Result r = update();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(t.path("inst/VERSION")), "3.3.0\n");
}

namespace {

// The updater run in a private mount namespace where the installation is a
// read-only bind mount, or a small file system of its own (a full disk).
// Empty when namespaces cannot be made here.
std::string unavailable_namespaces() {
  if (geteuid() != 0) return "private mount namespaces need root";
  int code = -1;
  if (!run_cmdline_wait({"unshare", "--mount", "--propagation", "private", "true"}, &code) || code != 0)
    return "unshare --mount is not available here";
  return "";
}

std::string sh_quoted(const std::string &s) { return "'" + s + "'"; }

}  // namespace

// A read-only installation and a full disk are found before the first file
// and said with their cause; the player's files and the program's are as
// they were.
TEST_F(UpdaterFixture, AReadOnlyOrFullInstallationIsRefusedBeforeTheFirstFile) {
  const std::string why = unavailable_namespaces();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char *name;
    std::string mount;  // shell commands inside the namespace, before the updater runs
    std::string said;
  } cases[] = {
      {"read-only", "mount --bind " + sh_quoted(inst) + " " + sh_quoted(inst) + " && mount -o remount,bind,ro " +
                        sh_quoted(inst),
       "The update cannot be installed: " + inst + " cannot be written: Read-only file system. Nothing was changed.\n"},
      // 1 MiB of room: the kept package alone fits, the release beside it does not.
      {"full", "", "The update cannot be installed: the disk of " + inst + " is full: the update needs "},
  };
  // A release larger than the small disk: 2 MiB of program data.
  package.push_back({kTop + "assets/big.bin", std::string(2 << 20, 'B')});
  publish();
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string script;
    if (std::string(c.name) == "full") {
      // The installation's files copied onto a 1 MiB file system mounted in its place.
      const std::string copy = t.dir("copy-of-inst");
      run_cmdline_wait({"cp", "-a", inst + "/.", copy}, nullptr);
      script = "mount -t tmpfs -o size=1m tnd-full " + sh_quoted(inst) + " && cp -a " + sh_quoted(copy) + "/. " +
               sh_quoted(inst) + " && ";
    } else {
      script = c.mount + " && ";
    }
    const auto before = tree();
    // The tree as the updater sees it, before and after, taken inside the namespace.
    // The updater's own log aside.
    const std::string files = "$(find " + sh_quoted(inst) + " -type f ! -name updater.log | sort)";
    script += "sha256sum " + files + " > " + sh_quoted(t.path("before.txt")) + "; " + sh_quoted(TINDRAL_UPDATER_EXE) +
              " --dir " + sh_quoted(inst) + "; echo \"exit $?\"; sha256sum " + files + " > " +
              sh_quoted(t.path("after.txt"));
    const Result r = run_in_namespace(script);
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(t.path("before.txt")), read_file(t.path("after.txt"))) << "sha256 of every file";
    EXPECT_EQ(r.out.find("could not replace"), std::string::npos) << "nothing was tried: " << r.out;
    EXPECT_EQ(tree(), before) << "outside the namespace nothing changed either";
  }
}
