// The blocking STUN Binding client against a scripted responder on loopback
// (answers, silence, malformed and stray replies, timed retransmissions) and
// against coturn, and the response parser on RFC 5769's IPv4 response.
#include "net/transport/stun_binding.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "coturn_server.h"
#include "net/transport/os_layer.h"

namespace {

// RFC 5769, 2.2: sample IPv4 response (XOR-MAPPED-ADDRESS 192.0.2.1:32853).
const uint8_t kRfcResponse[] = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91,
    0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
    0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
const uint8_t kRfcTxid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

std::vector<uint8_t> rfc() { return std::vector<uint8_t>(kRfcResponse, kRfcResponse + sizeof kRfcResponse); }

// A success response with the given attributes (type, 8-byte value).
std::vector<uint8_t> response(const uint8_t txid[12], std::vector<std::pair<uint16_t, std::vector<uint8_t>>> attrs) {
  std::vector<uint8_t> m = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42};
  m.insert(m.end(), txid, txid + 12);
  for (auto &a : attrs) {
    m.push_back(uint8_t(a.first >> 8));
    m.push_back(uint8_t(a.first));
    m.push_back(uint8_t(a.second.size() >> 8));
    m.push_back(uint8_t(a.second.size()));
    m.insert(m.end(), a.second.begin(), a.second.end());
    while (m.size() % 4) m.push_back(0);
  }
  size_t body = m.size() - 20;
  m[2] = uint8_t(body >> 8);
  m[3] = uint8_t(body);
  return m;
}

std::vector<uint8_t> addr_value(uint32_t a, uint16_t p, bool xored, uint8_t family = 1) {
  if (xored) {
    a ^= 0x2112A442u;
    p ^= 0x2112;
  }
  return {0, family, uint8_t(p >> 8), uint8_t(p), uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
}

TEST(StunParse, Rfc5769IPv4Response) {
  uint32_t a = 0;
  uint16_t p = 0;
  auto m = rfc();
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), kRfcTxid, &a, &p), 0);
  EXPECT_EQ(a, 0xC0000201u);  // 192.0.2.1
  EXPECT_EQ(p, 32853);
  a = 0;
  EXPECT_EQ(rnet_stun_parse_binding_response(m.data(), m.size(), kRfcTxid, &a), 0);
  EXPECT_EQ(a, 0xC0000201u);
  uint8_t other[12] = {1};
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), other, &a, &p), 1);
  // The same bytes as a request (type 0x0001), cut, or lengthened are refused.
  m[1] = 0x01;
  m[0] = 0x00;
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), kRfcTxid, &a, &p), -1);
  m = rfc();
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size() - 4, kRfcTxid, &a, &p), -1);
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), 19, kRfcTxid, &a, &p), -1);
  m.push_back(0);
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), kRfcTxid, &a, &p), -1);
  m = rfc();
  m[6] = 0xa5;  // not the magic cookie
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), kRfcTxid, &a, &p), -1);
}

TEST(StunParse, AttributeTable) {
  const uint8_t *t = kRfcTxid;
  const uint32_t A = 0xC6336407, B = 0xCB007105;  // 198.51.100.7, 203.0.113.5
  struct Case {
    const char *what;
    std::vector<uint8_t> msg;
    int rc;
    uint32_t addr;
    uint16_t port;
  } cases[] = {
      {"MAPPED-ADDRESS only", response(t, {{0x0001, addr_value(A, 4242, false)}}), 0, A, 4242},
      {"both: the XOR form wins",
       response(t, {{0x0020, addr_value(A, 4242, true)}, {0x0001, addr_value(B, 9, false)}}), 0, A, 4242},
      {"the last XOR-MAPPED-ADDRESS wins",
       response(t, {{0x0020, addr_value(B, 9, true)}, {0x0020, addr_value(A, 4242, true)}}), 0, A, 4242},
      {"XOR port decoding to 0", response(t, {{0x0020, addr_value(A, 0, true)}}), -1, 0, 0},
      {"address in 0.0.0.0/8", response(t, {{0x0001, addr_value(0x00010203, 5, false)}}), -1, 0, 0},
      {"multicast address", response(t, {{0x0001, addr_value(0xE0000001, 5, false)}}), -1, 0, 0},
      {"IPv6 family", response(t, {{0x0020, addr_value(A, 4242, true, 2)}}), -1, 0, 0},
      {"no address attribute", response(t, {{0x8022, {'x', 'y', 'z', 'w'}}}), -1, 0, 0},
      {"empty body", response(t, {}), -1, 0, 0},
  };
  for (auto &c : cases) {
    uint32_t a = 0;
    uint16_t p = 0;
    EXPECT_EQ(rnet_stun_parse_binding_response_ex(c.msg.data(), c.msg.size(), t, &a, &p), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(a, c.addr) << c.what;
      EXPECT_EQ(p, c.port) << c.what;
    }
  }
  // An attribute length running past the end.
  auto m = response(t, {{0x0020, addr_value(A, 4242, true)}});
  m[22] = 0;
  m[23] = 12;
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(m.data(), m.size(), t, nullptr, nullptr), -1);
  // A wrong-sized address value.
  auto w = response(t, {{0x0020, {0, 1, 2, 3}}});
  EXPECT_EQ(rnet_stun_parse_binding_response_ex(w.data(), w.size(), t, nullptr, nullptr), -1);
}

