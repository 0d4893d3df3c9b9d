// The ICE agent over libnice: two agents in one process on loopback, force
// relay through a coturn started here, restarts, queues and counters.
#include "net/transport/ice_agent.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "coturn_server.h"
#include "net/transport/os_layer.h"
#include "net/transport/stun_binding.h"

namespace {

using ice_test::Coturn;

// How long a link may take to come up or a datagram to arrive before the
// pair counts as stuck: a hang bound only (on loopback either takes
// milliseconds; a starved machine takes a small part of this).
constexpr int kHangBoundMs = 60000;

struct Side {
  RNetIceAgent *agent = nullptr;
  std::vector<RNetIceSignal> out;  // everything this agent emitted
  std::deque<RNetIceSignal> pending;  // not yet handed to the peer
  ~Side() { rnet_ice_agent_destroy(agent); }
};

void collect(const RNetIceSignal *sig, void *user) {
  auto *s = static_cast<Side *>(user);
  s->out.push_back(*sig);
  s->pending.push_back(*sig);
}

// Carries what each side emitted to the other (emitted types 1/3/5 become 2/4/5).
void route(Side &from, Side &to) {
  while (!from.pending.empty()) {
    RNetIceSignal sig = from.pending.front();
    from.pending.pop_front();
    if (sig.type == 1) sig.type = 2;
    else if (sig.type == 3) sig.type = 4;
    rnet_ice_agent_push_signal(to.agent, &sig);
  }
}

bool connected(RNetIceAgent *a) {
  uint32_t s = rnet_ice_agent_state(a);
  return s == RNET_ICE_CONNECTED || s == RNET_ICE_COMPLETED;
}

// Polls and routes until both are connected and have moved a datagram, or the time runs out.
bool link_up(Side &a, Side &b) {
  uint64_t end = rnet_os_monotonic_ms() + uint64_t(kHangBoundMs);
  while (rnet_os_monotonic_ms() < end) {
    rnet_ice_agent_poll(a.agent);
    rnet_ice_agent_poll(b.agent);
    route(a, b);
    route(b, a);
    if (connected(a.agent) && connected(b.agent)) return true;
    rnet_os_sleep_micros(5000);
  }
  return false;
}

// Polls one agent alone, telling the peer nothing, until it has given its
// relay up, or the time runs out.
bool relay_given_up(Side &s) {
  uint64_t end = rnet_os_monotonic_ms() + uint64_t(kHangBoundMs);
  while (rnet_os_monotonic_ms() < end) {
    rnet_ice_agent_poll(s.agent);
    if (rnet_ice_agent_relay_status(s.agent) == uint32_t(RNET_ICE_RELAY_FAILED)) return true;
    rnet_os_sleep_micros(5000);
  }
  return false;
}

RNetIceConfig loopback_config(bool offerer) {
  RNetIceConfig c{};
  c.bind_address = "127.0.0.1";
  c.offerer = offerer ? 1 : 0;
  return c;
}

// Every candidate line of every signal this side sent.
std::vector<std::string> candidate_lines(const Side &s) {
  std::vector<std::string> lines;
  for (const auto &sig : s.out) {
    std::string t = sig.text;
    size_t p = 0;
    while (p < t.size()) {
      size_t e = t.find_first_of("\r\n", p);
      if (e == std::string::npos) e = t.size();
      std::string line = t.substr(p, e - p);
      if (line.find("candidate:") != std::string::npos) lines.push_back(line);
      p = e + 1;
    }
  }
  return lines;
}

// Datagrams both ways over a connected pair; true when every one arrived in order.
bool exchange(Side &a, Side &b, int count) {
  int got_a = 0, got_b = 0;
  for (int i = 0; i < count; i++) {
    uint8_t m[8] = {'a', uint8_t(i), uint8_t(i >> 8)};
    uint8_t n[8] = {'b', uint8_t(i), uint8_t(i >> 8)};
    if (rnet_ice_agent_send(a.agent, m, 3) != 3 || rnet_ice_agent_send(b.agent, n, 3) != 3) return false;
  }
  uint64_t end = rnet_os_monotonic_ms() + uint64_t(kHangBoundMs);
  while ((got_a < count || got_b < count) && rnet_os_monotonic_ms() < end) {
    uint8_t buf[64];
    int len = 0;
    uint64_t at = 0;
    while (rnet_ice_agent_recv_at(b.agent, buf, sizeof buf, &len, &at) == 0) {
      if (len != 3 || buf[0] != 'a' || (buf[1] | (buf[2] << 8)) != got_b || at == 0) return false;
      got_b++;
    }
    while (rnet_ice_agent_recv(a.agent, buf, sizeof buf, &len) == 0) {
      if (len != 3 || buf[0] != 'b' || (buf[1] | (buf[2] << 8)) != got_a) return false;
      got_a++;
    }
    rnet_os_sleep_micros(2000);
  }
  return got_a == count && got_b == count;
}

// A coturn on loopback, answering STUN before the test goes on.
bool start_turn(Coturn &turn) {
  std::string why;
  if (!turn.start(&why)) {
    ADD_FAILURE() << why;
    return false;
  }
  RNetExternalIpv4Config c{"127.0.0.1", turn.port, 250};
  char out[64];
  for (int i = 0; i < 40; i++)
    if (rnet_external_ipv4_discover(&c, out, sizeof out) == 0) return true;
  ADD_FAILURE() << "coturn did not answer on port " << turn.port;
  return false;
}

RNetIceConfig turn_config(const Coturn &t, bool offerer, bool force_relay) {
  RNetIceConfig c = loopback_config(offerer);
  c.turn_host = t.listen_ip.c_str();
  c.turn_port = t.port;
  c.turn_user = t.user.c_str();
  c.turn_password = t.password.c_str();
  c.force_relay = force_relay ? 1 : 0;
  return c;
}

// Two agents in one process connect by exchanging their signals and carry
// datagrams both ways (the datagrams cross the library thread into the queues:
// this also runs under ThreadSanitizer).
TEST(IceThreads, TwoAgentsConnectOnLoopbackAndCarryDatagrams) {
  Side a, b;
  RNetIceConfig ca = loopback_config(true), cb = loopback_config(false);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_TRUE(a.agent && b.agent);
  uint8_t early[2] = {1, 2};
  EXPECT_EQ(rnet_ice_agent_send(a.agent, early, 2), -1);  // not connected yet
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_EQ(rnet_ice_agent_start_gathering(b.agent), 0);
  ASSERT_FALSE(a.out.empty());  // the offerer's description goes out at once
  EXPECT_EQ(a.out[0].type, 1u);
  EXPECT_EQ(a.out[0].route, 255);
  EXPECT_NE(strstr(a.out[0].text, "a=ice-ufrag:"), nullptr);
  EXPECT_TRUE(b.out.empty());  // the answerer waits for the offer
  ASSERT_TRUE(link_up(a, b));
  EXPECT_TRUE(exchange(a, b, 200));
  char path[16], local[96], remote[96];
  EXPECT_EQ(rnet_ice_agent_selected_info(a.agent, path, sizeof path, local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(path, "host");
  EXPECT_EQ(strncmp(local, "127.0.0.1:", 10), 0);
  EXPECT_EQ(strncmp(remote, "127.0.0.1:", 10), 0);
  EXPECT_EQ(rnet_ice_agent_recv_drops(a.agent), 0u);
  bool b_done = false;
  for (const auto &s : b.out) b_done |= s.type == 5;
  EXPECT_TRUE(b_done);
}

TEST(IceAgent, ExactLocalPortIsUsed) {
  int port = rnet_udp_find_free_port(31000 + int(getpid() % 2000), 64);
  ASSERT_GT(port, 0);
  Side a, b;
  RNetIceConfig ca = loopback_config(true), cb = loopback_config(false);
  ca.local_port = uint16_t(port);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_NE(strstr(a.out[0].text, (" " + std::to_string(port) + " typ host").c_str()), nullptr) << a.out[0].text;
  ASSERT_TRUE(link_up(a, b));
  char local[96];
  rnet_ice_agent_selected_info(a.agent, nullptr, 0, local, sizeof local, nullptr, 0);
  EXPECT_EQ(std::string(local), "127.0.0.1:" + std::to_string(port));
}

TEST(IceAgent, ForceRelayThroughCoturnSignalsOnlyRelayLinesAndConnects) {
  Coturn turn;
  if (!start_turn(turn)) return;
  Side a, b;
  RNetIceConfig ca = turn_config(turn, true, true), cb = turn_config(turn, false, true);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_TRUE(a.agent && b.agent);
  EXPECT_TRUE(rnet_ice_agent_is_force_relay(a.agent));
  EXPECT_TRUE(rnet_ice_agent_has_turn(a.agent));
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_TRUE(link_up(a, b));
  EXPECT_TRUE(exchange(a, b, 50));
  auto la = candidate_lines(a), lb = candidate_lines(b);
  EXPECT_FALSE(la.empty());
  EXPECT_FALSE(lb.empty());
  for (const auto &l : la) EXPECT_NE(l.find(" typ relay"), std::string::npos) << l;
  for (const auto &l : lb) EXPECT_NE(l.find(" typ relay"), std::string::npos) << l;
  char path[16];
  rnet_ice_agent_selected_info(a.agent, path, sizeof path, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(path, "relay");
}

// restart_force_relay works once and clears the frozen flag; a frozen peer
// ignores the restarted side's new description.
TEST(IceAgent, RestartForceRelayOnceThenRefuses) {
  Coturn turn;
  if (!start_turn(turn)) return;
  Side a, b;
  RNetIceConfig ca = turn_config(turn, true, false), cb = turn_config(turn, false, false);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_TRUE(link_up(a, b));
  rnet_ice_agent_freeze(a.agent);
  rnet_ice_agent_freeze(b.agent);
  a.out.clear();
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_ice_agent_restart_force_relay(a.agent), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("rnet_ice: auto TURN fallback — restarting ICE with force_relay"), std::string::npos);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(a.agent), -1);
  EXPECT_TRUE(rnet_ice_agent_is_force_relay(a.agent));
  EXPECT_TRUE(rnet_ice_agent_relay_fallback_done(a.agent));
  EXPECT_FALSE(rnet_ice_agent_is_frozen(a.agent));
  EXPECT_FALSE(connected(a.agent));
  ASSERT_FALSE(a.out.empty());
  EXPECT_EQ(a.out[0].type, 1u);  // the offerer gathered again at once
  route(a, b);
  EXPECT_FALSE(rnet_ice_agent_is_force_relay(b.agent));  // frozen: the new description was ignored
}

TEST(IceAgent, SecondRemoteDescriptionAdoptsForceRelay) {
  Coturn turn;
  if (!start_turn(turn)) return;
  Side a, b;
  RNetIceConfig ca = turn_config(turn, true, false), cb = turn_config(turn, false, false);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_TRUE(link_up(a, b));
  a.out.clear();
  ASSERT_EQ(rnet_ice_agent_restart_force_relay(a.agent), 0);
  b.out.clear();
  b.pending.clear();
  testing::internal::CaptureStderr();
  route(a, b);  // the new description is a second remote description for b
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("rnet_ice: peer ICE restart — adopting force_relay"), std::string::npos) << log;
  EXPECT_TRUE(rnet_ice_agent_is_force_relay(b.agent));
  EXPECT_TRUE(rnet_ice_agent_relay_fallback_done(b.agent));
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(b.agent), -1);
  ASSERT_FALSE(b.out.empty());
  EXPECT_EQ(b.out[0].type, 1u);  // b answered with a new description
  ASSERT_TRUE(link_up(a, b));
  EXPECT_TRUE(exchange(a, b, 20));
  for (const auto &l : candidate_lines(a)) EXPECT_NE(l.find(" typ relay"), std::string::npos) << l;
  for (const auto &l : candidate_lines(b)) EXPECT_NE(l.find(" typ relay"), std::string::npos) << l;
  char path[16];
  rnet_ice_agent_selected_info(b.agent, path, sizeof path, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(path, "relay");
}

// A credential the TURN server refuses, with the same server as the STUN
// server, as the lobby hands them out. The agent learns of the refusal from
// its own check of the credential, two answers in, and starts again without
// the relay at once, before its first gathering has ended (the ICE library
// says so only when that ends, seconds later); its new description says it
// has no relay. The peer, whose relay works, answers that restart with every
// candidate it has, keeps its relay, and refuses to turn relay-only against
// it, which would leave nothing to pair with. They meet over host candidates.
TEST(IceAgent, ARefusedCredentialRestartsAtOnceAndThePeerKeepsEveryCandidate) {
  Coturn turn;
  if (!start_turn(turn)) return;
  Side a, b;
  const std::string wrong = "not-" + turn.password;
  RNetIceConfig ca = turn_config(turn, true, false), cb = turn_config(turn, false, false);
  ca.turn_password = wrong.c_str();
  ca.stun_host = cb.stun_host = turn.listen_ip.c_str();
  ca.stun_port = cb.stun_port = turn.port;
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  b.agent = rnet_ice_agent_create(&cb, collect, &b);
  ASSERT_TRUE(a.agent && b.agent);
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  // Nothing reaches b until a has heard the refusal: on a busy machine the
  // host pair could otherwise connect first, and a connected agent rightly
  // has nothing to restart for. a restarts once b has answered its offer.
  const bool given_up = relay_given_up(a);
  const bool up = given_up && link_up(a, b);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(given_up) << log;
  ASSERT_TRUE(up) << log;
  EXPECT_NE(log.find("refused this session's credentials"), std::string::npos) << log;
  EXPECT_NE(log.find("rnet_ice: peer ICE restart without a relay of its own"), std::string::npos) << log;
  EXPECT_EQ(log.find("adopting force_relay"), std::string::npos) << log;
  // a's descriptions: the first before the refusal, the second without the relay, and no gathering end between.
  std::vector<size_t> descriptions;
  size_t first_done = a.out.size();
  for (size_t i = 0; i < a.out.size(); i++) {
    if (a.out[i].type == 1) descriptions.push_back(i);
    if (a.out[i].type == 5 && first_done == a.out.size()) first_done = i;
  }
  ASSERT_GE(descriptions.size(), 2u);
  EXPECT_EQ(strstr(a.out[descriptions[0]].text, "a=rnet-relay:none"), nullptr);
  EXPECT_NE(strstr(a.out[descriptions[1]].text, "a=rnet-relay:none"), nullptr) << a.out[descriptions[1]].text;
  EXPECT_LT(descriptions[1], first_done);
  EXPECT_EQ(rnet_ice_agent_relay_status(a.agent), uint32_t(RNET_ICE_RELAY_FAILED));
  EXPECT_FALSE(rnet_ice_agent_is_force_relay(b.agent));
  EXPECT_EQ(rnet_ice_agent_peer_relay(b.agent), uint32_t(RNET_ICE_PEER_RELAY_NONE));
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(b.agent), -1);
  bool b_direct = false;
  for (const auto &l : candidate_lines(b)) b_direct |= l.find(" typ host") != std::string::npos;
  EXPECT_TRUE(b_direct);
  char path[16];
  rnet_ice_agent_selected_info(b.agent, path, sizeof path, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(path, "host");
}

TEST(IceAgent, RestartWithoutTurnRefusesAtOnce) {
  RNetIceConfig c = loopback_config(true);
  Side a;
  a.agent = rnet_ice_agent_create(&c, collect, &a);
  ASSERT_TRUE(a.agent);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(a.agent), -1);
  EXPECT_FALSE(rnet_ice_agent_is_force_relay(a.agent));
  EXPECT_FALSE(rnet_ice_agent_has_turn(a.agent));
  // TURN needs both credentials.
  RNetIceConfig half = c;
  half.turn_host = "127.0.0.1";
  half.turn_user = "u";
  Side h;
  h.agent = rnet_ice_agent_create(&half, collect, &h);
  EXPECT_FALSE(rnet_ice_agent_has_turn(h.agent));
}

