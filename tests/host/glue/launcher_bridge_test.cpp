// The launcher bridge: the settings snapshot and launcher configuration from
// g_config and the descriptor, the snapshot written back, the in-game
// launcher's restart decisions (with a real snapshot of the console program
// for the resume), the release mask and the state thumbnail.
#include "host/glue/launcher_bridge.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/config/config.h"
#include "host/desktop_game.h"
#include "host/host_api.h"
#include "host/input/desktop_input.h"
#include "host/input/gamepads.h"
#include "host/input/input_commands.h"
#include "host/loop/host_session.h"
#include "host/loop/overlay_loops.h"
#include "host/loop/relaunch.h"
#include "launcher/launcher_entry.h"
#include "launcher/model/launcher_model.h"
#include "runtime/base/env_switch.h"
#include "runtime/cart/rom_identity.h"
#include "launcher/launcher_records.h"
#include "launcher/launcher_shell.h"
#include "tests/runtime/state/state_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;

const SnesRomRevision kCatalog[2] = {
    {"Rev 0", "aa00000000000000000000000000000000000000000000000000000000000000", "1111", "00000001", ""},
    {"Rev 1", "BB00000000000000000000000000000000000000000000000000000000000000", "2222", "00000002", "Use Rev 0."},
};

DesktopGameDescriptor Descriptor() {
  DesktopGameDescriptor d{};
  d.display_name = "Test Game";
  d.region = "USA";
  d.rom_sha256 = "aa00000000000000000000000000000000000000000000000000000000000000";
  d.rom_crc32 = "0000abcd";
  d.sram_path = "saves/game.srm";
  d.pad_seats = 4;
  d.rewind_keys = 1;
  d.offer_display_aspect = 1;
  d.offer_shader = 1;
  d.launcher_widescreen = 1;
  d.rom_catalog = kCatalog;
  d.rom_catalog_count = 2;
  return d;
}

class LauncherBridgeTest : public state_test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    if (IsSkipped()) return;
    ConfigResetForTests();
    game_desc_ = Descriptor();
    g_game = &game_desc_;
    program_ = dir_ + "/TindralRecomp";
    g_program_path = program_.c_str();  // keybinds.ini stays in the scratch folder
    g_relaunch = HostRelaunch{};
  }
  void TearDown() override {
    g_game = nullptr;
    g_program_path = nullptr;
    g_rom_path = nullptr;
    g_relaunch = HostRelaunch{};
    ConfigResetForTests();
    StateTest::TearDown();
  }
  DesktopGameDescriptor game_desc_{};
  std::string program_;
};

