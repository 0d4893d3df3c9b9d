// The session id two seats agree in their handshake: both sides of this
// build end on the same id, made from the configured id and both nonces;
// from then on datagrams under the configured id are refused, also when they
// come from the peer's own address and port (a host that can send with that
// address but does not see the match); a peer that sends no nonce keeps the
// configured id; and a nonce nobody proves holds the host's START 3 s only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/transport/session.h"
#include "net/transport/session_internal.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/session_support.h"

using namespace session_test;

// Named, since the test files of this binary are built together in one unit.
namespace session_key_test {

const uint32_t kSid = test_session_id();

using SessionKeyTest = SessionClockTest;
using Raw = RawPeer;

RNetEndpoint endpoint_of(const RNetSession *s) { return loopback_endpoint_of(s); }

// Sends from a session's own socket: what a stranger that forges the
// session's address and port puts on the wire, as the other side sees it.
void send_as(const RNetSession *from, const std::vector<uint8_t> &d, const RNetEndpoint &to) {
  rnet_os_sendto(from->tr.sock, d.data(), d.size(), &to);
}

struct Pair {
  std::unique_ptr<Node> host, guest;
};

Pair direct_pair(RNetManualClock *clock) {
  Pair p{make_node(config(2, 0), clock), make_node(config(2, 1), clock)};
  EXPECT_EQ(rnet_session_start_lan(p.host->s, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(rnet_session_start_lan(p.guest->s, "127.0.0.1:0", endpoint_text(p.host->s).c_str()), 0);
  return p;
}

// By hand (FNV-1a over the three ids as little-endian words, then the
// 32-bit finaliser 85EBCA6B / C2B2AE35): the host's nonce comes first.
TEST(SessionKey, TheAgreedIdIsAHashOfTheConfiguredIdAndBothNonces) {
  EXPECT_EQ(session_key_id(0x7E57, 0x11111111, 0x22222222), 0xDE5FFAA4u);
  EXPECT_EQ(session_key_id(1, 0x22222222, 0x11111111), 0x93C1FFACu);
  EXPECT_EQ(session_key_id(1, 0xDEADBEEF, 0x0BADF00D), 0x99020484u);
}

TEST_F(SessionKeyTest, TwoSeatsAgreeAnIdAndPlay) {
  Pair p = direct_pair(&clock);
  EXPECT_NE(p.host->s->key.own, 0u);
  EXPECT_NE(p.guest->s->key.own, 0u);
  testing::internal::CaptureStderr();
  pump_rounds({p.guest.get(), p.host.get()}, 30);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all_running({p.host.get(), p.guest.get()}));
  EXPECT_TRUE(rnet_session_id_agreed(p.host->s));
  EXPECT_TRUE(rnet_session_id_agreed(p.guest->s));
  const uint32_t agreed = session_key_id(kSid, p.host->s->key.own, p.guest->s->key.own);
  EXPECT_EQ(p.host->s->cfg.session_id, agreed);
  EXPECT_EQ(p.guest->s->cfg.session_id, agreed);
  EXPECT_NE(agreed, kSid);
  EXPECT_NE(log.find("rnet: the session id is agreed with the peer"), std::string::npos) << log;
  play({p.host.get(), p.guest.get()}, 300, 5000);
  ASSERT_EQ(p.host->log.size(), 300u);
  EXPECT_EQ(p.host->log, p.guest->log);
}

// What a host that forges the other seat's address and port can send once
// the id is agreed, when it knows the configured id (the default one of a
// direct match, or one both players typed): inputs for the seat ahead of the
// match, a save-state transfer, a BYE. None of it is taken; the match plays
// on with the seats' own inputs.
TEST_F(SessionKeyTest, TheConfiguredIdFromThePeersOwnAddressIsRefusedOnceAgreed) {
  Pair p = direct_pair(&clock);
  pump_rounds({p.guest.get(), p.host.get()}, 30);
  ASSERT_TRUE(all_running({p.host.get(), p.guest.get()}));
  ASSERT_TRUE(rnet_session_id_agreed(p.host->s) && rnet_session_id_agreed(p.guest->s));
  const RNetEndpoint to_host = endpoint_of(p.host->s), to_guest = endpoint_of(p.guest->s);
  play({p.host.get(), p.guest.get()}, 50, 5000, 4, true);
  // Seat 1's inputs for every tick ahead, as bundles of 21.
  for (uint32_t first = 0; first < 600; first += 21) {
    RNetInputSample forged[21] = {};
    for (int i = 0; i < 21; i++) {
      forged[i].tick = first + uint32_t(i);
      forged[i].length = 4;
      memset(forged[i].bytes, 0xEE, 4);
    }
    send_as(p.guest->s, encoded([&](uint8_t *b, int c) {
              return rnet_proto_encode_input(b, c, RNET_PROTO_MAGIC, kSid, 1, 0, 0, forged, 21);
            }),
            to_host);
  }
  // A transfer announced in the host's name, and the guest's BYE.
  send_as(p.host->s, encoded([&](uint8_t *b, int c) {
            return rnet_proto_encode_state_begin(b, c, RNET_PROTO_MAGIC, kSid, 0, 1, 0, 77, 4096, 0x12345678);
          }),
          to_guest);
  send_as(p.guest->s,
          encoded([&](uint8_t *b, int c) { return rnet_proto_encode_bye(b, c, RNET_PROTO_MAGIC, kSid, 1); }), to_host);
  play({p.host.get(), p.guest.get()}, 600, 20000);
  ASSERT_EQ(p.host->log.size(), 600u);
  ASSERT_EQ(p.guest->log.size(), 600u);
  EXPECT_EQ(p.host->log, p.guest->log);
  for (uint32_t t = 3; t < 600; t++) {
    RNetInputSample want{};
    input_bytes(1, t - 3, 4, 0, &want);
    ASSERT_EQ(p.host->log[t].row.substr(5), std::string(1, '\4') + std::string(reinterpret_cast<char *>(want.bytes), 4))
        << t;
  }
  EXPECT_FALSE(rnet_session_input_desync(p.host->s, nullptr, nullptr, nullptr));
  EXPECT_FALSE(rnet_session_peer_disconnected(p.host->s, 0));
  EXPECT_FALSE(rnet_session_state_busy(p.guest->s));
}

// HELLOs with made-up nonces under the configured id from the guest's own
// address, sent between every pump of the handshake, do not keep the two
// seats from agreeing: each HELLO of the real guest is answered with its proof.
TEST_F(SessionKeyTest, StrangersNoncesDoNotKeepTheSeatsFromAgreeing) {
  Pair p = direct_pair(&clock);
  const RNetEndpoint to_host = endpoint_of(p.host->s);
  uint32_t nonce = 0x1000;
  for (int r = 0; r < 40 && !(rnet_session_id_agreed(p.host->s) && rnet_session_id_agreed(p.guest->s)); r++) {
    for (int k = 0; k < 8; k++)
      send_as(p.guest->s, encoded([&](uint8_t *b, int c) {
                return rnet_proto_encode_hello_nonce(b, c, RNET_PROTO_MAGIC, kSid, 1, 2, 3, nonce++);
              }),
              to_host);
    pump_rounds({p.host.get(), p.guest.get()}, 1);
  }
  EXPECT_TRUE(rnet_session_id_agreed(p.host->s));
  EXPECT_TRUE(rnet_session_id_agreed(p.guest->s));
  EXPECT_EQ(p.host->s->cfg.session_id, p.guest->s->cfg.session_id);
  play({p.host.get(), p.guest.get()}, 100, 5000);
  EXPECT_EQ(p.host->log.size(), 100u);
  EXPECT_EQ(p.host->log, p.guest->log);
}

// A proof is a HELLO under the id made from the sender's nonce and this
// side's: under any other id it is dropped.
TEST_F(SessionKeyTest, OnlyTheRightProofIsTaken) {
  Raw fake_guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", fake_guest.text().c_str()), 0);
  const RNetEndpoint h = endpoint_of(host->s);
  const uint32_t mine = 0x5EED5EED, own = host->s->key.own;
  auto hello_under = [&](uint32_t sid) {
    return encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello_nonce(b, c, RNET_PROTO_MAGIC, sid, 1, 2, 3, mine); });
  };
  fake_guest.send(hello_under(kSid), h);
  rnet_session_pump(host->s);
  // The host answered with its own nonce under the configured id, and with the proof of the fake guest's.
  bool own_nonce = false, proof = false;
  for (const RNetProtoMsg &m : fake_guest.drain()) {
    if (m.kind != RNET_KIND_HELLO) continue;
    own_nonce |= m.session_id == kSid && m.hello_nonce == own;
    proof |= m.session_id == session_key_id(kSid, own, mine) && m.hello_nonce == own;
  }
  EXPECT_TRUE(own_nonce);
  EXPECT_TRUE(proof);
  for (uint32_t wrong : {session_key_id(kSid, own + 1, mine), session_key_id(kSid, mine, own), kSid + 1}) {
    fake_guest.send(hello_under(wrong), h);
    rnet_session_pump(host->s);
    EXPECT_FALSE(rnet_session_id_agreed(host->s)) << std::hex << wrong;
  }
  fake_guest.send(hello_under(session_key_id(kSid, own, mine)), h);
  rnet_session_pump(host->s);
  EXPECT_TRUE(rnet_session_id_agreed(host->s));
  EXPECT_EQ(host->s->cfg.session_id, session_key_id(kSid, own, mine));
  // Now the configured id is refused: a READY under it does not start the match.
  fake_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                  h);
  rnet_session_pump(host->s);
  EXPECT_FALSE(rnet_session_is_running(host->s));
  fake_guest.send(encoded([&](uint8_t *b, int c) {
                    return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, host->s->cfg.session_id, 1);
                  }),
                  h);
  rnet_session_pump(host->s);
  EXPECT_TRUE(rnet_session_is_running(host->s));
}

