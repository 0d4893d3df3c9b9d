/*
 * Lists the machine's IPv4 addresses in ranked order, tests UDP ports by binding them and replaces
 * the port in an endpoint text. Enumeration gathers candidates from the running interfaces, asks
 * the routing table which local address leads outward, and passes both to the normalizer, which
 * filters, sorts, removes repeats and writes the rows. The only state kept between calls is the
 * probe target, which has to be set before the enumeration it should affect.
 */
#include "net/transport/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "net/transport/os_layer.h"

namespace {

// Any address outside this machine's networks makes the kernel pick the
// default route; nothing is ever sent to it.
constexpr uint32_t kRouteProbe = 0xC0000201u;  // 192.0.2.1
// Atomic, so one thread may replace it while another enumerates.
std::atomic<uint32_t> g_route_probe{0};

bool dropped(uint32_t a) { return (a >> 24) == 0 || a >= 0xE0000000u; }

// Primary and class follow from the address, and the name is compared last, so equal addresses
// always end up next to each other. The normalizer relies on that to find repeats.
bool ranks_before(const RNetIpv4Candidate &x, const RNetIpv4Candidate &y) {
  if (x.primary != y.primary) return x.primary > y.primary;
  if (x.klass != y.klass) return x.klass < y.klass;
  if (x.addr != y.addr) return x.addr < y.addr;
  return strcmp(x.name, y.name) < 0;
}

void write_row(RNetIpv4Entry *out, const RNetIpv4Candidate &c) {
  memset(out, 0, sizeof *out);
  snprintf(out->address, sizeof out->address, "%u.%u.%u.%u", c.addr >> 24, (c.addr >> 16) & 255, (c.addr >> 8) & 255,
           c.addr & 255);
  // The last byte stays zero from the memset, which keeps a name of 127 bytes terminated.
  memcpy(out->name, c.name, sizeof out->name - 1);
}

}  // namespace

extern "C" {

uint32_t rnet_ipv4_class(uint32_t a) {
  if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return RNET_IPV4_PRIVATE;
  if ((a >> 22) == (0x64400000u >> 22)) return RNET_IPV4_SHARED;
  if ((a >> 16) == 0xA9FE) return RNET_IPV4_LINK_LOCAL;
  if ((a >> 24) == 127) return RNET_IPV4_LOOPBACK;
  return RNET_IPV4_PUBLIC;
}

int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate *cands, size_t count, uint32_t primary,
                                   RNetIpv4Entry *out, int capacity) {
  // The count limit keeps the number of distinct addresses within the int that is returned.
  if ((!cands && count) || count > 2147483647u || (!out && capacity > 0) || capacity < 0) return -1;
  std::vector<RNetIpv4Candidate> kept;
  try {
    kept.reserve(count);
  } catch (...) {
    return -1;
  }
  for (size_t i = 0; i < count; i++) {
    if (dropped(cands[i].addr)) continue;
    RNetIpv4Candidate c = cands[i];
    // The ranking compares names with strcmp, so a name that fills its array is cut to end in a
    // zero.
    c.name[sizeof c.name - 1] = 0;
    // Whatever the caller put in primary and klass is overwritten; a primary of 0 means unknown
    // and marks no candidate.
    c.primary = (primary != 0 && c.addr == primary) ? 1 : 0;
    c.klass = rnet_ipv4_class(c.addr);
    kept.push_back(c);
  }
  if (kept.size() >= 2) std::stable_sort(kept.begin(), kept.end(), ranks_before);
  int distinct = 0;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i > 0 && kept[i].addr == kept[i - 1].addr) continue;
    // Counting goes on past the capacity, so a caller can learn the size it needs: five distinct
    // addresses with capacity 2 write two rows and return 5.
    if (distinct < capacity) write_row(&out[distinct], kept[i]);
    distinct++;
  }
  return distinct;
}

uint32_t rnet_ipv4_primary_address(uint32_t target) {
  if (!target) target = kRouteProbe;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  to.sin_addr.s_addr = htonl(target);
  uint32_t result = 0;
  // Connecting a datagram socket makes the kernel choose the route and with it the local address,
  // which getsockname then reads back.
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) == 0) result = ntohl(me.sin_addr.s_addr);
  }
  close(fd);
  return result;
}

void rnet_ipv4_set_route_probe_target(uint32_t target) { g_route_probe.store(target); }

int rnet_ipv4_enumerate(RNetIpv4Entry *out, int capacity) {
  if (!out && capacity != 0) return -1;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  std::vector<RNetIpv4Candidate> cands;
  try {
    cands.reserve(16);
    for (ifaddrs *i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      // An interface can be up without being operational, for example with its cable unplugged, so
      // both flags are required.
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
      RNetIpv4Candidate c{};
      c.addr = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
      snprintf(c.name, sizeof c.name, "%s", (i->ifa_name && *i->ifa_name) ? i->ifa_name : "Unnamed interface");
      cands.push_back(c);
    }
  } catch (...) {
    // The list is released on this path too, and the exception must not leave a function with C
    // linkage.
    freeifaddrs(list);
    return -1;
  }
  freeifaddrs(list);
  uint32_t primary = rnet_ipv4_primary_address(g_route_probe.load());
  return rnet_ipv4_normalize_candidates(cands.data(), cands.size(), primary, out, capacity);
}

int rnet_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  RNetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return 0;
  RNetEndpoint ep = rnet_os_endpoint_make(0, uint16_t(port));
  int ok = rnet_os_bind(s, &ep) == 0;
  rnet_os_socket_destroy(&s);
  return ok;
}

int rnet_udp_find_free_port(int start, int tries) {
  if (start < 1 || start > 65535) start = 7777;
  if (tries <= 0) tries = 32;
  // The upper bound is tested before each bind: from 65530 with 32 tries only the six ports up to
  // 65535 are tried.
  for (int i = 0; i < tries && start + i <= 65535; i++)
    if (rnet_udp_port_available(start + i)) return start + i;
  return -1;
}

int rnet_endpoint_set_port(char *text, size_t size, int port) {
  if (!text || size < 4 || port < 1 || port > 65535) return -1;
  char host[64] = "";
  uint16_t old_port = 0;
  // When the parser rejects the text or gives no host, the part before the last colon serves as
  // the host, cut to 63 characters. Empty text, or text that starts with a colon, becomes 0.0.0.0.
  if (!(rnet_os_parse_hostport(text, host, sizeof host, &old_port) == 0 && host[0])) {
    host[0] = 0;
    if (text[0] && text[0] != ':') {
      const char *colon = strrchr(text, ':');
      size_t n = colon ? size_t(colon - text) : strlen(text);
      if (n > 63) n = 63;
      memcpy(host, text, n);
      host[n] = 0;
    }
    if (!host[0]) strcpy(host, "0.0.0.0");
  }
  char result[96];
  int n = snprintf(result, sizeof result, "%s:%d", host, port);
  if (n < 0 || size_t(n) >= size) return -1;
  memcpy(text, result, size_t(n) + 1);
  return 0;
}

}  // extern "C"
