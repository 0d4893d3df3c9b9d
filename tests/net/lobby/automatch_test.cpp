// Automatch on a lobby client attached to a socket pair with a test clock: the
// exact requests, the states the server's answers lead to, the offer deadline,
// the error texts, and the UDP latency probe against a loopback echo.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "lobby_fixture.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_rooms.h"

namespace {

const char kFp[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class Automatch : public LobbyFixture {
 protected:
  void SetUp() override {
    LobbyFixture::SetUp();
    rnet_lobby_set_game_identity("Tindral", "1.0");
    welcome();
  }
  void TearDown() override {
    if (echo_ >= 0) close(echo_);
    LobbyFixture::TearDown();
  }
  // Rulesets without a probe endpoint (so no datagram goes out).
  void two_rulesets() {
    feed(R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"duel","label":"Duel","caps_summary":"2p",)"
         R"("game_version":"1.0","match_caps":{"input_delay":3}},{"id":"casual","label":"Casual"}]})");
  }
  // A UDP socket on loopback standing in for the server's probe endpoint.
  int open_echo() {
    echo_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(echo_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(echo_, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
  }
  // One probe datagram as the echo saw it, and where it came from; tries of
  // 1 ms (the default's 30 s only bound a hang).
  std::string take_probe(sockaddr_in *from, int tries = 30000) {
    char buf[64];
    socklen_t len = sizeof *from;
    for (int i = 0; i < tries; i++) {
      ssize_t n = recvfrom(echo_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), &len);
      if (n >= 0) return std::string(buf, static_cast<size_t>(n));
      usleep(1000);
    }
    return "";
  }
  void answer(int fd, const std::string &d, const sockaddr_in &to) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // The pump reads what has arrived: the datagram is there before it does
    // (30 s bound a hang). A closed probe socket hears nothing.
    const RNetSocket probe = rnet_lobby_automatch()->probe_socket;
    if (rnet_os_socket_valid(probe)) rnet_os_poll_recv(probe, 30000);
  }
  int echo_ = -1;
};

TEST_F(Automatch, RulesetsAreRequestedOnceAndRead) {
  ASSERT_EQ(rnet_lobby_automatch_request_rulesets(), 0);
  ASSERT_EQ(rnet_lobby_automatch_request_rulesets(), 0);  // still outstanding: nothing more goes out
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].dump(), R"({"game_name":"Tindral","op":"automatch_rulesets"})");
  EXPECT_FALSE(rnet_lobby_automatch_available());
  // Nine rows, one without an id: eight count.
  std::string rows;
  for (int i = 0; i < 10; i++) {
    if (i) rows += ",";
    rows += "{\"id\":\"" + (i == 1 ? std::string() : "r" + std::to_string(i)) + "\"}";
  }
  feed("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[" + rows + "]}");
  EXPECT_TRUE(rnet_lobby_automatch_available());
  EXPECT_EQ(rnet_lobby_automatch_ruleset_count(), 8);
  RNetAutomatchRuleset r{};
  ASSERT_EQ(rnet_lobby_automatch_ruleset_get(1, &r), 1);
  EXPECT_STREQ(r.id, "r2");
  EXPECT_EQ(rnet_lobby_automatch_ruleset_get(8, &r), 0);
  EXPECT_EQ(rnet_lobby_automatch_ruleset_get(0, nullptr), 0);
  two_rulesets();
  ASSERT_EQ(rnet_lobby_automatch_ruleset_get(0, &r), 1);
  EXPECT_STREQ(r.caps_summary, "2p");
  EXPECT_EQ(r.caps.input_delay, 3);
}