TEST_F(LauncherBridgeTest, SeedFillsTheSnapshotAndTheConfiguration) {
  g_config.output_method = 2;
  g_config.window_scale = 0;  // 2 in the launcher
  g_config.fullscreen = 1;
  g_config.display_aspect = 1;
  g_config.enable_audio = false;
  g_config.audio_freq = 48000;
  g_config.volume = 70;
  g_config.enable_gamepad[0] = false;  // no SourceP1 line: keyboard
  g_config.enable_gamepad[1] = true;   // no SourceP2 line: gamepad
  g_config.gamepad_deadzone = 16384;   // 50.0015 % rounds to 50
  g_config.vsync = 0;
  g_config.rewind_enabled = true;
  g_config.rewind_depth = 120;
  g_config.rewind_interval = 3;
  g_config.run_ahead = 2;
  ConfigSetShader("shaders/crt.glslp");

  static RecompLauncherCSettings s;
  static RecompLauncherCConfig c;
  EXPECT_EQ(LauncherSeed(&s, &c, "my.ini", true), 0);
  EXPECT_EQ(s.OutputMethod, 2);
  EXPECT_EQ(s.WindowScale, 2);
  EXPECT_EQ(s.Fullscreen, 1);
  EXPECT_EQ(s.DisplayAspect, 1);
  EXPECT_EQ(s.EnableAudio, 0);
  EXPECT_EQ(s.AudioFreq, 48000);
  EXPECT_EQ(s.Volume, 70);
  EXPECT_EQ(s.SourceP1, 1);
  EXPECT_EQ(s.SourceP2, 2);
  EXPECT_EQ(s.SourceP3, 0);
  EXPECT_EQ(s.DeadzoneP1, 50);
  EXPECT_EQ(s.DeadzoneP8, 50);
  EXPECT_EQ(s.VSync, 2);  // off
  EXPECT_EQ(s.RewindEnabled, 1);
  EXPECT_EQ(s.RewindDepth, 120);
  EXPECT_EQ(s.RewindInterval, 3);
  EXPECT_EQ(s.RunAhead, 2);
  EXPECT_STREQ(s.Shader, "shaders/crt.glslp");
  // "Restore Defaults": what a fresh config.ini holds.
  ASSERT_NE(c.defaults, nullptr);
  EXPECT_EQ(c.defaults->WindowScale, 3);
  EXPECT_EQ(c.defaults->AudioFreq, 32000);
  EXPECT_EQ(c.defaults->Volume, 100);
  // The ROM details the launcher shows for a file that matches no known dump.
  ASSERT_NE(c.describe_rom, nullptr);
  char text[256] = "unchanged";
  EXPECT_EQ(c.describe_rom(c.describe_rom_user, reinterpret_cast<const uint8_t *>("tiny"), 4, text, sizeof text), 0);
  test_support::RomBuilder b(test_support::RomLayout::kHiRom, 128 * 1024, 0x11);
  b.header().title = "TINDRAL";
  b.header().region = 1;
  b.reset(0x8000);
  const std::vector<uint8_t> rom = b.build();
  EXPECT_EQ(c.describe_rom(c.describe_rom_user, rom.data(), rom.size(), text, sizeof text), 1);
  EXPECT_STREQ(text, "Its header reads \"TINDRAL\" v1.0 (North America).");
  // A config.ini without SourceP1: the keyboard plays player 1, and the card
  // says so; leaving it so keeps player 1's gamepad enabled too.
  g_config.enable_gamepad[0] = true;
  g_config.source_p[0] = 1;
  LauncherSeed(&s, &c, "my.ini", true);
  EXPECT_EQ(s.SourceP1, 1);
  LauncherCommit(&s, (dir_ + "/p1.ini").c_str());
  EXPECT_EQ(g_config.source_p[0], 1);
  EXPECT_TRUE(g_config.enable_gamepad[0]);
  g_config.vsync = 2;
  g_config.display_aspect = 3;  // out of range: 4:3
  LauncherSeed(&s, &c, nullptr, false);
  EXPECT_EQ(s.VSync, 3);
  EXPECT_EQ(s.DisplayAspect, 0);

  EXPECT_STREQ(c.console_name, "SUPER NINTENDO");
  EXPECT_STREQ(c.item_word, "ROM");
  EXPECT_STREQ(c.title, "Test Game");
  EXPECT_STREQ(c.subtitle, "(USA)");
  EXPECT_STREQ(c.sram_path, "saves/game.srm");  // before the game only
  EXPECT_EQ(c.players, 4);
  EXPECT_EQ(c.rom_crc32, 0xabcdu);
  EXPECT_EQ(c.rom_crc32_given, 1);
  ASSERT_EQ(c.rom_sha256_count, 1);
  EXPECT_EQ(c.rom_sha256[0][0], 0xaa);
  ASSERT_EQ(c.rom_catalog_count, 2);
  EXPECT_EQ(c.rom_catalog[0].dump_accepted, 1);  // its SHA-256 is the expected one
  EXPECT_EQ(c.rom_catalog[1].dump_accepted, 0);
  EXPECT_STREQ(c.rom_catalog[1].dump_note, "Use Rev 0.");
  ASSERT_NE(c.rom_note, nullptr);  // the descriptor gives no hint: the host's default
  EXPECT_STREQ(c.rom_note, quillon_desktop_rom_hint(&game_desc_));
  EXPECT_NE(c.rom_note[0], 0);
  EXPECT_EQ(c.display_aspect_offered, 1);
  ASSERT_EQ(c.aspect_choice_count, 3);
  EXPECT_STREQ(c.aspect_choices[1], "8:7 (Square pixels)");
  EXPECT_STREQ(c.aspect_label, "Display aspect");
  EXPECT_EQ(c.rewind_offered, 1);
  EXPECT_EQ(c.shader_offered, 1);
  // The host's renderer list comes with its row: the second entry is the OpenGL one shaders need.
  EXPECT_EQ(c.renderer_offered, 1);
  ASSERT_GE(c.renderer_count, 2);
  EXPECT_STREQ(c.renderer_labels[1], "OpenGL");
  EXPECT_EQ(c.widescreen_offered, 1);
  EXPECT_EQ(c.in_game, 0);
  LauncherSeed(&s, &c, "my.ini", true);
  EXPECT_EQ(c.sram_path, nullptr);
  EXPECT_EQ(c.in_game, 1);
  EXPECT_STREQ(c.config_path, "my.ini");
}

