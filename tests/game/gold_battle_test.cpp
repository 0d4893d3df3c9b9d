// The gold battle through the kit: the ROM patch (count, script entries, the
// 256-byte block) and its undo with the settings limit, the PC hook's records
// and the equipment hand-over order, the drop call's NOP window on a guest
// run, and the "GLD1" block.
#include <gtest/gtest.h>

#include "game/glue/plugin_hooks.h"
#include "game/gold_battle/gold_battle.h"
#include "runtime/services/game_services.h"
#include "tests/game/plugin_sites.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;
using namespace gold_battle;

// The game's addresses and the block's size, spelled here as the game and the
// block have them (they hide the plug-in's own names of the same meaning).
constexpr uint32_t kBlockSize = 35;
constexpr uint32_t kCount = 0xC048C4, kLeft = 0xC69175, kRight = 0xC692D8, kSpace = 0xC73000, kDrop = 0xC436E8;
constexpr uint32_t kAtClear = 0xC42A3C, kAtRecord = 0xC4365A, kAtBeaten = 0xC43791, kAtDrop = 0xC436E6,
                   kAtDropDone = 0xC436EB, kAtHandOver = 0xC42B37;
constexpr uint32_t kSetting = 0x625D, kLimit = 0x6245, kArena = 0x625A;
constexpr uint32_t kEquipment[5] = {0x4EBD, 0x17CA, 0x15EA, 0x15D2, 0x4ED5};

class GoldBattle : public ::testing::Test {
 protected:
  void SetUp() override { Start(kit::PluginImage().plant(kGoldBattleSites)); }
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image);
    ASSERT_TRUE(console_->loaded());
    register_gold_battle();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.gold.battle"}); }
  // Installed, in battle with the hyper setting on.
  void Hyper() {
    Enable();
    GoldBattleBeforeFrame();
    ASSERT_TRUE(GoldBattleInstalled());
    PluginConsole::set_ram(kSetting, 0x40);
    PluginConsole::set_ram(0x1D1A, 1);
    PluginConsole::set_ram(0x1031, 0x74);
  }
  static void As(uint8_t seat, uint32_t pc) {
    PluginConsole::set_ram(0x8D, seat);
    kit::arrive_pc(pc);
  }
  static void Equip(int seat, uint8_t base) {
    for (int i = 0; i < 5; i++) PluginConsole::set_ram(kEquipment[i] + seat, uint8_t(base + i));
  }
  static std::vector<uint8_t> Equipment(int seat) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 5; i++) out.push_back(PluginConsole::ram(kEquipment[i] + seat));
    return out;
  }
  static std::vector<uint8_t> Rom(uint32_t at, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; i++) out.push_back(PluginConsole::rom(at + uint32_t(i)));
    return out;
  }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(GoldBattle, PatchesTheSettingsAndPutsThemBackWithTheLimit) {
  EXPECT_TRUE(mods_.has_plugin("tindral.gold.battle"));
  struct Case {
    uint8_t limit_at_install, limit_at_reset, want;
  };
  for (const Case &c : {Case{10, 13, 10}, Case{13, 13, 13}, Case{10, 7, 7}}) {
    mods_.run_resets();
    PluginConsole::set_ram(kLimit, c.limit_at_install);
    Enable();
    GoldBattleBeforeFrame();
    ASSERT_TRUE(GoldBattleInstalled());
    EXPECT_EQ(PluginConsole::ram(kLimit), 13);
    EXPECT_EQ(PluginConsole::rom(kCount), 13);
    EXPECT_EQ(Rom(kLeft, 6), (std::vector<uint8_t>{0x24, 0x80, 0x30, 0xC7, 0x45, 0x35}));
    EXPECT_EQ(Rom(kRight, 6), (std::vector<uint8_t>{0x24, 0x00, 0x30, 0xC7, 0x45, 0x60}));
    EXPECT_EQ(Rom(kSpace, 11), (std::vector<uint8_t>{0x5D, 0x5D, 0x62, 0x6D, 0x58, 0x86, 0x00, 0x49, 0x02, 0x45, 0x18}));
    EXPECT_EQ(Rom(kSpace + 0xA0, 4), (std::vector<uint8_t>{0x11, 0x45, 0x22, 0xFF}));
    EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37}));  // not changed at installation
    EXPECT_NE(g_interp_bridge_pc_hook, nullptr);
    PluginConsole::set_ram(kLimit, c.limit_at_reset);
    tnd::run_resets();
    EXPECT_EQ(PluginConsole::ram(kLimit), c.want) << int(c.limit_at_install) << " " << int(c.limit_at_reset);
    EXPECT_EQ(PluginConsole::rom(kCount), 10);
    EXPECT_EQ(Rom(kLeft, 6), (std::vector<uint8_t>{0x5D, 0x5D, 0x62, 0x6D, 0x10, 0x8A}));
    EXPECT_EQ(Rom(kSpace + 0x80, 1), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(g_interp_bridge_pc_hook, nullptr);
  }
}

