// The boss rush's results screen through the kit, against the loopback
// ranking server: an offline run entering its names and sending, an online
// host submitting at once with the seats' chat names and characters, the
// unconfigured and timed-out paths, pads hidden only while names are entered
// or the question is asked, every text of every state as handed to the
// picture-text routine (place, colour, English and Portuguese), and the
// screen's boxes on a 256 x 224 picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "game/boss_rush/boss_rush.h"
#include "game/boss_rush/boss_rush_results.h"
#include "game/boss_rush/ranking_client.h"
#include "game/boss_rush/ranking_http.h"
#include "game/boss_rush/ranking_message.h"
#include "game/glue/game_records.h"
#include "game/ptbr/ptbr.h"
#include "overlays/osd.h"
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
  // A finished rush whose time the screen has held against the ranking's read.
  static void FinishedAndRead(uint8_t mask, uint32_t frames) {
    Finished(mask, frames);
    BossRushResultsBeforeFrame();
    Idle();
    BossRushResultsBeforeFrame();
  }
  // A finished offline run of one player, past the ranking's read: at its name entry.
  static void ReadToNameEntry(uint32_t frames) {
    FinishedAndRead(1, frames);
    ASSERT_EQ(BossRushResultsState(), 2);
  }
  // The name "A", then the send question answered (A sends, B declines).
  static void NameAAndAnswer(uint16_t answer) {
    Press(kit::kPadA);
    Press(kit::kPadStart);
    Press(answer);
  }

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
  FinishedAndRead(1, 900);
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

// ---- The screen's texts as drawn ----

// A text as the screen hands it to the picture-text routine.
struct Shown {
  int x, y;
  std::string text;
  uint32_t rgb;
  bool operator==(const Shown &) const = default;
};
void PrintTo(const Shown &t, std::ostream *os) {
  *os << "(" << t.x << ", " << t.y << ") \"" << t.text << "\" " << std::hex << t.rgb << std::dec;
}
std::vector<Shown> g_shown;
void RecordShown(int x, int y, const char *text, uint32_t rgb) { g_shown.push_back({x, y, text, rgb}); }

// The screen's colours: title yellow, white, highlight green, grey, failure red.
namespace screen_rgb {
constexpr uint32_t kYellow = 0xF8E040, kWhite = 0xF8F8F8, kGreen = 0x60F060, kGrey = 0xA0A0A0, kRed = 0xF87060;
}  // namespace screen_rgb

// A picture text's width: 4 pixels for "." and ":", 6 for any other
// character, less one; a centred text starts at 128 less half of it.
int TextWidth(const std::string &t) {
  int w = 0;
  for (char c : t) w += c == '.' || c == ':' ? 4 : 6;
  return w - 1;
}
Shown Centred(int y, const std::string &t, uint32_t rgb) { return {128 - TextWidth(t) / 2, y, t, rgb}; }

