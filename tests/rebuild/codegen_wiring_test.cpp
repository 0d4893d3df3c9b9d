// The launcher wiring: the fields apply fills, manual and rebuild modes, the
// hand-off decision table, automatic-rebuild arming and the relaunch.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "host/base/paths.h"
#include "rebuild/codegen_wiring.h"
#include "rebuild/generate_job.h"
#include "rebuild/rebuild_script.h"
#include "rebuild/toolchain.h"
#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

namespace {

// Drives the launcher wiring with its process calls swapped for fakes: a start is recorded in
// g_started, an exit becomes a C++ exception, and the relaunch path comes from g_relaunch. The
// fixture lays out a project tree in a temporary folder, with the setup program under
// build/release and, where a case wants one, the rebuilt program in build. A test calls apply or
// the relaunch entry, then reads the recorded starts, the filled launcher struct and the files on
// disk. The fakes share globals that SetUp resets, so a test that makes a second attempt has to
// reset what the first one left.
struct Started {
  std::vector<std::string> argv;
  std::string cwd;
  bool detached = false;
  std::string log;
  std::string handoff_env;
};
std::vector<Started> g_started;
// What fake_start answers. A refused start is still recorded, so a test can tell a failed attempt
// from none at all.
bool g_start_ok = true;
// Thrown in place of ending the process, so the test survives the exit and can check its status.
struct ExitCalled {
  int status;
};
// Path that fake_relaunch hands out; empty stands for no recorded program.
std::string g_relaunch;

bool fake_start(const std::vector<std::string> &argv, const char *cwd, bool detached, const char *log) {
  // Read at the moment of the start because a real child would inherit the variable as it is now,
  // not as it is when the test looks later.
  const char *h = std::getenv("QUILLON_SETUP_HANDOFF");
  g_started.push_back({argv, cwd ? cwd : "", detached, log ? log : "", h ? h : ""});
  return g_start_ok;
}
// Throwing keeps the noreturn promise: control never goes back to the caller, just as after a real
// exit.
[[noreturn]] void fake_exit(int status) { throw ExitCalled{status}; }
int fake_relaunch(char *buf, size_t size) {
  if (g_relaunch.empty()) return 0;
  std::snprintf(buf, size, "%s", g_relaunch.c_str());
  return 1;
}

// Sets access and modification time to the same whole second, so a test decides which of two files
// is newer instead of relying on how fast they were written.
void set_mtime(const std::string &path, time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// A project tree, a setup program beside it and the distribution's tools.
struct WiringFixture : ::testing::Test {
  TempTree t;
  ScopedEnv env;
  RecompLauncherCConfig launcher{};
  QuillonCodegenHostConfig host{};
  std::string root, self;

  void SetUp() override {
    reset_host();
    g_started.clear();
    g_start_ok = true;
    g_relaunch.clear();
    g_codegen_process = {fake_start, fake_exit, fake_relaunch};
    // The wiring must not see the developer's own settings: a QUILLON_NO_HANDOFF=1 left in the
    // shell, for one, would stop the hand-off that several tests expect.
    env.set("VARNEL_TOOLCHAIN_DIR", nullptr)
        .set("VARNEL_TOOLCHAIN_CACHE", t.dir("cache").c_str())
        .set("QUILLON_NO_HANDOFF", nullptr)
        .set("QUILLON_SETUP_HANDOFF", nullptr)
        .set("QUILLON_NO_AUTO_REBUILD", nullptr)
        .set("QUILLON_BUILD_DIR", nullptr)
        .set("QUILLON_PROJECT_ROOT", nullptr);
    root = t.dir("game");
    t.file("game/quillon/quillon_cli.py", "print()\n");
    t.file("game/recomp/bank00.cfg", "#\n");
    // Two folders below the project root, so finding the tree means walking up from the
    // executable.
    self = t.file("game/build/release/TindralRecomp", "setup", 0755);
    quillon_paths_set_exe_path_override(self.c_str());
    // The version that the rebuilt program's .build-version file is compared with.
    quillon_codegen_host_set_version("3.2.2");
    host.cmake_target = host.exe_name = "TindralQuillon";
    host.cfg_roots = 1;
    // The working folder lies outside the game tree, so the tree can only be found through the
    // executable's path. It is also where the tests put config.ini and look for rom.cfg.
    ASSERT_EQ(chdir(t.dir("work").c_str()), 0);
  }
  void TearDown() override {
    // Comes first, while the path override and the temporary tree still exist.
    host_toolchain_update_check_join();
    quillon_paths_set_exe_path_override(nullptr);
    // Steps out of the temporary tree before it goes away; otherwise later tests would run in a
    // deleted working folder.
    ASSERT_EQ(chdir("/"), 0);
  }
  // Puts a rebuilt program in place. With a null version no version file is written, but one from
  // an earlier call stays. The CRLF after the version makes the reader strip line endings:
  // "3.2.2\r\n" has to equal "3.2.2".
  std::string rebuilt(const char *version) {
    std::string exe = t.file("game/build/TindralQuillon", "rebuilt", 0755);
    if (version) t.file("game/build/TindralQuillon.build-version", std::string(version) + "\r\n");
    return exe;
  }
  // apply; true when it handed off (the process would have ended with 0).
  bool apply() {
    try {
      quillon_codegen_host_apply(&launcher, &host);
    } catch (const ExitCalled &e) {
      EXPECT_EQ(e.status, 0);
      return true;
    }
    return false;
  }
};

}  // namespace

// With no rebuilt program there is nothing to hand off to, so apply returns and leaves the
// launcher with its callbacks, texts and switches for a first generate and build.
TEST_F(WiringFixture, RebuildModeFillsTheLauncherAndFindsTheTree) {
  EXPECT_FALSE(apply());
  EXPECT_EQ(g_codegen_host.ready, 1);
  EXPECT_EQ(std::string(g_codegen_host.project_root), root) << "found from the executable's folder";
  EXPECT_EQ(std::string(g_codegen_host.build_dir), root + "/build");
  EXPECT_EQ(std::string(g_codegen_host.exe_path), root + "/build/TindralQuillon");
  EXPECT_EQ(launcher.setup_jobs_present, 1);
  EXPECT_EQ(launcher.toolchain_step, 1);
  EXPECT_EQ(launcher.toolchain_is_ready, &host_toolchain_is_ready);
  EXPECT_EQ(launcher.ensure_toolchain, &host_ensure_toolchain_with_progress);
  EXPECT_EQ(launcher.toolchain_update_available, &host_toolchain_update_available);
  EXPECT_EQ(launcher.prepare_generate, &host_prepare_generate);
  EXPECT_EQ(launcher.rebuild, &host_rebuild_game);
  EXPECT_STREQ(launcher.generate_label, "Generate & rebuild…");
  EXPECT_STREQ(launcher.setup_step_title, "Generate C sources & rebuild");
  EXPECT_STREQ(launcher.setup_progress_title, "Generating sources…");
  EXPECT_STREQ(launcher.generate_done_text, "Sources ready — building…");
  EXPECT_EQ(launcher.auto_build_after_prepare, 1);
  EXPECT_EQ(launcher.relaunch_after_build, 1);
  EXPECT_EQ(launcher.setup_required, 1);
  EXPECT_EQ(launcher.setup_step_required, 1);
  EXPECT_EQ(launcher.auto_rebuild, 0) << "nothing rebuilt yet";
  EXPECT_TRUE(g_started.empty());
}

TEST_F(WiringFixture, ManualModeWhenTheBuildFolderDoesNotFit) {
  // A path of 1,201 characters. Generating is still offered, but the rebuild callback stays null
  // and the texts ask for a manual build.
  env.set("QUILLON_BUILD_DIR", ("/" + std::string(1200, 'b')).c_str());
  // With a usable build folder this same-version program would be handed off to, so a false result
  // shows that manual mode skips the attempt.
  rebuilt("3.2.2");
  EXPECT_FALSE(apply()) << "no hand-off is tried";
  EXPECT_STREQ(launcher.generate_label, "Generate sources…");
  EXPECT_STREQ(launcher.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
  EXPECT_EQ(launcher.rebuild, nullptr);
  EXPECT_EQ(launcher.auto_build_after_prepare, 0);
  EXPECT_EQ(launcher.setup_required, 1);
}

TEST_F(WiringFixture, NoProjectTreeOffersNothing) {
  // recomp/bank00.cfg is still there, so the configuration file alone does not make a project
  // tree.
  remove_tree((root + "/quillon").c_str());
  EXPECT_FALSE(apply());
  EXPECT_EQ(g_codegen_host.ready, 0);
  EXPECT_EQ(launcher.setup_jobs_present, 0);
  EXPECT_EQ(launcher.prepare_generate, nullptr);
}

// Each row: the rebuilt program's version file, which is newer, the switches;
// whether the setup hands off, and the message.
TEST_F(WiringFixture, HandoffDecisionTable) {
  struct Case {
    const char *name;
    const char *version;  // null: no version file; "-": no rebuilt program
    int self_newer;       // 1: the setup program was written after the rebuilt one
    const char *no_handoff, *setup_handoff;
    // Passes the rebuilt program's own path as the running one, which must not hand off to itself.
    bool self_is_rebuilt;
    HandoffVerdict want;
    // Text the message must contain; an empty string demands an empty message rather than skipping
    // the check.
    const char *message_has;
  } cases[] = {
      {"same version", "3.2.2", 1, nullptr, nullptr, false, HandoffVerdict::kHandOff, ""},
      {"other version", "3.2.1", 0, nullptr, nullptr, false, HandoffVerdict::kOutOfDate,
       "the rebuilt game is version 3.2.1, this setup is 3.2.2 — rebuild before playing"},
      {"dev and setup newer", "dev", 1, nullptr, nullptr, false, HandoffVerdict::kOutOfDate,
       "is newer than the rebuilt game in build/"},
      {"dev and setup older", "dev", 0, nullptr, nullptr, false, HandoffVerdict::kHandOff, ""},
      {"no version file, setup older", nullptr, 0, nullptr, nullptr, false, HandoffVerdict::kHandOff, ""},
      {"no version file, setup newer", nullptr, 1, nullptr, nullptr, false, HandoffVerdict::kOutOfDate, "is newer"},
      {"nothing rebuilt", "-", 0, nullptr, nullptr, false, HandoffVerdict::kNotTried, ""},
      {"QUILLON_NO_HANDOFF=1", "3.2.2", 0, "1", nullptr, false, HandoffVerdict::kNotTried, ""},
      {"QUILLON_NO_HANDOFF=0", "3.2.2", 0, "0", nullptr, false, HandoffVerdict::kHandOff, ""},
      {"QUILLON_NO_HANDOFF empty", "3.2.2", 0, "", nullptr, false, HandoffVerdict::kHandOff, ""},
      {"already handed off", "3.2.2", 0, nullptr, "1", false, HandoffVerdict::kNotTried, ""},
      {"this is the rebuilt program", "3.2.2", 0, nullptr, nullptr, true, HandoffVerdict::kNotTried, ""},
  };
  for (const Case &c : cases) {
    // Both files of the row before go. A version file left behind would turn the rows without one
    // into version comparisons.
    remove_tree((root + "/build/TindralQuillon").c_str());
    remove_tree((root + "/build/TindralQuillon.build-version").c_str());
    std::string exe;
    // strcmp cannot take null, so null becomes an empty string here. That differs from "-", so the
    // program is still made, only without a version file.
    if (std::strcmp(c.version ? c.version : "", "-") != 0) exe = rebuilt(c.version);
    if (!exe.empty()) {
      set_mtime(exe, 2000);
      // The rebuilt program is dated 2000, the setup 3000 or 1000. In the "same version" row the
      // setup is newer and still hands off, and in "other version" it is older and still does not:
      // dates count only when the version is "dev" or absent.
      set_mtime(self, c.self_newer ? 3000 : 1000);
    }
    env.set("QUILLON_NO_HANDOFF", c.no_handoff).set("QUILLON_SETUP_HANDOFF", c.setup_handoff);
    // handoff_decision is called without apply, so the host fields it works from are filled by
    // hand.
    std::snprintf(g_codegen_host.build_dir, sizeof g_codegen_host.build_dir, "%s/build", root.c_str());
    std::snprintf(g_codegen_host.exe_path, sizeof g_codegen_host.exe_path, "%s/build/TindralQuillon", root.c_str());
    g_codegen_host.cfg = &host;
    std::string message;
    HandoffVerdict v = handoff_decision(c.self_is_rebuilt ? g_codegen_host.exe_path : self.c_str(), &message);
    EXPECT_EQ(int(v), int(c.want)) << c.name;
    if (*c.message_has) EXPECT_NE(message.find(c.message_has), std::string::npos) << c.name << ": " << message;
    else EXPECT_EQ(message, "") << c.name;
  }
}

TEST_F(WiringFixture, HandOffStartsTheRebuiltProgramAndEnds) {
  rebuilt("3.2.2");
  t.file("work/config.ini", "[General]\nSkipLauncher = 0\n");
  EXPECT_TRUE(apply());
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0].argv, (std::vector<std::string>{root + "/build/TindralQuillon", "--launcher"}));
  EXPECT_EQ(g_started[0].cwd, root);
  EXPECT_FALSE(g_started[0].detached);
  EXPECT_EQ(g_started[0].handoff_env, "1") << "the started program does not hand off again";
  EXPECT_EQ(read_file(root + "/build/config.ini"), "[General]\nSkipLauncher = 0\n") << "settings carried over";
  // A start that fails keeps the setup host.
  g_started.clear();
  g_start_ok = false;
  // The first hand-off left this variable at 1 in the test's own process. Left set, it would make
  // the second apply skip the attempt, as in the "already handed off" row, and the failing start
  // would go untested.
  env.set("QUILLON_SETUP_HANDOFF", nullptr);
  EXPECT_FALSE(apply());
  EXPECT_EQ(g_started.size(), 1u);
}

