// Infinite lives, infinite time and COM level 4 through the kit: the values
// they hold in work RAM, the PC-hook pairs (arrived at directly and on a
// guest run of stub routines), their off state during a boss rush, and the
// hooks chaining again after a console reset.
#include <gtest/gtest.h>

#include "game/boss_rush/boss_rush.h"
#include "game/cheats/cheats.h"
#include "game/glue/plugin_hooks.h"
#include "runtime/services/game_services.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;

// The game's work RAM, as the game has it.
constexpr uint32_t kMode = 0x1031, kBattleFlags = 0x1D1A, kLives = 0x1D23;
constexpr uint32_t kStageTimer = 0x0E1D;  // 16 bits
constexpr uint32_t kComLevel = 0x6247;

class Cheats : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage()); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_infinite_lives();
    register_infinite_time();
    register_com_level4();
    register_boss_rush();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.normal.infinite-lives", "tindral.normal.infinite-time",
                                  "tindral.battle.com-level-4", "tindral.boss.rush"}); }
  // A rush running, as a snapshot taken during one brings it back.
  static void Rush() {
    const std::vector<uint8_t> block = {'B', 'R', 'S', 'H', 0, 0, 1, 0, 0, 1, 1, 13, 0, 0, 0, 0};
    ASSERT_TRUE(kit::load_block(BossRushLoad, block));
    ASSERT_TRUE(BossRushActive());
  }
  static void InPlay(uint8_t mode = 13) {
    PluginConsole::set_ram(kMode, mode);
    PluginConsole::set_ram(kBattleFlags, 0);
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(Cheats, RegisterTheirIdsResetCallbacksAndGluePositions) {
  EXPECT_TRUE(mods_.has_plugin("tindral.normal.infinite-lives"));
  EXPECT_TRUE(mods_.has_plugin("tindral.normal.infinite-time"));
  EXPECT_TRUE(mods_.has_plugin("tindral.battle.com-level-4"));
  EXPECT_EQ(mods_.reset_callback_count(), 4u);
  EXPECT_FALSE(InfiniteLivesEnabled() || InfiniteTimeEnabled() || ComLevel4Enabled());
  Enable();
  EXPECT_TRUE(InfiniteLivesEnabled() && InfiniteTimeEnabled() && ComLevel4Enabled());
  mods_.run_resets();
  EXPECT_FALSE(InfiniteLivesEnabled() || InfiniteTimeEnabled() || ComLevel4Enabled());
}

TEST_F(Cheats, LivesAreHeldAtNineAroundEveryFrameInPlayOnly) {
  Enable();
  struct Case {
    uint8_t mode, battle, lives, want;
  };
  const Case cases[] = {
      {13, 0, 0, 9}, {13, 0, 8, 9}, {8, 0, 3, 9},   {115, 0, 1, 9}, {13, 0, 9, 9}, {13, 0, 10, 10},
      {40, 0, 99, 99}, {2, 0, 3, 3}, {12, 0, 3, 3}, {116, 0, 3, 3}, {13, 1, 3, 3}, {4, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PluginConsole::set_ram(kMode, c.mode);
    PluginConsole::set_ram(kBattleFlags, c.battle);
    PluginConsole::set_ram(kLives, c.lives);
    InfiniteLivesBeforeFrame();
    EXPECT_EQ(PluginConsole::ram(kLives), c.want) << int(c.mode) << " " << int(c.lives);
    PluginConsole::set_ram(kLives, c.lives);
    InfiniteLivesAfterFrame();
    EXPECT_EQ(PluginConsole::ram(kLives), c.want) << int(c.mode) << " " << int(c.lives);
  }
}

int g_previous_calls = 0;
void PreviousHook(uint32_t, uint8_t, uint8_t) { g_previous_calls++; }

TEST_F(Cheats, TheLifeLostBetweenTheHookedPairsIsGivenBackAndThePreviousHookStillRuns) {
  g_interp_bridge_pc_hook = PreviousHook;
  g_previous_calls = 0;
  Enable();
  InPlay();
  PluginConsole::set_ram(kLives, 12);
  InfiniteLivesBeforeFrame();
  InfiniteTimeBeforeFrame();
  ASSERT_NE(g_interp_bridge_pc_hook, PreviousHook);
  for (auto [first, second] : {std::pair{0xC53B1Cu, 0xC53B2Du}, std::pair{0xC50659u, 0xC5065Cu}}) {
    PluginConsole::set_ram(kLives, 12);
    kit::arrive_pc(first);
    PluginConsole::set_ram(kLives, 11);  // the game's decrement
    kit::arrive_pc(0xC50000);
    EXPECT_EQ(PluginConsole::ram(kLives), 11);
    kit::arrive_pc(second);
    EXPECT_EQ(PluginConsole::ram(kLives), 12);
    // The second address alone, with nothing held, leaves the count alone.
    PluginConsole::set_ram(kLives, 10);
    kit::arrive_pc(second);
    EXPECT_EQ(PluginConsole::ram(kLives), 10);
  }
  // A count held below the floor comes back as 9.
  PluginConsole::set_ram(kLives, 5);
  kit::arrive_pc(0xC53B1C);
  PluginConsole::set_ram(kLives, 4);
  kit::arrive_pc(0xC53B2D);
  EXPECT_EQ(PluginConsole::ram(kLives), 9);
  EXPECT_EQ(g_previous_calls, 10);  // every arrival reached the hook chained before both
}

TEST_F(Cheats, TheTimerIsSetBackAtItsThreePoints) {
  Enable();
  InPlay();
  InfiniteTimeBeforeFrame();
  for (uint32_t at : {0xC50400u, 0xC50BEFu, 0xC50460u}) {
    PluginConsole::set_ram16(kStageTimer, 7);
    kit::arrive_pc(at);
    EXPECT_EQ(PluginConsole::ram16(kStageTimer), 0x0963) << std::hex << at;
  }
  for (uint32_t at : {0xC50401u, 0x450400u, 0xC50BEEu}) {
    PluginConsole::set_ram16(kStageTimer, 7);
    kit::arrive_pc(at);
    EXPECT_EQ(PluginConsole::ram16(kStageTimer), 7) << std::hex << at;
  }
  PluginConsole::set_ram(kBattleFlags, 1);  // the battle game is not play
  PluginConsole::set_ram16(kStageTimer, 7);
  kit::arrive_pc(0xC50400);
  EXPECT_EQ(PluginConsole::ram16(kStageTimer), 7);
}

TEST_F(Cheats, ComLevelIsAtLeastFour) {
  Enable();
  for (auto [level, want] : {std::pair{0, 4}, std::pair{3, 4}, std::pair{4, 4}, std::pair{5, 5}, std::pair{255, 255}}) {
    PluginConsole::set_ram(kComLevel, uint8_t(level));
    ComLevel4BeforeFrame();
    EXPECT_EQ(PluginConsole::ram(kComLevel), want);
  }
}

TEST_F(Cheats, NoneTouchesTheGameDuringABossRushOrWhileOff) {
  for (bool rush : {false, true}) {
    if (rush) {
      Enable();
      Rush();
    }
    InPlay();
    PluginConsole::set_ram(kLives, 2);
    PluginConsole::set_ram(kComLevel, 1);
    PluginConsole::set_ram16(kStageTimer, 7);
    InfiniteLivesBeforeFrame();
    InfiniteTimeBeforeFrame();
    ComLevel4BeforeFrame();
    kit::arrive_pc(0xC53B1C);
    PluginConsole::set_ram(kLives, 1);
    kit::arrive_pc(0xC53B2D);
    kit::arrive_pc(0xC50400);
    InfiniteLivesAfterFrame();
    EXPECT_EQ(PluginConsole::ram(kLives), 1) << rush;
    EXPECT_EQ(PluginConsole::ram(kComLevel), 1) << rush;
    EXPECT_EQ(PluginConsole::ram16(kStageTimer), 7) << rush;
  }
}

TEST_F(Cheats, SessionResetUnchainsAndTheNextFrameChainsAgainWithoutOverwritingLaterHooks) {
  Enable();
  InfiniteLivesBeforeFrame();
  InfiniteTimeBeforeFrame();  // chained on top of the lives hook
  const InterpBridgePcHook top = g_interp_bridge_pc_hook;
  ASSERT_NE(top, nullptr);
  InfiniteLivesReset();
  EXPECT_EQ(g_interp_bridge_pc_hook, top);  // a hook chained later is never overwritten
  InfiniteTimeReset();
  // The time hook put back what it found: the lives hook, now unchained. The
  // next frame chains the lives hook again without making it its own previous.
  InfiniteLivesBeforeFrame();
  InPlay();
  PluginConsole::set_ram(kLives, 12);
  kit::arrive_pc(0xC53B1C);  // would never return if the hook called itself
  PluginConsole::set_ram(kLives, 11);
  kit::arrive_pc(0xC53B2D);
  EXPECT_EQ(PluginConsole::ram(kLives), 12);
  InfiniteLivesReset();
  g_interp_bridge_pc_hook = nullptr;
  // Through the glue, in its orders: time chains first, lives on top; the
  // hardware reset unchains lives first, so the slot ends empty.
  tnd::run_before_frame();
  EXPECT_NE(g_interp_bridge_pc_hook, nullptr);
  tnd::run_resets();
  EXPECT_EQ(g_interp_bridge_pc_hook, nullptr);
  tnd::run_before_frame();
  EXPECT_NE(g_interp_bridge_pc_hook, nullptr);
}

TEST_F(Cheats, OnARunningGuestTheStubRoutinesSeeHeldLivesAndTime) {
#ifndef TINDRAL_CHEATS_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_CHEATS_GUEST);
  ASSERT_TRUE(rom.ok());
  struct Run {
    bool enabled, rush;
    uint8_t seen_first, seen_second;
    uint16_t seen_timer;
  };
  for (const Run &r : {Run{true, false, 9, 12, 0x0963}, Run{false, false, 8, 11, 5}, Run{true, true, 8, 11, 5}}) {
    mods_.run_resets();
    Start(rom.image());
    if (r.enabled) Enable();
    if (r.rush) Rush();
    tnd::run_before_frame();  // through the glue positions the plug-ins filled
    console_->run(1);
    tnd::run_after_frame();
    EXPECT_EQ(PluginConsole::ram(0x0200), r.seen_first) << r.enabled << r.rush;
    EXPECT_EQ(PluginConsole::ram(0x0201), r.seen_second) << r.enabled << r.rush;
    EXPECT_EQ(PluginConsole::ram16(0x0202), r.seen_timer) << r.enabled << r.rush;
  }
#endif
}

}  // namespace
