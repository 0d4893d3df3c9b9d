// The first steps of quillon_desktop_main: the descriptor check, the report
// started at once, and the command line's exit statuses. Each case runs in a
// child process (the entry point installs process-wide handlers).
#include "host/base/paths.h"
#include "host/desktop_game.h"
#include "host/host_api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;

const int kGameRecord = 0;

class DesktopMain : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("desktop_main_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    game_.display_name = "Tindral";
    game_.game_info = reinterpret_cast<const RtlGameInfo *>(&kGameRecord);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs the entry point in the scratch folder and exits with its status.
  [[noreturn]] void Run(const DesktopGameDescriptor *game, std::vector<std::string> args) {
    if (chdir(dir_.c_str()) != 0) std::_Exit(99);
    // The program lives in the scratch folder: what it keeps beside itself
    // (rom.cfg, keybinds.ini) stays there, and no other test's stands in.
    quillon_paths_set_exe_path_override((dir_ / "game").c_str());
    setenv("SDL_VIDEODRIVER", driver_, 1);
    setenv("QUILLON_RUN_FRAMES", "1", 0);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::exit(quillon_desktop_main(game, int(args.size()), argv.data()));
  }
  std::string Report() {
    std::ifstream in(dir_ / "last_run_report.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  DesktopGameDescriptor game_{};
  const char *driver_ = "dummy";
};

TEST_F(DesktopMain, BadDescriptorEndsWithTwoAndTouchesNothing) {
  EXPECT_EXIT(Run(nullptr, {"game"}), ::testing::ExitedWithCode(2),
              "quillon_desktop_main: descriptor needs display_name and game_info\n");
  game_.game_info = nullptr;
  EXPECT_EXIT(Run(&game_, {"game"}), ::testing::ExitedWithCode(2), "descriptor needs display_name and game_info");
  EXPECT_FALSE(fs::exists(dir_ / "last_run_report.json"));
}

TEST_F(DesktopMain, HelpEndsWithZeroAfterTheUsage) {
  EXPECT_EXIT(Run(&game_, {"game", "--bogus", "--help"}), ::testing::ExitedWithCode(0),
              "usage: game \\[options\\] \\[<rom>\\]");
  // The report was started before the command line and written at exit.
  const std::string report = Report();
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos);
  EXPECT_NE(report.find("host_report: Tindral dev"), std::string::npos);
}

TEST_F(DesktopMain, CommandLineErrorsEndWithTwo) {
  EXPECT_EXIT(Run(&game_, {"game", "--bogus"}), ::testing::ExitedWithCode(2), "unknown option: --bogus\n\nusage: game");
  EXPECT_EXIT(Run(&game_, {"game", "--launcher", "--no-launcher"}), ::testing::ExitedWithCode(2),
              "--launcher and --no-launcher are mutually exclusive");
  EXPECT_EXIT(Run(&game_, {"game", "--config"}), ::testing::ExitedWithCode(2), "--config requires a path");
}

TEST_F(DesktopMain, NoRomEndsWithOneAfterTheOwnershipNote) {
  game_.version = "1.0";
  EXPECT_EXIT(Run(&game_, {"game", "--config", "config.ini"}), ::testing::ExitedWithCode(1),
              "You must legally own a copy of Tindral\\.");
  EXPECT_NE(Report().find("host_report: Tindral 1.0"), std::string::npos);
}

// The launcher before the game is the host's own step: it opens by default
// with the ROM given (or remembered), "Skip launcher on boot" skips it on the
// next start while there is a ROM to play, --launcher and a program that
// cannot play without it open it anyway, and its result decides what follows.
int g_fake_action = 1;
int32_t FakeLauncher(const char *initial, char *out, size_t size) {
  std::fprintf(stderr, "fake launcher: initial=%s\n", initial && *initial ? initial : "(none)");
  if (g_fake_action == 0) std::snprintf(out, size, "%s", "chosen.sfc");
  return g_fake_action;
}

TEST_F(DesktopMain, TheLauncherStepOpensSkipsAndHandsOver) {
  driver_ = "offscreen";
  unsetenv("QUILLON_NO_LAUNCHER");
  // One bank whose header every ROM check takes (this test build has no
  // runtime to play it: its start ends with 1), and a file that is no ROM.
  ASSERT_TRUE(test_support::WriteFileBytes((dir_ / "rom.sfc").string(), test_support::PlainCartridge()));
  std::ofstream(dir_ / "chosen.sfc") << "y";
  const std::string rom = (dir_ / "rom.sfc").string();
  const std::string refused = (dir_ / "chosen.sfc").string();
  struct Case {
    const char *ini;
    std::vector<std::string> args;
    bool always;
    int action;
    int status;
    const char *expect;  // a regular expression over standard error
    bool remember_refused = false;  // rom.cfg names the refused file
  } cases[] = {
      {"", {"game", "--config", "config.ini", rom}, false, 1, 0,
       "launcher: opening GUI.*fake launcher: initial=/[^ ]*rom\\.sfc.*exit: player quit from the launcher"},
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini", rom}, false, 1, 1,
       "launcher: skipped \\(SkipLauncher in config.ini; --launcher opens it\\).*rom resolved: /[^ ]*rom\\.sfc"},
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini", "--launcher", rom}, false, 1, 0,
       "fake launcher: initial="},
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini", rom}, true, 1, 0, "fake launcher: initial="},
      // Nothing to play: the launcher opens even when skipped, also on a file
      // the start would refuse (given, or remembered by an older build).
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini"}, false, 1, 0,
       "fake launcher: initial=\\(none\\)"},
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini", refused}, false, 1, 0,
       "fake launcher: initial=/[^ ]*chosen\\.sfc"},
      {"[General]\nSkipLauncher = 1\n", {"game", "--config", "config.ini"}, false, 1, 0,
       "fake launcher: initial=/[^ ]*chosen\\.sfc", true},
      // PLAY: the chosen ROM is played with this config.ini; here it is no
      // cartridge, so the launcher opens again on it (its card says why); a
      // launcher that hands the same file back again ends the start with the
      // reason (not a fatal error).
      {"", {"game", "--config", "config.ini", rom}, false, 0, 1,
       "launcher: action=0 rom=chosen\\.sfc.*rom resolved: chosen\\.sfc.*rom refused.*launcher: opening GUI.*"
       "fake launcher: initial=chosen\\.sfc.*rom refused.*'chosen\\.sfc' cannot be played\\. The file is 1 bytes "
       "long; a cartridge image is at least 32 KiB\\."},
      {"", {"game", "--config", "config.ini", rom}, false, 2, 1, "The launcher window could not open\\."},
  };
  for (const Case &c : cases) {
    std::ofstream(dir_ / "config.ini") << c.ini;
    fs::remove(dir_ / "rom.cfg");
    if (c.remember_refused) std::ofstream(dir_ / "rom.cfg") << refused << "\n";
    g_fake_action = c.action;
    quillon_host_set_startup_launcher(FakeLauncher, c.always);
    EXPECT_EXIT(Run(&game_, c.args), ::testing::ExitedWithCode(c.status), c.expect) << c.ini << " " << c.action;
    quillon_host_set_startup_launcher(nullptr, false);
  }
}

