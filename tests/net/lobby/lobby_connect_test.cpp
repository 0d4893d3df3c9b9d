// The lobby client against the lobby test service over real loopback
// sockets: ws:// and wss://, the handshake's failures, the server's frames.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lobby_service_process.h"
#include "net/lobby/chat_filter.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/transport/os_layer.h"
#include "tests/support/hang_bound.h"
#include <gtest/gtest.h>

namespace {

class Connect : public testing::Test {
 protected:
  void SetUp() override {
    lobby::reset_for_tests();
    unsetenv("RNET_LOBBY_CA_FILE");
    unsetenv("RNET_LOBBY_URL");
    unsetenv("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS");
    rnet_chat_filter_reset_for_tests("darn\n");
  }
  void TearDown() override {
    lobby::reset_for_tests();
    unsetenv("RNET_LOBBY_CA_FILE");
    rnet_os_clock_reset();
    rnet_chat_filter_reset_for_tests(nullptr);
  }
  // Pumps until the condition holds; the 30 s only bound a hang.
  static bool pump_until(const std::function<bool()> &done, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      rnet_lobby_pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  std::string url(const char *scheme = "ws", const char *path = "/") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(svc.port()) + path;
  }
  // Starts the service in script mode with these steps.
  bool start_script(const std::string &steps, std::vector<std::string> extra = {}) {
    std::string path = svc.write_file("script.json", steps);
    extra.insert(extra.begin(), {"--script", path});
    return svc.start(extra);
  }
  std::vector<nlohmann::json> recorded_frames() {
    std::vector<nlohmann::json> out;
    for (auto &l : svc.transcript())
      if (l.contains("opcode")) out.push_back(l);
    return out;
  }
  LobbyServiceProcess svc;
};

std::vector<std::string> ops_of(const std::vector<nlohmann::json> &msgs) {
  std::vector<std::string> ops;
  for (auto &m : msgs) ops.push_back(m.value("op", "?"));
  return ops;
}

TEST_F(Connect, WsSendsHelloListAndTurnRequestAfterWelcome) {
  ASSERT_TRUE(svc.start({"--turn-password", "turn-pw-1"}));
  rnet_lobby_set_display_name("Ana");
  rnet_lobby_set_game_identity("Tindral", "1.0");
  ASSERT_EQ(rnet_lobby_connect(url("ws", "/lobby").c_str()), 0);
  EXPECT_TRUE(rnet_lobby_connected());
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() && rnet_lobby_turn_credentials()->valid; }));
  EXPECT_STREQ(rnet_lobby_player_id(), "p1");
  EXPECT_STREQ(rnet_lobby_url(), url("ws", "/lobby").c_str());
  ASSERT_TRUE(pump_until([&] { return svc.messages().size() >= 4; }));
  auto ops = ops_of(svc.messages());
  ASSERT_GE(ops.size(), 4u);
  // The ping is queued by the first pump; welcome's answers follow in order.
  std::vector<std::string> after;
  for (auto &o : ops)
    if (o != "ping") after.push_back(o);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
  EXPECT_STREQ(rnet_lobby_turn_credentials()->password, "turn-pw-1");
  EXPECT_GE(rnet_lobby_server_rtt_ms(), 0);
}

TEST_F(Connect, WssVerifiesAgainstTheCaFile) {
  ASSERT_TRUE(make_test_certificate(svc.dir()));
  ASSERT_TRUE(svc.start({"--cert", svc.dir() + "/cert.pem", "--key", svc.dir() + "/key.pem"}));
  // (The system's store does not know it: TlsRefusalsSayWhy.)
  setenv("RNET_LOBBY_CA_FILE", (svc.dir() + "/cert.pem").c_str(), 1);
  rnet_lobby_set_display_name("Tls");
  ASSERT_EQ(rnet_lobby_connect(url("wss").c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() != 0; }));
  EXPECT_EQ(rnet_lobby_client()->tls, 1);
  EXPECT_EQ(rnet_lobby_secrets_allowed(), 1);
  ASSERT_TRUE(pump_until([&] { return svc.messages().size() >= 4; }));
  std::vector<std::string> after;
  for (auto &o : ops_of(svc.messages()))
    if (o != "ping") after.push_back(o);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));

  // By name as well as by address.
  rnet_lobby_disconnect();
  ASSERT_EQ(rnet_lobby_connect(("wss://localhost:" + std::to_string(svc.port()) + "/").c_str()), 0);
  EXPECT_TRUE(pump_until([] { return rnet_lobby_ready() != 0; }));
  rnet_lobby_disconnect();
}

