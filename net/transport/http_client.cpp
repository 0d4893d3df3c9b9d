/*
 * Carries one HTTP exchange forward in steps. Begin checks the URL, builds the whole request text
 * and starts the connect; each pump then goes as far through connecting, sending and receiving as
 * the socket allows. Received bytes gather in one buffer, where scan_headers finds the start and
 * length of the body. The exchange ends in finish or fail, which both close the socket. Init must
 * come first, because begin starts by resetting the client.
 */
#include "net/transport/http_client.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "net/transport/local_interfaces.h"

namespace {

void fail(RNetHttpClient *c) {
  rnet_os_socket_destroy(&c->sock);
  c->state = RNET_HTTP_FAILED;
}

// Finds the end of the headers and the Content-Length among them.
void scan_headers(RNetHttpClient *c) {
  // Runs after each read over everything received so far, since the blank line may arrive split
  // between two reads. If its four bytes start at offset 196, header_len becomes 200, where the
  // body begins.
  const char *r = c->response;
  size_t n = c->response_len;
  if (!c->header_len) {
    for (size_t i = 0; i + 4 <= n; i++)
      if (memcmp(r + i, "\r\n\r\n", 4) == 0) {
        c->header_len = i + 4;
        break;
      }
  }
  // A length of 0 counts as none: the answer then lasts until the peer closes, reading fails, the
  // deadline passes or the buffer is full.
  if (c->content_length || !c->header_len) return;
  static const char kName[] = "content-length:";
  const size_t kLen = sizeof kName - 1;
  for (size_t i = 0; i + kLen < c->header_len; i++) {
    // Matches only at the start of a line, so a longer header name with the same ending is passed
    // over.
    if ((i == 0 || r[i - 1] == '\n') && strncasecmp(r + i, kName, kLen) == 0) {
      size_t v = 0;
      // The buffer has no terminator yet; the line end inside the headers stops both scans below.
      const char *d = r + i + kLen;
      while (*d == ' ' || *d == '\t') d++;
      // Larger than the buffer can hold means "read until it is full".
      while (*d >= '0' && *d <= '9' && v <= RNET_HTTP_RESPONSE_BYTES) v = v * 10 + size_t(*d++ - '0');
      c->content_length = v;
      return;
    }
  }
}

// Done means that a status line was read, not that the request succeeded: a 500 also ends as done.
// If the peer closed before the blank line, header_len is still 0.
void finish(RNetHttpClient *c) {
  rnet_os_socket_destroy(&c->sock);
  c->response[c->response_len] = '\0';
  scan_headers(c);
  const char *sp = c->response_len > 11 && memcmp(c->response, "HTTP/", 5) == 0
                       ? static_cast<const char *>(memchr(c->response, ' ', c->response_len))
                       : nullptr;
  if (!sp || sp[1] < '0' || sp[1] > '9') {
    c->state = RNET_HTTP_FAILED;
    return;
  }
  c->status = atoi(sp + 1);
  c->state = RNET_HTTP_DONE;
}

bool url_char_ok(unsigned char ch) { return ch > 0x20 && ch < 0x7F; }

}  // namespace

