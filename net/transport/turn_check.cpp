/*
 * Tests a user name and password against a TURN server without blocking, by building and reading
 * the STUN messages itself. The first request is unsigned; the realm and nonce of its 401 go into
 * a signed one, whose answer gives the verdict. rnet_turn_check_start prepares the socket and that
 * first request but sends nothing; repeated calls of rnet_turn_check_pump then read, react and
 * send until the verdict leaves pending. The state sits in the caller's RNetTurnCheck, where
 * signed_sent is the stage: 0 unsigned, 1 signed, 2 signed again with a newer nonce. The struct
 * has to be zeroed before its first start, because start begins by closing whatever sock_open says
 * is open.
 */
#include "net/transport/turn_check.h"

#include <glib.h>
#include <string.h>

namespace {

constexpr uint32_t kCookie = 0x2112A442u;
constexpr uint16_t kRefreshRequest = 0x0004;
constexpr uint16_t kRefreshSuccess = 0x0104;
constexpr uint16_t kRefreshError = 0x0114;
constexpr uint16_t kAttrUsername = 0x0006;
constexpr uint16_t kAttrIntegrity = 0x0008;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrLifetime = 0x000D;
constexpr uint16_t kAttrRealm = 0x0014;
constexpr uint16_t kAttrNonce = 0x0015;
constexpr uint16_t kUnauthorized = 401;
constexpr uint16_t kAllocationMismatch = 437;
constexpr uint16_t kStaleNonce = 438;
constexpr size_t kHeader = 20;
constexpr size_t kIntegrity = 24;  // the attribute's header and its 20-byte HMAC-SHA1
// Each request goes out at most three times, 250 ms and then 500 ms apart,
// and the last waits 750 ms for its answer: the answer is an aid to the
// agent, which learns of a refusal anyway when its gathering ends.
constexpr uint32_t kSends = 3;
constexpr uint64_t kGapsMs[kSends] = {250, 500, 750};
constexpr size_t kNameMax = 763;  // USERNAME, REALM and NONCE: below 764 bytes (RFC 8489)

// STUN fields are in network byte order, high byte first, unlike those of the peer wire protocol.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Writes message attributes into a buffer of a fixed capacity; fails for good once one does not fit.
struct Writer {
  uint8_t *out;
  size_t cap, len;
  bool ok;
  void attr(uint16_t type, const void *value, size_t n) {
    // Attributes start on 4-byte boundaries, but the length field keeps the unpadded size: a
    // 5-byte user name stores 5, takes 8 bytes of value and moves len on by 12.
    const size_t padded = (n + 3) & ~size_t(3);
    if (!ok || n > 0xFFFF || len + 4 + padded > cap) {
      ok = false;
      return;
    }
    put16(out + len, type);
    put16(out + len + 2, uint16_t(n));
    if (n) memcpy(out + len + 4, value, n);
    memset(out + len + 4 + n, 0, padded - n);
    len += 4 + padded;
  }
};

// The long-term key MD5(user ":" realm ":" password).
bool long_term_key(const char *user, const char *realm, const char *password, uint8_t key[16]) {
  GChecksum *md5 = g_checksum_new(G_CHECKSUM_MD5);
  if (!md5) return false;
  g_checksum_update(md5, reinterpret_cast<const guchar *>(user), gssize(strlen(user)));
  g_checksum_update(md5, reinterpret_cast<const guchar *>(":"), 1);
  g_checksum_update(md5, reinterpret_cast<const guchar *>(realm), gssize(strlen(realm)));
  g_checksum_update(md5, reinterpret_cast<const guchar *>(":"), 1);
  g_checksum_update(md5, reinterpret_cast<const guchar *>(password), gssize(strlen(password)));
  gsize n = 16;
  g_checksum_get_digest(md5, key, &n);
  g_checksum_free(md5);
  return n == 16;
}

bool hmac_sha1(const uint8_t key[16], const uint8_t *data, size_t len, uint8_t out[20]) {
  GHmac *h = g_hmac_new(G_CHECKSUM_SHA1, key, 16);
  if (!h) return false;
  g_hmac_update(h, data, gssize(len));
  gsize n = 20;
  g_hmac_get_digest(h, out, &n);
  g_hmac_unref(h);
  return n == 20;
}

// Each new request gets a fresh id, drawn before build copies it into the message. Late answers to
// the previous request then fail the id comparison in the parser. Resends keep the id.
bool new_transaction(RNetTurnCheck *c) { return rnet_os_random_bytes(c->txid, sizeof c->txid) == 0; }

// The request for the check's present stage into the check's buffer.
bool build(RNetTurnCheck *c) {
  size_t n;
  if (c->signed_sent)
    n = rnet_turn_check_request(c->request, sizeof c->request, c->txid, c->user, c->challenge.realm,
                                c->challenge.nonce, c->challenge.nonce_len, c->password);
  else
    n = rnet_turn_check_request(c->request, sizeof c->request, c->txid, nullptr, nullptr, nullptr, 0, nullptr);
  // The message is kept so that resends are the same bytes. The largest signed one fills the
  // 512-byte buffer exactly: 20 header + 8 lifetime + 196 user + 132 realm + 132 nonce + 24
  // integrity. Enlarging the user, realm or nonce array means enlarging request too.
  c->request_len = uint32_t(n);
  c->sends = 0;
  return n != 0;
}

void close_socket(RNetTurnCheck *c) {
  if (c->sock_open) rnet_os_socket_destroy(&c->sock);
  c->sock_open = 0;
}

// Unlike a stop, this keeps the verdict, so later pumps go on returning it with the socket closed.
void finish(RNetTurnCheck *c, uint32_t verdict) {
  close_socket(c);
  c->verdict = verdict;
}

// What one answer of the server means for the check.
void on_answer(RNetTurnCheck *c, const RNetTurnAnswer &a, uint64_t now) {
  if (!c->signed_sent) {
    // The unsigned request is always refused: its 401 carries what the signed one needs.
    if (a.error != kUnauthorized || !a.realm[0] || a.nonce_len == 0) return finish(c, RNET_TURN_CHECK_NO_VERDICT);
    c->challenge = a;
    c->signed_sent = 1;
  } else if (a.error == kUnauthorized) {
    return finish(c, RNET_TURN_CHECK_REFUSED);
  } else if (a.error == kAllocationMismatch || a.type == kRefreshSuccess) {
    return finish(c, RNET_TURN_CHECK_ACCEPTED);
  } else if (a.error == kStaleNonce && a.nonce_len && c->signed_sent == 1) {
    // A nonce the server already retired: once more with the new one.
    memcpy(c->challenge.nonce, a.nonce, a.nonce_len);
    c->challenge.nonce_len = a.nonce_len;
    // Stage 2 closes this branch, so a second 438 ends without a verdict instead of starting yet
    // another round. The realm stays that of the first 401.
    c->signed_sent = 2;
  } else {
    return finish(c, RNET_TURN_CHECK_NO_VERDICT);
  }
  if (!new_transaction(c) || !build(c)) return finish(c, RNET_TURN_CHECK_NO_VERDICT);
  // Due at once: build has set sends back to 0, and the pump that read this answer goes on to send
  // the new request in the same call.
  c->next_send_ms = now;
}

}  // namespace