// Every refused certificate ends the connection with what the player can
// act on: its issuer unknown here, its time over (or this computer's clock
// wrong), its name another server's. Nothing reaches the service.
TEST_F(Connect, TlsRefusalsSayWhy) {
  const struct {
    const char *name, *cert_names;
    bool expired, trust;
    const char *reason;
  } cases[] = {
      {"unknown issuer", "IP:127.0.0.1", false, false,
       "Could not connect: the lobby server's certificate is not from an authority this computer trusts (a network "
       "that inspects secure connections can cause this)."},
      {"expired", "IP:127.0.0.1", true, true,
       "Could not connect: the lobby server's certificate has expired, or this computer's clock is wrong."},
      {"another server's name", "DNS:other.test", false, true,
       "Could not connect: the lobby server's certificate is for another server (check the lobby address; someone "
       "may be posing as the server)."},
  };
  for (const auto &c : cases) {
    LobbyServiceProcess one;
    ASSERT_TRUE(make_test_certificate(one.dir(), c.cert_names, c.expired)) << c.name;
    ASSERT_TRUE(one.start({"--cert", one.dir() + "/cert.pem", "--key", one.dir() + "/key.pem"})) << c.name;
    if (c.trust) setenv("RNET_LOBBY_CA_FILE", (one.dir() + "/cert.pem").c_str(), 1);
    else unsetenv("RNET_LOBBY_CA_FILE");
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_lobby_connect(("wss://127.0.0.1:" + std::to_string(one.port()) + "/").c_str()), 0) << c.name;
    pump_until([] { return !rnet_lobby_connected(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rnet_lobby_connected()) << c.name;
    EXPECT_EQ(rnet_lobby_connect_error(), -5) << c.name;
    EXPECT_NE(err.find("certificate not accepted"), std::string::npos) << c.name << ": " << err;
    EXPECT_STREQ(rnet_lobby_end_reason(), c.reason) << c.name;
    EXPECT_EQ(rnet_lobby_link(), kRNetLobbyLinkClosed) << c.name;
    EXPECT_TRUE(one.messages().empty()) << c.name;
  }
}

TEST_F(Connect, UrlForms) {
  ASSERT_TRUE(start_script(R"([{"respond":{"status":101}},{"read_frames":1,"timeout_ms":500}])"));
  std::string u = "127.0.0.1:" + std::to_string(svc.port()) + "/room/path";  // no scheme: host[:port][/path]
  ASSERT_EQ(rnet_lobby_connect(u.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->handshaken != 0; }));
  auto t = svc.transcript();
  ASSERT_FALSE(t.empty());
  std::string req = t[0].value("request", "");
  EXPECT_EQ(req.rfind("GET /room/path HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Host: 127.0.0.1:" + std::to_string(svc.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(req.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
  rnet_lobby_disconnect();
  // Unresolvable and refused addresses fail at once; control bytes in a URL are refused.
  EXPECT_EQ(rnet_lobby_connect("ws://no-such-host.invalid/"), -2);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);  // a port nobody listens on
  std::string refused = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  int r = rnet_lobby_connect(refused.c_str());
  if (r == 0) pump_until([] { return !rnet_lobby_connected(); });
  EXPECT_EQ(rnet_lobby_connect_error(), -3);
  EXPECT_STREQ(rnet_lobby_end_reason(), "Could not reach lobby server.");
  // Addresses RFC 6455 section 3 and RFC 3986 do not allow refuse at once, with the reason.
  const struct {
    const char *url, *reason;
  } refused_urls[] = {
      {"ws://127.0.0.1:1/a b", "Could not connect: the lobby address holds a space or a control character."},
      {"ws://127.0.0.1:99999/", "Could not connect: the lobby address's port is not a number from 1 to 65535."},
      {"ws://127.0.0.1:9251abc/", "Could not connect: the lobby address's port is not a number from 1 to 65535."},
      {"ws://127.0.0.1:9a1/", "Could not connect: the lobby address's port is not a number from 1 to 65535."},
      {"ws://127.0.0.1:/", "Could not connect: the lobby address's port is not a number from 1 to 65535."},
      {"ws://127.0.0.1:9251/#lobby", "Could not connect: the lobby address has a '#' part, which a lobby address cannot have."},
      {"ws://me@127.0.0.1:9251/", "Could not connect: the lobby address has a user name part, which a lobby address cannot have."},
      {"ws://::1:9251/", "Could not connect: the lobby address's IPv6 address must be written in brackets, as [::1]."},
      {"ws://[::1/", "Could not connect: the lobby address's IPv6 address has no closing ']'."},
      {"ws://[no:ip]/", "Could not connect: the lobby address's bracketed part is not an IPv6 address."},
      {"ws:///x", "Could not connect: the lobby address names no server."},
  };
  for (const auto &u : refused_urls) {
    EXPECT_EQ(rnet_lobby_connect(u.url), -1) << u.url;
    EXPECT_STREQ(rnet_lobby_end_reason(), u.reason) << u.url;
  }
  EXPECT_EQ(rnet_lobby_connect("ws://no-such-host.invalid/"), -2);
  EXPECT_STREQ(rnet_lobby_end_reason(), "Could not connect: the lobby server's name could not be found.");
}

// An IPv6 literal in brackets is reached over IPv6; the request line carries
// the path and query, the Host header the bracketed address.
TEST_F(Connect, AnIpv6LiteralUrlConnects) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin6_port));
  ASSERT_EQ(rnet_lobby_connect(("ws://[::1]:" + port + "/play?room=2").c_str()), 0);
  int peer = -1;
  std::string request;
  for (int i = 0; i < 3000 && request.find("\r\n\r\n") == std::string::npos; i++) {  // 30 s: a hang bound
    rnet_lobby_pump();
    if (peer < 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) peer = accept(fd, nullptr, nullptr);
    } else {
      char buf[512];
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        ssize_t n = read(peer, buf, sizeof buf);
        if (n > 0) request.append(buf, size_t(n));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(request.rfind("GET /play?room=2 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << request;
  EXPECT_STREQ(rnet_lobby_client()->host, "::1");
  EXPECT_EQ(rnet_lobby_secrets_allowed(), 1) << "::1 is this machine";
  rnet_lobby_disconnect();
  if (peer >= 0) close(peer);
  close(fd);
}

TEST_F(Connect, ADeadHostTimesOutWithoutBlocking) {
  // A listener that never answers the Upgrade.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  RNetManualClock clock{5000, 0};
  rnet_os_clock_install_manual(&clock);
  std::string u = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  ASSERT_EQ(rnet_lobby_connect(u.c_str()), 0);
  for (int i = 0; i < 20; i++) rnet_lobby_pump();
  // Nothing waits for the handshake: a blocking one would never return here
  // (the listener never answers, the clock stands still), and one that gave
  // up on a time of its own would have closed the connection.
  EXPECT_TRUE(rnet_lobby_connected());
  EXPECT_FALSE(rnet_lobby_ready());
  clock.now_ms += 10001;
  testing::internal::CaptureStderr();
  rnet_lobby_pump();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_EQ(rnet_lobby_connect_error(), -4);
  EXPECT_NE(err.find("no upgrade answer from 127.0.0.1 in time"), std::string::npos) << err;
  close(fd);
}

struct HandshakeCase {
  const char *name;
  const char *respond;
  const char *log;
};

TEST_F(Connect, HandshakeFailuresDisconnect) {
  const HandshakeCase cases[] = {
      {"bad accept", R"({"status":101,"accept":"bad"})", "wrong Sec-WebSocket-Accept"},
      {"no accept", R"({"status":101,"accept":"none"})", "wrong Sec-WebSocket-Accept"},
      {"status 400", R"({"status":400})", "HTTP status 400"},
      {"status 200", R"({"status":200})", "HTTP status 200"},
      {"oversize head", R"({"status":101,"pad_headers":5000})", "upgrade response too long"},
  };
  for (const HandshakeCase &c : cases) {
    LobbyServiceProcess one;
    std::string path = one.write_file("s.json", std::string("[{\"respond\":") + c.respond + "},{\"sleep_ms\":500}]");
    ASSERT_TRUE(one.start({"--script", path})) << c.name;
    rnet_lobby_set_display_name("Keep");
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_lobby_connect(("ws://127.0.0.1:" + std::to_string(one.port()) + "/").c_str()), 0);
    pump_until([] { return !rnet_lobby_connected(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rnet_lobby_connected()) << c.name;
    EXPECT_EQ(rnet_lobby_connect_error(), -4) << c.name;
    EXPECT_NE(err.find(c.log), std::string::npos) << c.name << ": " << err;
    EXPECT_STREQ(rnet_lobby_display_name(), "Keep");
  }
}

TEST_F(Connect, AFrameWithTheUpgradeAndThePendingQueue) {
  ASSERT_TRUE(start_script(
      R"([{"sleep_ms":300},
          {"respond":{"status":101,"frames":[{"opcode":1,"text":"{\"op\":\"welcome\",\"player_id\":\"early\"}"}]}},
          {"read_frames":12,"timeout_ms":30000}])"));
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  // Before the 101: eight list requests wait, the ninth is dropped, and the
  // pump's own ping finds the queue full too.
  for (int i = 0; i < 9; i++) rnet_lobby_request_list();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("send queue full before the handshake; dropping \"list\""), std::string::npos) << err;
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() != 0; }));
  EXPECT_STREQ(rnet_lobby_player_id(), "early");  // dispatched with the response
  pump_until([&] { return recorded_frames().size() >= 11; });
  auto frames = recorded_frames();
  ASSERT_GE(frames.size(), 8u);
  for (int i = 0; i < 8; i++) {
    EXPECT_TRUE(frames[i].value("masked", false));
    EXPECT_EQ(nlohmann::json::parse(frames[i].value("text", "{}")).value("op", ""), "list") << i;
  }
  EXPECT_EQ(nlohmann::json::parse(frames[8].value("text", "{}")).value("op", ""), "hello");
}