// The playable program's card and its start ask one rule: random bytes of a
// ROM's size, a picture and a dump cut short are refused on the card with the
// reason and never remembered in rom.cfg, and the start refuses them too; a
// whole dump is taken and remembered (this build has no digest to check it
// against, as the player's has none).
TEST_F(LauncherBridgeTest, TheCardRefusesWhatTheStartRefusesAndRomCfgForgetsIt) {
  game_desc_.rom_sha256 = nullptr;
  game_desc_.rom_crc32 = nullptr;
  game_desc_.rom_catalog = nullptr;
  game_desc_.rom_catalog_count = 0;
  const std::vector<uint8_t> noise = test_support::NoiseBytes(64 * 1024, 2463534242u);
  // A 180 KB picture: the PNG signature and header chunk, then its data.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  while (png.size() < 180000) png.push_back(noise[png.size() % noise.size()] ^ 0x5A);
  test_support::RomBuilder b(test_support::RomLayout::kHiRom, 512 * 1024, 0x11);
  b.header().title = "TINDRAL";
  b.header().rom_size_code = 9;  // 512 KiB
  b.reset(0x8000);
  const std::vector<uint8_t> whole = b.build();
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 100000);
  struct Case {
    const char *file;
    const std::vector<uint8_t> *bytes;
    bool refused;
    const char *reason;
  };
  const Case cases[] = {
      {"random.sfc", &noise, true, "No cartridge header was found in it"},
      {"photo.sfc", &png, true, "No cartridge header was found in it"},
      {"cut.sfc", &cut, true,
       "It is cut short: its header declares a ROM of 512 KiB, and the file holds only 100,000 bytes of it"},
      {"whole.sfc", &whole, false, ""},
  };
  static RecompLauncherCSettings s;
  static RecompLauncherCConfig c;
  LauncherSeed(&s, &c, (dir_ + "/config.ini").c_str(), false);
  auto m = std::make_unique<LauncherModel>();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.file);
    std::remove((dir_ + "/rom.cfg").c_str());
    const std::string path = dir_ + "/" + k.file;
    ASSERT_TRUE(test_support::WriteFileBytes(path, *k.bytes));
    launcher_model_init(m.get(), &s, &c, path.c_str());
    char headline[64];
    launcher_model_rom_headline(m.get(), headline, sizeof headline);
    EXPECT_EQ(launcher_model_rom_refused(m.get()), k.refused ? 1 : 0) << headline << ": " << m->rom_message;
    EXPECT_STREQ(headline, k.refused ? "Not a ROM" : "ROM not verified");
    EXPECT_NE(std::string(m->rom_message).find(k.reason), std::string::npos) << m->rom_message;
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(fs::exists(dir_ + "/rom.cfg"), !k.refused);
    char why[1400];
    EXPECT_EQ(quillon_rom_playable(path.c_str(), why, sizeof why), !k.refused);
    if (k.refused) {
      EXPECT_NE(std::string(why).find(k.reason), std::string::npos) << why;
    }
  }
  // Both sizes are said of a file that may go on, and a file that holds more
  // than its header declares is said on the card as well.
  EXPECT_STREQ(m->rom_size_note, "Its header declares a ROM of 512 KiB, and the file holds 512 KiB.");
  EXPECT_EQ(m->rom_size_warns, 0);
  test_support::RomBuilder big(test_support::RomLayout::kHiRom, 512 * 1024, 0x11);
  big.header().rom_size_code = 8;  // 256 KiB
  big.reset(0x8000);
  ASSERT_TRUE(test_support::WriteFileBytes(dir_ + "/big.sfc", big.build()));
  launcher_model_set_rom(m.get(), (dir_ + "/big.sfc").c_str());
  const std::string more =
      "Its header declares a ROM of 256 KiB, and the file holds more: 512 KiB (an overdump, or a ROM that was "
      "enlarged without its header being changed).";
  EXPECT_EQ(launcher_model_rom_refused(m.get()), 0);
  EXPECT_EQ(m->rom_size_note, more);
  EXPECT_EQ(m->rom_size_warns, 1);
  EXPECT_EQ(m->rom_message, more);
}

