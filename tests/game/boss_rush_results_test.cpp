// The boss rush's results screen through the kit, against the loopback
// ranking server: an offline run entering its names and sending, an online
// host submitting at once with the seats' chat names, the unconfigured and
// timed-out paths, pads hidden only while names are entered or the question
// is asked, and the screen's boxes on a 256 x 224 picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/boss_rush/boss_rush.h"
#include "game/boss_rush/boss_rush_results.h"
#include "game/boss_rush/ranking_client.h"
#include "game/boss_rush/ranking_http.h"
#include "game/boss_rush/ranking_message.h"
#include "game/glue/game_records.h"
#include "ppu/ppu.h"
#include "tests/game/support/http_test_server.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

namespace {

using kit::PluginConsole;

int g_online = 0, g_host = 0;
int Online() { return g_online; }
int Host() { return g_host; }
const char *ChatName(int seat) { return seat == 0 ? "Ana*" : seat == 1 ? "Bo" : ""; }
const BossRushResultsSession kSession = {Online, Host, ChatName};

class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(kit::PluginImage(), &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_boss_rush();
    mods_.activate({"tindral.boss.rush"});
    BossRushResultsSetSession(&kSession);
    g_online = g_host = 0;
    BossRushResultsReset();
  }
  void TearDown() override {
    BrNetWaitIdleForTests(60000);
    BrNetResetForTests(nullptr);
    br_http_set_time_limit_ms(0);
    for (const char *v : {"TND_BOSS_RUSH_WEBHOOK", "TND_BOSS_RUSH_BOARD", "TND_BOSS_RUSH_TEST_SERVER"}) unsetenv(v);
    BossRushResultsSetSession(nullptr);
    mods_.run_resets();
  }
  void Configure(const BrBoard &stored) {
    std::vector<char> out(32768);
    server_.set_message(std::string(out.data(), BrBoardPayload(&stored, out.data(), out.size())));
    setenv("TND_BOSS_RUSH_WEBHOOK", server_.base().c_str(), 1);
    setenv("TND_BOSS_RUSH_BOARD", "123456", 1);
    setenv("TND_BOSS_RUSH_TEST_SERVER", "1", 1);
    BrNetResetForTests(nullptr);
  }
  // A finished rush of the given players (roster mask) and time.
  static void Finished(uint8_t mask, uint32_t frames) {
    std::vector<uint8_t> b = {'B', 'R', 'S', 'H', 0, 0, 1, 0, 1, mask, 0, 0xAA, 0, 0, 0, 0};
    b[12] = uint8_t(frames);
    b[13] = uint8_t(frames >> 8);
    b[14] = uint8_t(frames >> 16);
    ASSERT_TRUE(kit::load_block(BossRushLoad, b));
    PluginConsole::set_ram(0x16C2, 2);  // seat 0 plays character 3
    PluginConsole::set_ram(0x16C3, 4);
  }
  // One frame of the screen with these buttons newly held on pad 0.
  static void Press(uint16_t buttons) {
    kit::set_pad(0, buttons);
    BossRushResultsBeforeFrame();
    BossRushResultsAfterFrame();
    kit::set_pad(0, 0);
    BossRushResultsBeforeFrame();
    BossRushResultsAfterFrame();
  }
  static void Idle() { ASSERT_TRUE(BrNetWaitIdleForTests(60000)); }

  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
  kit::TestServer server_;
};

BrBoard BoardOf(std::initializer_list<uint32_t> frames) {
  BrBoard b{};
  for (uint32_t f : frames) {
    BrEntry e{};
    e.frames = f;
    std::snprintf(e.date, sizeof e.date, "2026-01-01");
    e.player_count = 1;
    BrSetName(e.players[0].name, "OLD");
    e.players[0].character = 1;
    BrInsert(&b, &e);
  }
  return b;
}

TEST_F(Results, AnOfflineRunEntersItsNameAndSendsIt) {
  Configure(BoardOf({1000, 9000}));
  Finished(1, 5000);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 1);
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 2);  // rank 2: names wanted
  // The game sees no pads while names are entered.
  kit::set_pad(0, kit::kPadA | kit::kPadLeft);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(kit::pad(0), 0);
  BossRushResultsAfterFrame();
  EXPECT_EQ(kit::pad(0), kit::kPadA | kit::kPadLeft);
  kit::set_pad(0, 0);
  BossRushResultsBeforeFrame();  // that press typed "J" (left from A wraps to column 9)
  Press(kit::kPadB);             // and B removes it
  Press(kit::kPadUp);            // the action row, column 9: done, with no name: nothing
  Press(kit::kPadA);
  Press(kit::kPadRight);         // column 0: space, never first
  Press(kit::kPadA);
  Press(kit::kPadDown);          // row 0, column 0: "A"
  for (int i = 0; i < 15; i++) Press(kit::kPadA);  // at most 12 characters
  Press(kit::kPadStart);
  EXPECT_EQ(BossRushResultsState(), 3);
  Press(kit::kPadRight);  // no
  Press(kit::kPadLeft);   // yes again
  Press(kit::kPadA);
  EXPECT_EQ(BossRushResultsState(), 4);
  Idle();
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(BossRushResultsOutcome(), 2);
  BrBoard after;
  ASSERT_TRUE(BrParseBoard(server_.message().c_str(), &after));
  ASSERT_EQ(after.count[0], 3);
  EXPECT_EQ(after.entries[0][1].frames, 5000u);
  EXPECT_STREQ(after.entries[0][1].players[0].name, "AAAAAAAAAAAA");
  EXPECT_EQ(after.entries[0][1].players[0].character, 3);
  EXPECT_EQ(after.entries[0][1].online, 0);
  // The outcome stays for 30 frames whatever is pressed, then A closes it.
  Idle();
  for (int i = 0; i < 10; i++) Press(kit::kPadA);
  EXPECT_EQ(BossRushResultsState(), 5);
  for (int i = 0; i < 20; i++) BossRushResultsBeforeFrame();
  Press(kit::kPadA);
  EXPECT_EQ(BossRushResultsState(), 0);
}

