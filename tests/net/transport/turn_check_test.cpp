// The TURN credential check: its message integrity against RFC 5769's sample
// request with long-term authentication, the request's bytes worked out by
// hand, its answers from a scripted server on loopback (with the time passed
// in, so its waits are exact), and a real coturn that refuses one password
// and takes the other, allocating nothing for either.
#include "net/transport/turn_check.h"
#include "tests/support/hang_bound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coturn_server.h"

namespace {

std::vector<uint8_t> hex(const char *text) {
  std::vector<uint8_t> out;
  for (const char *p = text; p[0] && p[1]; p += 2) {
    while (*p == ' ') p++;
    unsigned v = 0;
    sscanf(p, "%2x", &v);
    out.push_back(uint8_t(v));
  }
  return out;
}

// RFC 5769, 2.4: the sample request with long-term authentication. The
// user name is "マトリックス" (its UTF-8 bytes), the password "TheMatrIX", the
// realm "example.org"; the integrity there is f6702465...8ca89666.
TEST(TurnCheck, IntegrityMatchesTheSampleRequestOfRfc5769) {
  const std::vector<uint8_t> msg = hex(
      "000100602112a44278ad3433c6ad72c029da412e"
      "00060012e3839ee38388e383aae38383e382afe382b90000"
      "0015001c662f2f3439396b39353464364f4c33346f4c394653547679363473410014000b6578616d706c652e6f726700");
  ASSERT_EQ(msg.size(), 20u + 0x60u - 24u);  // the header, and the body the length counts but its integrity
  const char user[] = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
  uint8_t mac[20];
  ASSERT_TRUE(rnet_turn_message_integrity(msg.data(), msg.size(), user, "example.org", "TheMatrIX", mac));
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 20), hex("f67024656dd64a3e02b8e0712e85c9a28ca89666"));
}

// The signed Refresh for user "ann", realm "office", nonce "n0nce" and
// password "secret", worked out by hand: LIFETIME 0, USERNAME, REALM, NONCE
// (each padded to four bytes), then MESSAGE-INTEGRITY, the header's length
// 0x40 counting it; the unsigned one holds LIFETIME alone.
TEST(TurnCheck, RequestsAreLaidOutAsTheRfcSays) {
  const uint8_t txid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t out[512];
  size_t n = rnet_turn_check_request(out, sizeof out, txid, "ann", "office", reinterpret_cast<const uint8_t *>("n0nce"),
                                     5, "secret");
  EXPECT_EQ(std::vector<uint8_t>(out, out + n),
            hex("000400402112a4420102030405060708090a0b0c"
                "000d000400000000"
                "00060003616e6e00"
                "001400066f6666696365 0000"
                "001500056e306e6365000000"
                "0008001452fa11138236eaa560f7b0c3731c3cf4def0a896"));
  n = rnet_turn_check_request(out, sizeof out, txid, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), hex("000400082112a4420102030405060708090a0b0c000d000400000000"));
  // Too small a buffer, or a signed request without its realm, gives nothing.
  EXPECT_EQ(rnet_turn_check_request(out, 60, txid, "ann", "office", reinterpret_cast<const uint8_t *>("n0nce"), 5,
                                    "secret"),
            0u);
  EXPECT_EQ(rnet_turn_check_request(out, sizeof out, txid, "ann", nullptr, nullptr, 0, "secret"), 0u);
}

// An answer as a server writes it.
std::vector<uint8_t> answer(uint16_t type, const uint8_t txid[12], uint16_t error, const char *realm,
                            const char *nonce) {
  std::vector<uint8_t> m = {uint8_t(type >> 8), uint8_t(type), 0, 0, 0x21, 0x12, 0xA4, 0x42};
  m.insert(m.end(), txid, txid + 12);
  auto attr = [&](uint16_t t, const std::vector<uint8_t> &v) {
    m.push_back(uint8_t(t >> 8));
    m.push_back(uint8_t(t));
    m.push_back(uint8_t(v.size() >> 8));
    m.push_back(uint8_t(v.size()));
    m.insert(m.end(), v.begin(), v.end());
    while (m.size() % 4) m.push_back(0);
  };
  if (error) attr(0x0009, {0, 0, uint8_t(error / 100), uint8_t(error % 100), 'x'});
  if (realm) attr(0x0014, std::vector<uint8_t>(realm, realm + strlen(realm)));
  if (nonce) attr(0x0015, std::vector<uint8_t>(nonce, nonce + strlen(nonce)));
  m[2] = uint8_t((m.size() - 20) >> 8);
  m[3] = uint8_t(m.size() - 20);
  return m;
}

