// The special abilities through the kit, on the extra characters' fixture
// image with the abilities' guarded sites planted: the hooks the install
// adds, trigger and wait, each kind's timeline, hits and knocks, the wall and
// its death exemptions, the time stop, the guest-call injection, the speed,
// bomb-range and kill hooks, the battle rule that switches abilities off,
// and the shared geometry and poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "game/battle_rules/battle_rules.h"
#include "game/extra_characters/extra_characters.h"
#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "game/special_abilities/ability_state.h"
#include "game/special_abilities/special_abilities.h"
#include "tests/game/extra_fixture.h"

namespace {

using kit::PluginConsole;
namespace sa = special_abilities;

constexpr uint32_t kPad = 0xC00AF9;
constexpr uint32_t kRec = 0x1F840;
uint32_t Rec(int s, uint32_t offset) { return kRec + 32 * uint32_t(s) + offset; }

kit::PluginImage AbilityImage(bool kill_sites = true) {
  kit::PluginImage image = extra_test::Image();
  image.plant(kSpecialAbilitiesSites);
  if (kill_sites)
    for (uint32_t a : kAbilityKillStores) image.plant(a, {uint8_t(a == 0xC442E5 ? 0x99 : 0x9D)});
  return image;
}

class Abilities : public ::testing::Test {
 protected:
  void SetUp() override { Start(AbilityImage()); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    ASSERT_NO_FATAL_FAILURE(extra_test::StartWithExtras(console_, mods_, image));
    // A battle in play: seats 0 and 1 standing (seat 1 at (2, 2)), every other slot free, an open map.
    PluginConsole::set_ram(0x1031, 0x80);
    PluginConsole::set_ram(0x1D1A, 1);
    PluginConsole::set_ram(0x0AEE, 1);
    PluginConsole::set_ram(0x1CBF, 2);  // two players; companions in slots 2 and 3
    for (int i = 0; i < 24; i++) PluginConsole::set_ram(0x17FA + i, 0xFF);
    Place(0, 7, 6, 0);
    Place(1, 2, 2, 0);
  }
  void TearDown() override {
    mods_.run_resets();
    vrl::reset_for_tests();
    battle_rules::state() = battle_rules::State{};
    extra_characters::g_state = extra_characters::State{};
    console_.reset();
  }
  // Object i standing on the cell (col, row).
  static void Place(int i, int col, int row, uint8_t type) {
    const int x = col * 16, y = row * 16;
    PluginConsole::set_ram(0x17FA + i, type);
    PluginConsole::set_ram(0x182A + i, uint8_t(x));
    PluginConsole::set_ram(0x1842 + i, uint8_t(x >> 8));
    PluginConsole::set_ram(0x1872 + i, uint8_t(y));
    PluginConsole::set_ram(0x188A + i, uint8_t(y >> 8));
    PluginConsole::set_ram(0x16AA + i, uint8_t(row * 16 + col));
  }
  // The seat's pad bytes for this frame: held and pressed buttons, held and pressed directions.
  static void Pad(int s, uint8_t held, uint8_t pressed, uint8_t held_dir = 0, uint8_t pressed_dir = 0) {
    PluginConsole::set_ram(0x2C + s, held);
    PluginConsole::set_ram(0x36 + s, pressed);
    PluginConsole::set_ram(0x31 + s, held_dir);
    PluginConsole::set_ram(0x3B + s, pressed_dir);
  }
  // One pad step; every injected routine returns at once. The routines called, in order.
  static std::vector<uint32_t> Step() {
    std::vector<uint32_t> called;
    CpuState cpu = kit::cpu_state({.s = 0x1F00});
    kit::Arrival a = kit::arrive(kPad, &cpu);
    while (a.redirected && called.size() < 64) {
      called.push_back(a.target);
      cpu.s = uint16_t(cpu.s + a.pushed.size());
      a = kit::arrive(kPad, &cpu);
    }
    return called;
  }
  static void Start(int s, uint8_t character, uint8_t pad_dir) {
    ExtraSetSeatChoice(s, character);
    Pad(s, 8, 8, pad_dir, pad_dir);
    Step();
    Pad(s, 0, 0);
  }
  static uint8_t Kind(int s) { return PluginConsole::ram(Rec(s, 4)); }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(Abilities, InstallHooksThePadStepAndEveryGuardedSiteWhoseBytesMatch) {
  CpuState cpu = kit::cpu_state();
  for (uint32_t at : {0xC00AF9u, 0xC43180u, 0xC42CFEu, 0xC542D3u, 0xC43040u, 0xC42787u})
    EXPECT_TRUE(kit::arrive(at, &cpu).hooked) << std::hex << at;
  for (uint32_t at : kAbilityKillStores) EXPECT_TRUE(kit::arrive(at, &cpu).hooked) << std::hex << at;
  // A kill store whose opcode is neither store is left alone.
  kit::PluginImage image = AbilityImage();
  image.plant(0xC31197, {0x8D});
  image.plant(0xC42CFE, {0x29, 0x05});
  Start(image);
  EXPECT_FALSE(kit::arrive(0xC31197, &cpu).hooked);
  EXPECT_FALSE(kit::arrive(0xC42CFE, &cpu).hooked);
  EXPECT_TRUE(kit::arrive(0xC119A6, &cpu).hooked);
}

TEST_F(Abilities, TriggerAndWait) {
  ExtraSetSeatChoice(0, 11);
  // A press without a direction waits; released within 8 frames it goes back to the game.
  Pad(0, 8, 8);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x36) & 8, 0);
  EXPECT_EQ(PluginConsole::ram(0x1F8E0), 8);
  Pad(0, 8, 0);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x36) & 8, 0);
  Pad(0, 0, 0);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x36) & 8, 8);
  EXPECT_EQ(PluginConsole::ram(0x1F8E0), 0);
  EXPECT_EQ(Kind(0), 0);
  // Held for 8 frames without a direction: back to the game when the wait runs out.
  Pad(0, 8, 8);
  Step();
  for (int f = 1; f <= 8; f++) {
    Pad(0, 8, 0);
    Step();
    EXPECT_EQ(PluginConsole::ram(0x36) & 8, f == 8 ? 8 : 0) << f;
  }
  // A direction pressed during the wait starts with it; the pad bytes are taken.
  Pad(0, 8, 8);
  Step();
  Pad(0, 8, 0, 2, 2);
  Step();
  EXPECT_EQ(Kind(0), 1);
  EXPECT_EQ(PluginConsole::ram(Rec(0, 7)), 2);
  EXPECT_EQ(PluginConsole::ram16(Rec(0, 0)), 640);
  EXPECT_EQ(PluginConsole::ram(0x31), 0);
  EXPECT_EQ(PluginConsole::ram(0x3B), 0);
  // While frozen the seat's input is zeroed, and a debuffed seat cannot start.
  Pad(0, 8, 8, 1, 1);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x31) | PluginConsole::ram(0x36) | PluginConsole::ram(0x3B), 0);
  // The pressed button with a held direction starts at once (seat 1, Tovaski, down).
  ExtraSetSeatChoice(1, 12);
  Pad(1, 8, 8, 4, 0);
  Step();
  EXPECT_EQ(Kind(1), 2);
  EXPECT_EQ(PluginConsole::ram(Rec(1, 7)), 1);
}

