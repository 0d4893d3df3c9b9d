// The session id two seats agree in their handshake (see RNetSessionKey).
#include <stdio.h>

#include "net/transport/os_layer.h"
#include "net/transport/session_internal.h"

namespace {

// How long the host waits for the agreement once the peer has sent its
// nonce: the proofs take a round trip and a half, repeated every 100 ms; a
// nonce that is never proved (one a stranger sent in an older peer's name)
// must not hold the match for good.
constexpr uint64_t kStartHoldMs = 3000;
constexpr uint64_t kResendMs = 100;

bool agrees_an_id(const RNetSession *s) {
  return s->key.own != 0 && s->cfg.seat_count == 2 && !s->observer && s->wire_seat < 2 && !s->tr.hub &&
         !s->hub_mask;
}

// The id both sides make from the two nonces, this side's and the peer's.
uint32_t id_with(const RNetSession *s, uint32_t peer_nonce) {
  return s->wire_seat == 0 ? session_key_id(s->key.base, s->key.own, peer_nonce)
                           : session_key_id(s->key.base, peer_nonce, s->key.own);
}

bool from_the_peer(const RNetSession *s, const RNetProtoMsg &m) {
  return m.kind == RNET_KIND_HELLO && m.hello_nonce != 0 && m.seat < 2 && m.seat != s->wire_seat;
}

void mix32(uint32_t *h, uint32_t v) {
  for (int i = 0; i < 4; i++) *h = (*h ^ uint8_t(v >> (8 * i))) * RNET_FNV_PRIME;
}

}  // namespace

uint32_t session_key_id(uint32_t base, uint32_t host_nonce, uint32_t guest_nonce) {
  uint32_t h = RNET_FNV_BASIS;
  mix32(&h, base);
  mix32(&h, host_nonce);
  mix32(&h, guest_nonce);
  // The finaliser spreads every input bit over the whole id.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  while (h == 0 || h == base) h = h * RNET_FNV_PRIME + 1;
  return h;
}

void session_key_init(RNetSession *s) {
  s->key = RNetSessionKey{};
  s->key.base = s->cfg.session_id;
  if (s->cfg.seat_count != 2 || s->observer) return;
  uint32_t nonce = 0;
  while (nonce == 0)
    if (rnet_os_random_bytes(&nonce, sizeof nonce) != 0) return;  // no random source: the configured id stays
  s->key.own = nonce;
}

void session_key_send_hello(RNetSession *s, uint32_t session_id) {
  uint8_t buf[32];
  const int n = agrees_an_id(s) ? rnet_proto_encode_hello_nonce(buf, sizeof buf, s->cfg.magic, session_id, s->wire_seat,
                                                                s->cfg.seat_count, s->delay, s->key.own)
                                : rnet_proto_encode_hello(buf, sizeof buf, s->cfg.magic, session_id, s->wire_seat,
                                                          s->cfg.seat_count, s->delay);
  if (n > 0) session_send(s, buf, n);
}

bool session_key_take_proof(RNetSession *s, const RNetProtoMsg &m) {
  RNetSessionKey &k = s->key;
  if (!agrees_an_id(s) || k.agreed || !from_the_peer(s, m) || m.session_id != id_with(s, m.hello_nonce)) return false;
  k.agreed = 1;
  k.heard = m.hello_nonce;
  s->cfg.session_id = m.session_id;
  fprintf(stderr, "rnet: the session id is agreed with the peer; datagrams under the configured id are refused\n");
  // The peer proved it heard this side's nonce; this HELLO proves the same to it.
  session_key_send_hello(s, s->cfg.session_id);
  k.sent_ms = session_now(s);
  return true;
}

void session_key_on_hello(RNetSession *s, const RNetProtoMsg &m) {
  RNetSessionKey &k = s->key;
  if (!agrees_an_id(s) || k.agreed || !from_the_peer(s, m) || m.session_id != k.base) return;
  k.heard = m.hello_nonce;
  if (k.heard_ms == 0) {
    const uint64_t now = session_now(s);
    k.heard_ms = now ? now : 1;
  }
  // Answered at once, each: among HELLOs a stranger sends with made-up nonces
  // the peer's own still gets its proof.
  session_key_send_hello(s, id_with(s, k.heard));
}

void session_key_on_datagram(RNetSession *s, const RNetProtoMsg &m) {
  RNetSessionKey &k = s->key;
  if (k.agreed && !k.confirmed && m.kind != RNET_KIND_HELLO && m.session_id == s->cfg.session_id) k.confirmed = 1;
}

void session_key_pump(RNetSession *s) {
  RNetSessionKey &k = s->key;
  if (!agrees_an_id(s) || k.heard == 0 || s->state == RNET_SESSION_IDLE) return;
  if (k.agreed && k.confirmed) return;
  const uint64_t now = session_now(s);
  if (k.sent_ms != 0 && now - k.sent_ms < kResendMs) return;
  k.sent_ms = now ? now : 1;
  if (k.agreed) {
    session_key_send_hello(s, s->cfg.session_id);  // until the peer shows it agreed too
    return;
  }
  // Past the first state the handshake sends no HELLO of its own: this side's
  // nonce, and the proof of the peer's, go out here until the peer agrees.
  if (s->state != RNET_SESSION_CONNECTING) session_key_send_hello(s, k.base);
  session_key_send_hello(s, id_with(s, k.heard));
}

bool session_key_start_allowed(RNetSession *s) {
  RNetSessionKey &k = s->key;
  if (!agrees_an_id(s) || k.agreed || k.heard_ms == 0 || k.hold_given_up) return true;
  const uint64_t now = session_now(s);
  if (now < k.heard_ms || now - k.heard_ms < kStartHoldMs) return false;
  k.hold_given_up = 1;
  fprintf(stderr,
          "rnet: the peer sent a session nonce but never proved the agreed id within %llu ms; the match starts under "
          "the configured id\n",
          (unsigned long long)kStartHoldMs);
  return true;
}

extern "C" int rnet_session_id_agreed(const RNetSession *s) { return s && s->key.agreed ? 1 : 0; }