std::string hex(const std::string &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string h;
  for (unsigned char ch : bytes) h += std::string{digits[ch >> 4], digits[ch & 15]};
  return h;
}

// The payload of the client's close frame as hex ("" when none came, or came unmasked).
std::string close_sent(const LobbyServiceProcess &svc) {
  for (int i = 0; i < 3000; i++) {  // 30 s: a hang bound
    for (auto &l : svc.transcript())
      if (l.value("opcode", 0) == 8 && l.value("masked", false)) return l.value("hex", std::string());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST_F(Connect, ServerFramesThatEndTheConnection) {
  struct Case {
    const char *name;
    const char *frame;
    const char *log;
  } cases[] = {
      {"masked", R"({"opcode":1,"masked":true,"text":"{\"op\":\"welcome\",\"player_id\":\"m\"}"})",
       "masked frame from the server"},
      {"64-bit length", R"({"opcode":1,"len64":true,"text":"{\"op\":\"welcome\",\"player_id\":\"m\"}"})",
       "over the 65,534-byte cap"},
      {"close", R"({"opcode":8,"hex":"03e9"})", "the server closed the connection"},
  };
  for (const auto &c : cases) {
    LobbyServiceProcess one;
    std::string steps = std::string("[{\"respond\":{\"status\":101}},{\"sleep_ms\":150},{\"frame\":") + c.frame +
                        "},{\"frame\":{\"opcode\":1,\"text\":\"{\\\"op\\\":\\\"welcome\\\",\\\"player_id\\\":\\\"after\\\"}\"}},"
                        "{\"read_frames\":3,\"timeout_ms\":30000}]";
    std::string path = one.write_file("s.json", steps);
    ASSERT_TRUE(one.start({"--script", path})) << c.name;
    rnet_lobby_set_display_name("Keep");
    // The frame follows the upgrade answer closely, and a starved client may
    // read both in one pump and be gone before a look in between; so the log
    // is caught from the connect on, and a set-up that succeeded shows as no
    // connect error.
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_lobby_connect(("ws://127.0.0.1:" + std::to_string(one.port()) + "/").c_str()), 0);
    pump_until([] { return !rnet_lobby_connected(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rnet_lobby_connected()) << c.name;
    EXPECT_EQ(rnet_lobby_connect_error(), 0) << c.name << ": " << err;
    EXPECT_STREQ(rnet_lobby_player_id(), "") << c.name;  // nothing after it was read
    EXPECT_STREQ(rnet_lobby_display_name(), "Keep") << c.name;
    EXPECT_NE(err.find(c.log), std::string::npos) << c.name << ": " << err;
    if (std::string(c.name) == "close") {
      EXPECT_EQ(close_sent(one), "03e9") << "the close's code was echoed";
    }
  }
}

TEST_F(Connect, FragmentedMessagesAreAssembledAroundControlFrames) {
  nlohmann::json steps = nlohmann::json::array();
  steps.push_back({{"respond", {{"status", 101}}}});
  // welcome in two pieces with a ping between them.
  steps.push_back({{"frame", {{"opcode", 1}, {"fin", false}, {"text", R"({"op":"welcome",)"}}}});
  steps.push_back({{"frame", {{"opcode", 9}, {"hex", "c0ffee"}}}});
  steps.push_back({{"frame", {{"opcode", 0}, {"text", R"("player_id":"frag"})"}}}});
  // A room list over three frames, its first piece cut inside a character
  // (the three bytes of 日 go over two frames).
  std::string list = R"({"op":"lobby_list","players":[],"lobbies":[)"
                     R"({"lobby_id":"A","name":"日本語","game_name":"G","game_version":"dev","player_count":1,"max_slots":2},)"
                     R"({"lobby_id":"B","name":"second","game_name":"G","game_version":"dev","player_count":1,"max_slots":2}]})";
  size_t cut = list.find("日") + 1;
  steps.push_back({{"frame", {{"opcode", 1}, {"fin", false}, {"hex", hex(list.substr(0, cut))}}}});
  steps.push_back({{"frame", {{"opcode", 10}, {"hex", "01"}}}});  // an unasked pong is ignored
  steps.push_back({{"frame", {{"opcode", 0}, {"fin", false}, {"hex", hex(list.substr(cut, 40))}}}});
  steps.push_back({{"frame", {{"opcode", 0}, {"hex", hex(list.substr(cut + 40))}}}});
  // The service reads until the client leaves at tear-down (it never sends a
  // hundred frames), so the connection outlives the test's looks: a service
  // that closed after the client's answers to the welcome could have its
  // close read by a starved client in the pump that reads the room list, and
  // the disconnection clears the list before the test sees it. Two minutes
  // bound a hang, past the test's own waits.
  steps.push_back({{"read_frames", 100}, {"timeout_ms", 120000}});
  ASSERT_TRUE(start_script(steps.dump()));
  rnet_lobby_set_game_identity("G", "dev");
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->room_count == 2; }));
  EXPECT_STREQ(rnet_lobby_player_id(), "frag");
  EXPECT_STREQ(rnet_lobby_client()->rooms[0].name, "日本語");
  EXPECT_STREQ(rnet_lobby_client()->rooms[1].name, "second");
  EXPECT_TRUE(rnet_lobby_connected());
  bool pong = false;
  const HangBound bound("the service to record the answer to its ping");
  while (!pong && bound.waiting()) {
    for (auto &f : recorded_frames()) pong = pong || (f.value("opcode", 0) == 10 && f.value("hex", "") == "c0ffee");
    if (!pong) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(pong) << "the ping between the fragments was answered; " << bound.message();
}