// The results screen in English or, with the Portuguese presentation on, in
// Portuguese; every expected text is given in both.
class ResultsTexts : public Results, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Results::SetUp();
    if (GetParam()) {
      register_ptbr();
      mods_.activate({"tindral.boss.rush", "tindral.ptbr.menus"});
      ASSERT_TRUE(PtbrEnabled());
    }
    BossRushResultsSetSession(&kSession);
    BossRushResultsReset();
  }
  void TearDown() override {
    BossRushSetTextProbe(nullptr);
    Results::TearDown();
  }
  std::string L(const char *portuguese, const char *english) const { return GetParam() ? portuguese : english; }
  // The texts of one drawn picture, in the order they are drawn.
  static std::vector<Shown> Drawn() {
    g_shown.clear();
    BossRushSetTextProbe(RecordShown);
    BossRushResultsDraw();
    BossRushSetTextProbe(nullptr);
    return g_shown;
  }
  // The two title lines of every state: a 5,000-frame run is "01:23.33".
  std::vector<Shown> Titles(const char *time = "01:23.33", unsigned players = 1) const {
    return {Centred(34, L("BOSS RUSH CONCLUIDO!", "BOSS RUSH CLEAR!"), screen_rgb::kYellow),
            Centred(46, L("TEMPO ", "TIME ") + time + " - " + std::to_string(players) + "P", screen_rgb::kWhite)};
  }
  static std::vector<Shown> Join(std::vector<Shown> a, const std::vector<Shown> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The name grid, the cursor's character green; the action row below it.
  std::vector<Shown> NameEntry(int rank, int player, const std::string &name, int gy, int gx) const {
    static const char *const kRows[4] = {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ0123", "456789-.!?"};
    std::vector<Shown> v = {
        Centred(62, L("NOVO TOP 5! POSICAO ", "NEW TOP 5! RANK ") + std::to_string(rank), screen_rgb::kGreen),
        Centred(74, L("A: LETRA  B: APAGAR  START: OK", "A: LETTER  B: DELETE  START: OK"), screen_rgb::kGrey),
        Centred(92, GetParam() ? "NOME DO JOGADOR " + std::to_string(player) : "PLAYER " + std::to_string(player) + " NAME",
                screen_rgb::kYellow),
        Centred(104, name + "_", screen_rgb::kWhite)};
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 10; c++)
        v.push_back({68 + 12 * c, 118 + 11 * r, std::string(1, kRows[r][c]), r == gy && c == gx ? screen_rgb::kGreen : screen_rgb::kWhite});
    const int action = gx <= 2 ? 0 : gx <= 6 ? 1 : 2;
    v.push_back({64, 164, L("ESPACO", "SPACE"), gy == 4 && action == 0 ? screen_rgb::kGreen : screen_rgb::kGrey});
    v.push_back({112, 164, L("APAGAR", "DELETE"), gy == 4 && action == 1 ? screen_rgb::kGreen : screen_rgb::kGrey});
    v.push_back({168, 164, "OK", gy == 4 && action == 2 ? screen_rgb::kGreen : screen_rgb::kGrey});
    return v;
  }
  // The outcome's top-5 box at (52, 76) to 204: its heading, then one line a place.
  static std::vector<Shown> TopFive(unsigned category, const std::vector<std::pair<std::string, bool>> &lines) {
    std::vector<Shown> v = {{56, 79, "TOP 5 - " + std::to_string(category) + "P", screen_rgb::kYellow}};
    for (size_t p = 0; p < lines.size(); p++)
      v.push_back({56, 79 + 10 * int(p + 1), lines[p].first, lines[p].second ? screen_rgb::kGreen : screen_rgb::kWhite});
    return v;
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, ResultsTexts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Portuguese" : "English"; });

TEST_P(ResultsTexts, ReadingNamesTheSendQuestionAndAFailedSend) {
  snes_osd_reset();
  snes_osd_hold_ticks();
  Configure(BoardOf({1000, 9000}));
  Finished(1, 5000);
  BossRushResultsBeforeFrame();
  EXPECT_EQ(std::string(snes_osd_toast_text()),
            L("Boss Rush: save states desativados ate o fim", "Boss Rush: save states are off until it ends"));
  ASSERT_EQ(BossRushResultsState(), 1);
  EXPECT_EQ(Drawn(), Join(Titles(), {Centred(62, L("LENDO O RANKING...", "READING THE RANKING..."), screen_rgb::kGrey)}));
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 2);
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "", 0, 0)));
  Press(kit::kPadA);
  Press(kit::kPadRight);
  Press(kit::kPadA);
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "AB", 0, 1)));
  Press(kit::kPadUp);  // the action row, column 1: space
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "AB", 4, 1)));
  Press(kit::kPadUp);  // row 3; columns 0, 9, 8: "!", then "?"
  for (int i = 0; i < 3; i++) Press(kit::kPadLeft);
  Press(kit::kPadA);
  Press(kit::kPadRight);
  Press(kit::kPadA);
  Press(kit::kPadLeft);
  Press(kit::kPadLeft);
  Press(kit::kPadA);  // "."
  Press(kit::kPadLeft);
  Press(kit::kPadA);  // "-"
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "AB!?.-", 3, 6)));
  Press(kit::kPadDown);  // the action row, column 6: delete
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "AB!?.-", 4, 6)));
  Press(kit::kPadRight);  // column 7: done
  EXPECT_EQ(Drawn(), Join(Titles(), NameEntry(2, 1, "AB!?.-", 4, 7)));
  Press(kit::kPadStart);
  ASSERT_EQ(BossRushResultsState(), 3);
  const Shown rank = Centred(62, L("NOVO TOP 5! POSICAO 2", "NEW TOP 5! RANK 2"), screen_rgb::kGreen);
  const Shown question = Centred(100, L("ENVIAR AO DISCORD?", "SEND TO DISCORD?"), screen_rgb::kWhite);
  EXPECT_EQ(Drawn(), Join(Titles(), {rank, question, {88, 116, L("SIM", "YES"), screen_rgb::kGreen}, {148, 116, L("NAO", "NO"), screen_rgb::kGrey}}));
  Press(kit::kPadRight);
  EXPECT_EQ(Drawn(), Join(Titles(), {rank, question, {88, 116, L("SIM", "YES"), screen_rgb::kGrey}, {148, 116, L("NAO", "NO"), screen_rgb::kGreen}}));
  Press(kit::kPadLeft);
  // The server takes the request and never answers: sending, then failed.
  server_.set_stall(true);
  br_http_set_time_limit_ms(3000);
  Press(kit::kPadA);
  ASSERT_EQ(BossRushResultsState(), 4);
  EXPECT_EQ(Drawn(), Join(Titles(), {Centred(62, L("ENVIANDO AO DISCORD...", "SENDING TO DISCORD..."), screen_rgb::kGrey)}));
  Idle();
  server_.set_stall(false);
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(BossRushResultsOutcome(), 4);
  // The board read at the start is still the one shown.
  EXPECT_EQ(Drawn(), Join(Join(Titles(), {Centred(62, L("NAO FOI POSSIVEL ENVIAR", "COULD NOT SEND"), screen_rgb::kRed)}),
                          TopFive(1, {{"1 00:16.66 OLD", false}, {"2 02:30.00 OLD", false}})));
}