// A STUN server stand-in on loopback that answers each request as scripted
// and notes when each one came (on the OS layer's clock, the test's own below).
struct Responder {
  enum Mode { Answer, Silent, Malformed, OtherTxid, FromElsewhere };
  Mode mode;
  RNetSocket sock = RNET_OS_INVALID_SOCKET;
  RNetSocket other = RNET_OS_INVALID_SOCKET;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable handled_cv;
  std::vector<uint64_t> arrivals;
  size_t handled = 0;  // requests whose reply (if any) has been sent
  std::thread th;

  explicit Responder(Mode m) : mode(m) {
    sock = rnet_os_socket_create_dgram();
    other = rnet_os_socket_create_dgram();
    RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
    rnet_os_bind(sock, &lo);
    rnet_os_bind(other, &lo);
    RNetEndpoint me;
    rnet_os_local_endpoint(sock, &me);
    port = rnet_os_endpoint_port(&me);
    th = std::thread([this] { run(); });
  }
  ~Responder() {
    stop = true;
    th.join();
    rnet_os_socket_destroy(&sock);
    rnet_os_socket_destroy(&other);
  }
  void run() {
    while (!stop) {
      if (rnet_os_poll_recv(sock, 20) != 1) continue;
      uint8_t buf[1500];
      RNetEndpoint from;
      int wb = 0;
      {
        // Taken and counted under the lock: a request the client sent is
        // always either still queued on the socket or counted.
        std::lock_guard<std::mutex> lk(mu);
        int n = rnet_os_recvfrom(sock, buf, sizeof buf, &from, &wb);
        if (n != 20 || buf[0] != 0 || buf[1] != 1) continue;
        arrivals.push_back(rnet_os_monotonic_ms());
      }
      uint8_t txid[12];
      memcpy(txid, buf + 8, 12);
      std::vector<uint8_t> ok = response(txid, {{0x0020, addr_value(0xC6336407, 4242, true)}});
      switch (mode) {
        case Answer: rnet_os_sendto(sock, ok.data(), ok.size(), &from); break;
        case Silent: break;
        case Malformed: {
          auto bad = ok;
          bad.resize(bad.size() - 2);
          rnet_os_sendto(sock, bad.data(), bad.size(), &from);
          break;
        }
        case OtherTxid: {
          txid[0] ^= 0xFF;
          auto o = response(txid, {{0x0020, addr_value(0xC6336407, 4242, true)}});
          rnet_os_sendto(sock, o.data(), o.size(), &from);
          break;
        }
        case FromElsewhere: rnet_os_sendto(other, ok.data(), ok.size(), &from); break;
      }
      {
        std::lock_guard<std::mutex> lk(mu);
        handled++;
      }
      handled_cv.notify_all();
    }
  }
  std::vector<uint64_t> times() {
    std::lock_guard<std::mutex> lk(mu);
    return arrivals;
  }
  // Waits until more than `seen` requests have come and every one has been
  // handled (its reply, if any, sent); false when none came. The real wait
  // only bounds a hang.
  bool next_request_handled(size_t seen) {
    std::unique_lock<std::mutex> lk(mu);
    return handled_cv.wait_for(lk, std::chrono::seconds(kHangBoundSeconds),
                               [&] { return arrivals.size() > seen && handled == arrivals.size(); });
  }
  size_t requests() {
    std::lock_guard<std::mutex> lk(mu);
    return arrivals.size();
  }
  // More than `seen` requests came, or one is queued on the socket (loopback
  // queues a datagram before the sender's call returns).
  bool request_pending(size_t seen) {
    std::lock_guard<std::mutex> lk(mu);
    return arrivals.size() > seen || rnet_os_poll_recv(sock, 0) == 1;
  }
  static constexpr int kHangBoundSeconds = 20;
};

// The client's clock, moved by the test alone. The client sends a request,
// then waits: the first wait after a request lets the responder take it (a
// real wait, bounded only against a hang; the request is stamped with the
// moment it was sent, as the clock stands still meanwhile) and, when a reply
// went back, ends at once so the client reads it; every other wait passes its
// whole time on this clock. So the retransmit schedule and the budget are
// decided on this clock however slowly the machine runs. Declared before the
// responder, so its thread has stopped before the clock goes.
struct TestClock {
  std::atomic<uint64_t> now{0};
  std::atomic<Responder *> responder{nullptr};
  size_t requests_seen = 0;
  // The last wait ended for a reply the client then refused, so it waits on
  // without sending; every other wait follows a request it has just sent,
  // which the kernel may hand to the responder's socket only later when its
  // softirq thread is behind.
  bool refused_reply_read = false;
  TestClock() {
    RNetOsClock c{this, read, read, nullptr};
    rnet_os_clock_install(&c);
    rnet_os_wait_readable_install(wait, this);
  }
  ~TestClock() { rnet_os_clock_reset(); }
  static uint64_t read(void *user) { return static_cast<TestClock *>(user)->now.load(); }
  static int wait(void *user, RNetSocket s, int timeout_ms) {
    auto *c = static_cast<TestClock *>(user);
    Responder *r = c->responder.load();
    if (!r || s == r->sock) return 0;  // the responder's own waits are the system's
    const bool request_sent = !c->refused_reply_read || r->request_pending(c->requests_seen);
    c->refused_reply_read = false;
    if (request_sent && r->next_request_handled(c->requests_seen)) {
      c->requests_seen = r->requests();
      if (r->mode != Responder::Silent) {
        c->refused_reply_read = r->mode != Responder::Answer;  // an answer ends the call
        return 1;
      }
    }
    c->now += uint64_t(timeout_ms);
    return 1;
  }
};