TEST_F(Abilities, EachKindsTimelineOnAnOpenMap) {
  // Seat 0 at cell (7, 6) uses its ability upwards; nothing stands in the way,
  // so the projectile leaves the map at distance 104 (t 56), the laser at
  // length 92 (t 94), and the dash, never moving, stops at t 50 and lays its
  // last trail at t 64, which burns out at t 80.
  struct Row {
    uint8_t character, kind;
    int steps;  // pad steps (the starting one included) until the ability is idle
    uint16_t cooldown;
  };
  const Row rows[] = {{11, 1, 58, 0}, {12, 2, 62, 0}, {14, 3, 126, 30}, {15, 4, 82, 0},
                      {16, 5, 110, 30}, {17, 6, 99, 0}, {18, 7, 161, 0}, {19, 8, 193, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.character));
    for (uint32_t at = 0x1F840; at < 0x1F8F2; at++) PluginConsole::set_ram(at, 0);
    PluginConsole::set_ram(0x15A2, 0);
    PluginConsole::set_ram(0x170A, 0);
    Start(0, r.character, 8);
    ASSERT_EQ(Kind(0), r.kind);
    int steps = 1;
    while (Kind(0) && steps < 700) {
      Step();
      steps++;
    }
    EXPECT_EQ(steps, r.steps);
    EXPECT_EQ(PluginConsole::ram16(Rec(0, 2)), r.cooldown);
    EXPECT_EQ(PluginConsole::ram16(Rec(0, 0)), r.kind == 3 || r.kind == 5 ? 0 : (r.kind == 8 ? 1280 : 640) - steps + 1);
    if (r.kind == 4) {
      EXPECT_EQ(PluginConsole::ram(Rec(0, 14)), 50);
    }
    if (r.kind == 6) {
      EXPECT_EQ(PluginConsole::ram(Rec(0, 27)), 6);
    }
  }
}

TEST_F(Abilities, HitsDamageAndKnocks) {
  // An enemy (slot 8, type 10, two hit points) two cells above a projectile thrower.
  Place(8, 7, 4, 10);
  PluginConsole::set_ram(0x1662 + 8, 2);
  Start(0, 11, 8);
  for (int f = 0; f < 40; f++) Step();
  EXPECT_EQ(PluginConsole::ram(0x1662 + 8), 1);
  EXPECT_EQ(PluginConsole::ram(0x085F + 10), 180);
  EXPECT_EQ(PluginConsole::ram(Rec(0, 13)) & 4, 0);  // the flight ended
  // A strike on the cell ahead kills an opponent, passes over an invincible
  // one, and sends one whose death is the game's through the death check.
  for (uint32_t at = 0x1F840; at < 0x1F8F2; at++) PluginConsole::set_ram(at, 0);
  Place(1, 7, 7, 0);
  Start(0, 12, 4);
  PluginConsole::set_ram(0x15A2 + 1, 4);
  for (int f = 0; f < 14; f++) Step();
  EXPECT_EQ(PluginConsole::ram(0x15A2 + 1), 4);
  PluginConsole::set_ram(0x15A2 + 1, 0);
  PluginConsole::set_ram(0x101F + 1, 1);
  Step();
  CpuState cpu = kit::cpu_state({.a = 0, .x = 1});
  kit::arrive(0xC42CFE, &cpu);
  EXPECT_EQ(cpu.a & 4, 4);
  PluginConsole::set_ram(0x101F + 1, 0);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x15A2 + 1) & 0x40, 0x40);
  // A teammate in a team battle is never a target.
  PluginConsole::set_ram(0x15A2 + 1, 0x08);
  PluginConsole::set_ram(0x15A2, 0x08);
  PluginConsole::set_ram(0x625D, 1);
  Step();
  EXPECT_EQ(PluginConsole::ram(0x15A2 + 1), 0x08);
  // The laser knocks once per use; in battle the knock counter calls the game's knock routine.
  PluginConsole::set_ram(0x625D, 0);
  PluginConsole::set_ram(0x15A2, 0);
  PluginConsole::set_ram(0x15A2 + 1, 0);
  for (uint32_t at = 0x1F840; at < 0x1F8F2; at++) PluginConsole::set_ram(at, 0);
  PluginConsole::set_ram(0x17FA + 8, 0xFF);
  Place(1, 7, 3, 0);
  Start(0, 16, 8);
  std::vector<uint32_t> knocks;
  for (int f = 0; f < 70; f++)
    for (uint32_t r : Step()) knocks.push_back(r);
  EXPECT_EQ(PluginConsole::ram(0x15BA + 1) & 0x20, 0x20);
  EXPECT_EQ(knocks, std::vector<uint32_t>{0xC437CD});
  EXPECT_EQ(PluginConsole::ram(Rec(0, 13)) & 2, 2);
}