extern "C" {

void rnet_http_init(RNetHttpClient *c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  // Zero can be an open descriptor on POSIX, so clearing the record is not enough to mean "no
  // socket".
  c->sock = RNET_OS_INVALID_SOCKET;
}

void rnet_http_reset(RNetHttpClient *c) {
  if (!c) return;
  rnet_os_socket_destroy(&c->sock);
  free(c->request);
  c->request = nullptr;
  c->request_len = c->sent = 0;
  c->response_len = c->content_length = c->header_len = 0;
  c->deadline_ms = 0;
  c->status = 0;
  c->state = RNET_HTTP_IDLE;
}

void rnet_http_free(RNetHttpClient *c) {
  if (!c) return;
  rnet_http_reset(c);
  free(c->response);
  c->response = nullptr;
}

// The outputs count only when 1 is returned; a bad port, for one, leaves the host filled in. A
// host followed by ":5000/a.xml" gives port 5000 and path "/a.xml"; a bare host gives 80 and "/".
int rnet_http_url_parts(const char *url, char host[128], uint16_t *port, char path[512]) {
  if (!url || !host || !port || !path) return 0;
  host[0] = path[0] = '\0';
  *port = 0;
  if (strncmp(url, "http://", 7) != 0) return 0;
  for (const char *p = url; *p; p++)
    if (!url_char_ok(static_cast<unsigned char>(*p))) return 0;
  const char *h = url + 7;
  size_t hl = strcspn(h, "/:");
  if (hl == 0 || hl > 127) return 0;
  memcpy(host, h, hl);
  host[hl] = '\0';
  const char *rest = h + hl;
  unsigned long p = 80;
  if (*rest == ':') {
    char *end = nullptr;
    // strtoul would skip blanks and accept a sign, so a digit is required first. A number too
    // large for it comes back as its maximum and fails the range check.
    if (rest[1] < '0' || rest[1] > '9') return 0;
    p = strtoul(rest + 1, &end, 10);
    if (p == 0 || p > 65535 || (*end && *end != '/')) return 0;
    rest = end;
  }
  if (*rest) {
    if (strlen(rest) > 511) return 0;
    strcpy(path, rest);
  } else {
    strcpy(path, "/");
  }
  *port = uint16_t(p);
  return 1;
}

int rnet_http_local_ip_toward(const char *host, char out[48]) {
  if (!out) return 0;
  out[0] = '\0';
  RNetEndpoint ep;
  if (!host || !*host || rnet_os_resolve_sockaddr(host, 9, &ep) != 0 || ep.addr_be == 0) return 0;
  uint32_t mine = rnet_ipv4_primary_address(ntohl(ep.addr_be));
  if (!mine) return 0;
  snprintf(out, 48, "%u.%u.%u.%u", mine >> 24, (mine >> 16) & 0xFF, (mine >> 8) & 0xFF, mine & 0xFF);
  return 1;
}

int rnet_http_begin(RNetHttpClient *c, const char *url, const char *soap_action, const char *body, int timeout_ms) {
  if (!c) return -1;
  rnet_http_reset(c);
  char host[128], path[512];
  uint16_t port = 0;
  if (!rnet_http_url_parts(url, host, &port, path)) return -1;
  // The action stands between quotes in a header line, which a quote or line break would end
  // early.
  if (soap_action && strpbrk(soap_action, "\r\n\"")) return -1;
  RNetEndpoint to;
  if (rnet_os_resolve_sockaddr(host, port, &to) != 0 || to.addr_be == 0) return -1;
  if (!c->response) {
    c->response = static_cast<char *>(malloc(RNET_HTTP_RESPONSE_BYTES));
    if (!c->response) return -1;
  }
  size_t body_len = body ? strlen(body) : 0;
  size_t action_len = soap_action ? strlen(soap_action) : 0;
  // The extra 1024 bytes cover the fixed header text, a host of at most 127 characters and the two
  // numbers.
  size_t cap = strlen(path) + body_len + action_len + 1024;
  c->request = static_cast<char *>(malloc(cap));
  if (!c->request) return -1;
  int n;
  if (!soap_action) {
    n = snprintf(c->request, cap,
                 "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: reroda-zod\r\nAccept: text/xml\r\n"
                 "Connection: close\r\n\r\n",
                 path, host, unsigned(port));
  } else {
    n = snprintf(c->request, cap,
                 "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: reroda-zod\r\n"
                 "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\n"
                 "Connection: close\r\n\r\n%s",
                 path, host, unsigned(port), soap_action, unsigned(body_len), body ? body : "");
  }
  if (n < 0 || size_t(n) >= cap) {
    rnet_http_reset(c);
    return -1;
  }
  c->request_len = size_t(n);
  c->sock = rnet_os_socket_create_stream();
  if (!rnet_os_socket_valid(c->sock) || rnet_os_connect_start(c->sock, &to) < 0) {
    rnet_http_reset(c);
    return -1;
  }
  c->deadline_ms = rnet_os_monotonic_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
  c->state = RNET_HTTP_CONNECTING;
  return 0;
}

uint32_t rnet_http_pump(RNetHttpClient *c) {
  if (!c) return RNET_HTTP_FAILED;
  if (c->state == RNET_HTTP_IDLE || c->state == RNET_HTTP_DONE || c->state == RNET_HTTP_FAILED) return c->state;
  if (rnet_os_monotonic_ms() > c->deadline_ms) {
    // Headers in hand: a body cut off by the deadline is what the router sent in time.
    if (c->state == RNET_HTTP_RECEIVING && c->header_len) finish(c);
    else fail(c);
    return c->state;
  }
  if (c->state == RNET_HTTP_CONNECTING) {
    // 0 means connected, negative means failed and positive means still under way; the last two
    // both return here.
    int r = rnet_os_connect_poll(c->sock);
    if (r < 0) fail(c);
    if (r != 0) return c->state;
    c->state = RNET_HTTP_SENDING;
  }
  if (c->state == RNET_HTTP_SENDING) {
    while (c->sent < c->request_len) {
      int wb = 0;
      int n = rnet_os_stream_send(c->sock, c->request + c->sent, c->request_len - c->sent, &wb);
      if (n < 0 && wb) return c->state;
      if (n <= 0) {
        fail(c);
        return c->state;
      }
      c->sent += size_t(n);
    }
    c->state = RNET_HTTP_RECEIVING;
  }
  // One byte stays free for the terminator that finish writes.
  while (c->response_len < RNET_HTTP_RESPONSE_BYTES - 1) {
    int wb = 0;
    int n = rnet_os_stream_recv(c->sock, c->response + c->response_len,
                                RNET_HTTP_RESPONSE_BYTES - 1 - c->response_len, &wb);
    if (n < 0 && wb) return c->state;
    if (n < 0) {
      // With the headers in hand, a read error still hands over what arrived; before that there is
      // nothing usable.
      if (c->header_len) finish(c);
      else fail(c);
      return c->state;
    }
    if (n == 0) {
      finish(c);
      return c->state;
    }
    c->response_len += size_t(n);
    scan_headers(c);
    // With 200 bytes of headers and a length of 1500, the answer is complete at 1700 bytes,
    // without waiting for the peer to close.
    if (c->header_len && c->content_length && c->response_len >= c->header_len + c->content_length) {
      finish(c);
      return c->state;
    }
  }
  // The buffer is full: the answer is cut at its size.
  finish(c);
  return c->state;
}

}  // extern "C"
