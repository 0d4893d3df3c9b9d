// The game's fixed call orders, recorded by spy plug-ins in every hook
// position: one frame, one picture with the line observers, a console reset
// and the registrations. The expected lists are the game's own orders,
// written out here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "game/glue/plugin_hooks.h"
#include "mods/mod_runtime_c.h"
#include "mods/plugin_registry.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

// The spies are lambdas without captures, so they can only reach something with static lifetime.
// The list is shared by the whole program and therefore emptied in SetUp.
std::vector<std::string> &Calls() {
  static std::vector<std::string> calls;
  return calls;
}
void Log(const std::string &s) { Calls().push_back(s); }

// One spy function per name (a distinct function for each position).
#define SPY(name) [] { Log(#name); }
// An observer is also told the line, which is added to the name, as in "NormalHudObserve@224". The
// picture processor pointer is not touched, so a test may pass null.
#define OBSERVER(name) [](Ppu *, int line, void *) { Log(std::string(#name) + "@" + std::to_string(line)); }

// The smallest program a frame can run. The branch at $8001 is two bytes long, so its offset $FE
// (-2) leads from $8003 back to $8001, and the guest stays there for the whole frame.
std::vector<uint8_t> IdleRom() {
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x10000);
  rom.reset(0x8000).code(0x8001, {0x80, 0xFE});  // SEI; BRA *
  return rom.build();
}

// The hook table is global and outlives a test. It is emptied before each test so that no foreign
// hook is logged, and after it so that no spy stays behind for other tests in the same program.
class PluginOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    tnd::clear_hooks();
    Calls().clear();
  }
  void TearDown() override { tnd::clear_hooks(); }
};