// Player 1 on the keyboard with its gamepad on plays the first free pad too
// (the game's seat): the launcher is told so, and the pad it showed there is
// the one the game seats on Player 1; with the gamepad off no pad is pinned.
TEST_F(LauncherBridgeTest, APadBesideTheKeyboardIsPinnedToPlayerOnesSeat) {
  static RecompLauncherCSettings s;
  static RecompLauncherCConfig c;
  const std::string ini = dir_ + "/config.ini";
  for (const bool pad_on : {true, false}) {
    SCOPED_TRACE(pad_on ? "gamepad on" : "gamepad off");
    g_config.source_p[0] = 1;
    g_config.enable_gamepad[0] = pad_on;
    LauncherSeed(&s, &c, ini.c_str(), false);
    EXPECT_EQ(c.keyboard_player_pad, pad_on ? 1 : 0);
    s.SourceP1 = 1;
    s.pad_slot[0] = 8;  // a pad the launcher showed there
    LauncherCommit(&s, ini.c_str());
    EXPECT_EQ(g_config.source_p[0], 1);
    EXPECT_EQ(g_config.enable_gamepad[0], pad_on);
    EXPECT_EQ(g_seat_instance[0], pad_on ? 8u : 0u);
  }
  g_seat_instance[0] = 0;
}

TEST_F(LauncherBridgeTest, CommitWritesTheSnapshotBackAndKeepsSoundOff) {
  static RecompLauncherCSettings s;
  static RecompLauncherCConfig c;
  LauncherSeed(&s, &c, nullptr, false);
  s.EnableAudio = 0;  // the player turned sound off
  s.AudioFreq = 44100;
  s.Volume = 150;
  s.SourceP1 = 2;
  s.pad_slot[0] = 7;
  s.SourceP4 = 1;  // seat 4 of 4 exists
  s.SourceP5 = 2;  // no fifth seat: ignored
  s.DeadzoneP1 = 25;
  s.VSync = 3;
  s.RewindEnabled = 0;
  s.RewindDepth = 0;  // unset: the old depth stays
  s.RewindInterval = 4;
  s.DisplayAspect = 2;
  const int32_t old_depth = g_config.rewind_depth;
  const std::string ini = dir_ + "/config.ini";
  LauncherCommit(&s, ini.c_str());
  EXPECT_FALSE(g_config.enable_audio);
  EXPECT_EQ(g_config.audio_freq, 44100);
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_config.source_p[0], 2);
  EXPECT_TRUE(g_config.enable_gamepad[0]);
  EXPECT_EQ(g_seat_instance[0], 7u);
  EXPECT_EQ(g_config.source_p[3], 1);
  EXPECT_FALSE(g_config.enable_gamepad[3]);
  EXPECT_EQ(g_config.source_p[4], 0);
  EXPECT_EQ(g_config.gamepad_deadzone, 8192);  // (25 * 32767 + 50) / 100
  EXPECT_EQ(g_config.vsync, 2);
  EXPECT_FALSE(g_config.rewind_enabled);
  EXPECT_EQ(g_config.rewind_depth, old_depth);
  EXPECT_EQ(g_config.rewind_interval, 4);
  EXPECT_EQ(g_config.display_aspect, 2);
  std::stringstream text;
  text << std::ifstream(ini).rdbuf();
  EXPECT_NE(text.str().find("EnableAudio = 0"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("AudioFreq = 44100"), std::string::npos);
  // Read back, the file gives the same sound setting.
  ConfigResetForTests();
  ParseConfigFile(ini.c_str());
  EXPECT_FALSE(g_config.enable_audio);
}

