/*
 * Drives the launcher model through its life: init builds it from a settings snapshot, a host
 * config and a proposed game file, the tests then change views, files or settings, and commit
 * writes the chosen file's path to sidecar files that a later init reads back. The fixture gives
 * the tests a work folder and points the executable path into its bin subfolder, so sidecars are
 * looked for both in the current folder and beside the executable. Host callbacks are plain
 * functions without a context for the test, so they share file-level globals that a test must set
 * before the model calls them.
 */
#include "launcher/model/launcher_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "host/base/paths.h"
#include "tests/launcher/launcher_fixture.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteBytes;
using launcher_test::WriteFile;
using test_support::RomBuilder;
using test_support::RomLayout;

// The model lives on the heap, which keeps it off the test's stack, and make_unique
// value-initialises it.
std::unique_ptr<LauncherModel> NewModel() { return std::make_unique<LauncherModel>(); }
std::unique_ptr<RecompLauncherCSettings> NewSettings() {
  auto s = std::make_unique<RecompLauncherCSettings>();
  // Clears the whole snapshot, padding included. This is valid only while the settings stay a
  // plain C struct.
  std::memset(s.get(), 0, sizeof *s);
  return s;
}

// Fixture with a work folder and an executable path inside it. No file is created at that path;
// only its folder exists, because the sidecar beside the executable is written there.
class LauncherModelTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    // The base class goes first, since base_ and Path are used on the next lines.
    WorkDir::SetUp();
    launcher_test::fs::create_directories(base_ / "bin");
    exe_ = Path("bin/TindralRecomp");
    quillon_paths_set_exe_path_override(exe_.c_str());
  }
  void TearDown() override {
    // The override is global to the process, so it is withdrawn before the folder it points into
    // is torn down.
    quillon_paths_set_exe_path_override(nullptr);
    WorkDir::TearDown();
  }
  // Kept as a member so that the pointer handed to the override stays valid until TearDown
  // withdraws it.
  std::string exe_;
};

TEST_F(LauncherModelTest, NoConfigGivesAUsableSnesModel) {
  auto m = NewModel();
  // Snapshot, config and proposed file are all null, so what the checks below find comes from
  // init's own defaults.
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->subtitle, "");
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_EQ(m->players, 2);
  EXPECT_EQ(m->view, kLauncherViewHome);
  EXPECT_EQ(m->rom_verdict, kRomVerdictNone);
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_STREQ(m->rom_name, "(none)");
  EXPECT_EQ(m->job_progress, -1.0f);
  // key_text is indexed by player, then by button. Player 1 gets default keys, while player 2's
  // first button shows as unbound.
  EXPECT_STREQ(m->key_text[0][4], "X");  // player 1's default key for A
  EXPECT_STREQ(m->key_text[0][11], "RShift");
  EXPECT_STREQ(m->key_text[1][0], "(unbound)");
  EXPECT_EQ(m->room_max_players, 2);

  // Commit remembers any chosen file that opens, in "rom.cfg" here and beside the executable.
  WriteFile(Path("game.sfc"), "not really a rom");
  launcher_model_set_rom(m.get(), Path("game.sfc").c_str());
  // Without an identity from the host there is nothing to compare the file with, so it is neither
  // verified nor rejected, and commit still remembers it.
  EXPECT_EQ(m->rom_verdict, kRomVerdictNotVerified);
  auto out = NewSettings();
  launcher_model_commit(m.get(), out.get());
  // A sidecar holds the path followed by one newline; both copies must be the same.
  EXPECT_EQ(ReadFile(Path("rom.cfg")), Path("game.sfc") + "\n");
  EXPECT_EQ(ReadFile(Path("bin/rom.cfg")), Path("game.sfc") + "\n");
}

