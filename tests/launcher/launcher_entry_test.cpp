/*
 * Drives recomp_launcher_run_window with a scripted shell in place of a real window, then checks
 * its return code, output buffer, settings snapshot and the files it leaves. A test sets answers
 * in the FakeShell behind g_fake, calls Run, and reads back what the shell callbacks recorded
 * there. The netplay tests name a record file in RECOMP_NETPLAY_LAUNCH and script the match
 * callbacks through a FakeTable behind g_table; their outcome is read from the status file beside
 * the record. The callbacks reach their state through these two globals, so the right one must
 * point at a live object before Run.
 */
#include "launcher/launcher_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_shell.h"
#include "launcher_fixture.h"
#include "runtime/base/env_switch.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

// A scripted window shell: records what the entry asked for and plays one run.
struct FakeShell {
  int opens = 0, closes = 0, runs = 0;
  bool open_ok = true;
  std::string title;
  int32_t width = 0, height = 0;
  // Play is the default answer, so a test that sets nothing ends in kLauncherActionLaunch.
  int32_t result = kLauncherLoopPlay;
  // The size the user is taken to have left the window at. Left at 0 x 0, it is not saved.
  int32_t final_width = 0, final_height = 0;
  // -1 means the callback was never called; 0 and 1 are real answers.
  int quit_sdl = -1;
  int selftest = 0;
  std::string icon;
  std::string theme;
  std::function<void(LauncherModel *)> play;
};
FakeShell *g_fake = nullptr;

// The lambdas capture nothing and go through g_fake, so one table serves whichever fake is
// current.
LauncherShellOps FakeOps() {
  LauncherShellOps ops{};
  ops.open = [](LauncherPlatform *p, const char *title, int32_t w, int32_t h) {
    g_fake->opens++;
    g_fake->title = title;
    g_fake->width = w;
    g_fake->height = h;
    p->logical_w = w;
    p->logical_h = h;
    // The call is counted and its arguments kept even when the open is told to fail, so opens
    // counts attempts, not windows.
    return g_fake->open_ok;
  };
  ops.close = [](LauncherPlatform *) { g_fake->closes++; };
  ops.set_icon = [](LauncherPlatform *, const char *image) { g_fake->icon = image ? image : "(none)"; };
  ops.set_quit_sdl = [](int quit) { g_fake->quit_sdl = quit; };
  ops.run = [](LauncherPlatform *p, LauncherModel *m, const char *theme) {
    g_fake->runs++;
    g_fake->theme = theme ? theme : "(default)";
    // The hook stands in for the user's clicks: it edits the live model before the result is read,
    // as the entry must pick up those edits afterwards.
    if (g_fake->play) g_fake->play(m);
    // Overwrites the size that open stored. The entry therefore sees a resized window, and a test
    // can tell the final size from the opening one.
    p->logical_w = g_fake->final_width;
    p->logical_h = g_fake->final_height;
    return g_fake->result;
  };
  ops.picker_selftest = []() { return g_fake->selftest; };
  return ops;
}

class LauncherEntryTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    // A value inherited from the environment would send Run down the hand-off path, where no
    // window opens.
    unsetenv("RECOMP_NETPLAY_LAUNCH");
    g_fake = &fake_;
    LauncherShellOps ops = FakeOps();
    launcher_shell_install(&ops);
    config_path_ = Path("config.ini");
    config_.title = "Tindral";
    config_.console_name = "SUPER NINTENDO";
    // Points into config_path_'s own buffer, so that string must stay unchanged while config_ is
    // in use.
    config_.config_path = config_path_.c_str();
    config_.icon = "assets/img/icon.tga";
    settings_ = std::make_unique<RecompLauncherCSettings>();
    std::memset(settings_.get(), 0, sizeof *settings_);
    // Differs from the 3 and 5 that tests put in config.ini, which shows whether a value came from
    // the snapshot or from the file.
    settings_->WindowScale = 2;
    settings_->Volume = 100;
    WriteFile(Path("game.sfc"), "a game");
  }
  void TearDown() override {
    // The shell goes first, while g_fake still points at fake_, because its callbacks dereference
    // that pointer without a check.
    launcher_shell_install(nullptr);
    g_fake = nullptr;
    WorkDir::TearDown();
  }
  int32_t Run(const char *rom = nullptr) {
    // Stale text from an earlier Run must not pass for a new answer. If nothing is written, out_
    // reads as 1023 letters z, ended by the zero below.
    std::memset(out_, 'z', sizeof out_);
    out_[sizeof out_ - 1] = 0;
    return recomp_launcher_run_window("Tindral Launcher", settings_.get(), &config_, ".", rom, out_, sizeof out_);
  }

  FakeShell fake_;
  std::string config_path_;
  RecompLauncherCConfig config_{};
  std::unique_ptr<RecompLauncherCSettings> settings_;
  char out_[1024];
};