TEST_P(ResultsTexts, TheOutcomes) {
  // Sent: the new place highlighted in the board read again.
  Configure(BoardOf({1000, 9000}));
  ReadToNameEntry(5000);
  NameAAndAnswer(kit::kPadA);
  ASSERT_EQ(BossRushResultsState(), 4);
  Idle();
  BossRushResultsBeforeFrame();
  Idle();
  ASSERT_EQ(BossRushResultsOutcome(), 2);
  EXPECT_EQ(Drawn(), Join(Join(Titles(), {Centred(62, L("ENVIADO! POSICAO 2", "SENT! RANK 2"), screen_rgb::kGreen)}),
                          TopFive(1, {{"1 00:16.66 OLD", false}, {"2 01:23.33 A", true}, {"3 02:30.00 OLD", false}})));

  // Declined: no line about the rank, nothing highlighted.
  BossRushResultsReset();
  Configure(BoardOf({1000}));
  ReadToNameEntry(900);  // "00:15.00"
  NameAAndAnswer(kit::kPadB);
  ASSERT_EQ(BossRushResultsOutcome(), 0);
  EXPECT_EQ(Drawn(), Join(Titles("00:15.00"), TopFive(1, {{"1 00:16.66 OLD", false}})));

  // Offline and slower than five stored times.
  BossRushResultsReset();
  Configure(BoardOf({1, 2, 3, 4, 5}));
  FinishedAndRead(1, 900);
  ASSERT_EQ(BossRushResultsState(), 5);
  ASSERT_EQ(BossRushResultsOutcome(), -1);
  EXPECT_EQ(Drawn(), Join(Join(Titles("00:15.00"), {Centred(62, L("FORA DO TOP 5", "NOT IN THE TOP 5"), screen_rgb::kGrey)}),
                          TopFive(1, {{"1 00:00.01 OLD", false},
                                      {"2 00:00.03 OLD", false},
                                      {"3 00:00.05 OLD", false},
                                      {"4 00:00.06 OLD", false},
                                      {"5 00:00.08 OLD", false}})));

  // An online guest whose time enters the empty board of two players.
  BossRushResultsReset();
  g_online = 1;
  Configure(BoardOf({}));
  Finished(3, 4000);  // "01:06.66"
  BossRushResultsBeforeFrame();
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(Drawn(), Join(Join(Titles("01:06.66", 2), {Centred(62, L("TOP 5! POSICAO 1", "TOP 5! RANK 1"), screen_rgb::kGreen)}),
                          {{56, 79, "TOP 5 - 2P", screen_rgb::kYellow}, {56, 89, L("SEM TEMPOS", "NO TIMES YET"), screen_rgb::kGrey}}));

  // Not configured: the title lines alone.
  BossRushResultsReset();
  g_online = 0;
  for (const char *v : {"TND_BOSS_RUSH_WEBHOOK", "TND_BOSS_RUSH_BOARD", "TND_BOSS_RUSH_TEST_SERVER"}) unsetenv(v);
  BrNetResetForTests(nullptr);
  Finished(1, 5000);
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 5);
  EXPECT_EQ(Drawn(), Titles());
}