TEST_F(Connect, ProtocolFaultsFailTheConnectionWithTheirCloseCode) {
  std::string big(40000, 'x');
  // What the player reads: that the server sent what this game cannot take
  // (the fault itself is for the log), or the server's own words.
  const char *unreadable = "The lobby server sent data this game cannot read, so the connection was closed.";
  const char *too_big = "The lobby server sent a message too large for this game, so the connection was closed.";
  struct Case {
    const char *name;
    std::vector<nlohmann::json> frames;
    const char *close_hex;  // the code the client closes with (RFC 6455 7.4.1)
    const char *log;        // what the log says
    const char *reason;     // what the player is told
    int link = kRNetLobbyLinkClosed;  // how the connection ended
  } cases[] = {
      {"reserved bit", {{{"opcode", 1}, {"rsv", 4}, {"text", "{}"}}}, "03ea", "reserved bits", unreadable},
      {"invalid UTF-8 in a text frame", {{{"opcode", 1}, {"hex", "7b226f70223a2278ff227d"}}}, "03ef", "not UTF-8",
       unreadable},
      {"one-byte close payload", {{{"opcode", 8}, {"hex", "03"}}}, "03ea", "one-byte close", unreadable},
      {"close code 999", {{{"opcode", 8}, {"hex", "03e7"}}}, "03ea", "close code 999", unreadable},
      {"close code 1005", {{{"opcode", 8}, {"hex", "03ed"}}}, "03ea", "close code 1005", unreadable},
      {"continuation without a message", {{{"opcode", 0}, {"text", "{}"}}}, "03ea", "continuation", unreadable},
      {"a new message inside a fragmented one",
       {{{"opcode", 1}, {"fin", false}, {"text", "{"}}, {{"opcode", 1}, {"text", "}"}}},
       "03ea",
       "inside a fragmented",
       unreadable},
      {"unknown opcode", {{{"opcode", 3}, {"text", "{}"}}}, "03ea", "unknown opcode", unreadable},
      {"fragments over the cap",
       {{{"opcode", 1}, {"fin", false}, {"text", big}}, {{"opcode", 0}, {"text", big}}},
       "03f1",
       "65,534-byte cap",
       too_big},
      // A proper close: its code is echoed and its reason kept for the player.
      {"close with a reason", {{{"opcode", 8}, {"hex", "03f4" + hex("server restarting")}}}, "03f4",
       "the server closed the connection (1012: server restarting)",
       "The lobby server closed the connection: server restarting"},
      {"close without a reason", {{{"opcode", 8}, {"hex", "03e8"}}}, "03e8", "the server closed the connection (1000)",
       "The lobby server closed the connection."},
      // A policy close (RFC 6455 7.4.1: 1008) is the server refusing this player.
      {"policy close", {{{"opcode", 8}, {"hex", "03f0" + hex("banned")}}}, "03f0",
       "the server closed the connection (1008: banned)", "The lobby server refused this connection: banned",
       kRNetLobbyLinkRefused},
  };
  for (const auto &c : cases) {
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back({{"respond", {{"status", 101}}}});
    steps.push_back({{"sleep_ms", 100}});
    for (auto &f : c.frames) steps.push_back({{"frame", f}});
    steps.push_back({{"read_frames", 4}, {"timeout_ms", 30000}});
    LobbyServiceProcess one;
    ASSERT_TRUE(one.start({"--script", one.write_file("s.json", steps.dump())})) << c.name;
    // The frame follows the upgrade answer closely, and a starved client may
    // read both in one pump and be gone before a look in between; so the log
    // is caught from the connect on, and a set-up that succeeded shows as no
    // connect error.
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_lobby_connect(("ws://127.0.0.1:" + std::to_string(one.port()) + "/").c_str()), 0);
    pump_until([] { return !rnet_lobby_connected(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rnet_lobby_connected()) << c.name;
    EXPECT_EQ(rnet_lobby_connect_error(), 0) << c.name << ": " << err;
    std::string code = close_sent(one);
    EXPECT_EQ(code.substr(0, 4), c.close_hex) << c.name << ": " << err;
    EXPECT_NE(err.find(c.log), std::string::npos) << c.name << ": " << err;
    EXPECT_STREQ(rnet_lobby_end_reason(), c.reason) << c.name;
    EXPECT_EQ(rnet_lobby_link(), c.link) << c.name;
  }
}

// A hang bound for the tests that wait on the service: minutes, as a loaded
// machine may take long over what an idle one does at once.
constexpr int kServiceBoundMs = 180000;

// Waits (a hang bound) for a transcript line with this key.
nlohmann::json wait_for_line(const LobbyServiceProcess &svc, const char *key) {
  for (int i = 0; i < kServiceBoundMs / 10; i++) {
    for (auto &l : svc.transcript())
      if (l.contains(key)) return l;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nlohmann::json();
}

// A server that closes with a reason and goes at once (bytes of ours still
// unread, so its side resets): the send that finds the connection broken
// comes before any read, and the close frame that arrived before the break
// still says why it ended.
TEST_F(Connect, ASendIntoABrokenConnectionStillReadsTheServersClose) {
  ASSERT_TRUE(start_script(std::string(R"([{"respond":{"status":101}},{"sleep_ms":300},{"frame":{"opcode":8,"hex":"03f4)") +
                           hex("server restarting") + R"("}},{"close":true}])"));
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->handshaken != 0; }, kServiceBoundMs));
  rnet_lobby_pump();  // the first ping goes out: bytes the server never reads
  ASSERT_FALSE(wait_for_line(svc, "closed").is_null());
  // Nothing is read here: the sends meet the reset first.
  for (int i = 0; i < kServiceBoundMs / 10 && !rnet_lobby_client()->send_failed; i++) {
    rnet_lobby_request_list();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(rnet_lobby_client()->send_failed);
  testing::internal::CaptureStderr();
  rnet_lobby_pump();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_NE(err.find("the server closed the connection (1012: server restarting)"), std::string::npos) << err;
  EXPECT_STREQ(rnet_lobby_end_reason(), "The lobby server closed the connection: server restarting");
}