TEST_F(WiringFixture, AutomaticRebuildArming) {
  struct Case {
    const char *name;
    bool marker;
    const char *no_auto;
    int armed;
  } cases[] = {
      {"out of date", false, nullptr, 1},
      {"failure marker", true, nullptr, 0},
      {"switched off", false, "1", 0},
      {"switch at 0", false, "0", 1},
  };
  for (const Case &c : cases) {
    // A fresh struct, so an auto_rebuild of 1 from the row before cannot pass for this row's
    // result.
    launcher = RecompLauncherCConfig{};
    // 3.2.1 against the setup's 3.2.2 is out of date whatever the file dates are.
    rebuilt("3.2.1");
    // The second row writes the marker and the last two expect none.
    std::remove((root + "/build/quillon_rebuild_failed.txt").c_str());
    if (c.marker) t.file("game/build/quillon_rebuild_failed.txt", "failed\n");
    env.set("QUILLON_NO_AUTO_REBUILD", c.no_auto);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply()) << c.name;
    std::string errout = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher.auto_rebuild, c.armed) << c.name;
    // The announcement has to appear exactly when the rebuild is armed; the reason on the next
    // line appears in all four rows.
    EXPECT_EQ(errout.find("Generate & rebuild starts automatically") != std::string::npos, c.armed == 1) << c.name;
    EXPECT_NE(errout.find("the rebuilt game is version 3.2.1"), std::string::npos) << c.name;
  }
}

