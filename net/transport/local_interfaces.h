// Where this machine can be reached: its usable IPv4 addresses with their
// interface names, ranked so the address the system routes to the internet
// comes first; a free UDP port search and probe; and the port rewrite of an
// endpoint text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Output row: dotted quad, then the interface name (UTF-8).
typedef struct RNetIpv4Entry {
  char address[16];
  char name[128];
} RNetIpv4Entry;

// Working record of the ranking.
typedef struct RNetIpv4Candidate {
  uint32_t addr;  // host order
  char name[128];
  uint32_t primary;
  uint32_t klass;  // filled by the ranking
} RNetIpv4Candidate;

// Address classes in ranking order.
enum {
  RNET_IPV4_PRIVATE = 0,
  RNET_IPV4_SHARED = 1,  // 100.64.0.0/10
  RNET_IPV4_PUBLIC = 2,
  RNET_IPV4_LINK_LOCAL = 3,
  RNET_IPV4_LOOPBACK = 4,
};

// Class of a host-order address.
uint32_t rnet_ipv4_class(uint32_t addr);
// Distinct usable addresses of the up interfaces (may exceed capacity; only
// capacity rows are written), or -1. A null array with a capacity gives -1.
int rnet_ipv4_enumerate(RNetIpv4Entry *out, int capacity);
// Filters (0.0.0.0/8, 224.0.0.0 and above), ranks (primary, class, address,
// name), de-duplicates and writes rows; the distinct count or -1 for bad arguments.
int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate *cands, size_t count, uint32_t primary,
                                   RNetIpv4Entry *out, int capacity);
// The local address the system picks toward target (a UDP connect, nothing is
// sent), host order; 0 when it cannot tell. Target 0 uses the built-in public address.
uint32_t rnet_ipv4_primary_address(uint32_t target_host_order);
// Replaces the target the enumeration's primary look-up connects toward (0 restores the built-in one).
void rnet_ipv4_set_route_probe_target(uint32_t target_host_order);

// 1 when a UDP socket binds 0.0.0.0:port (closed at once), else 0; ports outside 1..65535 give 0.
int rnet_udp_port_available(int port);
// First port from start (7777 when outside 1..65535) that binds, at most tries
// ports (32 when <= 0) and never past 65535; -1 when none binds.
int rnet_udp_find_free_port(int start, int tries);
// Rewrites "host:port" in place with the new port; 0 when it fits, else -1.
int rnet_endpoint_set_port(char *text, size_t size, int port);

#ifdef __cplusplus
}
#endif