TEST(TurnCheck, ParserTakesOnlyWellFormedAnswersOfItsTransaction) {
  const uint8_t txid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const uint8_t other[12] = {8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  RNetTurnAnswer a;
  std::vector<uint8_t> m = answer(0x0114, txid, 401, "office", "abc");
  ASSERT_EQ(rnet_turn_check_parse(m.data(), m.size(), txid, &a), 0);
  EXPECT_EQ(a.error, 401);
  EXPECT_STREQ(a.realm, "office");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a.nonce), a.nonce_len), "abc");
  struct Bad {
    const char *what;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"another transaction", answer(0x0114, other, 401, "office", "abc")},
      {"a Binding answer", answer(0x0111, txid, 401, "office", "abc")},
      {"an error answer without its error", answer(0x0114, txid, 0, "office", "abc")},
      {"an error code of 700", answer(0x0114, txid, 700, nullptr, nullptr)},
      {"a success naming an error", answer(0x0104, txid, 401, nullptr, nullptr)},
      {"cut short", std::vector<uint8_t>(m.begin(), m.end() - 4)},
      {"header only", std::vector<uint8_t>(m.begin(), m.begin() + 19)},
  };
  for (const Bad &b : bad) EXPECT_EQ(rnet_turn_check_parse(b.bytes.data(), b.bytes.size(), txid, &a), -1) << b.what;
  std::vector<uint8_t> long_attr = m;
  long_attr[22] = 0x7F;  // the first attribute claims more bytes than the message holds
  EXPECT_EQ(rnet_turn_check_parse(long_attr.data(), long_attr.size(), txid, &a), -1);
}

// A server on a loopback socket of the test's that answers each request as the case says.
struct ScriptedServer {
  int fd = -1;
  RNetEndpoint ep{};
  std::vector<std::vector<uint8_t>> heard;
  ScriptedServer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ep = rnet_os_endpoint_make(0x7F000001u, ntohs(a.sin_port));
  }
  ~ScriptedServer() { close(fd); }
  // Pumps the check at the time given until it sends its next request, and
  // answers that with reply(request) unless the reply is empty.
  template <typename Reply>
  bool serve(RNetTurnCheck &check, uint64_t now, Reply reply) {
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    for (int i = 0; i < 2000; i++) {  // a hang bound: the request is on its way from this process
      rnet_turn_check_pump(&check, now);
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n > 0) {
        heard.emplace_back(buf, buf + n);
        std::vector<uint8_t> out = reply(heard.back());
        if (!out.empty()) sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        return true;
      }
      usleep(1000);
    }
    return false;
  }
};

bool has_attr(const std::vector<uint8_t> &m, uint16_t type, const char *value = nullptr) {
  for (size_t p = 20; p + 4 <= m.size();) {
    uint16_t t = uint16_t((m[p] << 8) | m[p + 1]), n = uint16_t((m[p + 2] << 8) | m[p + 3]);
    if (t == type) return !value || std::string(m.begin() + long(p + 4), m.begin() + long(p + 4 + n)) == value;
    p += 4 + ((n + 3u) & ~3u);
  }
  return false;
}

// Pumps until the check reaches a verdict (each pump at the given time).
uint32_t verdict_of(RNetTurnCheck &c, uint64_t now) {
  uint32_t v = RNET_TURN_CHECK_PENDING;
  for (const HangBound bound("the check's verdict"); v == RNET_TURN_CHECK_PENDING && bound.waiting();) {
    v = rnet_turn_check_pump(&c, now);
    if (v == RNET_TURN_CHECK_PENDING) usleep(500);
  }
  return v;
}

std::vector<uint8_t> challenge(const std::vector<uint8_t> &req) {
  return answer(0x0114, req.data() + 8, 401, "office", "n0nce");
}