TEST_F(Abilities, TheWallRisesAndDropsAndSparesItsOwnersAndTeammates) {
  Start(0, 19, 8);
  for (int f = 0; f <= 64; f++) Step();
  // t 64: every in-map cell of the pattern holding at most 3 is raised.
  EXPECT_EQ(PluginConsole::ram(0x1052 + 4 * 16 + 5), 0x0C);
  EXPECT_EQ(PluginConsole::ram(0x1052 + 6 * 16 + 7), 0x0C);
  EXPECT_EQ(PluginConsole::ram(0x1052 + 5 * 16 + 6), 0x00);  // not in the pattern
  EXPECT_EQ(PluginConsole::ram(Rec(0, 19)) | PluginConsole::ram(Rec(0, 20)) << 8 | PluginConsole::ram(Rec(0, 21)) << 16,
            0x1FFFFF);
  auto dies = [](int s) {
    CpuState cpu = kit::cpu_state({.a = 4, .x = uint16_t(s)});
    kit::arrive(0xC42CFE, &cpu);
    return (cpu.a & 4) != 0;
  };
  EXPECT_FALSE(dies(0));  // the Grelkor itself
  Place(1, 5, 4, 0);      // on a wall cell
  PluginConsole::set_ram(0x625D, 1);
  PluginConsole::set_ram(0x15A2, 0x08);
  PluginConsole::set_ram(0x15A2 + 1, 0x08);
  EXPECT_FALSE(dies(1));  // a teammate
  PluginConsole::set_ram(0x15A2 + 1, 0x10);
  EXPECT_TRUE(dies(1));   // an opponent
  Place(1, 6, 5, 0);      // beside the wall
  PluginConsole::set_ram(0x15A2 + 1, 0x08);
  EXPECT_TRUE(dies(1));
  // The kill stores spare the wall's user: bit 6 leaves A before the store.
  CpuState cpu = kit::cpu_state({.a = 0x44, .x = 0});
  kit::arrive(0xC119A6, &cpu);
  EXPECT_EQ(cpu.a, 0x04);
  cpu = kit::cpu_state({.a = 0x44, .x = 1, .y = 0});
  kit::arrive(0xC442E5, &cpu);  // a store by Y
  EXPECT_EQ(cpu.a, 0x04);
  cpu = kit::cpu_state({.a = 0x44, .x = 0, .y = 1});
  kit::arrive(0xC442E5, &cpu);
  EXPECT_EQ(cpu.a, 0x44);
  for (int f = 0; f < 128; f++) Step();
  EXPECT_EQ(Kind(0), 0);
  EXPECT_EQ(PluginConsole::ram(0x1052 + 4 * 16 + 5), 0);
  EXPECT_EQ(PluginConsole::ram(Rec(0, 19)) | PluginConsole::ram(Rec(0, 20)) | PluginConsole::ram(Rec(0, 21)), 0);
}

TEST_F(Abilities, TheTimeStopDazesTheOthersOrTheGrelkor) {
  Start(0, 19, 8);
  std::vector<uint32_t> at144;
  for (int f = 0; f <= 144; f++) at144 = Step();
  EXPECT_EQ(at144, std::vector<uint32_t>{0xC4398C});
  EXPECT_EQ(PluginConsole::ram(0x1F8F1), 1);
  // The game applies the stop for seat 0 (its own call): every other seat is dazed.
  CpuState cpu = kit::cpu_state({.d = 0x0100});
  PluginConsole::set_ram(0x018D, 0);
  kit::arrive(0xC542D3, &cpu);
  EXPECT_EQ(PluginConsole::ram(0x1F8EF), 1);
  EXPECT_EQ(PluginConsole::ram(0x1F8F0), 1);
  PluginConsole::set_ram16(0x0E20, 0x1234);
  EXPECT_EQ(Step(), std::vector<uint32_t>{0xC44503});
  EXPECT_EQ(PluginConsole::ram16(0x0E20), 0);
  EXPECT_TRUE(SpecialAbilityDazed(1));
  EXPECT_FALSE(SpecialAbilityDazed(0));
  EXPECT_EQ(PluginConsole::ram(0x1F8EA + 1), 144);
  // Caught by seat 1 (another team): the Grelkor is dazed itself.
  PluginConsole::set_ram(0x1F8EF, 1);
  PluginConsole::set_ram(0x1F8F0, 2);
  EXPECT_EQ(Step(), std::vector<uint32_t>{0xC44503});
  EXPECT_TRUE(SpecialAbilityDazed(0));
}