TEST_F(PluginOrder, OneFrameCallsTheBeforeHooksTheGuestFrameThenTheAfterHooks) {
  using B = tnd::BeforeFrame;
  using A = tnd::AfterFrame;
  tnd::set_before_frame(B::kBossRushResults, SPY(BossRushResultsBeforeFrame));
  tnd::set_before_frame(B::kSubordinate, SPY(SubordinateBeforeFrame));
  tnd::set_before_frame(B::kExtraCharacters, SPY(ExtraCharactersBeforeFrame));
  tnd::set_before_frame(B::kNormalCharacter, SPY(NormalCharacterBeforeFrame));
  tnd::set_before_frame(B::kSelectionColor, SPY(SelectionColorBeforeFrame));
  tnd::set_before_frame(B::kNormalCoop, SPY(NormalCoopBeforeFrame));
  tnd::set_before_frame(B::kInfiniteTime, SPY(InfiniteTimeBeforeFrame));
  tnd::set_before_frame(B::kInfiniteLives, SPY(InfiniteLivesBeforeFrame));
  tnd::set_before_frame(B::kPauseMenu, SPY(PauseMenuBeforeFrame));
  tnd::set_before_frame(B::kGoldBattle, SPY(GoldBattleBeforeFrame));
  tnd::set_before_frame(B::kMookra, SPY(MookraBeforeFrame));
  tnd::set_before_frame(B::kNormalHud, SPY(NormalHudBeforeFrame));
  tnd::set_before_frame(B::kComLevel4, SPY(ComLevel4BeforeFrame));
  tnd::set_before_frame(B::kBattleVariants, SPY(BattleVariantsBeforeFrame));
  tnd::set_before_frame(B::kBattleRules, SPY(BattleRulesBeforeFrame));
  tnd::set_before_frame(B::kBossRush, SPY(BossRushBeforeFrame));
  tnd::set_before_frame(B::kNormalCharacterInstallHook, SPY(NormalCharacterInstallHook));
  tnd::set_after_frame(A::kMookra, SPY(MookraAfterFrame));
  tnd::set_after_frame(A::kPauseMenu, SPY(PauseMenuAfterFrame));
  tnd::set_after_frame(A::kNormalCoop, SPY(NormalCoopAfterFrame));
  tnd::set_after_frame(A::kInfiniteLives, SPY(InfiniteLivesAfterFrame));
  tnd::set_after_frame(A::kBattleRules, SPY(BattleRulesAfterFrame));
  tnd::set_after_frame(A::kBattleVariants, SPY(BattleVariantsAfterFrame));
  tnd::set_after_frame(A::kSelectionColor, SPY(SelectionColorAfterFrame));
  tnd::set_after_frame(A::kBossRush, SPY(BossRushAfterFrame));
  tnd::set_after_frame(A::kNormalCharacter, SPY(NormalCharacterFrame));
  tnd::set_after_frame(A::kNameTags, SPY(NameTagsAfterFrame));
  tnd::set_after_frame(A::kBossRushResults, SPY(BossRushResultsAfterFrame));
  tnd::set_after_frame(A::kDiscord, SPY(TndDiscordFrame));

  // Building the console also runs the plug-in resets, as the reset test below shows. No reset
  // hook is set here, so the list holds nothing but the frame's calls.
  FrameConsole console(IdleRom(), &kGameInfo);
  ASSERT_TRUE(console.loaded);
  // The counter is compared with its value before the call, because building the console need not
  // leave it at zero.
  const uint32_t frames_before = snes_frame_counter;
  RtlRunFrame(0);
  EXPECT_EQ(snes_frame_counter, frames_before + 1);
  const std::vector<std::string> expected = {
      "BossRushResultsBeforeFrame", "SubordinateBeforeFrame", "ExtraCharactersBeforeFrame",
      "NormalCharacterBeforeFrame", "SelectionColorBeforeFrame", "NormalCoopBeforeFrame", "InfiniteTimeBeforeFrame",
      "InfiniteLivesBeforeFrame", "PauseMenuBeforeFrame", "GoldBattleBeforeFrame", "MookraBeforeFrame",
      "NormalHudBeforeFrame", "ComLevel4BeforeFrame", "BattleVariantsBeforeFrame", "BattleRulesBeforeFrame",
      "BossRushBeforeFrame", "NormalCharacterInstallHook", "MookraAfterFrame", "PauseMenuAfterFrame",
      "NormalCoopAfterFrame", "InfiniteLivesAfterFrame", "BattleRulesAfterFrame", "BattleVariantsAfterFrame",
      "SelectionColorAfterFrame", "BossRushAfterFrame", "NormalCharacterFrame", "NameTagsAfterFrame",
      "BossRushResultsAfterFrame", "TndDiscordFrame"};
  // The whole lists are compared, 17 calls before the guest's frame and 12 after it, so a call
  // that is missing, doubled or out of place fails the test. That the guest really runs between
  // the two groups is checked by the next test.
  EXPECT_EQ(Calls(), expected);
}

TEST_F(PluginOrder, GuestFrameRunsBetweenTheBeforeAndAfterHooks) {
  static uint64_t s_before = 0, s_after = 0;
  // The clock is read at the first of the before positions and the first of the after positions.
  // Both variables are static because a hook is a plain function and cannot capture.
  tnd::set_before_frame(tnd::BeforeFrame::kBossRushResults, [] { s_before = g_cpu.master_clock; });
  tnd::set_after_frame(tnd::AfterFrame::kMookra, [] { s_after = g_cpu.master_clock; });
  FrameConsole console(IdleRom(), &kGameInfo);
  RtlRunFrame(0);
  EXPECT_GT(s_after, s_before);  // a whole frame of master clock lies between them
}