// A message over the cap fails the connection with 1009, and the server sees
// that close and then a clean end of stream, not a reset: the client shuts
// its sending side and reads what is still coming until the server closes.
TEST_F(Connect, AnOversizedMessageIsClosedCleanly) {
  const std::string big(300000, 'x');
  nlohmann::json steps = nlohmann::json::array();
  steps.push_back({{"respond", {{"status", 101}}}});
  steps.push_back({{"sleep_ms", 100}});
  steps.push_back({{"frame", {{"opcode", 1}, {"text", big}}}});
  steps.push_back({{"read_until_close", {{"timeout_ms", 30000}}}});
  ASSERT_TRUE(start_script(steps.dump()));
  // The client's clock stands still, so however slowly this machine runs the
  // server's bytes, the lingering side waits for them.
  RNetManualClock clock{5000, 0};
  rnet_os_clock_install_manual(&clock);
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return !rnet_lobby_connected(); }, kServiceBoundMs));
  // The lingering side is pumped until the server has closed too.
  auto ended = [&] {
    for (auto &l : svc.transcript())
      if (l.contains("end")) return true;
    return false;
  };
  ASSERT_TRUE(pump_until(ended, kServiceBoundMs));
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rnet_lobby_end_reason(),
               "The lobby server sent a message too large for this game, so the connection was closed.");
  EXPECT_EQ(close_sent(svc).substr(0, 4), "03f1");
  EXPECT_EQ(wait_for_line(svc, "end").value("end", ""), "eof");
}