TEST_F(Abilities, TwentyFourCallsAreMadeOneAReturnAndTheRegistersComeBack) {
  sa::g_state.call_count = 0;
  for (int k = 0; k < 30; k++) {
    sa::Call c{0xC50000u + uint32_t(k) * 16, uint8_t(k), uint8_t(k + 1), uint8_t(k & 1)};
    if (k == 3) c.dp_8d = 0x21;
    if (k == 4) c.dp_ae = 0x33, c.a_high = 0x7F;
    EXPECT_EQ(sa::queue_call(c), k < 24) << k;
  }
  PluginConsole::set_ram(0x0100 + 0x8D, 0x5A);
  PluginConsole::set_ram(0x1CC7, 0x77);
  CpuState cpu = kit::cpu_state({.a = 0xAB12, .x = 0x3456, .y = 0x789A, .s = 0x1F00, .d = 0x0100, .db = 0x7E});
  sa::begin_injection(&cpu);
  for (int k = 0; k < 24; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(cpu.x, k + 1);
    EXPECT_EQ(cpu.a, (k == 4 ? 0x7F00 : k == 0 ? 0xAB00 : 0xFF00) | k);
    const uint16_t depth = k & 1 ? 5 : 3;
    EXPECT_EQ(cpu.s, 0x1F00 - depth);
    const std::vector<uint8_t> want = k & 1 ? std::vector<uint8_t>{0xC0, 0x0A, 0xF8, 0x36, 0xD0}
                                            : std::vector<uint8_t>{0xC0, 0x0A, 0xF8};
    for (size_t b = 0; b < want.size(); b++) EXPECT_EQ(PluginConsole::ram(0x1F00 - b), want[b]);
    if (k == 3) {
      EXPECT_EQ(PluginConsole::ram(0x018D), 0x21);
      EXPECT_EQ(PluginConsole::ram(0x1CC7), 0);
    }
    if (k == 4) {
      EXPECT_EQ(PluginConsole::ram(0x01AE), 0x33);
    }
    // The routine runs, returns to the pad step with scrambled registers.
    cpu.s = 0x1F00;
    cpu.a = 0xFFFF, cpu.x = 0xFFFF, cpu.y = 0, cpu.d = 0x0100, cpu.db = 0;
    kit::Arrival a = kit::arrive(kPad, &cpu);
    EXPECT_EQ(a.redirected, k < 23);
    if (k < 23) {
      EXPECT_EQ(a.target & 0xFFFFFF, 0xC50000u + uint32_t(k + 1) * 16);
    }
  }
  EXPECT_FALSE(sa::g_state.injecting);
  EXPECT_EQ(cpu.a, 0xAB12);
  EXPECT_EQ(cpu.x, 0x3456);
  EXPECT_EQ(cpu.y, 0x789A);
  EXPECT_EQ(cpu.d, 0x0100);
  EXPECT_EQ(cpu.db, 0x7E);
  EXPECT_EQ(PluginConsole::ram(0x018D), 0x5A);
  EXPECT_EQ(PluginConsole::ram(0x1CC7), 0x77);
}

TEST_F(Abilities, DebuffHalvesTheSpeedAndGivesRangeOneBombs) {
  ExtraSetSeatChoice(0, 12);
  PluginConsole::set_ram16(Rec(0, 0), 100);
  std::vector<int> steps;
  for (int f = 0; f < 4; f++) {
    CpuState cpu = kit::cpu_state({.a = 0x1203, .x = 0});
    kit::arrive(0xC43180, &cpu);
    steps.push_back(cpu.a);
  }
  EXPECT_EQ(steps, (std::vector<int>{0x1201, 0x1202, 0x1201, 0x1202}));
  CpuState cpu = kit::cpu_state({.a = 0x0085, .x = 0});
  kit::arrive(0xC43040, &cpu);
  EXPECT_EQ(cpu.a, 0x0001);
  cpu = kit::cpu_state({.a = 0x0085, .x = 0});
  kit::arrive(0xC42787, &cpu);
  EXPECT_EQ(cpu.a, 0x0081);
  cpu = kit::cpu_state({.a = 0x0085, .x = 1});  // no debuff on seat 1
  kit::arrive(0xC42787, &cpu);
  EXPECT_EQ(cpu.a, 0x0085);
  // A running strike holds the seat still: step 0 with Z set.
  Start(0, 12, 1);
  PluginConsole::set_ram16(Rec(0, 0), 0);
  PluginConsole::set_ram(Rec(0, 4), 2);
  cpu = kit::cpu_state({.a = 0x0003, .x = 0});
  kit::arrive(0xC43180, &cpu);
  EXPECT_EQ(cpu.a, 0);
  EXPECT_EQ(cpu.flag_z, 1);
}

TEST_F(Abilities, TheBattleRuleSwitchesEveryAbilityOff) {
  register_battle_rules();
  battle_rules::state().enabled = true;
  battle_rules::state().opt[battle_rules::kDisableSkills] = 1;
  ASSERT_TRUE(BattleRulesAbilitiesOff());
  ExtraSetSeatChoice(0, 12);
  Pad(0, 8, 8, 4, 4);
  PluginConsole::set_ram(0x1F8E0, 5);
  Step();
  EXPECT_EQ(Kind(0), 0);
  EXPECT_EQ(PluginConsole::ram(0x36), 8);  // the press stays with the game
  EXPECT_EQ(PluginConsole::ram(0x1F8E0), 0);
  // A running ability stays where it was; the hooks change nothing; no pose.
  PluginConsole::set_ram(Rec(0, 4), 8);
  PluginConsole::set_ram16(Rec(0, 5), 100);
  Step();
  EXPECT_EQ(PluginConsole::ram16(Rec(0, 5)), 100);
  CpuState cpu = kit::cpu_state({.a = 0x0003, .x = 0});
  kit::arrive(0xC43180, &cpu);
  EXPECT_EQ(cpu.a, 3);
  cpu = kit::cpu_state({.a = 0x0044, .x = 0});
  kit::arrive(0xC119A6, &cpu);
  EXPECT_EQ(cpu.a, 0x44);
  uint32_t index;
  int32_t address;
  EXPECT_EQ(SpecialAbilityPose(0, &index, &address), -1);
  // Out of scope the whole area is cleared.
  PluginConsole::set_ram(0x1031, 0x20);
  Step();
  for (uint32_t at = 0x1F840; at < 0x1F8F2; at++) ASSERT_EQ(PluginConsole::ram(at), 0) << std::hex << at;
}