TEST(IceAgent, NullArgumentsAreTolerated) {
  EXPECT_EQ(rnet_ice_agent_create(nullptr, nullptr, nullptr), nullptr);
  rnet_ice_agent_destroy(nullptr);
  EXPECT_EQ(rnet_ice_agent_start_gathering(nullptr), -1);
  rnet_ice_agent_poll(nullptr);
  rnet_ice_agent_push_signal(nullptr, nullptr);
  EXPECT_EQ(rnet_ice_agent_send(nullptr, nullptr, 0), -1);
  int len = 0;
  uint8_t buf[4];
  EXPECT_EQ(rnet_ice_agent_recv(nullptr, buf, 4, &len), -1);
  EXPECT_EQ(rnet_ice_agent_state(nullptr), 0u);
  EXPECT_EQ(rnet_ice_agent_recv_drops(nullptr), 0u);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(nullptr), -1);
  char path[16] = "x";
  rnet_ice_agent_selected_info(nullptr, path, sizeof path, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(path, "");
  EXPECT_STREQ(rnet_ice_state_name(0), "idle");
  EXPECT_STREQ(rnet_ice_state_name(4), "completed");
  EXPECT_STREQ(rnet_ice_state_name(5), "failed");
  EXPECT_STREQ(rnet_ice_state_name(6), "unknown");
}