TEST_F(LauncherModelTest, ProfileChoiceFollowsTheConsoleName) {
  struct Case {
    const char *console;
    // A pointer to member lets a row name the one config flag to set, without a setup function for
    // each.
    int32_t RecompLauncherCConfig::*offered;  // one offered row, or null
    const char *key;
  };
  // Matching ignores case and must tell longer names from the shorter ones inside them: GAME BOY
  // COLOR from GAME BOY, and SUPER NINTENDO and NINTENDO 64 from NINTENDO. A known name wins over
  // the offered rows. Only when the name is unknown or null do they decide: ATARI alone gives
  // snes, ATARI with a renderer row gives psx, and no name with a BIOS row gives psx.
  const Case cases[] = {
      {"super nintendo", nullptr, "snes"},
      {"SUPER NINTENDO", &RecompLauncherCConfig::renderer_offered, "snes"},
      {"sega genesis", nullptr, "genesis"},
      {"GENESIS", nullptr, "genesis"},
      {"Famicom Disk System", nullptr, "nes"},
      {"NINTENDO", nullptr, "nes"},
      {"game boy", nullptr, "gb"},
      {"GAME BOY COLOR", nullptr, "gbc"},
      {"GAME BOY ADVANCE", nullptr, "gba"},
      {"NINTENDO 64", nullptr, "n64"},
      {"PlayStation", nullptr, "psx"},
      {"NINTENDO DS", nullptr, "nds"},
      {"MASTER SYSTEM", nullptr, "smsgg"},
      {"VIRTUAL BOY", nullptr, "vb"},
      {"ATARI", nullptr, "snes"},
      {"ATARI", &RecompLauncherCConfig::renderer_offered, "psx"},
      {nullptr, &RecompLauncherCConfig::bios_offered, "psx"},
      {nullptr, &RecompLauncherCConfig::msu1_offered, "snes"},
  };
  for (const Case &c : cases) {
    RecompLauncherCConfig config{};
    config.console_name = c.console;
    if (c.offered) config.*(c.offered) = 1;
    auto m = NewModel();
    launcher_model_init(m.get(), nullptr, &config, nullptr);
    EXPECT_STREQ(m->profile->key, c.key) << (c.console ? c.console : "(null)");
  }
}

