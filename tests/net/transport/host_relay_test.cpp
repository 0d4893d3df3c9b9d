// The host relay on loopback, with the router dialogue switched off
// (RNET_HOST_RELAY_NO_ROUTER): the test override, STUN against a coturn the
// test starts, the reachability probe between a host and a guest relay, the
// lobby messages, the guest's probe cadence and the busy-port retry on an
// injected clock. The router paths run against a real gateway in the
// namespace tests (host_relay_gateway_test.cpp).
#include "net/transport/host_relay.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coturn_server.h"
#include "net/transport/local_interfaces.h"
#include "tests/support/hang_bound.h"

namespace {

struct Lobby {
  std::vector<std::string> sent;
  int refuse = 0;  // the next sends that fail
  static int send(const char *text, void *user) {
    auto *l = static_cast<Lobby *>(user);
    if (l->refuse > 0) {
      l->refuse--;
      return -1;
    }
    l->sent.push_back(text);
    return 0;
  }
};

uint16_t free_port(int offset) {
  return uint16_t(rnet_udp_find_free_port(34000 + int(getpid() % 2000) * 8 + offset, 64));
}

// A loopback port that never answers (bound, so nothing bounces back).
struct Silent {
  RNetSocket s = rnet_os_socket_create_dgram();
  uint16_t port = 0;
  Silent() {
    RNetEndpoint ep = rnet_os_endpoint_make(0x7F000001, 0);
    rnet_os_bind(s, &ep);
    RNetEndpoint got;
    rnet_os_local_endpoint(s, &got);
    port = rnet_os_endpoint_port(&got);
  }
  ~Silent() { rnet_os_socket_destroy(&s); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
};

struct HostRelay : testing::Test {
  RNetHostRelay *relay = nullptr;
  Lobby lobby;
  void SetUp() override {
    // Never talk to this machine's real router from a test.
    setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
    unsetenv("RNET_HOST_RELAY_ENDPOINT");
    relay = rnet_host_relay_create();
    ASSERT_NE(relay, nullptr);
  }
  void TearDown() override {
    rnet_host_relay_destroy(&relay);
    EXPECT_EQ(relay, nullptr);
    unsetenv("RNET_HOST_RELAY_NO_ROUTER");
    unsetenv("RNET_HOST_RELAY_ENDPOINT");
    rnet_os_clock_reset();
  }
  RNetHostRelayConfig config(bool hosting, uint16_t port, const char *stun, const char *probe = nullptr) {
    return RNetHostRelayConfig{1, hosting ? 1 : 0, port, probe, stun, Lobby::send, &lobby};
  }
  RNetHostRelayStatus status() const {
    RNetHostRelayStatus st;
    rnet_host_relay_status(relay, &st);
    return st;
  }
};

TEST_F(HostRelay, TestOverrideIsAnnouncedOnceAndOnlyWhenItIsAnAddress) {
  setenv("RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777", 1);
  Silent stun;
  std::string stun_ep = stun.endpoint();
  RNetHostRelayConfig cfg = config(true, free_port(0), stun_ep.c_str());
  lobby.refuse = 1;  // the first announcement fails and is repeated at the next update
  rnet_host_relay_update(relay, &cfg);
  EXPECT_TRUE(lobby.sent.empty());
  rnet_host_relay_update(relay, &cfg);
  rnet_host_relay_update(relay, &cfg);
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.5:7777\"}");
  RNetHostRelayStatus st = status();
  EXPECT_EQ(st.role, uint32_t(RNET_RELAY_HOSTING));
  EXPECT_EQ(st.host.done, 1u);
  EXPECT_STREQ(st.host.method, "env");
  EXPECT_STREQ(st.host.step, "done");
  EXPECT_STREQ(st.host.message, "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
  EXPECT_STREQ(st.announced, "203.0.113.5:7777");
  EXPECT_EQ(st.host.port, cfg.port);

  // A text that would break out of the lobby's JSON is never advertised.
  rnet_host_relay_leave(relay);
  lobby.sent.clear();
  for (const char *bad : {"1.2.3.4\",\"op\":\"x:77", "evil.example:7777", "1.2.3.4:0", "0.0.0.0:7777"}) {
    setenv("RNET_HOST_RELAY_ENDPOINT", bad, 1);
    rnet_host_relay_update(relay, &cfg);
    st = status();
    EXPECT_EQ(st.host.done, 1u) << bad;
    EXPECT_STREQ(st.host.endpoint, "") << bad;
    EXPECT_STREQ(st.host.method, "") << bad;
    rnet_host_relay_leave(relay);
  }
  EXPECT_TRUE(lobby.sent.empty());
}

TEST_F(HostRelay, StunGivesTheEndpointAndAGuestProbesItDirect) {
  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  std::string stun = "127.0.0.1:" + std::to_string(turn.port);
  RNetHostRelayConfig host = config(true, free_port(1), stun.c_str());
  RNetHostRelayStatus st{};
  // coturn may take a moment to bind: open again when a round gives up.
  const HangBound endpoint_wait("the host's endpoint through coturn's STUN");
  while (!(st.host.done && st.host.endpoint[0]) && endpoint_wait.waiting()) {
    rnet_host_relay_update(relay, &host);
    st = status();
    if (st.host.done && !st.host.endpoint[0]) rnet_host_relay_leave(relay);
    usleep(1000);
  }
  ASSERT_STREQ(st.host.method, "stun") << st.host.message << "; " << endpoint_wait.message();
  std::string want = "127.0.0.1:" + std::to_string(host.port);
  EXPECT_EQ(std::string(st.host.endpoint), want);  // no NAT on loopback
  EXPECT_EQ(std::string(st.host.message),
            "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " + std::to_string(host.port) +
                " is forwarded to this machine; otherwise the lobby server relays the match.");
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"" + want + "\"}");