TEST_F(Abilities, MaceAndLaserGeometryAndPoses) {
  // Seat 0 at (112, 96). Radius t - 13 up to 61, then 48 - 105 (t - 61) / 100.
  struct Row {
    uint32_t t;
    int32_t dx, dy;
  };
  for (const Row &r : {Row{29, 15, -6}, Row{61, 44, -18}, Row{62, 33, -33}, Row{106, 1, 1}}) {
    int32_t x, y;
    sa::mace_position(0, r.t, &x, &y);
    EXPECT_EQ(x - 112, r.dx) << r.t;
    EXPECT_EQ(y - 96, r.dy) << r.t;
  }
  // Every frame of the mace, by hand: the circle's steps are -1,024 sin and
  // -1,024 cos of k x 22.5 degrees, rounded; the radius t - 13 up to 61, then
  // 48 - (105 (t - 61) mod 65,536) / 100; each product over 1,024 rounded
  // with halves away from zero.
  auto round1024 = [](int32_t v) { return v >= 0 ? (v + 512) >> 10 : -((512 - v) >> 10); };
  for (uint32_t t = 29; t <= 106; t++) {
    const double angle = double(t % 16) * 22.5 * 3.14159265358979323846 / 180.0;
    const int32_t c = int32_t(std::lround(-1024.0 * std::sin(angle))), s = int32_t(std::lround(-1024.0 * std::cos(angle)));
    const int32_t r = t <= 61 ? int32_t(t) - 13 : 48 - int32_t(uint16_t(105 * (t - 61)) / 100);
    int32_t mx, my;
    sa::mace_position(0, t, &mx, &my);
    EXPECT_EQ(mx, 112 + round1024(r * c)) << t;
    EXPECT_EQ(my, 96 + round1024(r * s)) << t;
  }
  PluginConsole::set_ram(Rec(0, 7), 2);
  PluginConsole::set_ram16(Rec(0, 8), 10);
  int32_t x, y;
  sa::laser_position(0, &x, &y);
  EXPECT_EQ(x, 112 - 24);
  EXPECT_EQ(y, 96);
  uint8_t p[256], q[256];
  for (int k = 0; k < 256; k++) p[k] = q[k] = uint8_t(k);
  sa::flip(p, true, false);
  EXPECT_EQ(p[0], 15);
  EXPECT_EQ(p[16 + 15], 16);
  sa::flip(p, true, false);
  sa::flip(p, false, true);
  EXPECT_EQ(p[0], 240);
  sa::flip(q, true, true);
  for (int k = 0; k < 256; k++) ASSERT_EQ(q[k], 255 - k);
  for (uint32_t t = 39; t <= 79; t++) ASSERT_EQ(sa::lorell_pose(t), 5) << t;
  EXPECT_EQ(sa::lorell_pose(0), 2);
  EXPECT_EQ(sa::lorell_pose(105), 0);
  EXPECT_EQ(sa::lorell_pose(500), 0);
  // Poses: direction and index or frame address by kind and frame.
  struct Pose {
    uint8_t character;
    uint16_t t;
    uint8_t d;
    int32_t result;
    uint32_t index;
    int32_t address;
  };
  const Pose poses[] = {{11, 4, 1, 1, 0, 0},      {11, 38, 1, 1, 4, 0},         {11, 55, 1, -1, 0, 0},
                        {12, 13, 3, 3, 2, 0},     {14, 9, 0, 0, 0, 0xCD0900},   {14, 37, 0, 0, 0, 0xCD1000},
                        {14, 45, 0, 0, 0, 0xCD0980}, {15, 20, 1, 1, 0, 0xCAD0B0 + 0x100 + 0x1000},
                        {16, 50, 2, 2, 0, 0xCAA0B0 + (5 << 11 | 0x180)}, {16, 109, 2, -1, 0, 0},
                        {17, 10, 3, 3, 0, 0xCA98B0 + 1 * 0x80}, {19, 77, 0, 0, 77, 0}};
  for (const Pose &r : poses) {
    ExtraSetSeatChoice(0, r.character);
    PluginConsole::set_ram(Rec(0, 4), sa::kAbility[r.character - 11].kind);
    PluginConsole::set_ram16(Rec(0, 5), r.t);
    PluginConsole::set_ram(Rec(0, 7), r.d);
    uint32_t index = 99;
    int32_t address = 99;
    EXPECT_EQ(SpecialAbilityPose(0, &index, &address), r.result) << int(r.character) << " " << r.t;
    EXPECT_EQ(index, r.index) << int(r.character) << " " << r.t;
    EXPECT_EQ(address, r.address) << int(r.character) << " " << r.t;
  }
}

// The wall's darkening: a box of 80 by 80 around the centre, its strength
// rising from the frame the wall stands (drawn with the counter at 65, so
// strength 2) to 16 at 79, held to 175, fading to 1 at 191; gone with the wall.
TEST_F(Abilities, TheWallsDarkeningFollowsItsTimeline) {
  Start(0, 19, 8);
  PluginConsole::set_ram16(0x1D3B, 16);  // scrolled 16 right and 8 down
  PluginConsole::set_ram16(0x1D3D, 8);
  struct Row {
    int steps;  // further pad steps
    int tints;
    uint16_t colour;
  };
  namespace xc = extra_characters;
  int t = 0;
  for (const Row &r : {Row{64, 0, 0}, Row{1, 1, 2 << 10}, Row{14, 1, 16 << 10}, Row{96, 1, 16 << 10},
                       Row{15, 1, 2 << 10}, Row{1, 1, 1 << 10}}) {
    for (int k = 0; k < r.steps; k++, t++) Step();
    xc::g_frame = xc::Frame{};
    g_ppu->cgadsub = 0;
    g_ppu->cgwsel = 0;
    xc::g_frame.effect_ppu = g_ppu;
    SpecialAbilityDraw();
    xc::g_frame.effect_ppu = nullptr;
    SCOPED_TRACE(t);
    ASSERT_EQ(xc::g_frame.tint_count, r.tints);
    if (!r.tints) continue;
    EXPECT_EQ(xc::g_frame.tint_color, r.colour);
    const xc::TintBox &b = xc::g_frame.tints[0];
    // Centre (7, 6): cx = 112 - 16, cy = 96 - 8.
    EXPECT_EQ(b.left, 96 - 40);
    EXPECT_EQ(b.right, 96 + 39);
    EXPECT_EQ(b.top, 88 - 40);
    EXPECT_EQ(b.bottom, 88 + 39);
  }
  Step();  // the step at t 191 drops the wall
  xc::g_frame = xc::Frame{};
  xc::g_frame.effect_ppu = g_ppu;
  SpecialAbilityDraw();
  xc::g_frame.effect_ppu = nullptr;
  EXPECT_EQ(xc::g_frame.tint_count, 0);
  xc::g_frame = xc::Frame{};
}

