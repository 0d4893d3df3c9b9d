// The peer session over real libnice agents: two sessions in one process
// reach running over loopback ICE and play; the relay fallback fires on the
// session's clock at 2.5 s with private-only remote candidates and TURN set,
// and never with RNET_ICE_NO_RELAY_FALLBACK=1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "net/transport/ice_agent.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "session_support.h"
#include "tests/support/hang_bound.h"

namespace {

using namespace session_test;

struct Peer {
  Node node;
  std::deque<RNetIceSignal> out;
};

void to_queue(const RNetIceSignal *sig, void *user) {
  auto *p = static_cast<Peer *>(user);
  p->out.push_back(*sig);
}

std::unique_ptr<Peer> make_peer(const RNetSessionConfig &c, RNetManualClock *clock) {
  auto p = std::make_unique<Peer>();
  p->node.clock = clock;
  p->node.seat = c.local_seat;
  RNetSessionCallbacks cb{sample_fn, publish_fn, now_fn, to_queue, &p->node};
  p->node.s = rnet_session_create(&c, &cb);
  return p;
}

// The emit callback's user is the Node, which is the first member of Peer.
void deliver(Peer &from, Peer &to) {
  while (!from.out.empty()) {
    RNetIceSignal s = from.out.front();
    from.out.pop_front();
    if (s.type == 1) s.type = 2;
    else if (s.type == 3) s.type = 4;
    rnet_session_push_signal(to.node.s, &s);
  }
}

int g_restarts = 0;
int counting_restart(RNetIceAgent *a) {
  g_restarts++;
  return rnet_ice_agent_restart_force_relay(a);
}

struct IceSessionReal : testing::Test {
  RNetManualClock clock{1000, 0};
  void SetUp() override {
    rnet_session_reset_process_state();
    rnet_ice_agent_install_ops();
    for (const char *v : {"RNET_ICE_NO_RELAY_FALLBACK", "RNET_ICE_RELAY_FALLBACK_MS", "RNET_ICE_RELAY_PRIVATE_MS",
                          "RNET_ICE_RELAY_DEAD_MS"})
      unsetenv(v);
  }
  void TearDown() override {
    rnet_ice_ops_install(nullptr);
    unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
  }
};

TEST_F(IceSessionReal, TwoSessionsReachRunningOverLoopbackIceAndPlay) {
  auto host = make_peer(config(2, 0), &clock);
  auto guest = make_peer(config(2, 1), &clock);
  RNetIceConfig hc{}, gc{};
  hc.bind_address = gc.bind_address = "127.0.0.1";
  hc.offerer = 1;
  ASSERT_EQ(rnet_session_start_ice(host->node.s, &hc), 0);
  ASSERT_EQ(rnet_session_start_ice(guest->node.s, &gc), 0);
  const HangBound running("both sessions to run over ICE");
  while (!(rnet_session_is_running(host->node.s) && rnet_session_is_running(guest->node.s)) && running.waiting()) {
    rnet_session_pump(host->node.s);
    rnet_session_pump(guest->node.s);
    deliver(*host, *guest);
    deliver(*guest, *host);
    clock.now_ms += 2;
    rnet_os_sleep_micros(2000);
  }
  ASSERT_TRUE(rnet_session_is_running(host->node.s)) << running.message();
  ASSERT_TRUE(rnet_session_is_running(guest->node.s)) << running.message();
  const HangBound played("a thousand ticks played on both sides");
  while ((host->node.log.size() < 1000 || guest->node.log.size() < 1000) && played.waiting()) {
    for (Node *n : {&host->node, &guest->node}) {
      rnet_session_pump(n->s);
      if (n->log.size() < 1000 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
    }
    clock.now_ms += 1;
    rnet_os_sleep_micros(200);
  }
  ASSERT_EQ(host->node.log.size(), 1000u) << played.message();
  ASSERT_EQ(guest->node.log.size(), 1000u) << played.message();
  EXPECT_EQ(host->node.log, guest->node.log);
  RNetSessionStats st;
  rnet_session_get_stats(guest->node.s, &st);
  EXPECT_STREQ(st.path, "host");
  EXPECT_EQ(st.ice_state, uint32_t(RNET_ICE_COMPLETED));
}

// A remote description whose only candidate (127.0.0.1, a closed port) is
// private and never answers: the guest stays connecting. Its agent has a
// TURN server (never reached) unless the peer is to say it has no relay.
std::string dead_private_offer(bool peer_has_relay) {
  RNetIceConfig c{};
  c.bind_address = "127.0.0.1";
  c.offerer = 1;
  if (peer_has_relay) {
    c.turn_host = "127.0.0.1";
    c.turn_port = 9;
    c.turn_user = "u";
    c.turn_password = "p";
  }
  std::string text;
  RNetIceAgent *a = rnet_ice_agent_create(
      &c, [](const RNetIceSignal *s, void *u) { if (s->type == 1) *static_cast<std::string *>(u) = s->text; }, &text);
  rnet_ice_agent_start_gathering(a);
  rnet_ice_agent_destroy(a);  // its port closes: checks to it go nowhere
  return text;
}

uint32_t g_relay_status = RNET_ICE_RELAY_ALLOCATED;
uint32_t stand_in_relay_status(RNetIceAgent *) { return g_relay_status; }

// The relay's allocation is stood in for (the server here is never reached):
// made, the fallback fires at 2.5 s unless switched off; failed (a refused
// credential), it never fires, since a relay-only restart could not connect;
// nor when the peer said it has no relay, since relay-only here would leave
// none of its candidates to pair with.
TEST_F(IceSessionReal, RelayFallbackAtTwoAndAHalfSecondsAndNotWhenSwitchedOff) {
  RNetIceOps ops = *rnet_ice_agent_ops_table();
  ops.restart_force_relay = counting_restart;
  ops.relay_status = stand_in_relay_status;
  rnet_ice_ops_install(&ops);
  struct Case {
    const char *no_fallback;
    uint32_t relay;
    bool peer_has_relay;
    uint64_t fires_at;  // 0 = not within 10 s
  } cases[] = {{nullptr, RNET_ICE_RELAY_ALLOCATED, true, 2500},
               {"1", RNET_ICE_RELAY_ALLOCATED, true, 0},
               {nullptr, RNET_ICE_RELAY_FAILED, true, 0},
               {nullptr, RNET_ICE_RELAY_ALLOCATED, false, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.no_fallback ? c.no_fallback : "unset") + " relay " + std::to_string(c.relay) +
                 (c.peer_has_relay ? "" : ", the peer without a relay"));
    if (c.no_fallback) setenv("RNET_ICE_NO_RELAY_FALLBACK", c.no_fallback, 1);
    g_relay_status = c.relay;
    g_restarts = 0;
    auto guest = make_peer(config(2, 1), &clock);
    RNetIceConfig gc{};
    gc.bind_address = "127.0.0.1";
    gc.turn_host = "127.0.0.1";
    gc.turn_port = 9;  // nothing listens: the relay is configured, never reached
    gc.turn_user = "u";
    gc.turn_password = "p";
    ASSERT_EQ(rnet_session_start_ice(guest->node.s, &gc), 0);
    RNetIceSignal offer{};
    offer.type = 2;
    snprintf(offer.text, sizeof offer.text, "%s", dead_private_offer(c.peer_has_relay).c_str());
    ASSERT_NE(strstr(offer.text, "127.0.0.1"), nullptr);
    rnet_session_push_signal(guest->node.s, &offer);
    uint64_t t0 = clock.now_ms;
    uint64_t fired = 0;
    testing::internal::CaptureStderr();
    for (int ms = 0; ms <= 10000 && !fired; ms += 10) {
      rnet_session_pump(guest->node.s);
      if (g_restarts) fired = clock.now_ms - t0;
      clock.now_ms += 10;
      if (ms % 100 == 0) rnet_os_sleep_micros(1000);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fired, c.fires_at) << err;
    if (c.fires_at) {
      EXPECT_NE(err.find("TURN fallback with RFC1918-only remotes"), std::string::npos) << err;
      EXPECT_EQ(rnet_session_state(guest->node.s), 0u);
    }
    unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
  }
}

}  // namespace
