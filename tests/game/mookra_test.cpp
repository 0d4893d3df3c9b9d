// The mount improvements through the kit: the ROM patch and its undo, the
// eleven hook addresses (dash, knock-back, holds, bomb pushes and chains) on
// arrivals and on a guest run of stub routines, the frame timers, and the
// "MKR1" block's checks.
#include <gtest/gtest.h>

#include <cstring>

#include "game/glue/plugin_hooks.h"
#include "game/mookra/mookra.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
using namespace mookra;

// The game's addresses and the block's size, spelled here as the game and the
// block have them (they hide the plug-in's own names of the same meaning).
constexpr int kActors = 24;
constexpr size_t kBlockSize = 228;
constexpr uint32_t kLimitA = 0xC45150, kLimitB = 0xC45158, kSpace = 0xC45B80;
constexpr uint32_t kStubProjectile = 0xC45BA0, kStubCollision = 0xC45BC0;
constexpr uint32_t kHookCell = 0xC45560, kHookCellCheck = 0xC45563, kHookActorEnd = 0xC42266,
                   kHookLaunch = 0xC457B4, kHookProjectile = 0xC45973, kHookCollision = 0xC52182, kHookPad = 0xC00AF9,
                   kHookPose = 0xC43180;
constexpr uint32_t kCellSkip = 0xC45576;

