// The first-run setup: which page shows, when Next and Generate may be
// pressed and why not, the update mode's buttons, the progress modal's status
// cut and bar, and the model's job results (toolchain, generate, rebuild and
// the relaunch) with fake host hooks on the real job worker.
#include "launcher/launcher_imgui/launcher_setup_wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/launcher_worker.h"
#include "launcher_fixture.h"
#include "launcher_ui_frame.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/cart.h"
#include "tests/support/rom_builder.h"

using namespace launcher_test;

namespace {

// The hooks are plain function pointers, so what they record and obey lives in these globals, and
// they are atomic because the hooks run on the job worker while the test thread reads and sets
// them. SetUp resets the call counts, g_generate_ok and the gate, but not g_toolchain_mode, which
// keeps the mode of the last toolchain job; read it only after a job the same test started.
std::atomic<int> g_generate_calls{0}, g_rebuild_calls{0}, g_toolchain_calls{0};
std::atomic<int> g_generate_ok{1}, g_toolchain_mode{-1};
std::atomic<bool> g_generate_gate{true};  // the generate job waits while this is closed

// Reports the toolchain as not ready, so a model starts on the build tools page; tests about the
// ROM page set toolchain_ready and setup_step by hand.
int fake_ready() { return 0; }
int fake_generate(const char *rom, char *out, size_t out_size, char *msg, size_t msg_size, RecompLauncherCProgressFn p,
                  void *job) {
  // The count rises before the wait at the gate, so it tells that the job was entered, not that it
  // ended. g_generate_ok is read after the gate, so the outcome is settled only when the gate
  // opens.
  g_generate_calls++;
  if (p) p(job, 0.5f, "translate");
  while (!g_generate_gate) std::this_thread::yield();
  if (!g_generate_ok) {
    std::snprintf(msg, msg_size, "ROM verification failed (wrong dump).");
    return 0;
  }
  // On success the output is simply the ROM path that came in; on failure only the message is
  // filled and 0 is returned.
  std::snprintf(out, out_size, "%s", rom);
  return 1;
}
int fake_rebuild(const char *, char *out, size_t out_size, char *, size_t, RecompLauncherCProgressFn, void *) {
  g_rebuild_calls++;
  // GenerateRebuildRelaunchNeedsAVerifiedRom expects exactly this path in the model's
  // relaunch_path, so the two strings must change together.
  std::snprintf(out, out_size, "/build/recomp_deferred_rebuild.sh");
  return 1;
}
int fake_toolchain(int mode, const char *, char *msg, size_t msg_size, RecompLauncherCProgressFn, void *) {
  g_toolchain_calls++;
  g_toolchain_mode = mode;
  // Only mode 0, installing from a zip, fails; modes 1 (download) and 2 (update) succeed. One hook
  // thus serves both the error path and the success path, chosen by the state the model is in when
  // the job starts.
  if (mode == 0) {
    std::snprintf(msg, msg_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  return 1;
}

// Fixture that holds a complete host configuration with fake hooks. SetUp only prepares config_
// and the ROM files; a test first changes the config_ fields it is about and then calls init(),
// which builds the model from them. Model fields such as toolchain_ready are set after init(),
// because it replaces the whole model.
class SetupWizard : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    g_picker = BuiltinPickerState{};
    g_generate_calls = g_rebuild_calls = g_toolchain_calls = 0;
    g_generate_ok = 1;
    g_generate_gate = true;
    // game.sfc is the one dump that counts as verified, since its digest becomes the single entry
    // of sha_. other.sfc is 32768 bytes of 0x11, a readable file whose digest does not match.
    test_support::RomBuilder b(test_support::RomLayout::kLoRom, 0x8000);
    std::vector<uint8_t> img = b.build();
    WriteFile(Path("game.sfc"), std::string(img.begin(), img.end()));
    sha256_compute(img.data(), img.size(), sha_[0]);
    WriteFile(Path("other.sfc"), std::string(0x8000, '\x11'));
    config_.title = "Tindral";
    config_.console_name = "SUPER NINTENDO";
    config_.rom_sha256 = sha_;
    config_.rom_sha256_count = 1;
    config_.setup_jobs_present = 1;
    config_.toolchain_step = 1;
    config_.toolchain_is_ready = fake_ready;
    config_.ensure_toolchain = fake_toolchain;
    config_.prepare_generate = fake_generate;
    config_.rebuild = fake_rebuild;
    config_.generate_offered = 1;
    config_.generate_label = "Generate & rebuild…";
    config_.setup_step_title = "Generate C sources & rebuild";
    config_.auto_build_after_prepare = 1;
    config_.relaunch_after_build = 1;
    config_.setup_required = 1;
    config_.setup_step_required = 1;
    theme_ = launcher_theme_default();
  }
  void TearDown() override {
    // The gate must open before finish_job(): a test that ended early with it closed would leave
    // the worker spinning in fake_generate, and the polling could never see the job end. The job
    // is finished before the base fixture's teardown and before the model is destroyed.
    g_generate_gate = true;
    finish_job();
    g_picker = BuiltinPickerState{};
    WorkDir::TearDown();
  }
  void init(const char *rom = "") {
    RecompLauncherCSettings settings{};
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &settings, &config_, rom);
  }
  // Polls until the worker has finished the running job (and any it chained).
  void finish_job() {
    // The model takes over a job's result in the poll call, so without polling job_running would
    // stay 1. The model_ test covers a TearDown where init() never ran. The limit of 2000000
    // rounds keeps a stuck job from hanging the test; the function then returns with job_running
    // still set, and the caller's next checks fail.
    for (int i = 0; model_ && model_->job_running && i < 2000000; i++) {
      launcher_model_poll_prepare_disc(model_.get());
      std::this_thread::yield();
    }
  }
  void frame(UiFrame &ui) {
    ui.begin();
    draw_setup_wizard_modal(model_.get(), &theme_);
    ui.end();
  }
  RecompLauncherCConfig config_{};
  uint8_t sha_[1][32];
  std::unique_ptr<LauncherModel> model_;
  LauncherTheme theme_;
};