TEST_F(WiringFixture, AutowirePassesTheCatalogDigests) {
  // Two set bytes and thirty zeros, so the expected hex text is "abcd" followed by 60 zeros, in
  // lower case. The CRC comes out in upper case.
  static const uint8_t digest[1][32] = {{0xAB, 0xCD}};
  launcher.rom_sha256 = digest;
  launcher.rom_sha256_count = 1;
  launcher.rom_crc32 = 0x1234ABCD;
  launcher.rom_crc32_given = 1;
  quillon_codegen_host_autowire(&launcher, "Tindral");
  ASSERT_NE(g_codegen_host.cfg, nullptr);
  EXPECT_STREQ(g_codegen_host.cfg->expected_crc32, "1234ABCD");
  EXPECT_EQ(std::string(g_codegen_host.cfg->expected_sha256), "abcd" + std::string(60, '0'));
  EXPECT_STREQ(g_codegen_host.display, "Tindral");
  EXPECT_STREQ(g_codegen_host.cmake_target, "TindralQuillon");
  EXPECT_EQ(g_codegen_host.cfg_roots, 1);
  EXPECT_EQ(g_codegen_host.has_funcs_h, 1);
  EXPECT_STREQ(g_codegen_host.funcs_h, "recomp/funcs.h");
  // No tool search has run, so the interpreter is filled in by hand before the command line is
  // built.
  std::strcpy(g_codegen_host.python, "python3");
  std::vector<std::string> cmd = generate_command("r.sfc");
  std::vector<std::string> tail(cmd.end() - 6, cmd.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--cfg-roots", "--expected-crc32", "1234ABCD", "--expected-sha256",
                                            "abcd" + std::string(60, '0'), "--json-progress"}));
}