// The injection on a guest run: four dazes, five knocks and the wall's time
// stop, one routine per return to the pad step, and the pad step's registers,
// $8D and $1CC7 as they were afterwards.
TEST_F(Abilities, OnAGuestRunTheQueuedRoutinesAreCalledInOrderAndTheRegistersComeBack) {
#ifndef TINDRAL_ABILITIES_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_ABILITIES_GUEST);
  ASSERT_TRUE(rom.ok());
  kit::PluginImage image = rom.image();
  extra_test::PlantAll(image);
  image.plant(kSpecialAbilitiesSites);
  Start(image);
  for (int s = 0; s < 5; s++) {
    Place(s, 1 + 2 * s, 1, 0);
    ExtraSetSeatChoice(s, s == 0 ? 19 : 11);
    PluginConsole::set_ram(Rec(s, 17), 1);
  }
  PluginConsole::set_ram(Rec(0, 4), 8);
  PluginConsole::set_ram16(Rec(0, 5), 144);
  PluginConsole::set_ram(0x1F8EF, 1);  // the Grelkor's own time stop came back
  PluginConsole::set_ram(0x1F8F0, 1);
  PluginConsole::set_ram(0x018D, 0x5A);
  PluginConsole::set_ram(0x1CC7, 0x77);
  PluginConsole::set_ram16(0x0320, 0);
  console_->run(1);
  struct Call {
    int id, x, a;
  };
  const Call want[] = {{1, 1, 0xA500}, {1, 2, 0xFF00}, {1, 3, 0xFF00}, {1, 4, 0xFF00}, {2, 0, 0xFF00},
                       {3, 0, 0xFF08}, {2, 1, 0xFF00}, {2, 2, 0xFF00}, {2, 3, 0xFF00}, {2, 4, 0xFF00}};
  ASSERT_EQ(PluginConsole::ram16(0x0320), 2 * 10);
  for (int k = 0; k < 10; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(PluginConsole::ram16(0x03C0 + 2 * k), want[k].id);
    EXPECT_EQ(PluginConsole::ram16(0x0330 + 2 * k), want[k].x);
    EXPECT_EQ(PluginConsole::ram16(0x0380 + 2 * k), want[k].a);
  }
  EXPECT_EQ(PluginConsole::ram(0x03F0), 0);  // the time stop saw seat 0 in $8D and $1CC7 cleared
  EXPECT_EQ(PluginConsole::ram(0x03F2), 0);
  EXPECT_EQ(PluginConsole::ram16(0x0300), 0xA5C3);
  EXPECT_EQ(PluginConsole::ram16(0x0302), 0x1234);
  EXPECT_EQ(PluginConsole::ram16(0x0304), 0x5678);
  EXPECT_EQ(PluginConsole::ram16(0x0306), 0x0100);
  EXPECT_EQ(PluginConsole::ram(0x0308), 0x7E);
  EXPECT_EQ(PluginConsole::ram(0x018D), 0x5A);
  EXPECT_EQ(PluginConsole::ram(0x1CC7), 0x77);
  EXPECT_FALSE(special_abilities::g_state.injecting);
  EXPECT_EQ(PluginConsole::ram(0x1F8F1), 1);  // the pending stop for the game's clock
#endif
}

// Abilities are in scope in scenes $74..$A7 of a battle and $0D..$73 of the
// normal game; elsewhere the whole record area is cleared at the pad step.
TEST_F(Abilities, ScenesInAndOutOfScope) {
  struct Row {
    bool battle;
    uint8_t scene;
    bool in_scope;
  };
  const Row rows[] = {{true, 0x73, false}, {true, 0x74, true},  {true, 0xA7, true},  {true, 0xA8, false},
                      {false, 0x0C, false}, {false, 0x0D, true}, {false, 0x73, true}, {false, 0x74, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.scene));
    PluginConsole::set_ram(0x1D1A, r.battle ? 1 : 0);
    PluginConsole::set_ram(0x1031, r.scene);
    ExtraSetSeatChoice(0, 12);
    PluginConsole::set_ram(0x1D25, 1);  // normal game: seat 0 is a player
    PluginConsole::set_ram(Rec(0, 4), 2);
    PluginConsole::set_ram16(Rec(0, 5), 3);
    PluginConsole::set_ram16(Rec(0, 0), 10);
    PluginConsole::set_ram(0x1F8F1, 9);
    Step();
    EXPECT_EQ(SpecialAbilityDebuffed(0), r.in_scope);
    EXPECT_EQ(PluginConsole::ram16(Rec(0, 5)), r.in_scope ? 4 : 0);
    EXPECT_EQ(PluginConsole::ram(0x1F8F1), r.in_scope ? 9 : 0);
  }
  EXPECT_FALSE(SpecialAbilityDebuffed(5));
  EXPECT_FALSE(SpecialAbilityDazed(7));
}