TEST(TurnCheck, VerdictsFromTheServersAnswers) {
  struct Case {
    const char *name;
    uint16_t signed_error;  // the answer to the signed request
    uint32_t verdict;
  } cases[] = {
      {"refused", 401, RNET_TURN_CHECK_REFUSED},
      {"accepted: no allocation on this socket", 437, RNET_TURN_CHECK_ACCEPTED},
      {"another error says nothing of the credential", 400, RNET_TURN_CHECK_NO_VERDICT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    RNetTurnCheck check{};
    ASSERT_EQ(rnet_turn_check_start(&check, &server.ep, "127.0.0.1", "ann", "secret", 1000), 0);
    ASSERT_TRUE(server.serve(check, 1000, challenge));
    EXPECT_FALSE(has_attr(server.heard[0], 0x0006));  // the first request is unsigned
    // The signed one goes out as the challenge is read, with the clock where it was.
    ASSERT_TRUE(server.serve(check, 1000, [&](const std::vector<uint8_t> &req) {
      return answer(0x0114, req.data() + 8, c.signed_error, nullptr, nullptr);
    }));
    EXPECT_TRUE(has_attr(server.heard[1], 0x0006, "ann"));
    EXPECT_TRUE(has_attr(server.heard[1], 0x0014, "office"));
    EXPECT_TRUE(has_attr(server.heard[1], 0x0015, "n0nce"));
    EXPECT_TRUE(has_attr(server.heard[1], 0x0008));
    EXPECT_EQ(verdict_of(check, 1000), c.verdict);
    EXPECT_EQ(check.sock_open, 0u);  // the socket went with the verdict
    rnet_turn_check_stop(&check);
  }
}

// A nonce the server retired (438) is replaced once by the one it gives.
TEST(TurnCheck, AStaleNonceIsReplacedOnce) {
  ScriptedServer server;
  RNetTurnCheck check{};
  ASSERT_EQ(rnet_turn_check_start(&check, &server.ep, nullptr, "ann", "secret", 0), 0);
  ASSERT_TRUE(server.serve(check, 0, challenge));
  ASSERT_TRUE(server.serve(check, 0, [](const std::vector<uint8_t> &r) {
    return answer(0x0114, r.data() + 8, 438, nullptr, "new");
  }));
  ASSERT_TRUE(server.serve(check, 0, [](const std::vector<uint8_t> &r) {
    return answer(0x0114, r.data() + 8, 401, nullptr, nullptr);
  }));
  EXPECT_TRUE(has_attr(server.heard[1], 0x0015, "n0nce"));
  EXPECT_TRUE(has_attr(server.heard[2], 0x0015, "new"));
  EXPECT_EQ(verdict_of(check, 0), uint32_t(RNET_TURN_CHECK_REFUSED));
  rnet_turn_check_stop(&check);
}

// Silence: the request goes out at 0, 250 and 750 ms, and at 1,500 ms the
// check gives up without a verdict; answers of another sender or another
// transaction, and a challenge without a nonce, change nothing.
TEST(TurnCheck, SilenceAndStrangersGiveNoVerdict) {
  ScriptedServer server;
  RNetTurnCheck check{};
  ASSERT_EQ(rnet_turn_check_start(&check, &server.ep, nullptr, "ann", "secret", 10000), 0);
  struct Step {
    uint64_t now;
    size_t sent_by_then;
  } steps[] = {{10000, 1}, {10249, 1}, {10250, 2}, {10749, 2}, {10750, 3}, {11499, 3}};
  auto silent = [](const std::vector<uint8_t> &) { return std::vector<uint8_t>(); };
  for (const Step &s : steps) {
    EXPECT_EQ(rnet_turn_check_pump(&check, s.now), uint32_t(RNET_TURN_CHECK_PENDING)) << s.now;
    if (server.heard.size() < s.sent_by_then) {
      ASSERT_TRUE(server.serve(check, s.now, silent)) << s.now;
    }
    EXPECT_EQ(server.heard.size(), s.sent_by_then) << s.now;
  }
  // A stranger answers with the right transaction: not the server, not heard.
  int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  RNetEndpoint local;
  ASSERT_EQ(rnet_os_local_endpoint(check.sock, &local), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = local.port_be;
  std::vector<uint8_t> forged = answer(0x0114, check.txid, 401, "office", nullptr);
  sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  close(stranger);
  usleep(20000);
  EXPECT_EQ(rnet_turn_check_pump(&check, 11499), uint32_t(RNET_TURN_CHECK_PENDING));
  EXPECT_EQ(rnet_turn_check_pump(&check, 11500), uint32_t(RNET_TURN_CHECK_NO_VERDICT));
  rnet_turn_check_stop(&check);
  EXPECT_EQ(check.verdict, uint32_t(RNET_TURN_CHECK_IDLE));

  // The server's challenge without a nonce leaves the check nothing to sign.
  ScriptedServer plain;
  ASSERT_EQ(rnet_turn_check_start(&check, &plain.ep, nullptr, "ann", "secret", 0), 0);
  ASSERT_TRUE(plain.serve(check, 0, [](const std::vector<uint8_t> &r) {
    return answer(0x0114, r.data() + 8, 401, "office", nullptr);
  }));
  EXPECT_EQ(verdict_of(check, 0), uint32_t(RNET_TURN_CHECK_NO_VERDICT));
  rnet_turn_check_stop(&check);
}

// A real coturn with long-term credentials: the wrong password is refused,
// the right one taken, and neither leaves an allocation behind.
TEST(TurnCheck, CoturnRefusesOnlyTheWrongPasswordAndAllocatesNothing) {
  ice_test::Coturn turn;
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetEndpoint server = rnet_os_endpoint_make(0x7F000001u, turn.port);
  struct Case {
    std::string password;
    uint32_t verdict;
  } cases[] = {{turn.password, RNET_TURN_CHECK_ACCEPTED}, {"not-" + turn.password, RNET_TURN_CHECK_REFUSED}};
  for (const Case &c : cases) {
    RNetTurnCheck check{};
    ASSERT_EQ(rnet_turn_check_start(&check, &server, "127.0.0.1", turn.user.c_str(), c.password.c_str(), 0), 0);
    uint32_t v = RNET_TURN_CHECK_PENDING;
    // The clock stands still: only a lost datagram on loopback would need a
    // resend, and the hang bound ends the wait long before.
    const HangBound bound("coturn's answer");
    while (v == RNET_TURN_CHECK_PENDING && bound.waiting()) {
      v = rnet_turn_check_pump(&check, 0);
      if (v == RNET_TURN_CHECK_PENDING) usleep(500);
    }
    EXPECT_EQ(v, c.verdict) << c.password << "; " << bound.message();
    rnet_turn_check_stop(&check);
  }
  EXPECT_EQ(turn.read_log().find(": new, "), std::string::npos) << turn.read_log();
}

}  // namespace
