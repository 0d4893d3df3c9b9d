/*
 * Runs the system layer against the real machine: host:port parsing, name resolution, random
 * bytes, datagram and stream sockets on loopback, and the replaceable clock. Endpoints keep
 * address and port in network byte order, hence the conversions in the checks, while stream
 * addresses hold the port in host order. Sockets bind port 0 and read back the port they were
 * given, so runs do not collide on a fixed one. Only the last test installs a manual clock, and
 * its fixture takes it out again.
 */
#include "net/transport/os_layer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// One row of the parse table. host_size is the size told to the parser, not that of the real
// 64-byte buffer, so short buffers can be tried without overrunning anything. The expected host
// and port are looked at only when rc is 0.
struct ParseCase {
  const char *text;
  size_t host_size;
  int rc;
  const char *host;
  uint16_t port;
};

TEST(OsLayer, ParseHostPortTable) {
  const ParseCase cases[] = {
      {"127.0.0.1:7777", 64, 0, "127.0.0.1", 7777},
      {":7777", 64, 0, "0.0.0.0", 7777},
      {"host:0", 64, 0, "host", 0},
      {"host:65535", 64, 0, "host", 65535},
      {"a:b:9", 64, 0, "a:b", 9},  // split at the last colon
      {"host:", 64, -1, nullptr, 0},
      {":", 64, -1, nullptr, 0},
      {"host", 64, -1, nullptr, 0},
      {"host:65536", 64, -1, nullptr, 0},
      {"host:12a", 64, -1, nullptr, 0},
      {"host:-1", 64, -1, nullptr, 0},
      {"abcd:1", 4, -1, nullptr, 0},  // host exactly as long as the buffer
      {"abc:1", 4, 0, "abc", 1},      // one byte shorter
  };
  for (const auto &c : cases) {
    char host[64];
    // Filled with a letter so that a stray zero byte cannot stand in for the terminator the parser
    // has to write.
    memset(host, 'x', sizeof host);
    // No row expects 12345, so a port the parser forgot to write shows up.
    uint16_t port = 12345;
    int rc = rnet_os_parse_hostport(c.text, host, c.host_size, &port);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  uint16_t port = 0;
  EXPECT_EQ(rnet_os_parse_hostport(nullptr, nullptr, 0, &port), -1);
  EXPECT_EQ(rnet_os_parse_hostport("a:1", nullptr, 0, nullptr), -1);
  // The host output may be left out, with size 0, by a caller that wants only the port; the port
  // output may not.
  EXPECT_EQ(rnet_os_parse_hostport("a:1", nullptr, 0, &port), 0);
  EXPECT_EQ(port, 1);
}

TEST(OsLayer, ResolveAnyQuadAndName) {
  RNetEndpoint ep;
  for (const char *any : {"", "0.0.0.0"}) {
    ASSERT_EQ(rnet_os_resolve_sockaddr(any, 4242, &ep), 0);
    EXPECT_EQ(ep.family, RNET_OS_AF_INET);
    EXPECT_EQ(ep.addr_be, 0u);
    EXPECT_EQ(ntohs(ep.port_be), 4242);
  }
  ASSERT_EQ(rnet_os_resolve_sockaddr(nullptr, 1, &ep), 0);
  ASSERT_EQ(rnet_os_resolve_sockaddr("10.1.2.3", 80, &ep), 0);
  EXPECT_EQ(ntohl(ep.addr_be), 0x0A010203u);
  ASSERT_EQ(rnet_os_resolve_sockaddr("localhost", 81, &ep), 0);
  // Only the first byte is checked, as the whole 127 block is loopback and the name may map to
  // another address in it.
  EXPECT_EQ(ntohl(ep.addr_be) >> 24, 127u);
  EXPECT_EQ(rnet_os_endpoint_port(&ep), 81);
  EXPECT_EQ(rnet_os_resolve_sockaddr("x", 1, nullptr), -1);
}

TEST(OsLayer, RandomBytes) {
  // Asking for zero bytes succeeds even without a buffer; asking for one does not.
  EXPECT_EQ(rnet_os_random_bytes(nullptr, 0), 0);
  EXPECT_EQ(rnet_os_random_bytes(nullptr, 1), -1);
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_EQ(rnet_os_random_bytes(a, sizeof a), 0);
  ASSERT_EQ(rnet_os_random_bytes(b, sizeof b), 0);
  // Two equal draws of 64 bytes are practically impossible. A call that reported success but wrote
  // nothing would leave both arrays zero and fail here.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

TEST(OsLayer, InvalidHandles) {
  EXPECT_EQ(rnet_os_socket_valid(RNET_OS_INVALID_SOCKET), 0);
  EXPECT_EQ(rnet_os_poll_recv(RNET_OS_INVALID_SOCKET, 0), -1);
  RNetSocket s = RNET_OS_INVALID_SOCKET;
  // Destroying an invalid handle or a null pointer does nothing, so clean-up code can run after a
  // failed creation.
  rnet_os_socket_destroy(&s);
  rnet_os_socket_destroy(nullptr);
  EXPECT_EQ(s, RNET_OS_INVALID_SOCKET);
  char buf[4];
  // Starts at 7 to prove that the call writes the flag: a bad handle is a real error and must not
  // look like a socket that has no data yet.
  int wb = 7;
  EXPECT_LT(rnet_os_recvfrom(RNET_OS_INVALID_SOCKET, buf, sizeof buf, nullptr, &wb), 0);
  EXPECT_EQ(wb, 0);
}

TEST(OsLayer, LoopbackDatagramExchange) {
  RNetSocket a = rnet_os_socket_create_dgram();
  RNetSocket b = rnet_os_socket_create_dgram();
  ASSERT_TRUE(rnet_os_socket_valid(a) && rnet_os_socket_valid(b));
  RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
  ASSERT_EQ(rnet_os_setsockopt_reuseaddr(a, 1), 0);
  ASSERT_EQ(rnet_os_setsockopt_recvbuf(a, 262144), 0);
  ASSERT_EQ(rnet_os_bind(a, &lo), 0);
  ASSERT_EQ(rnet_os_bind(b, &lo), 0);
  // Without this the receive on the empty socket below would block for ever.
  ASSERT_EQ(rnet_os_set_nonblocking(a), 0);
  RNetEndpoint ea, eb;
  ASSERT_EQ(rnet_os_local_endpoint(a, &ea), 0);
  ASSERT_EQ(rnet_os_local_endpoint(b, &eb), 0);
  EXPECT_NE(rnet_os_endpoint_port(&ea), 0);

  char buf[16];
  int wb = 0;
  EXPECT_LT(rnet_os_recvfrom(a, buf, sizeof buf, nullptr, &wb), 0);
  // The negative result alone does not tell an empty socket from a broken one; the flag does.
  EXPECT_EQ(wb, 1);
  EXPECT_EQ(rnet_os_poll_recv(a, 0), 0);

  ASSERT_EQ(rnet_os_sendto(b, "hello", 5, &ea), 5);
  // Waits up to a second for the arrival, since the socket no longer blocks by itself.
  EXPECT_EQ(rnet_os_poll_recv(a, 1000), 1);
  RNetEndpoint from;
  ASSERT_EQ(rnet_os_recvfrom(a, buf, sizeof buf, &from, &wb), 5);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(memcmp(buf, "hello", 5), 0);
  // The sender was bound to the loopback address, not to the wildcard, so the source seen here
  // equals its own local endpoint.
  EXPECT_TRUE(rnet_os_endpoint_equal(&from, &eb));
  char text[32];
  EXPECT_EQ(std::string(rnet_os_endpoint_format(&from, text, sizeof text)),
            "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&eb)));
  rnet_os_socket_destroy(&a);
  rnet_os_socket_destroy(&b);
  EXPECT_EQ(a, RNET_OS_INVALID_SOCKET);
}

// A stream peer of either family: the literals convert without a look-up,
// and a connection to an IPv6 listener on ::1 is made and half-closed.
TEST(OsLayer, StreamAddressesOfBothFamilies) {
  RNetStreamAddress a[4];
  ASSERT_EQ(rnet_os_resolve_stream_any("127.0.0.1", 9251, a, 4), 1);
  EXPECT_EQ(a[0].family, RNET_OS_AF_INET);
  EXPECT_EQ(a[0].port, 9251);
  const uint8_t v4[4] = {127, 0, 0, 1};
  EXPECT_EQ(memcmp(a[0].addr, v4, 4), 0);
  ASSERT_EQ(rnet_os_resolve_stream_any("::1", 80, a, 4), 1);
  EXPECT_EQ(a[0].family, RNET_OS_AF_INET6);
  const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(a[0].addr, v6, 16), 0);
  // The .invalid domain is reserved and never resolves. Failure is reported as zero addresses, not
  // as a negative number.
  EXPECT_EQ(rnet_os_resolve_stream_any("no-such-host.invalid", 80, a, 4), 0);
  EXPECT_EQ(rnet_os_resolve_stream_any("", 80, a, 4), 0);

  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  // Binding is where a machine without IPv6 loopback shows itself. The skip returns from the test,
  // so the listener is closed first.
  if (bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
  // The entry still holds ::1 from the look-up above; only the port is exchanged for the one the
  // kernel chose.
  a[0].port = ntohs(sa.sin6_port);
  RNetSocket s = rnet_os_socket_create_stream_for(RNET_OS_AF_INET6);
  ASSERT_TRUE(rnet_os_socket_valid(s));
  // 0 means connected at once and 1 that the connection is still under way, which the loop below
  // follows up.
  int r = rnet_os_connect_start_to(s, &a[0]);
  ASSERT_GE(r, 0);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Polls about once a millisecond, up to 1,000 times. The comma expression sleeps and then yields
  // 1, which keeps the loop going.
  for (int i = 0; i < 1000 && r == 1; i++) r = rnet_os_connect_poll(s) == 0 ? 0 : (usleep(1000), 1);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(rnet_os_stream_send(s, "hi", 2, nullptr), 2);
  ASSERT_EQ(rnet_os_stream_shutdown_send(s), 0);
  char buf[8];
  // A stream may deliver the two bytes separately; MSG_WAITALL collects both before returning.
  EXPECT_EQ(recv(peer, buf, sizeof buf, MSG_WAITALL), 2);
  EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 0) << "the half-close reads as the end of the stream";
  // Receiving goes on after the half-close.
  ASSERT_EQ(send(peer, "ok", 2, 0), 2);
  pollfd p{rnet_os_socket_fd(s), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(rnet_os_stream_recv(s, buf, sizeof buf, nullptr), 2);
  // 7 is neither of the two families, so no socket is made.
  EXPECT_EQ(rnet_os_socket_create_stream_for(7), RNET_OS_INVALID_SOCKET);
  rnet_os_socket_destroy(&s);
  close(peer);
  close(listener);
}

struct OsClock : ::testing::Test {
  // The layer keeps a pointer to the manual clock, which is a local of the test body. Resetting
  // here, even after a failed assertion, keeps later tests from reading a dead object.
  void TearDown() override { rnet_os_clock_reset(); }
};

TEST_F(OsClock, SeamReplacesAndRestores) {
  // The second value is the distance from monotonic to wall time: 1000 + 5000 gives 6000.
  RNetManualClock clock{1000, 5000};
  rnet_os_clock_install_manual(&clock);
  EXPECT_EQ(rnet_os_monotonic_ms(), 1000u);
  EXPECT_EQ(rnet_os_wall_ms(), 6000u);
  rnet_os_sleep_micros(1500);  // the manual clock advances instead of sleeping
  // 1,500 microseconds are rounded up to 2 ms, so a short sleep still moves the clock.
  EXPECT_EQ(rnet_os_monotonic_ms(), 1002u);
  rnet_os_clock_reset();
  uint64_t t0 = rnet_os_monotonic_ms();
  EXPECT_GT(t0, 0u);
  EXPECT_GT(rnet_os_wall_ms(), 1600000000000ull);  // after 2020
  rnet_os_sleep_micros(0);
  rnet_os_sleep_micros(500);
  // Half a millisecond may not show in a millisecond clock, so the test asks only that time did
  // not go backwards.
  EXPECT_GE(rnet_os_monotonic_ms(), t0);
}

}  // namespace