// Peers of the build before this one send HELLO without a nonce and take
// only the configured id: both ways the match starts at once under it.
TEST_F(SessionKeyTest, APeerWithoutANonceKeepsTheConfiguredId) {
  Raw old_guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", old_guest.text().c_str()), 0);
  const RNetEndpoint h = endpoint_of(host->s);
  old_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 1, 2, 3); }),
                 h);
  old_guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }),
                 h);
  rnet_session_pump(host->s);
  ASSERT_TRUE(rnet_session_is_running(host->s));
  EXPECT_FALSE(rnet_session_id_agreed(host->s));
  int starts = 0;
  for (const RNetProtoMsg &m : old_guest.drain()) {
    EXPECT_EQ(m.session_id, kSid) << m.kind;
    starts += m.kind == RNET_KIND_START;
  }
  EXPECT_EQ(starts, 1);

  Raw old_host;
  auto guest = make_node(config(2, 1), &clock);
  ASSERT_EQ(rnet_session_start_lan(guest->s, "127.0.0.1:0", old_host.text().c_str()), 0);
  const RNetEndpoint g = endpoint_of(guest->s);
  old_host.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, RNET_PROTO_MAGIC, kSid, 0, 2, 3); }),
                g);
  old_host.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, RNET_PROTO_MAGIC, kSid, 0); }), g);
  rnet_session_pump(guest->s);
  EXPECT_TRUE(rnet_session_is_running(guest->s));
  EXPECT_FALSE(rnet_session_id_agreed(guest->s));
  for (const RNetProtoMsg &m : old_host.drain()) EXPECT_EQ(m.session_id, kSid) << m.kind;
}