TEST_F(Automatch, QueueRequestAndItsRefusals) {
  // No ruleset yet and none named.
  EXPECT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), -1);
  two_rulesets();
  // Without a ROM fingerprint: unable before anything is asked, failed with
  // the same words when asked anyway, nothing sent.
  const char *unable = "This build cannot take part in automatch: it cannot identify your copy of the game to the queue.";
  EXPECT_STREQ(rnet_lobby_automatch_unable(), unable);
  EXPECT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), -1);
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchFailed);
  EXPECT_STREQ(rnet_lobby_automatch_error(), unable);
  EXPECT_TRUE(sent().empty());
  rnet_lobby_set_disc_fp(kFp);
  EXPECT_STREQ(rnet_lobby_automatch_unable(), "");
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 1, "mod.a;;mod\"b\nc"), 0);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  const std::string want =
      std::string(R"({"op":"automatch_queue","titles":[{"game_name":"Tindral","game_version":"1.0","disc_fp":")") +
      kFp + R"(","ruleset_id":"duel","max_slots":2}],"mods_enabled":true,"mod_exempt":["mod.a","mod\"b","c"]})";
  EXPECT_EQ(msgs[0].dump(), nlohmann::json::parse(want).dump());
  EXPECT_EQ(msgs[0].count("rtt_ms"), 0u);  // no round trip known yet
  EXPECT_STREQ(rnet_lobby_automatch_error(), "");
  EXPECT_EQ(rnet_lobby_automatch()->queue_pending, 1);

  // Queued (and with an offer) a second request is refused and nothing goes out.
  feed(R"({"op":"automatch_queued","ticket_id":"q1","titles":[{"pool":3}]})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchQueued);
  EXPECT_EQ(rnet_lobby_automatch_pool(), 3);
  EXPECT_EQ(rnet_lobby_automatch_queue("casual", 0, nullptr), -1);
  feed(R"({"op":"automatch_found","ticket_id":"o1","opponent":"Bo"})");
  EXPECT_EQ(rnet_lobby_automatch_queue("casual", 0, nullptr), -1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Automatch, ExemptionsAreCappedAndLongPiecesSkipped) {
  two_rulesets();
  rnet_lobby_set_disc_fp(kFp);
  // A 160-byte piece is skipped, not cut.
  ASSERT_EQ(rnet_lobby_automatch_queue("casual", 0, (std::string(160, 'x') + ";ok").c_str()), 0);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["mod_exempt"].dump(), R"(["ok"])");
  EXPECT_EQ(msgs[0]["titles"][0]["ruleset_id"], "casual");
  feed(R"({"op":"automatch_cancelled"})");
  std::string many;
  for (int i = 0; i < 10; i++) many += std::string(100, char('a' + i)) + ";";
  EXPECT_EQ(rnet_lobby_automatch_queue("casual", 0, many.c_str()), -1);
  EXPECT_STREQ(rnet_lobby_automatch_error(), "too many mod exemptions to declare");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Automatch, OfferDeadlineAcceptAndTheRoom) {
  two_rulesets();
  rnet_lobby_set_disc_fp(kFp);
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  feed(R"({"op":"automatch_queued","ticket_id":"q1","titles":[{"pool":1}]})");
  feed(R"({"op":"automatch_status","queued_secs":12,"titles":[{"pool":2}]})");
  EXPECT_EQ(rnet_lobby_automatch_queued_secs(), 12);
  EXPECT_EQ(rnet_lobby_automatch_pool(), 2);
  feed(R"({"op":"automatch_found","ticket_id":"o7","opponent":"Bo","opponent_country":"NZ","ruleset_id":"duel",)"
       R"("label":"Duel","est_rtt_ms":41,"accept_secs":15})");
  ASSERT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchOffer);
  RNetAutomatchOffer o{};
  ASSERT_EQ(rnet_lobby_automatch_found_get(&o), 1);
  EXPECT_STREQ(o.opponent, "Bo");
  EXPECT_STREQ(o.opponent_country, "NZ");
  EXPECT_EQ(o.est_rtt_ms, 41);
  EXPECT_EQ(o.accept_secs, 15);
  now_ += 14001;
  rnet_lobby_automatch_found_get(&o);
  EXPECT_EQ(o.accept_secs, 1);  // 999 ms left rounds up
  now_ += 999;
  rnet_lobby_automatch_found_get(&o);
  EXPECT_EQ(o.accept_secs, 0);
  sent();
  ASSERT_EQ(rnet_lobby_automatch_accept(1), 0);
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchAccepted);
  EXPECT_EQ(rnet_lobby_automatch_found_get(&o), 0);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].dump(), R"({"accept":true,"op":"automatch_accept","ticket_id":"o7"})");
  // The server places both players: the room is an automatch room, automatch is idle.
  feed(R"({"op":"joined","lobby_id":"L4","host_player_id":"p1","local_slot":0,"slots":[)"
       R"({"slot":0,"player_id":"p1","display_name":"Ana"},{"slot":1,"player_id":"p2","display_name":"Bo"}]})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchIdle);
  EXPECT_EQ(rnet_lobby_automatch_room(), 1);
  EXPECT_EQ(rec().is_host, 1);  // named as the room's host
  EXPECT_STREQ(rnet_lobby_automatch()->ticket_id, "");
  feed(R"({"op":"lobby_closed"})");
  EXPECT_EQ(rnet_lobby_automatch_room(), 0);
}

