/*
 * Runs one of three modes per update: off, hosting or guest. A host gets a port opening, pumps it
 * and sends its endpoint to the lobby when that differs from the last one sent; a guest probes the
 * endpoint it is given, reports the result and repeats after a pause. Both modes share one record,
 * so each first drops what the other left behind. Progress depends on repeated updates, with the
 * retry times kept in the record as monotonic milliseconds.
 */
#include "net/transport/host_relay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/router_messages.h"

static_assert(sizeof(RNetHostPortStatus) == 320, "the port status is a fixed 320-byte record");

namespace {

constexpr uint64_t kPortRetryMs = 5000;
// A working path is probed again after 45 seconds, a failed one after 20, counted from the end of
// the probe.
constexpr uint64_t kProbeAgainDirectMs = 45000;
constexpr uint64_t kProbeAgainFailMs = 20000;
constexpr int kProbeSends = 6;

// Copies text cut to the output size, always terminated.
void copy_text(char *out, size_t size, const char *text) {
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

// JSON string escaping for texts put into the lobby messages; control
// characters other than tab, CR and LF are dropped. Cut to the output size.
void json_escape(const char *src, char *out, size_t size) {
  size_t at = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p && at + 1 < size; p++) {
    char esc = *p == '"' ? '"' : *p == '\\' ? '\\' : *p == '\t' ? 't' : *p == '\n' ? 'n' : *p == '\r' ? 'r' : 0;
    if (esc) {
      // The pair needs two places besides the terminator; with fewer, the text ends here rather
      // than with a lone backslash.
      if (at + 2 >= size) break;
      out[at++] = '\\';
      out[at++] = esc;
    } else if (*p >= 0x20) {
      out[at++] = char(*p);
    }
  }
  out[at] = '\0';
}

// Emptying probed makes the next endpoint count as new, so update_guest probes it at once.
void clear_guest(RNetHostRelay *r) {
  rnet_host_probe_close(&r->probe);
  r->status.probe_running = 0;
  r->status.probed[0] = '\0';
  r->status.path[0] = '\0';
  r->next_probe_ms = 0;
}

// A guest probes only what the host can have announced: an IPv4 address and
// port. A name would make the frame loop wait on a look-up the server chose.
bool probe_target_ok(const char *endpoint) {
  char host[48];
  uint16_t port = 0;
  return rnet_os_parse_hostport(endpoint, host, sizeof host, &port) == 0 && port != 0 && rnet_hr_is_ipv4(host);
}

// An endpoint that cannot be probed causes no report; it is only tried again 20 seconds later.
void open_probe(RNetHostRelay *r) {
  uint64_t now = rnet_os_monotonic_ms();
  if (!probe_target_ok(r->status.probed) || rnet_host_probe_open(&r->probe, r->status.probed, kProbeSends) != 0) {
    r->next_probe_ms = now + kProbeAgainFailMs;
    return;
  }
  r->status.probe_running = 1;
}

void update_host(RNetHostRelay *r, const RNetHostRelayConfig *cfg) {
  r->status.role = RNET_RELAY_HOSTING;
  clear_guest(r);
  if (!r->port) {
    uint64_t now = rnet_os_monotonic_ms();
    if (now < r->port_retry_ms) return;
    if (rnet_host_port_open(r, cfg->port, cfg->stun_endpoint, 1) != 0) {
      r->port_retry_ms = now + kPortRetryMs;
      // Clears the previous opening's endpoint and done flag, which would otherwise still show
      // while no port is held.
      memset(&r->status.host, 0, sizeof r->status.host);
      snprintf(r->status.host.message, sizeof r->status.host.message, "UDP port %u is in use; retrying.",
               unsigned(cfg->port));
      return;
    }
  }
  rnet_host_port_pump(r->port);
  rnet_host_port_status(r->port, &r->status.host);
  const RNetHostPortStatus &st = r->status.host;
  if (!st.done || !st.endpoint[0] || strcmp(st.endpoint, r->status.announced) == 0 || !cfg->send_json) return;
  char escaped[128], json[200];  // an escaped endpoint of 63 characters fits
  json_escape(st.endpoint, escaped, sizeof escaped);
  // 63 characters escape to at most 126 and the fixed JSON text takes 45, so 172 bytes with the
  // terminator fit in 200.
  snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
  // announced changes only after a successful send, so a failed one is tried again on the next
  // update.
  if (cfg->send_json(json, cfg->user) == 0) copy_text(r->status.announced, sizeof r->status.announced, st.endpoint);
}

void update_guest(RNetHostRelay *r, const RNetHostRelayConfig *cfg) {
  r->status.role = RNET_RELAY_GUEST;
  // No longer the host: the mapping points at a port nobody answers.
  rnet_host_port_unmap_release(r);
  // Hosting again later must announce even an unchanged endpoint.
  r->status.announced[0] = '\0';
  const char *ep = cfg->host_endpoint ? cfg->host_endpoint : "";
  if (!ep[0]) return clear_guest(r);
  // probed holds at most 63 characters, so only those are compared; a longer endpoint would
  // otherwise look new on every frame and restart its probe.
  if (strncmp(ep, r->status.probed, sizeof r->status.probed - 1) != 0) {
    rnet_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    r->status.path[0] = '\0';
    copy_text(r->status.probed, sizeof r->status.probed, ep);
    return open_probe(r);
  }
  if (!r->probe) {
    if (rnet_os_monotonic_ms() >= r->next_probe_ms) open_probe(r);
    return;
  }
  int res = rnet_host_probe_pump(r->probe);
  if (res == 0) return;
  rnet_host_probe_close(&r->probe);
  r->status.probe_running = 0;
  const char *path = res > 0 ? "direct" : "fail";
  char json[64];
  snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  // Only a report that was sent is recorded in path. An unsent one is not repeated by itself; the
  // next probe produces a new one.
  if (cfg->send_json && cfg->send_json(json, cfg->user) == 0) {
    copy_text(r->status.path, sizeof r->status.path, path);
    r->status.path_reports++;
  }
  r->next_probe_ms = rnet_os_monotonic_ms() + (res > 0 ? kProbeAgainDirectMs : kProbeAgainFailMs);
}

}  // namespace