TEST_F(LauncherModelTest, InitClampsTheSnapshotAndTheConfig) {
  // setup changes the config and the snapshot before init runs; check looks at the model
  // afterwards.
  struct Case {
    const char *what;
    std::function<void(RecompLauncherCConfig &, RecompLauncherCSettings &)> setup;
    std::function<void(const LauncherModel &)> check;
  };
  // Static storage lets the captureless lambdas below use these arrays, and keeps them valid while
  // a config or model points at them.
  static const int32_t kResolutions[] = {720, 1080};
  static const int32_t kFilters[] = {3, 5};
  static const char *const kFilterLabels[] = {"Sharp", "Smooth"};
  static const char *const kIds[] = {"sdl", "opengl"};
  static const char *const kLabels[] = {"SDL renderer", "SDL (OpenGL)"};
  // Several rows come in pairs that show when a rule applies. Run-ahead 9 is cut to 4 only if the
  // row is offered, whereas the rewind values are corrected without a flag. For the assist capture
  // default, 4 with three assists is out of range and gives -1. With twelve assists, 8 is in
  // range, but the count is cut to 8 and the default follows to the last index, 7.
  const Case cases[] = {
      {"players 0 gives 2", [](auto &c, auto &) { c.players = 0; }, [](auto &m) { EXPECT_EQ(m.players, 2); }},
      {"players above 8", [](auto &c, auto &) { c.players = 12; }, [](auto &m) { EXPECT_EQ(m.players, 8); }},
      {"players cut to the profile", [](auto &c, auto &) { c.players = 6, c.console_name = "NINTENDO 64"; },
       [](auto &m) { EXPECT_EQ(m.players, 4); }},
      {"rewind depth 75 and interval 30", [](auto &, auto &s) { s.RewindDepth = 75, s.RewindInterval = 30; },
       [](auto &m) { EXPECT_EQ(m.settings.RewindDepth, 50); EXPECT_EQ(m.settings.RewindInterval, 30); }},
      {"rewind interval 20", [](auto &, auto &s) { s.RewindDepth = 150, s.RewindInterval = 20; },
       [](auto &m) { EXPECT_EQ(m.settings.RewindDepth, 150); EXPECT_EQ(m.settings.RewindInterval, 15); }},
      {"run-ahead clamped when offered", [](auto &c, auto &s) { c.run_ahead_offered = 1, s.RunAhead = 9; },
       [](auto &m) { EXPECT_EQ(m.settings.RunAhead, 4); }},
      {"run-ahead kept when not offered", [](auto &, auto &s) { s.RunAhead = 9; },
       [](auto &m) { EXPECT_EQ(m.settings.RunAhead, 9); }},
      {"vsync out of range", [](auto &c, auto &s) { c.vsync_offered = 1, s.VSync = 0; },
       [](auto &m) { EXPECT_EQ(m.settings.VSync, 1); }},
      {"frame blend becomes 0 or 1", [](auto &c, auto &s) { c.frame_blend_offered = 1, s.FrameBlend = 5; },
       [](auto &m) { EXPECT_EQ(m.settings.FrameBlend, 1); }},
      {"aspect mask skips a value not offered", [](auto &c, auto &s) {
         // 0x3 has bits 0 and 1 set, so the stored 2 is not offered and becomes 1.
         c.display_aspect_offered = 1, c.aspect_mask = 0x3, s.DisplayAspect = 2; },
       [](auto &m) { EXPECT_EQ(m.settings.DisplayAspect, 1); }},
      {"aspect mask with only 0", [](auto &c, auto &s) {
         // Only bit 0 is set, which leaves 0 as the one possible value.
         c.display_aspect_offered = 1, c.aspect_mask = 0x1, s.DisplayAspect = 2; },
       [](auto &m) { EXPECT_EQ(m.settings.DisplayAspect, 0); }},
      {"window width", [](auto &c, auto &s) { c.window_size_offered = 1, s.window_width = 1000; },
       [](auto &m) { EXPECT_EQ(m.settings.window_width, 960); }},
      {"supersampling and internal resolution", [](auto &c, auto &s) {
         // 999 is not in the host's list and becomes the first entry, 720, although 1080 is
         // nearer.
         c.supersampling_offered = 1, c.internal_resolution_values = kResolutions,
         c.internal_resolution_count = 2, s.supersampling = 0, s.internal_resolution = 999; },
       [](auto &m) { EXPECT_EQ(m.settings.supersampling, 1); EXPECT_EQ(m.settings.internal_resolution, 720); }},
      {"host texture filters", [](auto &c, auto &s) {
         // The filter values are the host's own numbers, not indexes. 4 lies between the two
         // listed values and falls back to the first, 3.
         c.texture_filter_offered = 1, c.texture_filter_values = kFilters, c.texture_filter_labels = kFilterLabels,
         c.texture_filter_count = 2, s.texture_filter = 4; },
       [](auto &m) { EXPECT_EQ(m.settings.texture_filter, 3); }},
      {"renderer id reconciled", [](auto &c, auto &s) {
         // The snapshot's index is 0, but the identifier names entry 1, and the index is corrected
         // to match it.
         c.renderer_offered = 1, c.renderer_ids = kIds, c.renderer_labels = kLabels, c.renderer_count = 2;
         std::strcpy(s.Renderer, "opengl"); },
       [](auto &m) { EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_STREQ(m.settings.Renderer, "opengl"); }},
      {"unknown renderer id", [](auto &c, auto &s) {
         // Index 1 would be valid by itself. The identifier takes precedence, and as "metal" is
         // not listed, both fields go to entry 0.
         c.renderer_offered = 1, c.renderer_ids = kIds, c.renderer_count = 2, s.renderer_index = 1;
         std::strcpy(s.Renderer, "metal"); },
       [](auto &m) { EXPECT_EQ(m.settings.renderer_index, 0); EXPECT_STREQ(m.settings.Renderer, "sdl"); }},
      {"renderer labels only: OpenGL first", [](auto &c, auto &s) {
         // Without identifiers an index out of range cannot be matched by name; it goes to the
         // entry whose label mentions OpenGL, here 1, and not to entry 0.
         c.renderer_offered = 1, c.renderer_labels = kLabels, c.renderer_count = 2, s.renderer_index = 5; },
       [](auto &m) { EXPECT_EQ(m.settings.renderer_index, 1); }},
      {"dead-zone steps", [](auto &c, auto &s) { c.deadzone_steps = 1, s.DeadzoneP1 = 63, s.DeadzoneP2 = 7; },
       [](auto &m) { EXPECT_EQ(m.settings.DeadzoneP1, 50); EXPECT_EQ(m.settings.DeadzoneP2, 50); }},
      {"mouse reset", [](auto &c, auto &) { c.mouse_offered = 1; }, [](auto &m) {
         // The zeroed snapshot holds no usable mouse settings, so init fills in a full set: player
         // 1 on source 1, a sensitivity, inverted Y and unbound buttons as -1.
         EXPECT_EQ(m.settings.SourceP1, 1); EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.06f);
         EXPECT_EQ(m.settings.mouse_invert_y, 1); EXPECT_EQ(m.settings.mouse_binds[2], -1); }},
      {"gyro", [](auto &c, auto &s) { c.gyro_offered = 1, s.gyro_sensitivity = 9.0f; },
       [](auto &m) { EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, 4.0f); }},
      {"fast-forward range", [](auto &c, auto &s) { c.fast_forward_min = 0, c.fast_forward_max = 1, s.fast_forward_speed = 0; },
       [](auto &m) {
         // The minimum is raised from 0 to 2, the maximum from 1 up to that minimum, and the speed
         // of 0 is then pulled into the range 2 to 2.
         EXPECT_EQ(m.fast_forward_min, 2); EXPECT_EQ(m.fast_forward_max, 2); EXPECT_EQ(m.settings.fast_forward_speed, 2); }},
      {"assist capture default out of range", [](auto &c, auto &) { c.assist_count = 3, c.assist_capture_default = 4; },
       [](auto &m) { EXPECT_EQ(m.assist_capture_default, -1); }},
      {"assist capture default in range", [](auto &c, auto &) { c.assist_count = 12, c.assist_capture_default = 8; },
       [](auto &m) { EXPECT_EQ(m.assist_count, 8); EXPECT_EQ(m.assist_capture_default, 7); }},
      {"rom patch needs a path", [](auto &c, auto &s) { c.rom_patch_offered = 1, s.rom_patch_enabled = 1; },
       [](auto &m) { EXPECT_EQ(m.settings.rom_patch_enabled, 0); }},
      {"netplay launch record cleared", [](auto &, auto &s) { s.netplay_launch.valid = 1, s.netplay_launch.session_id = 9; },
       [](auto &m) { EXPECT_EQ(m.settings.netplay_launch.valid, 0); EXPECT_EQ(m.settings.netplay_launch.session_id, 0u); }},
      {"memory cards enabled unless negative", [](auto &, auto &s) { s.memcard_enabled[0] = 0, s.memcard_enabled[1] = -1; },
       [](auto &m) { EXPECT_EQ(m.settings.memcard_enabled[0], 1); EXPECT_EQ(m.settings.memcard_enabled[1], 0); }},
  };
  for (const Case &c : cases) {
    RecompLauncherCConfig config{};
    config.console_name = "SUPER NINTENDO";
    auto s = NewSettings();
    // Common starting values, written before setup so that a row can replace them.
    s->RewindDepth = 100;
    s->RewindInterval = 4;
    c.setup(config, *s);
    auto m = NewModel();
    launcher_model_init(m.get(), s.get(), &config, nullptr);
    // The failing check sits inside a lambda, so the trace adds the row's description to the
    // message.
    SCOPED_TRACE(c.what);
    c.check(*m);
  }
}

