/*
 * Asks a STUN server which IPv4 address and port it sees for a local UDP socket, and formats the
 * answer as text. Both public discovery calls run the same blocking exchange, which resends one
 * request until a matching reply arrives or the time budget ends. Each datagram from the server
 * goes through the strict response parser, whose three-way result decides whether to finish,
 * ignore it or remember that something malformed came.
 */
#include "net/transport/stun_binding.h"

#include <stdio.h>
#include <string.h>

#include "net/transport/os_layer.h"

#ifndef TINDRAL_STUN_DEFAULT_HOST
#define TINDRAL_STUN_DEFAULT_HOST "stun.invalid"
#endif

namespace {

constexpr uint32_t kMagic = 0x2112A442u;
constexpr uint16_t kDefaultPort = 19302;
constexpr int kDefaultBudget = 750;
constexpr int kMaxBudget = 1000;

uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Both fields are in host order, which the range checks and the text formatting rely on.
struct Mapped {
  uint32_t addr = 0;
  uint16_t port = 0;
};

// One Binding exchange; the discovery code, with the mapped endpoint on success.
int stun_binding_discover(const RNetExternalIpv4Config *cfg, const char *local_endpoint, Mapped *out) {
  const char *host = TINDRAL_STUN_DEFAULT_HOST;
  uint16_t port = kDefaultPort;
  int budget = kDefaultBudget;
  if (cfg) {
    if (cfg->stun_host && *cfg->stun_host) host = cfg->stun_host;
    if (cfg->stun_port) port = cfg->stun_port;
    if (cfg->timeout_ms > 0) budget = cfg->timeout_ms > kMaxBudget ? kMaxBudget : cfg->timeout_ms;
  }
  RNetEndpoint server;
  if (rnet_os_resolve_sockaddr(host, port, &server) != 0 || server.addr_be == 0) return RNET_STUN_RESOLVE;
  // One transaction id serves every resend, so a late reply to an earlier attempt still matches.
  uint8_t txid[12];
  if (rnet_os_random_bytes(txid, sizeof txid) != 0) return RNET_STUN_NO_RANDOM;
  uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  memcpy(req + 8, txid, 12);

  RNetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return RNET_STUN_SOCKET;
  // Closes the socket on every return below, whether the exchange succeeds or fails.
  struct Closer {
    RNetSocket *s;
    ~Closer() { rnet_os_socket_destroy(s); }
  } closer{&s};
  // Address reuse has to be set before the bind to affect it; non-blocking mode lets the receive
  // loop drain the queue and then return to the timed poll.
  if (rnet_os_setsockopt_reuseaddr(s, 1) != 0 || rnet_os_set_nonblocking(s) != 0) return RNET_STUN_SOCKET;
  RNetEndpoint local = rnet_os_endpoint_make(0, 0);
  if (local_endpoint) {
    char lhost[64];
    uint16_t lport = 0;
    if (rnet_os_parse_hostport(local_endpoint, lhost, sizeof lhost, &lport) != 0 || lport == 0)
      return RNET_STUN_BAD_LOCAL;
    if (rnet_os_resolve_sockaddr(lhost, lport, &local) != 0) return RNET_STUN_RESOLVE;
  }
  if (rnet_os_bind(s, &local) != 0) return RNET_STUN_BIND;

  bool malformed = false;
  // The budget starts here, so time spent resolving names is not counted against it.
  const uint64_t start = rnet_os_monotonic_ms();
  // First wait in milliseconds; it doubles while below half the budget, and each wait is clipped
  // to the budget's end. With 750 ms, requests leave at about 0 and 250, and the second wait ends
  // at 750. With 1000 ms they leave at about 0, 250 and 750.
  int attempt = 250;
  for (;;) {
    uint64_t now = rnet_os_monotonic_ms();
    uint64_t used = now >= start ? now - start : 0;
    if (used >= uint64_t(budget)) break;
    if (rnet_os_sendto(s, req, sizeof req, &server) != int(sizeof req)) return RNET_STUN_SOCKET;
    const uint64_t attempt_end = now + uint64_t(attempt);
    const uint64_t budget_end = start + uint64_t(budget);
    const uint64_t wait_end = attempt_end < budget_end ? attempt_end : budget_end;
    for (;;) {
      now = rnet_os_monotonic_ms();
      if (now >= wait_end) break;
      int r = rnet_os_poll_recv(s, int(wait_end - now));
      if (r < 0) return RNET_STUN_SOCKET;
      if (r == 0) continue;
      bool blocked = false;
      for (;;) {
        uint8_t buf[1500];
        RNetEndpoint from;
        int would_block = 0;
        int n = rnet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
          if (would_block) {
            blocked = true;
            break;
          }
          return RNET_STUN_SOCKET;
        }
        // Datagrams from other endpoints are dropped before parsing, so they cannot affect the
        // malformed flag.
        if (!rnet_os_endpoint_equal(&from, &server)) continue;
        uint32_t a = 0;
        uint16_t p = 0;
        int pr = rnet_stun_parse_binding_response_ex(buf, size_t(n), txid, &a, &p);
        if (pr == 0) {
          out->addr = a;
          out->port = p;
          return RNET_STUN_OK;
        }
        // A malformed reply does not end the wait, since a valid one may still follow; it only
        // changes which timeout code is returned. Result 1, another transaction, leaves no trace.
        if (pr < 0) malformed = true;
      }
      if (blocked) continue;
    }
    // Attempt over: wait longer next time, at most the whole budget.
    attempt = attempt < budget / 2 ? attempt * 2 : budget;
  }
  return malformed ? RNET_STUN_TIMEOUT_MALFORMED : RNET_STUN_TIMEOUT;
}

}  // namespace