TEST_F(Connect, LeavingSendsACloseFrame) {
  ASSERT_TRUE(start_script(R"([{"respond":{"status":101}},{"read_frames":2,"timeout_ms":30000}])"));
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->handshaken != 0; }));
  rnet_lobby_disconnect();
  EXPECT_EQ(close_sent(svc).substr(0, 4), "03e8");  // 1000, a normal closure
  EXPECT_STREQ(rnet_lobby_end_reason(), "");
}

TEST_F(Connect, PingIsAnsweredAndLongTextsAreBounded) {
  std::string pad65534 = "{\"op\":\"welcome\",\"player_id\":\"big\",\"pad\":\"";
  pad65534 += std::string(65534 - pad65534.size() - 2, 'x') + "\"}";
  ASSERT_EQ(pad65534.size(), 65534u);
  std::string pad65535 = "{\"op\":\"welcome\",\"player_id\":\"huge\",\"pad\":\"";
  pad65535 += std::string(65535 - pad65535.size() - 2, 'x') + "\"}";
  nlohmann::json steps = nlohmann::json::array();
  steps.push_back({{"respond", {{"status", 101}}}});
  steps.push_back({{"frame", {{"opcode", 9}, {"hex", "0102abcd"}}}});
  steps.push_back({{"frame", {{"opcode", 1}, {"text", pad65534}}}});
  steps.push_back({{"frame", {{"opcode", 1}, {"text", R"({"op":"server_chat","text":"between"})"}}}});
  // The rest waits for the test's mark, sent once it has seen "between": the
  // client reading "between" and the oversized message in one pump would
  // reset the record before the test could look (30 s bounds a hang).
  steps.push_back({{"read_frames", 100}, {"until_text", "seen-between"}, {"timeout_ms", 30000}});
  steps.push_back({{"frame", {{"opcode", 1}, {"text", pad65535}}}});
  steps.push_back({{"frame", {{"opcode", 1}, {"text", R"({"op":"server_chat","text":"after"})"}}}});
  steps.push_back({{"read_frames", 4}, {"timeout_ms", 30000}});
  ASSERT_TRUE(start_script(steps.dump()));
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  // The 65,534-byte message is dispatched; one of 65,535 bytes is past the
  // cap and fails the connection with close 1009, so nothing after it is read.
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->server_chat_count == 1; }));
  EXPECT_STREQ(rnet_lobby_client()->server_chat[0].text, "between");
  EXPECT_STREQ(rnet_lobby_player_id(), "big");
  lobby::queue_send(R"({"op":"chat","text":"seen-between"})");
  ASSERT_TRUE(pump_until([] { return !rnet_lobby_connected(); }));
  EXPECT_EQ(rnet_lobby_client()->server_chat_count, 0);  // the record is reset; "after" never came
  auto close_code = [&] {
    for (auto &f : recorded_frames())
      if (f.value("opcode", 0) == 8) return f.value("hex", std::string()).substr(0, 4);
    return std::string();
  };
  const HangBound bound("the service to record the client's close");
  while (close_code().empty() && bound.waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(close_code(), "03f1") << bound.message();  // 1009
  bool pong = false;
  for (auto &f : recorded_frames())
    if (f.value("opcode", 0) == 10) {
      pong = true;
      EXPECT_TRUE(f.value("masked", false));
      EXPECT_EQ(f.value("text", ""), std::string("\x01\x02\xEF\xBF\xBD\xEF\xBF\xBD"));  // 01 02 ab cd, recorded as text
    }
  EXPECT_TRUE(pong);
}