// Stand-alone text measure for setup_status_cut; user points to the characters per line. The
// division rounds up: with 10 per line, 20 characters give 2 lines and 20.0, 21 give 3 lines and
// 30.0, and empty text gives 0.
float chars_measure(const char *text, void *user) {
  // 10 characters (code points) a line, 10 pixels a line.
  int per_line = *static_cast<int *>(user), n = 0;
  // UTF-8 continuation bytes have the top bits 10, so skipping them counts characters instead of
  // bytes: the two bytes of "ü" count once.
  for (const char *p = text; *p; p++)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) n++;
  return float((n + per_line - 1) / per_line) * 10.0f;
}

}  // namespace

TEST(SetupConsoleKind, Table) {
  EXPECT_EQ(setup_console_kind("Super Nintendo Entertainment System"), kSetupSnes);
  EXPECT_EQ(setup_console_kind("SUPER NINTENDO"), kSetupSnes);
  EXPECT_EQ(setup_console_kind("My psx clone"), kSetupPlayStation);
  // A name that mentions both consoles is taken as GBA, so the order of the checks matters. The
  // psx row shows that lower case is recognised too.
  EXPECT_EQ(setup_console_kind("GBA and SNES"), kSetupGba);
  EXPECT_EQ(setup_console_kind("Game Boy Advance"), kSetupGba);
  EXPECT_EQ(setup_console_kind(""), kSetupOther);
  EXPECT_EQ(setup_console_kind(nullptr), kSetupOther);
}

TEST(SetupStatusCut, TwoLinesWithEllipsisNeverInsideACharacter) {
  int per_line = 10;
  EXPECT_EQ(setup_status_cut("short", 20, chars_measure, &per_line), "short");
  std::string twenty(20, 'a');
  EXPECT_EQ(setup_status_cut(twenty.c_str(), 20, chars_measure, &per_line), twenty) << "exactly two lines fit";
  std::string longer(300, 'b');
  // The ellipsis counts toward the limit: 19 letters and "…" are 20 characters, two full lines and
  // a height of 20, while a twentieth letter would begin a third line and measure 30.
  EXPECT_EQ(setup_status_cut(longer.c_str(), 20, chars_measure, &per_line), std::string(19, 'b') + "…");
  // Two-byte characters: 19 of them and the ellipsis, never half of one.
  std::string umlauts;
  // 40 characters in 80 bytes, four lines high. A cut that counted bytes would keep too few
  // characters or split one in two.
  for (int i = 0; i < 40; i++) umlauts += "ü";
  std::string cut = setup_status_cut(umlauts.c_str(), 20, chars_measure, &per_line);
  std::string want;
  for (int i = 0; i < 19; i++) want += "ü";
  EXPECT_EQ(cut, want + "…");
}