extern "C" {

void rnet_external_ipv4_config_init(RNetExternalIpv4Config *config) {
  if (!config) return;
  config->stun_host = TINDRAL_STUN_DEFAULT_HOST;
  config->stun_port = kDefaultPort;
  config->timeout_ms = kDefaultBudget;
}

int rnet_stun_parse_binding_response_ex(const uint8_t *d, size_t len, const uint8_t txid[12], uint32_t *addr,
                                        uint16_t *port) {
  if (!d || len < 20 || be16(d) != 0x0101 || be32(d + 4) != kMagic) return -1;
  if (!txid || memcmp(d + 8, txid, 12) != 0) return 1;
  const size_t body = be16(d + 2);
  // The length field must match the datagram exactly, and a response without attributes is refused
  // because it carries no address.
  if (body % 4 != 0 || body != len - 20 || len <= 20) return -1;
  bool have_xor = false, have_plain = false;
  Mapped xm, pm;
  size_t off = 20;
  while (off < len) {
    if (len - off < 4) return -1;
    const uint16_t type = be16(d + off);
    const size_t alen = be16(d + off + 2);
    // Attributes are padded to four bytes, so a length of 5 occupies 8. The next line checks the
    // padded size before the value is read or the offset advances.
    const size_t padded = (alen + 3) & ~size_t(3);
    if (padded > len - off - 4) return -1;
    const uint8_t *v = d + off + 4;
    if (type == 0x0020 || type == 0x0001) {
      if (alen != 8 || v[0] != 0 || v[1] != 1) return -1;
      uint16_t p = be16(v + 2);
      uint32_t a = be32(v + 4);
      if (type == 0x0020) {
        p ^= 0x2112;
        a ^= kMagic;
      }
      if ((a >> 24) == 0 || a >= 0xE0000000u || p == 0) return -1;
      if (type == 0x0020) {
        xm = {a, p};
        have_xor = true;
      } else {
        pm = {a, p};
        have_plain = true;
      }
    }
    off += 4 + padded;
  }
  // The XOR form wins whatever the attribute order; if one form repeats, its last copy counts.
  const Mapped *m = have_xor ? &xm : have_plain ? &pm : nullptr;
  if (!m) return -1;
  if (addr) *addr = m->addr;
  if (port) *port = m->port;
  return 0;
}

int rnet_stun_parse_binding_response(const uint8_t *d, size_t len, const uint8_t txid[12], uint32_t *addr) {
  return rnet_stun_parse_binding_response_ex(d, len, txid, addr, nullptr);
}

int rnet_external_ipv4_discover(const RNetExternalIpv4Config *config, char *out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = 0;
  Mapped m;
  int r = stun_binding_discover(config, nullptr, &m);
  if (r != 0) return r;
  int n = snprintf(out, size, "%u.%u.%u.%u", m.addr >> 24, (m.addr >> 16) & 255, (m.addr >> 8) & 255, m.addr & 255);
  // A cut-off address could still read as a valid one, so the text is emptied instead. The longest
  // address needs 16 bytes with its terminator.
  if (n < 0 || size_t(n) >= size) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config *config, const char *local_endpoint, char *out,
                                        size_t size) {
  if (!out || size == 0 || !local_endpoint || !*local_endpoint) return -1;
  out[0] = 0;
  Mapped m;
  int r = stun_binding_discover(config, local_endpoint, &m);
  if (r != 0) return r;
  int n = snprintf(out, size, "%u.%u.%u.%u:%u", m.addr >> 24, (m.addr >> 16) & 255, (m.addr >> 8) & 255,
                   m.addr & 255, m.port);
  // With the port added, the longest text needs 22 bytes including the terminator.
  if (n < 0 || size_t(n) >= size) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

}  // extern "C"