TEST_F(LauncherModelTest, SidecarsFallBackFromRomCfgToDiscCfg) {
  WriteFile(Path("moved.sfc"), "x");
  WriteFile(Path("kept.sfc"), "y");
  // gone.sfc is never created. A sidecar whose file cannot be opened must not end the search, so
  // the lookup goes on to disc.cfg.
  WriteFile(Path("rom.cfg"), Path("gone.sfc") + "\n");  // names a moved file
  // Both the carriage return and the newline have to be stripped, or the path would not match the
  // file's name.
  WriteFile(Path("disc.cfg"), Path("kept.sfc") + "\r\n");
  auto m = NewModel();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(m->rom_path), Path("kept.sfc"));

  // A proposed file that cannot be opened stays, said, rather than a sidecar's.
  launcher_model_init(m.get(), nullptr, nullptr, Path("missing.sfc").c_str());
  EXPECT_EQ(std::string(m->rom_path), Path("missing.sfc"));
  EXPECT_EQ(m->rom_verdict, kRomVerdictUnreadable);
  EXPECT_STREQ(m->rom_message, "This file could not be opened. It may have been moved or deleted.");

  // A proposed file that opens wins over every sidecar.
  launcher_model_init(m.get(), nullptr, nullptr, Path("moved.sfc").c_str());
  EXPECT_EQ(std::string(m->rom_path), Path("moved.sfc"));

  // The sidecar beside the executable is read when the current folder has none.
  std::remove(Path("disc.cfg").c_str());
  // rom.cfg in the current folder still names the file that does not exist, so the search has to
  // pass it before it reaches this one.
  WriteFile(Path("bin/rom.cfg"), Path("kept.sfc") + "\n");
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(m->rom_path), Path("kept.sfc"));

  // Nothing proposed and nothing remembered: no file.
  std::remove(Path("bin/rom.cfg").c_str());
  // Both remaining sidecars have to go, since either could still be read; kept.sfc itself stays
  // and must not be found without one.
  std::remove(Path("rom.cfg").c_str());
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(m->rom_path, "");
}

