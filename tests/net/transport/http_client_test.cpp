// The router HTTP client against a scripted server on a loopback port, both
// stepped from the test's thread: Content-Length and close-delimited bodies,
// the deadline (on a manual clock), an answer cut at 64 KiB, and URL parts.
#include "net/transport/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/hang_bound.h"

namespace {

// One connection at a time: reads the request, writes the scripted answer and
// closes (or keeps the connection open when asked).
struct ScriptServer {
  int listen_fd = -1, conn = -1;
  uint16_t port = 0;
  std::string request, answer;
  size_t written = 0;
  bool close_after = true;

  // Port 0 in the bind lets the kernel pick a free port, and getsockname writes it back into the
  // address. Any failure leaves port at 0, which a test can check before using url().
  ScriptServer() {
    // Listener and connection are both non-blocking because client and server share one thread: a
    // blocking accept or read here would stop the client from ever being pumped.
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 4) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~ScriptServer() {
    if (conn >= 0) close(conn);
    if (listen_fd >= 0) close(listen_fd);
  }
  std::string url(const char *path = "/rootDesc.xml") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // Advances the connection as far as it can without waiting. Each early return means "nothing
  // more for now", and the next call resumes from conn, request and written. Those last two are
  // not cleared after a close, so one server object plays its answer once.
  void step() {
    if (conn < 0) {
      conn = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (conn < 0) return;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(conn, buf, sizeof buf)) > 0) request.append(buf, size_t(n));
    // The answer is held back until the blank line that ends the request headers has arrived.
    if (request.find("\r\n\r\n") == std::string::npos) return;
    while (written < answer.size()) {
      // A long answer can fill the socket buffer, giving a short write or an error. written keeps
      // the position, so the next step continues from there.
      n = write(conn, answer.data() + written, answer.size() - written);
      if (n <= 0) return;
      written += size_t(n);
    }
    if (close_after) {
      close(conn);
      conn = -1;
    }
  }
};

// Steps client and server until the client ends or the step budget runs out.
uint32_t run(RNetHttpClient *c, ScriptServer &s, int steps = 20000) {
  // When the budget runs out the last state is returned, so the caller's assertion fails on it
  // instead of hanging. 20000 steps with 50 microseconds of sleep make that at least one second.
  uint32_t st = c->state;
  for (int i = 0; i < steps; i++) {
    st = rnet_http_pump(c);
    // Leaving before s.step() keeps the server from writing the rest of a cut answer to a socket
    // the client has closed, which would raise SIGPIPE by default.
    if (st == RNET_HTTP_DONE || st == RNET_HTTP_FAILED) break;
    s.step();
    usleep(50);
  }
  return st;
}

struct HttpClient : testing::Test {
  RNetHttpClient c;
  void SetUp() override { rnet_http_init(&c); }
  void TearDown() override {
    rnet_http_free(&c);
    // A test may have installed a manual clock that is local to its body, so the real one must be
    // back before the next test reads the time.
    rnet_os_clock_reset();
  }
  // Valid only once the headers are complete, since response holds headers and body in one buffer
  // and header_len marks where the body starts.
  std::string body() const { return std::string(c.response + c.header_len, c.response_len - c.header_len); }
};

TEST_F(HttpClient, GetWithContentLengthEndsAtTheLengthWithoutTheClose) {
  ScriptServer s;
  ASSERT_NE(s.port, 0);
  s.answer = "HTTP/1.1 200 OK\r\ncontent-LENGTH: 5\r\n\r\nhello";
  // With the connection left open, only the fifth body byte can end the request. The odd case of
  // the header name checks that it is matched without regard to case.
  s.close_after = false;
  ASSERT_EQ(rnet_http_begin(&c, s.url().c_str(), nullptr, nullptr, 60000), 0);
  ASSERT_EQ(run(&c, s), uint32_t(RNET_HTTP_DONE));
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.content_length, 5u);
  EXPECT_EQ(body(), "hello");
  EXPECT_EQ(s.request, "GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                           "\r\nUser-Agent: reroda-zod\r\nAccept: text/xml\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(rnet_os_socket_valid(c.sock));
}

