/*
 * Sends one blocking JSON POST over a connection of its own and turns the outcome into an HTTP
 * status or a negative code. The resolved addresses are tried in turn until one connects, TLS
 * follows when the target asks for it, then the request goes out and the answer is read. The
 * helpers work on one LobbyStream, which account_http_post closes on its way out once it is
 * connected.
 */
#include "account_http.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby_stream.h"
#include "lobby_url.h"
#include "net/transport/os_layer.h"

namespace {

// Applies to a step, not to the whole exchange: a connection attempt and the TLS handshake get one
// deadline apiece, while sending and receiving start a new 5 seconds at each wait. Eight silent
// addresses can take about 40 seconds.
constexpr int kWaitMs = 5000;
constexpr size_t kRequestMax = 2047;
constexpr size_t kResponseMax = 4095;

// Kernel waits are real time, whatever clock the rest of the program reads.
using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

void say(char *why, size_t size, const char *text) {
  if (why && size) std::snprintf(why, size, "%s", text);
}

// A failed or timed-out attempt closes the stream here, so the caller can use the same object for
// the next address.
bool connect_one(LobbyStream &s, const RNetStreamAddress &a) {
  int r = lobby_stream_begin_tcp(&s, a);
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (r == kLobbyStepPending) {
    int left = ms_left(deadline);
    if (left == 0) break;
    rnet_os_poll_send(s.sock, left);
    r = lobby_stream_poll_tcp(&s);
  }
  if (r == kLobbyStepDone) return true;
  lobby_stream_close(&s);
  return false;
}

// Unlike connect_one, this leaves the stream open on failure; the caller has to close it.
bool tls_handshake(LobbyStream &s, const AccountHttpTarget &t, char *why, size_t why_size) {
  char reason[256] = "";
  if (lobby_stream_begin_tls(&s, t.host, t.ca_file, reason, sizeof reason) == kLobbyStepFailed) {
    std::fprintf(stderr, "rnet_account: TLS set-up failed: %s\n", reason);
    say(why, why_size, "this computer could not set up a secure connection (its certificate store could not be read)");
    return false;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    int r = lobby_stream_tls_step(&s, reason, sizeof reason, why, why_size);
    if (r == kLobbyStepDone) return true;
    if (r == kLobbyStepFailed) {
      std::fprintf(stderr, "rnet_account: TLS connection to %s refused: %s\n", t.host, reason);
      return false;
    }
    if (ms_left(deadline) == 0) {
      std::fprintf(stderr, "rnet_account: TLS handshake with %s timed out\n", t.host);
      say(why, why_size, "the lobby server did not complete a secure connection in time");
      return false;
    }
    // The handshake waits on the server; a short poll keeps a wanted write moving too.
    rnet_os_poll_recv(s.sock, 20);
  }
}

// One send may take just part of the data, so the loop advances by what was accepted. A full
// socket buffer is waited out; other errors, or 0 bytes sent, end the attempt.
bool send_all(LobbyStream &s, const char *data, size_t length) {
  size_t at = 0;
  while (at < length) {
    int wb = 0;
    long n = lobby_stream_send(&s, data + at, length - at, &wb);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && wb && rnet_os_poll_send(s.sock, kWaitMs) == 1) continue;
    return false;
  }
  return true;
}

// Reads until the server closes, an error, a 5-second silence or a full buffer.
size_t read_all(LobbyStream &s, char *buffer, size_t capacity) {
  size_t fill = 0;
  while (fill < capacity) {
    int wb = 0;
    long n = lobby_stream_recv(&s, buffer + fill, capacity - fill, &wb);
    if (n > 0) {
      fill += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && wb && rnet_os_poll_recv(s.sock, kWaitMs) == 1) continue;
    break;
  }
  return fill;
}

}  // namespace

// Clears the whole target first, so ca_file and allow_plain have to be set after this call or they
// are lost. An unusable URL leaves the target zeroed.
bool account_target_from_url(const char *url, AccountHttpTarget *out) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  LobbyUrl u;
  if (!lobby_url_parse(url, &u)) return false;
  std::snprintf(out->host, sizeof out->host, "%s", u.host);
  out->port = u.port;
  out->tls = u.tls;
  return true;
}