TEST_F(LauncherModelTest, ASidecarNameDifferingOnlyInCaseIsNotTriedTwice) {
  WriteFile(Path("a.sfc"), "x");
  WriteFile(Path("ROM.CFG"), Path("gone.sfc") + "\n");
  // The two names are separate files only on a case-sensitive file system; elsewhere this write
  // replaces the one above.
  WriteFile(Path("rom.cfg"), Path("a.sfc") + "\n");  // would be found if tried again
  RecompLauncherCConfig config{};
  config.rom_sidecar_name = "ROM.CFG";
  auto m = NewModel();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // The host's name is tried first and leads to a missing file. It equals the built-in rom.cfg
  // apart from case, so that name is skipped and a.sfc is not found.
  EXPECT_STREQ(m->rom_path, "");

  // This name differs from the built-in one and has no file, so the search goes on to rom.cfg and
  // finds a.sfc.
  config.rom_sidecar_name = "game.cfg";
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->rom_path), Path("a.sfc"));
}

// Portable and Resolve receive only a path and a buffer, so the folder reaches them through this
// global. It must be set before init or commit can call them.
std::string g_root;  // the stored form is relative to it

// Turns a path below g_root into its relative form and returns false for a path elsewhere. With
// the root /w, /w/good.sfc becomes good.sfc.
bool Portable(const char *path, char *out, size_t size) {
  std::string p = path;
  // rfind with position 0 tests only the start of the string. The slash belongs to the prefix so
  // that a sibling folder such as /w2 does not match /w.
  if (p.rfind(g_root + "/", 0) != 0) return false;
  std::snprintf(out, size, "%s", p.substr(g_root.size() + 1).c_str());
  return true;
}
// The reverse of Portable. It puts the root in front again and reports success whether or not the
// file exists.
bool Resolve(const char *stored, char *out, size_t size) {
  std::snprintf(out, size, "%s/%s", g_root.c_str(), stored);
  return true;
}

TEST_F(LauncherModelTest, CommitRemembersOnlyAVerifiedFileWhenTheHostGivesAnIdentity) {
  g_root = base_.string();
  std::vector<uint8_t> rom = RomBuilder(RomLayout::kLoRom, 0x10000).build();
  WriteBytes(Path("good.sfc"), rom);
  WriteFile(Path("other.sfc"), "another game");
  // The checksum covers exactly the bytes written to good.sfc, so that file matches the identity
  // and other.sfc does not.
  uint32_t crc = crc32_compute(rom.data(), rom.size());

  RecompLauncherCConfig config{};
  config.console_name = "SUPER NINTENDO";
  config.rom_crc32 = crc;
  config.rom_crc32_given = 1;
  config.portable_path = Portable;
  config.resolve_stored_path = Resolve;
  auto m = NewModel();
  launcher_model_init(m.get(), nullptr, &config, Path("other.sfc").c_str());
  // With an identity given, a readable file that does not match is Unknown, not merely
  // NotVerified, and commit then writes neither sidecar.
  EXPECT_EQ(m->rom_verdict, kRomVerdictUnknown);
  // Commit accepts null when the caller wants no settings back.
  launcher_model_commit(m.get(), nullptr);
  EXPECT_FALSE(launcher_test::fs::exists(Path("rom.cfg")));
  EXPECT_FALSE(launcher_test::fs::exists(Path("bin/rom.cfg")));

  launcher_model_set_rom(m.get(), Path("good.sfc").c_str());
  EXPECT_EQ(m->rom_verdict, kRomVerdictVerified);
  launcher_model_commit(m.get(), nullptr);
  // Portable shortened the path, so the sidecar holds the relative name and not the full one.
  EXPECT_EQ(ReadFile(Path("rom.cfg")), "good.sfc\n");  // the stored form
  EXPECT_EQ(ReadFile(Path("bin/rom.cfg")), "good.sfc\n");

  // The next start reads it back through the resolver.
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // Init must pass the stored name through Resolve before opening it; the model then holds the
  // full path, and the file is checked against the identity again.
  EXPECT_EQ(std::string(m->rom_path), Path("good.sfc"));
  EXPECT_EQ(m->rom_verdict, kRomVerdictVerified);

  // Setup builds keep their own sidecars: commit writes none.
  std::remove(Path("rom.cfg").c_str());
  config.setup_jobs_present = 1;
  launcher_model_init(m.get(), nullptr, &config, Path("good.sfc").c_str());
  launcher_model_commit(m.get(), nullptr);
  EXPECT_FALSE(launcher_test::fs::exists(Path("rom.cfg")));
}

