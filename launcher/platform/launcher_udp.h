// The launcher's UDP port tests and endpoint texts: whether a port can be
// bound, the first free port of a range, a guest's bind endpoint in
// 7778..7809, and the port of a "host:port" text. Each test binds a real
// IPv4 socket on the wildcard address and closes it at once.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// 1 when a UDP socket binds 0.0.0.0:port (1..65535), else 0.
int32_t launcher_udp_port_available(int32_t port);
// The first free port of start, start + 1, ... (at most `count`, never past
// 65535); a count of 0 or less means 32, a start outside 1..65535 means 7777. -1 when none.
int32_t launcher_udp_find_free_port(int32_t start, int32_t count);
// The same for an online room's host, passing over the guests' ports
// 7778..7809 (without counting them): with 7777 taken the host takes 7810.
int32_t launcher_udp_find_free_host_port(int32_t start, int32_t count);
// Writes "0.0.0.0:<port>" with the first free port of 7778..7809; -1 when none
// is free, the buffer is null or shorter than 16 bytes, or the text did not fit.
int32_t launcher_udp_prepare_guest_bind(char *out, size_t size);
// The decimal port after the last ':' when it lies in 1..65535, else 7777.
int32_t launcher_endpoint_port(const char *endpoint);
// Rewrites the text as "<host>:<port>" (host: before the last ':', or the
// whole text, cut to 63 bytes; empty becomes "0.0.0.0"). -1 (text kept) for
// a size below 4, a null text or a port outside 1..65535; -1 with the cut text
// when it did not fit; else 0.
int32_t launcher_endpoint_set_port(char *endpoint, size_t size, int32_t port);

}  // extern "C"