extern "C" {

RNetHostRelay *rnet_host_relay_create(void) {
  return static_cast<RNetHostRelay *>(calloc(1, sizeof(RNetHostRelay)));
}

void rnet_host_relay_update(RNetHostRelay *r, const RNetHostRelayConfig *cfg) {
  if (!r || !cfg) return;
  if (!cfg->enabled) {
    // Turned off: the mapping goes now rather than lingering for its lease.
    rnet_host_port_unmap_release(r);
    clear_guest(r);
    r->status.role = RNET_RELAY_OFF;
    return;
  }
  if (cfg->hosting) update_host(r, cfg);
  else update_guest(r, cfg);
}

void rnet_host_relay_status(const RNetHostRelay *r, RNetHostRelayStatus *out) {
  if (!out) return;
  if (r) *out = r->status;
  else memset(out, 0, sizeof *out);
}

void rnet_host_relay_release_port(RNetHostRelay *r) {
  if (!r) return;
  rnet_host_port_release(&r->port);
  rnet_host_probe_close(&r->probe);
  r->status.probe_running = 0;
}

void rnet_host_relay_path_cleared(RNetHostRelay *r) {
  if (!r || r->status.role != RNET_RELAY_GUEST || r->probe || !r->status.path[0]) return;
  r->status.path[0] = '\0';
  // A zero time lets the next guest update probe at once instead of waiting out the 45 or 20
  // seconds.
  r->next_probe_ms = 0;
}

void rnet_host_relay_leave(RNetHostRelay *r) {
  if (!r) return;
  rnet_host_port_unmap_release(r);
  rnet_host_probe_close(&r->probe);
  r->port_retry_ms = 0;
  r->next_probe_ms = 0;
  // Zeroing the record also turns the role off, because RNET_RELAY_OFF is 0.
  memset(&r->status, 0, sizeof r->status);
}

void rnet_host_relay_destroy(RNetHostRelay **r) {
  if (!r || !*r) return;
  rnet_host_relay_leave(*r);
  free(*r);
  *r = nullptr;
}

int rnet_host_port_open(RNetHostRelay *r, uint16_t port, const char *stun_endpoint, int router_allowed) {
  if (!r) return -1;
  // The relay holds at most one opening; an earlier one is freed without removing its router
  // mapping.
  rnet_host_port_release(&r->port);
  return rnet_host_port_create(&r->port, port, stun_endpoint, router_allowed);
}

void rnet_host_port_unmap_release(RNetHostRelay *r) {
  if (r) rnet_host_port_unmap(&r->port);
}

}  // extern "C"
