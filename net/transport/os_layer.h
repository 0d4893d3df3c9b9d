// The networking library's only door to the operating system: IPv4 UDP
// sockets, readiness polling, clocks, a precise sleep, cryptographic random
// bytes and endpoint texts ("host:port"). Everything above (transport, ICE
// glue, sessions, lobby) calls these instead of the socket interface, so the
// platform can be swapped under this one file.
//
// Conventions: plain C-callable functions; -1 (or the invalid handle) is
// failure; none of them logs. Socket errors are not translated:
// rnet_os_last_error gives the platform's errno for callers that want it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Socket handle; callers keep it in their records and start it at RNET_OS_INVALID_SOCKET.
typedef uint64_t RNetSocket;
#define RNET_OS_INVALID_SOCKET (~(RNetSocket)0)

// IPv4 endpoint, 16 bytes: family (2, host order), port and address in network
// byte order, 8 zero bytes. The address is "any" when addr_be is 0.
typedef struct RNetEndpoint {
  uint16_t family;
  uint16_t port_be;
  uint32_t addr_be;
  uint8_t zero[8];
} RNetEndpoint;

#define RNET_OS_AF_INET 2

// Kept for callers written against a socket library that needs starting; always succeeds here.
int rnet_os_startup(void);
// 1 when the handle is not the invalid value.
int rnet_os_socket_valid(RNetSocket s);
// A new IPv4 UDP socket (close-on-exec), or the invalid handle.
RNetSocket rnet_os_socket_create_dgram(void);
// Closes *s when valid and stores the invalid value; null is tolerated.
void rnet_os_socket_destroy(RNetSocket *s);
// Socket options; each returns 0 on success, non-zero otherwise.
int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag);
int rnet_os_setsockopt_broadcast(RNetSocket s, int flag);
int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes);
// Binds to the endpoint; 0 on success.
int rnet_os_bind(RNetSocket s, const RNetEndpoint *ep);
// The endpoint the socket is bound to (for a port-0 bind: the port it got); 0 on success.
int rnet_os_local_endpoint(RNetSocket s, RNetEndpoint *out);
// Switches the socket to non-blocking mode; 0 on success.
int rnet_os_set_nonblocking(RNetSocket s);
// Receives one datagram: its length, or negative on error. *would_block (when
// given) is cleared, then set to 1 when the error means "nothing waiting".
// The sender is written only when from is given. A datagram longer than size
// is cut to size (its length is then size).
int rnet_os_recvfrom(RNetSocket s, void *buf, size_t size, RNetEndpoint *from, int *would_block);
// Sends one datagram: bytes sent, or negative. Never raises SIGPIPE.
int rnet_os_sendto(RNetSocket s, const void *data, size_t len, const RNetEndpoint *to);
// Has the socket tell, with each datagram, the local address it was sent to;
// 0 on success. For a socket bound to any address on a machine with several.
int rnet_os_set_local_address_info(RNetSocket s);
// As rnet_os_recvfrom, also giving in *local_be the local address (network
// order) the datagram was sent to, the one an answer should leave from (for a
// broadcast, its interface's): 0 when the socket does not tell it.
int rnet_os_recvfrom_local(RNetSocket s, void *buf, size_t size, RNetEndpoint *from, uint32_t *local_be,
                           int *would_block);
// As rnet_os_sendto, with the datagram's source address set to local_be (a
// local address, network order), so an answer leaves from the address the
// peer wrote to; 0 leaves the choice to the route.
int rnet_os_sendto_from(RNetSocket s, const void *data, size_t len, const RNetEndpoint *to, uint32_t local_be);
// -1 for an invalid handle or a polling error, 0 on time-out, 1 when readable,
// hung up or in error. A time-out of 0 or below polls without waiting.
int rnet_os_poll_recv(RNetSocket s, int timeout_ms);
// The same for room to send (a connect that finished counts as writable).
int rnet_os_poll_send(RNetSocket s, int timeout_ms);
// The calling thread's last socket error code (errno).
int rnet_os_last_error(void);

// Milliseconds since 1970-01-01 00:00 UTC.
uint64_t rnet_os_wall_ms(void);
// Monotonic milliseconds.
uint64_t rnet_os_monotonic_ms(void);
// Sleeps at microsecond precision (clock_nanosleep, resumed after signals); 0 returns at once.
void rnet_os_sleep_micros(uint32_t micros);

// The clock seam: every part that waits reads time through the three calls
// above, so a test installs its own clock and a 30-second time-out passes in
// microseconds. A null function keeps the system's own for that call. The seam
// is process-wide; rnet_os_clock_reset restores the system clocks.
typedef struct RNetOsClock {
  void *user;
  uint64_t (*monotonic_ms)(void *user);
  uint64_t (*wall_ms)(void *user);
  void (*sleep_micros)(void *user, uint32_t micros);
} RNetOsClock;
void rnet_os_clock_install(const RNetOsClock *clock);
void rnet_os_clock_reset(void);