TEST_F(SetupWizard, NeverShowsWithoutTheHostsJobBlock) {
  config_.setup_jobs_present = 0;
  init();
  // Forced open after init(), so the absent job block is the only thing left that can keep the
  // wizard from being drawn.
  model_->setup_modal_open = 1;
  UiFrame ui;
  frame(ui);
  frame(ui);
  EXPECT_FALSE(ui.drawn("First-run setup"));
}

TEST_F(SetupWizard, PageSelectionAndNext) {
  init();
  ASSERT_EQ(model_->setup_modal_open, 1) << "setup is required";
  EXPECT_EQ(setup_wizard_page(model_.get()), 0) << "toolchain not ready: build tools first";
  UiFrame ui;
  frame(ui);
  frame(ui);
  EXPECT_TRUE(ui.drawn("First-run setup"));
  // Automatic download on: Next without a zip.
  EXPECT_TRUE(launcher_model_can_advance_toolchain(model_.get()));
  EXPECT_STREQ(setup_next_tooltip(model_.get()), "");
  model_->toolchain_auto_download = 0;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(model_.get()));
  EXPECT_STREQ(setup_next_tooltip(model_.get()), "Enable automatic download or select a toolchain zip");
  // This path names no file the test creates: a non-empty zip path is enough for Next, and a bad
  // zip shows up only when the job fails.
  std::strcpy(model_->toolchain_zip_path, "/x/pack.zip");
  EXPECT_TRUE(launcher_model_can_advance_toolchain(model_.get()));
  // From a zip (mode 0) that fails: the notice holds the host's reason, still page 0.
  launcher_model_start_ensure_toolchain(model_.get());
  EXPECT_EQ(model_->job_running, 1);
  EXPECT_FALSE(launcher_model_can_advance_toolchain(model_.get())) << "not while a job runs";
  finish_job();
  EXPECT_EQ(g_toolchain_mode, 0);
  EXPECT_STREQ(model_->job_error, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
  EXPECT_EQ(setup_wizard_page(model_.get()), 0);
  // Download (mode 1) succeeds: the media page.
  model_->toolchain_auto_download = 1;
  launcher_model_start_ensure_toolchain(model_.get());
  // Title and detail are read before finish_job(), because the result of a successful job replaces
  // the detail text, as the check after the job shows.
  EXPECT_STREQ(model_->job_detail, "Downloading portable cmake/clang…");
  EXPECT_STREQ(model_->job_title, "Installing build tools…");
  finish_job();
  EXPECT_EQ(g_toolchain_mode, 1);
  EXPECT_EQ(model_->toolchain_ready, 1);
  EXPECT_EQ(setup_wizard_page(model_.get()), 1);
  EXPECT_STREQ(model_->job_detail, "Build tools ready — continue with BIOS and disc.");
  // No toolchain step: always the media page.
  model_->toolchain_step = 0;
  // The finished download moved the wizard on, so the step goes back to 0 here; otherwise page 1
  // could come from the step instead of from the missing toolchain step.
  model_->setup_step = 0;
  EXPECT_EQ(setup_wizard_page(model_.get()), 1);
}

TEST_F(SetupWizard, UpdateModeButtons) {
  init();
  EXPECT_EQ(setup_toolchain_footer(model_.get()), (std::vector<std::string>{"Next", "Quit"}));
  // Update mode needs an installed toolchain as well as an available update; the same job start
  // then runs in mode 2 instead of 1.
  model_->toolchain_ready = 1;
  model_->toolchain_update_available = 1;
  EXPECT_TRUE(setup_update_mode(model_.get()));
  EXPECT_EQ(setup_toolchain_footer(model_.get()), (std::vector<std::string>{"Update", "Skip for now", "Quit"}));
  launcher_model_start_ensure_toolchain(model_.get());
  EXPECT_STREQ(model_->job_title, "Updating build tools…");
  EXPECT_STREQ(model_->job_detail, "Downloading toolchain update…");
  finish_job();
  EXPECT_EQ(g_toolchain_mode, 2);
  // Flag and step are set again after the update job, so the skip starts from update mode on the
  // first step, and the later setup_step of 1 is the skip's own doing.
  model_->toolchain_update_available = 1;
  model_->setup_step = 0;
  launcher_model_skip_toolchain_update(model_.get());
  EXPECT_FALSE(setup_update_mode(model_.get()));
  EXPECT_EQ(setup_toolchain_footer(model_.get()), (std::vector<std::string>{"Next", "Quit"}));
  EXPECT_EQ(model_->setup_step, 1);
  EXPECT_STREQ(model_->job_detail, "Keeping current toolchain — continue with BIOS and disc.");
}

