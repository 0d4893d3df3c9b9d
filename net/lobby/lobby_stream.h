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

// Starts a non-blocking connect to the address.
int lobby_stream_begin_tcp(LobbyStream *s, const RNetEndpoint &address);
// Whether the connect finished (poll with no wait).
int lobby_stream_poll_tcp(LobbyStream *s);
// Sets up TLS toward host (verified against ca_file when given, else the
// system's store); the reason on failure.
int lobby_stream_begin_tls(LobbyStream *s, const char *host, const char *ca_file, char *reason, size_t reason_size);
// One step of the TLS handshake.
int lobby_stream_tls_step(LobbyStream *s, char *reason, size_t reason_size);
// Reads: bytes (> 0), 0 when the peer closed, negative on error with
// *would_block set when nothing is waiting. Sets rx_wall_ms.
long lobby_stream_recv(LobbyStream *s, void *buffer, size_t capacity, int *would_block);
// Writes some bytes; the same result convention.
long lobby_stream_send(LobbyStream *s, const void *data, size_t length, int *would_block);
// Closes the connection and frees TLS state.
void lobby_stream_close(LobbyStream *s);
// True for loopback and private-network (LAN) IPv4 addresses (host order).
bool lobby_address_is_local(uint32_t address);
