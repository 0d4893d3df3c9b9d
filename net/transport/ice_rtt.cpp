/*
 * Measures a round trip over an ICE agent it owns, driven by a pump the owner calls repeatedly.
 * Each pump first lets the agent emit its signals, then may restart it over the relay, and once
 * connected answers pings, takes samples from replies and sends the next ping. A reply echoes the
 * ping's time unchanged, so the two sides' clocks never need to agree.
 */
#include "net/transport/ice_rtt.h"

#include <stdlib.h>
#include <string.h>

#include "net/transport/ice_ping_text.h"
#include "net/transport/os_layer.h"

namespace {

const char kHead[] = "RNETIR2";
constexpr uint64_t kPingEveryMs = 250;
constexpr uint64_t kRelayAfterMs = 3500;

void set_path(RNetIceRtt *r, const char *text) {
  size_t n = strnlen(text, 15);
  memcpy(r->path, text, n);
  r->path[n] = 0;
}

void send_probe(RNetIceRtt *r, char kind, uint64_t time_ms, uint32_t hold_ms) {
  char text[RNET_PING_TEXT_MAX + 1];
  int n = rnet_ping_text_make(text, sizeof text, kHead, kind, time_ms, hold_ms);
  if (n >= 1 && n <= RNET_PING_TEXT_MAX) rnet_ice_agent_send(r->agent, reinterpret_cast<const uint8_t *>(text), n);
}

}  // namespace

extern "C" {

int rnet_ice_rtt_open(RNetIceRtt **rtt, const RNetIceConfig *config, RNetIceEmitFn emit, void *user) {
  if (!rtt || !config) return -1;
  auto *r = static_cast<RNetIceRtt *>(calloc(1, sizeof(RNetIceRtt)));
  if (!r) return -1;
  r->emit = emit;
  r->user = user;
  r->pinger = config->offerer ? 1u : 0u;
  r->best_ms = -1;
  set_path(r, "pending");
  r->agent = rnet_ice_agent_create(config, emit, user);
  // On failure nothing is written to *rtt; destroy accepts the null agent of a failed create.
  if (!r->agent || rnet_ice_agent_start_gathering(r->agent) != 0) {
    rnet_ice_agent_destroy(r->agent);
    free(r);
    return -1;
  }
  r->start_ms = rnet_os_monotonic_ms();
  *rtt = r;
  return 0;
}

void rnet_ice_rtt_close(RNetIceRtt **rtt) {
  if (!rtt || !*rtt) return;
  rnet_ice_agent_destroy((*rtt)->agent);
  free(*rtt);
  *rtt = nullptr;
}

void rnet_ice_rtt_push_signal(RNetIceRtt *r, const RNetIceSignal *signal) {
  if (r && signal) rnet_ice_agent_push_signal(r->agent, signal);
}

void rnet_ice_rtt_pump(RNetIceRtt *r) {
  if (!r || !r->agent) return;
  rnet_ice_agent_poll(r->agent);
  uint32_t state = rnet_ice_agent_state(r->agent);
  uint64_t now = rnet_os_monotonic_ms();
  // Only states up to connecting qualify, so a connected or failed agent is not restarted here.
  if (!r->relay_tried && !rnet_ice_agent_is_force_relay(r->agent) && rnet_ice_agent_has_turn(r->agent) &&
      state <= RNET_ICE_CONNECTING && now - r->start_ms >= kRelayAfterMs) {
    if (rnet_ice_agent_restart_force_relay(r->agent) == 0) {
      r->start_ms = now;
      r->best_ms = -1;
      r->samples = 0;
      set_path(r, "pending");
    }
    // Set even when the restart was refused, so it is tried once and not on every pump.
    r->relay_tried = 1;
    // The restart may have changed the agent, so its signals go out now and the state is read
    // again for the branches below.
    rnet_ice_agent_poll(r->agent);
    state = rnet_ice_agent_state(r->agent);
  }
  if (state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED) {
    char type[16];
    rnet_ice_agent_selected_info(r->agent, type, sizeof type, nullptr, 0, nullptr, 0);
    if (type[0]) set_path(r, type);
    uint8_t buf[63];
    int len = 0;
    // Arrival is when the datagram came in, not when this loop reads it, so time spent waiting in
    // the queue stays out of the sample.
    uint64_t arrival = 0;
    while (rnet_ice_agent_recv_at(r->agent, buf, sizeof buf, &len, &arrival) == 0) {
      RNetPingText t;
      if (!rnet_ping_text_parse(buf, len, kHead, &t)) continue;
      if (t.kind == 'Q') {
        uint32_t sample = 0;
        if (!rnet_ping_text_sample(&t, arrival, &sample)) continue;
        if (r->best_ms < 0 || uint32_t(r->best_ms) > sample) r->best_ms = int32_t(sample);
        r->samples++;
      } else if (t.kind == 'P') {
        uint64_t at = rnet_os_monotonic_ms();
        // The wait for this pump is reported as the hold: arrived at 500 and answered at 512 gives
        // 12, which the pinger subtracts.
        send_probe(r, 'Q', t.time_ms, at > arrival ? uint32_t(at - arrival) : 0u);
      }
    }
    if (r->pinger && now >= r->next_ping_ms) {
      send_probe(r, 'P', now, 0);
      // Counted from now, so a long gap between pumps is followed by one ping, not a burst.
      r->next_ping_ms = now + kPingEveryMs;
    }
  } else if (state == RNET_ICE_FAILED) {
    // Only the path text changes; the best time and sample count stay readable.
    set_path(r, "failed");
  }
}

uint32_t rnet_ice_rtt_state(const RNetIceRtt *r) { return r && r->agent ? rnet_ice_agent_state(r->agent) : 0; }
int32_t rnet_ice_rtt_ms(const RNetIceRtt *r) { return r ? r->best_ms : -1; }
uint32_t rnet_ice_rtt_samples(const RNetIceRtt *r) { return r ? r->samples : 0; }

void rnet_ice_rtt_selected_path(const RNetIceRtt *r, char *out, size_t size) {
  if (!out || size == 0) return;
  const char *t = !r ? "none" : r->path[0] ? r->path : "pending";
  size_t n = strnlen(t, size - 1);
  memcpy(out, t, n);
  out[n] = 0;
}

}  // extern "C"