  // A guest relay probes what the host announced; the host's port answers.
  RNetHostRelay *guest = rnet_host_relay_create();
  Lobby guest_lobby;
  RNetHostRelayConfig g{1, 0, 0, st.host.endpoint, nullptr, Lobby::send, &guest_lobby};
  RNetHostRelayStatus gs{};
  const HangBound direct_wait("the guest's direct probe of the host's endpoint");
  while (!gs.path[0] && direct_wait.waiting()) {
    rnet_host_relay_update(guest, &g);
    rnet_host_relay_update(relay, &host);
    rnet_host_relay_status(guest, &gs);
    usleep(1000);
  }
  EXPECT_EQ(gs.role, uint32_t(RNET_RELAY_GUEST));
  EXPECT_STREQ(gs.path, "direct") << direct_wait.message();
  EXPECT_EQ(gs.path_reports, 1u);
  EXPECT_EQ(gs.probe_running, 0u);
  ASSERT_EQ(guest_lobby.sent.size(), 1u);
  EXPECT_EQ(guest_lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
  EXPECT_GE(status().host.probe_answers, 1u);
  rnet_host_relay_destroy(&guest);

  // A guest that probes another of this machine's addresses (127.0.0.2: loopback
  // has them all) is answered from that address, the only sender it hears.
  RNetHostRelay *other = rnet_host_relay_create();
  const std::string other_ep = "127.0.0.2:" + std::to_string(host.port);
  RNetHostRelayConfig o{1, 0, 0, other_ep.c_str(), nullptr, Lobby::send, &guest_lobby};
  RNetHostRelayStatus os{};
  for (int i = 0; i < 30000 && !os.path[0]; i++) {  // 30 s: a hang bound
    rnet_host_relay_update(other, &o);
    rnet_host_relay_update(relay, &host);
    rnet_host_relay_status(other, &os);
    usleep(1000);
  }
  EXPECT_STREQ(os.path, "direct");
  rnet_host_relay_destroy(&other);
}

TEST_F(HostRelay, WithoutAnyAnswerStunGivesUpAfterThreeSends) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  Silent stun;
  std::string stun_ep = stun.endpoint();
  RNetHostRelayConfig cfg = config(true, free_port(2), stun_ep.c_str());
  rnet_host_relay_update(relay, &cfg);
  EXPECT_STREQ(status().host.step, "stun");
  // Sends at 0, 500 and 1000 ms; the round ends at 1500 ms.
  for (uint64_t t : {1500, 2000, 2499}) {
    clock.now_ms = t;
    rnet_host_relay_update(relay, &cfg);
    EXPECT_EQ(status().host.done, 0u) << t;
  }
  EXPECT_EQ(relay->port->stun_sends, 3u);
  clock.now_ms = 2500;
  rnet_host_relay_update(relay, &cfg);
  RNetHostRelayStatus st = status();
  EXPECT_EQ(st.host.done, 1u);
  EXPECT_STREQ(st.host.endpoint, "");
  EXPECT_STREQ(st.host.step, "done");
  EXPECT_STREQ(st.host.message,
               "Could not find a public address for this machine: the lobby server will relay the match.");
  EXPECT_TRUE(lobby.sent.empty());
  // An unusable STUN text ends at once the same way.
  rnet_host_relay_leave(relay);
  cfg.stun_endpoint = "127.0.0.1:0";
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().host.done, 1u);
  EXPECT_STREQ(status().host.endpoint, "");
}