TEST_F(HttpClient, SoapPostWithoutContentLengthReadsUntilClose) {
  ScriptServer s;
  s.answer = "HTTP/1.1 500 Internal Server Error\r\nServer: x\r\n\r\n<fault/>";
  const char *body_text = "<s:Envelope/>";
  ASSERT_EQ(rnet_http_begin(&c, s.url("/ctl/IPConn").c_str(), "urn:x:1#AddPortMapping", body_text, 60000), 0);
  // An HTTP error status still counts as DONE; FAILED is kept for requests that gave no usable
  // answer.
  ASSERT_EQ(run(&c, s), uint32_t(RNET_HTTP_DONE));
  EXPECT_EQ(c.status, 500);
  EXPECT_EQ(body(), "<fault/>");
  EXPECT_EQ(s.request, "POST /ctl/IPConn HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                           "\r\nUser-Agent: reroda-zod\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                           "SOAPAction: \"urn:x:1#AddPortMapping\"\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                           "<s:Envelope/>");
  // The client is reused: the response buffer stays, the request state is cleared.
  char *kept = c.response;
  rnet_http_reset(&c);
  EXPECT_EQ(c.state, uint32_t(RNET_HTTP_IDLE));
  EXPECT_EQ(c.response, kept);
  EXPECT_EQ(c.request, nullptr);
}

TEST_F(HttpClient, DeadlineKeepsACutBodyOnceTheHeadersArrivedAndFailsOtherwise) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  ScriptServer s;
  // Seven body bytes of a promised 100, on a connection that stays open: only the deadline can end
  // this request.
  s.answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  s.close_after = false;
  ASSERT_EQ(rnet_http_begin(&c, s.url().c_str(), nullptr, nullptr, 4000), 0);
  const HangBound partial("the partial answer");
  while (c.response_len < s.answer.size() && partial.waiting()) {
    rnet_http_pump(&c);
    s.step();
    usleep(50);
  }
  ASSERT_EQ(c.state, uint32_t(RNET_HTTP_RECEIVING)) << partial.message();
  // Begun at 1000 with a 4000 ms limit, the request has its deadline at 5000. The clock now reads
  // exactly that, and one more millisecond passes it.
  clock.now_ms += 4000;
  EXPECT_EQ(rnet_http_pump(&c), uint32_t(RNET_HTTP_RECEIVING));  // at the deadline, not past it
  clock.now_ms += 1;
  // DONE therefore does not promise a whole body: a caller that needs one has to compare its
  // length with content_length.
  ASSERT_EQ(rnet_http_pump(&c), uint32_t(RNET_HTTP_DONE));
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(body(), "partial");

  // Headers never complete: the deadline fails the request and drops its socket.
  ScriptServer mute;
  mute.answer = "HTTP/1.1 200 OK\r\nContent-";
  mute.close_after = false;
  ASSERT_EQ(rnet_http_begin(&c, mute.url().c_str(), nullptr, nullptr, 4000), 0);
  const HangBound head("the cut head of the answer");
  while (c.response_len < mute.answer.size() && head.waiting()) {
    rnet_http_pump(&c);
    mute.step();
    usleep(50);
  }
  ASSERT_GE(c.response_len, mute.answer.size()) << head.message();
  clock.now_ms += 4001;
  EXPECT_EQ(rnet_http_pump(&c), uint32_t(RNET_HTTP_FAILED));
  EXPECT_FALSE(rnet_os_socket_valid(c.sock));
}