class Mookra : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage().plant(kMookraSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_mookras();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.mookra.improvements"}); }
  // Installed, with a battle in play: seats 0 and 1 riding (mounts are
  // actors 2 and 3: two players), every other actor absent.
  void Battle() {
    Enable();
    MookraBeforeFrame();
    ASSERT_TRUE(MookraInstalled());
    PluginConsole::set_ram(0x0AEE, 1);
    PluginConsole::set_ram(0x1D1A, 1);
    PluginConsole::set_ram(0x1CBF, 2);
    for (int j = 0; j < kActors; j++) PluginConsole::set_ram(0x17FA + j, 0xFF);
    for (int j = 0; j < 4; j++) PluginConsole::set_ram(0x17FA + j, uint8_t(2 * j));
    Ride(0, 6, 1);
    Ride(1, 3, 2);
  }
  static void Ride(int seat, uint8_t kind, uint8_t facing) {
    PluginConsole::set_ram(0x1782 + seat, 0x80);
    PluginConsole::set_ram(0x16C2 + seat + 2, kind);
    PluginConsole::set_ram(0x1632 + seat, facing);
  }
  static void Place(int j, int x, int y, uint8_t object) {
    PluginConsole::set_ram(0x17FA + j, object);
    PluginConsole::set_ram(0x182A + j, uint8_t(x));
    PluginConsole::set_ram(0x1842 + j, uint8_t(x >> 8));
    PluginConsole::set_ram(0x1872 + j, uint8_t(y));
    PluginConsole::set_ram(0x188A + j, uint8_t(y >> 8));
    PluginConsole::set_ram(0x16AA + j, uint8_t(((y + 8) / 16) * 16 + (x + 8) / 16));
  }
  static int X(int j) { return PluginConsole::ram(0x182A + j) | PluginConsole::ram(0x1842 + j) << 8; }
  static kit::Arrival At(uint32_t pc, CpuState *cpu) { return kit::arrive(pc, cpu); }
  // One frame as the glue runs it, with the pad step in the middle.
  static bool Frame() {
    MookraBeforeFrame();
    CpuState cpu = kit::cpu_state();
    const bool redirected = At(kHookPad, &cpu).redirected;
    MookraAfterFrame();
    return redirected;
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(Mookra, InstallsItsPatchAndHooksAndPutsTheRomBackOnReset) {
  EXPECT_TRUE(mods_.has_plugin("tindral.mookra.improvements"));
  MookraBeforeFrame();  // off: nothing
  EXPECT_FALSE(MookraInstalled());
  EXPECT_EQ(PluginConsole::rom(kLimitA), 5);
  Enable();
  MookraBeforeFrame();
  ASSERT_TRUE(MookraInstalled());
  EXPECT_EQ(kit::hook_count(), 11);
  EXPECT_EQ(PluginConsole::rom(kLimitA), 6);
  EXPECT_EQ(PluginConsole::rom(kLimitB), 6);
  // The five stubs' first and last bytes, $FF between them.
  for (auto [at, first, last] : {std::tuple{0xC45B80u, 0xDA, 0x60}, {0xC45BA0u, 0xDA, 0xC4}, {0xC45BC0u, 0xDA, 0xC5},
                                 {0xC45BE0u, 0xDA, 0xC5}, {0xC45C00u, 0x08, 0x6B}}) {
    EXPECT_EQ(PluginConsole::rom(at), first) << std::hex << at;
    const uint32_t length = at == 0xC45B80 ? 23 : at == 0xC45BE0 ? 28 : at == 0xC45C00 ? 24 : 26;
    EXPECT_EQ(PluginConsole::rom(at + length - 1), last) << std::hex << at;
    EXPECT_EQ(PluginConsole::rom(at + length), 0xFF) << std::hex << at;
  }
  EXPECT_EQ(PluginConsole::rom(0xC45C00 + 7), 0x35);  // the start sound
  tnd::run_resets();  // a console reset: patch off, the next frame installs again
  EXPECT_FALSE(MookraInstalled());
  EXPECT_EQ(PluginConsole::rom(kLimitA), 5);
  for (uint32_t i = 0; i < 160; i++) ASSERT_EQ(PluginConsole::rom(kSpace + i), 0xFF) << i;
  MookraBeforeFrame();
  EXPECT_TRUE(MookraInstalled());
  EXPECT_EQ(kit::hook_count(), 11);  // the same hooks, not a second set
}

TEST_F(Mookra, OtherBytesAtAnySiteLeaveTheGameUnchanged) {
  for (auto [at, byte] : {std::pair{kLimitA, uint8_t(4)}, {kLimitB, uint8_t(6)}, {kSpace + 159, uint8_t(0)}}) {
    mods_.run_resets();
    Start(kit::PluginImage().plant(kMookraSites).plant(at, {byte}));
    Enable();
    for (int i = 0; i < 3; i++) MookraBeforeFrame();
    EXPECT_FALSE(MookraInstalled()) << std::hex << at;
    EXPECT_EQ(PluginConsole::rom(kLimitA), at == kLimitA ? 4 : 5);
    EXPECT_EQ(PluginConsole::rom(kSpace), 0xFF);
    EXPECT_EQ(kit::hook_count(), 0);
  }
}

void Dummy(CpuState *, uint32_t) {}

TEST_F(Mookra, AFullHookTableTakesThePatchBackUntilThereIsRoom) {
  Enable();
  for (uint32_t i = 0; i < kPreOpcodeHookCapacity - 5; i++)
    ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0xC10000 + i, Dummy));
  MookraBeforeFrame();
  EXPECT_FALSE(MookraInstalled());
  EXPECT_EQ(PluginConsole::rom(kLimitA), 5);
  EXPECT_EQ(PluginConsole::rom(kSpace), 0xFF);
  for (uint32_t i = 0; i < 10; i++) interp_bridge_remove_pre_opcode_hook(0xC10000 + i, Dummy);
  MookraBeforeFrame();
  EXPECT_TRUE(MookraInstalled());
  EXPECT_EQ(PluginConsole::rom(kLimitA), 6);
}