TEST_F(SetupWizard, ProgressZeroIsKnownNegativeSweeps) {
  init();
  // The phase differs from both progress values, so the result tells which field was used:
  // progress 0 gives 0 and not 0.37, and only a negative progress, meaning unknown, shows the
  // moving phase.
  model_->job_anim_phase = 0.37f;
  model_->job_progress = 0.0f;
  EXPECT_FLOAT_EQ(setup_progress_fill(model_.get()), 0.0f);
  model_->job_progress = -1.0f;
  EXPECT_FLOAT_EQ(setup_progress_fill(model_.get()), 0.37f);
  model_->job_progress = 0.7f;
  EXPECT_FLOAT_EQ(setup_progress_fill(model_.get()), 0.7f);
}

// Generate needs a verified ROM; then it generates, rebuilds and asks for the relaunch.
TEST_F(SetupWizard, GenerateRebuildRelaunchNeedsAVerifiedRom) {
  init(Path("other.sfc").c_str());
  model_->toolchain_ready = 1;
  model_->setup_step = 1;
  std::string why;
  EXPECT_FALSE(setup_generate_enabled(model_.get(), &why));
  EXPECT_EQ(why, "Select a verified ROM first");
  // Calls the model directly, past the disabled button: the model itself must refuse an unverified
  // ROM, not just the wizard's page.
  launcher_model_start_prepare_disc(model_.get(), Path("other.sfc").c_str());
  EXPECT_EQ(model_->job_running, 0) << "an unverified dump is not handed to the generator";
  EXPECT_EQ(g_generate_calls, 0);

  launcher_model_set_rom(model_.get(), Path("game.sfc").c_str());
  ASSERT_TRUE(launcher_model_rom_verified(model_.get()));
  EXPECT_TRUE(setup_generate_enabled(model_.get(), &why));
  EXPECT_EQ(why, "");
  EXPECT_FALSE(launcher_model_can_finish_setup(model_.get())) << "required setup waits for a build";
  // With the gate closed the job is certain to be still running while the two frames are drawn, so
  // the progress modal must take the place of the setup page. The gate has to open again before
  // finish_job().
  g_generate_gate = false;
  launcher_model_start_prepare_disc(model_.get(), model_->rom_path);
  EXPECT_EQ(model_->job_running, 1);
  UiFrame ui;
  frame(ui);
  frame(ui);
  EXPECT_TRUE(ui.drawn("Setup progress"));
  EXPECT_FALSE(ui.drawn("First-run setup"));
  g_generate_gate = true;
  finish_job();
  EXPECT_EQ(g_generate_calls, 1);
  // auto_build_after_prepare chains the rebuild to the generate job, and relaunch_after_build
  // turns the rebuild's output path into the pending relaunch.
  EXPECT_EQ(g_rebuild_calls, 1);
  EXPECT_EQ(model_->pending_action, 3);
  EXPECT_STREQ(model_->relaunch_path, "/build/recomp_deferred_rebuild.sh");
}

TEST_F(SetupWizard, AutomaticStartHappensOnceForAVerifiedFile) {
  config_.auto_rebuild = 1;
  g_generate_ok = 0;
  init(Path("game.sfc").c_str());
  model_->toolchain_ready = 1;
  model_->setup_step = 1;
  UiFrame ui;
  // Drawing the wizard is what triggers the automatic start; no start function is called here.
  frame(ui);
  EXPECT_EQ(model_->job_running, 1) << "started by itself";
  finish_job();
  EXPECT_EQ(g_generate_calls, 1);
  EXPECT_STREQ(model_->job_error, "ROM verification failed (wrong dump).");
  EXPECT_EQ(model_->setup_modal_open, 1);
  // Every frame is a chance to start again, so four more frames with the ROM still verified show
  // that a failed attempt is not repeated, which would otherwise loop a long job without end.
  for (int i = 0; i < 4; i++) frame(ui);
  EXPECT_EQ(model_->job_running, 0) << "not again after a failure";
  EXPECT_EQ(g_generate_calls, 1);
  EXPECT_TRUE(ui.drawn("First-run setup"));
}