// The answerer's role signal before any description makes it the offerer,
// and its pending gathering goes out at once.
TEST(IceAgent, RoleSignalTurnsAPendingAnswererIntoTheOfferer) {
  RNetIceConfig c = loopback_config(false);
  Side b;
  b.agent = rnet_ice_agent_create(&c, collect, &b);
  ASSERT_EQ(rnet_ice_agent_start_gathering(b.agent), 0);
  EXPECT_TRUE(b.out.empty());
  RNetIceSignal role{};
  role.type = 6;
  role.flag = 1;
  rnet_ice_agent_push_signal(b.agent, &role);
  ASSERT_EQ(b.out.size(), 1u);
  EXPECT_EQ(b.out[0].type, 1u);
}

TEST(IceAgent, QueuesDropTheirOldestWhenFull) {
  RNetIceConfig c = loopback_config(false);
  Side b;
  b.agent = rnet_ice_agent_create(&c, collect, &b);
  ASSERT_TRUE(b.agent);
  for (int i = 0; i < 33; i++) {
    std::string t = "a=candidate:" + std::to_string(i) + " 1 UDP 2130706431 127.0.0.1 " + std::to_string(5000 + i) +
                    " typ host";
    rnet_ice_agent_test_local_candidate(b.agent, t.c_str());
  }
  rnet_ice_agent_test_gathering_done(b.agent);
  rnet_ice_agent_poll(b.agent);
  ASSERT_EQ(b.out.size(), 33u);
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(b.out[size_t(i)].type, 3u);
    EXPECT_EQ(b.out[size_t(i)].flag, 0);
    EXPECT_EQ(b.out[size_t(i)].route, 255);
    EXPECT_EQ(strncmp(b.out[size_t(i)].text, ("a=candidate:" + std::to_string(i + 1) + " ").c_str(),
                      12 + std::to_string(i + 1).size() + 1),
              0)
        << b.out[size_t(i)].text;
  }
  EXPECT_EQ(b.out[32].type, 5u);
  EXPECT_STREQ(b.out[32].text, "");
  rnet_ice_agent_poll(b.agent);
  EXPECT_EQ(b.out.size(), 33u);  // nothing twice

  for (int i = 0; i < 257; i++) {
    uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
    rnet_ice_agent_test_deliver(b.agent, d, 2);
  }
  uint8_t big[2049] = {};
  rnet_ice_agent_test_deliver(b.agent, big, sizeof big);  // too large: ignored, not counted
  rnet_ice_agent_test_deliver(b.agent, big, 0);
  EXPECT_EQ(rnet_ice_agent_recv_drops(b.agent), 1u);
  uint8_t buf[1];
  int len = 0;
  ASSERT_EQ(rnet_ice_agent_recv(b.agent, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 1);  // cut to the buffer
  EXPECT_EQ(buf[0], 1);  // datagram 0 was lost
  int n = 1;
  uint8_t two[4];
  while (rnet_ice_agent_recv(b.agent, two, sizeof two, &len) == 0) n++;
  EXPECT_EQ(n, 256);
}