extern "C" {

size_t rnet_turn_check_request(uint8_t *out, size_t capacity, const uint8_t txid[12], const char *user,
                               const char *realm, const uint8_t *nonce, size_t nonce_len, const char *password) {
  if (!out || !txid || capacity < kHeader) return 0;
  // Starts behind the header, whose length field can be filled in only once the attributes are in
  // place.
  Writer w{out, capacity, kHeader, true};
  const uint8_t lifetime[4] = {0, 0, 0, 0};  // gives back whatever this socket holds, which is nothing
  w.attr(kAttrLifetime, lifetime, sizeof lifetime);
  if (user) {
    if (!realm || !nonce || !password || strlen(user) > kNameMax || strlen(realm) > kNameMax || nonce_len > kNameMax)
      return 0;
    w.attr(kAttrUsername, user, strlen(user));
    w.attr(kAttrRealm, realm, strlen(realm));
    w.attr(kAttrNonce, nonce, nonce_len);
  }
  if (!w.ok) return 0;
  put16(out, kRefreshRequest);
  put32(out + 4, kCookie);
  memcpy(out + 8, txid, 12);
  if (user) {
    // The integrity covers the message up to itself, with the length already counting it.
    if (w.len + kIntegrity > capacity) return 0;
    // With 56 bytes so far the field says 56 + 24 - 20 = 60, and the last write, after the
    // integrity is appended, gives the same 80 - 20 = 60. Any other value here would make the
    // server compute a different HMAC.
    put16(out + 2, uint16_t(w.len + kIntegrity - kHeader));
    uint8_t mac[20];
    if (!rnet_turn_message_integrity(out, w.len, user, realm, password, mac)) return 0;
    w.attr(kAttrIntegrity, mac, sizeof mac);
    if (!w.ok) return 0;
  }
  put16(out + 2, uint16_t(w.len - kHeader));
  return w.len;
}

int rnet_turn_message_integrity(const uint8_t *message, size_t len, const char *user, const char *realm,
                                const char *password, uint8_t out[20]) {
  uint8_t key[16];
  if (!message || !user || !realm || !password || !out) return 0;
  return long_term_key(user, realm, password, key) && hmac_sha1(key, message, len, out);
}

int rnet_turn_check_parse(const uint8_t *d, size_t len, const uint8_t txid[12], RNetTurnAnswer *out) {
  if (!d || !txid || !out || len < kHeader) return -1;
  memset(out, 0, sizeof *out);
  const uint16_t type = be16(d);
  const size_t body = be16(d + 2);
  if ((type != kRefreshSuccess && type != kRefreshError) || be32(d + 4) != kCookie || memcmp(d + 8, txid, 12) != 0 ||
      body % 4 != 0 || kHeader + body > len)
    return -1;
  out->type = type;
  const uint8_t *p = d + kHeader, *end = d + kHeader + body;
  while (p < end) {
    if (end - p < 4) return -1;
    const uint16_t at = be16(p);
    const size_t n = be16(p + 2), padded = (n + 3) & ~size_t(3);
    if (size_t(end - p - 4) < padded) return -1;
    const uint8_t *v = p + 4;
    if (at == kAttrErrorCode) {
      if (n < 4) return -1;
      // The class is in the low three bits of the third byte and the number in the fourth: 4 and
      // 37 give 437.
      const uint16_t code = uint16_t((v[2] & 7) * 100 + v[3]);
      if (code < 300 || code > 699 || v[3] > 99) return -1;
      out->error = code;
    } else if (at == kAttrRealm) {
      // At most 127 bytes, to leave room for the terminator. A zero byte inside is refused because
      // the realm is later measured with strlen, and a shortened one would give another key.
      if (n >= sizeof out->realm || memchr(v, 0, n)) return -1;
      memcpy(out->realm, v, n);
      out->realm[n] = 0;
    } else if (at == kAttrNonce) {
      if (n == 0 || n > sizeof out->nonce) return -1;
      memcpy(out->nonce, v, n);
      out->nonce_len = uint32_t(n);
    }
    p += 4 + padded;
  }
  // An error answer names its error; a success names none.
  if ((type == kRefreshError) != (out->error != 0)) return -1;
  return 0;
}

int rnet_turn_check_start(RNetTurnCheck *c, const RNetEndpoint *server, const char *bind_address, const char *user,
                          const char *password, uint64_t now_ms) {
  if (!c) return -1;
  rnet_turn_check_stop(c);
  if (!server || !user || !password) return -1;
  c->server = *server;
  // One byte less than each array: the memset in the stop above has left the last byte zero as
  // terminator.
  size_t nu = strnlen(user, sizeof c->user - 1), np = strnlen(password, sizeof c->password - 1);
  memcpy(c->user, user, nu);
  memcpy(c->password, password, np);
  RNetEndpoint local = rnet_os_endpoint_make(0, 0);
  if (bind_address && *bind_address && rnet_os_resolve_sockaddr(bind_address, 0, &local) != 0) return -1;
  c->sock = rnet_os_socket_create_dgram();
  c->sock_open = rnet_os_socket_valid(c->sock) ? 1 : 0;
  if (!c->sock_open || rnet_os_set_nonblocking(c->sock) != 0 || rnet_os_bind(c->sock, &local) != 0 ||
      !new_transaction(c) || !build(c)) {
    rnet_turn_check_stop(c);
    return -1;
  }
  c->verdict = RNET_TURN_CHECK_PENDING;
  c->next_send_ms = now_ms;
  return 0;
}

uint32_t rnet_turn_check_pump(RNetTurnCheck *c, uint64_t now) {
  if (!c) return RNET_TURN_CHECK_IDLE;
  if (c->verdict != RNET_TURN_CHECK_PENDING) return c->verdict;
  // Bounded so that a flood of datagrams cannot hold the polling thread; the rest waits for the
  // next pump.
  for (int i = 0; i < 16 && c->verdict == RNET_TURN_CHECK_PENDING; i++) {
    uint8_t buf[1500];
    RNetEndpoint from;
    int would_block = 0;
    int n = rnet_os_recvfrom(c->sock, buf, sizeof buf, &from, &would_block);
    if (n < 0) break;
    RNetTurnAnswer a;
    // Strays are dropped without touching the check. A repeated 401 to the unsigned request ends
    // here too, since on_answer has changed txid by then.
    if (!rnet_os_endpoint_equal(&from, &c->server) || rnet_turn_check_parse(buf, size_t(n), c->txid, &a) != 0)
      continue;
    on_answer(c, a, now);
  }
  if (c->verdict != RNET_TURN_CHECK_PENDING || now < c->next_send_ms) return c->verdict;
  // Polled on time, a request goes out at 0, 250 and 750 ms and is given up at 1500 ms. The signed
  // request starts a count of its own.
  if (c->sends >= kSends) {
    finish(c, RNET_TURN_CHECK_NO_VERDICT);
    return c->verdict;
  }
  rnet_os_sendto(c->sock, c->request, c->request_len, &c->server);
  c->next_send_ms = now + kGapsMs[c->sends++];
  return c->verdict;
}

void rnet_turn_check_stop(RNetTurnCheck *c) {
  if (!c) return;
  // Closed first, since the memset wipes the handle along with the user name and password.
  close_socket(c);
  memset(c, 0, sizeof *c);
}

}  // extern "C"
