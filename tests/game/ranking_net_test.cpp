// The ranking client against a loopback HTTP server the test runs: reading
// the board, the one-a-minute limit, a submission that edits the message and
// posts a notice, one that is not in the top 5, failures, curl killed at the
// time limit, and the webhook URL never on standard error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/boss_rush/ranking_client.h"
#include "game/boss_rush/ranking_http.h"
#include "game/boss_rush/ranking_message.h"
#include "tests/game/support/http_test_server.h"

namespace {

using kit::Request;
using kit::TestServer;

// Nothing sets the clock back between tests; they only add to it, so time never runs backwards for
// the client.
std::atomic<double> g_now{1000.0};
double FakeClock() { return g_now.load(); }

// The pointer is good until eight more calls have gone round the ring. The largest use in one test
// is six: five stored entries and one submission.
const BrEntry *ptr(const BrEntry &e) {
  static BrEntry held[8];
  static int next = 0;
  BrEntry *slot = &held[next++ % 8];
  *slot = e;
  return slot;
}

// All players share the one name and get characters 1, 2 and so on. The entry is always online and
// dated, so the tests vary only what decides the rank.
BrEntry Finish(uint32_t frames, const char *name, uint8_t players = 1) {
  BrEntry e{};
  e.frames = frames;
  std::snprintf(e.date, sizeof e.date, "2026-12-17");
  e.online = 1;
  e.player_count = players;
  for (int i = 0; i < players; i++) {
    BrSetName(e.players[i].name, name);
    e.players[i].character = uint8_t(i + 1);
  }
  return e;
}

// Points the client at a loopback server through the environment and gives it a clock the tests
// move by hand. The client works in the background, so a test calls Idle() before it looks at the
// requests or the result. The server is a member and is destroyed after TearDown, which has by
// then waited for the client to finish.
class RankingNet : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TND_BOSS_RUSH_WEBHOOK", server_.base().c_str(), 1);
    setenv("TND_BOSS_RUSH_BOARD", "123456", 1);
    setenv("TND_BOSS_RUSH_TEST_SERVER", "1", 1);
    // Comes after the variables, so that the client starts afresh with this test's server address
    // and not with an earlier one.
    BrNetResetForTests(FakeClock);
  }
  void TearDown() override {
    // Work still running would use the clock and the settings that the next lines take away, so
    // the wait must come first.
    ASSERT_TRUE(BrNetWaitIdleForTests(60000));
    BrNetResetForTests(nullptr);
    br_http_set_time_limit_ms(0);
    unsetenv("TND_BOSS_RUSH_WEBHOOK");
    unsetenv("TND_BOSS_RUSH_BOARD");
    unsetenv("TND_BOSS_RUSH_TEST_SERVER");
  }
  static void Idle() { ASSERT_TRUE(BrNetWaitIdleForTests(60000)); }
  // A message holding the given board, as the service would hand it back.
  static std::string MessageOf(const BrBoard &b) {
    std::vector<char> out(32768);
    // Built from the returned length, so a payload that was refused gives an empty message instead
    // of leftover bytes.
    return std::string(out.data(), BrBoardPayload(&b, out.data(), out.size()));
  }
  TestServer server_;
};

TEST_F(RankingNet, ReadsTheBoardAtMostOnceAMinuteUnlessForced) {
  BrBoard stored{};
  BrInsert(&stored, ptr(Finish(5000, "Ana")));
  server_.set_message(MessageOf(stored));
  ASSERT_TRUE(BrNetConfigured());
  // The answer goes through three values in this test: 0 before any read, 1 once a board has
  // arrived, -1 after a failed read. A null pointer asks for the state alone.
  EXPECT_EQ(BrNetBoard(nullptr), 0);
  BrNetRefresh(false);
  Idle();
  BrBoard b{};
  ASSERT_EQ(BrNetBoard(&b), 1);
  EXPECT_EQ(b.count[0], 1);
  EXPECT_STREQ(b.entries[0][0].players[0].name, "Ana");
  std::vector<Request> r = server_.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].path, "/api/webhooks/77/secret-token/messages/123456");
  EXPECT_NE(r[0].headers.find("User-Agent: DiscordBot (https://"), std::string::npos);
  g_now = g_now + 59;
  BrNetRefresh(false);  // not yet a minute
  Idle();
  EXPECT_EQ(server_.requests().size(), 1u);
  // Sent at the same clock value at which the unforced refresh was just held back.
  BrNetRefresh(true);
  Idle();
  EXPECT_EQ(server_.requests().size(), 2u);
  // 61 seconds after the forced read, so the minute has passed whether it is counted from that
  // read or from the first.
  g_now = g_now + 61;
  BrNetRefresh(false);
  Idle();
  EXPECT_EQ(server_.requests().size(), 3u);
  // A failed read marks the board failed.
  server_.set_status("GET", 500);
  BrNetRefresh(true);
  Idle();
  // The good board read earlier does not hide the failure.
  EXPECT_EQ(BrNetBoard(&b), -1);
}