TEST_F(SetupWizard, NotRequiredSetupFinishesThroughContinue) {
  // setup_required alone decides this: setup_step_required keeps its 1 from SetUp, and the wizard
  // may still be finished without any build.
  config_.setup_required = 0;
  init(Path("game.sfc").c_str());
  EXPECT_TRUE(launcher_model_setup_media_confirm_only(model_.get()));
  EXPECT_TRUE(launcher_model_can_finish_setup(model_.get()));
  launcher_model_finish_setup(model_.get());
  EXPECT_EQ(model_->setup_modal_open, 0);
}

// A build without an expected identity cannot verify anything: the wizard says
// so in plain words and lets the player generate for the dump they chose.
TEST_F(SetupWizard, WithoutAnIdentityAnyReadableRomMayBeGenerated) {
  config_.rom_sha256 = nullptr;
  config_.rom_sha256_count = 0;
  config_.unverified_note = "Put the digests in rom_identity.txt.";
  init(Path("other.sfc").c_str());
  model_->toolchain_ready = 1;
  model_->setup_step = 1;
  ASSERT_TRUE(launcher_model_setup_identity_missing(model_.get()));
  SetupRomStatus st = setup_rom_status(model_.get());
  // ok only says that generating is allowed; the label carries the difference between a verified
  // dump ("OK") and one that could not be compared with a digest.
  EXPECT_TRUE(st.ok);
  EXPECT_STREQ(st.label, "OK (not checked)");
  EXPECT_EQ(st.note, "Put the digests in rom_identity.txt.");
  std::string why;
  EXPECT_TRUE(setup_generate_enabled(model_.get(), &why)) << why;
  g_generate_gate = true;
  launcher_model_start_prepare_disc(model_.get(), model_->rom_path);
  EXPECT_EQ(model_->job_running, 1);
  finish_job();
  EXPECT_EQ(g_generate_calls, 1);
  EXPECT_EQ(model_->pending_action, 3);

  // The launcher's own words when the host gives none; an empty file is still not a ROM.
  config_.unverified_note = nullptr;
  init(Path("other.sfc").c_str());
  EXPECT_NE(setup_rom_status(model_.get()).note.find("does not carry the expected digests"), std::string::npos);
  WriteFile(Path("empty.sfc"), "");
  launcher_model_set_rom(model_.get(), Path("empty.sfc").c_str());
  EXPECT_FALSE(setup_rom_status(model_.get()).ok);
  EXPECT_FALSE(setup_generate_enabled(model_.get(), &why));
}

// The host's cartridge check (the program's own) refuses a file the game
// cannot run before the long job: the status says so with the reason, Generate
// stays off with it as its tooltip, and starting the job anyway starts nothing.
TEST_F(SetupWizard, AFileTheGameCannotRunIsRefusedBeforeTheJob) {
  config_.rom_sha256 = nullptr;
  config_.rom_sha256_count = 0;
  // A lambda without captures converts to the plain function pointer the hook needs; it turns the
  // result of cart_image_check into the hook's 1 for accepted and 0 for refused, with the reason
  // in why.
  config_.check_rom = [](void *, const uint8_t *bytes, size_t size, char *why, size_t why_size) {
    return cart_image_check(bytes, size, why, why_size) ? 1 : 0;
  };
  WriteFile(Path("notes.sfc"), "twenty-four bytes of txt");
  init(Path("notes.sfc").c_str());
  model_->toolchain_ready = 1;
  model_->setup_step = 1;
  SetupRomStatus st = setup_rom_status(model_.get());
  EXPECT_FALSE(st.ok);
  EXPECT_STREQ(st.label, "Refused");
  const std::string reason =
      "This file cannot be played as a ROM. The file is 24 bytes long; a cartridge image is at least 32 KiB.";
  EXPECT_EQ(st.note, reason);
  std::string why;
  EXPECT_FALSE(setup_generate_enabled(model_.get(), &why));
  EXPECT_EQ(why, reason);
  // The refusal reaches job_error with the same text as the status note and the tooltip, so the
  // player reads one reason wherever it appears.
  launcher_model_start_prepare_disc(model_.get(), model_->rom_path);
  EXPECT_EQ(model_->job_running, 0);
  EXPECT_EQ(g_generate_calls, 0);
  EXPECT_EQ(std::string(model_->job_error), reason);
  EXPECT_FALSE(launcher_model_can_launch(model_.get()));
  char headline[64];
  launcher_model_rom_headline(model_.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "Not a ROM");

  // A cartridge image that starts at its reset vector passes the same check.
  test_support::RomBuilder cart(test_support::RomLayout::kLoRom, 0x8000);
  // The reset vector points to 0x8000, where the ROM of a LoROM cartridge begins in bank 0. The
  // image passes the check, but without digests it still gets the "not checked" label.
  cart.reset(0x8000);
  const std::vector<uint8_t> img = cart.build();
  WriteFile(Path("cart.sfc"), std::string(img.begin(), img.end()));
  launcher_model_set_rom(model_.get(), Path("cart.sfc").c_str());
  EXPECT_STREQ(setup_rom_status(model_.get()).label, "OK (not checked)");
  EXPECT_TRUE(setup_generate_enabled(model_.get(), &why)) << why;
}