TEST_F(Mookra, ADashRunsThirtyFramesAndTheNextStartsThirtySixFramesAfterTheLast) {
  Battle();
  PluginConsole::set_ram(0x36, 4);  // the dash button, held throughout
  std::vector<int> starts;
  int dashing = 0;
  for (int f = 0; f < 80; f++) {
    PluginConsole::set_ram(0x36, 4);
    PluginConsole::set_ram(0x31, 0);
    if (Frame()) starts.push_back(f);
    if (state().dash_timer[0]) dashing++;
    if (f == 0) {
      EXPECT_EQ(PluginConsole::ram(0x31), 1);  // forced to the dash direction (right)
      EXPECT_EQ(PluginConsole::ram(0x36) & 4, 0);  // the button is taken
      EXPECT_EQ(PluginConsole::ram(0x15A2) & 4, 4);
      EXPECT_EQ(PluginConsole::ram(0x170A), 2);
    }
  }
  EXPECT_EQ(starts, (std::vector<int>{0, 36, 72}));
  // Frames 0..29, 36..65 and 72..79 (counted after each frame's countdown).
  EXPECT_EQ(dashing, 29 + 29 + 8);
}

TEST_F(Mookra, ADashKnocksOneVictimBackTwoPixelsForFifteenFrames) {
  struct Case {
    bool battle;
    int victim;          // the actor ahead
    uint16_t held;       // its hold afterwards
  };
  for (const Case &c : {Case{true, 1, 0}, Case{false, 6, 30 - 1}}) {
    mods_.run_resets();
    Start(kit::PluginImage().plant(kMookraSites));
    Battle();
    if (!c.battle) {
      PluginConsole::set_ram(0x1D1A, 0);
      PluginConsole::set_ram(0x1031, 13);
      PluginConsole::set_ram(0x1D25, 1);  // seat 0 plays
    }
    Place(0, 64, 64, 0);
    Place(c.victim, 74, 64, 20);
    Place(c.battle ? 4 : 7, 70, 66, 24);  // also ahead, but the dash has its victim already
    PluginConsole::set_ram16(0x055F + 20, 100);
    PluginConsole::set_ram(0x36, 4);
    Frame();  // the dash starts
    Frame();  // the victim is hit
    const int other = c.battle ? 4 : 7;
    EXPECT_EQ(state().knock_timer[c.victim], 15) << c.battle;
    EXPECT_EQ(state().knock_timer[other], 0) << c.battle;
    EXPECT_EQ(state().dash_timer[0], 15);
    EXPECT_EQ(state().hold_timer[c.victim], c.held) << c.battle;
    CpuState cpu = kit::cpu_state();
    At(kHookPad, &cpu);
    EXPECT_EQ(PluginConsole::ram(0x31), 0);  // after a hit the rider stands
    for (int f = 0; f < 20; f++) Frame();
    EXPECT_EQ(X(c.victim), 74 + 30) << c.battle;
    EXPECT_EQ(PluginConsole::ram16(0x055F + 20), 130);
    EXPECT_EQ(state().dash_timer[0], 0);
  }
}

TEST_F(Mookra, AKnockBackStopsAtABlockedCellOrTheFieldsEdge) {
  Battle();
  Place(0, 64, 64, 0);
  Place(1, 74, 64, 2);
  PluginConsole::set_ram(0x1052 + 0x46, 0x08);  // terrain two cells on
  PluginConsole::set_ram(0x36, 4);
  Frame();
  Frame();
  for (int f = 0; f < 20; f++) Frame();
  // Lead point 8 px ahead: the first step whose lead lies in cell $46 (x + 8 + 8 >= 96) stops it.
  EXPECT_EQ(X(1), 80);
}