TEST(IceAgent, EmissionStopsWithTheEmitFunctionCleared) {
  RNetIceConfig c = loopback_config(false);
  Side b;
  b.agent = rnet_ice_agent_create(&c, collect, &b);
  rnet_ice_agent_test_local_candidate(b.agent, "a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
  rnet_ice_agent_test_gathering_done(b.agent);
  rnet_ice_agent_set_emit(b.agent, nullptr, nullptr);
  rnet_ice_agent_poll(b.agent);
  EXPECT_TRUE(b.out.empty());
}

// The answerer here never gathers, so no check ever leaves for the addresses
// in these candidates; only the counters see them.
TEST(IceAgent, RemoteOnlyPrivate) {
  RNetIceConfig c = loopback_config(false);
  Side b;
  b.agent = rnet_ice_agent_create(&c, collect, &b);
  EXPECT_FALSE(rnet_ice_agent_remote_only_private(b.agent));
  auto push = [&](const char *text) {
    RNetIceSignal s{};
    s.type = 4;
    snprintf(s.text, sizeof s.text, "%s", text);
    rnet_ice_agent_push_signal(b.agent, &s);
  };
  push("a=candidate:1 1 UDP 2130706431 192.168.1.7 5000 typ host");
  push("candidate:2 1 UDP 2130706431 10.0.0.2 5000 typ host");
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(b.agent));
  push("a=candidate:3 1 UDP 1694498815 198.51.100.9 6000 typ srflx raddr 0.0.0.0 rport 0");
  EXPECT_FALSE(rnet_ice_agent_remote_only_private(b.agent));

  RNetIceConfig fr = c;
  fr.turn_host = "127.0.0.1";
  fr.turn_user = "u";
  fr.turn_password = "p";
  fr.force_relay = 1;
  Side f;
  f.agent = rnet_ice_agent_create(&fr, collect, &f);
  std::swap(b.agent, f.agent);
  push("a=candidate:1 1 UDP 2130706431 198.51.100.9 5000 typ host");  // ignored in force relay
  EXPECT_FALSE(rnet_ice_agent_remote_only_private(b.agent));
  push("a=candidate:4 1 UDP 16777215 127.0.0.1 5001 typ relay raddr 0.0.0.0 rport 0");
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(b.agent));
  rnet_ice_agent_freeze(b.agent);
  push("a=candidate:5 1 UDP 16777215 198.51.100.9 5001 typ relay raddr 0.0.0.0 rport 0");
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(b.agent));  // frozen: ignored
  std::swap(b.agent, f.agent);
}