// Entry 1 counts the calls that report the netplay views as active, entry 0 those that report them
// as left.
int g_view_calls[2];
void ViewChanged(int active) { g_view_calls[active ? 1 : 0]++; }
int NoRoom(void *) { return 0; }

TEST_F(LauncherModelTest, ViewSwitchTellsTheHostOnceAboutTheNetplayViews) {
  RecompLauncherCNetplayCallbacks table{};
  table.cb_in_lobby = NoRoom;
  RecompLauncherCConfig config{};
  config.netplay_offered = 1;
  config.netplay = &table;
  config.netplay_view_changed = ViewChanged;
  auto m = NewModel();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // Reset after init, so that only the view switches below are counted.
  g_view_calls[0] = g_view_calls[1] = 0;
  launcher_model_set_view(m.get(), kLauncherViewOnlineList);
  launcher_model_set_view(m.get(), kLauncherViewLobby);
  // The list and the lobby both belong to the netplay views, so moving between them is not
  // reported a second time.
  EXPECT_EQ(g_view_calls[1], 1);
  EXPECT_EQ(g_view_calls[0], 0);
  launcher_model_set_view(m.get(), kLauncherViewSettings);  // not home: still active
  EXPECT_EQ(g_view_calls[0], 0);
  launcher_model_set_view(m.get(), kLauncherViewHome);
  EXPECT_EQ(g_view_calls[0], 1);
  launcher_model_set_view(m.get(), kLauncherViewHome);
  // The model was already home, so there is no change to report.
  EXPECT_EQ(g_view_calls[0], 1);
  launcher_model_set_view(m.get(), 10);  // ignored
  EXPECT_EQ(m->view, kLauncherViewHome);

  // Leaving the netplay mode page drops its flag.
  launcher_model_set_view(m.get(), kLauncherViewNetplayMode);
  m->np_mode_page = 1;
  launcher_model_set_view(m.get(), kLauncherViewLobby);
  EXPECT_EQ(m->np_mode_page, 0);

  // Player indexes run from 0 to 7: 9 is cut to 7 and -3 raised to 0, and the controller view
  // opens in either case.
  launcher_model_open_config(m.get(), 9);
  EXPECT_EQ(m->config_player, 7);
  EXPECT_EQ(m->view, kLauncherViewController);
  launcher_model_open_config(m.get(), -3);
  EXPECT_EQ(m->config_player, 0);

  // Without netplay the views switch without telling anyone.
  config.netplay = nullptr;
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  g_view_calls[0] = g_view_calls[1] = 0;
  launcher_model_set_view(m.get(), kLauncherViewLobby);
  launcher_model_set_view(m.get(), kLauncherViewHome);
  EXPECT_EQ(g_view_calls[0] + g_view_calls[1], 0);
}

// The answers of a host that is already in a room when the launcher opens; they ignore their
// arguments, except for the player count below.
int InRoom(void *) { return 1; }
int Rollback(void *) { return 0; }
int Delay(void *) { return 1; }
int MaxSlots(void *, int) { return 5; }
// For five or more players this answers 1, the opposite of what the room reports through Rollback,
// so the test can tell which of the two the model took.
int DefaultRollback(void *, int players) { return players >= 5 ? 1 : 0; }
const char *Name(void *) { return "Ana"; }
const char *Url(void *) { return "ws://127.0.0.1:9000"; }