TEST_F(HostRelay, BusyPortRetriesEveryFiveSeconds) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  Silent stun, busy;
  std::string stun_ep = stun.endpoint();
  RNetSocket hold = rnet_os_socket_create_dgram();
  uint16_t port = free_port(3);
  RNetEndpoint ep = rnet_os_endpoint_make(0, port);
  ASSERT_EQ(rnet_os_bind(hold, &ep), 0);
  RNetHostRelayConfig cfg = config(true, port, stun_ep.c_str());
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(std::string(status().host.message), "UDP port " + std::to_string(port) + " is in use; retrying.");
  EXPECT_EQ(relay->port, nullptr);
  rnet_os_socket_destroy(&hold);
  clock.now_ms += 4999;
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(relay->port, nullptr);
  clock.now_ms += 1;
  rnet_host_relay_update(relay, &cfg);
  ASSERT_NE(relay->port, nullptr);
  EXPECT_EQ(status().host.port, port);
  // Released at launch: the port is free for the session, the announcement stays.
  rnet_host_relay_release_port(relay);
  EXPECT_EQ(relay->port, nullptr);
  EXPECT_EQ(rnet_udp_port_available(port), 1);
  // Turned off: role off.
  cfg.enabled = 0;
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().role, uint32_t(RNET_RELAY_OFF));
}

TEST_F(HostRelay, GuestProbeCadence) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  Silent host;
  std::string target = host.endpoint();
  RNetHostRelayConfig cfg = config(false, 0, nullptr, target.c_str());
  rnet_host_relay_update(relay, &cfg);  // opens the probe
  EXPECT_EQ(status().probe_running, 1u);
  EXPECT_STREQ(status().probed, target.c_str());
  // Six sends 400 ms apart, then the failure.
  for (int i = 0; i < 6; i++) {
    rnet_host_relay_update(relay, &cfg);
    clock.now_ms += 400;
  }
  EXPECT_EQ(status().probe_running, 1u);
  rnet_host_relay_update(relay, &cfg);
  RNetHostRelayStatus st = status();
  EXPECT_EQ(st.probe_running, 0u);
  EXPECT_STREQ(st.path, "fail");
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  // The next probe comes 20 s after a failure.
  clock.now_ms += 19999;
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().probe_running, 0u);
  clock.now_ms += 1;
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().probe_running, 1u);
  // path_cleared waits for the running probe; a new endpoint starts a probe at once.
  rnet_host_relay_path_cleared(relay);
  EXPECT_STREQ(status().path, "fail");
  Silent other;
  std::string moved = other.endpoint();
  cfg.host_endpoint = moved.c_str();
  rnet_host_relay_update(relay, &cfg);
  st = status();
  EXPECT_STREQ(st.probed, moved.c_str());
  EXPECT_STREQ(st.path, "");
  EXPECT_EQ(st.probe_running, 1u);
  // The server may announce anything: a host name is not looked up.
  cfg.host_endpoint = "attacker.example:7777";
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().probe_running, 0u);
  // An empty endpoint stops probing; disabled turns the role off.
  cfg.host_endpoint = "";
  rnet_host_relay_update(relay, &cfg);
  EXPECT_STREQ(status().probed, "");
  cfg.enabled = 0;
  rnet_host_relay_update(relay, &cfg);
  EXPECT_EQ(status().role, uint32_t(RNET_RELAY_OFF));
}

TEST_F(HostRelay, ProbeAnswersOnlyItsOwnAcknowledgementFromTheTarget) {
  Silent target;
  RNetHostProbe *probe = nullptr;
  for (const char *bad : {"nohost", "127.0.0.1:0", "127.0.0.1:99999", ""})
    EXPECT_EQ(rnet_host_probe_open(&probe, bad, 1), -1) << bad;
  std::string ep = target.endpoint();
  ASSERT_EQ(rnet_host_probe_open(&probe, ep.c_str(), 0), 0);
  EXPECT_EQ(probe->sends_allowed, 6);
  EXPECT_EQ(rnet_host_probe_pump(probe), 0);  // first send
  char buf[256];
  RNetEndpoint from;
  int n = -1;
  const HangBound first_wait("the probe's first datagram");
  while (n < 0 && first_wait.waiting()) {
    n = rnet_os_recvfrom(target.s, buf, sizeof buf, &from, nullptr);
    if (n < 0) usleep(1000);
  }
  ASSERT_GT(n, 17) << first_wait.message();
  std::string text(buf, size_t(n));
  ASSERT_EQ(text.rfind("DUNMO_HOSTPROBE1 ", 0), 0u) << text;
  std::string ack = "DUNMO_HOSTPROBE1_ACK " + text.substr(17);
  // The right words from another sender do not count; a wrong number does not either.
  Silent stranger;
  rnet_os_sendto(stranger.s, ack.data(), ack.size(), &from);
  std::string wrong = ack + "0";
  rnet_os_sendto(target.s, wrong.data(), wrong.size(), &from);
  usleep(20000);
  EXPECT_EQ(rnet_host_probe_pump(probe), 0);
  rnet_os_sendto(target.s, ack.data(), ack.size(), &from);
  int got = 0;
  const HangBound answer_wait("the probe to take the answer");
  while (got == 0 && answer_wait.waiting()) {
    got = rnet_host_probe_pump(probe);
    if (!got) usleep(1000);
  }
  EXPECT_EQ(got, 1) << answer_wait.message();
  rnet_host_probe_close(&probe);
  EXPECT_EQ(probe, nullptr);
}

}  // namespace