// An online host whose submission does not enter the top 5.
TEST_P(ResultsTexts, AnOnlineSubmissionOutsideTheTopFive) {
  BrBoard stored{};
  for (uint32_t f = 1; f <= 5; f++) {
    BrEntry e{};
    e.frames = f;
    std::snprintf(e.date, sizeof e.date, "2026-01-01");
    e.player_count = 2;
    BrSetName(e.players[0].name, "OLD");
    BrSetName(e.players[1].name, "TWO");
    BrInsert(&stored, &e);
  }
  Configure(stored);
  g_online = g_host = 1;
  Finished(3, 4000);
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 4);
  Idle();
  BossRushResultsBeforeFrame();
  Idle();
  ASSERT_EQ(BossRushResultsOutcome(), 3);
  std::vector<std::pair<std::string, bool>> lines;
  for (const char *t : {"00:00.01", "00:00.03", "00:00.05", "00:00.06", "00:00.08"})
    lines.push_back({std::to_string(lines.size() + 1) + " " + t + " OLD+1", false});
  EXPECT_EQ(Drawn(), Join(Join(Titles("01:06.66", 2), {Centred(62, L("FORA DO TOP 5", "NOT IN THE TOP 5"), screen_rgb::kGrey)}),
                          TopFive(2, lines)));
}

// The top-5 box: a name's bytes of $80 or more as "?", the further players
// as "+n", a line shortened from its end until it fits the box (but never
// below 3 characters).
TEST_P(ResultsTexts, TheTopFiveBoxShortensItsLines) {
  BrBoard board{};
  auto add = [&](uint32_t frames, const char *name, uint8_t players) {
    BrEntry e{};
    e.frames = frames;
    e.player_count = players;
    for (uint8_t k = 0; k < players; k++) BrSetName(e.players[k].name, k ? "X" : name);
    BrInsert(&board, &e);
  };
  add(60, "\xC3\x80Zo\xC3\xAB", 3);   // "ÀZoë": four bytes of $80 or more ($C3 $80, $C3 $AB)
  add(120, "ABCDEFGHIJKLMNOP", 3);  // 1 + 1 + 8 + 1 + 16 + 2 characters: 164 pixels less 1
  g_shown.clear();
  BossRushSetTextProbe(RecordShown);
  draw_top(52, 76, 204, 3, &board, 2);
  // 144 pixels: "2 00:02.00 ABCDEFGHIJKLMN" is 6 x 23 + 2 x 4 - 1 = 145, so its N goes too.
  EXPECT_EQ(g_shown, (std::vector<Shown>{{56, 79, "TOP 5 - 3P", screen_rgb::kYellow},
                                         {56, 89, "1 00:01.00 ??Zo??+2", screen_rgb::kWhite},
                                         {56, 99, "2 00:02.00 ABCDEFGHIJKLM", screen_rgb::kGreen}}));
  g_shown.clear();
  draw_top(0, 0, 10, 3, &board, 0);  // no room at all: three characters stay
  EXPECT_EQ(g_shown, (std::vector<Shown>{{4, 3, "TOP 5 - 3P", screen_rgb::kYellow}, {4, 13, "1 0", screen_rgb::kWhite}, {4, 23, "2 0", screen_rgb::kWhite}}));
  BossRushSetTextProbe(nullptr);
}

