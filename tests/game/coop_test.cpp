// Co-op seats through the kit: the title's player menu found by its tiles
// and its count stepping, Start withheld for seats out of play, the "NCP1"
// block's round trip and checks, and the queries.
#include <gtest/gtest.h>

#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"
#include "tests/game/support/plugin_kit.h"

namespace {

using kit::PluginConsole;

class Coop : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(image_);
    ASSERT_TRUE(console_->loaded());
    register_normal_coop();
  }
  void TearDown() override { mods_.run_resets(); }
  void Enable() { mods_.activate({"tindral.normal.coop"}); }
  static void Menu(bool shown = true) {
    kit::PpuFields f;
    f.bgmode = 0x09;
    f.bgsc[2] = 0x41;
    f.vram = {{0x424B, uint16_t(0x2000 | 302)}, {0x424C, 261}, {0x428B, 278}, {0x428C, uint16_t(shown ? 261 : 262)}};
    ASSERT_TRUE(kit::ppu_set(f));
    PluginConsole::set_ram(0x1031, 2);
  }
  // One frame of the plug-in: pad 0 as given.
  static void Frame(uint16_t pad0) {
    kit::set_pad(0, pad0);
    NormalCoopBeforeFrame();
    NormalCoopAfterFrame();
  }
  static void Stage(uint8_t mode, uint32_t count) {
    coop::state().count = count;
    coop::state().active_mask = uint8_t((1u << count) - 1);
    PluginConsole::set_ram(0x1031, mode);
    PluginConsole::set_ram(0x1D1A, 0);
  }

  kit::PluginImage image_;
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(Coop, RegistersItsIdAndIsOffUntilActivated) {
  EXPECT_TRUE(mods_.has_plugin("tindral.normal.coop"));
  Menu();
  Frame(kit::kPadDown);
  EXPECT_FALSE(NormalCoopPlayerMenu());
  EXPECT_EQ(NormalCoopPlayerCount(), 1u);
  PluginConsole::set_ram(0x1D25, 3);
  EXPECT_EQ(NormalCoopPlayerCount(), 2u);  // the game's own two players
}

TEST_F(Coop, PlayerMenuNeedsAllItsTilesAndStepsTheCountWithWrap) {
  Enable();
  Menu(false);
  Frame(0);
  EXPECT_FALSE(NormalCoopPlayerMenu());
  Frame(kit::kPadDown);  // not the menu: nothing steps
  EXPECT_EQ(coop::state().count, 1u);
  Menu();
  Frame(0);
  EXPECT_TRUE(NormalCoopPlayerMenu());
  // Up from 1 wraps to 5; a held button steps once.
  Frame(kit::kPadUp);
  Frame(kit::kPadUp);
  EXPECT_EQ(NormalCoopPlayerCount(), 5u);
  EXPECT_EQ(coop::state().active_mask, 0x1F);
  EXPECT_EQ(PluginConsole::ram(0x1032), 1);
  Frame(0);
  Frame(kit::kPadDown);  // 5 wraps to 1
  EXPECT_EQ(coop::state().count, 1u);
  EXPECT_EQ(coop::state().active_mask, 0x01);
  EXPECT_EQ(PluginConsole::ram(0x1032), 0);
  Frame(0);
  Frame(kit::kPadDown);
  Frame(0);
  Frame(kit::kPadDown);
  EXPECT_EQ(coop::state().count, 3u);
  // Mode 3 shows the count but does not step it.
  PluginConsole::set_ram(0x1031, 3);
  Frame(0);
  Frame(kit::kPadDown);
  EXPECT_EQ(NormalCoopPlayerCount(), 3u);
  // Another mode byte: not the menu, and outside a stage the game's count.
  PluginConsole::set_ram(0x1031, 4);
  Frame(0);
  EXPECT_FALSE(NormalCoopPlayerMenu());
  EXPECT_EQ(NormalCoopPlayerCount(), 1u);
}

TEST_F(Coop, SeatLimitsPerMode) {
  Enable();
  struct Case { uint8_t mode; uint32_t count, limit, in_play; };
  for (const Case c : {Case{13, 5, 5, 5}, Case{103, 5, 4, 4}, Case{105, 5, 4, 4}, Case{106, 5, 3, 3},
                       Case{110, 5, 4, 4}, Case{111, 5, 5, 5}, Case{106, 2, 3, 2}}) {
    Stage(c.mode, c.count);
    EXPECT_EQ(coop::seat_limit(), c.limit) << int(c.mode);
    EXPECT_EQ(coop::seats_in_play(), c.in_play) << int(c.mode);
  }
  Stage(13, 4);
  EXPECT_TRUE(coop::coop_stage());
  PluginConsole::set_ram(0x1D1A, 1);  // the battle game
  EXPECT_FALSE(coop::coop_stage());
  EXPECT_EQ(NormalCoopPlayerCount(), 1u);
}