TEST_F(LauncherModelTest, ResumedOnlinePagesTakeTheRoomsSettings) {
  RecompLauncherCNetplayCallbacks table{};
  table.cb_in_lobby = InRoom;
  table.cb_rollback_get = Rollback;
  table.cb_input_delay_get = Delay;
  table.cb_create_max_slots = MaxSlots;
  table.cb_create_default_rollback = DefaultRollback;
  table.cb_player_name = Name;
  table.cb_default_url = Url;
  RecompLauncherCConfig config{};
  config.netplay_offered = 1;
  config.netplay = &table;
  config.netplay_resume = 1;
  config.netplay_lan_room = "192.0.2.7:7777";
  config.netplay_view_changed = ViewChanged;
  config.players = 2;
  // Cleared before init this time, because init itself opens the online page and makes the one
  // expected call.
  g_view_calls[0] = g_view_calls[1] = 0;
  auto m = NewModel();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  EXPECT_EQ(m->view, kLauncherViewNetplayMode);
  EXPECT_EQ(m->np_mode_page, 1);
  EXPECT_EQ(g_view_calls[1], 1);
  EXPECT_EQ(m->np_lan_room, 1);
  EXPECT_STREQ(m->np_lan_room_address, "192.0.2.7:7777");
  // The room's own 0 is used, although the default for its five players would be 1.
  EXPECT_EQ(m->np_rollback, 0);
  EXPECT_EQ(m->np_input_delay, 6);  // an answer below 2
  // The limit comes from the slots callback, not from the two players in the config.
  EXPECT_EQ(m->room_max_players, 5);
  EXPECT_STREQ(m->settings.netplay_name, "Ana");
  // The room name is built from the player name the host supplied.
  EXPECT_STREQ(m->np_room_name, "Ana's Lobby");
  EXPECT_STREQ(m->np_lobby_url, "ws://127.0.0.1:9000");
  EXPECT_STREQ(m->np_port, "7777");
  EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), 5);
  // Without a model there is no host to ask, and the answer is 2.
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 1), 2);
  // Back from a LAN match the page opens on the LAN / Direct IP rooms; from an
  // online one on the online rooms.
  for (int resume : {1, 2}) {
    config.netplay_resume = resume;
    // A new model for each value keeps the first page's mode out of the second. The LAN room
    // address stays set in both passes, so the resume value alone makes the difference.
    auto back = NewModel();
    launcher_model_init(back.get(), nullptr, &config, nullptr);
    EXPECT_EQ(back->view, kLauncherViewNetplayMode);
    // The two numberings run crosswise: resume 2 opens mode 1, and resume 1 opens mode 2.
    EXPECT_EQ(back->netplay_mode, resume == 2 ? 1 : 2);
  }
}

TEST_F(LauncherModelTest, RestoreDefaultsNeedsADefaultsSnapshot) {
  auto defaults = NewSettings();
  defaults->WindowScale = 3;
  // 75 and 7 are not acceptable as they stand, so the test can see whether restoring corrects the
  // defaults or copies them unchanged.
  defaults->RewindDepth = 75;
  defaults->RewindInterval = 30;
  defaults->RunAhead = 7;
  auto s = NewSettings();
  s->WindowScale = 6;
  RecompLauncherCConfig config{};
  auto m = NewModel();
  launcher_model_init(m.get(), s.get(), &config, nullptr);
  EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);
  // Without a defaults snapshot the request does not raise the question, and the direct restore
  // after it leaves the scale at 6.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->confirm_restore_defaults, 0);
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.WindowScale, 6);

  config.defaults = defaults.get();
  // Init runs again so that the model learns of the defaults; the user's snapshot still has scale
  // 6.
  launcher_model_init(m.get(), s.get(), &config, nullptr);
  EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->confirm_restore_defaults, 1);
  launcher_model_cancel_restore_defaults(m.get());
  EXPECT_EQ(m->confirm_restore_defaults, 0);
  launcher_model_request_restore_defaults(m.get());
  // Restoring also answers the open question, so the confirm flag must be down afterwards.
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->confirm_restore_defaults, 0);
  EXPECT_EQ(m->settings.WindowScale, 3);
  // The depth of 75 becomes 50, just as init corrects it, while the valid interval of 30 is kept.
  EXPECT_EQ(m->settings.RewindDepth, 50);
  EXPECT_EQ(m->settings.RewindInterval, 30);
  // run_ahead_offered is 0 here, yet restoring cuts 7 to 4; init leaves such a value alone while
  // the row is not offered.
  EXPECT_EQ(m->settings.RunAhead, 4);
}