TEST_F(Mookra, ACellActionHoldsEnemiesThereInTheNormalGameOnly) {
  for (bool battle : {false, true}) {
    mods_.run_resets();
    Start(kit::PluginImage().plant(kMookraSites));
    Battle();
    Ride(0, 0, 1);
    PluginConsole::set_ram(0x1D1A, battle ? 1 : 0);
    PluginConsole::set_ram(0x1031, 13);
    PluginConsole::set_ram(0x1D25, 1);
    Place(6, 40, 40, 30);
    Place(7, 90, 40, 32);
    PluginConsole::set_ram(0x0800 + 30, 0x5A);
    const uint8_t cell = PluginConsole::ram(0x16AA + 6);
    CpuState cpu = kit::cpu_state({.a = cell, .c = 1});
    EXPECT_FALSE(At(kHookCell, &cpu).redirected);
    kit::Arrival check = At(kHookCellCheck, &cpu);
    EXPECT_EQ(state().hold_timer[6], battle ? 0 : 180) << battle;
    EXPECT_EQ(state().hold_timer[7], 0);
    EXPECT_EQ(check.redirected, !battle);
    if (!battle) {
      EXPECT_EQ(check.target, kCellSkip);
      EXPECT_EQ(state().hold_restore[6], 0x5A);
      // A second hold keeps the first saved byte; its end restores it.
      PluginConsole::set_ram(0x0800 + 30, 0x11);
      At(kHookCell, &cpu);
      EXPECT_EQ(state().hold_restore[6], 0x5A);
      for (int f = 0; f < 180; f++) MookraAfterFrame();
      EXPECT_EQ(state().hold_timer[6], 0);
      EXPECT_EQ(PluginConsole::ram(0x0800 + 30), 0x5A);
      // Without carry the game's own path runs.
      At(kHookCell, &cpu);
      CpuState clear = kit::cpu_state({.a = cell, .c = 0});
      EXPECT_FALSE(At(kHookCellCheck, &clear).redirected);
      // The game ending the actor at $C4:2266 ends the hold without restore.
      PluginConsole::set_ram(0x0800 + 30, 0x22);
      CpuState end = kit::cpu_state({.x = 6});
      At(kHookActorEnd, &end);
      EXPECT_EQ(state().hold_timer[6], 0);
      MookraAfterFrame();
      EXPECT_EQ(PluginConsole::ram(0x0800 + 30), 0x22);
    }
  }
}

TEST_F(Mookra, TheDashPoseAlternatesWhileDashing) {
  Battle();
  PluginConsole::set_ram(0x36, 4);
  Frame();  // dash_timer 29 after the frame
  std::string poses;
  for (int f = 0; f < 6; f++) {
    CpuState cpu = kit::cpu_state({.a = 0x7700, .x = 0, .z = 1});
    At(kHookPose, &cpu);
    poses += char('0' + (cpu.a & 0xFF));
    EXPECT_EQ(cpu.a >> 8, 0x77);
    EXPECT_EQ(cpu.flag_z, 0);
    MookraAfterFrame();
  }
  EXPECT_EQ(poses, "222112");  // timers 29..24: 1 where timer mod 5 is 0 or 1
  CpuState other = kit::cpu_state({.a = 0x0009, .x = 1});
  At(kHookPose, &other);
  EXPECT_EQ(other.a, 9);
}

