/*
 * Finds free UDP ports by trying to bind them, and reads or rewrites the port in "host:port"
 * texts. The searches all go through launcher_udp_port_available, and hosts and guests draw from
 * separate ranges so that two launchers on one machine do not compete. A result holds only for the
 * moment of the test, as the probe socket is closed before the caller binds its own.
 */
#include "launcher/platform/launcher_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kDefaultPort = 7777;
// Covers 7778 to 7778 + 32 - 1 = 7809.
constexpr int32_t kGuestFirst = 7778, kGuestCount = 32;

bool port_valid(int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace

extern "C" {

int32_t launcher_udp_port_available(int32_t port) {
  if (!port_valid(port)) return 0;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // No address reuse option is set, so a port that another socket holds makes the bind fail.
  const bool ok = bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok ? 1 : 0;
}

int32_t launcher_udp_find_free_port(int32_t start, int32_t count) {
  if (count <= 0) count = 32;
  if (!port_valid(start)) start = kDefaultPort;
  // Near the top the range is cut short: a start of 65530 with count 32 tests six ports.
  for (int32_t i = 0; i < count && start + i <= 65535; ++i)
    if (launcher_udp_port_available(start + i)) return start + i;
  return -1;
}

int32_t launcher_udp_find_free_host_port(int32_t start, int32_t count) {
  if (count <= 0) count = 32;
  if (!port_valid(start)) start = kDefaultPort;
  int32_t tried = 0;
  for (int32_t p = start; tried < count && p <= 65535; ++p) {
    // A guest on this machine takes its port when it joins, before the
    // host's match binds its own: the two must never draw from one range.
    if (p >= kGuestFirst && p < kGuestFirst + kGuestCount) {
      // Set to the last guest port, because the loop's own ++p then moves on to 7810.
      p = kGuestFirst + kGuestCount - 1;
      continue;
    }
    ++tried;
    if (launcher_udp_port_available(p)) return p;
  }
  return -1;
}

int32_t launcher_udp_prepare_guest_bind(char *out, size_t size) {
  int32_t port = -1;
  for (int32_t p = kGuestFirst; p < kGuestFirst + kGuestCount; ++p)
    if (launcher_udp_port_available(p)) {
      port = p;
      break;
    }
  if (port < 0 || !out || size < 16) return -1;
  const int n = std::snprintf(out, size, "0.0.0.0:%d", port);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

int32_t launcher_endpoint_port(const char *endpoint) {
  if (!endpoint || !endpoint[0]) return kDefaultPort;
  const char *colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return kDefaultPort;
  // Only the digits at the start count; a sign or a blank is no port.
  long v = 0;
  const char *p = colon + 1;
  if (*p < '0' || *p > '9') return kDefaultPort;
  // Stopping once v passes 65535 keeps a long run of digits from overflowing. "host:7800abc" gives
  // 7800, while "host:70000" and "host:0" fall back to 7777.
  for (; *p >= '0' && *p <= '9' && v <= 65535; ++p) v = v * 10 + (*p - '0');
  return port_valid(static_cast<int32_t>(v)) && v <= 65535 ? static_cast<int32_t>(v) : kDefaultPort;
}

int32_t launcher_endpoint_set_port(char *endpoint, size_t size, int32_t port) {
  if (size < 4 || !endpoint || !port_valid(port)) return -1;
  char host[64];
  // The scan is bounded by size, so a text that fills its buffer without a terminator is not read
  // past the end.
  const size_t len = strnlen(endpoint, size);
  const char *colon = nullptr;
  for (size_t i = 0; i < len; ++i)
    if (endpoint[i] == ':') colon = endpoint + i;
  size_t host_len = colon ? static_cast<size_t>(colon - endpoint) : len;
  if (host_len > sizeof host - 1) host_len = sizeof host - 1;
  // The host is copied out first because the endpoint buffer is about to be overwritten with the
  // new text. "box:7000" with port 7810 becomes "box:7810".
  std::memcpy(host, endpoint, host_len);
  host[host_len] = 0;
  if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
  const int n = std::snprintf(endpoint, size, "%s:%d", host, port);
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

}  // extern "C"
