#include "net/transport/transport.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "net/transport/wire_protocol.h"

namespace {

constexpr uint32_t kSid = 0x1234;

struct TransportTest : ::testing::Test {
  void SetUp() override {
    unsetenv("RNET_SIM_LATENCY_MS");
    unsetenv("RNET_SIM_LOSS_PCT");
  }
};

std::string text_of(const RNetEndpoint &ep) {
  char buf[32];
  return rnet_os_endpoint_format(&ep, buf, sizeof buf);
}

// A plain loopback socket standing in for a remote peer.
struct Peer {
  RNetSocket s = RNET_OS_INVALID_SOCKET;
  RNetEndpoint ep{};
  Peer() {
    s = rnet_os_socket_create_dgram();
    RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
    rnet_os_bind(s, &lo);
    rnet_os_set_nonblocking(s);
    rnet_os_local_endpoint(s, &ep);
  }
  ~Peer() { rnet_os_socket_destroy(&s); }
  void send(const uint8_t *d, int n, const RNetEndpoint &to) const { rnet_os_sendto(s, d, size_t(n), &to); }
  // The next datagram within a short wait, or an empty vector.
  std::vector<uint8_t> recv(int wait_ms = 200) const {
    uint8_t buf[1500];
    if (rnet_os_poll_recv(s, wait_ms) != 1) return {};
    int n = rnet_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
  }
};

RNetEndpoint loopback_of(const RNetTransport &t) {
  RNetEndpoint ep{};
  rnet_transport_local_endpoint(&t, &ep);
  return rnet_os_endpoint_make(0x7F000001, rnet_os_endpoint_port(&ep));
}

// Receives within a short wait.
int recv_wait(RNetTransport *t, uint8_t *buf, int size, int wait_ms = 500) {
  for (int i = 0; i < wait_ms; i++) {
    int n = rnet_transport_recv(t, buf, size);
    if (n != 0) return n;
    rnet_os_poll_recv(t->sock, 1);
  }
  return 0;
}

std::vector<uint8_t> ready(uint8_t seat, uint32_t sid = kSid) {
  uint8_t b[32];
  int n = rnet_proto_encode_ready(b, sizeof b, RNET_PROTO_MAGIC, sid, seat);
  return std::vector<uint8_t>(b, b + n);
}

TEST_F(TransportTest, UdpLoopbackFixedAndLearntPeer) {
  RNetTransport a, b;
  rnet_transport_init(&a);
  rnet_transport_init(&b);
  ASSERT_EQ(rnet_transport_start_lan(&b, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(b.learn, 1u);
  std::string b_text = text_of(loopback_of(b));
  ASSERT_EQ(rnet_transport_start_lan(&a, "127.0.0.1:0", b_text.c_str()), 0);

  // Without a peer nothing is sent.
  auto hello = ready(1);
  EXPECT_EQ(rnet_transport_send(&b, hello.data(), int(hello.size())), -1);
  EXPECT_EQ(rnet_transport_accept_pending_peer(&b), -1);

  ASSERT_EQ(rnet_transport_send(&a, hello.data(), int(hello.size())), int(hello.size()));
  uint8_t buf[1200];
  ASSERT_EQ(recv_wait(&b, buf, sizeof buf), int(hello.size()));
  EXPECT_EQ(b.have_pending, 1u);
  EXPECT_EQ(b.have_peer, 0u);  // heard, not yet adopted
  EXPECT_EQ(rnet_transport_send(&b, hello.data(), int(hello.size())), -1);
  ASSERT_EQ(rnet_transport_accept_pending_peer(&b), 0);
  RNetEndpoint a_ep = loopback_of(a);
  EXPECT_TRUE(rnet_os_endpoint_equal(&b.peer, &a_ep));
  ASSERT_EQ(rnet_transport_send(&b, hello.data(), int(hello.size())), int(hello.size()));
  ASSERT_EQ(recv_wait(&a, buf, sizeof buf), int(hello.size()));
  EXPECT_EQ(memcmp(buf, hello.data(), hello.size()), 0);

  // Once a peer is fixed, a stranger's datagram is dropped silently.
  Peer stranger;
  stranger.send(hello.data(), int(hello.size()), loopback_of(b));
  rnet_os_poll_recv(b.sock, 200);
  EXPECT_EQ(rnet_transport_recv(&b, buf, sizeof buf), 0);

  rnet_transport_shutdown(&a);
  rnet_transport_shutdown(&b);
  EXPECT_EQ(a.mode, 0u);
  EXPECT_FALSE(rnet_os_socket_valid(a.sock));
  EXPECT_EQ(rnet_transport_send(&a, hello.data(), int(hello.size())), -1);
}

TEST_F(TransportTest, StartRefusals) {
  RNetTransport t;
  rnet_transport_init(&t);
  EXPECT_EQ(rnet_transport_start_lan(&t, "127.0.0.1:0", "127.0.0.1:0"), -1);  // peer port 0
  EXPECT_EQ(t.mode, 0u);
  EXPECT_FALSE(rnet_os_socket_valid(t.sock));
  EXPECT_EQ(rnet_transport_start_lan(&t, "127.0.0.1:0", "nonsense"), -1);
  EXPECT_EQ(rnet_transport_start_lan(&t, "no-port", ""), -1);
  EXPECT_EQ(rnet_transport_start_lan(&t, nullptr, ""), -1);
  EXPECT_EQ(rnet_transport_start_lan(nullptr, "127.0.0.1:0", ""), -1);
  uint8_t b[4];
  EXPECT_EQ(rnet_transport_recv(&t, b, sizeof b), -1);
  EXPECT_EQ(rnet_transport_recv(nullptr, b, sizeof b), -1);
  // Restarting never leaks the socket: the second start closes the first.
  ASSERT_EQ(rnet_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(rnet_transport_start_lan_hub(&t, "127.0.0.1:0"), 0);
  // A hub with nobody known sends nothing and reports 0.
  auto r = ready(0);
  EXPECT_EQ(rnet_transport_send(&t, r.data(), int(r.size())), 0);
  rnet_transport_shutdown(&t);
}

// A port another match holds is refused, whether the second start asks for the
// same address or any address, and the first match keeps hearing its peer. Once
// the first closes, the port binds again at once (a rematch on the same port).
TEST_F(TransportTest, APortAnotherMatchHoldsIsRefusedAndFreedAtItsClose) {
  RNetTransport first, second;
  rnet_transport_init(&first);
  rnet_transport_init(&second);
  ASSERT_EQ(rnet_transport_start_lan(&first, "127.0.0.1:0", ""), 0);
  const RNetEndpoint held = loopback_of(first);
  const std::string port = std::to_string(rnet_os_endpoint_port(&held));
  for (const std::string &bind : {"127.0.0.1:" + port, "0.0.0.0:" + port}) {
    EXPECT_EQ(rnet_transport_start_lan(&second, bind.c_str(), ""), -1) << bind;
    EXPECT_EQ(rnet_os_last_error(), EADDRINUSE) << bind;
    EXPECT_EQ(rnet_transport_start_lan_hub(&second, bind.c_str()), -1) << bind;
    EXPECT_FALSE(rnet_os_socket_valid(second.sock)) << bind;
  }
  Peer peer;
  auto hello = ready(1);
  peer.send(hello.data(), int(hello.size()), loopback_of(first));
  uint8_t buf[1200];
  EXPECT_EQ(recv_wait(&first, buf, sizeof buf), int(hello.size()));

  rnet_transport_shutdown(&first);
  ASSERT_EQ(rnet_transport_start_lan(&second, ("127.0.0.1:" + port).c_str(), ""), 0);
  peer.send(hello.data(), int(hello.size()), loopback_of(second));
  EXPECT_EQ(recv_wait(&second, buf, sizeof buf), int(hello.size()));
  rnet_transport_shutdown(&second);
}

// A socket bound to any address on a machine with several (loopback has
// them all: 127.0.0.2 and 127.0.0.3 are this machine too) answers each peer
// from the address that peer wrote to. The route alone would answer from
// 127.0.0.1, which a peer that wrote to another address drops as a stranger's.
TEST_F(TransportTest, AnAnyAddressSocketAnswersFromTheAddressItWasWrittenTo) {
  enum Kind { kLearning, kFixedPeer, kHub };
  for (Kind kind : {kLearning, kFixedPeer, kHub}) {
    for (uint32_t asked : {0x7F000002u, 0x7F000003u}) {
      SCOPED_TRACE(std::to_string(int(kind)) + " " + text_of(rnet_os_endpoint_make(asked, 0)));
      Peer guest;
      RNetTransport host;
      rnet_transport_init(&host);
      const int started = kind == kHub ? rnet_transport_start_lan_hub(&host, "0.0.0.0:0")
                                       : rnet_transport_start_lan(&host, "0.0.0.0:0",
                                                                  kind == kFixedPeer ? text_of(guest.ep).c_str() : "");
      ASSERT_EQ(started, 0);
      RNetEndpoint port_ep{};
      rnet_transport_local_endpoint(&host, &port_ep);
      const RNetEndpoint to = rnet_os_endpoint_make(asked, rnet_os_endpoint_port(&port_ep));
      auto hello = ready(1);
      guest.send(hello.data(), int(hello.size()), to);
      uint8_t buf[1200];
      ASSERT_EQ(recv_wait(&host, buf, sizeof buf), int(hello.size()));
      if (kind == kLearning) {
        ASSERT_EQ(rnet_transport_accept_pending_peer(&host), 0);
      }
      auto answer = ready(0);
      ASSERT_EQ(rnet_transport_send(&host, answer.data(), int(answer.size())), int(answer.size()));
      ASSERT_EQ(rnet_os_poll_recv(guest.s, 500), 1);
      RNetEndpoint from{};
      ASSERT_GT(rnet_os_recvfrom(guest.s, buf, sizeof buf, &from, nullptr), 0);
      EXPECT_EQ(text_of(from), text_of(to));
      rnet_transport_shutdown(&host);
    }
  }
}

TEST_F(TransportTest, SocketHubRelaysBetweenThreeSeatsNeverBack) {
  RNetTransport hub;
  rnet_transport_init(&hub);
  ASSERT_EQ(rnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
  rnet_transport_set_filter(&hub, RNET_PROTO_MAGIC, kSid);
  RNetEndpoint hub_ep = loopback_of(hub);
  Peer seat[4];  // seats 1..3 used
  uint8_t buf[1200];
  for (int s = 1; s <= 3; s++) {
    auto d = ready(uint8_t(s));
    seat[s].send(d.data(), int(d.size()), hub_ep);
    ASSERT_EQ(recv_wait(&hub, buf, sizeof buf), int(d.size())) << s;
    EXPECT_EQ(buf[10], s);
  }
  for (int s = 1; s <= 3; s++) EXPECT_EQ(hub.seat_known[s], 1u);
  // Seat 1 heard seats 2 and 3 (forwarded); seat 2 heard 3; seat 3 heard nobody else yet.
  EXPECT_EQ(seat[1].recv()[10], 2);
  EXPECT_EQ(seat[1].recv()[10], 3);
  EXPECT_EQ(seat[2].recv()[10], 3);
  for (int s = 1; s <= 3; s++) EXPECT_TRUE(seat[s].recv(20).empty()) << s;

  // Seat 2 speaks: seats 1 and 3 hear it, seat 2 does not hear itself.
  auto d2 = ready(2);
  seat[2].send(d2.data(), int(d2.size()), hub_ep);
  ASSERT_GT(recv_wait(&hub, buf, sizeof buf), 0);
  EXPECT_EQ(seat[1].recv(), d2);
  EXPECT_EQ(seat[3].recv(), d2);
  EXPECT_TRUE(seat[2].recv(20).empty());

  // The hub's own sends go to every known guest seat.
  auto h = ready(0);
  EXPECT_EQ(rnet_transport_send(&hub, h.data(), int(h.size())), int(h.size()));
  for (int s = 1; s <= 3; s++) EXPECT_EQ(seat[s].recv(), h);

  // Forged seat bytes: seat 2 claiming seat 3, or the host's seat 0, is neither relayed nor handed up.
  uint64_t refused = hub.refused;
  for (uint8_t forged : {3, 0}) {
    auto f = ready(forged);
    seat[2].send(f.data(), int(f.size()), hub_ep);
  }
  rnet_os_poll_recv(hub.sock, 200);
  EXPECT_EQ(recv_wait(&hub, buf, sizeof buf, 50), 0);
  EXPECT_EQ(hub.refused, refused + 2);
  EXPECT_TRUE(rnet_os_endpoint_equal(&hub.seat_ep[3], &seat[3].ep));
  for (int s = 1; s <= 3; s++) EXPECT_TRUE(seat[s].recv(20).empty()) << s;

  // A stranger claiming a known seat does not move it.
  Peer stranger;
  auto claim = ready(1);
  stranger.send(claim.data(), int(claim.size()), hub_ep);
  rnet_os_poll_recv(hub.sock, 200);
  EXPECT_EQ(recv_wait(&hub, buf, sizeof buf, 50), 0);
  EXPECT_TRUE(rnet_os_endpoint_equal(&hub.seat_ep[1], &seat[1].ep));

  // 14 bytes of anything, a bad trailer, another session, START and DELAY_SYNC:
  // handed up (the session drops them) but never learnt or relayed.
  std::vector<std::vector<uint8_t>> unlearnt;
  unlearnt.push_back(std::vector<uint8_t>(14, 0x05));
  auto bad_trailer = ready(4);
  bad_trailer.back() ^= 1;
  unlearnt.push_back(bad_trailer);
  unlearnt.push_back(ready(4, kSid + 1));
  uint8_t b[32];
  int n = rnet_proto_encode_start(b, sizeof b, RNET_PROTO_MAGIC, kSid, 4);  // tick 4 sits where a seat byte would
  unlearnt.emplace_back(b, b + n);
  n = rnet_proto_encode_delay_sync(b, sizeof b, RNET_PROTO_MAGIC, kSid, 4, 100);
  unlearnt.emplace_back(b, b + n);
  unlearnt.push_back(std::vector<uint8_t>(13, 0x04));
  for (const auto &u : unlearnt) {
    stranger.send(u.data(), int(u.size()), hub_ep);
    ASSERT_EQ(recv_wait(&hub, buf, sizeof buf), int(u.size()));
  }
  EXPECT_EQ(hub.seat_known[4], 0u);
  for (int s = 1; s <= 3; s++) EXPECT_TRUE(seat[s].recv(20).empty()) << s;
  rnet_transport_shutdown(&hub);
}

// Under the link simulator a hub relays a guest's datagram when it comes due
// on the hub's side, not when it reaches the socket: what one guest sends
// another crosses the host's side of the link and then the other guest's, as
// over a real network with the host between them (30 ms here, on a manual
// clock: nothing relayed at 29 ms, relayed at 30).
TEST_F(TransportTest, UnderTheLinkSimulatorAHubRelaysWhatComesDue) {
  RNetManualClock clock{1000, 1700000000000ull};
  rnet_os_clock_install_manual(&clock);
  setenv("RNET_SIM_LATENCY_MS", "30", 1);
  RNetTransport hub;
  rnet_transport_init(&hub);
  ASSERT_EQ(rnet_transport_start_lan_hub(&hub, "127.0.0.1:0"), 0);
  rnet_transport_set_filter(&hub, RNET_PROTO_MAGIC, kSid);
  RNetEndpoint hub_ep = loopback_of(hub);
  Peer seat[3];  // seats 1 and 2
  uint8_t buf[1200];
  // Both guests are learnt once their first datagrams come due.
  for (int s = 1; s <= 2; s++) {
    auto d = ready(uint8_t(s));
    seat[s].send(d.data(), int(d.size()), hub_ep);
  }
  rnet_os_poll_recv(hub.sock, 200);
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), 0);
  clock.now_ms += 30;
  for (int s = 1; s <= 2; s++) EXPECT_EQ(recv_wait(&hub, buf, sizeof buf), int(ready(1).size())) << s;
  EXPECT_EQ(seat[1].recv()[10], 2);  // seat 2 came due after seat 1 was known
  auto d2 = ready(2);
  seat[2].send(d2.data(), int(d2.size()), hub_ep);
  rnet_os_poll_recv(hub.sock, 200);
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), 0);  // held from now
  clock.now_ms += 29;
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), 0);
  EXPECT_TRUE(seat[1].recv(20).empty()) << "relayed before it came due";
  clock.now_ms += 1;
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), int(d2.size()));
  EXPECT_EQ(seat[1].recv(), d2);
  EXPECT_TRUE(seat[2].recv(20).empty());
  // A forged seat byte is refused when it comes due, and never relayed.
  const uint64_t refused = hub.refused;
  auto forged = ready(1);
  seat[2].send(forged.data(), int(forged.size()), hub_ep);
  rnet_os_poll_recv(hub.sock, 200);
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), 0);
  clock.now_ms += 30;
  EXPECT_EQ(rnet_transport_recv(&hub, buf, sizeof buf), 0);
  EXPECT_EQ(hub.refused, refused + 1);
  EXPECT_TRUE(seat[1].recv(20).empty());
  rnet_transport_shutdown(&hub);
  unsetenv("RNET_SIM_LATENCY_MS");
  rnet_os_clock_reset();
}

