// The host ICE hub over real libnice agents on loopback (STUN off): a room
// host with three guests completes, path checks time the paths, the agents
// go to a peer session that reaches running; attempt numbers, held early
// signals, the guest's fail report and retry, and the refusals.
#include "net/transport/host_ice.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ice_service_support.h"
#include "net/transport/session.h"
#include "session_support.h"
#include "tests/support/hang_bound.h"

namespace {

using namespace ice_service_test;

struct Player;

// Holds copies of the ids and the text, so a queued signal stays valid after the callback's
// pointers are gone.
struct Sent {
  std::string from, to;
  int type, flag;
  std::string text;
};

// Plays the lobby: the signals of all hubs queue here in sending order and move on when deliver
// runs, so no hub is pushed to from inside another hub's update.
std::deque<Sent> g_wire;

// One hub with everything its callbacks recorded. The hub gets the player's address as its user
// pointer, so a Player must stay where it is; the fixture therefore holds each one through a
// unique_ptr.
struct Player {
  std::string id;
  int seat = 0;
  bool is_host = false;
  RNetHostIce *hub = nullptr;
  std::vector<std::string> json;
  // What send_json returns to the hub; -1 plays a refused send.
  int json_result = 0;
  // Stays filled after deliver has emptied g_wire, so tests can count and inspect signals later.
  std::vector<Sent> sent;  // every signal this player's hub sent
  // The entries borrow their id pointers, so the strings behind them must outlive the list.
  std::vector<RNetHostIcePeerEntry> peers;
  // Runs before the members are destroyed, so a callback made during the teardown would still find
  // them.
  ~Player() { rnet_host_ice_destroy(&hub); }
};

void send_signal(const char *to, int type, int flag, const char *text, void *user) {
  auto *p = static_cast<Player *>(user);
  Sent s{p->id, to, type, flag, text};
  p->sent.push_back(s);
  g_wire.push_back(s);
}

int send_json(const char *json, void *user) {
  auto *p = static_cast<Player *>(user);
  p->json.push_back(json);
  return p->json_result;
}

// Built anew for each update, because adding a peer can move the array that c.peers points into. A
// config must not be kept across a change of the list.
RNetHostIceConfig config_of(Player &p) {
  RNetHostIceConfig c{};
  c.enabled = 1;
  c.is_host = p.is_host ? 1 : 0;
  c.local_seat = p.seat;
  c.peers = p.peers.data();
  c.peer_count = int32_t(p.peers.size());
  c.stun_host = "";  // configured, but no server: host candidates only
  c.bind_address = "127.0.0.1";
  c.send_signal = send_signal;
  c.send_json = send_json;
  c.user = &p;
  return c;
}

// Works with two clocks: the hubs read a test clock that starts at 1000 ms, while libnice runs in
// real time. Timeouts can thus be tested to the millisecond, but ICE completion has to be waited
// for.
struct HostIce : testing::Test {
  std::vector<std::unique_ptr<Player>> players;
  void SetUp() override {
    g_wire.clear();
    // Settings inherited from the shell must not reach the hubs under test.
    unsetenv("RNET_HOST_ICE_BIND");
    unsetenv("RNET_HOST_ICE_NO_STUN");
    install_clock(1000);
  }
  void TearDown() override {
    // The hubs go while the test clock is still installed, so their teardown does not see time
    // jump to the real clock.
    players.clear();
    g_wire.clear();
    rnet_os_clock_reset();
  }
  // The returned reference stays good when more players are added, because the vector holds
  // pointers and not the players themselves.
  Player &add(const char *id, int seat, bool host) {
    players.push_back(std::make_unique<Player>());
    Player &p = *players.back();
    p.id = id;
    p.seat = seat;
    p.is_host = host;
    p.hub = rnet_host_ice_create();
    return p;
  }
  // A host (seat 0) and guests on seats 1..n, each guest listing only the host.
  void room(int guests) {
    // There are three guest names, so guests must not exceed 3. The lists are filled with pointers
    // into the players' own id strings, which stay put when the vector grows.
    Player &h = add("host-p", 0, true);
    static const char *ids[] = {"guest-a", "guest-b", "guest-c"};
    for (int i = 0; i < guests; i++) add(ids[i], i + 1, false);
    for (int i = 0; i < guests; i++) {
      Player &g = *players[size_t(i) + 1];
      h.peers.push_back({g.id.c_str(), g.seat});
      g.peers.push_back({h.id.c_str(), h.seat});
    }
  }
  Player *find(const std::string &id) {
    for (auto &p : players)
      if (p->id == id) return p.get();
    return nullptr;
  }
  // Also handles signals that a push itself adds to the queue. Each is copied out and popped
  // before the push for that reason. A signal to or from an id without a player is dropped, which
  // is what happens in the tests with a single player.
  void deliver() {
    while (!g_wire.empty()) {
      Sent s = g_wire.front();
      g_wire.pop_front();
      Player *to = find(s.to), *from = find(s.from);
      if (to && from) rnet_host_ice_push_signal(to->hub, s.from.c_str(), from->seat, s.type, s.flag, s.text.c_str());
    }
  }
  // One round: every hub updates, then the signals are carried over, then the test clock moves, so
  // an update sees the time from before this step. The real sleep gives libnice time to work even
  // when step_ms is 0.
  void frame(uint64_t step_ms = 10) {
    for (auto &p : players) {
      RNetHostIceConfig c = config_of(*p);
      rnet_host_ice_update(p->hub, &c);
    }
    deliver();
    advance(step_ms);
    usleep(2000);
  }
  // Asks both ends of each link, since one side can complete before the other. A player without
  // peers does not hold the result back.
  bool all_completed() {
    for (auto &p : players)
      for (const auto &e : p->peers)
        if (!rnet_host_ice_peer_completed(p->hub, e.player_id)) return false;
    return true;
  }
  // Frames until every peer's ICE check completed; libnice's checks run on
  // the real clock.
  testing::AssertionResult run_until_completed() {
    const HangBound bound("every peer's ICE checks to complete");
    while (bound.waiting()) {
      frame();
      if (all_completed()) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << bound.message();
  }
};

TEST_F(HostIce, HostWithThreeGuestsCompletesAndReportsAndTimesThePaths) {
  room(3);
  ASSERT_TRUE(run_until_completed());
  Player &h = *players[0];
  RNetHostIceStatus st;
  rnet_host_ice_status(h.hub, &st);
  // Mode 1 is a hub acting as host; a guest reads 2 below, and a hub that is off reads 0.
  EXPECT_EQ(st.mode, 1);
  EXPECT_EQ(st.peer_count, 3);
  EXPECT_EQ(st.completed_count, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(st.rows[i].player_id, players[size_t(i) + 1]->id.c_str());
    EXPECT_EQ(st.rows[i].seat, i + 1);
    EXPECT_EQ(st.rows[i].ice_state, RNET_ICE_COMPLETED);
    EXPECT_STREQ(st.rows[i].path, "host");
  }
  // Every signal went out with the attempt number 1 and a hub type.
  for (auto &p : players)
    for (const auto &s : p->sent) {
      EXPECT_EQ(s.flag, 1);
      // In these tests 131 carries a description and 133 a candidate.
      EXPECT_TRUE(s.type == 131 || s.type == 133 || s.type == 135) << s.type;
    }
  // Path checks every second give every peer a time; the guests report "direct" over a host path.
  for (int i = 0; i < 60; i++) frame(50);
  // The sixty frames of 50 ms above make three seconds of test time, enough for several checks per
  // path. A time of 0 is valid on loopback, so the missing value is -1, as for the unknown seat 7.
  for (int seat = 1; seat <= 3; seat++) EXPECT_GE(rnet_host_ice_peer_rtt_ms(h.hub, seat), 0) << seat;
  EXPECT_EQ(rnet_host_ice_peer_rtt_ms(h.hub, 7), -1);
  for (size_t g = 1; g < 4; g++) {
    Player &p = *players[g];
    // Exactly one: the updates made since completion did not repeat the report.
    ASSERT_EQ(p.json.size(), 1u);
    EXPECT_EQ(p.json[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    EXPECT_GE(rnet_host_ice_peer_rtt_ms(p.hub, 0), 0);
    RNetHostIceStatus gs;
    rnet_host_ice_status(p.hub, &gs);
    EXPECT_EQ(gs.mode, 2);
    EXPECT_EQ(gs.reports, 1u);
    EXPECT_STREQ(gs.last_path, "direct");
  }
  EXPECT_TRUE(h.json.empty());  // the host reports nothing
  // The "direct" report repeats 45 s later.
  for (int i = 0; i < 46; i++) frame(1000);
  // The 46 seconds pass the 45 s interval once and stay short of a second one, so a single report
  // is added.
  EXPECT_EQ(players[1]->json.size(), 2u);
}

TEST_F(HostIce, CompletedAgentsAreAdoptedByASessionThatReachesRunning) {
  room(2);
  ASSERT_TRUE(run_until_completed());
  rnet_session_reset_process_state();
  rnet_ice_agent_install_ops();
  // The sessions run on a clock of their own; the loops below move this one and leave the hubs'
  // clock alone.
  RNetManualClock sclock{5000, 0};
  using session_test::make_node;
  auto hs = make_node(session_test::config(3, 0), &sclock);
  auto g1 = make_node(session_test::config(3, 1), &sclock);
  auto g2 = make_node(session_test::config(3, 2), &sclock);
  Player &h = *players[0];
  RNetIceAdoptEntry entries[2];
  for (int i = 0; i < 2; i++) {
    entries[i].seat = i + 1;
    // Taking moves the agent out of the hub along with its record, which is why a second take
    // gives null and the peer count drops to 0. The agent then goes to the session that adopts it,
    // and the test does not destroy it.
    entries[i].agent = rnet_host_ice_take_completed(h.hub, players[size_t(i) + 1]->id.c_str());
    ASSERT_NE(entries[i].agent, nullptr);
    EXPECT_TRUE(rnet_ice_agent_is_frozen(entries[i].agent));
  }
  EXPECT_EQ(rnet_host_ice_take_completed(h.hub, players[1]->id.c_str()), nullptr);  // already taken
  RNetHostIceStatus st;
  rnet_host_ice_status(h.hub, &st);
  EXPECT_EQ(st.peer_count, 0);
  ASSERT_EQ(rnet_session_start_ice_hub_adopt(hs->s, entries, 2), 0);
  RNetIceAgent *a1 = rnet_host_ice_take_completed(players[1]->hub, "host-p");
  RNetIceAgent *a2 = rnet_host_ice_take_completed(players[2]->hub, "host-p");
  ASSERT_TRUE(a1 && a2);
  ASSERT_EQ(rnet_session_adopt_ice_agent(g1->s, a1), 0);
  ASSERT_EQ(rnet_session_adopt_ice_agent(g2->s, a2), 0);
  std::vector<session_test::Node *> all{hs.get(), g1.get(), g2.get()};
  const HangBound running("the three sessions to run over the adopted agents");
  while (!session_test::all_running(all) && running.waiting()) {
    for (auto *n : all) rnet_session_pump(n->s);
    // Session time moves in step with short real sleeps, because the datagrams travel over real
    // sockets.
    sclock.now_ms += 2;
    usleep(1000);
  }
  ASSERT_TRUE(session_test::all_running(all)) << running.message();
  const HangBound played("two hundred ticks played on every side");
  while ((hs->log.size() < 200 || g1->log.size() < 200 || g2->log.size() < 200) && played.waiting()) {
    for (auto *n : all) {
      rnet_session_pump(n->s);
      // A side advances when its current tick is admitted, and stops at 200 entries. It is still
      // pumped after that, so slower sides can get what they need from it, and the logs end at
      // equal length for the comparison.
      if (n->log.size() < 200 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
    }
    sclock.now_ms += 1;
    usleep(200);
  }
  ASSERT_EQ(hs->log.size(), 200u) << played.message();
  EXPECT_EQ(g1->log, hs->log);
  EXPECT_EQ(g2->log, hs->log);
  // Still listed: the next update gives the players fresh records and agents.
  frame();
  rnet_host_ice_status(h.hub, &st);
  EXPECT_EQ(st.peer_count, 2);
  // The order matters: the raw pointers go first, then the sessions, then the hubs, and the agent
  // ops are taken out last, when nothing in this test uses them any more.
  all.clear();
  hs.reset();
  g1.reset();
  g2.reset();
  players.clear();
  rnet_ice_ops_install(nullptr);
}

// A guest's description made by a plain offerer, as the lobby would carry it.
std::string offer_text(Raw &r) {
  // The agent reports into r through raw_collect, so r must outlive it. The description is read
  // right after gathering starts, without a wait, and is the first signal collected.
  RNetIceConfig c = loopback(true);
  r.agent = rnet_ice_agent_create(&c, raw_collect, &r);
  EXPECT_EQ(rnet_ice_agent_start_gathering(r.agent), 0);
  EXPECT_FALSE(r.out.empty());
  return r.out.empty() ? std::string() : std::string(r.out.front().text);
}

// Counts the descriptions this player sent for one attempt; each comparison adds 0 or 1.
int answers(const Player &p, int flag) {
  int n = 0;
  for (const auto &s : p.sent) n += s.type == 131 && s.flag == flag;
  return n;
}

TEST_F(HostIce, HostAttemptNumbers) {
  Player &h = add("host-p", 0, true);
  h.peers.push_back({"guest-a", 1});
  frame();
  ASSERT_NE(h.hub->peers[0].agent, nullptr);
  // The host builds its agent ahead of any offer but stays at attempt 0 and sends nothing, since
  // the guest chooses the attempt number.
  EXPECT_EQ(h.hub->peers[0].attempt, 0u);
  Raw g1, g2;
  std::string offer1 = offer_text(g1), offer2 = offer_text(g2);
  // A result of 0 says the signal was not refused, not that it had an effect, so the attempt and
  // the sent list are checked as well.
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-a", 1, 131, 0, offer1.c_str()), 0);  // flag 0: ignored
  frame();
  EXPECT_EQ(h.hub->peers[0].attempt, 0u);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-a", 1, 131, 1, offer1.c_str()), 0);
  frame();
  EXPECT_EQ(h.hub->peers[0].attempt, 1u);
  EXPECT_EQ(answers(h, 1), 1);
  // Serves as the mark of this agent: the clock moves 100 ms next, so a rebuild caused by the
  // duplicate would show a later time.
  uint64_t built = h.hub->peers[0].built_ms;
  advance(100);
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-a", 1, 131, 1, offer1.c_str()), 0);  // duplicate
  frame();
  EXPECT_EQ(h.hub->peers[0].built_ms, built);
  EXPECT_EQ(answers(h, 1), 1);
  // A candidate of another attempt is ignored; one of this attempt reaches the agent.
  const char *pub = "a=candidate:9 1 UDP 2013266431 198.51.100.9 40000 typ host";
  // The agent knows just private addresses up to here. One public candidate turns this flag, which
  // shows whether the candidate got through to the agent.
  ASSERT_TRUE(rnet_ice_agent_remote_only_private(h.hub->peers[0].agent));
  rnet_host_ice_push_signal(h.hub, "guest-a", 1, 133, 2, pub);
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(h.hub->peers[0].agent));
  rnet_host_ice_push_signal(h.hub, "guest-a", 1, 133, 1, pub);
  EXPECT_FALSE(rnet_ice_agent_remote_only_private(h.hub->peers[0].agent));
  // Attempt 2: the host's agent is rebuilt and answers with flag 2.
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-a", 1, 131, 2, offer2.c_str()), 0);
  frame();
  EXPECT_EQ(h.hub->peers[0].attempt, 2u);
  EXPECT_GT(h.hub->peers[0].built_ms, built);
  EXPECT_EQ(answers(h, 2), 1);
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(h.hub->peers[0].agent));  // the new agent knows only the new offer
}

TEST_F(HostIce, RefusedSignals) {
  Player &h = add("host-p", 0, true);
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-a", 1, 131, 1, "x"), -1);  // hub off
  h.peers.push_back({"guest-a", 1});
  frame();
  // Each case breaks one rule: no id, an empty id, a negative seat, a type that cannot be pushed,
  // or an attempt outside 0 to 255. Types 132, 134 and 136 are refused here although
  // rnet_host_ice_sig_is_ours claims the whole range 131 to 136.
  struct Case {
    const char *id;
    int seat, type, flag;
  } cases[] = {{nullptr, 1, 131, 1}, {"", 1, 131, 1}, {"guest-a", -1, 131, 1}, {"guest-a", 1, 132, 1},
               {"guest-a", 1, 134, 1}, {"guest-a", 1, 136, 1}, {"guest-a", 1, 100, 1}, {"guest-a", 1, 131, 256},
               {"guest-a", 1, 131, -1}};
  uint32_t n = 1;  // the one refused while off
  for (const auto &c : cases) {
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, c.id, c.seat, c.type, c.flag, "x"), -1) << c.type << " " << c.flag;
    RNetHostIceStatus st;
    rnet_host_ice_status(h.hub, &st);
    // Every refusal adds exactly one to the count.
    EXPECT_EQ(st.rejected, ++n);
  }
  for (int t = 130; t <= 137; t++) EXPECT_EQ(rnet_host_ice_sig_is_ours(t), t >= 131 && t <= 136) << t;
  EXPECT_EQ(rnet_host_ice_push_signal(nullptr, "guest-a", 1, 131, 1, "x"), -1);
  RNetHostIceStatus st;
  rnet_host_ice_status(nullptr, &st);
  EXPECT_EQ(st.mode, 0);
  EXPECT_EQ(rnet_host_ice_available(), 1);
  // A guest accepts signals from the room host only.
  Player &g = add("guest-a", 1, false);
  g.peers.push_back({"host-p", 0});
  frame();
  EXPECT_EQ(rnet_host_ice_push_signal(g.hub, "guest-b", 2, 131, 1, "x"), -1);
  EXPECT_EQ(rnet_host_ice_push_signal(g.hub, "host-p", 0, 135, 1, ""), 0);
}

TEST_F(HostIce, EarlyDescriptionIsHeldAndReplayedAndAnOldOneDiscarded) {
  Player &h = add("host-p", 0, true);
  h.peers.push_back({"guest-a", 1});
  frame();
  Raw g1, g2;
  std::string offer1 = offer_text(g1), offer2 = offer_text(g2);
  // guest-b is not listed yet: its description waits.
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-b", 2, 131, 1, offer1.c_str()), 0);
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-b"), 1u);
  // The limit is 30,000 ms. guest-b is listed for the update at 29,010 ms, these 29,000 plus one
  // frame of 10, so its description is still held and can be replayed.
  advance(29000);
  frame();
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-b"), 1u);
  h.peers.push_back({"guest-b", 2});
  frame();
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-b"), 0u);
  EXPECT_EQ(h.hub->peers[1].attempt, 1u);
  int to_b = 0;
  for (const auto &s : h.sent) to_b += s.to == "guest-b" && s.type == 131 && s.flag == 1;
  EXPECT_EQ(to_b, 1);
  // guest-c's waits 30,001 ms and is gone before it is listed.
  EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "guest-c", 3, 131, 1, offer2.c_str()), 0);
  advance(30000);
  frame();
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-c"), 1u);  // 30,000 ms: kept
  // The frame above moved the clock 10 ms after its update, so the next update finds the
  // description 30,011 ms old and drops it.
  advance(1);
  frame();
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-c"), 0u);
  h.peers.push_back({"guest-c", 3});
  frame();
  // The record exists, but with no description left to replay it stays at attempt 0 and nothing is
  // sent to guest-c.
  EXPECT_EQ(h.hub->peers[2].attempt, 0u);
  for (const auto &s : h.sent) EXPECT_NE(s.to, "guest-c");
}