int account_http_post(const AccountHttpTarget &t, const char *path, const char *body, char *out, size_t out_size,
                      char *why, size_t why_size) {
  // Both outputs are emptied up front, so an early return cannot leave an earlier call's text in
  // them.
  if (out && out_size) out[0] = '\0';
  say(why, why_size, "");
  if (!path || !body) return kAccountHttpSendFailed;
  rnet_os_startup();
  RNetStreamAddress addresses[8];
  int count = rnet_os_resolve_stream_any(t.host, static_cast<uint16_t>(t.port), addresses, 8);
  if (count <= 0) {
    say(why, why_size, "the lobby server's name could not be found");
    return kAccountHttpNoHost;
  }

  LobbyStream s;
  bool connected = false, refused_plain = false;
  for (int i = 0; i < count && !connected; i++) {
    // Tests the resolved address, not the name: a host with a LAN and a public address is tried
    // over plain HTTP at the LAN one alone.
    if (!t.tls && !t.allow_plain && !lobby_address_is_local(addresses[i])) {
      refused_plain = true;
      continue;
    }
    connected = connect_one(s, addresses[i]);
  }
  if (!connected) {
    if (refused_plain) {
      std::fprintf(stderr,
                   "rnet_account: not sending account requests over plain HTTP to %s, which is not on this machine "
                   "or its LAN (use a wss:// lobby, or set RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1)\n",
                   t.host);
      say(why, why_size,
          "this lobby server is not encrypted (its address begins ws://) and is not on your network, so your "
          "account is not sent to it; use its wss:// address");
    } else {
      say(why, why_size, "the lobby server did not answer");
    }
    return refused_plain ? kAccountHttpPlainRefused : kAccountHttpNoConnect;
  }
  if (t.tls && !tls_handshake(s, t, why, why_size)) {
    lobby_stream_close(&s);
    return kAccountHttpTlsFailed;
  }

  char request[kRequestMax + 1];
  // An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" on port 8765
  // gives "Host: [::1]:8765".
  const bool v6 = std::strchr(t.host, ':') != nullptr;
  int n = std::snprintf(request, sizeof request,
                        "POST %s HTTP/1.1\r\nHost: %s%s%s:%d\r\nContent-Type: application/json\r\nContent-Length: "
                        "%zu\r\nConnection: close\r\n\r\n%s",
                        path, v6 ? "[" : "", t.host, v6 ? "]" : "", t.port, std::strlen(body), body);
  // snprintf returns the full length even when it cut the text, so a request of 2048 characters or
  // more is caught before a byte of it is sent.
  if (n < 0 || static_cast<size_t>(n) >= sizeof request || !send_all(s, request, static_cast<size_t>(n))) {
    lobby_stream_close(&s);
    say(why, why_size, "the request did not reach the lobby server");
    return kAccountHttpSendFailed;
  }
  char response[kResponseMax + 1];
  size_t got = read_all(s, response, kResponseMax);
  lobby_stream_close(&s);
  response[got] = '\0';
  // Twelve characters is the shortest start that holds a status: in "HTTP/1.1 200" the code begins
  // at offset 9 and has three digits.
  if (got < 12 || std::strncmp(response, "HTTP/1.", 7) != 0) {
    say(why, why_size, "the lobby server gave no usable answer");
    return kAccountHttpShort;
  }
  char *end = nullptr;
  long status = std::strtol(response + 9, &end, 10);
  if (end == response + 9 || status < 100 || status > 999) {
    say(why, why_size, "the lobby server gave no usable answer");
    return kAccountHttpShort;
  }
  // The body is what follows the first blank line; without one, out stays empty and the status is
  // still returned.
  if (out && out_size) {
    const char *b = std::strstr(response, "\r\n\r\n");
    std::snprintf(out, out_size, "%s", b ? b + 4 : "");
  }
  return static_cast<int>(status);
}
