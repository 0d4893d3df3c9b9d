// A direct match (two peers on a fixed UDP port each, no ICE) between two
// network namespaces behind a router, and a third namespace on that router
// whose host forges datagrams with a peer's address and port (a raw socket):
// it knows the match's configured session id and both endpoints, but it does
// not see the match's traffic. While the match runs it sends the host 3,000
// INPUT datagrams for seat 1, sends the guest a save-state transfer in the
// host's name every 500 ms, and the host a BYE in the guest's name. The two
// peers agree their session id in the handshake, so none of it is taken:
// both play every tick to the same digest. Needs root (namespaces, a raw
// socket); skips with a message where the machine refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/os_layer.h"
#include "net/transport/wire_protocol.h"
#include "netns_support.h"
#include "tests/support/tool_process.h"

#ifndef NET_SESSION_PEER_PATH
#error NET_SESSION_PEER_PATH must name the peer program
#endif

namespace {

using netns_test::Enter;
using netns_test::Netns;

constexpr const char *kHostIp = "10.9.1.2";
constexpr const char *kGuestIp = "10.9.2.2";
constexpr uint16_t kHostPort = 47001, kGuestPort = 47002;
constexpr uint32_t kConfiguredId = 0x7E57;  // net_session_peer's, as a direct match's default id is known to all
constexpr int kForgedInputs = 3000;

// Host, guest and stranger each on their own link to one router, which
// forwards whatever source a datagram claims.
struct Topology : Netns {
  bool build() {
    return begin() && add("r") && add("h") && add("g") && add("x") && veth("h0", ns("r"), "h1", ns("h")) &&
           veth("g0", ns("r"), "g1", ns("g")) && veth("x0", ns("r"), "x1", ns("x")) &&
           addr(ns("r"), dev("h0"), "10.9.1.1/24") && addr(ns("r"), dev("g0"), "10.9.2.1/24") &&
           addr(ns("r"), dev("x0"), "10.9.3.1/24") && addr(ns("h"), dev("h1"), "10.9.1.2/24") &&
           addr(ns("g"), dev("g1"), "10.9.2.2/24") && addr(ns("x"), dev("x1"), "10.9.3.2/24") &&
           route_default(ns("h"), "10.9.1.1") && route_default(ns("g"), "10.9.2.1") &&
           route_default(ns("x"), "10.9.3.1") && in(ns("r"), {"sysctl", "-qw", "net.ipv4.ip_forward=1"}) &&
           in(ns("r"), {"sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0"}) &&
           in(ns("r"), {"sysctl", "-qw", "net.ipv4.conf." + dev("x0") + ".rp_filter=0"}) &&
           running(ns("r"), dev("h0")) && running(ns("r"), dev("g0")) && running(ns("r"), dev("x0")) &&
           running(ns("h"), dev("h1")) && running(ns("g"), dev("g1")) && running(ns("x"), dev("x1"));
  }
};

// One UDP datagram with a forged source, through a raw socket.
bool send_forged(int raw, const char *src_ip, uint16_t src_port, const char *dst_ip, uint16_t dst_port,
                 const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> pkt(sizeof(iphdr) + sizeof(udphdr) + payload.size());
  auto *ip = reinterpret_cast<iphdr *>(pkt.data());
  auto *udp = reinterpret_cast<udphdr *>(pkt.data() + sizeof(iphdr));
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 64;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(uint16_t(pkt.size()));  // the kernel fills in the header checksum
  inet_pton(AF_INET, src_ip, &ip->saddr);
  inet_pton(AF_INET, dst_ip, &ip->daddr);
  udp->source = htons(src_port);
  udp->dest = htons(dst_port);
  udp->len = htons(uint16_t(sizeof(udphdr) + payload.size()));
  udp->check = 0;  // no checksum, which IPv4 allows
  memcpy(pkt.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip->daddr;
  return sendto(raw, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == ssize_t(pkt.size());
}

template <typename F>
std::vector<uint8_t> encoded(F f) {
  uint8_t buf[1200];
  int n = f(buf, int(sizeof buf));
  return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
}

// The stranger's work while the match runs: a forged INPUT bundle every
// millisecond (ticks 0 up, 21 a datagram, so the match's own ticks are among
// them), a forged transfer every 500 ms and, once the inputs are out, a BYE.
void forge(int raw, std::atomic<bool> *stop, int *sent) {
  uint32_t tick = 0;
  for (int i = 0; i < kForgedInputs && !stop->load(); i++) {
    RNetInputSample s[21] = {};
    for (int k = 0; k < 21; k++) {
      s[k].tick = tick + uint32_t(k);
      s[k].length = 3;
      memset(s[k].bytes, 0xEE, 3);
    }
    tick = (tick + 21) % 2100;
    if (send_forged(raw, kGuestIp, kGuestPort, kHostIp, kHostPort, encoded([&](uint8_t *b, int c) {
                      return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kConfiguredId, 1, 0, 0, s, 21);
                    })))
      (*sent)++;
    if (i % 500 == 0)
      send_forged(raw, kHostIp, kHostPort, kGuestIp, kGuestPort, encoded([&](uint8_t *b, int c) {
                    return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kConfiguredId, 0, 1, 0,
                                                         uint32_t(1000 + i), 65536, 0x12345678);
                  }));
    usleep(1000);
  }
  send_forged(raw, kGuestIp, kGuestPort, kHostIp, kHostPort,
              encoded([&](uint8_t *b, int c) { return rnet_proto_encode_bye(b, c, RNET_PROTO_MAGIC, kConfiguredId, 1); }));
}

TEST(DirectSpoof, AStrangerWithAPeersAddressCannotStallOrEndTheMatch) {
  std::string refused = Netns::unavailable();
  if (!refused.empty()) GTEST_SKIP() << refused << "; skipped";
  Topology net;
  if (!net.build()) {
    if (net.made.empty()) GTEST_SKIP() << "this machine refuses network namespaces (" << net.why << "); skipped";
    FAIL() << net.why;
  }
  int raw = -1;
  {
    Enter x(net.ns("x"));
    ASSERT_TRUE(x.ok);
    raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  }
  if (raw < 0) GTEST_SKIP() << "no raw socket here; skipped";
  // 1,500 ticks at one every 4 ms: six seconds of match, through the whole forgery.
  const std::string ticks = "1500";
  ToolProcess host({"/usr/sbin/ip", "netns", "exec", net.ns("h"), NET_SESSION_PEER_PATH, "host", "--bind",
                    std::string(kHostIp) + ":" + std::to_string(kHostPort), "--ticks", ticks, "--frame-ms", "4"});
  ASSERT_GT(host.pid(), 0);
  ASSERT_EQ(host.read_line(), "port " + std::to_string(kHostPort));
  ToolProcess guest({"/usr/sbin/ip", "netns", "exec", net.ns("g"), NET_SESSION_PEER_PATH, "guest", "--bind",
                     std::string(kGuestIp) + ":" + std::to_string(kGuestPort), "--peer",
                     std::string(kHostIp) + ":" + std::to_string(kHostPort), "--ticks", ticks, "--frame-ms", "4"});
  ASSERT_GT(guest.pid(), 0);
  std::atomic<bool> stop{false};
  int sent = 0;
  usleep(300000);  // the handshake's few round trips: the forgery then meets a running match
  std::thread stranger(forge, raw, &stop, &sent);
  const std::string host_done = host.read_line(), guest_done = guest.read_line();
  stop = true;
  stranger.join();
  close(raw);
  const int host_rc = host.finish(), guest_rc = guest.finish();
  printf("[ spoof ] %d forged INPUT datagrams sent; host: %s; guest: %s\n", sent, host_done.c_str(), guest_done.c_str());
  EXPECT_GT(sent, kForgedInputs / 2);
  EXPECT_EQ(host_rc, 0) << host_done;
  EXPECT_EQ(guest_rc, 0) << guest_done;
  ASSERT_EQ(host_done.rfind("done ticks=" + ticks + " digest=", 0), 0u) << host_done;
  EXPECT_EQ(host_done.substr(0, 32), guest_done.substr(0, 32));  // the same rows on both sides
  EXPECT_NE(host_done.find("agreed=1"), std::string::npos) << host_done;
  EXPECT_NE(guest_done.find("agreed=1"), std::string::npos) << guest_done;
}

}  // namespace