TEST_F(LauncherModelTest, GamePasswordRecordIsCheckedBeforeItIsShown) {
  // Builds a record whose check byte is right when fix is 0 and wrong by that amount otherwise, so
  // a test can break the check without touching the digits.
  auto record = [](std::vector<uint8_t> digits, int fix) {
    // The record sits at offset 5: magic, a zero byte, version 1, twelve digits, the check byte.
    std::vector<uint8_t> r = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 'K', 'V', 'O', 'P', 'A', 'S', 'S', 0, 1};
    uint8_t x = 0;
    for (size_t i = 0; i < digits.size(); i++) {
      r.push_back(digits[i]);
      // The first digit is combined with the seed 0x9A, and each later one with 33 times the
      // running value, kept to eight bits. For digits 1 and 2: 0x9A ^ 1 = 0x9B, times 33 leaves
      // 0xFB, and 0xFB ^ 2 = 0xF9.
      x = i == 0 ? uint8_t(0x9A ^ digits[i]) : uint8_t(uint8_t(x * 33) ^ digits[i]);
    }
    r.push_back(uint8_t(x + fix));
    return r;
  };
  RecompLauncherCConfig config{};
  std::string path = Path("password.bin");
  config.password_record_path = path.c_str();
  // Must equal the number of filler bytes in front of the magic.
  config.password_record_offset = 5;
  auto m = NewModel();

  WriteBytes(path, record({1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5}, 0));
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // The twelve digits are shown in three groups of four.
  EXPECT_STREQ(m->game_password, "1234-5678-8765");

  WriteBytes(path, record({1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5}, 1));  // bad check byte
  // Reload reads the file again without a new init. A record that fails must clear the password
  // already shown, not leave it standing.
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->game_password, "");
  // The check byte is correct for these digits, so only the range rule can refuse the 9.
  WriteBytes(path, record({1, 2, 3, 4, 5, 6, 7, 9, 8, 7, 6, 5}, 0));  // digit out of range
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->game_password, "");
  // Two bytes end before offset 5, so there is no record to read at all.
  WriteBytes(path, {'K', 'V'});  // short
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->game_password, "");

  std::string text = Path("password.txt");
  WriteFile(text, "HELLO-WORLD\r\nsecond line\n");
  // The record path is withdrawn, so the text file is the only source left.
  config.password_record_path = nullptr;
  config.password_text_path = text.c_str();
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  // Only the first line counts, without its carriage return.
  EXPECT_STREQ(m->game_password, "HELLO-WORLD");
}

TEST_F(LauncherModelTest, BiosStatusWithoutAHook) {
  RecompLauncherCConfig config{};
  config.bios_offered = 1;
  auto s = NewSettings();
  auto m = NewModel();
  launcher_model_init(m.get(), s.get(), &config, nullptr);
  // With no BIOS path chosen the model falls back to OpenBIOS, which counts as usable.
  EXPECT_EQ(m->bios_usable, 1);
  EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
  // Writing the path alone does not update the status fields; the refresh call recomputes them.
  std::strcpy(m->settings.bios_path, Path("bios.bin").c_str());
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_usable, 0);
  EXPECT_STREQ(m->bios_message, "BIOS file not found.");
  // A single byte is enough, because without a host hook the file only has to be there, whatever
  // it contains.
  WriteFile(Path("bios.bin"), "b");
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_usable, 1);
}

}  // namespace

namespace {

TEST_F(LauncherModelTest, AspectLabelsFollowTheConfigFilesMeaning) {
  static const char *const kChoices[] = {"Native", "Wide"};
  struct Case {
    int32_t value;
    bool host_list;
    const char *label;
  };
  // A value out of range is treated differently with and without a host list: 5 falls back to the
  // first built-in name, 4:3, while 9 is cut to the last of the two host entries, Wide.
  const Case cases[] = {{0, false, "4:3"}, {1, false, "8:7"},    {2, false, "1:1"},
                        {5, false, "4:3"}, {1, true, "Wide"},    {9, true, "Wide"}};
  for (const Case &c : cases) {
    RecompLauncherCConfig config{};
    // The comma joins both assignments into one statement, so the list and its count are set
    // together or not at all.
    if (c.host_list) config.aspect_choices = kChoices, config.aspect_choice_count = 2;
    auto s = NewSettings();
    s->DisplayAspect = c.value;
    auto m = NewModel();
    launcher_model_init(m.get(), s.get(), &config, nullptr);
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), c.label) << c.value;
  }
}

}  // namespace
