/*
 * Carries the lobby connection over TCP, with or without TLS on top, in steps that report done,
 * pending or failed. The caller begins the TCP connect and polls it until done; for TLS it then
 * calls lobby_stream_begin_tls once and repeats lobby_stream_tls_step until the handshake ends.
 * From then on receive, send and shutdown choose their path by whether s->ssl is set. All state
 * lives in the LobbyStream, and lobby_stream_close releases it, also after a failed TLS step.
 */
#include "lobby_stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void ssl_reason(char *reason, size_t size, const char *what) {
  // Reports the oldest queued error and clears the rest, so that leftovers cannot distort the next
  // SSL_get_error. With an empty queue the text is just the given phrase.
  unsigned long e = ERR_get_error();
  char buf[200] = "";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  std::snprintf(reason, size, "%s%s%s", what, buf[0] ? ": " : "", buf);
  ERR_clear_error();
}

// The kernel's receive stamp of the oldest byte waiting (wall clock, ms), read
// by a one-byte peek so that the bytes themselves stay for the plain or the
// TLS read; -1 when nothing is waiting or no stamp came with it.
int64_t peek_rx_wall_ms(int fd) {
  char byte;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  // Zero, which is the peer's end of stream, is treated like an error here; the real read that
  // follows reports it.
  if (recvmsg(fd, &mh, MSG_PEEK | MSG_DONTWAIT) <= 0) return -1;
  for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts;
    // Copied out because the control data need not be aligned for a timespec.
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    // Whole milliseconds, rounded down: 5 s and 250,900,000 ns give 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  return -1;
}

// A refused certificate in words a player can act on: the clock, the address,
// a network that intercepts secure connections.
void tls_player_text(long verify, const char *reason, char *out, size_t size) {
  switch (verify) {
    // Reached only after a failed handshake, so an accepted certificate here means that something
    // else went wrong.
    case X509_V_OK:
      std::snprintf(out, size, "the lobby server did not complete a secure connection");
      return;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      std::snprintf(out, size, "the lobby server's certificate has expired, or this computer's clock is wrong");
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      std::snprintf(out, size, "the lobby server's certificate is not valid yet, or this computer's clock is wrong");
      return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      std::snprintf(out, size,
                    "the lobby server's certificate is for another server (check the lobby address; someone may be "
                    "posing as the server)");
      return;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      std::snprintf(out, size,
                    "the lobby server's certificate is not from an authority this computer trusts (a network that "
                    "inspects secure connections can cause this)");
      return;
    case X509_V_ERR_CERT_REVOKED:
      std::snprintf(out, size, "the lobby server's certificate has been withdrawn by its issuer");
      return;
    default:
      std::snprintf(out, size, "the lobby server's certificate was not accepted (%s)", reason);
      return;
  }
}

}  // namespace

int lobby_stream_begin_tcp(LobbyStream *s, const RNetStreamAddress &address) {
  s->sock = rnet_os_socket_create_stream_for(address.family);
  s->fd = rnet_os_socket_fd(s->sock);
  if (s->fd < 0) return kLobbyStepFailed;
  // Receive stamps: a round trip is timed from when its answer reached this
  // machine, not from when the caller's frame came round to read it.
  int on = 1;
  // The result is not checked: without stamps the connection still works, and rx_wall_ms simply
  // stays -1.
  setsockopt(s->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  int r = rnet_os_connect_start_to(s->sock, &address);
  if (r == 0) return kLobbyStepDone;
  if (r == 1) return kLobbyStepPending;
  rnet_os_socket_destroy(&s->sock);
  s->fd = -1;
  return kLobbyStepFailed;
}

// On failure the socket is kept, unlike in lobby_stream_begin_tcp, and waits for
// lobby_stream_close.
int lobby_stream_poll_tcp(LobbyStream *s) {
  if (s->fd < 0) return kLobbyStepFailed;
  int r = rnet_os_connect_poll(s->sock);
  return r == 0 ? kLobbyStepDone : (r == 1 ? kLobbyStepPending : kLobbyStepFailed);
}

// Needs the connected socket in s->fd. The early failure returns leave the context and connection
// in the stream, where lobby_stream_close frees them. Success returns pending, because the
// handshake has yet to run.
int lobby_stream_begin_tls(LobbyStream *s, const char *host, const char *ca_file, char *reason, size_t reason_size) {
  s->ctx = SSL_CTX_new(TLS_client_method());
  if (!s->ctx) {
    ssl_reason(reason, reason_size, "cannot create a TLS context");
    return kLobbyStepFailed;
  }
  SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION);
  // With this mode a client handshake fails when the chain does not verify, which is what
  // lobby_stream_tls_step then reports.
  SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
  // A given CA file is used instead of the system's store, not in addition to it.
  int ok = ca_file && ca_file[0] ? SSL_CTX_load_verify_locations(s->ctx, ca_file, nullptr)
                                 : SSL_CTX_set_default_verify_paths(s->ctx);
  if (ok != 1) {
    ssl_reason(reason, reason_size, ca_file && ca_file[0] ? "cannot read the CA file" : "cannot read the system's CA store");
    return kLobbyStepFailed;
  }
  s->ssl = SSL_new(s->ctx);
  if (!s->ssl) {
    ssl_reason(reason, reason_size, "cannot create a TLS connection");
    return kLobbyStepFailed;
  }
  // The transmit buffer retries a partial write from wherever its bytes now are.
  SSL_set_mode(s->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  in6_addr ip{};
  X509_VERIFY_PARAM *param = SSL_get0_param(s->ssl);
  // A literal address is checked against the certificate's IP entries, and no server name is sent,
  // since that extension carries host names only. A name is both checked and sent, so that a
  // server with several certificates can choose the right one.
  if (inet_pton(AF_INET, host, &ip) == 1 || inet_pton(AF_INET6, host, &ip) == 1) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host);
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(s->ssl, host) == 1 && SSL_set_tlsext_host_name(s->ssl, host) == 1;
  }
  if (ok != 1 || SSL_set_fd(s->ssl, s->fd) != 1) {
    ssl_reason(reason, reason_size, "cannot set up TLS for the host");
    return kLobbyStepFailed;
  }
  return kLobbyStepPending;
}

