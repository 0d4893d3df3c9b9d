// The round-trip probe over ICE on loopback: best-of samples from planted
// replies, the pinger's pace, answers with their hold time, a non-offerer that
// only answers, two probes measuring each other, and the one force-relay
// restart after 3.5 s through a coturn started here.
#include "net/transport/ice_rtt.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "coturn_server.h"
#include "ice_service_support.h"
#include "net/transport/stun_binding.h"
#include "tests/support/hang_bound.h"

namespace {

using namespace ice_service_test;

struct Emitted {
  std::deque<RNetIceSignal> out;
};
void rtt_collect(const RNetIceSignal *sig, void *user) { static_cast<Emitted *>(user)->out.push_back(*sig); }

void carry(Emitted &from, RNetIceRtt *to) {
  while (!from.out.empty()) {
    RNetIceSignal s = as_remote(from.out.front());
    from.out.pop_front();
    rnet_ice_rtt_push_signal(to, &s);
  }
}

std::string path_of(const RNetIceRtt *r) {
  char t[20];
  rnet_ice_rtt_selected_path(r, t, sizeof t);
  return t;
}

struct IceRtt : testing::Test {
  RNetIceRtt *a = nullptr, *b = nullptr;
  Emitted ea, eb;
  void SetUp() override { install_clock(1000); }
  void TearDown() override {
    rnet_ice_rtt_close(&a);
    rnet_ice_rtt_close(&b);
    rnet_os_clock_reset();
  }
  void open_pair(const RNetIceConfig &ca, const RNetIceConfig &cb) {
    ASSERT_EQ(rnet_ice_rtt_open(&a, &ca, rtt_collect, &ea), 0);
    ASSERT_EQ(rnet_ice_rtt_open(&b, &cb, rtt_collect, &eb), 0);
  }
  // Pumps both (carrying signals unless held back) until both are connected;
  // libnice's checks run on the real clock.
  testing::AssertionResult connect() {
    const HangBound bound("the ICE connection of the two probes");
    while (bound.waiting()) {
      rnet_ice_rtt_pump(a);
      rnet_ice_rtt_pump(b);
      carry(ea, b);
      carry(eb, a);
      if (ice_up(rnet_ice_rtt_state(a)) && ice_up(rnet_ice_rtt_state(b))) return testing::AssertionSuccess();
      usleep(3000);
    }
    return testing::AssertionFailure() << bound.message() << " (" << rnet_ice_state_name(rnet_ice_rtt_state(a))
                                       << ", " << rnet_ice_state_name(rnet_ice_rtt_state(b)) << ")";
  }
  // Rounds of the pinger's pace: the clock moves to the next ping, then stands
  // still while the ping and its answer cross (real waits bounded only
  // against a hang), so each round adds a sample, and the last round's own
  // answer one of 0 ms (an answer still on its way from an earlier ping may
  // have been the round's sample: it is waited for too).
  void measure_rounds(int rounds) {
    auto pump_until = [&](auto done) {
      const HangBound bound("a ping and its answer across");
      while (!done() && bound.waiting()) {
        rnet_ice_rtt_pump(a);
        rnet_ice_rtt_pump(b);
        usleep(2000);
      }
      EXPECT_TRUE(done()) << bound.message();
    };
    for (int round = 0; round < rounds; round++) {
      advance(250);
      const uint32_t before = rnet_ice_rtt_samples(a);
      pump_until([&] { return rnet_ice_rtt_samples(a) != before; });
    }
    pump_until([&] { return rnet_ice_rtt_ms(a) == 0; });
  }
  void plant(RNetIceRtt *r, const char *text) {
    rnet_ice_agent_test_deliver(r->agent, reinterpret_cast<const uint8_t *>(text), strlen(text));
  }
};

TEST_F(IceRtt, BestOfPlantedRepliesAndTheWindowOfTimes) {
  open_pair(loopback(true), loopback(false));
  EXPECT_EQ(path_of(a), "pending");
  EXPECT_EQ(rnet_ice_rtt_ms(a), -1);
  ASSERT_TRUE(connect());
  advance(100000);
  rnet_ice_rtt_pump(b);
  drain(b->agent);  // the pings so far
  // b's answers to the pings of the connection are still on their way; only
  // the planted replies below may count.
  usleep(50000);
  drain(a->agent);
  uint64_t now = g_now.load();
  char t[64];
  for (uint64_t back : {40, 35, 50}) {
    snprintf(t, sizeof t, "RNETIR2Q%llu 0", (unsigned long long)(now - back));
    plant(a, t);
  }
  snprintf(t, sizeof t, "RNETIR2Q%llu 0", (unsigned long long)(now + 1));  // from the future
  plant(a, t);
  snprintf(t, sizeof t, "RNETIR2Q%llu 0", (unsigned long long)(now - 60000));  // too old
  plant(a, t);
  snprintf(t, sizeof t, "RNETIR2Q%llu 30", (unsigned long long)(now - 20));  // held longer than it took: 0
  plant(a, "RNETHP1Q1 0");  // another head
  plant(a, "RNETIR2");       // too short
  int32_t before = a->samples;
  rnet_ice_rtt_pump(a);
  EXPECT_EQ(rnet_ice_rtt_ms(a), 35);
  EXPECT_EQ(int32_t(rnet_ice_rtt_samples(a)) - before, 3);
  plant(a, t);
  rnet_ice_rtt_pump(a);
  EXPECT_EQ(rnet_ice_rtt_ms(a), 0);
  EXPECT_EQ(path_of(a), "host");
  // The pinger's pace: one ping now (its time value is the clock), the next
  // 250 ms later. Pings of the steps above may still be on their way: they
  // carry earlier times and are left out. The waits below only bound a hang.
  advance(1000);
  rnet_ice_rtt_pump(a);
  uint64_t at = g_now.load();
  advance(249);
  rnet_ice_rtt_pump(a);
  std::vector<std::string> pings;
  auto take_pings = [&] {
    for (auto &d : drain(b->agent))
      if (d.rfind("RNETIR2P", 0) == 0 && strtoull(d.c_str() + 8, nullptr, 10) >= at) pings.push_back(d);
  };
  for (const HangBound bound("the ping at the answering side"); pings.empty() && bound.waiting();) {
    usleep(2000);
    take_pings();
  }
  usleep(20000);
  take_pings();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0], "RNETIR2P" + std::to_string(at) + " 0");
  // The answering side keeps the ping's time and tells how long it waited
  // (b also answers the pings it has not been drained of; only 777's counts).
  plant(b, "RNETIR2P777 0");
  advance(7);
  rnet_ice_rtt_pump(b);
  std::string answer;
  for (const HangBound bound("the answer to the planted ping"); answer.empty() && bound.waiting();) {
    for (auto &d : drain(a->agent))
      if (d.rfind("RNETIR2Q777 ", 0) == 0) answer = d;
    usleep(2000);
  }
  EXPECT_EQ(answer, "RNETIR2Q777 7");
  EXPECT_EQ(rnet_ice_rtt_samples(b), 0u);  // the non-offerer never pings
  EXPECT_EQ(rnet_ice_rtt_ms(b), -1);
}