// What the host says of the header's ROM size and the file's goes under the
// status of a file that may be generated from, as a warning when the host
// warns; a refused file shows only its refusal.
TEST_F(SetupWizard, TheHostsWordOnTheRomSizesIsSaidBeforeTheJob) {
  config_.rom_sha256 = nullptr;
  config_.rom_sha256_count = 0;
  config_.check_rom = [](void *, const uint8_t *bytes, size_t size, char *why, size_t why_size) {
    return cart_image_check(bytes, size, why, why_size) ? 1 : 0;
  };
  // Static because a lambda that captures could not become the hook's function pointer, while a
  // static local is usable without capture.
  static int s_verdict;
  config_.size_rom = [](void *, const uint8_t *, size_t, char *out, size_t out_size) {
    std::snprintf(out, out_size, "%s", "Both sizes, in the host's words.");
    return s_verdict;
  };
  test_support::RomBuilder cart(test_support::RomLayout::kLoRom, 0x8000);
  cart.reset(0x8000);
  const std::vector<uint8_t> img = cart.build();
  WriteFile(Path("cart.sfc"), std::string(img.begin(), img.end()));
  WriteFile(Path("notes.sfc"), "twenty-four bytes of txt");
  struct Case {
    const char *file;
    int verdict;
    const char *size;
    bool warns;
  };
  // Verdict 1 shows the host's text, 2 shows it as a warning, and 0 drops it although the hook has
  // filled the buffer. In the last row the file is refused by check_rom, so even verdict 1 shows
  // nothing.
  const Case cases[] = {
      {"cart.sfc", 1, "Both sizes, in the host's words.", false},
      {"cart.sfc", 2, "Both sizes, in the host's words.", true},
      {"cart.sfc", 0, "", false},
      {"notes.sfc", 1, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.verdict));
    // Set before init(), which loads the ROM, so the hook returns this row's verdict whenever the
    // model asks for it.
    s_verdict = c.verdict;
    init(Path(c.file).c_str());
    model_->toolchain_ready = 1;
    model_->setup_step = 1;
    const SetupRomStatus st = setup_rom_status(model_.get());
    EXPECT_EQ(st.size, c.size);
    EXPECT_EQ(st.size_warns, c.warns);
  }
}

// With an identity, a dump that does not match keeps Generate disabled and the
// status says why instead of "OK".
TEST_F(SetupWizard, WithAnIdentityAnUnverifiedRomSaysWhy) {
  init(Path("other.sfc").c_str());
  model_->toolchain_ready = 1;
  model_->setup_step = 1;
  SetupRomStatus st = setup_rom_status(model_.get());
  EXPECT_FALSE(st.ok);
  EXPECT_STREQ(st.label, "Not verified");
  EXPECT_NE(st.note.find("matches no known dump"), std::string::npos) << st.note;
  std::string why;
  EXPECT_FALSE(setup_generate_enabled(model_.get(), &why));
  launcher_model_set_rom(model_.get(), Path("game.sfc").c_str());
  // The status is a value taken at the time of the call, so it must be fetched again after the ROM
  // changes; the same model goes from "Not verified" to "OK" with an empty note.
  st = setup_rom_status(model_.get());
  EXPECT_TRUE(st.ok);
  EXPECT_STREQ(st.label, "OK");
  EXPECT_EQ(st.note, "");
}
