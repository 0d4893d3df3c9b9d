// The battle rules through the kit: the hooks and the two routines with their
// undo, the rules page's input at the pad step (opening from either end,
// moving, changing rules with wrap, handing back with an injected press), the
// start countdown with its clock hold, the shuffle as a seeded derangement,
// the domino kick, the throw-arc stretch, guest runs of the three redirects,
// and the "RBRS" block with and without its tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "game/battle_rules/battle_rules.h"
#include "game/glue/plugin_hooks.h"
#include "game/mookra/mookra.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
using namespace battle_rules;

// The game's addresses and the block's size, spelled here as the game and the
// block have them (they hide the plug-in's own names of the same meaning).
constexpr uint32_t kPadStep = 0xC00AF9, kSoundRoutine = 0xC57520, kKickRoutine = 0xC57540;
constexpr uint32_t kSoundId = 0xC57527, kKickCell = 0xC57547, kKickDirection = 0xC5754B;
constexpr uint32_t kRoundA = 0xC50007, kRoundB = 0xC20BC1, kRoundC = 0xC50912, kStageStart = 0xC42A3C,
                   kActorUpdate = 0xC4221D, kActorSkip = 0xC4224E, kSpawn = 0xC216C7, kRoll = 0xC52182,
                   kThrow = 0xC5245B, kArc = 0xC520E7;
constexpr uint32_t kScene = 0x1031, kBattle = 0x1D1A, kPause = 0x1D1D, kMenuCursor = 0x1032;
constexpr uint32_t kClockWord = 0x0E1C, kClockByte = 0x0E1E, kRoundFlag = 0x0AEE;
constexpr uint32_t kSpawnX = 0x1D28, kSpawnY = 0x1D2A;
constexpr size_t kBlockSize = 61, kBlockHead = 39;

constexpr uint8_t kRight = 1, kLeft = 2, kDown = 4, kUp = 8, kConfirm = 0x80;