// The abilities' effect drawer over a frame with nothing borrowed yet, as the
// observer runs it at the picture's first line.
void DrawEffectsOnAFreshFrame() {
  namespace xc = extra_characters;
  xc::g_frame = xc::Frame{};
  xc::g_blocks.saved_count = xc::g_blocks.borrowed_count = 0;
  uint8_t taken[128] = {};
  xc::g_frame.effect_ppu = g_ppu;
  xc::g_frame.effect_taken = taken;
  SpecialAbilityDraw();
  xc::g_frame.effect_ppu = nullptr;
  xc::g_frame.effect_taken = nullptr;
}

// The mace through the emitters, with art from a synthetic prequel image
// (every effect block shows pixels 3 and 7 of each row in colour 15): at
// t 61 its sprites sit on the mace point less the scroll and 8, (148, 70)
// here; outside frames 29..106 nothing is drawn.
TEST_F(Abilities, TheMaceIsDrawnOnItsPoint) {
  std::vector<uint8_t> prequel(kVrlImageBytes, 0x11);
  prequel[0x08FD36] = 0xD0;
  prequel[0x08FD37] = 0xD1;
  VrlRomForTests(prequel.data());
  namespace xc = extra_characters;
  ExtraSetSeatChoice(0, 14);
  PluginConsole::set_ram(Rec(0, 4), 3);
  auto draw = [](uint16_t t) {
    PluginConsole::set_ram16(Rec(0, 5), t);
    for (int n = 0; n < 128; n++) g_ppu->oam[2 * n] = 0xE000;  // every entry parked off screen
    const std::vector<uint16_t> before(g_ppu->oam, g_ppu->oam + 256);
    DrawEffectsOnAFreshFrame();
    std::vector<std::pair<int, int>> placed;
    for (int n = 0; n < 128; n++)
      if (g_ppu->oam[2 * n] != before[2 * n]) placed.push_back({g_ppu->oam[2 * n] & 0xFF, g_ppu->oam[2 * n] >> 8});
    xc::restore_blocks(g_ppu);
    return placed;
  };
  const auto at61 = draw(61);
  ASSERT_FALSE(at61.empty());
  for (const auto &p : at61) {
    EXPECT_GE(p.first, 148 - 16);
    EXPECT_LE(p.first, 148 + 16);
    EXPECT_GE(p.second, 70 - 16);
    EXPECT_LE(p.second, 70 + 16);
  }
  EXPECT_TRUE(draw(20).empty());
  EXPECT_TRUE(draw(107).empty());
  xc::g_frame = xc::Frame{};
}

}  // namespace

// The other effects through the emitters, with a synthetic prequel image
// whose fire and effect tiles are opaque and carry their own number in their
// first and last rows (colour 2 for a set bit, 1 for a clear one), so each
// sprite tells which block was drawn and how it was mirrored: row 0 of the
// top-left tile of block n reads n unmirrored, the bit-reversed n + 1
// mirrored left to right, n + 16 mirrored top to bottom.
class AbilityEffects : public Abilities {
 protected:
  void SetUp() override {
    Abilities::SetUp();
    prequel_.assign(kVrlImageBytes, 0);
    auto tiles = [this](uint32_t markers, int count) {
      prequel_[markers] = 0x00;      // a blank tile
      prequel_[markers + 1] = 0x01;  // the end
      for (int n = 0; n < count; n++) {
        uint8_t *t = &prequel_[markers + 2 + 32 * uint32_t(n)];
        for (int r = 0; r < 8; r++) {
          const bool marked = r == 0 || r == 7;
          t[2 * r] = uint8_t(marked ? ~n : 0xFF);
          t[2 * r + 1] = uint8_t(marked ? n : 0x00);
        }
      }
    };
    tiles(0x11D019, 128);
    for (int n = 0; n < 128; n++)  // the second fire stream: tiles 128 on
      for (int r = 0; r < 8; r++) {
        uint8_t *t = &prequel_[0x11E01E + 32 * uint32_t(n)];
        const bool marked = r == 0 || r == 7;
        t[2 * r] = uint8_t(marked ? ~(128 + n) : 0xFF);
        t[2 * r + 1] = uint8_t(marked ? 128 + n : 0x00);
      }
    prequel_[0x11E01C] = 0x00;
    prequel_[0x11E01D] = 0x01;
    tiles(0x08FD36, 64);
    VrlRomForTests(prequel_.data());
    extra_characters::g_state.art_ready = true;
    std::memset(extra_characters::g_state.archive, 0xFF, sizeof extra_characters::g_state.archive);
    g_ppu->obsel = 0;
    PluginConsole::set_ram16(0x1D3B, 16);  // scrolled 16 right and 8 down
    PluginConsole::set_ram16(0x1D3D, 8);
  }
  struct Sprite {
    int entry, x, y, value, priority;
    bool operator==(const Sprite &o) const {
      return entry == o.entry && x == o.x && y == o.y && value == o.value && priority == o.priority;
    }
  };
  // One frame's effects: the entries drawn, newest entry first.
  static std::vector<Sprite> Draw() {
    namespace xc = extra_characters;
    for (int n = 0; n < 128; n++) g_ppu->oam[2 * n] = 0xE000, g_ppu->oam[2 * n + 1] = 0;
    std::memset(g_ppu->high_oam, 0, sizeof g_ppu->high_oam);
    DrawEffectsOnAFreshFrame();
    std::vector<Sprite> drawn;
    for (int n = 127; n >= 0; n--) {
      if ((g_ppu->oam[2 * n] >> 12) == 0xE) continue;
      const uint16_t w1 = g_ppu->oam[2 * n + 1];
      const uint32_t tile = w1 & 0x1FF;
      // Name base 0; the second table (tiles $100 on) 4096 words further.
      const uint16_t row0 = g_ppu->vram[((tile & 0x100) ? 4096u : 0u) + (tile & 0xFF) * 16u];
      if (row0 != 0xFFFF) {
        EXPECT_EQ((row0 & 0xFF) ^ (row0 >> 8), 0xFF) << n;  // prequel art: colour 1 or 2
      }
      drawn.push_back({n, g_ppu->oam[2 * n] & 0xFF, g_ppu->oam[2 * n] >> 8, row0 >> 8, w1 >> 12 & 3});
    }
    xc::restore_blocks(g_ppu);
    xc::g_frame = xc::Frame{};
    return drawn;
  }
  static void Ability(int s, uint8_t kind, uint16_t t, uint8_t direction) {
    PluginConsole::set_ram(Rec(s, 4), kind);
    PluginConsole::set_ram16(Rec(s, 5), t);
    PluginConsole::set_ram(Rec(s, 7), direction);
  }
  static int Reversed(int v) {
    int r = 0;
    for (int b = 0; b < 8; b++) r |= (v >> b & 1) << (7 - b);
    return r;
  }
  std::vector<uint8_t> prequel_;
};