TEST_F(LauncherBridgeTest, RestartReasonsInOrder) {
  Config a = g_config, b = g_config;
  EXPECT_EQ(InGameRestartReason(&a, &b, true, false, false), nullptr);
  b.window_scale = uint8_t(a.window_scale + 1);  // a live change
  EXPECT_EQ(InGameRestartReason(&a, &b, true, false, false), nullptr);
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, false, true), "the self-test");
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, true, true), "the mods");
  b.audio_freq = uint16_t(a.audio_freq + 100);
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, true, false), "the audio rate");
  a.renderer[0] = 0;
  a.output_method = 0;
  std::snprintf(b.renderer, sizeof b.renderer, "auto");  // what the launcher writes back for an empty name
  b.output_method = 0;
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, false, false), "the audio rate");
  std::snprintf(b.renderer, sizeof b.renderer, "software");
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, false, false), "the renderer");
  std::snprintf(b.renderer, sizeof b.renderer, "auto");
  b.output_method = 2;
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, false, false), "the renderer");
  b.enable_audio = !a.enable_audio;
  EXPECT_STREQ(InGameRestartReason(&a, &b, true, false, false), "audio output");
  EXPECT_STREQ(InGameRestartReason(&a, &b, false, false, false), "a different ROM");
}

TEST_F(LauncherBridgeTest, AudioRateChangeRestartsFromAResumeSnapshot) {
  Start(20);
  { std::ofstream("game.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom_.data()), std::streamsize(rom_.size())); }
  g_rom_path = "game.sfc";
  const Config before = g_config;
  g_config.audio_freq = uint16_t(before.audio_freq == 48000 ? 32000 : 48000);
  const char *reason = nullptr;
  EXPECT_FALSE(InGameLauncherLaunch(&before, nullptr, false, &reason));
  EXPECT_STREQ(reason, "in-game launcher: restarting to apply a setting");
  EXPECT_TRUE(g_relaunch.requested);
  EXPECT_TRUE(g_relaunch.resume);
  EXPECT_FALSE(g_relaunch.open_launcher);
  EXPECT_STREQ(g_relaunch.rom_path, "game.sfc");
  const std::string resume = g_relaunch.resume_path;
  EXPECT_EQ(resume, (fs::current_path() / "saves/resume.sav").string());
  ASSERT_TRUE(fs::exists(resume));
  EXPECT_FALSE(fs::exists(resume + ".tmp"));
  const char *argv[16];
  const int n = quillon_relaunch_arguments(&g_relaunch, nullptr, argv, 16);
  std::string line;
  for (int i = 0; i < n; ++i) line += std::string(argv[i]) + " ";
  EXPECT_EQ(line, "--no-launcher --resume-state " + resume + " --rom game.sfc ");
  // The snapshot is the game as it stood.
  const std::vector<uint8_t> now = state_test::Snapshot();
  Run(30);
  ASSERT_TRUE(RtlLoadSnapshot(resume.c_str()));
  EXPECT_EQ(state_test::Snapshot(), now);
}

TEST_F(LauncherBridgeTest, AnotherRomRestartsWithoutResuming) {
  Start(5);
  { std::ofstream("game.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom_.data()), std::streamsize(rom_.size())); }
  { std::ofstream("other.sfc", std::ios::binary) << "another image"; }
  g_rom_path = "game.sfc";
  const Config before = g_config;
  const char *reason = nullptr;
  EXPECT_FALSE(InGameLauncherLaunch(&before, "other.sfc", false, &reason));
  EXPECT_TRUE(g_relaunch.requested);
  EXPECT_FALSE(g_relaunch.resume);
  EXPECT_STREQ(g_relaunch.rom_path, "other.sfc");
  EXPECT_FALSE(fs::exists("saves/resume.sav"));
  // The same image under another name is not another ROM.
  fs::copy_file("game.sfc", "copy.sfc");
  g_relaunch = HostRelaunch{};
  EXPECT_TRUE(InGameLauncherLaunch(&before, "copy.sfc", false, &reason));
  EXPECT_FALSE(g_relaunch.requested);
}

TEST_F(LauncherBridgeTest, TheSelfTestsRestartForgetsItsSwitchesForTheRestOfTheProcess) {
  Start(5);
  { std::ofstream("game.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom_.data()), std::streamsize(rom_.size())); }
  g_rom_path = "game.sfc";
  game_desc_.env_prefix = "TNDTEST";
  // The restart switch under the game's prefix only, the screenshot switch under both names.
  ::setenv("TNDTEST_INGAME_LAUNCHER_SELFTEST_RESTART", "1", 1);
  ::setenv("TNDTEST_INGAME_LAUNCHER_SELFTEST", "1", 1);
  ::setenv("QUILLON_INGAME_LAUNCHER_SELFTEST", "1", 1);
  env_switch_reset();
  ASSERT_NE(HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART"), nullptr);  // read once: now cached
  ASSERT_NE(HostGetenv("INGAME_LAUNCHER_SELFTEST"), nullptr);
  const Config before = g_config;
  const char *reason = nullptr;
  EXPECT_FALSE(InGameLauncherLaunch(&before, nullptr, false, &reason));
  EXPECT_TRUE(g_relaunch.requested);
  for (const char *name : {"TNDTEST_INGAME_LAUNCHER_SELFTEST_RESTART", "TNDTEST_INGAME_LAUNCHER_SELFTEST",
                           "QUILLON_INGAME_LAUNCHER_SELFTEST"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_EQ(HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART"), nullptr);
  EXPECT_EQ(HostGetenv("INGAME_LAUNCHER_SELFTEST"), nullptr);
  // A second pass of the launcher in this process applies live instead of restarting again.
  g_relaunch = HostRelaunch{};
  EXPECT_TRUE(InGameLauncherLaunch(&before, nullptr, false, &reason));
  EXPECT_FALSE(g_relaunch.requested);
}

TEST(Relaunch, AReturnToTheRoomsStaysInThisProcess) {
  g_relaunch = HostRelaunch{};
  struct Case {
    int32_t room;
    const char *code, *lan_room;
  } const cases[] = {{kLobbyReturnOnline, "peer_left", nullptr},
                     {kLobbyReturnLan, "left_match", "192.168.1.20:7777"},
                     {kLobbyReturnOnline, nullptr, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(none)");
    quillon_host_request_room_return(c.room, c.code, c.lan_room);
    EXPECT_TRUE(g_room_return.requested);
    EXPECT_EQ(g_room_return.room, c.room);
    EXPECT_STREQ(g_room_return.code, c.code ? c.code : "");
    EXPECT_STREQ(g_room_return.lan_room, c.lan_room ? c.lan_room : "");
    // No new process: the lobby connection and the LAN room are this one's.
    EXPECT_FALSE(g_relaunch.requested);
  }
  g_room_return = HostRoomReturn{};
}

// Each launcher the program comes back to takes the next scripted run's script.
TEST(Relaunch, EachReturnTakesTheNextLauncherScript) {
  ::setenv("RUV_SCRIPT", "first", 1);
  ::setenv("RUV_SCRIPT_RETURN", "second", 1);
  ::setenv("RUV_SCRIPT_RETURN2", "third", 1);
  quillon_host_take_return_script();
  EXPECT_STREQ(std::getenv("RUV_SCRIPT"), "second");
  EXPECT_STREQ(std::getenv("RUV_SCRIPT_RETURN"), "third");
  EXPECT_EQ(std::getenv("RUV_SCRIPT_RETURN2"), nullptr);
  quillon_host_take_return_script();
  EXPECT_STREQ(std::getenv("RUV_SCRIPT"), "third");
  EXPECT_EQ(std::getenv("RUV_SCRIPT_RETURN"), nullptr);
  quillon_host_take_return_script();  // nothing left: the script stays
  EXPECT_STREQ(std::getenv("RUV_SCRIPT"), "third");
  ::unsetenv("RUV_SCRIPT");
  env_switch_reset();
}

TEST_F(LauncherBridgeTest, ResumeThatCannotBeWrittenAppliesNextTime) {
  Start(5);
  { std::ofstream("game.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom_.data()), std::streamsize(rom_.size())); }
  g_rom_path = "game.sfc";
  fs::create_directories("saves/resume.sav");  // a folder where the snapshot must go
  const Config before = g_config;
  std::snprintf(g_config.renderer, sizeof g_config.renderer, "opengl");
  const char *reason = nullptr;
  EXPECT_TRUE(InGameLauncherLaunch(&before, nullptr, false, &reason));
  EXPECT_FALSE(g_relaunch.requested);
  EXPECT_STREQ(g_config.renderer, "opengl");  // kept for the next start
}

TEST_F(LauncherBridgeTest, HeldButtonsJoinTheReleaseMask) {
  g_overlay_release_mask = 0;
  g_input_commands.input_state = 0x101;  // B and A held on the keyboard
  g_pad_buttons = 0x800;  // R on a gamepad
  OverlayNoteClosed();
  EXPECT_EQ(g_overlay_release_mask, 0x901u);
  g_input_commands.input_state = 0;
  g_pad_buttons = 0;
  g_overlay_release_mask = 0;
}

int32_t CustomPresent(uint32_t *dst, size_t pitch, const uint32_t *, int w, int h, double) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[size_t(y) * (pitch / 4) + x] = 0xFF000000u | uint32_t(x + y);
  return 1;
}

TEST_F(LauncherBridgeTest, StateThumbnailComesFromTheCustomPresent) {
  static uint32_t buf[256 * 224];
  int w = 0, h = 0;
  g_snes_width = 256;
  g_snes_height = 224;
  EXPECT_EQ(ComposeStateThumbnail(buf, 256 * 224, &w, &h), 0);  // no custom present
  game_desc_.custom_present = CustomPresent;
  EXPECT_EQ(ComposeStateThumbnail(buf, 256 * 224 - 1, &w, &h), 0);  // too small
  ASSERT_EQ(ComposeStateThumbnail(buf, 256 * 224, &w, &h), 1);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(buf[3 * 256 + 5], 0xFF000008u);
}

}  // namespace

namespace {

TEST(RewindScrub, HoldingRightStepsAtOnceThenAfter350ThenEvery90) {
  constexpr uint32_t kLeft = 1u << 6, kRight = 1u << 7;
  RewindScrub scrub = {0, 0};
  const struct { uint32_t held, ms; int step; } pumps[] = {
      {kRight, 1000, +1}, {kRight, 1008, 0},  {kRight, 1349, 0},  {kRight, 1350, +1}, {kRight, 1439, 0},
      {kRight, 1440, +1}, {kRight, 1530, +1}, {0, 1540, 0},       {kLeft, 1548, -1},  {kLeft | kRight, 2000, +1},  // a fresh Right steps
      {kLeft | kRight, 2400, 0},  // both held: no repeat
      {kLeft, 2408, -1},  {kLeft, 2409, 0}, {kLeft, 2497, 0}, {kLeft, 2498, -1},  // Left held since 1548
      {kLeft | kRight, 2500, +1}, {0, 2508, 0}, {kLeft | kRight, 2516, 0},  // pressed together: one each way
  };
  for (const auto &p : pumps) EXPECT_EQ(RewindScrubStep(&scrub, p.held, p.ms), p.step) << p.ms;
}

// The filmstrip's own keys, whatever the pad bindings say.
TEST(RewindKeys, ReturnSpaceCommitEscapeClosesArrowsStep) {
  const struct { SDL_Keycode key; RewindKeyAction action; } keys[] = {
      {SDLK_RETURN, kRewindKeyCommit}, {SDLK_KP_ENTER, kRewindKeyCommit}, {SDLK_SPACE, kRewindKeyCommit},
      {SDLK_ESCAPE, kRewindKeyClose},  {SDLK_BACKSPACE, kRewindKeyClose}, {SDLK_LEFT, kRewindKeyOlder},
      {SDLK_RIGHT, kRewindKeyNewer},   {SDLK_UP, kRewindKeyNone},         {SDLK_X, kRewindKeyNone},
  };
  for (const auto &k : keys) EXPECT_EQ(RewindKeyDown(k.key), k.action) << SDL_GetKeyName(k.key);
}

}  // namespace

// The in-game launcher over a stand-in launcher window: its loop changes the
// settings as a player would and presses PLAY.
namespace shell {
int g_new_scale = 0, g_new_rate = 0;
bool Open(LauncherPlatform *, const char *, int32_t, int32_t) { return true; }
int32_t RunWindow(LauncherPlatform *, LauncherModel *model, const char *) {
  if (g_new_scale) model->settings.WindowScale = g_new_scale;
  if (g_new_rate) model->settings.AudioFreq = g_new_rate;
  return kLauncherLoopPlay;
}
}  // namespace shell

namespace {

class InGameLauncherTest : public LauncherBridgeTest {
 protected:
  void SetUp() override {
    LauncherBridgeTest::SetUp();
    if (IsSkipped()) return;
    LauncherShellOps ops{};
    ops.open = shell::Open;
    ops.run = shell::RunWindow;
    launcher_shell_install(&ops);
    shell::g_new_scale = shell::g_new_rate = 0;
    Start(10);
    std::ofstream("game.sfc", std::ios::binary).write(reinterpret_cast<const char *>(rom_.data()), std::streamsize(rom_.size()));
    g_rom_path = "game.sfc";
    g_config.window_scale = 2;
    g_config.audio_freq = 32000;
  }
  void TearDown() override {
    launcher_shell_install(nullptr);
    LauncherBridgeTest::TearDown();
  }
};

TEST_F(InGameLauncherTest, AWindowScaleChangeAppliesLive) {
  shell::g_new_scale = 3;
  bool running = true;
  const char *reason = nullptr;
  EXPECT_TRUE(RunInGameLauncher(&running, &reason));
  EXPECT_TRUE(running);
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_FALSE(g_relaunch.requested);
  EXPECT_FALSE(g_input_commands.overlay_modal);
  EXPECT_EQ(g_config.audio_freq, 32000);
}

TEST_F(InGameLauncherTest, AnAudioRateChangeRestartsWithTheResumeState) {
  shell::g_new_rate = 48000;
  const std::vector<uint8_t> at_open = state_test::Snapshot();
  bool running = true;
  const char *reason = nullptr;
  EXPECT_FALSE(RunInGameLauncher(&running, &reason));
  EXPECT_FALSE(running);
  EXPECT_STREQ(reason, "in-game launcher: restarting to apply a setting");
  EXPECT_EQ(g_config.audio_freq, 48000);
  ASSERT_TRUE(g_relaunch.requested && g_relaunch.resume);
  const char *argv[16];
  const int n = quillon_relaunch_arguments(&g_relaunch, nullptr, argv, 16);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(argv[0], "--no-launcher");
  EXPECT_STREQ(argv[1], "--resume-state");
  EXPECT_STREQ(argv[3], "--rom");
  // The resumed game continues from the moment the launcher opened.
  Run(20);
  ASSERT_TRUE(RtlLoadSnapshot(argv[2]));
  EXPECT_EQ(state_test::Snapshot(), at_open);
}

}  // namespace
