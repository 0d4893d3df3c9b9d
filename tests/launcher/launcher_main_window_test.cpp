// The main window's rules (navigation, footer, the home layout switch, the
// disabled PLAY tooltip and the play action) and frames drawn over a real
// model: the two home layouts and the built-in browser's modal.
#include "launcher/launcher_imgui/launcher_main_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_imgui/launcher_file_browser.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/launcher_model.h"
#include "launcher_fake_mod_provider.h"
#include "launcher_fixture.h"
#include "launcher_ui_frame.h"

namespace {

using launcher_test::WorkDir;

std::unique_ptr<LauncherModel> zero_model() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  m->profile = &kSystemProfileSnes;
  return m;
}

TEST(MainWindowRules, BackTargets) {
  EXPECT_EQ(launcher_back_target(9), 8);
  EXPECT_EQ(launcher_back_target(3), 8);
  for (int v : {1, 2, 4, 5, 6, 8}) EXPECT_EQ(launcher_back_target(v), 0) << v;
}

TEST(MainWindowRules, FooterButtonsByView) {
  for (int v = 0; v <= 9; ++v) {
    EXPECT_EQ(launcher_footer_shows_netplay(v, true, false), v <= 2) << v;
    EXPECT_FALSE(launcher_footer_shows_netplay(v, false, false)) << v;  // no netplay table
    EXPECT_FALSE(launcher_footer_shows_netplay(v, true, true)) << v;    // QUIT GAME instead
    EXPECT_EQ(launcher_footer_shows_quit(v, true), v != 3 && v != 7) << v;
    EXPECT_FALSE(launcher_footer_shows_quit(v, false)) << v;
    EXPECT_EQ(launcher_footer_shows_play(v), v != 3 && v != 7 && v != 8) << v;
  }
}

TEST(MainWindowRules, HomeLayoutSwitchesAt820) {
  EXPECT_TRUE(launcher_home_wide(820));
  EXPECT_FALSE(launcher_home_wide(819));
  EXPECT_FALSE(launcher_home_wide(819.5f));
}

TEST(MainWindowRules, HomeNavigation) {
  auto m = zero_model();
  int32_t views[4];
  ASSERT_EQ(launcher_home_nav_views(m.get(), views), 1);
  EXPECT_EQ(views[0], 1);
  m->mod_provider = reinterpret_cast<const RecompLauncherCModProvider *>(m.get());  // presence only
  m->assist_offered = 1;
  m->credits_text = "Thanks";
  ASSERT_EQ(launcher_home_nav_views(m.get(), views), 4);
  EXPECT_EQ(std::vector<int32_t>(views, views + 4), (std::vector<int32_t>{1, 4, 5, 6}));
}

TEST(MainWindowRules, DisabledPlayTooltipGivesTheFirstReason) {
  auto m = zero_model();
  char out[1200];
  // Each step adds the next reason's cause while keeping the earlier ones removed.
  m->bios_offered = 1;
  m->rom_loaded = 0;
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  m->bios_usable = 1;
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Select a valid ROM first");
  m->item_word = "Cartridge";
  m->rom_loaded = 1;
  m->rom_verdict = kRomVerdictUnreadable;  // summary "--"
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Select a valid Cartridge first");
  m->item_word = nullptr;
  m->rom_verdict = kRomVerdictUnknown;
  m->job_running = 1;
  std::strcpy(m->rom_message, "This file matches no known dump.");
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Wait for the current setup job to finish");
  m->job_running = 0;
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "ROM not recognized\nThis file matches no known dump.");
  m->rom_message[0] = 0;
  launcher_play_blocked_reason(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Select a valid ROM first");

  auto d = zero_model();
  d->profile = &kSystemProfilePsx;
  d->item_word = "Disc";
  d->rom_loaded = 1;
  launcher_play_blocked_reason(d.get(), out, sizeof out);
  EXPECT_STREQ(out, "Select a verified Disc first");
}