// Follows one complete run: config.ini raises WindowScale from 2 to 3, the hook lowers Volume from
// 100 to 40, and the window closes at 900 x 700.
TEST_F(LauncherEntryTest, PlayHandsBackTheGameFileAndSavesChangedRows) {
  WriteFile(config_path_, "[Graphics]\nWindowScale = 3\n");
  fake_.final_width = 900;
  fake_.final_height = 700;
  fake_.play = [](LauncherModel *m) {
    EXPECT_EQ(m->settings.WindowScale, 3);  // loaded from config.ini before the model was built
    EXPECT_EQ(m->settings_file_supported, 1);
    m->settings.Volume = 40;
  };
  EXPECT_EQ(Run(Path("game.sfc").c_str()), kLauncherActionLaunch);
  EXPECT_EQ(fake_.opens, 1);
  EXPECT_EQ(fake_.closes, 1);
  EXPECT_EQ(fake_.title, "Tindral Launcher");
  // With no launcher-window.ini yet, the window opens at the default of 1100 x 880.
  EXPECT_EQ(fake_.width, 1100);
  EXPECT_EQ(fake_.height, 880);
  EXPECT_EQ(fake_.icon, "assets/img/icon.tga");
  EXPECT_EQ(fake_.theme, "(default)");
  EXPECT_EQ(std::string(out_), Path("game.sfc"));
  EXPECT_EQ(settings_->Volume, 40);
  // Only the row changed in the window is added, under its own section. WindowScale came from the
  // file and keeps its line.
  EXPECT_EQ(ReadFile(config_path_), "[Graphics]\nWindowScale = 3\n\n[Sound]\nVolume = 40\n");
  EXPECT_EQ(ReadFile(Path("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
  EXPECT_EQ(ReadFile(Path("rom.cfg")), Path("game.sfc") + "\n");

  // The next run opens at the remembered size.
  EXPECT_EQ(Run(Path("game.sfc").c_str()), kLauncherActionLaunch);
  EXPECT_EQ(fake_.width, 900);
  EXPECT_EQ(fake_.height, 700);
  char exe[64];
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST_F(LauncherEntryTest, QuitStillSavesRowsAndClearsTheLaunchRecord) {
  // A flag left over from before the run must not survive it, or the caller would take an ended
  // run for a settled match.
  settings_->netplay_launch.valid = 1;
  fake_.result = 7;  // anything but play and relaunch quits
  fake_.play = [](LauncherModel *m) { m->settings.SkipLauncher = 1; };
  EXPECT_EQ(Run(), kLauncherActionQuit);
  EXPECT_EQ(settings_->netplay_launch.valid, 0);
  EXPECT_EQ(settings_->SkipLauncher, 1);
  // The file did not exist, so it is created with just the changed row; WindowScale 2 and Volume
  // 100 equal their starting values and are not written.
  EXPECT_EQ(ReadFile(config_path_), "[General]\nSkipLauncher = 1\n");
  EXPECT_FALSE(launcher_test::fs::exists(Path("launcher-window.ini")));  // size 0 x 0 is not remembered
}

TEST_F(LauncherEntryTest, RelaunchNamesTheNewExecutable) {
  fake_.result = kLauncherLoopRelaunch;
  fake_.play = [this](LauncherModel *m) {
    std::strcpy(m->relaunch_path, "build/TindralRecomp");
    // The model's path wins over the one passed to Run: game.sfc goes in, patched.sfc comes out.
    std::strcpy(m->effective_rom_path, Path("patched.sfc").c_str());
  };
  EXPECT_EQ(Run(Path("game.sfc").c_str()), kLauncherActionRelaunch);
  EXPECT_EQ(std::string(out_), Path("patched.sfc"));
  char exe[64];
  ASSERT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 1);
  EXPECT_STREQ(exe, "build/TindralRecomp");
  EXPECT_EQ(recomp_launcher_relaunch_exe(nullptr, 64), 0);
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, 0), 0);
}

// Three ways to end without a window share one return code: the open fails, the picker self-test
// answers non-zero, or no shell is installed.
TEST_F(LauncherEntryTest, NoWindowGivesTwoAndLeavesTheSnapshotAlone) {
  fake_.open_ok = false;
  EXPECT_EQ(Run(), kLauncherActionNoWindow);
  EXPECT_EQ(fake_.runs, 0);
  EXPECT_EQ(settings_->WindowScale, 2);

  fake_.open_ok = true;
  fake_.selftest = 1;
  EXPECT_EQ(Run(), kLauncherActionNoWindow);
  // Still 1 from the failed open above, so the self-test answer is acted on before any window is
  // opened.
  EXPECT_EQ(fake_.opens, 1);

  launcher_shell_install(nullptr);  // no shell at all (a build without a window)
  EXPECT_EQ(Run(), kLauncherActionNoWindow);
}

TEST_F(LauncherEntryTest, InGameLauncherDoesNotReloadConfigIni) {
  WriteFile(config_path_, "[Graphics]\nWindowScale = 5\n");
  config_.in_game = 1;
  // The file says 5 but the model must show the snapshot's 2, since a running game's settings may
  // be newer than the file.
  fake_.play = [](LauncherModel *m) { EXPECT_EQ(m->settings.WindowScale, 2); };
  recomp_launcher_set_preserve_sdl(1);
  // The flag is inverted on its way to the shell: preserve 1 becomes quit 0, and preserve 0
  // becomes quit 1.
  EXPECT_EQ(fake_.quit_sdl, 0);
  EXPECT_EQ(Run(), kLauncherActionLaunch);
  EXPECT_EQ(fake_.quit_sdl, 0);
  recomp_launcher_set_preserve_sdl(0);
  EXPECT_EQ(fake_.quit_sdl, 1);
}

TEST_F(LauncherEntryTest, WindowSizeFileIsReadStrictly) {
  struct Case {
    const char *text;
    int32_t w, h;
  };
  // Both sizes must be valid or neither counts: a lone width of 900 gives 1100 x 880, not 900 x
  // 880. Comments, CRLF endings, trailing blanks and either key order are accepted. A width of
  // 16384 passes while 16385 and 199 do not.
  const Case cases[] = {
      {"logical_width=900\nlogical_height=600\n", 900, 600},
      {"# c\r\nlogical_height=600 \t\r\nlogical_width=16384\r\n", 16384, 600},
      {"logical_width=900\n", 1100, 880},                        // one line only
      {"logical_width=199\nlogical_height=600\n", 1100, 880},    // too small
      {"logical_width=16385\nlogical_height=600\n", 1100, 880},  // too large
      {"logical_width=900px\nlogical_height=600\n", 1100, 880},  // trailing letters
      {" logical_width=900\nlogical_height=600\n", 1100, 880},   // the key must start the line
      {"logical_width=-900\nlogical_height=600\n", 1100, 880},
  };
  launcher_test::fs::create_directories(base_ / "cfg");
  std::string in_folder = Path("cfg/config.ini");
  for (const Case &c : cases) {
    WriteFile(Path("cfg/launcher-window.ini"), c.text);
    // Starting from zero shows that the read fills both values with the defaults even when it
    // rejects the file.
    int32_t w = 0, h = 0;
    launcher_window_size_read(in_folder.c_str(), &w, &h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
  // A config path without a folder part means the current folder.
  WriteFile(Path("launcher-window.ini"), "logical_width=640\nlogical_height=480\n");
  int32_t w = 0, h = 0;
  EXPECT_TRUE(launcher_window_size_read("config.ini", &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_FALSE(launcher_window_size_read(nullptr, &w, &h));
  EXPECT_EQ(w, 1100);
  // The folder name brings the window file's path to 1030 characters. Such a path must give a
  // plain false.
  std::string deep(1010, 'd');
  EXPECT_FALSE(launcher_window_size_read((deep + "/config.ini").c_str(), &w, &h));
  // The writer checks the range too: 480 was accepted as a height above, so it is the width of 100
  // that gets this refused.
  EXPECT_FALSE(launcher_window_size_write("config.ini", 100, 480));
}

// ---- The netplay hand-off

nlohmann::json StatusOf(const std::string &record) {
  // The status file takes the record's full name plus a suffix, as in match.rec.status. Parsing it
  // lets a test compare a reason without spelling out its JSON escapes.
  std::string text = ReadFile(record + ".status");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  return nlohmann::json::parse(text);  // throws on anything that is not JSON
}

// Script for the match callbacks. The defaults accept the record and settle the match, so a test
// changes only the step it wants to fail.
struct FakeTable {
  std::string seen_record;
  std::string refuse;  // non-empty: the apply slot refuses with this reason
  // Refuses without touching the error buffer, so the entry has to supply its own reason. It is
  // checked before refuse and wins over it.
  bool refuse_silently = false;
  int fill_ok = 1;
  int cleared = 0;
  const char *last_error = "";
};
FakeTable *g_table = nullptr;

// Without apply_slot the slot keeps the null of the zeroed table. Tests store the result's address
// in config_.netplay, so it must outlive Run.
RecompLauncherCNetplayCallbacks TableWith(bool apply_slot) {
  RecompLauncherCNetplayCallbacks t{};
  if (apply_slot)
    t.cb_apply_launch_record = [](void *, const char *record, char *error, size_t size) {
      // Building the string stops at the first NUL, so a matching length later proves that the
      // record arrived whole and terminated.
      g_table->seen_record = record;
      if (g_table->refuse_silently) return 1;
      if (g_table->refuse.empty()) return 0;
      std::snprintf(error, size, "%s", g_table->refuse.c_str());
      return 1;
    };
  t.cb_fill_launch = [](void *, RecompLauncherCNetplayLaunch *out) {
    // The flag and the return value fail together, so a refused fill never looks like a valid
    // match.
    out->valid = g_table->fill_ok;
    out->session_id = 4242;
    out->local_slot = 1;
    out->rollback = 1;
    return g_table->fill_ok;
  };
  t.cb_clear_launch_pending = [](void *) { g_table->cleared++; };
  t.cb_last_error = [](void *) { return g_table->last_error; };
  return t;
}

TEST_F(LauncherEntryTest, HandoffWithoutAnApplySlotFailsAndOpensNoWindow) {
  std::string record = Path("match.rec");
  WriteFile(record, "session=1\n");
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(), kLauncherActionQuit);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake_.opens, 0);
  // The variable is used up by one run, even a failed one. That is why the tests below set it
  // again before each hand-off.
  EXPECT_EQ(std::getenv("RECOMP_NETPLAY_LAUNCH"), nullptr);
  EXPECT_EQ(ReadFile(record + ".status"),
            "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
            "update the game\"}\n");
  nlohmann::json status = StatusOf(record);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["why"],
            "this build of the game cannot start a match it did not negotiate itself; update the game");
  EXPECT_NE(err.find("netplay handoff: this build of the game"), std::string::npos);
  EXPECT_TRUE(launcher_test::fs::exists(record));  // the record stays in place

  // An empty variable opens the window as usual.
  setenv("RECOMP_NETPLAY_LAUNCH", "", 1);
  EXPECT_EQ(Run(), kLauncherActionLaunch);
  EXPECT_EQ(fake_.opens, 1);
}

TEST_F(LauncherEntryTest, HandoffRecordSizeLimits) {
  FakeTable table;
  g_table = &table;
  RecompLauncherCNetplayCallbacks t = TableWith(true);
  config_.netplay = &t;
  struct Case {
    size_t size;
    bool ok;
  };
  // The accepted range is 1 to 4194304 bytes, both ends included; 0 and 4194305 are refused.
  const Case cases[] = {{0, false}, {4u * 1024u * 1024u + 1u, false}, {4u * 1024u * 1024u, true}, {1, true}};
  for (const Case &c : cases) {
    std::string record = Path("size.rec");
    WriteFile(record, std::string(c.size, 'r'));
    setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
    // The same table serves every case, so an old record must not satisfy the length check.
    table.seen_record.clear();
    EXPECT_EQ(Run(), c.ok ? kLauncherActionLaunch : kLauncherActionQuit) << c.size;
    nlohmann::json status = StatusOf(record);
    EXPECT_EQ(status["ok"], c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(table.seen_record.size(), c.size);  // read whole, NUL-terminated
    } else {
      EXPECT_EQ(status["why"], "the launch record " + record + " is empty or too large");
    }
  }
  setenv("RECOMP_NETPLAY_LAUNCH", Path("absent.rec").c_str(), 1);
  EXPECT_EQ(Run(), kLauncherActionQuit);
  // The status is written even when the record itself does not exist, with a reason of its own.
  EXPECT_EQ(StatusOf(Path("absent.rec"))["why"], "cannot read the launch record " + Path("absent.rec"));
  EXPECT_EQ(fake_.opens, 0);
}

TEST_F(LauncherEntryTest, HandoffReasonsAreEscapedAndTheMatchIsHandedBack) {
  FakeTable table;
  g_table = &table;
  RecompLauncherCNetplayCallbacks t = TableWith(true);
  config_.netplay = &t;
  std::string record = Path("m.rec");
  WriteFile(record, "{\"room\":1}");

  // One reason with several kinds of trouble: quotes and the backslash get escaped, newline and
  // tab turn into spaces, the two-byte UTF-8 letter stays, and the lone 0xFF becomes a question
  // mark to keep the JSON valid.
  table.refuse = "bad \"seat\"\nline\ttab \\ back \xC3\xA9 \xFF end";
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  EXPECT_EQ(Run(), kLauncherActionQuit);
  EXPECT_EQ(ReadFile(record + ".status"),
            "{\"ok\":false,\"why\":\"bad \\\"seat\\\" line tab \\\\ back \xC3\xA9 ? end\"}\n");
  EXPECT_EQ(StatusOf(record)["why"], "bad \"seat\" line tab \\ back \xC3\xA9 ? end");

  table.refuse.clear();
  table.refuse_silently = true;
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  Run();
  EXPECT_EQ(StatusOf(record)["why"], "the game refused the launch record");

  table.refuse_silently = false;
  // Now the record is accepted but the fill fails. The last error follows a colon, and an empty
  // one drops the colon as well.
  table.fill_ok = 0;
  table.last_error = "mod_set_mismatch";
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  Run();
  EXPECT_EQ(StatusOf(record)["why"], "the game could not settle the match: mod_set_mismatch");
  table.last_error = "";
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  Run();
  EXPECT_EQ(StatusOf(record)["why"], "the game could not settle the match");

  table.fill_ok = 1;
  setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(Path("game.sfc").c_str()), kLauncherActionLaunch);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(record + ".status"), "{\"ok\":true}\n");
  EXPECT_EQ(StatusOf(record)["ok"], true);
  EXPECT_EQ(std::string(out_), Path("game.sfc"));
  EXPECT_EQ(settings_->netplay_launch.valid, 1);
  EXPECT_EQ(settings_->netplay_launch.session_id, 4242u);
  // Five hand-offs ran in this test and only the last succeeded, so a count of 1 shows that
  // failures leave the pending launch alone.
  EXPECT_EQ(table.cleared, 1);
  EXPECT_EQ(table.seen_record, "{\"room\":1}");
  // Compares the whole captured text, so any further line on stderr fails the test.
  EXPECT_EQ(err, "netplay handoff: " + record + " -> session 4242, slot 1\n");
  EXPECT_EQ(fake_.opens, 0);
}

TEST_F(LauncherEntryTest, BootTimingMarksWhenSwitchedOn) {
  setenv("RUV_BOOT_TIMING", "1", 1);
  // The variable is set while the process is already running, so the switches are reset before Run
  // looks at them.
  env_switch_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(), kLauncherActionLaunch);
  launcher_boot_timing_mark(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *label : {"rui:run_window:enter", "rui:model+binds_ready", "rui:platform_closed"})
    EXPECT_NE(err.find(std::string("ms  ") + label + "\n"), std::string::npos) << label;
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(err.rfind("[boot-timing] +", 0), 0u);
  EXPECT_NE(err.find("ms  ?\n"), std::string::npos);
  // A null key gives an empty string, and with the language at "en" a key comes back as its own
  // text.
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  EXPECT_STREQ(launcher_i18n_text("PLAY"), "PLAY");
  EXPECT_STREQ(launcher_i18n_language(), "en");
}

}  // namespace
