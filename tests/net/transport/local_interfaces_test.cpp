/*
 * These tests cover local IPv4 listing, free UDP port search and rewriting the port in endpoint
 * text. The ranking cases feed made-up candidates to the normalizer, so their results don't depend
 * on the machine. The enumeration and port cases use the real interfaces and sockets, so they
 * check relations between results rather than fixed lists or port numbers.
 */
#include "net/transport/local_interfaces.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/transport/os_layer.h"

namespace {

uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

RNetIpv4Candidate cand(uint32_t addr, const char *name) {
  RNetIpv4Candidate c{};
  c.addr = addr;
  snprintf(c.name, sizeof c.name, "%s", name);
  return c;
}

// Runs the normalizer and joins each written entry as "address name", so that a case can compare
// whole lists. The raw return value goes out through count, because it may exceed cap.
std::vector<std::string> rows(const std::vector<RNetIpv4Candidate> &in, uint32_t primary, int cap, int *count) {
  // At least one element is kept, so data() points to real storage even when cap is 0.
  std::vector<RNetIpv4Entry> out(size_t(cap > 0 ? cap : 1));
  *count = rnet_ipv4_normalize_candidates(in.data(), in.size(), primary, out.data(), cap);
  std::vector<std::string> r;
  // Both bounds matter: with cap 2 and five distinct addresses count is 5, but only two entries
  // exist to read.
  for (int i = 0; i < *count && i < cap; i++) r.push_back(std::string(out[size_t(i)].address) + " " + out[size_t(i)].name);
  return r;
}

// Without a primary, private addresses come before shared ones and shared before public; a
// matching primary moves to the front. Link-local follows private, and loopback comes last in the
// cases that have it.
TEST(LocalInterfaces, RankingTable) {
  struct Case {
    const char *what;
    std::vector<RNetIpv4Candidate> in;
    uint32_t primary;
    int cap;
    int count;
    std::vector<std::string> want;
  } cases[] = {
      {"wifi primary, vpn, link-local, loopback",
       {cand(ip(127, 0, 0, 1), "lo"), cand(ip(169, 254, 3, 3), "eth1"), cand(ip(10, 0, 0, 5), "VPN"),
        cand(ip(192, 168, 1, 20), "Wi-Fi")},
       ip(192, 168, 1, 20),
       8,
       4,
       {"192.168.1.20 Wi-Fi", "10.0.0.5 VPN", "169.254.3.3 eth1", "127.0.0.1 lo"}},
      {"a public address comes after the private ones unless primary",
       {cand(ip(127, 0, 0, 1), "lo"), cand(ip(198, 51, 100, 7), "wan"), cand(ip(10, 0, 0, 5), "VPN"),
        cand(ip(192, 168, 1, 20), "Wi-Fi")},
       ip(192, 168, 1, 20),
       8,
       4,
       {"192.168.1.20 Wi-Fi", "10.0.0.5 VPN", "198.51.100.7 wan", "127.0.0.1 lo"}},
      {"the primary public address leads",
       {cand(ip(10, 0, 0, 5), "VPN"), cand(ip(198, 51, 100, 7), "wan")},
       ip(198, 51, 100, 7),
       8,
       2,
       {"198.51.100.7 wan", "10.0.0.5 VPN"}},
      {"shared address space between private and public",
       {cand(ip(8, 8, 8, 8), "b"), cand(ip(100, 64, 0, 1), "cgnat"), cand(ip(172, 16, 0, 1), "a")},
       0,
       8,
       3,
       {"172.16.0.1 a", "100.64.0.1 cgnat", "8.8.8.8 b"}},
      {"one address on two adapters is listed once, with the name that sorts first",
       {cand(ip(10, 1, 1, 1), "zeta"), cand(ip(10, 1, 1, 1), "alpha"), cand(ip(10, 1, 1, 2), "beta")},
       0,
       8,
       2,
       {"10.1.1.1 alpha", "10.1.1.2 beta"}},
      {"0.0.0.0/8 and multicast and above are dropped",
       {cand(ip(0, 1, 2, 3), "z"), cand(ip(224, 0, 0, 1), "m"), cand(ip(255, 255, 255, 255), "b"),
        cand(ip(192, 168, 0, 9), "ok")},
       0,
       8,
       1,
       {"192.168.0.9 ok"}},
      {"capacity 2 with 5 distinct addresses writes 2 and counts 5",
       {cand(ip(10, 0, 0, 1), "a"), cand(ip(10, 0, 0, 2), "a"), cand(ip(10, 0, 0, 3), "a"), cand(ip(10, 0, 0, 4), "a"),
        cand(ip(10, 0, 0, 5), "a")},
       0,
       2,
       5,
       {"10.0.0.1 a", "10.0.0.2 a"}},
  };
  for (const auto &c : cases) {
    int count = 0;
    EXPECT_EQ(rows(c.in, c.primary, c.cap, &count), c.want) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

TEST(LocalInterfaces, NormalizeRefusesBadArguments) {
  RNetIpv4Entry out[2];
  RNetIpv4Candidate c = cand(ip(10, 0, 0, 1), "a");
  EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 1, 0, out, 2), -1);
  // 2147483648 is one more than a 32-bit int can hold, so the count could not be returned. Only
  // one candidate stands behind the pointer, so the refusal must come before the array is read.
  EXPECT_EQ(rnet_ipv4_normalize_candidates(&c, 2147483648u, 0, out, 2), -1);
  EXPECT_EQ(rnet_ipv4_normalize_candidates(&c, 1, 0, nullptr, 2), -1);
  // A null output is accepted when the capacity is 0, which makes the call a pure count.
  EXPECT_EQ(rnet_ipv4_normalize_candidates(&c, 1, 0, nullptr, 0), 1);
  EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 0, 0, out, 2), 0);
  EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 3), -1);
}