TEST(MainWindowRules, PlayActionOutcomes) {
  auto m = zero_model();
  m->rom_loaded = 1;
  m->rom_verdict = kRomVerdictNotVerified;
  EXPECT_EQ(launcher_play_action(m.get()), kPlayLaunched);
  EXPECT_EQ(m->pending_action, 1);

  // A retail BIOS that is not built in: the question, nothing else.
  auto b = zero_model();
  b->rom_loaded = 1;
  b->rom_verdict = kRomVerdictNotVerified;
  b->bios_offered = 1;
  b->bios_usable = 1;
  std::strcpy(b->settings.bios_path, "/bios/retail.bin");
  EXPECT_EQ(launcher_play_action(b.get()), kPlayBiosPrompt);
  EXPECT_EQ(b->bios_play_prompt, 1);
  EXPECT_EQ(b->pending_action, 0);

  // The ROM patch switched on without its file: the Mods view shows the patch box.
  auto p = zero_model();
  p->rom_loaded = 1;
  p->rom_patch_offered = 1;
  p->settings.rom_patch_enabled = 1;
  EXPECT_EQ(launcher_play_action(p.get()), kPlayPatchFailed);
  EXPECT_EQ(p->view, 4);
  EXPECT_EQ(p->pending_action, 0);

  // A BIOS whose check failed: the launch commit refuses.
  auto r = zero_model();
  r->rom_loaded = 1;
  r->bios_offered = 1;
  EXPECT_EQ(launcher_play_action(r.get()), kPlayRefused);
  EXPECT_EQ(r->pending_action, 0);
  std::strcpy(m->mod_error_text, "old");
  launcher_play_action(m.get());
  EXPECT_STREQ(m->mod_error_text, "");
}

// Closing the launcher: the provider commits the selection for no game file
// (the file is PLAY's to check); a refusal is said, nothing else changes.
TEST(MainWindowRules, ClosingCommitsTheModSelectionForNoGameFile) {
  FakeModProvider fake;
  fake.make();
  auto m = zero_model();
  m->mod_provider = &fake.table;
  std::strcpy(m->rom_path, "game.sfc");
  mod_keep_on_close(m.get());
  EXPECT_EQ(fake.commit_calls, 1);
  EXPECT_EQ(fake.commit_rom, "");
  fake.commit_answer = 0;
  fake.error = "Resolve the highlighted mod conflicts before Play.";
  testing::internal::CaptureStderr();
  mod_keep_on_close(m.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: the selection was not kept: Resolve the highlighted mod conflicts before Play.\n");
  EXPECT_EQ(fake.commit_calls, 2);
  m->mod_provider = nullptr;
  mod_keep_on_close(m.get());  // no provider: nothing
  EXPECT_EQ(fake.commit_calls, 2);
}

class MainWindowFrame : public WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    g_picker = BuiltinPickerState{};
    RecompLauncherCConfig config{};
    config.title = "Test Game";
    config.console_name = "SUPER NINTENDO";
    config.sram_path = nullptr;
    RecompLauncherCSettings settings{};
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &settings, &config, "");
    theme_ = launcher_theme_default();
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    WorkDir::TearDown();
  }
  void frame(UiFrame &ui, float w) {
    ui.begin();
    draw_ui(model_.get(), &theme_, w);
    ui.end();
  }
  std::unique_ptr<LauncherModel> model_;
  LauncherTheme theme_;
};

TEST_F(MainWindowFrame, TwoColumnsFrom820Stacked819) {
  UiFrame wide(820, 880);
  frame(wide, 820);
  frame(wide, 820);
  EXPECT_TRUE(wide.drawn("/dash_l_"));
  EXPECT_TRUE(wide.drawn("/dash_r_"));
  EXPECT_TRUE(g_game_fill_h);  // no save panel: the game card fills its column
  UiFrame narrow(819, 880);
  frame(narrow, 819);
  frame(narrow, 819);
  EXPECT_FALSE(narrow.drawn("/dash_l_"));
  EXPECT_TRUE(narrow.drawn("/game_"));
  EXPECT_TRUE(narrow.drawn("/controller_"));
  EXPECT_FALSE(g_game_fill_h);
}

// In a wide window (1560 by 960) the player's card alone in its column
// reaches down to the game card's foot instead of keeping to its content and
// leaving the column's lower half empty, and in that room it lists the
// player's buttons; where the room is short (820 by 480) the list is left out.
TEST_F(MainWindowFrame, AWidePlayersCardFillsItsColumnAndListsTheButtons) {
  model_->settings.SourceP1 = 1;  // Player 1 on the keyboard
  UiFrame ui(1560, 960);
  for (int i = 0; i < 3; ++i) frame(ui, 1560);
  const ImGuiWindow *left = ui.window("/dash_l_"), *right = ui.window("/dash_r_"), *card = ui.window("/player0_");
  ASSERT_TRUE(left && right && card);
  EXPECT_EQ(right->Size.y, left->Size.y);
  EXPECT_EQ(card->Pos.y + card->Size.y, right->Pos.y + right->Size.y);
  EXPECT_GT(card->Size.y, 0.6f * left->Size.y);
  EXPECT_TRUE(ui.table_in("/player0_"));
  EXPECT_FALSE(g_controller_fill_h);  // set only while the column draws
  UiFrame low(820, 480);
  for (int i = 0; i < 3; ++i) frame(low, 820);
  ASSERT_TRUE(low.window("/player0_"));
  EXPECT_FALSE(low.table_in("/player0_"));
}