// The same seam for readiness waits: with a hook installed, rnet_os_poll_recv
// with a time-out calls it when nothing is waiting yet. A non-zero return
// means the wait is over (the test's clock moved as it pleased) and the socket
// is looked at once more without waiting; 0 leaves this wait to the system.
// Null removes the hook; rnet_os_clock_reset removes it too.
typedef int (*RNetOsWaitReadable)(void *user, RNetSocket s, int timeout_ms);
void rnet_os_wait_readable_install(RNetOsWaitReadable wait, void *user);

// A ready-made manual clock for tests and tools: reads return now_ms; a sleep
// advances it by the slept time (rounded up to whole ms).
typedef struct RNetManualClock {
  uint64_t now_ms;
  uint64_t wall_base_ms;
} RNetManualClock;
void rnet_os_clock_install_manual(RNetManualClock *clock);

// Fills buf from the kernel's random generator (getrandom, resumed on short
// reads and signals). 0 on success; -1 on failure or for null with len > 0; len 0 gives 0.
int rnet_os_random_bytes(void *buf, size_t len);

// Splits "host:port" at the last colon. With a host buffer (size > 0) the host
// part must be shorter than the buffer; an empty host is written "0.0.0.0".
// The port must be a complete decimal number below 65536 (0 is accepted).
// 0 on success, -1 otherwise.
int rnet_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port);
// Fills *out for host and port: null, "" and "0.0.0.0" give the any-address
// without a look-up; a dotted quad converts directly; a name is looked up for
// IPv4/UDP (getaddrinfo). 0 on success, -1 otherwise (out is cleared either way).
int rnet_os_resolve_sockaddr(const char *host, uint16_t port, RNetEndpoint *out);

// Endpoint helpers: same family, port and address (the zero bytes are ignored).
int rnet_os_endpoint_equal(const RNetEndpoint *a, const RNetEndpoint *b);
// Host-order port of an endpoint.
uint16_t rnet_os_endpoint_port(const RNetEndpoint *ep);
// Builds an endpoint from a host-order IPv4 address (e.g. 0x7F000001) and port.
RNetEndpoint rnet_os_endpoint_make(uint32_t addr_host_order, uint16_t port);
// Writes "a.b.c.d:port" into out (cut to size, always terminated); returns out.
char *rnet_os_endpoint_format(const RNetEndpoint *ep, char *out, size_t size);

// Stream sockets (TCP), for the lobby connection and the account endpoints.
// A new non-blocking IPv4 TCP socket (close-on-exec), or the invalid handle.
RNetSocket rnet_os_socket_create_stream(void);
// Starts connecting without waiting: 0 connected, 1 in progress, -1 refused or failed.
int rnet_os_connect_start(RNetSocket s, const RNetEndpoint *to);
// Whether a started connect finished, without waiting: 0 connected, 1 still
// in progress, -1 failed.
int rnet_os_connect_poll(RNetSocket s);
// Sends on a connected stream: bytes taken, or negative with *would_block
// (when given) set to 1 when it only would block. Never raises SIGPIPE.
int rnet_os_stream_send(RNetSocket s, const void *data, size_t len, int *would_block);
// Receives from a stream: bytes, 0 at the end of the stream, or negative with
// *would_block (when given) set to 1 when nothing is waiting.
int rnet_os_stream_recv(RNetSocket s, void *buf, size_t size, int *would_block);
// The descriptor under a handle, for libraries that take one (TLS); -1 when invalid.
int rnet_os_socket_fd(RNetSocket s);

// A stream peer of either family (a lobby URL may name an IPv6 literal): the
// family, the port in host order, the address in network byte order (its
// first 4 bytes for IPv4) and an IPv6 scope (0 for IPv4).
typedef struct RNetStreamAddress {
  uint16_t family;  // RNET_OS_AF_INET or RNET_OS_AF_INET6
  uint16_t port;
  uint8_t addr[16];
  uint32_t scope_id;
} RNetStreamAddress;
#define RNET_OS_AF_INET6 10
// Every address of host for TCP, both families, in the resolver's order of
// preference (a literal of either family without a look-up): the number
// written to out (at most max), 0 when none.
int rnet_os_resolve_stream_any(const char *host, uint16_t port, RNetStreamAddress *out, int max);
// A new non-blocking TCP socket of the family (close-on-exec), or the invalid handle.
RNetSocket rnet_os_socket_create_stream_for(int family);
// rnet_os_connect_start toward an address of either family.
int rnet_os_connect_start_to(RNetSocket s, const RNetStreamAddress *to);
// Ends the sending side of a stream (a FIN); receiving goes on. 0 on success.
int rnet_os_stream_shutdown_send(RNetSocket s);

#ifdef __cplusplus
}
#endif
