/*
 * Keeps one ICE agent per listed peer and drives them from a repeated update call, as host (mode
 * 1) or guest (mode 2). Outgoing signals leave through a callback; incoming ones go to the peer's
 * agent, or wait in a hold until an update creates that peer. An attempt number travels with each
 * signal so that both ends discard leftovers of an earlier try. Once an agent completes, it is
 * frozen and pinged for its round trip, and the guest reports the path. A completed agent can then
 * be taken out of the hub by its new owner.
 */
#include "net/transport/host_ice.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/ice_ping_text.h"
#include "net/transport/os_layer.h"

#ifndef TINDRAL_STUN_DEFAULT_HOST
#define TINDRAL_STUN_DEFAULT_HOST "stun.invalid"
#endif

namespace {

const char kCheckHead[] = "RNETHP1";
constexpr uint64_t kFailAfterMs = 25001;
constexpr uint64_t kRetryAfterMs = 20000;
constexpr uint64_t kReportEveryMs = 45000;
constexpr uint64_t kPingEveryMs = 1000;
constexpr uint64_t kHoldMaxAgeMs = 30000;

// Truncates to size - 1 characters and always terminates; null copies as an empty string. The size
// must be at least 1.
void copy_text(char *dst, size_t size, const char *src) {
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

void clear_peer(RNetHostIcePeer *p) {
  rnet_ice_agent_destroy(p->agent);
  memset(p, 0, sizeof *p);
}

void clear_all(RNetHostIce *hub) {
  for (auto &p : hub->peers) clear_peer(&p);
  rnet_sig_hold_clear(&hub->held);
}

// The agent's callback. Its user pointer is the peer slot itself, so the slot must stay in place
// while the agent can still emit.
void emit(const RNetIceSignal *sig, void *user) {
  auto *p = static_cast<RNetHostIcePeer *>(user);
  if (!p || !p->hub || !sig) return;
  if (sig->type != 1 && sig->type != 3 && sig->type != 5) return;
  // Attempt 0 means a host that has not yet seen the guest's description, so there is no number to
  // label a signal with.
  if (p->attempt == 0 || !p->hub->send_signal) return;
  // Local types 1, 3 and 5 go out as lobby types 131, 133 and 135.
  p->hub->send_signal(p->player_id, int(sig->type) + 130, int(p->attempt), sig->text, p->hub->user);
}

// A fresh STUN-only agent for the peer; -1 (and no agent) on failure.
int build_agent(RNetHostIce *hub, RNetHostIcePeer *p) {
  rnet_ice_agent_destroy(p->agent);
  p->agent = nullptr;
  RNetIceConfig c{};
  // Three cases: no host configured uses the default, a configured host uses its port or 3478, and
  // a host configured as empty leaves the field null.
  if (!hub->stun_configured) {
    c.stun_host = TINDRAL_STUN_DEFAULT_HOST;
    c.stun_port = 19302;
  } else if (hub->stun_host[0]) {
    c.stun_host = hub->stun_host;
    c.stun_port = hub->stun_port ? hub->stun_port : 3478;
  }
  c.bind_address = hub->bind_address[0] ? hub->bind_address : nullptr;
  c.offerer = hub->mode == 2 ? 1 : 0;
  RNetIceAgent *a = rnet_ice_agent_create(&c, emit, p);
  if (!a) return -1;
  p->agent = a;
  p->built_ms = rnet_os_monotonic_ms();
  // -1 marks "no sample yet". The zeroed times and empty path let the new agent ping at once and
  // report its own outcome.
  p->rtt_ms = -1;
  p->next_ping_ms = 0;
  p->path[0] = 0;
  p->next_report_ms = 0;
  p->retry_ms = 0;
  if (rnet_ice_agent_start_gathering(a) != 0) {
    rnet_ice_agent_destroy(a);
    p->agent = nullptr;
    return -1;
  }
  return 0;
}

void apply_signal(RNetHostIce *hub, RNetHostIcePeer *p, const RNetIceSignal *sig) {
  if (!p->agent) return;
  // On the host a description with an unfamiliar number starts a new attempt. At attempt 1, a
  // description flagged 2 rebuilds the agent and moves to 2; a later signal flagged 1 is then
  // dropped. The test is "different", not "higher", because numbers wrap from 255 to 1. The first
  // description (attempt 0) uses the agent already built.
  if (hub->mode == 1 && sig->type == 2) {
    if (sig->flag == 0 || sig->flag == p->attempt) return;
    if (p->attempt != 0 && build_agent(hub, p) != 0) return;  // the guest started a new attempt
    p->attempt = sig->flag;
  } else if (sig->flag != p->attempt) {
    return;
  }
  // An update freezes a completed agent, so late signals of the same attempt end here.
  if (rnet_ice_agent_is_frozen(p->agent)) return;
  rnet_ice_agent_push_signal(p->agent, sig);
}

// Only the first RNET_HOST_ICE_ID_BYTES - 1 characters count; ids that differ after that are the
// same peer.
RNetHostIcePeer *find_peer(RNetHostIce *hub, const char *id) {
  for (auto &p : hub->peers)
    if (p.in_use && strncmp(p.player_id, id, RNET_HOST_ICE_ID_BYTES - 1) == 0) return &p;
  return nullptr;
}

const RNetHostIcePeer *find_peer(const RNetHostIce *hub, const char *id) {
  return find_peer(const_cast<RNetHostIce *>(hub), id);
}

void send_check(RNetHostIcePeer *p, char kind, uint64_t time_ms, uint32_t hold_ms) {
  char text[RNET_PING_TEXT_MAX + 1];
  int n = rnet_ping_text_make(text, sizeof text, kCheckHead, kind, time_ms, hold_ms);
  if (n > 0) rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t *>(text), n);
}

void drain_checks(RNetHostIcePeer *p) {
  uint8_t buf[63];
  int len = 0;
  uint64_t arrival = 0;
  while (rnet_ice_agent_recv_at(p->agent, buf, sizeof buf, &len, &arrival) == 0) {
    RNetPingText t;
    if (!rnet_ping_text_parse(buf, len, kCheckHead, &t)) continue;
    if (t.kind == 'P') {
      uint64_t now = rnet_os_monotonic_ms();
      // The reply echoes the sender's time and adds how long the ping waited here: arrived at
      // 5000, answered at 5012, hold 12. The comparison keeps the unsigned difference from
      // wrapping.
      send_check(p, 'Q', t.time_ms, now > arrival ? uint32_t(now - arrival) : 0u);
    } else if (t.kind == 'Q') {
      uint32_t sample = 0;
      if (!rnet_ping_text_sample(&t, arrival, &sample)) continue;
      // The first sample is taken whole, later ones weigh a quarter, and the 2 rounds to nearest:
      // 40 followed by 60 gives 182 / 4 = 45.
      if (p->rtt_ms < 0)
        p->rtt_ms = int32_t(sample);
      else
        p->rtt_ms = int32_t((3u * uint32_t(p->rtt_ms) + sample + 2u) / 4u);
    }
  }
}

int send_report(RNetHostIce *hub, const char *path, const char *ice) {
  if (!hub->send_json) return -1;
  char json[96];
  if (ice)
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
  else
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  return hub->send_json(json, hub->user);
}

// Reports the guest's outcome and restarts failed attempts. Success is reported at once and then
// every 45 s; an unsent report leaves the timer alone, so the next update tries again.
void guest_step(RNetHostIce *hub, RNetHostIcePeer *p, uint32_t state, uint64_t now) {
  if (state == RNET_ICE_COMPLETED) {
    if (strcmp(p->path, "direct") == 0 && now < p->next_report_ms) return;
    char type[16];
    rnet_ice_agent_selected_info(p->agent, type, sizeof type, nullptr, 0, nullptr, 0);
    // Any other candidate type, or none, is reported as direct without the "ice" field.
    bool full = type[0] && (strcmp(type, "host") == 0 || strcmp(type, "srflx") == 0 || strcmp(type, "prflx") == 0);
    if (hub->send_json && send_report(hub, "direct", full ? type : nullptr) == 0) {
      copy_text(hub->last_path, sizeof hub->last_path, "direct");
      copy_text(p->path, sizeof p->path, "direct");
      hub->reports++;
      p->next_report_ms = now + kReportEveryMs;
    }
    return;
  }
  bool failed = state == RNET_ICE_FAILED || now - p->built_ms >= kFailAfterMs;
  if (!failed) return;
  // A zero retry time marks the first pass after a failure: report it and start the wait, even if
  // the report could not be sent. An agent built at 0 that times out at 25,001 is rebuilt from
  // 45,001 on.
  if (p->retry_ms == 0) {
    if (strcmp(p->path, "fail") != 0 && hub->send_json && send_report(hub, "fail", nullptr) == 0) {
      copy_text(hub->last_path, sizeof hub->last_path, "fail");
      copy_text(p->path, sizeof p->path, "fail");
      hub->reports++;
    }
    p->retry_ms = now + kRetryAfterMs;
  } else if (now >= p->retry_ms) {
    // The number moves first: the offerer's description goes out while the
    // agent is built, and must carry the new attempt for the host to rebuild.
    uint32_t previous = p->attempt;
    // Runs from 1 to 255 and back to 1: the number must fit the signal's one-byte flag, and 0
    // means no attempt.
    p->attempt = previous >= 255 ? 1u : previous + 1u;
    if (build_agent(hub, p) != 0) p->attempt = previous;
  }
}

// Both id and seat must match, so a player who changes seat is dropped and added afresh in the
// same update. A guest also drops its peer when its own seat changes.
bool listed(const RNetHostIce *hub, const RNetHostIceConfig *cfg, const RNetHostIcePeer *p) {
  if (hub->mode == 2 && cfg->local_seat != p->local_seat) return false;
  int n = cfg->peer_count < 0 ? 0 : cfg->peer_count;
  for (int i = 0; i < n; i++) {
    const RNetHostIcePeerEntry &e = cfg->peers[i];
    if (!e.player_id || e.seat != p->seat) continue;
    if (strncmp(e.player_id, p->player_id, RNET_HOST_ICE_ID_BYTES - 1) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int rnet_host_ice_available(void) { return 1; }

// The zeroed hub has mode 0, in which signals are refused until the first enabled update.
RNetHostIce *rnet_host_ice_create(void) { return static_cast<RNetHostIce *>(calloc(1, sizeof(RNetHostIce))); }

void rnet_host_ice_destroy(RNetHostIce **hub) {
  if (!hub || !*hub) return;
  clear_all(*hub);
  free(*hub);
  *hub = nullptr;
}

// For an agent taken out by rnet_host_ice_take_completed, which the hub no longer destroys itself.
void rnet_host_ice_destroy_agent(RNetIceAgent *agent) { rnet_ice_agent_destroy(agent); }

// Wider than what the push accepts: 132, 134 and 136 count as ours but are rejected there.
int rnet_host_ice_sig_is_ours(int lobby_type) { return lobby_type >= 131 && lobby_type <= 136; }

// A return of 0 means delivered or held, not necessarily used: the agent's side may still drop a
// signal with a stale attempt number.
int rnet_host_ice_push_signal(RNetHostIce *hub, const char *sender_id, int sender_seat, int lobby_type, int flag,
                              const char *text) {
  if (!hub) return -1;
  bool ok = sender_id && sender_id[0] && hub->mode != 0 && sender_seat >= 0 &&
            (lobby_type == 131 || lobby_type == 133 || lobby_type == 135) && flag >= 0 && flag < 256;
  // A guest listens to its host only.
  if (ok && hub->mode == 2 && strncmp(sender_id, hub->host_player_id, RNET_HOST_ICE_ID_BYTES - 1) != 0) ok = false;
  if (!ok) {
    hub->rejected++;
    return -1;
  }
  RNetIceSignal sig;
  memset(&sig, 0, sizeof sig);
  // The sender's local types 1 and 3 become their remote counterparts 2 and 4 here; 5 stays 5.
  sig.type = lobby_type == 131 ? 2u : lobby_type == 133 ? 4u : 5u;
  sig.flag = uint8_t(flag);
  sig.route = 255;
  copy_text(sig.text, sizeof sig.text, text);
  RNetHostIcePeer *p = find_peer(hub, sender_id);
  if (p && p->agent && p->seat == sender_seat) {
    apply_signal(hub, p, &sig);
    return 0;
  }
  // Held with the sender's seat as the tag, which the update compares before replaying the signal.
  return rnet_sig_hold_push(&hub->held, sender_id, sender_seat, &sig, rnet_os_monotonic_ms()) == 0 ? 0 : -1;
}

void rnet_host_ice_update(RNetHostIce *hub, const RNetHostIceConfig *cfg) {
  if (!hub) return;
  if (!cfg || !cfg->enabled || !cfg->peers) {
    clear_all(hub);
    hub->mode = 0;
    return;
  }
  int mode = cfg->is_host ? 1 : 2;
  // Agents are built for one role, offerer or not, so a role change discards them all along with
  // the held signals.
  if (mode != hub->mode) {
    clear_all(hub);
    hub->mode = mode;
    hub->last_path[0] = 0;
  }
  // Set before any agent is built, because building one can already emit signals through these
  // callbacks. Changed STUN and bind settings reach only agents built from now on.
  hub->send_signal = cfg->send_signal;
  hub->send_json = cfg->send_json;
  hub->user = cfg->user;
  hub->stun_configured = cfg->stun_host != nullptr;
  copy_text(hub->stun_host, sizeof hub->stun_host, cfg->stun_host);
  hub->stun_port = cfg->stun_port;
  copy_text(hub->bind_address, sizeof hub->bind_address, cfg->bind_address);
  if (!hub->bind_address[0]) {
    const char *env = getenv("RNET_HOST_ICE_BIND");
    if (env && env[0]) copy_text(hub->bind_address, sizeof hub->bind_address, env);
  }
  const char *no_stun = getenv("RNET_HOST_ICE_NO_STUN");
  // Overrides the configuration: "configured but empty" makes build_agent leave STUN out.
  if (no_stun && no_stun[0] == '1') {
    hub->stun_configured = 1;
    hub->stun_host[0] = 0;
  }
  // A guest takes the first listed peer as its host.
  copy_text(hub->host_player_id, sizeof hub->host_player_id,
            mode == 2 && cfg->peer_count > 0 ? cfg->peers[0].player_id : "");

  // Removal comes before adding, so freed slots can be reused in this same update.
  for (auto &p : hub->peers)
    if (p.in_use && !listed(hub, cfg, &p)) clear_peer(&p);

  int n = cfg->peer_count < 0 ? 0 : cfg->peer_count > RNET_HOST_ICE_PEERS ? RNET_HOST_ICE_PEERS : cfg->peer_count;
  for (int i = 0; i < n; i++) {
    const RNetHostIcePeerEntry &e = cfg->peers[i];
    if (!e.player_id || !e.player_id[0] || e.seat < 0 || find_peer(hub, e.player_id)) continue;
    RNetHostIcePeer *p = nullptr;
    for (auto &q : hub->peers)
      if (!q.in_use) {
        p = &q;
        break;
      }
    if (!p) break;
    memset(p, 0, sizeof *p);
    p->in_use = 1;
    p->hub = hub;
    copy_text(p->player_id, sizeof p->player_id, e.player_id);
    p->seat = e.seat;
    p->local_seat = cfg->local_seat;
    // Must be set before the build: the guest's first description already carries it. The host
    // stays at 0 until it adopts the guest's number.
    p->attempt = mode == 2 ? 1u : 0u;
    if (build_agent(hub, p) != 0) {
      memset(p, 0, sizeof *p);
      continue;
    }
    // Replays what arrived before the peer existed. Signals sent from another seat are skipped,
    // and then everything held for this id is dropped.
    uint32_t held = rnet_sig_hold_count(&hub->held, p->player_id);
    for (uint32_t k = 0; k < held; k++) {
      const RNetSigHoldEntry *h = rnet_sig_hold_get(&hub->held, p->player_id, int(k));
      if (h && h->tag == p->seat) apply_signal(hub, p, &h->signal);
    }
    rnet_sig_hold_drop(&hub->held, p->player_id);
  }

  for (auto &p : hub->peers) {
    if (!p.in_use || !p.agent) continue;
    rnet_ice_agent_poll(p.agent);
    if (!p.agent) continue;
    uint32_t state = rnet_ice_agent_state(p.agent);
    uint64_t now = rnet_os_monotonic_ms();
    if (state == RNET_ICE_COMPLETED) {
      rnet_ice_agent_freeze(p.agent);
      drain_checks(&p);
      if (p.next_ping_ms <= now) {
        send_check(&p, 'P', now, 0);
        p.next_ping_ms = now + kPingEveryMs;
      }
    }
    // The host neither reports nor retries; it rebuilds when a guest's new description arrives.
    if (mode == 2) guest_step(hub, &p, state, now);
  }
  // Expiry runs last, so a signal near its age limit can still serve a peer added in this update.
  rnet_sig_hold_expire(&hub->held, rnet_os_monotonic_ms(), kHoldMaxAgeMs);
}

int32_t rnet_host_ice_peer_rtt_ms(const RNetHostIce *hub, int seat) {
  if (!hub) return -1;
  for (const auto &p : hub->peers)
    if (p.in_use && p.agent && p.seat == seat) return p.rtt_ms;
  return -1;
}

int rnet_host_ice_peer_completed(const RNetHostIce *hub, const char *player_id) {
  if (!hub || !player_id) return 0;
  const RNetHostIcePeer *p = find_peer(hub, player_id);
  return p && p->agent && rnet_ice_agent_state(p->agent) == RNET_ICE_COMPLETED;
}

// Hands the agent to the caller. The callback is detached first because its user pointer is the
// slot about to be erased, and the slot is zeroed directly because clear_peer would destroy the
// agent. If the player is still listed, the next update treats them as new.
RNetIceAgent *rnet_host_ice_take_completed(RNetHostIce *hub, const char *player_id) {
  if (!hub || !player_id || !rnet_host_ice_peer_completed(hub, player_id)) return nullptr;
  RNetHostIcePeer *p = find_peer(hub, player_id);
  RNetIceAgent *a = p->agent;
  rnet_ice_agent_set_emit(a, nullptr, nullptr);
  rnet_ice_agent_freeze(a);
  memset(p, 0, sizeof *p);
  return a;
}

uint32_t rnet_host_ice_held_count(const RNetHostIce *hub, const char *player_id) {
  if (!hub || !player_id) return 0;
  return rnet_sig_hold_count(&hub->held, player_id);
}

void rnet_host_ice_status(const RNetHostIce *hub, RNetHostIceStatus *out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!hub) return;
  out->mode = hub->mode;
  out->held_overflow = hub->held.overflow;
  out->rejected = hub->rejected;
  out->reports = hub->reports;
  copy_text(out->last_path, sizeof out->last_path, hub->last_path);
  for (const auto &p : hub->peers) {
    if (!p.in_use) continue;
    // Rows are packed in slot order without gaps, so a row's index is not its slot number.
    RNetHostIceStatusRow &r = out->rows[out->peer_count++];
    copy_text(r.player_id, sizeof r.player_id, p.player_id);
    r.seat = p.seat;
    r.rtt_ms = p.rtt_ms;
    r.ice_state = p.agent ? int32_t(rnet_ice_agent_state(p.agent)) : 0;
    if (r.ice_state == RNET_ICE_COMPLETED) {
      char type[16];
      rnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
      copy_text(r.path, sizeof r.path, type);
      out->completed_count++;
    }
  }
}

}  // extern "C"