TEST_F(WiringFixture, RelaunchStartsTheScriptDetachedAndWritesRomCfg) {
  EXPECT_FALSE(apply());
  // A space, an apostrophe and a dollar sign, which would break the path if it went through a
  // shell unquoted.
  std::string rom = t.file("roms/my game's $1.sfc", "rom");
  char out[512], err[256];
  ASSERT_EQ(host_rebuild_game(nullptr, out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
  // The rebuild step reports the program to relaunch through out, and the fake hands that path
  // back. Because a rebuild was asked for, the script is started instead of the program itself.
  g_relaunch = out;
  try {
    quillon_codegen_host_relaunch_or_exit(rom.c_str());
    FAIL() << "returned";
  } catch (const ExitCalled &e) {
    EXPECT_EQ(e.status, 0);
  }
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0].argv, (std::vector<std::string>{"/bin/sh", root + "/build/recomp_deferred_rebuild.sh"}));
  EXPECT_TRUE(g_started[0].detached);
  EXPECT_EQ(g_started[0].log, root + "/build/quillon_rebuild.log");
  char stored[1024];
  ASSERT_TRUE(quillon_portable_path(rom.c_str(), stored, sizeof stored));
  EXPECT_EQ(read_file(root + "/build/rom.cfg"), std::string(stored) + "\n") << "where the rebuilt program reads it";
  EXPECT_EQ(read_file(t.path("work/rom.cfg")), std::string(stored) + "\n");
}

TEST_F(WiringFixture, RelaunchWithoutRebuildStartsTheRecordedProgram) {
  EXPECT_FALSE(apply());
  // No rebuild was asked for in this test, so the recorded program is started directly with
  // --launcher.
  g_relaunch = rebuilt(nullptr);
  try {
    quillon_codegen_host_relaunch_or_exit(nullptr);
  } catch (const ExitCalled &e) {
    EXPECT_EQ(e.status, 0);
  }
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0].argv, (std::vector<std::string>{g_relaunch, "--launcher"}));
  EXPECT_FALSE(g_started[0].detached);
  // No recorded path, or a start that fails: status 1.
  g_relaunch.clear();
  try {
    quillon_codegen_host_relaunch_or_exit(nullptr);
  } catch (const ExitCalled &e) {
    EXPECT_EQ(e.status, 1);
  }
  g_relaunch = "/x/y";
  // The refusal makes this case fail, not the made-up path, because fake_start never looks at the
  // disk.
  g_start_ok = false;
  try {
    quillon_codegen_host_relaunch_or_exit(nullptr);
  } catch (const ExitCalled &e) {
    EXPECT_EQ(e.status, 1);
  }
}