TEST(StunClient, ScriptedResponderAnswers) {
  TestClock clock;
  Responder r(Responder::Answer);
  clock.responder = &r;
  RNetExternalIpv4Config c{"127.0.0.1", r.port, 750};
  char out[64];
  ASSERT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), 0);
  EXPECT_STREQ(out, "198.51.100.7");
  ASSERT_EQ(rnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof out), RNET_STUN_BAD_LOCAL);
  int port = rnet_udp_find_free_port(32000 + int(getpid() % 3000), 64);
  std::string local = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(rnet_external_udp_endpoint_discover(&c, local.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "198.51.100.7:4242");
  char small[8];
  EXPECT_EQ(rnet_external_ipv4_discover(&c, small, sizeof small), -1);
  EXPECT_EQ(rnet_external_ipv4_discover(&c, nullptr, 0), -1);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "", out, sizeof out), -1);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "nonsense", out, sizeof out), RNET_STUN_BAD_LOCAL);
  // An address this machine does not have cannot be bound (nothing is sent).
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "198.51.100.1:5000", out, sizeof out), RNET_STUN_BIND);
}

// Silence: sends at 0 and 250 ms within 750 ms (the 250 ms wait doubles to
// 500, below half the budget), at 0, 250 and 750 within 1,000 ms; then -4.
TEST(StunClient, RetransmitScheduleAndTimeOut) {
  struct Case {
    int budget;
    std::vector<int> sends;
  } cases[] = {{750, {0, 250}}, {1000, {0, 250, 750}}, {5000, {0, 250, 750}}};  // budgets cap at 1,000
  for (const auto &c : cases) {
    TestClock clock;
    clock.now = 5000;
    Responder r(Responder::Silent);
    clock.responder = &r;
    RNetExternalIpv4Config cfg{"127.0.0.1", r.port, c.budget};
    char out[64];
    EXPECT_EQ(rnet_external_ipv4_discover(&cfg, out, sizeof out), RNET_STUN_TIMEOUT);
    int budget = c.budget > 1000 ? 1000 : c.budget;
    EXPECT_EQ(clock.now.load(), uint64_t(5000 + budget)) << c.budget;
    auto times = r.times();
    ASSERT_EQ(times.size(), c.sends.size()) << c.budget;
    for (size_t i = 0; i < times.size(); i++)
      EXPECT_EQ(times[i], uint64_t(5000 + c.sends[i])) << c.budget << " send " << i;
  }
}

TEST(StunClient, MalformedStrayAndForeignReplies) {
  struct Case {
    Responder::Mode mode;
    int rc;
  } cases[] = {
      {Responder::Malformed, RNET_STUN_TIMEOUT_MALFORMED},
      {Responder::OtherTxid, RNET_STUN_TIMEOUT},      // another transaction is ignored, not malformed
      {Responder::FromElsewhere, RNET_STUN_TIMEOUT},  // only the server's exact endpoint counts
  };
  for (const auto &c : cases) {
    TestClock clock;
    Responder r(c.mode);
    clock.responder = &r;
    RNetExternalIpv4Config cfg{"127.0.0.1", r.port, 300};
    char out[64];
    EXPECT_EQ(rnet_external_ipv4_discover(&cfg, out, sizeof out), c.rc) << int(c.mode);
    EXPECT_STREQ(out, "");
  }
}

TEST(StunClient, DefaultsAndCoturn) {
  RNetExternalIpv4Config d{};
  rnet_external_ipv4_config_init(&d);
  EXPECT_EQ(d.stun_port, 19302);
  EXPECT_EQ(d.timeout_ms, 750);
  ASSERT_NE(d.stun_host, nullptr);
  EXPECT_GT(strlen(d.stun_host), 0u);

  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetExternalIpv4Config c{"127.0.0.1", turn.port, 1000};
  char out[64] = "";
  int rc = -4;
  for (int i = 0; i < 10 && rc != 0; i++) rc = rnet_external_ipv4_discover(&c, out, sizeof out);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(out, "127.0.0.1");
  int port = rnet_udp_find_free_port(33000 + int(getpid() % 3000), 64);
  std::string local = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(rnet_external_udp_endpoint_discover(&c, local.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), local);  // no NAT on loopback: the server sees the bound port
}

}  // namespace