TEST_F(GoldBattle, OtherBytesAtASiteLeaveTheGameAlone) {
  for (auto [at, byte] : {std::pair{kCount, uint8_t(11)}, {kDrop + 2, uint8_t(0x38)}, {kSpace + 255, uint8_t(0)}}) {
    mods_.run_resets();
    Start(kit::PluginImage().plant(kGoldBattleSites).plant(at, {byte}));
    PluginConsole::set_ram(kLimit, 10);
    Enable();
    GoldBattleBeforeFrame();
    EXPECT_FALSE(GoldBattleInstalled());
    EXPECT_EQ(PluginConsole::ram(kLimit), 10);
    EXPECT_EQ(PluginConsole::rom(kLeft + 4), 0x10);
    PluginConsole::set_ram(kSetting, 0x40);
    EXPECT_FALSE(GoldBattleHyper());
  }
}

TEST_F(GoldBattle, HyperAndArenaAnswerOnlyWhileInstalled) {
  PluginConsole::set_ram(kSetting, 0x40);
  EXPECT_FALSE(GoldBattleHyper());
  Enable();
  EXPECT_FALSE(GoldBattleHyper());  // not installed yet
  GoldBattleBeforeFrame();
  EXPECT_TRUE(GoldBattleHyper());
  PluginConsole::set_ram(kSetting, 0xBF);
  EXPECT_FALSE(GoldBattleHyper());
  PluginConsole::set_ram(0x1031, 4);
  PluginConsole::set_ram(kArena, 7);
  for (auto [p, want] : {std::pair{0xC6A1ACu, 7}, {0xC6A33Cu, 7}, {0xC6A1ABu, 0}, {0xC6A33Du, 0}}) {
    PluginConsole::set_ram(0x0C90, uint8_t(p));
    PluginConsole::set_ram(0x0CB8, uint8_t(p >> 8));
    PluginConsole::set_ram(0x0CE0, uint8_t(p >> 16));
    EXPECT_EQ(GoldBattleArena(), want) << std::hex << p;
  }
}

TEST_F(GoldBattle, TheWinnerGetsTheBeatenSeatsEquipmentLowerSeatFirst) {
  Hyper();
  Equip(1, 0x10);
  Equip(3, 0x30);
  As(1, kAtRecord);
  As(3, kAtRecord);
  Equip(1, 0);
  Equip(3, 0);
  PluginConsole::set_ram(0xA1, 0);  // both beaten by seat 0
  As(3, kAtBeaten);
  As(1, kAtBeaten);
  EXPECT_EQ(records().victims[1], 1);
  EXPECT_EQ(records().victims[3], 1);
  Equip(0, 0x00);
  As(0, kAtHandOver);
  EXPECT_EQ(Equipment(0), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
  As(0, kAtHandOver);
  EXPECT_EQ(Equipment(0), (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33, 0x34}));
  Equip(0, 0x77);
  As(0, kAtHandOver);  // nothing left to hand over
  EXPECT_EQ(Equipment(0), (std::vector<uint8_t>{0x77, 0x78, 0x79, 0x7A, 0x7B}));
  // Beaten by itself or by something that is not a seat: no record.
  for (uint8_t k : {uint8_t(2), uint8_t(5), uint8_t(0xFF)}) {
    PluginConsole::set_ram(0xA1, k);
    As(2, kAtBeaten);
    EXPECT_EQ(records().victims[2], 0) << int(k);
  }
  // The stage start clears a seat's records.
  PluginConsole::set_ram(0xA1, 4);
  As(2, kAtBeaten);
  EXPECT_EQ(records().victims[2], 5);
  As(2, kAtClear);
  EXPECT_EQ(records().victims[2], 0);
}