TEST_F(HttpClient, OversizedAnswerIsCutAt64KiB) {
  ScriptServer s;
  s.answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(200000, 'x');
  s.close_after = false;
  ASSERT_EQ(rnet_http_begin(&c, s.url().c_str(), nullptr, nullptr, 60000), 0);
  ASSERT_EQ(run(&c, s), uint32_t(RNET_HTTP_DONE));
  // The limit covers headers and body together, so the 19 header bytes use up part of it, and the
  // last byte of the buffer is kept for the terminator.
  EXPECT_EQ(c.response_len, size_t(RNET_HTTP_RESPONSE_BYTES - 1));
  EXPECT_EQ(c.response[c.response_len], '\0');
}

TEST_F(HttpClient, RefusedConnectionsAndMalformedAnswersFail) {
  {
    // A port nobody listens on (the server is closed at once).
    ScriptServer gone;
    std::string url = gone.url();
    close(gone.listen_fd);
    // Stops the destructor from closing the same number again, which by then could belong to
    // another descriptor.
    gone.listen_fd = -1;
    // A refused connection may show up at once in begin or later while pumping; both are accepted.
    // The idle server only fills run()'s parameter.
    if (rnet_http_begin(&c, url.c_str(), nullptr, nullptr, 60000) == 0) {
      ScriptServer idle;
      EXPECT_EQ(run(&c, idle), uint32_t(RNET_HTTP_FAILED));
    }
  }
  ScriptServer s;
  s.answer = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
  ASSERT_EQ(rnet_http_begin(&c, s.url().c_str(), nullptr, nullptr, 60000), 0);
  EXPECT_EQ(run(&c, s), uint32_t(RNET_HTTP_FAILED));
  // Nothing that is not a plain http URL, and no action that could break its header.
  for (const char *bad : {"https://127.0.0.1/x", "http:///x", "http://127.0.0.1:0/x", "http://127.0.0.1/a b",
                          "http://127.0.0.1/a\r\nX: y", "ftp://x/"})
    EXPECT_EQ(rnet_http_begin(&c, bad, nullptr, nullptr, 1000), -1) << bad;
  // The line break would end the SOAPAction header early and add a header of its own.
  EXPECT_EQ(rnet_http_begin(&c, s.url().c_str(), "urn:x#A\r\nX: y", "b", 1000), -1);
  // The previous request ended as FAILED, so this shows that a rejected begin leaves the client
  // idle and not in its old state.
  EXPECT_EQ(c.state, uint32_t(RNET_HTTP_IDLE));
}

TEST(HttpUrlParts, SplitsHostPortAndPath) {
  struct Case {
    const char *url;
    int ok;
    const char *host;
    uint16_t port;
    const char *path;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", 1, "192.168.1.1", 5000, "/rootDesc.xml"},
      {"http://router.lan/ctl?a=b", 1, "router.lan", 80, "/ctl?a=b"},
      {"http://10.0.0.1", 1, "10.0.0.1", 80, "/"},
      {"http://10.0.0.1:49152", 1, "10.0.0.1", 49152, "/"},
      {"http://10.0.0.1:65536/", 0, "", 0, ""},
      {"http://10.0.0.1:x/", 0, "", 0, ""},
      {"http://:80/", 0, "", 0, ""},
      {"HTTP://10.0.0.1/", 0, "", 0, ""},
  };
  for (const Case &c : cases) {
    char host[128], path[512];
    uint16_t port = 0;
    EXPECT_EQ(rnet_http_url_parts(c.url, host, &port, path), c.ok) << c.url;
    // For a refused URL only the return value is checked; the output arguments are not relied on.
    if (!c.ok) continue;
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_STREQ(path, c.path);
  }
  // 128 characters plus the terminator need 129 bytes, one more than host holds.
  std::string long_host = "http://" + std::string(128, 'h') + "/";
  char host[128], path[512];
  uint16_t port;
  EXPECT_EQ(rnet_http_url_parts(long_host.c_str(), host, &port, path), 0);
  char local[48];
  ASSERT_EQ(rnet_http_local_ip_toward("127.0.0.1", local), 1);
  EXPECT_STREQ(local, "127.0.0.1");
  EXPECT_EQ(rnet_http_local_ip_toward("", local), 0);
}

}  // namespace