TEST_F(Automatch, DeclineRequeueAndCancel) {
  two_rulesets();
  rnet_lobby_set_disc_fp(kFp);
  EXPECT_EQ(rnet_lobby_automatch_accept(1), -1);  // no offer
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  feed(R"({"op":"automatch_queued","ticket_id":"q1","titles":[{"pool":1}]})");
  feed(R"({"op":"automatch_found","ticket_id":"o1","opponent":"Bo","accept_secs":-5})");
  RNetAutomatchOffer o{};
  ASSERT_EQ(rnet_lobby_automatch_found_get(&o), 1);
  EXPECT_EQ(o.accept_secs, 0);  // negative seconds count as none
  sent();
  ASSERT_EQ(rnet_lobby_automatch_accept(0), 0);
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchIdle);  // at once
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["accept"], false);
  feed(R"({"op":"automatch_accept_ok","accept":false})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchIdle);

  // Queue again; the offer lapses at the server and we are queued again.
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  feed(R"({"op":"automatch_queued","ticket_id":"q2","titles":[{"pool":1}]})");
  feed(R"({"op":"automatch_found","ticket_id":"o2","opponent":"Cy","accept_secs":15})");
  ASSERT_EQ(rnet_lobby_automatch_accept(1), 0);
  feed(R"({"op":"automatch_requeue","titles":[{"pool":4}]})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchQueued);
  EXPECT_EQ(rnet_lobby_automatch_pool(), 4);
  EXPECT_EQ(rnet_lobby_automatch()->offer.opponent[0], '\0');
  // A status without titles keeps the pool.
  feed(R"({"op":"automatch_status","queued_secs":3})");
  EXPECT_EQ(rnet_lobby_automatch_pool(), 4);
  sent();
  ASSERT_EQ(rnet_lobby_automatch_cancel(), 0);
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchQueued);  // until the server answers
  EXPECT_EQ(sent_ops(), std::vector<std::string>{"automatch_cancel"});
  feed(R"({"op":"automatch_cancelled"})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchIdle);
}

TEST_F(Automatch, ServerErrorCodesGiveTheirTexts) {
  struct Case {
    const char *error;
    const char *text;
  };
  const Case cases[] = {
      {R"({"op":"error","code":"cooldown","retry_secs":30})", "30 Second Cooldown For Declining"},
      {R"({"op":"error","code":"cooldown"})", "Cooldown For Declining"},
      {R"({"op":"error","code":"need_account"})", "Sign in to use automatch"},
      {R"({"op":"error","code":"mods_not_pooled"})", "Turn off sim-affecting mods to queue"},
      {R"({"op":"error","code":"unknown_ruleset"})", "That queue type is gone -- refresh"},
      {R"({"op":"error","code":"queue_full"})", "The queue is full -- try again shortly"},
  };
  two_rulesets();
  rnet_lobby_set_disc_fp(kFp);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
    feed(c.error);
    EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchFailed);
    EXPECT_STREQ(rnet_lobby_automatch_error(), c.text);
    EXPECT_EQ(rnet_lobby_automatch()->queue_pending, 0);
    EXPECT_STREQ(rec().join.error_code, "");  // not a room error
  }
  // A code outside the table during a request leaves automatch as it was.
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  feed(R"({"op":"error","code":"bad_name"})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchFailed);
  EXPECT_EQ(rnet_lobby_automatch()->queue_pending, 1);
  EXPECT_STREQ(rec().join.error_code, "bad_name");
  // Idle and not waiting, an automatch code is a room-level error.
  feed(R"({"op":"automatch_queued","ticket_id":"q1"})");
  feed(R"({"op":"automatch_cancelled"})");
  feed(R"({"op":"error","code":"queue_full"})");
  EXPECT_EQ(rnet_lobby_automatch_state(), kRNetAutomatchIdle);
  EXPECT_STREQ(rec().join.error_code, "queue_full");
}