TEST_F(Results, DecliningAndNamesThatAreNotNeeded) {
  Configure(BoardOf({1000}));
  Finished(1, 900);
  BossRushResultsBeforeFrame();
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 2);
  Press(kit::kPadStart);  // an empty name: nothing
  EXPECT_EQ(BossRushResultsState(), 2);
  Press(kit::kPadA);
  Press(kit::kPadStart);
  ASSERT_EQ(BossRushResultsState(), 3);
  Press(kit::kPadB);  // B is "no"
  EXPECT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(BossRushResultsOutcome(), 0);
  EXPECT_EQ(server_.requests().size(), 1u);  // only the read
  // A time outside the top 5 goes straight to the outcome.
  BossRushResultsReset();
  Configure(BoardOf({1, 2, 3, 4, 5}));
  Finished(1, 900);
  BossRushResultsBeforeFrame();
  Idle();
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(BossRushResultsOutcome(), -1);
}

TEST_F(Results, AnOnlineHostSubmitsAtOnceWithTheChatNames) {
  Configure(BoardOf({}));
  g_online = g_host = 1;
  Finished(3, 4000);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 4);
  kit::set_pad(0, kit::kPadA);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(kit::pad(0), kit::kPadA);  // nothing hidden online
  kit::set_pad(0, 0);
  Idle();
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(BossRushResultsOutcome(), 2);
  BrBoard after;
  ASSERT_TRUE(BrParseBoard(server_.message().c_str(), &after));
  ASSERT_EQ(after.count[1], 1);
  EXPECT_STREQ(after.entries[1][0].players[0].name, "Ana*");
  EXPECT_STREQ(after.entries[1][0].players[1].name, "Bo");
  EXPECT_EQ(after.entries[1][0].online, 1);
  // A guest only reads.
  BossRushResultsReset();
  g_host = 0;
  Configure(BoardOf({}));
  const size_t before = server_.requests().size();
  Finished(3, 4000);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 1);
  Idle();
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  const std::vector<kit::Request> r = server_.requests();
  ASSERT_EQ(r.size(), before + 1);
  EXPECT_EQ(r.back().method, "GET");
}

TEST_F(Results, UnconfiguredAndTimedOutScreensCloseOnTheirOwn) {
  BrNetResetForTests(nullptr);  // no configuration
  Finished(1, 4000);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  for (int i = 0; i < 719; i++) BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 0);
  // A read that never answers: closed after 1,200 frames.
  BossRushResultsReset();
  Configure(BoardOf({}));
  server_.set_stall(true);
  br_http_set_time_limit_ms(3000);
  Finished(1, 4000);
  BossRushResultsBeforeFrame();
  for (int i = 0; i < 1199; i++) BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 1);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(BossRushResultsState(), 5);
  server_.set_stall(false);
}

TEST_F(Results, ScreensBoxesArePaintedWhereTheyBelong) {
  Configure(BoardOf({1000, 9000}));
  Finished(1, 5000);
  BossRushResultsBeforeFrame();
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 2);
  Press(kit::kPadA);
  std::vector<uint32_t> &px = console_->pixels();
  std::fill(px.begin(), px.end(), 0xFF8080C0u);
  BossRushResultsDraw();
  auto at = [&](int x, int y) { return px[size_t(y) * 256 + size_t(x)]; };
  EXPECT_EQ(at(21, 29), 0xFF202030u);   // inside the shaded box: (c >> 2) & $3F
  EXPECT_EQ(at(19, 29), 0xFF8080C0u);   // left of it
  EXPECT_EQ(at(236, 100), 0xFF8080C0u); // its right edge is exclusive
  // Grid: "A" at (68, 118) under the cursor in green: its top row 0E.
  EXPECT_EQ(at(69, 118), 0xFF60F060u);
  EXPECT_EQ(at(81, 118), 0xFFF8F8F8u);  // "B" (1E) in white
  if (const char *dir = std::getenv("TND_PICTURE_DIR")) {
    golden::WritePng(std::string(dir) + "/results_names.png", px.data(), 256, 224, 256);
  }
  // The outcome with the top 5.
  Press(kit::kPadStart);
  Press(kit::kPadA);
  Idle();
  BossRushResultsBeforeFrame();
  Idle();
  ASSERT_EQ(BossRushResultsState(), 5);
  std::fill(px.begin(), px.end(), 0xFF8080C0u);
  BossRushResultsDraw();
  EXPECT_EQ(at(53, 77), 0xFF08080Cu);  // the top-5 box, shaded twice over the screen's shade
  if (const char *dir = std::getenv("TND_PICTURE_DIR")) {
    golden::WritePng(std::string(dir) + "/results_outcome.png", px.data(), 256, 224, 256);
  }
}

}  // namespace