class BattleRules : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage().plant(kBattleRulesSites).plant(kMookraSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_battle_rules();
    register_mookras();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.battle.rules"}); }
  // The battle menu on screen (scene 4, the menu's script), the cursor on entry `cursor`.
  void Menu(uint8_t cursor) {
    Enable();
    PluginConsole::set_ram(kScene, 4);
    Script(0xC69345);
    PluginConsole::set_ram(kMenuCursor, cursor);
    BattleRulesBeforeFrame();
    ASSERT_TRUE(state().rules_latch);
  }
  static void Script(uint32_t p) {
    PluginConsole::set_ram(0x0C90, uint8_t(p));
    PluginConsole::set_ram(0x0CB8, uint8_t(p >> 8));
    PluginConsole::set_ram(0x0CE0, uint8_t(p >> 16));
  }
  void Battle() {
    Enable();
    PluginConsole::set_ram(kScene, 0x74);
    PluginConsole::set_ram(kBattle, 1);
    BattleRulesBeforeFrame();
  }
  // One pad step with seat s's direction and button bytes (others released).
  static kit::Arrival Pad(int s, uint8_t dir, uint8_t act = 0) {
    for (int i = 0; i < 5; i++)
      for (uint32_t o : {0x2C, 0x31, 0x36, 0x3B, 0x40}) PluginConsole::set_ram(o + i, 0);
    PluginConsole::set_ram(0x31 + s, dir);
    PluginConsole::set_ram(0x3B + s, dir);
    PluginConsole::set_ram(0x40 + s, dir);
    PluginConsole::set_ram(0x2C + s, act);
    CpuState cpu = kit::cpu_state();
    return kit::arrive(kPadStep, &cpu);
  }
  // A press and its release (the page waits for every byte to be released).
  static kit::Arrival Press(int s, uint8_t dir, uint8_t act = 0) {
    kit::Arrival a = Pad(s, dir, act);
    Pad(s, 0);
    return a;
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(BattleRules, InstallsItsHooksAndRoutinesAndTakesTheRoutinesBackOnReset) {
  EXPECT_TRUE(mods_.has_plugin("tindral.battle.rules"));
  BattleRulesBeforeFrame();
  EXPECT_EQ(kit::hook_count(), 0);
  Enable();
  BattleRulesBeforeFrame();
  EXPECT_TRUE(state().hooks_installed);
  EXPECT_EQ(kit::hook_count(), 10);
  EXPECT_TRUE(state().sfx_installed && state().kick_installed);
  EXPECT_EQ(PluginConsole::rom(kSoundRoutine), 0x08);
  EXPECT_EQ(PluginConsole::rom(kSoundRoutine + 23), 0x6B);
  EXPECT_EQ(PluginConsole::rom(kKickRoutine), 0xDA);
  EXPECT_EQ(PluginConsole::rom(kKickRoutine + 25), 0xC5);
  tnd::run_resets();
  EXPECT_FALSE(state().sfx_installed || state().kick_installed);
  EXPECT_EQ(PluginConsole::rom(kSoundRoutine), 0xFF);
  EXPECT_EQ(PluginConsole::rom(kKickRoutine + 25), 0xFF);
  EXPECT_TRUE(BattleRulesEnabled());  // a console reset keeps it on
  BattleRulesBeforeFrame();
  EXPECT_TRUE(state().sfx_installed && state().kick_installed);
  EXPECT_EQ(kit::hook_count(), 10);
  // Other pad-step bytes or a used byte: that routine stays out.
  for (auto [at, byte] : {std::pair{kPadStep + 2, uint8_t(0x60)}, {kSoundRoutine + 23, uint8_t(0)},
                          {kKickRoutine, uint8_t(0)}}) {
    mods_.run_resets();
    Start(kit::PluginImage().plant(kBattleRulesSites).plant(at, {byte}));
    Enable();
    BattleRulesBeforeFrame();
    EXPECT_EQ(state().sfx_installed, at == kKickRoutine) << std::hex << at;
    EXPECT_EQ(state().kick_installed, at != kKickRoutine) << std::hex << at;
  }
}

TEST_F(BattleRules, TheQueriesAnswerAsSwitchedOffWhileOff) {
  state().opt[kDisableSkills] = 1;
  state().opt[kDomino] = 1;
  state().opt[kThrowRange] = 5;
  state().countdown = 10;
  state().page = state().rules_latch = true;
  EXPECT_FALSE(BattleRulesEnabled() || BattleRulesAbilitiesOff() || BattleRulesDomino() ||
               BattleRulesCountdownActive() || BattleRulesPageOpen());
  EXPECT_EQ(BattleRulesThrowRange(), 3);
  Enable();  // the reset before the activation puts the rules back to their defaults
  EXPECT_TRUE(BattleRulesEnabled());
  EXPECT_FALSE(BattleRulesAbilitiesOff() || BattleRulesDomino() || BattleRulesCountdownActive());
  EXPECT_EQ(BattleRulesThrowRange(), 3);
}

TEST_F(BattleRules, TheMenuLatchFollowsTheFirstScriptSlot) {
  Enable();
  PluginConsole::set_ram(kScene, 4);
  struct Step {
    uint32_t script;
    bool latch;
  };
  for (Step s : {Step{0xC69345, true}, {0xC69000, true}, {0xC689CF, false}, {0xC69000, false}, {0xC69345, true},
                 {0xC68E68, false}, {0xC69345, true}, {0xC6A000, false}}) {
    Script(s.script);
    BattleRulesBeforeFrame();
    EXPECT_EQ(state().rules_latch, s.latch) << std::hex << s.script;
  }
  Script(0xC69345);
  BattleRulesBeforeFrame();
  PluginConsole::set_ram(kScene, 5);
  BattleRulesAfterFrame();
  EXPECT_FALSE(state().rules_latch);
}

TEST_F(BattleRules, ThePageOpensFromEitherEndOfTheMenu) {
  struct Case {
    uint8_t menu, dir;
    bool opens;
    uint8_t cur;
  };
  for (const Case &c : {Case{5, kDown, true, 0}, Case{0, kUp, true, 4}, Case{5, kUp, false, 0},
                        Case{0, kDown, false, 0}, Case{3, kDown, false, 0}}) {
    mods_.run_resets();
    Menu(c.menu);
    BattleRulesBeforeFrame();
    const kit::Arrival a = Pad(2, c.dir);
    EXPECT_EQ(BattleRulesPageOpen(), c.opens) << int(c.menu) << " " << int(c.dir);
    EXPECT_EQ(a.redirected, c.opens);
    if (!c.opens) {
      EXPECT_EQ(PluginConsole::ram(0x31 + 2), c.dir);  // the game sees its own press
      continue;
    }
    EXPECT_EQ(a.target, kSoundRoutine);
    EXPECT_EQ(PluginConsole::rom(kSoundId), 1);
    EXPECT_EQ(state().cur, c.cur);
    for (uint32_t o : {0x2C, 0x31, 0x36, 0x3B, 0x40}) EXPECT_EQ(PluginConsole::ram(o + 2), 0);
    // Held: swallowed until every pad byte is released.
    EXPECT_FALSE(Pad(2, c.dir).redirected);
    EXPECT_EQ(PluginConsole::ram(0x31 + 2), 0);
    EXPECT_TRUE(state().suppress);
    Pad(2, 0);
    EXPECT_FALSE(state().suppress);
  }
}

TEST_F(BattleRules, OnThePageTheRulesChangeAndTheRangeWraps) {
  Menu(5);
  Press(0, kDown);  // open: line 0
  EXPECT_EQ(state().opt[kInstantStart], 1);
  EXPECT_TRUE(Press(0, kRight).redirected);  // every change plays the cursor sound
  EXPECT_EQ(state().opt[kInstantStart], 0);
  Press(0, kLeft);
  EXPECT_EQ(state().opt[kInstantStart], 1);
  Press(0, 0, kConfirm);
  EXPECT_EQ(state().opt[kInstantStart], 0);
  EXPECT_EQ(PluginConsole::ram(0x2C), 0);  // the confirm is taken from the game
  for (int i = 0; i < 4; i++) Press(0, kDown);
  ASSERT_EQ(state().cur, 4);
  std::string ranges;
  for (uint8_t press : {kLeft, kLeft, kLeft, kRight, kRight, kRight, kRight, kRight}) {
    Press(0, press);
    ranges += char('0' + state().opt[kThrowRange]);
  }
  EXPECT_EQ(ranges, "21512345");  // left on 1 gives 5, right on 5 gives 1
  Press(0, 0, kConfirm);
  EXPECT_EQ(state().opt[kThrowRange], 1);  // confirm acts as right
  // Only the first seat with an event decides; a newly held direction is no event.
  Pad(1, kUp);
  EXPECT_EQ(state().cur, 3);
  Pad(1, kUp);
  EXPECT_EQ(state().cur, 3);
  Pad(1, 0);
  PluginConsole::set_ram(0x31 + 3, kUp);
  PluginConsole::set_ram(0x31 + 1, kDown);
  CpuState cpu = kit::cpu_state();
  kit::arrive(kPadStep, &cpu);
  EXPECT_EQ(state().cur, 4);
  // No event: the game still sees nothing of the pads.
  Pad(4, 0);
  PluginConsole::set_ram(0x36 + 4, 0x80);
  PluginConsole::set_ram(0x40 + 4, 0x0F);
  CpuState idle = kit::cpu_state();
  kit::arrive(kPadStep, &idle);
  EXPECT_EQ(PluginConsole::ram(0x36 + 4), 0);
  EXPECT_EQ(PluginConsole::ram(0x40 + 4), 0);
}

TEST_F(BattleRules, LeavingThePageInjectsOnePressSoTheMenuWraps) {
  struct Case {
    uint8_t menu, open, leave, inject;
  };
  for (const Case &c : {Case{5, kDown, kDown, kDown}, Case{0, kUp, kUp, kUp}, Case{5, kDown, kUp, 0}}) {
    mods_.run_resets();
    Menu(c.menu);
    Press(3, c.open);
    // To the line the page is left from.
    const int moves = c.open == c.leave ? 4 : 0;
    for (int i = 0; i < moves; i++) Press(3, c.leave);
    const kit::Arrival a = Pad(3, c.leave);
    EXPECT_FALSE(BattleRulesPageOpen());
    EXPECT_TRUE(state().suppress);
    for (uint32_t o : {0x31, 0x3B, 0x40}) EXPECT_EQ(PluginConsole::ram(o + 3), c.inject) << int(c.menu);
    EXPECT_EQ(a.redirected, c.inject == 0);  // the injected press plays no sound of ours
  }
}

TEST_F(BattleRules, TheCountdownHoldsTheClockAndThePlayersForThreeSeconds) {
  Battle();
  state().opt[kInstantStart] = 0;
  CpuState cpu = kit::cpu_state();
  kit::arrive(kRoundA, &cpu);  // a round start without a stage start: nothing
  EXPECT_FALSE(BattleRulesCountdownActive());
  PluginConsole::set_ram16(kClockWord, 0x0203);
  PluginConsole::set_ram(kClockByte, 0x59);
  kit::arrive(kStageStart, &cpu);
  PluginConsole::set_ram(kRoundFlag, 1);
  kit::arrive(kRoundB, &cpu);  // ignored while $0AEE is 1
  EXPECT_FALSE(BattleRulesCountdownActive());
  PluginConsole::set_ram(kRoundFlag, 0);
  kit::arrive(kRoundC, &cpu);
  ASSERT_TRUE(BattleRulesCountdownActive());
  EXPECT_EQ(state().countdown, 180);
  int frames = 0, paused = 0;
  while (BattleRulesCountdownActive() && frames < 400) {
    frames++;
    BattleRulesBeforeFrame();
    PluginConsole::set_ram(kPause, frames % 50 == 0 ? 1 : 0);  // the game pauses now and then
    if (frames % 50 == 0) paused++;
    PluginConsole::set_ram16(kClockWord, uint16_t(0x0203 - frames));  // the game's clock runs
    Pad(0, kLeft, 0x80);
    if (BattleRulesCountdownActive()) {
      for (uint32_t o : {0x2C, 0x31, 0x36, 0x3B, 0x40}) ASSERT_EQ(PluginConsole::ram(o), 0) << frames;
      CpuState actor = kit::cpu_state();
      const kit::Arrival a = kit::arrive(kActorUpdate, &actor);
      ASSERT_EQ(a.redirected, PluginConsole::ram(kPause) == 0) << frames;
      if (a.redirected) {
        ASSERT_EQ(a.target, kActorSkip);
      }
    }
    BattleRulesAfterFrame();
    if (BattleRulesCountdownActive()) {
      ASSERT_EQ(PluginConsole::ram16(kClockWord), 0x0203) << frames;
      ASSERT_EQ(PluginConsole::ram(kClockByte), 0x59);
    }
  }
  // 180 frames counted; the paused ones before the end do not count.
  EXPECT_EQ(frames, 180 + 3);
  EXPECT_EQ(paused, 3);
  Pad(0, kLeft);
  EXPECT_EQ(PluginConsole::ram(0x31), kLeft);  // the players move again
  // With instant start (the default), no countdown.
  state().opt[kInstantStart] = 1;
  kit::arrive(kStageStart, &cpu);
  kit::arrive(kRoundA, &cpu);
  EXPECT_FALSE(BattleRulesCountdownActive());
  // The menu scene ends a countdown.
  state().opt[kInstantStart] = 0;
  kit::arrive(kStageStart, &cpu);
  kit::arrive(kRoundA, &cpu);
  ASSERT_TRUE(BattleRulesCountdownActive());
  PluginConsole::set_ram(kScene, 4);
  BattleRulesBeforeFrame();
  EXPECT_FALSE(BattleRulesCountdownActive());
}

TEST_F(BattleRules, TheGeneratorIsXorshift) {
  EXPECT_EQ(xorshift(1), 270369u);  // 1 ^ 1 << 13, then ^ >> 17, then ^ << 5
  EXPECT_EQ(xorshift(0x80000000u), 0x80084000u);  // << 13 drops out; >> 17 gives $4000; << 5 of that $80000
}

// A stage whose start-point list holds points for the given players (1-based),
// at column 2 + 3p, row 1 + p. The scene's pointer sits at image offset
// $5FFFD + 3 x scene.
kit::PluginImage StageImage(uint8_t scene, std::vector<int> players) {
  kit::PluginImage image;
  image.plant(kBattleRulesSites);
  const uint32_t slot = 0xC00000 | (0x5FFFD + 3u * scene);
  image.plant(slot, {0x00, 0x10, 0xC6});               // P = $C6:1000
  image.plant(0xC61000, {0x00, 0x11, 0xC6});           // Q = $C6:1100
  image.plant(0xC61100, {1, 0, 0, 0, 4, 0x00, 0x12, 0xC6});  // another entry, then the list at $C6:1200
  std::vector<uint8_t> list = {0x09, 0x33};  // bytes before the first record are skipped
  for (int p : players) {
    list.insert(list.end(), {22, uint8_t(p), uint8_t(2 + 3 * p), uint8_t(1 + p)});
  }
  list.push_back(0x00);
  image.plant(0xC61200, list);
  return image;
}

TEST_F(BattleRules, ShuffledSpawnsAreDerangementsAndOnePlayerKeepsTheirPoint) {
  struct Case {
    std::vector<int> players;
  };
  for (const Case &c : {Case{{1}}, Case{{1, 2}}, Case{{1, 3}}, Case{{1, 2, 3, 4, 5}}, Case{{2, 3, 5}}}) {
    mods_.run_resets();
    Start(StageImage(0x74, c.players));
    Battle();
    state().opt[kShuffleSpawn] = 1;
    std::set<std::vector<uint8_t>> seen;
    for (uint32_t seed = 1; seed <= 40; seed++) {
      state().frames = seed * 977;
      state().perm_valid = false;  // a new round
      std::vector<uint8_t> perm;
      for (int p : c.players) {
        // Seats spawn in order; the first (or seat 0) shuffles.
        const uint8_t u = uint8_t(p - 1);
        CpuState player = kit::cpu_state({.x = u});
        kit::arrive(kSpawn, &player);
        const uint8_t to = state().perm[u];
        ASSERT_EQ(PluginConsole::ram(kSpawnX), 2 + 3 * (to + 1));
        ASSERT_EQ(PluginConsole::ram(kSpawnY), 1 + (to + 1));
      }
      for (int p : c.players) {
        const uint8_t u = uint8_t(p - 1), to = state().perm[u];
        perm.push_back(to);
        if (c.players.size() == 1) ASSERT_EQ(to, u);
        else ASSERT_NE(to, u) << "player " << p << " kept their point";
        ASSERT_TRUE(std::count(c.players.begin(), c.players.end(), to + 1)) << "a point no player has";
      }
      std::sort(perm.begin(), perm.end());
      ASSERT_TRUE(std::adjacent_find(perm.begin(), perm.end()) == perm.end()) << "not a permutation";
      seen.insert(std::vector<uint8_t>(state().perm, state().perm + 5));
    }
    // Two players always swap; with more, the seeds give more than one order.
    if (c.players.size() == 2) {
      EXPECT_EQ(seen.size(), 1u);
    }
    if (c.players.size() == 5) {
      EXPECT_GT(seen.size(), 10u);
    }
    EXPECT_EQ(state().spawn_mask, [&] {
      uint8_t m = 0;
      for (int p : c.players) m = uint8_t(m | 1 << (p - 1));
      return m;
    }());
  }
}

TEST_F(BattleRules, TheShuffleFollowsItsSeededGenerator) {
  Start(StageImage(0x74, {1, 2, 3}));
  Battle();
  state().opt[kShuffleSpawn] = 1;
  state().frames = 0;
  state().rng = 0x9E3779B9u;
  CpuState cpu = kit::cpu_state({.x = 0});
  kit::arrive(kSpawn, &cpu);
  // By hand: rng stays $9E3779B9 (frames 0); i = 3: xorshift, j = rng mod 3;
  // i = 2: xorshift, j = rng mod 2; repeated until no player keeps a point.
  uint32_t rng = 0x9E3779B9u;
  uint8_t s[3];
  bool deranged = false;
  while (!deranged) {
    s[0] = 0, s[1] = 1, s[2] = 2;
    for (int i = 3; i >= 2; i--) {
      rng = xorshift(rng);
      std::swap(s[i - 1], s[rng % uint32_t(i)]);
    }
    deranged = s[0] != 0 && s[1] != 1 && s[2] != 2;
  }
  EXPECT_EQ(state().rng, rng);
  EXPECT_EQ(std::vector<uint8_t>(state().perm, state().perm + 3), std::vector<uint8_t>(s, s + 3));
  // Off, outside battle or for a seat past 4: the game's own point.
  PluginConsole::set_ram(kSpawnX, 0x7F);
  CpuState far = kit::cpu_state({.x = 5});
  kit::arrive(kSpawn, &far);
  state().opt[kShuffleSpawn] = 0;
  kit::arrive(kSpawn, &cpu);
  EXPECT_EQ(PluginConsole::ram(kSpawnX), 0x7F);
}

TEST_F(BattleRules, ARollingBombKicksAStandingOneOnUnlessAMountOwnsEither) {
  Battle();
  state().opt[kDomino] = 1;
  PluginConsole::set_ram(0x0E40 + 0, 1);
  PluginConsole::set_ram(0x0E90 + 0, 3);  // bomb 0 rolls left
  PluginConsole::set_ram(0x0E40 + 7, 1);
  PluginConsole::set_ram(0x0E7C + 7, 0x45);  // bomb 7 stands in cell $45
  CpuState cpu = kit::cpu_state({.a = 0x45, .x = 0});
  kit::Arrival a = kit::arrive(kRoll, &cpu);
  ASSERT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kKickRoutine);
  EXPECT_EQ(PluginConsole::rom(kKickCell), 0x46);  // one step behind the cell, going left
  EXPECT_EQ(PluginConsole::rom(kKickDirection), 3);
  EXPECT_FALSE(kit::arrive(kRoll, &cpu).redirected);  // the routine's return
  struct Case {
    const char *what;
    uint8_t flags7, more7, direction0;
    bool paused;
  };
  for (const Case &c : {Case{"bomb 7 not resting", 8, 0, 3, false}, Case{"bomb 7 flagged", 0, 0x20, 3, false},
                        Case{"bomb 0 not rolling", 0, 0, 0, false}, Case{"paused", 0, 0, 3, true}}) {
    PluginConsole::set_ram(0x0E90 + 7, c.flags7);
    PluginConsole::set_ram(0x0ECC + 7, c.more7);
    PluginConsole::set_ram(0x0E90 + 0, c.direction0);
    PluginConsole::set_ram(kPause, c.paused ? 1 : 0);
    EXPECT_FALSE(kit::arrive(kRoll, &cpu).redirected) << c.what;
  }
  PluginConsole::set_ram(0x0E90 + 7, 0);
  PluginConsole::set_ram(0x0ECC + 7, 0);
  PluginConsole::set_ram(0x0E90 + 0, 3);
  PluginConsole::set_ram(kPause, 0);
  // A bomb a rider pushed is the mount plug-in's: neither kicks nor is kicked.
  for (int owned : {0, 7}) {
    mods_.activate({"tindral.battle.rules", "tindral.mookra.improvements"});
    state().opt[kDomino] = 1;
    PluginConsole::set_ram(kScene, 0x74);
    BattleRulesBeforeFrame();
    MookraBeforeFrame();
    ASSERT_TRUE(kit::arrive(kRoll, &cpu).redirected) << owned;  // nobody's: kicked
    kit::arrive(kRoll, &cpu);                                    // the routine's return
    std::vector<uint8_t> block = kit::save_block(MookraSave);
    block[4 + 48 + 48 + 20 + 48 + owned] = 1;  // bomb_owner
    ASSERT_TRUE(kit::load_block(MookraLoad, block));
    ASSERT_TRUE(MookraOwnsBomb(owned));
    EXPECT_FALSE(kit::arrive(kRoll, &cpu).redirected) << owned;
  }
}

TEST_F(BattleRules, TheThrowRangeStretchesOrShortensTheArc) {
  struct Case {
    uint8_t range;
    int frames;  // arc frames the plug-in writes before the last stage
  };
  for (const Case &c : {Case{1, 3}, Case{2, 7}, Case{4, 15}, Case{5, 19}}) {
    Battle();
    state().opt[kThrowRange] = c.range;
    CpuState cpu = kit::cpu_state({.x = 6});
    kit::arrive(kThrow, &cpu);
    ASSERT_EQ(state().throw_step[6], 1);
    std::vector<int> stages;
    PluginConsole::set_ram(0x0F10 + 6, 0x2C);
    for (int f = 0; f < 40 && state().throw_step[6]; f++) {
      kit::arrive(kArc, &cpu);
      stages.push_back(PluginConsole::ram(0x0F10 + 6));
    }
    ASSERT_EQ(int(stages.size()), c.frames + 1) << int(c.range);
    EXPECT_EQ(stages.front(), 0x2C);
    EXPECT_EQ(stages.back(), 0x37);
    EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end()));
    if (c.range == 1) {
      EXPECT_EQ(stages, (std::vector<int>{0x2C, 0x2F, 0x33, 0x37}));
    }
  }
  // Range 3: the game's own arc, untouched.
  state().opt[kThrowRange] = 3;
  CpuState cpu = kit::cpu_state({.x = 2});
  kit::arrive(kThrow, &cpu);
  EXPECT_EQ(state().throw_step[2], 0);
  PluginConsole::set_ram(0x0F10 + 2, 0x30);
  kit::arrive(kArc, &cpu);
  EXPECT_EQ(PluginConsole::ram(0x0F10 + 2), 0x30);
}