TEST_F(Automatch, ProbeEchoGivesTheRoundTripOncePerEntry) {
  int port = open_echo();
  feed("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[{\"id\":\"duel\"}],\"probe\":{\"endpoint\":\"127.0.0.1:" +
       std::to_string(port) + "\",\"magic\":3735928559}}");
  sockaddr_in from{};
  std::string d = take_probe(&from);
  ASSERT_EQ(d.size(), 14u);
  const auto *b = reinterpret_cast<const uint8_t *>(d.data());
  EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24, 0xDEADBEEFu);  // magic, little-endian
  EXPECT_EQ(b[4] | b[5] << 8, 200);                                             // type defaults to 200
  uint32_t nonce = b[6] | b[7] << 8 | b[8] << 16 | uint32_t(b[9]) << 24;
  EXPECT_EQ(nonce, rnet_lobby_automatch()->probe_nonce);
  EXPECT_EQ(std::string(d, 10), std::string(4, '\0'));

  // A foreign nonce, and the right nonce from another port: both ignored.
  std::string wrong = d;
  wrong[6] ^= 0x5a;
  answer(echo_, wrong, from);
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  answer(other, d, from);
  close(other);
  now_ += 37;
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_automatch()->probe_rtt_ms, -1);
  // Queueing while the probe is out leaves the round trip out of the request.
  rnet_lobby_set_disc_fp(kFp);
  sent();
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  auto q = sent();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].count("rtt_ms"), 0u);
  feed(R"({"op":"automatch_queued","ticket_id":"q1"})");
  // The echo answers after the queued message: the round trip goes out once.
  answer(echo_, d, from);
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_automatch()->probe_rtt_ms, 37);
  auto msgs = sent();
  int rtts = 0;
  for (auto &m : msgs)
    if (m["op"] == "automatch_rtt") {
      rtts++;
      EXPECT_EQ(m["rtt_ms"], 37);
    }
  EXPECT_EQ(rtts, 1);
  feed(R"({"op":"automatch_queued","ticket_id":"q1"})");
  rnet_lobby_pump();
  for (auto &m : sent()) EXPECT_NE(m["op"], "automatch_rtt");
  // The next entry carries the known round trip in its request and sends no probe.
  feed(R"({"op":"automatch_cancelled"})");
  ASSERT_EQ(rnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
  q = sent();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["rtt_ms"], 37);
  EXPECT_EQ(take_probe(&from, 200), "");  // nothing within 200 ms
}

TEST_F(Automatch, ProbeTimesOutAndALateReplyIsIgnored) {
  int port = open_echo();
  feed("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[{\"id\":\"duel\"}],\"probe\":{\"endpoint\":\"127.0.0.1:" +
       std::to_string(port) + "\",\"magic\":7,\"type\":9}}");
  sockaddr_in from{};
  std::string d = take_probe(&from);
  ASSERT_EQ(d.size(), 14u);
  EXPECT_EQ(d[4], 9);
  now_ += 2001;
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_automatch()->probe_sent_ms, 0u);
  EXPECT_FALSE(rnet_os_socket_valid(rnet_lobby_automatch()->probe_socket));
  now_ += 499;
  answer(echo_, d, from);  // 2,500 ms after sending: too late
  rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_automatch()->probe_rtt_ms, -1);
  // Endpoints without a usable port change nothing.
  for (const char *bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:70000", ":5"}) {
    feed(std::string("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[],\"probe\":{\"endpoint\":\"") + bad + "\"}}");
    EXPECT_EQ(rnet_lobby_automatch()->probe_port, port) << bad;
  }
}

}  // namespace