TEST_F(Mookra, ProjectilesAndRollingBombsPassThePushOn) {
  Battle();
  // Seat 1 launches projectile 3.
  PluginConsole::set_ram(0x8D, 1);
  CpuState launch = kit::cpu_state({.a = 0x0006, .x = 3});
  At(kHookLaunch, &launch);
  EXPECT_EQ(state().projectile_owner[3], 2);
  EXPECT_EQ(launch.a, 6);  // no chain pending: A untouched
  // It lands on resting bomb 4 in cell $52, flying down.
  PluginConsole::set_ram(0x0E40 + 4, 1);
  PluginConsole::set_ram(0x0E7C + 4, 0x52);
  PluginConsole::set_ram(0x0073, 3);
  PluginConsole::set_ram(0x0C87 + 3, 4);
  CpuState land = kit::cpu_state({.x = 0x52});
  kit::Arrival a = At(kHookProjectile, &land);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kStubProjectile);
  EXPECT_EQ(state().bomb_owner[4], 2);
  EXPECT_EQ(PluginConsole::rom(kStubProjectile + 7), 0x42);  // one cell up from $52
  EXPECT_EQ(PluginConsole::rom(kStubProjectile + 11), 2);
  // Rolling down, bomb 4 runs into resting bomb 5 in cell $62.
  PluginConsole::set_ram(0x0E90 + 4, 0x12);
  PluginConsole::set_ram(0x0E40 + 5, 1);
  PluginConsole::set_ram(0x0E7C + 5, 0x62);
  CpuState roll = kit::cpu_state({.a = 0x62, .x = 4});
  a = At(kHookCollision, &roll);
  EXPECT_TRUE(a.redirected);
  EXPECT_EQ(a.target, kStubCollision);
  EXPECT_EQ(state().bomb_owner[5], 2);
  EXPECT_EQ(PluginConsole::rom(kStubCollision + 7), 0x52);
  EXPECT_FALSE(At(kHookCollision, &roll).redirected);  // the stub's return: the game's instruction runs
  EXPECT_TRUE(MookraOwnsBomb(5));
  EXPECT_FALSE(MookraOwnsBomb(20));
  EXPECT_FALSE(MookraOwnsBomb(-1));
  // An unowned bomb, or one in no rolling direction, is the game's business.
  CpuState unowned = kit::cpu_state({.a = 0x62, .x = 6});
  EXPECT_FALSE(At(kHookCollision, &unowned).redirected);
  // The after-frame forgets owners of bombs that are gone or resting again.
  PluginConsole::set_ram(0x0E40 + 5, 0);
  MookraAfterFrame();
  EXPECT_FALSE(MookraOwnsBomb(5));
  EXPECT_TRUE(MookraOwnsBomb(4));
  mods_.run_resets();
  EXPECT_FALSE(MookraOwnsBomb(4));
}

TEST_F(Mookra, AProjectileOfAnActorPastTheSeatsGetsNoOwnerSoEveryStateLoads) {
  Battle();
  PluginConsole::set_ram(0x8D, 10);
  CpuState launch = kit::cpu_state({.x = 7});
  At(kHookLaunch, &launch);
  EXPECT_EQ(state().projectile_owner[7], 0);
  PluginConsole::set_ram(0x8D, 4);
  At(kHookLaunch, &launch);
  EXPECT_EQ(state().projectile_owner[7], 5);
  PluginConsole::set_ram(0x8D, 10);
  At(kHookLaunch, &launch);
  EXPECT_EQ(state().projectile_owner[7], 0);  // a later launch from that slot replaces the owner
  EXPECT_TRUE(kit::load_block(MookraLoad, kit::save_block(MookraSave)));
}

TEST_F(Mookra, OnAGuestRunTheRedirectsReachTheStubsAndComeBack) {
#ifndef TINDRAL_MOOKRA_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_MOOKRA_GUEST);
  ASSERT_TRUE(rom.ok());
  for (bool enabled : {true, false}) {
    mods_.run_resets();
    Start(rom.image());
    if (enabled) Enable();
    MookraBeforeFrame();
    EXPECT_EQ(MookraInstalled(), enabled);
    // Actor 4 (object 8) held, as a snapshot brings it back.
    std::vector<uint8_t> block = kit::save_block(MookraSave);
    block[4 + 2 * 4] = 10;
    block[4 + 48 + 4] = 8;
    ASSERT_TRUE(kit::load_block(MookraLoad, block));
    console_->run(1);
    const auto r = [](uint32_t at) { return PluginConsole::ram(at); };
    if (enabled) {
      EXPECT_EQ(r(0x0210), 0);  // A: the held actor's path instead of the game's
      EXPECT_EQ(PluginConsole::ram16(0x0212), 0x0100);
      EXPECT_EQ(PluginConsole::ram16(0x0214), 0x1234);
      EXPECT_EQ(r(0x0216), 0x35);  // B: the start sound, then the pad step's own return
      EXPECT_EQ(PluginConsole::ram16(0x021C), 0x1111);
      EXPECT_EQ(r(0x31), 1);
      EXPECT_EQ(r(0x021E), 2);  // C: the bomb routine pushes down from the cell above
      EXPECT_EQ(r(0x021F), 0x35);
      EXPECT_EQ(r(0x0220), 0);
      EXPECT_EQ(state().bomb_owner[0], 2);
      EXPECT_EQ(r(0x0222), 0x46);  // D: the projectile routine from the cell, seat 1, direction right
      EXPECT_EQ(r(0x0223), 2);
      EXPECT_EQ(r(0x0224), 1);
      EXPECT_EQ(r(0x0225), 1);
      EXPECT_EQ(state().projectile_owner[3], 2);
      EXPECT_EQ(r(0x8D), 1);
    } else {
      EXPECT_EQ(r(0x0210), 1);
      EXPECT_EQ(r(0x0216), 0);
      EXPECT_EQ(r(0x0220), 1);
      EXPECT_EQ(r(0x0223), 0);
      EXPECT_EQ(r(0x0225), 1);
    }
  }
#endif
}

