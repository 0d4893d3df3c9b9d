// The lobby's byte stream: a non-blocking TCP connection of the OS layer,
// optionally under TLS (OpenSSL, certificate and host name verified), with
// send and receive that never block and never raise SIGPIPE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/os_layer.h"

struct ssl_ctx_st;
struct ssl_st;

struct LobbyStream {
  RNetSocket sock = RNET_OS_INVALID_SOCKET;
  int fd = -1;  // the descriptor under sock, for TLS and the client record
  ssl_ctx_st *ctx = nullptr;
  ssl_st *ssl = nullptr;
  // The kernel's receive time (wall clock, ms) of the bytes the last read
  // returned, -1 when the system gave none (a read under TLS whose bytes
  // OpenSSL had already taken, a socket without receive stamps).
  int64_t rx_wall_ms = -1;
};

// Results of the stepping operations.
enum : int { kLobbyStepDone = 0, kLobbyStepPending = 1, kLobbyStepFailed = -1 };

// Starts a non-blocking connect to the address (either family).
int lobby_stream_begin_tcp(LobbyStream *s, const RNetStreamAddress &address);
// Whether the connect finished (poll with no wait).
int lobby_stream_poll_tcp(LobbyStream *s);
// Sets up TLS toward host (verified against ca_file when given, else the
// system's store); the reason on failure.
int lobby_stream_begin_tls(LobbyStream *s, const char *host, const char *ca_file, char *reason, size_t reason_size);
// One step of the TLS handshake; on failure the reason for the log, and in
// `player` (when given) what a player can act on, as a clause that follows
// "Could not connect securely: " or the like.
int lobby_stream_tls_step(LobbyStream *s, char *reason, size_t reason_size, char *player = nullptr,
                          size_t player_size = 0);
// Reads: bytes (> 0), 0 when the peer closed, negative on error with
// *would_block set when nothing is waiting. Sets rx_wall_ms.
long lobby_stream_recv(LobbyStream *s, void *buffer, size_t capacity, int *would_block);
// Writes some bytes; the same result convention.
long lobby_stream_send(LobbyStream *s, const void *data, size_t length, int *would_block);
// Ends the sending side (after TLS's close notice under TLS), so the peer
// reads the end of the stream; reading goes on. 0 on success.
int lobby_stream_shutdown_send(LobbyStream *s);
// Closes the connection and frees TLS state.
void lobby_stream_close(LobbyStream *s);
// True for loopback, private-network (LAN) and link-local addresses of both
// families: IPv4 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16; IPv6 ::1,
// fc00::/7, fe80::/10.
bool lobby_address_is_local(const RNetStreamAddress &address);