TEST(IceAgent, CandidateAddressClassTable) {
  struct Case {
    const char *text;
    int pub;
  } cases[] = {
      {"a=candidate:1 1 UDP 1 198.51.100.9 1 typ host", 1},
      {"candidate:1 1 UDP 1 8.8.4.4 1 typ host", 1},
      {"1 1 UDP 1 203.0.113.5 1 typ host", 1},
      {"a=candidate:1 1 UDP 1 10.1.2.3 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 127.0.0.1 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 169.254.9.9 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 172.16.0.1 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 172.31.255.1 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 172.32.0.1 1 typ host", 1},
      {"a=candidate:1 1 UDP 1 192.168.0.1 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 192.169.0.1 1 typ host", 1},
      {"a=candidate:1 1 UDP 1 256.1.1.1 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 1.2.3 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 1.2.3.4.5 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 peer.example 1 typ host", 0},
      {"a=candidate:1 1 UDP 1 2001:db8::1 1 typ host", 0},
      {"a=candidate:1 1 UDP", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(rnet_ice_candidate_is_public_ipv4(c.text), c.pub) << c.text;
}

TEST(IceAgent, StripKeepsOnlyRelayCandidateLines) {
  char out[4096];
  const char *sdp =
      "v=0\r\nm=application 9 ICE/SDP\r\n"
      "a=candidate:1 1 UDP 2130706431 10.0.0.2 5000 typ host\r\n"
      "a=candidate:2 1 UDP 16777215 198.51.100.1 6000 typ relay raddr 0.0.0.0 rport 0\r\n"
      "\r\n"
      "  candidate:3 1 UDP 1 198.51.100.2 7 typ srflx\n"
      "a=ice-ufrag:abcd\r"
      "a=ice-pwd:efgh";
  ASSERT_EQ(rnet_ice_strip_non_relay(sdp, out, sizeof out), 0);
  EXPECT_STREQ(out,
               "v=0\nm=application 9 ICE/SDP\n"
               "a=candidate:2 1 UDP 16777215 198.51.100.1 6000 typ relay raddr 0.0.0.0 rport 0\n"
               "\n"
               "a=ice-ufrag:abcd\na=ice-pwd:efgh\n");
  std::string big(4094, 'x');  // with its line end 4,095 bytes: too long
  EXPECT_EQ(rnet_ice_strip_non_relay(big.c_str(), out, sizeof out), -1);
  std::string fits(4093, 'x');
  EXPECT_EQ(rnet_ice_strip_non_relay(fits.c_str(), out, sizeof out), 0);
  EXPECT_EQ(strlen(out), 4094u);
}

}  // namespace

namespace {

// A signal from outside whose text fills all 2,048 bytes without a terminator
// is read within the record and cut, never past it.
TEST(IceAgent, UnterminatedSignalTextStaysInsideTheRecord) {
  RNetIceConfig c = loopback_config(false);
  Side b;
  b.agent = rnet_ice_agent_create(&c, collect, &b);
  auto *sig = static_cast<RNetIceSignal *>(malloc(sizeof(RNetIceSignal)));
  sig->type = 4;
  memset(sig->text, 'x', sizeof sig->text);
  rnet_ice_agent_push_signal(b.agent, sig);
  EXPECT_TRUE(rnet_ice_agent_remote_only_private(b.agent));  // counted; not a public address
  sig->type = 2;
  rnet_ice_agent_push_signal(b.agent, sig);  // not a description libnice takes: no answer
  EXPECT_TRUE(b.out.empty());
  free(sig);
  // A real offer afterwards is still answered.
  Side a;
  RNetIceConfig ca = loopback_config(true);
  a.agent = rnet_ice_agent_create(&ca, collect, &a);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_TRUE(link_up(a, b));
  ASSERT_FALSE(b.out.empty());
  EXPECT_EQ(b.out[0].type, 1u);
}

}  // namespace