TEST_F(MainWindowFrame, ManyPlayersScrollTheControllerCardAboveTheSaveCard) {
  static const char *const kHome[] = {"game", "controller", "save", nullptr};
  LauncherSystemProfile profile = kSystemProfileSnes;
  profile.home_panels = kHome;
  model_->profile = &profile;
  model_->sram_offered = 1;
  model_->sram_path = "none.srm";
  UiFrame ui;
  model_->players = 2;
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_TRUE(ui.drawn("/save_"));
  EXPECT_FALSE(ui.drawn("/dash_ctrl_"));
  EXPECT_FALSE(g_game_fill_h);  // a save panel: the game card sizes to its content
  model_->players = 3;
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_TRUE(ui.drawn("/dash_ctrl_"));
  EXPECT_TRUE(ui.drawn("/save_"));
  EXPECT_FALSE(g_save_fill_h);  // set only while the save card draws
}

TEST_F(MainWindowFrame, BrowserModalOpensForItsRequestButNotForAnEmbeddedOne) {
  UiFrame ui;
  frame(ui, 1100);
  EXPECT_FALSE(ui.drawn("##builtin_picker_modal"));
  PickRequest r;
  r.embedded = true;
  open_builtin_picker(model_.get(), std::move(r));
  frame(ui, 1100);
  EXPECT_FALSE(ui.drawn("##builtin_picker_modal"));
  open_builtin_picker(model_.get(), PickRequest{});
  frame(ui, 1100);
  frame(ui, 1100);
  EXPECT_TRUE(ui.drawn("##builtin_picker_modal"));
  builtin_picker_finish(nullptr);  // Cancel: the modal goes in the same frame the browser closes
  frame(ui, 1100);
  EXPECT_FALSE(ui.drawn("##builtin_picker_modal"));
}

TEST_F(MainWindowFrame, TypingInTheSaveNameAsksForTwoPressesAgain) {
  launcher_test::WriteFile(Path("out.srm"), "old");
  PickRequest r;
  r.kind = save_file;
  r.start_path = Path("out.srm");
  open_builtin_picker(model_.get(), std::move(r));
  ASSERT_EQ(std::string(g_picker.selected), Path("out.srm"));
  UiFrame ui;
  frame(ui, 1100);  // the name field takes the keyboard
  frame(ui, 1100);
  EXPECT_FALSE(builtin_picker_confirm(false));
  EXPECT_TRUE(g_picker.overwrite_armed);
  ImGui::GetIO().AddInputCharacter('x');
  frame(ui, 1100);
  EXPECT_STREQ(g_picker.selected, "x");  // the focused field starts all selected: typing replaces
  EXPECT_FALSE(g_picker.overwrite_armed);
}

TEST_F(MainWindowFrame, BackspaceGivesThePlayButtonTheKeyboard) {
  launcher_test::WriteFile(Path("g.sfc"), std::string(0x8000, '\0'));
  launcher_model_set_rom(model_.get(), Path("g.sfc").c_str());
  ASSERT_TRUE(launcher_model_can_launch(model_.get()));
  UiFrame ui;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the frame loop sets it
  frame(ui, 1100);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, true);
  frame(ui, 1100);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, false);
  frame(ui, 1100);
  ImGuiWindow *w = ImGui::FindWindowByName("##launcher");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ImGui::GetFocusID(), w->GetID("PLAY##play"));
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, true);
  frame(ui, 1100);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, false);
  frame(ui, 1100);
  EXPECT_EQ(model_->pending_action, 1);  // Space on the focused PLAY plays
}

TEST_F(MainWindowFrame, OutsideTextIsDrawnAsText) {
  // A title and file name full of format directives must not be read as formats.
  model_->title = "%s%s%s%n%n##x###y";
  std::strcpy(model_->rom_name, "%s%p%n.sfc");
  std::strcpy(model_->rom_message, "%s %d %n");
  UiFrame ui;
  frame(ui, 1100);
  frame(ui, 700);
  SUCCEED();
}

}  // namespace