TEST_F(PluginOrder, PictureRunsTheDrawHooksAroundTheFrameAndObserversForwardThenBackward) {
  using D = tnd::Draw;
  using O = tnd::Observer;
  tnd::set_draw(D::kBattleRulesPrepare, SPY(BattleRulesPrepareDraw));
  tnd::set_draw(D::kBattleRulesFinish, SPY(BattleRulesFinishDraw));
  tnd::set_draw(D::kBattleRules, SPY(BattleRulesDraw));
  tnd::set_draw(D::kBattleVariants, SPY(BattleVariantsDraw));
  tnd::set_draw(D::kBossRush, SPY(BossRushDraw));
  tnd::set_draw(D::kBossRushResults, SPY(BossRushResultsDraw));
  tnd::set_observer(O::kSelectionColor, OBSERVER(SelectionColorObserve));
  tnd::set_observer(O::kSubordinate, OBSERVER(SubordinateObserve));
  tnd::set_observer(O::kExtraCharacters, OBSERVER(ExtraCharactersObserve));
  tnd::set_observer(O::kPortalLabels, OBSERVER(PortalLabelsObserve));
  tnd::set_observer(O::kPauseMenu, OBSERVER(PauseMenuObserve));
  tnd::set_observer(O::kNormalHud, OBSERVER(NormalHudObserve));
  // One query has to say yes for an observer to be wanted at all; the next test shows that with
  // every query off none is called.
  tnd::set_overlay_query(tnd::OverlayQuery::kPauseMenu, [] { return true; });
  // The presentation plug-in's drawing: it calls the observer on lines 1 and 224.
  tnd::set_draw_observed([](tnd::LineObserver observer, void *user) {
    Log("PtbrDrawPpuFrameObserved");
    // On failure ASSERT_NE returns from this lambda only, before the null observer could be
    // called; the list compared below then comes out short.
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(user, nullptr);
    observer(nullptr, 1, user);
    observer(nullptr, 224, user);
  });
  GameDrawPpuFrame();
  const std::vector<std::string> expected = {
      "BattleRulesPrepareDraw", "PtbrDrawPpuFrameObserved", "SelectionColorObserve@1", "SubordinateObserve@1",
      "ExtraCharactersObserve@1", "PortalLabelsObserve@1", "PauseMenuObserve@1", "NormalHudObserve@1",
      "NormalHudObserve@224", "PauseMenuObserve@224", "PortalLabelsObserve@224", "ExtraCharactersObserve@224",
      "SubordinateObserve@224", "SelectionColorObserve@224", "BattleRulesFinishDraw", "BattleRulesDraw",
      "BattleVariantsDraw", "BossRushDraw", "BossRushResultsDraw"};
  EXPECT_EQ(Calls(), expected);
}

TEST_F(PluginOrder, OverlayQueriesAreAskedInOrderAndTheObserverRunsOnlyWhenOneIsOn) {
  using Q = tnd::OverlayQuery;
  // The switch belongs to the query asked last. Turning it on later shows that the six refusals
  // before it do not end the asking.
  static bool s_portal = false;
  tnd::set_overlay_query(Q::kNormalHud, [] { Log("NormalHudEnabled"); return false; });
  tnd::set_overlay_query(Q::kSelectionColor, [] { Log("SelectionColorEnabled"); return false; });
  tnd::set_overlay_query(Q::kSubordinate, [] { Log("SubordinateEnabled"); return false; });
  tnd::set_overlay_query(Q::kExtraCharacters, [] { Log("ExtraCharactersEnabled"); return false; });
  tnd::set_overlay_query(Q::kExtraCharactersPagelessMounts, [] { Log("ExtraCharactersPagelessMounts"); return false; });
  tnd::set_overlay_query(Q::kPauseMenu, [] { Log("PauseMenuEnabled"); return false; });
  tnd::set_overlay_query(Q::kPortalLabels, [] { Log("PortalLabelsEnabled"); return s_portal; });
  static int s_lines = 0;
  // The counter hangs on the normal HUD's position although that plug-in's own query stays off. A
  // single yes from any query turns on the observer, which then calls every position that is set.
  tnd::set_observer(tnd::Observer::kNormalHud, [](Ppu *, int, void *) { s_lines++; });

  // With the real frame drawing: no query on, no observer.
  FrameConsole console(IdleRom(), &kGameInfo);
  RtlRunFrame(0);
  GameDrawPpuFrame();
  EXPECT_EQ(s_lines, 0);
  // With every answer no, each of the seven queries is asked exactly once. A yes may end the
  // asking early, so the order is checked here and not in the second drawing.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"NormalHudEnabled", "SelectionColorEnabled", "SubordinateEnabled",
                                               "ExtraCharactersEnabled", "ExtraCharactersPagelessMounts",
                                               "PauseMenuEnabled", "PortalLabelsEnabled"}));
  // The last query on: the beam frame driver calls the observer after each of lines 1 to 224.
  s_portal = true;
  GameDrawPpuFrame();
  // The first drawing added nothing, so all 224 calls come from the second one, one for each
  // visible line.
  EXPECT_EQ(s_lines, 224);
}