// The laser's point is the length + 14 ahead of the seat at (112, 96); the
// block sits 8 up and left of it less the scroll (16, 8): block 130 mirrored
// left to right facing left, 132 mirrored top to bottom facing up.
TEST_F(AbilityEffects, TheLaserIsDrawnAtItsPointAndTurnedWithTheSeat) {
  PluginConsole::set_ram16(Rec(0, 8), 30);
  Ability(0, 5, 48, 2);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 68 - 24, 80, Reversed(3), 3}}));
  Ability(0, 5, 60, 3);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 88, 52 - 16, 20, 3}}));
  Ability(0, 5, 60, 0);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 112 + 44 - 24, 80, 2, 3}}));
  Ability(0, 5, 47, 0);  // before frame 48
  EXPECT_TRUE(Draw().empty());
  Ability(0, 5, 60, 0);
  PluginConsole::set_ram(Rec(0, 13), 2);  // done
  EXPECT_TRUE(Draw().empty());
}

// The beam: one block per cell ahead, each cell's corner less the scroll and
// 8; the fire row by frame (frame 72: row 6, frame 68: row 2); the end piece
// last, mirrored top to bottom facing down.
TEST_F(AbilityEffects, TheBeamFillsItsCellsAndEndsInItsEndPiece) {
  PluginConsole::set_ram(Rec(0, 27), 2);
  Ability(0, 6, 72, 0);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 128 - 24, 80, 6 * 16 + 10, 2}, {126, 144 - 24, 80, 6 * 16 + 6, 2}}));
  PluginConsole::set_ram(Rec(0, 27), 1);
  Ability(0, 6, 68, 1);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 112 - 24, 112 - 16, 2 * 16 + 0 + 16, 2}}));
  Ability(0, 6, 83, 1);
  EXPECT_TRUE(Draw().empty());
  PluginConsole::set_ram(Rec(0, 27), 0);
  Ability(0, 6, 70, 1);
  EXPECT_TRUE(Draw().empty());
}

// The fire trail: each live slot's cell by its age (age 3: row 4, age 16:
// row 2), a tail piece in the cell behind, mirrored left to right facing
// right; a slot of age 0 draws nothing.
TEST_F(AbilityEffects, TheTrailBurnsByAgeWithItsTails) {
  Ability(0, 4, 20, 0);
  uint32_t trail = Rec(0, 18);
  for (uint8_t v : {0x64, 3, 1, 0x65, 0, 1, 0x22, 16, 0}) PluginConsole::set_ram(trail++, v);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 64 - 24, 96 - 16, 4 * 16 + 10, 2},
                                         {126, 48 - 24, 96 - 16, Reversed(4 * 16 + 6 + 1), 2},
                                         {125, 32 - 24, 32 - 16, 2 * 16 + 10, 2}}));
}

// The fire rows by age and by frame: a trail's cell of age 1 to 16 burns in
// row 2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 6, 6, 4, 4, 2, 2; the beam of frames 68 to
// 82 in row 2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 6, 6, 4, 4, 2.
TEST_F(AbilityEffects, TheFireRowsFollowTheTrailsAgeAndTheBeamsFrame) {
  const int trail_rows[16] = {2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 6, 6, 4, 4, 2, 2};
  for (int age = 0; age <= 17; age++) {
    Ability(0, 4, 20, 0);
    uint32_t trail = Rec(0, 18);
    for (int v : {0x64, age, 0, 0, 0, 0, 0, 0, 0}) PluginConsole::set_ram(trail++, uint8_t(v));
    if (age == 0 || age == 17) {
      EXPECT_TRUE(Draw().empty()) << "age " << age;
      continue;
    }
    EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 64 - 24, 96 - 16, trail_rows[age - 1] * 16 + 10, 2}})) << "age " << age;
  }
  const int beam_rows[15] = {2, 2, 4, 4, 6, 6, 8, 8, 8, 8, 6, 6, 4, 4, 2};
  PluginConsole::set_ram(Rec(0, 27), 1);
  for (uint16_t t = 67; t <= 83; t++) {
    Ability(0, 6, t, 0);
    if (t < 68 || t > 82) {
      EXPECT_TRUE(Draw().empty()) << "frame " << t;
      continue;
    }
    EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 128 - 24, 80, beam_rows[t - 68] * 16 + 6, 2}})) << "frame " << t;
  }
}

// The projectile: the game's own extra's throwing frame, flying only, at the
// distance ahead less the scroll and 6 up; its 16x16 piece at (-8, -16) of
// the frame, in colour 15.
TEST_F(AbilityEffects, TheProjectileFliesAhead) {
  Ability(0, 1, 10, 1);
  PluginConsole::set_ram16(Rec(0, 8), 20);
  EXPECT_TRUE(Draw().empty());  // not flying yet
  PluginConsole::set_ram(Rec(0, 13), 4);
  EXPECT_EQ(Draw(), (std::vector<Sprite>{{127, 96 - 8, 102 - 16, 0xFF, 3}}));
}