TEST_F(GoldBattle, WithoutTheSettingOrOutsideBattleTheHookChangesNothing) {
  Hyper();
  for (int variant = 0; variant < 3; variant++) {
    PluginConsole::set_ram(kSetting, variant == 0 ? 0 : 0x40);
    PluginConsole::set_ram(0x1D1A, variant == 1 ? 0 : 1);
    PluginConsole::set_ram(0xA1, 0);
    As(variant == 2 ? 5 : 1, kAtBeaten);  // 5: not a seat
    As(variant == 2 ? 5 : 1, kAtDrop);
    EXPECT_EQ(records().victims[1], 0) << variant;
    EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37})) << variant;
  }
  // Outside battle, or on the stage-select screen, the frame empties the records.
  PluginConsole::set_ram(kSetting, 0x40);
  PluginConsole::set_ram(0x1D1A, 1);
  As(1, kAtBeaten);
  ASSERT_EQ(records().victims[1], 1);
  PluginConsole::set_ram(0x1031, 4);
  GoldBattleBeforeFrame();
  EXPECT_EQ(records().victims[1], 0);
}

int g_previous = 0;
void Previous(uint32_t, uint8_t, uint8_t) { g_previous++; }

TEST_F(GoldBattle, TheDropCallIsSkippedOnlyBetweenItsTwoPassesOnAGuestRun) {
#ifndef TINDRAL_GOLD_BATTLE_GUEST
  GTEST_SKIP() << "ca65 is not installed";
#else
  kit::GuestRom rom(TINDRAL_GOLD_BATTLE_GUEST);
  ASSERT_TRUE(rom.ok());
  for (bool enabled : {true, false}) {
    mods_.run_resets();
    Start(rom.image());
    g_interp_bridge_pc_hook = Previous;
    g_previous = 0;
    if (enabled) Enable();
    GoldBattleBeforeFrame();
    ASSERT_EQ(GoldBattleInstalled(), enabled);
    console_->run(1);
    // Seat 1 was beaten by seat 0: its drop skipped; seat 2's runs.
    EXPECT_EQ(PluginConsole::ram(0x0230), enabled ? 1 : 2) << enabled;
    EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37}));
    EXPECT_FALSE(records().drop_suppressed);
    if (enabled) {
      EXPECT_GT(g_previous, 20);  // the hook chained before it saw every instruction
    }
    mods_.run_resets();
    g_interp_bridge_pc_hook = nullptr;
  }
#endif
}

TEST_F(GoldBattle, ASnapshotInTheWindowLoadsWithTheCallReplaced) {
  Hyper();
  PluginConsole::set_ram(0xA1, 0);
  Equip(1, 0x40);
  As(1, kAtRecord);
  As(1, kAtBeaten);
  As(1, kAtDrop);
  ASSERT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0xEA, 0xEA, 0xEA}));
  const std::vector<uint8_t> block = kit::save_block(GoldBattleSave);
  ASSERT_EQ(block.size(), kBlockSize);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "GLD1");
  EXPECT_EQ(block[4 + 1], 1);
  EXPECT_EQ(block[9 + 5], 0x40);
  EXPECT_EQ(block[34], 1);
  As(1, kAtDropDone);
  ASSERT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37}));
  ASSERT_TRUE(kit::load_block(GoldBattleLoad, block));
  EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0xEA, 0xEA, 0xEA}));
  EXPECT_EQ(records().victims[1], 1);
  // A snapshot without the block puts the call back and leaves no records.
  ASSERT_TRUE(kit::load_block(GoldBattleLoad, {}));
  EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37}));
  EXPECT_EQ(records().victims[1], 0);
  // Out of range: a wrong tag, a seat its own victim, a victim above 5, a flag of 2.
  for (auto [at, value] : {std::pair{size_t(0), uint8_t('g')}, {size_t(4 + 2), uint8_t(3)}, {size_t(4), uint8_t(6)},
                           {size_t(34), uint8_t(2)}}) {
    std::vector<uint8_t> copy = block;
    copy[at] = value;
    EXPECT_FALSE(kit::load_block(GoldBattleLoad, copy)) << at;
    EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37})) << at;
  }
  // A reset in the window puts the call back too.
  ASSERT_TRUE(kit::load_block(GoldBattleLoad, block));
  tnd::run_resets();
  EXPECT_EQ(Rom(kDrop, 3), (std::vector<uint8_t>{0x20, 0xCD, 0x37}));
}

}  // namespace