TEST_F(PluginOrder, ConsoleResetRunsTheBeamResetThenThePluginResets) {
  using R = tnd::Reset;
  tnd::set_reset(R::kNormalHud, SPY(NormalHudReset));
  tnd::set_reset(R::kNormalCharacter, SPY(NormalCharacterReset));
  tnd::set_reset(R::kMookra, SPY(MookraReset));
  tnd::set_reset(R::kGoldBattle, SPY(GoldBattleReset));
  tnd::set_reset(R::kPauseMenu, SPY(PauseMenuReset));
  tnd::set_reset(R::kBattleVariants, SPY(BattleVariantsReset));
  tnd::set_reset(R::kBattleRules, SPY(BattleRulesReset));
  tnd::set_reset(R::kBossRush, SPY(BossRushReset));
  tnd::set_reset(R::kBossRushResults, SPY(BossRushResultsReset));
  tnd::set_reset(R::kInfiniteLives, SPY(InfiniteLivesReset));
  tnd::set_reset(R::kInfiniteTime, SPY(InfiniteTimeReset));
  tnd::set_reset(R::kNormalCoop, SPY(NormalCoopReset));
  tnd::set_reset(R::kSelectionColor, SPY(SelectionColorReset));
  // Three ways lead to a reset: building the console, RtlReset and GameSessionReset. Each must run
  // the same 13 hooks once and in this order; the list is emptied between them so that each is
  // judged alone.
  const std::vector<std::string> expected = {
      "NormalHudReset", "NormalCharacterReset", "MookraReset", "GoldBattleReset", "PauseMenuReset",
      "BattleVariantsReset", "BattleRulesReset", "BossRushReset", "BossRushResultsReset", "InfiniteLivesReset",
      "InfiniteTimeReset", "NormalCoopReset", "SelectionColorReset"};
  // The hooks have to be set before this line, since the constructor already resets the console.
  FrameConsole console(IdleRom(), &kGameInfo);  // SnesInit resets the console once
  EXPECT_EQ(Calls(), expected);
  Calls().clear();
  RtlReset(1);
  EXPECT_EQ(Calls(), expected);
  Calls().clear();
  GameSessionReset();
  EXPECT_EQ(Calls(), expected);
}

// Registering functions of plug-ins: each registers its reset callback first,
// then its id; the mod runtime keeps the reset callbacks in registration order.
void ResetA() { Log("reset drav-kings"); }
void ResetB() { Log("reset pause-menu"); }
void ResetC() { Log("reset ptbr"); }
// Does nothing, because this test looks only at what gets registered and never activates a
// plug-in.
void Activate() {}