TEST_F(Coop, StartOfASeatOutOfPlayIsWithheldUntilReleased) {
  Enable();
  Stage(106, 5);  // 3 seats in play
  for (int s = 0; s < 5; s++) {
    PluginConsole::set_ram(0x17FA + s, uint8_t(2 * s));
    PluginConsole::set_ram(0x15A2 + s, 1);
  }
  PluginConsole::set_ram(0x15A2 + 1, 0x80);  // seat 1 is out
  for (int s = 0; s < 5; s++) kit::set_pad(s, kit::kPadStart | kit::kPadB);
  NormalCoopBeforeFrame();
  EXPECT_EQ(kit::pad(0), kit::kPadStart | kit::kPadB);
  EXPECT_EQ(kit::pad(1), kit::kPadB);  // out: cannot pause
  EXPECT_EQ(kit::pad(2), kit::kPadStart | kit::kPadB);
  EXPECT_EQ(kit::pad(3), kit::kPadB);  // beyond the mode's limit
  EXPECT_EQ(kit::pad(4), kit::kPadB);
  EXPECT_EQ(coop::state().rejoin_pressed, 0x1F);
  NormalCoopAfterFrame();
  EXPECT_EQ(kit::pad(1), kit::kPadStart | kit::kPadB);  // the real pad back for the next frame
  // Seat 1 rejoins while still holding Start: withheld until released.
  PluginConsole::set_ram(0x15A2 + 1, 1);
  NormalCoopBeforeFrame();
  EXPECT_EQ(kit::pad(1), kit::kPadB);
  NormalCoopAfterFrame();
  kit::set_pad(1, 0);
  NormalCoopBeforeFrame();
  NormalCoopAfterFrame();
  kit::set_pad(1, kit::kPadStart);
  NormalCoopBeforeFrame();
  EXPECT_EQ(kit::pad(1), kit::kPadStart);
  NormalCoopAfterFrame();
  // With two seats nothing is withheld.
  Stage(13, 2);
  PluginConsole::set_ram(0x15A2 + 1, 0x80);
  kit::set_pad(1, 0);
  NormalCoopBeforeFrame();
  kit::set_pad(1, kit::kPadStart);
  NormalCoopBeforeFrame();
  EXPECT_EQ(kit::pad(1), kit::kPadStart);
}

TEST_F(Coop, SaveBlockRoundTripsAndIsChecked) {
  Enable();
  coop::State &st = coop::state();
  st.count = 4;
  st.active_mask = 0x0B;
  st.previous_pad = 0x0123;
  st.previous_seats[4] = 0x0800;
  st.rejoin_pressed = 0x10;
  st.revive_mask = 0x04;
  st.preserve_characters = true;
  st.campaign_characters[2] = 7;
  st.campaign_palettes[3] = 9;
  st.block_start_mask = 0x08;
  st.benched_mask = 0x18;
  st.benched[4][9] = 0x55;
  const std::vector<uint8_t> bytes = kit::save_block(NormalCoopSave);
  ASSERT_EQ(bytes.size(), 91u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "NCP1");
  EXPECT_EQ(bytes[4], 4);
  EXPECT_EQ(bytes[8], 0x0B);
  EXPECT_EQ(bytes[12], 0x23);
  EXPECT_EQ(bytes[13], 0x01);
  EXPECT_EQ(bytes[25], 0x08);
  EXPECT_EQ(bytes[28], 1);
  EXPECT_EQ(bytes[31], 7);
  EXPECT_EQ(bytes[37], 9);
  EXPECT_EQ(bytes[39], 0x08);
  EXPECT_EQ(bytes[40], 0x18);
  EXPECT_EQ(bytes[90], 0x55);
  NormalCoopReset();
  EXPECT_EQ(st.count, 1u);
  ASSERT_TRUE(kit::load_block(NormalCoopLoad, bytes));
  EXPECT_EQ(kit::save_block(NormalCoopSave), bytes);
  // A block that ends before the parked seats loads with none parked.
  ASSERT_TRUE(kit::load_block(NormalCoopLoad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)));
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.benched_mask, 0);
  // No block at all: the game's own count.
  PluginConsole::set_ram(0x1D25, 3);
  ASSERT_TRUE(kit::load_block(NormalCoopLoad, {}));
  EXPECT_EQ(st.count, 2u);
  struct Bad { const char *what; size_t at; uint8_t value; };
  for (const Bad b : {Bad{"tag", 3, '2'}, Bad{"count 0", 4, 0}, Bad{"count 6", 4, 6}, Bad{"mask 0", 8, 0},
                      Bad{"mask bit at count", 8, 0x18}, Bad{"pad", 14, 1}, Bad{"rejoin", 26, 32},
                      Bad{"revive", 27, 0x20}, Bad{"preserve", 28, 2}, Bad{"start mask", 39, 32},
                      Bad{"benched mask", 40, 32}}) {
    std::vector<uint8_t> bad = bytes;
    bad[b.at] = b.value;
    EXPECT_FALSE(kit::load_block(NormalCoopLoad, bad)) << b.what;
    EXPECT_EQ(st.count, 1u) << b.what;  // left at the defaults
  }
  // Active mask with bit 3 and a count of 3.
  std::vector<uint8_t> bad = bytes;
  bad[4] = 3;
  bad[8] = 0x09;
  EXPECT_FALSE(kit::load_block(NormalCoopLoad, bad));
}

TEST_F(Coop, WorldMapReturnUnparksEverySeat) {
  Enable();
  Stage(106, 5);
  PluginConsole::set_ram(0x16C2 + 3, 6);
  PluginConsole::set_ram(0x4ED5 + 4, 0x21);
  coop::park(3);
  coop::park(4);
  PluginConsole::set_ram(0x16C2 + 3, 0);
  PluginConsole::set_ram(0x4ED5 + 4, 0);
  PluginConsole::set_ram(0x16C2 + 2, 4);
  NormalCoopPrepareWorldMapReturn();
  EXPECT_EQ(coop::state().benched_mask, 0);
  EXPECT_EQ(PluginConsole::ram(0x16C2 + 3), 6);
  EXPECT_EQ(PluginConsole::ram(0x4ED5 + 4), 0x21);
  EXPECT_EQ(PluginConsole::ram(0x16C2 + 2), 4);  // not parked: kept
}

}  // namespace