// A nonce that is never proved (a stranger's in the name of an older peer)
// holds the host's START for 3 s, then the match starts under the configured id.
TEST_F(SessionKeyTest, AnUnprovedNonceHoldsTheHostsStartForThreeSeconds) {
  Raw guest;
  auto host = make_node(config(2, 0), &clock);
  ASSERT_EQ(rnet_session_start_lan(host->s, "127.0.0.1:0", guest.text().c_str()), 0);
  const RNetEndpoint h = endpoint_of(host->s);
  guest.send(encoded([&](uint8_t *b, int c) {
               return rnet_proto_encode_hello_nonce(b, c, RNET_PROTO_MAGIC, kSid, 1, 2, 3, 0xABCDEF01u);
             }),
             h);
  guest.send(encoded([&](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, RNET_PROTO_MAGIC, kSid, 1); }), h);
  const uint64_t heard = clock.now_ms;
  rnet_session_pump(host->s);
  EXPECT_FALSE(rnet_session_is_running(host->s));
  clock.now_ms = heard + 2999;
  rnet_session_pump(host->s);
  EXPECT_FALSE(rnet_session_is_running(host->s));
  testing::internal::CaptureStderr();
  clock.now_ms = heard + 3000;
  rnet_session_pump(host->s);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rnet_session_is_running(host->s));
  EXPECT_FALSE(rnet_session_id_agreed(host->s));
  EXPECT_NE(log.find("never proved the agreed id within 3000 ms"), std::string::npos) << log;
}

}  // namespace session_key_test