TEST_F(PluginOrder, RegistrationsRunInTheGamesOrderWhateverOrderTheyWereProvided) {
  using G = tnd::Registration;
  const std::vector<std::string> names = {
      "drav-kings", "extra-characters", "subordinate", "selection-colors", "corner-spawns", "coop", "boss-rush",
      "battle-rules", "battle-variants", "com-level-4", "infinite-time", "infinite-lives", "pause-menu", "gold-battle",
      "mookra", "normal-hud", "portal-labels", "normal-characters", "ptbr"};
  // The macro turns its argument into text, so a name with hyphens works although it is no
  // identifier. The index of an entry is its value in the Registration enum, so the order here has
  // to follow the enum.
  static void (*const kSpies[])() = {
      SPY(drav-kings), SPY(extra-characters), SPY(subordinate), SPY(selection-colors), SPY(corner-spawns),
      SPY(coop), SPY(boss-rush), SPY(battle-rules), SPY(battle-variants), SPY(com-level-4), SPY(infinite-time),
      SPY(infinite-lives), SPY(pause-menu), SPY(gold-battle), SPY(mookra), SPY(normal-hud), SPY(portal-labels),
      SPY(normal-characters), SPY(ptbr)};
  // Stops the test if the enum gains or loses a value; the loop below would otherwise index the
  // table by a count that no longer fits it.
  ASSERT_EQ(std::size(kSpies), size_t(G::kCount));
  // Provided from the last position to the first, so the expected order cannot come from the order
  // of these calls. It has to come from the positions themselves.
  for (int i = int(G::kCount) - 1; i >= 0; i--) tnd::set_registration(G(i), kSpies[i]);
  tnd::run_registrations();
  std::vector<std::string> got;
  for (auto &c : Calls()) {
    std::string s = c;
    for (auto &ch : s)
      if (ch == ' ') ch = '-';
    got.push_back(s);
  }
  EXPECT_EQ(got, names);

  // Three real registering functions, provided out of order.
  tnd::clear_hooks();
  Calls().clear();
  // The mod runtime's list is global as well and is not touched by clear_hooks. Emptied here, it
  // holds just the three callbacks registered below.
  Quillon::reset_callbacks().clear();
  tnd::set_registration(G::kPtbr, [] {
    snes_mod_register_reset_callback(ResetC);
    snes_mod_register_presentation_plugin("tindral.ptbr.menus", Activate);
  });
  tnd::set_registration(G::kPauseMenu, [] {
    snes_mod_register_reset_callback(ResetB);
    snes_mod_register_activation_plugin("tindral.pause.menu", Activate);
  });
  tnd::set_registration(G::kDravKings, [] {
    snes_mod_register_reset_callback(ResetA);
    snes_mod_register_activation_plugin("tindral.drav-kings.characters", Activate);
  });
  tnd::run_registrations();
  // Runs the callbacks in the order they are stored. They were provided as ptbr, pause-menu,
  // drav-kings, so the result shows that the game's order of registrations carries over to the
  // resets.
  for (auto fn : Quillon::reset_callbacks()) fn();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"reset drav-kings", "reset pause-menu", "reset ptbr"}));
  // The id is looked up with count first, because the index operator of a map adds a missing key
  // instead of reporting it.
  ASSERT_EQ(Quillon::registered_plugins().count("tindral.ptbr.menus"), 1u);
  EXPECT_TRUE(Quillon::registered_plugins()["tindral.ptbr.menus"].presentation);
  EXPECT_FALSE(Quillon::registered_plugins()["tindral.pause.menu"].presentation);
}

TEST_F(PluginOrder, SnapshotPermissionIsTheBossRushsAnswer) {
  // With no permission hook set, a snapshot is allowed.
  EXPECT_TRUE(GameSnapshotAllowed());
  static bool s_rush_active = true;
  tnd::set_snapshot_permission([] { return !s_rush_active; });
  EXPECT_FALSE(GameSnapshotAllowed());
  // The hook stays the same and only its answer changes, which shows that it is asked on each call
  // and its answer is not kept.
  s_rush_active = false;
  EXPECT_TRUE(GameSnapshotAllowed());
}

TEST_F(PluginOrder, InitializeGivesTheSecondPortItsMultitap) {
  FrameConsole console(IdleRom(), &kGameInfo);
  EXPECT_FALSE(RtlGetMultitap(0));
  EXPECT_TRUE(RtlGetMultitap(1));
  // One pad on the first port and four on the multitap in the second make five players.
  EXPECT_EQ(RtlPlayerCount(), 5);
}

}  // namespace