// The outcome's box is 152 pixels wide (52 to 204): a line of 145 pixels
// loses its last character, one of 139 stays whole.
TEST_P(ResultsTexts, TheOutcomesBoxCutsALongNameToItsWidth) {
  BrBoard stored{};
  for (const char *name : {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLM"}) {
    BrEntry e{};
    e.frames = stored.count[0] ? 2000 : 1000;
    e.player_count = 1;
    BrSetName(e.players[0].name, name);
    BrInsert(&stored, &e);
  }
  Configure(stored);
  ReadToNameEntry(9000);
  NameAAndAnswer(kit::kPadB);
  ASSERT_EQ(BossRushResultsOutcome(), 0);
  EXPECT_EQ(Drawn(), Join(Titles("02:30.00"),
                          TopFive(1, {{"1 00:16.66 ABCDEFGHIJKLM", false}, {"2 00:33.33 ABCDEFGHIJKLM", false}})));
}

// An offline outcome stays 30 frames whatever is pressed: a new A on its
// 30th frame is ignored, one on its 31st closes it.
TEST_F(Results, TheOutcomeTakesAPressFromItsThirtyFirstFrame) {
  for (int frame : {30, 31}) {
    SCOPED_TRACE(frame);
    BossRushResultsReset();
    BrNetResetForTests(nullptr);  // not configured: the outcome at once
    Finished(1, 4000);
    BossRushResultsBeforeFrame();  // the outcome's first frame
    ASSERT_EQ(BossRushResultsState(), 5);
    for (int f = 2; f < frame; f++) BossRushResultsBeforeFrame();
    kit::set_pad(0, kit::kPadA);
    BossRushResultsBeforeFrame();
    kit::set_pad(0, 0);
    EXPECT_EQ(BossRushResultsState(), frame == 31 ? 0 : 5);
  }
}

// The entry's characters: the extra characters' seat choice ($7F:F828 +
// seat) when it is 11 to 19, else the game's index ($16C2 + seat) plus one
// when below 10, else 0; the names the seats' chat names or "P" and the seat.
TEST_F(Results, TheEntrysCharactersAndNames) {
  Configure(BoardOf({}));
  g_online = g_host = 1;
  Finished(0x1F, 4000);
  const uint8_t choice[5] = {19, 11, 10, 20, 0}, index[5] = {2, 4, 12, 1, 9};
  for (uint32_t s = 0; s < 5; s++) {
    PluginConsole::set_ram(0x1F828 + s, choice[s]);
    PluginConsole::set_ram(0x16C2 + s, index[s]);
  }
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsState(), 4);
  Idle();
  BossRushResultsBeforeFrame();
  ASSERT_EQ(BossRushResultsOutcome(), 2);
  BrBoard after;
  ASSERT_TRUE(BrParseBoard(server_.message().c_str(), &after));
  ASSERT_EQ(after.count[4], 1);
  const BrEntry &e = after.entries[4][0];
  ASSERT_EQ(e.player_count, 5);
  const uint8_t want[5] = {19, 11, 0, 2, 10};
  const char *const names[5] = {"Ana*", "Bo", "P3", "P4", "P5"};
  for (int s = 0; s < 5; s++) {
    EXPECT_EQ(e.players[s].character, want[s]) << "seat " << s;
    EXPECT_STREQ(e.players[s].name, names[s]) << "seat " << s;
  }
}

}  // namespace