TEST_F(Connect, NoSecretInAnyLogLine) {
  ASSERT_TRUE(svc.start({"--turn-password", "TURNPW-77"}));
  testing::internal::CaptureStderr();
  rnet_lobby_set_session_token("SESSTOKEN-55", url().c_str());
  rnet_lobby_set_display_name("Ana");
  rnet_lobby_set_game_identity("Tindral", "1.0");
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() && rnet_lobby_turn_credentials()->valid; }));
  lobby::queue_send(R"({"op":"create","name":"r","password":"ROOMPW-99","max_slots":2})");
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->in_room != 0; }));
  // A second player joins with the password, chats and leaves.
  for (int i = 0; i < 30; i++) rnet_lobby_pump();
  lobby::queue_send(R"({"op":"chat","text":"darn it"})");
  ASSERT_TRUE(pump_until([] { return rnet_lobby_client()->chat_count > 0; }));
  // Queue-full and refusal lines name only the op.
  std::string huge = std::string(R"({"op":"join","password":"ROOMPW-99","x":")") + std::string(13000, 'x') + "\"}";
  lobby::queue_send(huge.c_str());
  rnet_lobby_disconnect();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(rnet_lobby_client()->player_id, "");
  EXPECT_NE(err.find("hello as \"Ana\""), std::string::npos);
  EXPECT_NE(err.find("turn_credentials ok"), std::string::npos);
  for (const char *secret : {"TURNPW-77", "SESSTOKEN-55", "ROOMPW-99"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in:\n" << err;
  // The service did get the session token: loopback may carry it.
  bool token = false;
  for (auto &m : svc.messages()) token |= m.value("session", "") == "SESSTOKEN-55";
  EXPECT_TRUE(token);
}

TEST_F(Connect, PlainTextToARemoteHostWithholdsSecrets) {
  ASSERT_TRUE(svc.start({"--turn-password", "TURNPW-77"}));
  lobby::set_force_remote_for_tests(true);
  rnet_lobby_set_session_token("SESSTOKEN-55", url().c_str());
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() != 0; }));
  for (int i = 0; i < 50; i++) rnet_lobby_pump();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("are withheld"), std::string::npos) << err;
  ASSERT_TRUE(pump_until([&] { return svc.messages().size() >= 2; }));
  for (auto &m : svc.messages()) {
    EXPECT_FALSE(m.contains("session"));
    EXPECT_NE(m.value("op", ""), "get_turn_credentials");
  }
  rnet_lobby_disconnect();
  // With the explicit setting they go, and a line says so.
  setenv("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_turn_credentials()->valid != 0; }));
  err = testing::internal::GetCapturedStderr();
  unsetenv("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS");
  EXPECT_NE(err.find("RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS is set"), std::string::npos) << err;
  EXPECT_EQ(err.find("SESSTOKEN-55"), std::string::npos);
}