TEST_F(Mookra, TheBlockRoundTripsAndRefusesOutOfRangeFields) {
  Battle();
  PluginConsole::set_ram(0x36, 4);
  Frame();
  std::vector<uint8_t> block = kit::save_block(MookraSave);
  ASSERT_EQ(block.size(), kBlockSize);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "MKR1");
  EXPECT_EQ(block[4 + 48 + 48], 29);  // dash_timer[0]
  EXPECT_EQ(block[4 + 48 + 48 + 5], 35);  // dash_cooldown[0]
  ASSERT_TRUE(kit::load_block(MookraLoad, block));
  EXPECT_EQ(state().dash_timer[0], 29);
  struct Bad {
    const char *what;
    size_t at;
    uint8_t value;
  };
  const Bad bad[] = {
      {"tag", 3, '2'},
      {"hold 181", 4, 181},
      {"hold object odd", 4 + 48 + 0, 0},  // hold_timer[0] set below with object 0 ... see loop
      {"dash cooldown 37", 4 + 48 + 48 + 5, 37},
      {"dash timer 31", 4 + 48 + 48, 31},
      {"knock 17", 4 + 48 + 48 + 20, 17},
      {"bomb owner 6", 4 + 48 + 48 + 20 + 48, 6},
      {"projectile owner 6", 4 + 48 + 48 + 20 + 48 + 20 + 39, 6},
  };
  for (const Bad &b : bad) {
    std::vector<uint8_t> copy = block;
    copy[b.at] = b.value;
    if (std::strcmp(b.what, "hold object odd") == 0) {
      copy[4] = 5;  // hold_timer[0] = 5 with object 97
      copy[b.at] = 97;
    }
    EXPECT_FALSE(kit::load_block(MookraLoad, copy)) << b.what;
    EXPECT_EQ(state().dash_timer[0], 0) << b.what;  // nothing kept
  }
  // A snapshot without the block loads as an empty state.
  ASSERT_TRUE(kit::load_block(MookraLoad, block));
  EXPECT_TRUE(kit::load_block(MookraLoad, {}));
  EXPECT_EQ(state().dash_timer[0], 0);
}

TEST_F(Mookra, ALoadWhileOffGivesHeldActorsTheirBytesBack) {
  Battle();
  Place(6, 40, 40, 30);
  std::vector<uint8_t> block = kit::save_block(MookraSave);
  block[4 + 2 * 6] = 20;     // hold_timer[6]
  block[4 + 48 + 6] = 30;    // hold_object[6]
  block[4 + 72 + 6] = 0x5A;  // hold_restore[6]
  mods_.run_resets();
  PluginConsole::set_ram(0x0800 + 30, 0x11);
  ASSERT_TRUE(kit::load_block(MookraLoad, block));
  EXPECT_EQ(PluginConsole::ram(0x0800 + 30), 0x5A);
  EXPECT_EQ(state().hold_timer[6], 0);
}

}  // namespace