int lobby_stream_tls_step(LobbyStream *s, char *reason, size_t reason_size, char *player, size_t player_size) {
  // SSL_get_error also looks at the thread's error queue, so an old entry could turn a plain "try
  // again" into a failure. The other TLS calls below clear it for the same reason.
  ERR_clear_error();
  int r = SSL_connect(s->ssl);
  if (r == 1) return kLobbyStepDone;
  int e = SSL_get_error(s->ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return kLobbyStepPending;
  long v = SSL_get_verify_result(s->ssl);
  if (v != X509_V_OK) {
    std::snprintf(reason, reason_size, "certificate not accepted: %s", X509_verify_cert_error_string(v));
    ERR_clear_error();
  } else {
    ssl_reason(reason, reason_size, "TLS handshake failed");
  }
  if (player && player_size) tls_player_text(v, reason, player, player_size);
  return kLobbyStepFailed;
}

int lobby_stream_shutdown_send(LobbyStream *s) {
  if (s->fd < 0) return -1;
  if (s->ssl) {
    ERR_clear_error();
    // Must precede the socket shutdown, after which nothing more can be sent.
    SSL_shutdown(s->ssl);  // the close notice; its answer is not waited for
    ERR_clear_error();
  }
  return rnet_os_stream_shutdown_send(s->sock);
}

long lobby_stream_recv(LobbyStream *s, void *buffer, size_t capacity, int *would_block) {
  *would_block = 0;
  s->rx_wall_ms = -1;
  if (s->fd < 0) return -1;
  // Has to come before the read, which takes the bytes and their stamp from the kernel. Data that
  // TLS has already buffered can therefore arrive with no stamp, and rx_wall_ms is then -1.
  s->rx_wall_ms = peek_rx_wall_ms(s->fd);
  if (s->ssl) {
    ERR_clear_error();
    int n = SSL_read(s->ssl, buffer, capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity));
    if (n > 0) return n;
    int e = SSL_get_error(s->ssl, n);
    // A read can also want to write, since TLS sends records of its own; both cases mean trying
    // again later.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      *would_block = 1;
      return -1;
    }
    ERR_clear_error();
    // Only a proper close notice counts as an orderly end, 0; a connection that breaks off without
    // one gives -1.
    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  return rnet_os_stream_recv(s->sock, buffer, capacity > 0x7fffffff ? 0x7fffffff : capacity, would_block);
}

long lobby_stream_send(LobbyStream *s, const void *data, size_t length, int *would_block) {
  *would_block = 0;
  if (s->fd < 0) return -1;
  if (s->ssl) {
    ERR_clear_error();
    int n = SSL_write(s->ssl, data, length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length));
    // May be less than length, as partial writes are enabled; the caller sends the rest. After
    // would_block the same bytes must be offered again, though they may have moved in memory.
    if (n > 0) return n;
    int e = SSL_get_error(s->ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      *would_block = 1;
      return -1;
    }
    ERR_clear_error();
    return -1;
  }
  return rnet_os_stream_send(s->sock, data, length > 0x7fffffff ? 0x7fffffff : length, would_block);
}

// TLS goes before the socket it runs on. SSL_free does not close the descriptor set by SSL_set_fd,
// so the socket is destroyed separately. The cleared pointers keep a second call from freeing
// twice.
void lobby_stream_close(LobbyStream *s) {
  if (s->ssl) {
    SSL_free(s->ssl);
    s->ssl = nullptr;
  }
  if (s->ctx) {
    SSL_CTX_free(s->ctx);
    s->ctx = nullptr;
  }
  rnet_os_socket_destroy(&s->sock);
  s->fd = -1;
}

bool lobby_address_is_local(const RNetStreamAddress &address) {
  const uint8_t *b = address.addr;
  if (address.family == RNET_OS_AF_INET6) {
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(b, kLoopback, 16) == 0) return true;      // ::1
    if ((b[0] & 0xfe) == 0xfc) return true;                   // fc00::/7 unique local
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;   // fe80::/10 link-local
    return false;
  }
  if (address.family != RNET_OS_AF_INET) return false;
  // The bytes are in network order. Widening them first matters: a first byte of 128 or more
  // shifted by 24 would not fit a signed int.
  const uint32_t a = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  if ((a >> 24) == 127) return true;            // 127.0.0.0/8
  if ((a >> 24) == 10) return true;             // 10.0.0.0/8
  // Compares the top 12 bits, so 172.16 to 172.31 match, while 172.32 gives 2 in the low four bits
  // and does not.
  if ((a >> 20) == (172u << 4 | 1)) return true; // 172.16.0.0/12
  if ((a >> 16) == (192u << 8 | 168)) return true;  // 192.168.0.0/16
  if ((a >> 16) == (169u << 8 | 254)) return true;  // 169.254.0.0/16 link-local
  return false;
}