// A stand-in ICE agent: queues both ways.
struct FakeAgent {
  std::deque<std::vector<uint8_t>> inbox;  // what the remote side sent us
  std::vector<std::vector<uint8_t>> sent;  // what we sent
};
int fake_send(RNetIceAgent *a, const uint8_t *d, int n) {
  reinterpret_cast<FakeAgent *>(a)->sent.emplace_back(d, d + n);
  return n;
}
int fake_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  auto *f = reinterpret_cast<FakeAgent *>(a);
  if (f->inbox.empty()) return 1;
  auto d = f->inbox.front();
  f->inbox.pop_front();
  int n = int(d.size()) < size ? int(d.size()) : size;
  memcpy(buf, d.data(), size_t(n));
  *out = n;
  return 0;
}
RNetIceAgent *as_agent(FakeAgent &f) { return reinterpret_cast<RNetIceAgent *>(&f); }

TEST_F(TransportTest, IceHubFairCursorRelayAndChecks) {
  FakeAgent ag[8];
  RNetIceAgent *agents[8] = {};
  RNetTransport t;
  rnet_transport_init(&t);
  EXPECT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);  // no agent at all
  EXPECT_EQ(t.mode, 0u);
  agents[0] = as_agent(ag[0]);  // seat 0 is ignored
  EXPECT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);
  EXPECT_EQ(rnet_transport_start_ice_hub(&t, nullptr, fake_recv, agents), -1);

  // Only seat 4: heard first whatever the cursor.
  agents[0] = nullptr;
  agents[4] = as_agent(ag[4]);
  ASSERT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);
  rnet_transport_set_filter(&t, RNET_PROTO_MAGIC, kSid);
  t.hub_cursor = 6;
  ag[4].inbox.push_back(ready(4));
  uint8_t buf[1200];
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 18);
  EXPECT_EQ(t.hub_cursor, 5u);
  EXPECT_EQ(t.seat_known[4], 1u);

  // Seats 1, 2 and 3, with 1 and 2 busy: receives alternate and each is relayed to the others, never back.
  agents[4] = nullptr;
  agents[1] = as_agent(ag[1]);
  agents[2] = as_agent(ag[2]);
  agents[3] = as_agent(ag[3]);
  ASSERT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);
  for (int i = 0; i < 3; i++) {
    ag[1].inbox.push_back(ready(1));
    ag[2].inbox.push_back(ready(2));
  }
  std::vector<int> order;
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 18);
    order.push_back(buf[10]);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 0);
  EXPECT_EQ(ag[3].sent.size(), 6u);
  EXPECT_EQ(ag[1].sent.size(), 3u);  // seat 2's three
  EXPECT_EQ(ag[2].sent.size(), 3u);
  for (const auto &d : ag[1].sent) EXPECT_EQ(d[10], 2);

  // A 13-byte datagram is dropped; a forged seat byte is dropped and not relayed.
  for (auto &a : ag) a.sent.clear();
  ag[1].inbox.push_back(std::vector<uint8_t>(13, 1));
  ag[1].inbox.push_back(ready(2));
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 0);
  EXPECT_EQ(t.refused, 1u);
  for (auto &a : ag) EXPECT_TRUE(a.sent.empty());

  // The hub's own send reaches every guest agent.
  auto h = ready(0);
  EXPECT_EQ(rnet_transport_send(&t, h.data(), int(h.size())), 18);
  EXPECT_EQ(ag[1].sent.size(), 1u);
  EXPECT_EQ(ag[3].sent.size(), 1u);
  rnet_transport_shutdown(&t);
  EXPECT_EQ(t.hub_agents[1], nullptr);
}

TEST_F(TransportTest, SingleAgentMode) {
  FakeAgent ag;
  RNetTransport t;
  rnet_transport_init(&t);
  t.mode = 2;
  t.send_fn = fake_send;
  t.recv_fn = fake_recv;
  t.agent = as_agent(ag);
  uint8_t buf[64];
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 0);
  ag.inbox.push_back(ready(1));
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 18);
  auto r = ready(0);
  EXPECT_EQ(rnet_transport_send(&t, r.data(), int(r.size())), 18);
  EXPECT_EQ(ag.sent.size(), 1u);
  t.recv_fn = nullptr;
  EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), -1);
  rnet_transport_shutdown(&t);
}

}  // namespace