TEST_F(BattleRules, OnAGuestRunTheRedirectsComeBackThroughTheGamesCode) {
#ifndef TINDRAL_BATTLE_RULES_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_BATTLE_RULES_GUEST);
  ASSERT_TRUE(rom.ok());
  enum Run { kMenu, kCountdown, kDominoRun, kOff };
  for (Run run : {kMenu, kCountdown, kDominoRun, kOff}) {
    mods_.run_resets();
    Start(rom.image());
    if (run != kOff) Enable();
    if (run == kMenu || run == kOff) {
      PluginConsole::set_ram(kScene, 4);
      Script(0xC69345);
      PluginConsole::set_ram(kMenuCursor, 5);
    } else {
      PluginConsole::set_ram(kScene, 0x74);
      PluginConsole::set_ram(kBattle, 1);
    }
    BattleRulesBeforeFrame();
    if (run == kCountdown) state().countdown = 100;
    if (run == kDominoRun) state().opt[kDomino] = 1;
    console_->run(1);
    const auto r = [](uint32_t at) { return PluginConsole::ram(at); };
    // A: the page opens with the cursor sound, the press is the page's.
    EXPECT_EQ(r(0x0240), run == kMenu ? 1 : 0) << run;
    EXPECT_EQ(r(0x0241), run == kOff || run == kDominoRun ? 4 : 0) << run;
    EXPECT_EQ(PluginConsole::ram16(0x0247), 0x3333) << run;
    // B: the actor update is skipped during the countdown.
    EXPECT_EQ(r(0x0242), run == kCountdown ? 0 : 1) << run;
    EXPECT_EQ(r(0x0243), run == kCountdown ? 1 : 0) << run;
    // C: the kick routine, then the game's instruction once.
    EXPECT_EQ(r(0x0244), run == kDominoRun ? 1 : 0) << run;
    EXPECT_EQ(r(0x0245), run == kDominoRun ? 0x44 : 0) << run;
    EXPECT_EQ(r(0x0246), 1) << run;
  }
#endif
}