// Start-up's small checks: the expected identity in binary form and the
// debug port's number forms.
TEST(DesktopStartUp, IdentityDecodeAndDebugPort) {
  uint8_t sha[32];
  uint32_t crc = 1;
  const std::string hex = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  ASSERT_TRUE(quillon_desktop_decode_identity(hex.c_str(), "DEADbeef", sha, &crc));
  EXPECT_EQ(sha[0], 0x00);
  EXPECT_EQ(sha[9], 0x99);
  EXPECT_EQ(sha[16], 0xFF);
  EXPECT_EQ(sha[31], 0x00);
  EXPECT_EQ(crc, 0xDEADBEEFu);
  for (const char *bad_crc : {"DEADBEE", "DEADBEEF0", "DEADBEEG", ""}) {
    EXPECT_FALSE(quillon_desktop_decode_identity(hex.c_str(), bad_crc, sha, &crc)) << bad_crc;
    EXPECT_EQ(crc, 0u);
  }
  std::string bad = hex;
  bad[63] = 'x';
  EXPECT_FALSE(quillon_desktop_decode_identity(bad.c_str(), "DEADBEEF", sha, &crc));
  EXPECT_FALSE(quillon_desktop_decode_identity(hex.substr(1).c_str(), "DEADBEEF", sha, &crc));
  EXPECT_FALSE(quillon_desktop_decode_identity(nullptr, "DEADBEEF", sha, &crc));

  const struct { const char *text; bool ok; } ports[] = {
      {"1", true},     {"65535", true}, {"0x1F90", true}, {"017", true},  {"0", false},   {"65536", false},
      {"-5", false},   {"80x", false},  {"0x", false},    {"08", false},  {" 80", false}, {"", false},
  };
  for (const auto &p : ports) EXPECT_EQ(quillon_desktop_debug_port_valid(p.text), p.ok) << p.text;
}

TEST_F(DesktopMain, StartUpReportsABadDebugPortAndTakesTheDescriptorsKeyDefaults) {
  game_.state_menu_keys = 1;
  game_.ingame_launcher = 1;
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the key dump goes to standard output
        setenv("QUILLON_DEBUG_PORT", "70000", 1);
        setenv("QUILLON_KEYMAP_DUMP", "1", 1);
        Run(&game_, {"game", "--config", "config.ini"});
      },
      ::testing::ExitedWithCode(1),
      "\\[keymap\\] SaveStateMenu = F7.*\\[keymap\\] Rewind = F8.*\\[keymap\\] OpenLauncher = Ctrl\\+L.*");
  // With a ROM (one bank whose header every ROM check takes) the check runs,
  // and this test build has no runtime to play it.
  ASSERT_TRUE(test_support::WriteFileBytes((dir_ / "rom.sfc").string(), test_support::PlainCartridge()));
  const std::string rom = (dir_ / "rom.sfc").string();
  EXPECT_EXIT(
      {
        setenv("QUILLON_DEBUG_PORT", "70000", 1);
        Run(&game_, {"game", "--config", "config.ini", rom});
      },
      ::testing::ExitedWithCode(1), "\\[main\\] Ignoring invalid QUILLON_DEBUG_PORT='70000'");
}

}  // namespace