// This machine's own list: loopback is there, and the primary look-up toward
// 127.0.0.1 (injected; nothing is sent) picks loopback itself.
TEST(LocalInterfaces, EnumerateThisMachine) {
  rnet_ipv4_set_route_probe_target(ip(127, 0, 0, 1));
  EXPECT_EQ(rnet_ipv4_primary_address(ip(127, 0, 0, 1)), ip(127, 0, 0, 1));
  RNetIpv4Entry out[32];
  int n = rnet_ipv4_enumerate(out, 32);
  // Cleared before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // loopback target set for later tests.
  rnet_ipv4_set_route_probe_target(0);
  ASSERT_GE(n, 1);
  bool lo = false;
  for (int i = 0; i < n && i < 32; i++) lo |= strcmp(out[i].address, "127.0.0.1") == 0;
  EXPECT_TRUE(lo);
  EXPECT_STREQ(out[0].address, "127.0.0.1");  // primary leads
  // Counting without a buffer must agree with the full listing, even though the probe target has
  // changed since.
  EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 0), n);
}

TEST(LocalInterfaces, FreePortSearch) {
  EXPECT_EQ(rnet_udp_port_available(0), 0);
  EXPECT_EQ(rnet_udp_port_available(65536), 0);
  // Hold a port and see the search step past it.
  RNetSocket s = rnet_os_socket_create_dgram();
  // Port 0 lets the system choose a free port, which is then read back from the bound socket.
  RNetEndpoint any = rnet_os_endpoint_make(0, 0);
  ASSERT_EQ(rnet_os_bind(s, &any), 0);
  RNetEndpoint bound;
  ASSERT_EQ(rnet_os_local_endpoint(s, &bound), 0);
  int held = rnet_os_endpoint_port(&bound);
  EXPECT_EQ(rnet_udp_port_available(held), 0);
  // Above 65535 there is no port left to step to.
  if (held < 65535) {
    int got = rnet_udp_find_free_port(held, 4);
    EXPECT_GT(got, held);
  }
  // One try covers only the held port itself, so the search fails until the socket is destroyed;
  // the same call then returns that port.
  EXPECT_EQ(rnet_udp_find_free_port(held, 1), -1);
  rnet_os_socket_destroy(&s);
  EXPECT_EQ(rnet_udp_find_free_port(held, 1), held);
  // Start 65535 with 32 tries tries only 65535.
  int top = rnet_udp_find_free_port(65535, 32);
  // Another process may hold 65535, so both outcomes are valid.
  EXPECT_TRUE(top == 65535 || top == -1);
}

TEST(LocalInterfaces, EndpointPortRewriteTable) {
  struct Case {
    const char *in;
    size_t size;
    int port;
    int rc;
    const char *out;
  } cases[] = {
      {"example:1234", 64, 7000, 0, "example:7000"},
      {"", 64, 7000, 0, "0.0.0.0:7000"},
      {":1234", 64, 7000, 0, "0.0.0.0:7000"},
      {"10.0.0.2", 64, 9, 0, "10.0.0.2:9"},
      {"host:notaport", 64, 80, 0, "host:80"},
      {"example:1234", 12, 7000, -1, "example:1234"},  // "example:7000" needs 13 bytes
      {"example:1234", 13, 7000, 0, "example:7000"},
      {"a:1", 3, 7000, -1, "a:1"},
      {"a:1", 64, 0, -1, "a:1"},
      {"a:1", 64, 65536, -1, "a:1"},
  };
  for (const auto &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    // The size passed is the case's claimed capacity, not the real 64 bytes of buf, so the
    // short-buffer cases can't overrun. Refused calls must leave the text as it was.
    EXPECT_EQ(rnet_endpoint_set_port(buf, c.size, c.port), c.rc) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  EXPECT_EQ(rnet_endpoint_set_port(nullptr, 64, 80), -1);
}

}  // namespace