TEST_F(IceRtt, TwoProbesMeasureEachOtherAndNullIsTolerated) {
  open_pair(loopback(true), loopback(false));
  ASSERT_TRUE(connect());
  measure_rounds(4);
  EXPECT_GE(rnet_ice_rtt_samples(a), 4u);
  EXPECT_EQ(rnet_ice_rtt_ms(a), 0);  // the clock stood still while each ping crossed
  EXPECT_EQ(path_of(b), "host");
  EXPECT_EQ(path_of(nullptr), "none");
  EXPECT_EQ(rnet_ice_rtt_ms(nullptr), -1);
  EXPECT_EQ(rnet_ice_rtt_samples(nullptr), 0u);
  EXPECT_EQ(rnet_ice_rtt_state(nullptr), 0u);
  rnet_ice_rtt_pump(nullptr);
  RNetIceConfig c = loopback(true);
  EXPECT_EQ(rnet_ice_rtt_open(nullptr, &c, rtt_collect, &ea), -1);
  RNetIceRtt *none = nullptr;
  EXPECT_EQ(rnet_ice_rtt_open(&none, nullptr, rtt_collect, &ea), -1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(IceRtt, OneForceRelayRestartAfterThreeAndAHalfSeconds) {
  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetExternalIpv4Config sc{"127.0.0.1", turn.port, 250};
  char out[64];
  bool up = false;
  rnet_os_clock_reset();  // the STUN client waits on the system clock (no agent exists yet)
  const HangBound stun("coturn to answer a STUN binding request");
  while (!up && stun.waiting()) up = rnet_external_ipv4_discover(&sc, out, sizeof out) == 0;
  install_clock(1000);
  ASSERT_TRUE(up) << stun.message();
  RNetIceConfig ca = loopback(true);
  ca.turn_host = turn.listen_ip.c_str();
  ca.turn_port = turn.port;
  ca.turn_user = turn.user.c_str();
  ca.turn_password = turn.password.c_str();
  RNetIceConfig cb = loopback(false);  // b relays from the start: it never restarts
  cb.turn_host = ca.turn_host;
  cb.turn_port = ca.turn_port;
  cb.turn_user = ca.turn_user;
  cb.turn_password = ca.turn_password;
  cb.force_relay = 1;
  open_pair(ca, cb);
  // Nobody hears a's first attempt.
  rnet_ice_rtt_pump(a);
  ea.out.clear();
  advance(3499);
  rnet_ice_rtt_pump(a);
  EXPECT_FALSE(rnet_ice_agent_is_force_relay(a->agent));
  EXPECT_EQ(a->relay_tried, 0u);
  advance(1);
  rnet_ice_rtt_pump(a);
  EXPECT_TRUE(rnet_ice_agent_is_force_relay(a->agent));
  EXPECT_EQ(a->relay_tried, 1u);
  EXPECT_EQ(a->start_ms, g_now.load());
  EXPECT_EQ(path_of(a), "pending");
  // The restarted attempt is carried: it connects over the relay and measures there.
  ASSERT_TRUE(connect());
  measure_rounds(3);
  EXPECT_GE(rnet_ice_rtt_samples(a), 3u);
  EXPECT_EQ(rnet_ice_rtt_ms(a), 0);
  EXPECT_EQ(path_of(a), "relay");
  EXPECT_EQ(rnet_ice_rtt_samples(b), 0u);
}

TEST_F(IceRtt, ASecondStallDoesNotRestartAgain) {
  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetIceConfig ca = loopback(true);
  ca.turn_host = turn.listen_ip.c_str();
  ca.turn_port = turn.port;
  ca.turn_user = turn.user.c_str();
  ca.turn_password = turn.password.c_str();
  ASSERT_EQ(rnet_ice_rtt_open(&a, &ca, rtt_collect, &ea), 0);
  testing::internal::CaptureStderr();
  for (int ms = 0; ms <= 12000; ms += 100) {
    rnet_ice_rtt_pump(a);
    advance(100);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a->relay_tried);
  EXPECT_TRUE(rnet_ice_agent_is_force_relay(a->agent));
  EXPECT_EQ(rnet_ice_rtt_ms(a), -1);
  EXPECT_EQ(path_of(a), "pending");
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(a->agent), -1);  // the one restart is used
}

}  // namespace