TEST_F(Connect, ServiceHooksHoldDropAndCloseMidFrame) {
  ASSERT_TRUE(svc.start({"--turn-password", "pw", "--hook", R"({"op":"pong","action":"drop"})", "--hook",
                         R"({"op":"turn_credentials","action":"hold"})", "--hook",
                         R"({"op":"welcome","action":"delay","ms":200})"}));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(rnet_lobby_connect(url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return rnet_lobby_ready() != 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  for (int i = 0; i < 50; i++) rnet_lobby_pump();
  EXPECT_EQ(rnet_lobby_turn_credentials()->valid, 0);  // held
  EXPECT_EQ(rnet_lobby_server_rtt_ms(), -1);            // the pong was dropped
  lobby::queue_send(R"({"op":"ping"})");                // any message releases what is held
  ASSERT_TRUE(pump_until([] { return rnet_lobby_turn_credentials()->valid != 0; }));
  rnet_lobby_disconnect();

  // A message cut in the middle of its frame by a closed connection: the
  // client drops the connection without dispatching half a message.
  LobbyServiceProcess cut;
  ASSERT_TRUE(cut.start({"--hook", R"({"op":"lobby_list","action":"close_mid_frame"})"}));
  testing::internal::CaptureStderr();
  ASSERT_EQ(rnet_lobby_connect(("ws://127.0.0.1:" + std::to_string(cut.port()) + "/").c_str()), 0);
  pump_until([] { return !rnet_lobby_connected(); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rnet_lobby_connected());
  EXPECT_NE(err.find("lobby connection closed by the server"), std::string::npos) << err;
  EXPECT_EQ(rnet_lobby_client()->room_count, 0);
}

// The account endpoints share the service's port as plain HTTP POSTs.
std::string post(int port, const std::string &path, const std::string &body) {
  RNetSocket s = rnet_os_socket_create_stream();
  RNetEndpoint ep = rnet_os_endpoint_make(0x7F000001, static_cast<uint16_t>(port));
  int r = rnet_os_connect_start(s, &ep);
  for (int i = 0; r == 1 && i < 500; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    r = rnet_os_connect_poll(s);
  }
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  int wb = 0;
  if (r != 0 || rnet_os_stream_send(s, req.data(), req.size(), &wb) != static_cast<int>(req.size())) {
    rnet_os_socket_destroy(&s);
    return "";
  }
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a hang bound only
  while (std::chrono::steady_clock::now() < end) {
    char buf[2048];
    int n = rnet_os_stream_recv(s, buf, sizeof buf, &wb);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0) break;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  rnet_os_socket_destroy(&s);
  return out;
}

TEST_F(Connect, TheServiceAnswersTheAccountEndpoints) {
  ASSERT_TRUE(svc.start({"--auth-pending", "0"}));
  std::string start = post(svc.port(), "/auth/discord/start", "{}");
  EXPECT_EQ(start.rfind("HTTP/1.1 200", 0), 0u) << start;
  auto body = nlohmann::json::parse(start.substr(start.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_TRUE(body.contains("url"));
  std::string poll = post(svc.port(), "/auth/discord/poll", "{\"code\":\"" + body.value("code", "") + "\"}");
  EXPECT_NE(poll.find("\"netplay_secret\""), std::string::npos) << poll;
  auto account = nlohmann::json::parse(poll.substr(poll.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(account.is_object());
  std::string challenge =
      post(svc.port(), "/auth/challenge", "{\"player_id\":\"" + account.value("player_id", "") + "\"}");
  EXPECT_NE(challenge.find("\"nonce\""), std::string::npos);
  EXPECT_EQ(post(svc.port(), "/auth/nothing", "{}").rfind("HTTP/1.1 404", 0), 0u);
}

}  // namespace