TEST_F(BattleRules, TheBlockRoundTripsAndLoadsWithOrWithoutItsTail) {
  Battle();
  state().opt[kInstantStart] = 0;
  state().opt[kShuffleSpawn] = 1;
  state().opt[kDomino] = 1;
  state().opt[kThrowRange] = 5;
  state().countdown = 77;
  state().throw_step[19] = 20;
  state().frames = 0x01020304;
  std::vector<uint8_t> block = kit::save_block(BattleRulesSave);
  ASSERT_EQ(block.size(), kBlockSize);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "RBRS");
  EXPECT_EQ(block[10], 77);
  EXPECT_EQ(block[35], 0x04);
  EXPECT_EQ(block[39], 1);
  EXPECT_EQ(block[40], 5);
  EXPECT_EQ(block[60], 20);
  tnd::run_resets();
  EXPECT_EQ(state().opt[kThrowRange], 3);
  ASSERT_TRUE(kit::load_block(BattleRulesLoad, block));
  EXPECT_EQ(state().countdown, 77);
  EXPECT_EQ(state().opt[kThrowRange], 5);
  EXPECT_TRUE(BattleRulesDomino());
  EXPECT_EQ(state().frames, 0x01020304u);
  // Without the tail: Domino off and range 3.
  ASSERT_TRUE(kit::load_block(BattleRulesLoad, std::vector<uint8_t>(block.begin(), block.begin() + kBlockHead)));
  EXPECT_EQ(state().countdown, 77);
  EXPECT_FALSE(BattleRulesDomino());
  EXPECT_EQ(BattleRulesThrowRange(), 3);
  EXPECT_EQ(state().throw_step[19], 0);
  // Out of range, in the head or the tail.
  struct Bad {
    size_t at;
    uint8_t value;
  };
  for (Bad b : {Bad{2, 'b'}, Bad{4, 2}, Bad{5, 2}, Bad{6, 2}, Bad{7, 5}, Bad{8, 2}, Bad{9, 2}, Bad{11, 1}, Bad{12, 2},
                Bad{26, 5}, Bad{30, 9}, Bad{39, 2}, Bad{40, 0}, Bad{40, 6}, Bad{41, 21}}) {
    std::vector<uint8_t> copy = block;
    copy[b.at] = b.value;
    EXPECT_FALSE(kit::load_block(BattleRulesLoad, copy)) << b.at;
  }
  std::vector<uint8_t> zero_rng = block;
  std::fill(zero_rng.begin() + 31, zero_rng.begin() + 35, 0);
  EXPECT_FALSE(kit::load_block(BattleRulesLoad, zero_rng));
  // A snapshot from before the block: the defaults.
  ASSERT_TRUE(kit::load_block(BattleRulesLoad, block));
  ASSERT_TRUE(kit::load_block(BattleRulesLoad, {}));
  EXPECT_EQ(state().countdown, 0);
  EXPECT_EQ(state().opt[kInstantStart], 1);
  EXPECT_TRUE(BattleRulesEnabled());
}

}  // namespace
