/*
 * Checks whether a host's UDP endpoint answers, one short step per call. Open prepares the socket,
 * a random number and both texts but sends nothing; repeated pump calls read answers first and
 * then send when a probe is due. The number ties an acknowledgement to this probe. Close must
 * follow either final result, since the pump frees nothing.
 */
#include "net/transport/host_probe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/host_port.h"

namespace {
constexpr int kDefaultSends = 6;
constexpr uint64_t kSendGapMs = 400;
}  // namespace

extern "C" {

int rnet_host_probe_open(RNetHostProbe **out, const char *endpoint, int sends) {
  if (!out) return -1;
  *out = nullptr;
  char host[128];
  uint16_t port = 0;
  if (!endpoint || rnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0) return -1;
  RNetEndpoint target;
  if (rnet_os_resolve_sockaddr(host, port, &target) != 0 || target.addr_be == 0) return -1;
  RNetHostProbe *p = static_cast<RNetHostProbe *>(calloc(1, sizeof(RNetHostProbe)));
  if (!p) return -1;
  p->sock = rnet_os_socket_create_dgram();
  RNetEndpoint any = rnet_os_endpoint_make(0, 0);
  if (!rnet_os_socket_valid(p->sock) || rnet_os_set_nonblocking(p->sock) != 0 || rnet_os_bind(p->sock, &any) != 0) {
    rnet_os_socket_destroy(&p->sock);
    free(p);
    return -1;
  }
  p->target = target;
  uint32_t nonce = 0;
  // Without random bytes the probe goes on with number 0; the sender check in the pump still
  // applies.
  if (rnet_os_random_bytes(&nonce, sizeof nonce) != 0) nonce = 0;
  p->probe_len = size_t(snprintf(p->probe, sizeof p->probe, RNET_HOST_PROBE_MAGIC "%u", nonce));
  p->ack_len = size_t(snprintf(p->ack, sizeof p->ack, RNET_HOST_PROBE_ACK "%u", nonce));
  p->sends_allowed = sends > 0 ? sends : kDefaultSends;
  p->next_send_ms = rnet_os_monotonic_ms();
  *out = p;
  return 0;
}

int rnet_host_probe_pump(RNetHostProbe *p) {
  if (!p) return -1;
  // Reading before the clock check lets an answer already queued count even when the sends are
  // used up.
  for (;;) {
    char buf[256];
    RNetEndpoint from;
    int wb = 0;
    int n = rnet_os_recvfrom(p->sock, buf, sizeof buf, &from, &wb);
    if (n < 0) break;
    // Only the probed endpoint's own answer counts.
    if (size_t(n) == p->ack_len && memcmp(buf, p->ack, p->ack_len) == 0 && rnet_os_endpoint_equal(&from, &p->target))
      return 1;
  }
  uint64_t now = rnet_os_monotonic_ms();
  if (now < p->next_send_ms) return 0;
  // Comes after the due check, so the last send also gets its 400 ms: 6 sends go out from 0 to
  // 2000 ms, and failure is returned at 2400 ms at the earliest.
  if (p->sends >= p->sends_allowed) return -1;
  rnet_os_sendto(p->sock, p->probe, p->probe_len, &p->target);
  p->sends++;
  p->next_send_ms = now + kSendGapMs;
  return 0;
}

void rnet_host_probe_close(RNetHostProbe **probe) {
  if (!probe || !*probe) return;
  rnet_os_socket_destroy(&(*probe)->sock);
  free(*probe);
  *probe = nullptr;
}

}  // extern "C"