TEST_F(HostIce, GuestReportsFailRetriesWithTheNextAttemptAndWraps) {
  Player &g = add("guest-a", 1, false);
  g.peers.push_back({"host-p", 0});
  frame(0);  // built at 1000; nobody answers
  // The same record serves all attempts, so this reference stays good through the retries while
  // the attempt and the times inside it change.
  RNetHostIcePeer &p = g.hub->peers[0];
  ASSERT_NE(p.agent, nullptr);
  EXPECT_EQ(p.attempt, 1u);
  ASSERT_FALSE(g.sent.empty());
  EXPECT_EQ(g.sent[0].type, 131);
  EXPECT_EQ(g.sent[0].flag, 1);
  uint64_t built = p.built_ms;
  // An attempt fails once it is more than 25,000 ms old: built at 1000, it is still waiting at
  // 26,000 and is reported at 26,001. The retry comes 20,000 ms after the report, at 46,001.
  g_now = built + 25000;
  frame(0);
  EXPECT_TRUE(g.json.empty());
  g_now = built + 25001;
  frame(0);
  ASSERT_EQ(g.json.size(), 1u);
  EXPECT_EQ(g.json[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  EXPECT_EQ(p.retry_ms, built + 25001 + 20000);
  // Updates again at the same time and just before the retry is due, to show that neither repeats
  // the report or starts the next attempt early.
  frame(0);
  g_now = built + 25001 + 19999;
  frame(0);
  EXPECT_EQ(g.json.size(), 1u);  // once per attempt
  EXPECT_EQ(p.attempt, 1u);
  // Marks where the new attempt's signals begin; the first of them must be its description with
  // flag 2.
  size_t before = g.sent.size();
  g_now = built + 25001 + 20000;
  frame(0);
  EXPECT_EQ(p.attempt, 2u);
  EXPECT_EQ(p.built_ms, built + 45001);
  ASSERT_GT(g.sent.size(), before);
  EXPECT_EQ(g.sent[before].type, 131);
  EXPECT_EQ(g.sent[before].flag, 2);
  RNetHostIceStatus st;
  rnet_host_ice_status(g.hub, &st);
  EXPECT_EQ(st.reports, 1u);
  EXPECT_STREQ(st.last_path, "fail");
  // Attempt 255 fails, is reported (the send refused this time: not counted) and continues with 1.
  p.attempt = 255;
  // The callback records the text before it returns -1, so g.json grows while the hub's own count
  // of reports stays at 1. The retry comes regardless, and it goes from 255 to 1 because 0 is not
  // a usable attempt number.
  g.json_result = -1;
  g_now = p.built_ms + 25001;
  frame(0);
  EXPECT_EQ(g.json.size(), 2u);
  advance(20000);
  frame(0);
  EXPECT_EQ(p.attempt, 1u);
  rnet_host_ice_status(g.hub, &st);
  EXPECT_EQ(st.reports, 1u);
}

TEST_F(HostIce, PathCheckSmoothingAndAnswers) {
  room(1);
  ASSERT_TRUE(run_until_completed());
  Player &h = *players[0], &g = *players[1];
  RNetHostIcePeer &hp = h.hub->peers[0];
  RNetIceAgent *far = g.hub->peers[0].agent;
  // Replies planted on the host's agent, arriving at "now".
  auto reply = [&](uint64_t sent_ms, uint32_t hold) {
    // The reply carries the echoed sending time and the milliseconds the other side held the ping.
    // The sample is now minus both, and not below 0: sent 30 ms ago and held 10 gives 20, while 5
    // ms ago and held 900 gives 0.
    char t[64];
    int n = snprintf(t, sizeof t, "RNETHP1Q%llu %u", (unsigned long long)sent_ms, hold);
    rnet_ice_agent_test_deliver(hp.agent, reinterpret_cast<uint8_t *>(t), size_t(n));
    RNetHostIceConfig c = config_of(h);
    rnet_host_ice_update(h.hub, &c);
  };
  // Forgets the time measured while connecting, so the first planted sample is taken whole and not
  // smoothed into an older value.
  hp.rtt_ms = -1;
  drain(hp.agent);
  // Moves far enough from the start at 1000 that now - 60000 does not fall below zero.
  advance(100000);
  uint64_t now = g_now.load();
  reply(now - 40, 0);
  EXPECT_EQ(hp.rtt_ms, 40);
  // Later samples count for a quarter, and the 2 added before the division rounds to the nearest
  // whole number.
  reply(now - 80, 0);
  EXPECT_EQ(hp.rtt_ms, 50);  // (3*40 + 80 + 2) / 4
  reply(now - 30, 10);
  EXPECT_EQ(hp.rtt_ms, 43);  // sample 20: (150 + 20 + 2) / 4
  reply(now - 5, 900);
  EXPECT_EQ(hp.rtt_ms, 32);  // sample 0: (129 + 2) / 4
  reply(now + 1, 0);         // from the future
  reply(now - 60000, 0);     // too old
  EXPECT_EQ(hp.rtt_ms, 32);
  // The greatest age still accepted, one below the 60,000 refused above; it lifts the value from
  // 32 to 15,024.
  reply(now - 59999, 0);
  EXPECT_EQ(hp.rtt_ms, (3 * 32 + 59999 + 2) / 4);
  // A ping is answered with its time value and the time it waited here.
  drain(far);
  const char ping[] = "RNETHP1P777 0";
  rnet_ice_agent_test_deliver(hp.agent, reinterpret_cast<const uint8_t *>(ping), sizeof ping - 1);
  // These 7 ms pass between the ping's arrival and the update that answers it, and come back as
  // the hold time. The 777 is echoed unchanged.
  advance(7);
  RNetHostIceConfig c = config_of(h);
  rnet_host_ice_update(h.hub, &c);
  std::string answer;
  const HangBound bound("the answer to the planted ping");
  while (answer.empty() && bound.waiting()) {
    // The hub's own pings may be among the messages, so only one with the answer's prefix ends the
    // wait.
    for (const auto &d : drain(far))
      if (d.rfind("RNETHP1Q", 0) == 0) answer = d;
    usleep(2000);
  }
  EXPECT_EQ(answer, "RNETHP1Q777 7") << bound.message();
}

TEST_F(HostIce, DisablingOrSwitchingModeTearsDown) {
  Player &h = add("host-p", 0, true);
  h.peers.push_back({"guest-a", 1});
  frame();
  // Sent for a guest that is not listed, so it is held; this lets the test see that disabling
  // drops held signals as well as peers.
  rnet_host_ice_push_signal(h.hub, "guest-z", 5, 131, 1, "held");
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-z"), 1u);
  RNetHostIceConfig c = config_of(h);
  c.enabled = 0;
  rnet_host_ice_update(h.hub, &c);
  RNetHostIceStatus st;
  rnet_host_ice_status(h.hub, &st);
  EXPECT_EQ(st.mode, 0);
  EXPECT_EQ(st.peer_count, 0);
  EXPECT_EQ(rnet_host_ice_held_count(h.hub, "guest-z"), 0u);
  // The config is enabled again, and the same hub builds its peer anew without having to be
  // recreated.
  frame();
  rnet_host_ice_status(h.hub, &st);
  EXPECT_EQ(st.peer_count, 1);
  // A seat change prunes the record; a new one is built for the new seat.
  h.peers[0].seat = 4;
  frame();
  rnet_host_ice_status(h.hub, &st);
  // Still one: the record for the old seat was replaced, not kept beside the new one.
  EXPECT_EQ(st.peer_count, 1);
  EXPECT_EQ(st.rows[0].seat, 4);
  // A null config turns the hub off just as enabled = 0 does.
  rnet_host_ice_update(h.hub, nullptr);
  rnet_host_ice_status(h.hub, &st);
  EXPECT_EQ(st.mode, 0);
}

}  // namespace