TEST_F(RankingNet, ASubmissionInTheTopFiveEditsTheMessageAndPostsANotice) {
  BrBoard stored{};
  for (uint32_t f : {1000u, 2000u, 3000u, 4000u, 5000u}) BrInsert(&stored, ptr(Finish(f, "old")));
  server_.set_message(MessageOf(stored));
  ::testing::internal::CaptureStderr();
  // 2500 falls between 2000 and 3000, so it takes place 3 and pushes the 5000 out of the five.
  BrNetSubmit(ptr(Finish(2500, "Jo\xC3\xA3o*")));
  // Starts at a number that is no place in a top 5, so a rank left unwritten would show.
  unsigned rank = 9;
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitPending);
  Idle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitSent);
  EXPECT_EQ(rank, 3u);
  const std::vector<Request> r = server_.requests();
  // The message is read first so that the new time is ranked against what the service holds now;
  // the edit follows, and the notice comes last.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[1].method, "PATCH");
  EXPECT_EQ(r[1].path, "/api/webhooks/77/secret-token/messages/123456");
  EXPECT_NE(r[1].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(r[2].method, "POST");
  EXPECT_EQ(r[2].path, "/api/webhooks/77/secret-token?wait=true");
  BrBoard after;
  ASSERT_TRUE(BrParseBoard(server_.message().c_str(), &after));
  std::vector<uint32_t> frames;
  for (int i = 0; i < after.count[0]; i++) frames.push_back(after.entries[0][i].frames);
  EXPECT_EQ(frames, (std::vector<uint32_t>{1000, 2000, 2500, 3000, 4000}));
  EXPECT_STREQ(after.entries[0][2].players[0].name, "Jo\xC3\xA3o*");
  const nlohmann::json notice = nlohmann::json::parse(r[2].body);
  // 2500 frames are 41 seconds and 40 frames, and 40 * 100 / 60 is cut to 66.
  EXPECT_NE(notice["content"].get<std::string>().find("**#3** `00:41.66`"), std::string::npos);
  // The client's own board is the one it wrote.
  BrBoard mine;
  EXPECT_EQ(BrNetBoard(&mine), 1);
  EXPECT_EQ(mine.entries[0][2].frames, 2500u);
  EXPECT_NE(log.find("[boss-rush] ranking submit: top 5 (rank 3)"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
  BrNetSubmitClear();
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitIdle);
  EXPECT_EQ(rank, 0u);
}

TEST_F(RankingNet, ATimeOutsideTheTopFiveLeavesTheMessageAlone) {
  BrBoard stored{};
  for (uint32_t f : {1000u, 2000u, 3000u, 4000u, 5000u}) BrInsert(&stored, ptr(Finish(f, "old")));
  const std::string message = MessageOf(stored);
  server_.set_message(message);
  // A tie ranks after the time already there, which would make this one sixth.
  BrNetSubmit(ptr(Finish(5000, "late")));  // equal to the fifth
  Idle();
  unsigned rank = 9;
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitNotTop);
  EXPECT_EQ(rank, 0u);
  // The single request is the read; neither an edit nor a notice follows it.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.message(), message);
}

TEST_F(RankingNet, FailuresEndInTheFailedState) {
  unsigned rank;
  server_.set_status("PATCH", 403);
  BrNetSubmit(ptr(Finish(100, "a")));
  Idle();
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitFailed);
  EXPECT_EQ(server_.requests().size(), 2u);  // no notice after a failed edit
  server_.set_status("PATCH", 200);
  // Now the edit is accepted and only the notice is refused.
  server_.set_status("POST", 500);
  BrNetSubmit(ptr(Finish(100, "a")));
  Idle();
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitSent);  // a failed notice keeps the edit's result
  server_.set_status("GET", 404);
  // 50 frames would beat the 100 sent before, so the failure comes from the read and not from the
  // rank.
  BrNetSubmit(ptr(Finish(50, "a")));
  Idle();
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitFailed);
}

TEST_F(RankingNet, NotConfiguredAnswersSoAndStartsNothing) {
  setenv("TND_BOSS_RUSH_BOARD", "1234", 1);  // 4 digits
  // Repeated because SetUp has already started the client with a valid board number.
  BrNetResetForTests(FakeClock);
  EXPECT_FALSE(BrNetConfigured());
  EXPECT_EQ(BrNetBoard(nullptr), -1);
  BrNetRefresh(true);
  BrNetSubmit(ptr(Finish(100, "a")));
  unsigned rank;
  // Checked without waiting: an unconfigured client fails the submission at once, with no pending
  // state in between.
  EXPECT_EQ(BrNetSubmitState(&rank), kBrSubmitFailed);
  Idle();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RankingNet, CurlThatOutlivesTheTimeLimitIsKilled) {
  server_.set_stall(true);
  br_http_set_time_limit_ms(400);
  // The line says the limit stopped curl: had curl ended by its own 12 s
  // limit instead, the answer would be the same failure without it.
  ::testing::internal::CaptureStderr();
  // Called directly and not through the client, so it returns only when curl is gone and needs no
  // Idle().
  const BrHttpResult r = br_http("GET", (server_.base() + "/messages/1").c_str(), nullptr, 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(log.find("[boss-rush] curl did not finish in 400 ms; stopped\n"), std::string::npos) << log;
  server_.set_stall(false);
  // A program that cannot be started must give the same status 0 as a request that got no answer.
  br_http_set_program("/nonexistent/curl");
  EXPECT_EQ(br_http("GET", (server_.base() + "/messages/1").c_str(), nullptr, 0).status, 0);
  // TearDown puts back the time limit but not the program, so it has to be undone here.
  br_http_set_program(nullptr);
}

TEST_F(RankingNet, ABodyLargerThanAPipeBufferArrivesWhole) {
  // 200008 bytes, while a Linux pipe holds 64 KiB by default. The body cannot be handed over in
  // one write before curl starts reading, so sending has to go on while curl runs.
  std::string body = "{\"x\":\"" + std::string(200000, 'a') + "\"}";
  const BrHttpResult r = br_http("POST", server_.base().c_str(), body.data(), body.size());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, body);
}

}  // namespace
