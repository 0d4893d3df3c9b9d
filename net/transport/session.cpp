// Peer session: set-up, handshake, pump, liveness, capability profiles, stats.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/session_internal.h"

namespace {

bool g_delay_warned = false;  // the after-START delay mismatch warning, once per process

// ---- ICE bridges over the installed agent operations ----
int ice_send_bridge(RNetIceAgent *a, const uint8_t *d, int n) {
  // The operations table is looked up on every call. With no table or no agent the send reports
  // -1, the same sign of refusal the socket path gives.
  const RNetIceOps *ops = rnet_ice_ops();
  return ops && a ? ops->send(a, d, n) : -1;
}
// Without a table or an agent this returns 1 and leaves buf and out untouched, so the caller must
// look at the result before reading either.
int ice_recv_bridge(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  const RNetIceOps *ops = rnet_ice_ops();
  return ops && a ? ops->recv(a, buf, size, out) : 1;
}
void emit_bridge(const RNetIceSignal *sig, void *user) {
  auto *s = static_cast<RNetSession *>(user);
  if (s && s->cb.emit_signal && sig) s->cb.emit_signal(sig, s->cb.user);
}
// The user pointer is the seat's entry in the session's emit_ctx, so the session must outlive the
// agent. The signal is const and therefore copied before route is set to the seat, which tells the
// application which guest's agent produced it.
void hub_emit_bridge(const RNetIceSignal *sig, void *user) {
  auto *ctx = static_cast<RNetHubEmitCtx *>(user);
  if (!ctx || !ctx->session || !sig || !ctx->session->cb.emit_signal) return;
  RNetIceSignal copy = *sig;
  copy.route = uint8_t(ctx->seat);
  ctx->session->cb.emit_signal(&copy, ctx->session->cb.user);
}

// Pointers are cleared even when no operations table is installed, and a zero hub_mask switches
// off the hub branch of the pump. The transport is not touched here: callers shut it down or
// repoint it as a separate step.
void destroy_agents(RNetSession *s) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (s->agent && ops) ops->destroy(s->agent);
  s->agent = nullptr;
  for (int k = 0; k < kSeats; k++) {
    if (s->hub_agents[k] && ops) ops->destroy(s->hub_agents[k]);
    s->hub_agents[k] = nullptr;
  }
  s->hub_mask = 0;
}

// Mode 2 means one ICE agent carries all traffic; from_host_link relies on it to recognise a
// guest's link. The same agent is attached again after a relay restart.
void point_transport_at_agent(RNetSession *s) {
  rnet_transport_shutdown(&s->tr);
  s->tr.mode = 2;
  s->tr.send_fn = ice_send_bridge;
  s->tr.recv_fn = ice_recv_bridge;
  s->tr.agent = s->agent;
}

// Zero stands for never sent, so the next handshake in the CONNECTING state sends HELLO and READY
// at once instead of waiting out the 100 ms spacing.
void reset_hello_timers(RNetSession *s) {
  s->hello_sent_once = 0;
  s->last_hello_ms = 0;
  s->last_ready_ms = 0;
}

// A value outside lo..hi is not clamped but replaced by the default: with 2000..60000 and a
// default of 5000, "100" gives 5000. Unset, empty and partly numeric texts such as "3000ms" do the
// same.
uint32_t env_ms(const char *name, uint32_t lo, uint32_t hi, uint32_t def) {
  const char *v = getenv(name);
  if (!v || !*v) return def;
  char *end = nullptr;
  unsigned long n = strtoul(v, &end, 10);
  if (end == v || *end || n < lo || n > hi) return def;
  return uint32_t(n);
}

// The operation is optional. An agent without it reports NONE, which counts neither as failed nor
// as gathering, so it does not hold the fallback back.
uint32_t relay_status(const RNetIceOps *ops, RNetIceAgent *a) {
  return ops->relay_status ? ops->relay_status(a) : uint32_t(RNET_ICE_RELAY_NONE);
}
bool relay_failed(const RNetIceOps *ops, RNetIceAgent *a) { return relay_status(ops, a) == RNET_ICE_RELAY_FAILED; }
// A missing operation yields UNKNOWN. Only a definite NONE from the peer blocks the fallback.
uint32_t peer_relay(const RNetIceOps *ops, RNetIceAgent *a) {
  return ops->peer_relay ? ops->peer_relay(a) : uint32_t(RNET_ICE_PEER_RELAY_UNKNOWN);
}

bool relay_fallback_off() { return rnet_ice_relay_fallback_off() != 0; }

// Whether the one relay fallback can still be tried: a TURN server whose
// allocation did not fail (a refused credential would only trade a path that
// may work for one that cannot), not used yet, not already relay-only, and a
// peer that did not say it has no relay (relay-only would leave none of its
// candidates to pair with; this side's relay candidates are offered already).
bool relay_fallback_open(const RNetIceOps *ops, RNetIceAgent *a) {
  return !ops->relay_fallback_done(a) && !ops->is_force_relay(a) && ops->has_turn(a) && !relay_failed(ops, a) &&
         peer_relay(ops, a) != RNET_ICE_PEER_RELAY_NONE && !relay_fallback_off();
}

// Three situations lead to the relay. A failed agent falls back at once; one still searching does
// so after the stall time, or earlier while it has seen only private remotes; a connected one does
// so when nothing has arrived for the dead time. With the defaults these waits are 5 s, 2.5 s and
// 6 s.
void relay_fallback(RNetSession *s, const RNetIceOps *ops) {
  RNetIceAgent *a = s->agent;
  if (s->state == RNET_SESSION_RUNNING || !relay_fallback_open(ops, a)) return;
  uint64_t stall = env_ms("RNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
  uint64_t priv = env_ms("RNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
  uint64_t dead = env_ms("RNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
  // The wait for private-only remotes is never longer than the general one: stall 2000 with priv
  // 2500 gives 2000.
  uint64_t early = priv < stall ? priv : stall;
  // Restart into relay-only only once the allocation is known to exist.
  if (relay_status(ops, a) == RNET_ICE_RELAY_GATHERING) return;
  uint64_t now = session_now(s);
  // An unset start, or a clock that reads earlier than it, counts as no time elapsed. The unsigned
  // subtraction would otherwise wrap to a huge value and trigger the fallback immediately.
  uint64_t elapsed = (s->ice_start_ms == 0 || s->ice_start_ms > now) ? 0 : now - s->ice_start_ms;
  uint32_t st = ops->state(a);
  bool only_private = false, fall = false;
  if (st == RNET_ICE_FAILED) {
    fall = true;
  } else if (st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED) {
    only_private = ops->remote_only_private(a) != 0;
    // With the defaults, at 3000 ms an agent that has seen only private remotes falls back, while
    // one with a public remote goes on until 5000 ms.
    fall = (elapsed >= early && only_private) || elapsed >= stall;
  } else if (s->last_rx_ms == 0 && s->ice_connected_ms != 0 && now >= s->ice_connected_ms &&
             now - s->ice_connected_ms >= dead) {
    // A connected but silent path is given up only when its type is known and is not already the
    // relay, because a restart into relay-only would gain nothing there.
    char path[16], l[96], r[96];
    ops->selected_info(a, path, sizeof path, l, sizeof l, r, sizeof r);
    fall = path[0] && strcmp(path, "relay") != 0;
  }
  if (!fall) return;
  if (only_private)
    fprintf(stderr,
            "rnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
            "gather typ relay (early=%llums stall=%llums)\n",
            (unsigned long long)early, (unsigned long long)stall);
  else
    fprintf(stderr, "rnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
            (unsigned long long)elapsed);
  // After a successful restart the clocks begin anew and the session returns to IDLE, so the pump
  // waits for COMPLETED again before sending HELLO. On failure nothing changes here and the next
  // pump may try again.
  if (ops->restart_force_relay(a) == 0) {
    point_transport_at_agent(s);
    s->ice_start_ms = now;
    s->ice_connected_ms = 0;
    s->state = RNET_SESSION_IDLE;
  }
}

// ---- capability profiles ----
void hash_u32(uint32_t *h, uint32_t v) {
  // The bytes are taken low first by shifting, not by reading memory, so machines of either byte
  // order reach the same FNV-1a digest.
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  for (uint8_t x : b) *h = (*h ^ x) * RNET_FNV_PRIME;
}

// Does nothing until every expected profile is in, and nothing again once agreed is set. Each peer
// hashes the same values in seat order, so equal records give equal digests whatever order the
// offers arrived in.
void profiles_choose(RNetSession *s) {
  auto &p = s->prof;
  if (p.received != p.expected || p.agreed != 0) return;
  uint32_t h = RNET_FNV_BASIS;
  hash_u32(&h, p.negotiation_id);
  hash_u32(&h, s->cfg.seat_count);
  hash_u32(&h, p.expected);
  uint32_t common = 0xFFFFFFFFu;
  for (int i = 0; i < s->cfg.seat_count; i++) {
    if (!(p.received & (1u << i))) continue;
    const RNetCapProfile &r = p.records[i];
    hash_u32(&h, uint32_t(i));
    hash_u32(&h, r.word1);
    hash_u32(&h, r.word2);
    hash_u32(&h, r.caps);
    hash_u32(&h, r.profile);
    common &= r.caps;
  }
  // Bit 0 is the capability everyone must share. Checking it here also guarantees that the
  // downward search below finds a set bit and ends.
  if (!(common & 1u)) {
    p.failed = 1;
    return;
  }
  // The highest common bit wins: caps of binary 1011 and 0011 leave 0011 in common, so 1 is
  // chosen.
  uint32_t chosen = 31;
  while (!(common & (1u << chosen))) chosen--;
  p.chosen = chosen;
  hash_u32(&h, chosen);
  p.digest = h;
  // Two masks start with the own seat. agreed collects the seats whose matching result was
  // received; confirmed_us collects the seats that reported having received ours.
  p.agreed = p.confirmed_us = 1u << s->cfg.local_seat;
  p.send_now = 1;
}

// Handles both offers and agreements. A contradiction sets failed, after which further messages
// are ignored and the pump stops sending, so one mismatch ends the negotiation on this side.
void profiles_on_sync(RNetSession *s, const RNetProtoMsg &m) {
  auto &p = s->prof;
  if (!p.active || p.failed) return;
  int t = m.seat;
  // Seats out of range, the own seat and seats that do not play are ignored without failing. The
  // range test comes first because t is used as a shift count and later as an array index.
  if (t >= s->cfg.seat_count || t == s->cfg.local_seat || !(p.expected & (1u << t))) return;
  if (m.rb_words[0] != p.negotiation_id || m.rb_flag != 0) {
    p.failed = 1;
    return;
  }
  if (m.rb_subkind == kRbSyncProfileOffer) {
    RNetCapProfile r{m.rb_words[1], m.rb_words[2], m.rb_words[3], m.rb_arg};
    if (!(r.caps & 1u)) {
      p.failed = 1;
      return;
    }
    // Offers are repeated by the sender's pump, so a duplicate is normal, but it has to be
    // identical. A changed record could make peers hash different data.
    if ((p.received & (1u << t)) && memcmp(&p.records[t], &r, sizeof r) != 0) {
      p.failed = 1;
      return;
    }
    p.records[t] = r;
    p.received |= 1u << t;
    profiles_choose(s);
  } else if (m.rb_subkind == kRbSyncProfileAgreed) {
    // An agreement can overtake another seat's offer. It is dropped, since there is no chosen
    // value or digest to compare yet; the sender repeats it until this side confirms.
    if (p.received != p.expected) return;
    uint32_t their_agreed = m.rb_words[3];
    // The sender must have reached the same choice and digest, must count itself among the agreed
    // seats, and may not name a seat outside expected.
    if (m.rb_words[1] != p.chosen || m.rb_words[2] != p.digest || m.rb_arg != 0 || !(their_agreed & (1u << t)) ||
        (their_agreed & ~p.expected)) {
      p.failed = 1;
      return;
    }
    // The first agreement from a seat triggers an immediate send, so that seat learns without a
    // 100 ms wait that it has been counted. Repeats do not trigger one.
    if (!(p.agreed & (1u << t))) p.send_now = 1;
    p.agreed |= 1u << t;
    if (their_agreed & (1u << s->cfg.local_seat)) p.confirmed_us |= 1u << t;
  }
}

// Profiles are recorded while the session is idle but sent only once it runs. Sending ends when
// each expected seat has confirmed this side's agreement; merely having everyone else's would
// leave a peer waiting for a lost datagram.
void profiles_pump(RNetSession *s) {
  auto &p = s->prof;
  if (!p.active || p.failed || s->state != RNET_SESSION_RUNNING) return;
  if (!p.send_now && p.confirmed_us == p.expected) return;
  uint64_t now = session_now(s);
  if (!(p.send_now || p.last_send_ms == 0 || now - p.last_send_ms > 99)) return;
  const RNetCapProfile &own = p.records[s->cfg.local_seat];
  uint8_t buf[64];
  // The offer is repeated even after an agreement exists, because a peer that lost it could not
  // compute the result it is asked to compare.
  int n = rnet_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, p.negotiation_id,
                                    own.word1, own.word2, own.caps, uint8_t(own.profile), kRbSyncProfileOffer, 0);
  if (n > 0) session_send(s, buf, n);
  if (p.agreed) {
    // The same message form carries other contents here: the three words after the negotiation id
    // are the choice, the digest and the agreed mask, in the order profiles_on_sync reads them.
    n = rnet_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, p.negotiation_id,
                                  p.chosen, p.digest, p.agreed, 0, kRbSyncProfileAgreed, 0);
    if (n > 0) session_send(s, buf, n);
  }
  // Zero is reserved for never sent, so a clock reading of 0 is stored as 1.
  p.last_send_ms = now ? now : 1;
  p.send_now = 0;
}

// ---- handshake ----
void send_simple(RNetSession *s, int kind) {
  // HELLO is built and sent by the key module. For the other kinds n stays -1 until an encoder
  // fills it, so an unknown kind or a failed encoding sends nothing.
  uint8_t buf[32];
  int n = -1;
  switch (kind) {
    case RNET_KIND_HELLO:
      session_key_send_hello(s, s->cfg.session_id);
      return;
    case RNET_KIND_READY:
      n = rnet_proto_encode_ready(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat);
      break;
    case RNET_KIND_START:
      n = rnet_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0);
      break;
    case RNET_KIND_BYE:
      n = rnet_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat);
      break;
  }
  if (n > 0) session_send(s, buf, n);
}

// Both sides enter through here: the host with tick 0, a guest with the tick in START. Without
// host authority the ticks covered by the input delay get empty local samples first, so the bundle
// sent right after has them to carry.
void enter_running(RNetSession *s, uint32_t tick) {
  s->sim_tick = tick;
  s->state = RNET_SESSION_RUNNING;
  if (!s->cfg.host_authority) session_fill_empty_local(s, s->delay);
  session_send_input_bundle(s);
}

// Called each pump after reception. HELLO is repeated only while CONNECTING and READY also in
// HELLO_SEEN, so HELLO stops once a matching peer is heard while READY goes on until the session
// runs. IDLE sends neither.
void handshake(RNetSession *s) {
  uint64_t now = session_now(s);
  if (s->state == RNET_SESSION_CONNECTING && (!s->hello_sent_once || now - s->last_hello_ms > 99)) {
    send_simple(s, RNET_KIND_HELLO);
    s->last_hello_ms = now;
    s->hello_sent_once = 1;
  }
  if ((s->state == RNET_SESSION_CONNECTING || s->state == RNET_SESSION_HELLO_SEEN) && (s->last_ready_ms == 0 || now - s->last_ready_ms > 99)) {
    send_simple(s, RNET_KIND_READY);
    s->last_ready_ms = now ? now : 1;
    // An observer has no place among the player seats, so only a player marks its own entry.
    if (!s->observer) s->ready[s->cfg.local_seat] = 1;
  }
  for (int k = 0; k < s->cfg.seat_count; k++) {
    // Seats that do not play count as ready and cannot hold up the start. The first seat still
    // missing ends the function, so START below is reached only with all of them ready.
    if (!session_is_playing(s, k)) s->ready[k] = 1;
    if (!s->ready[k]) return;
  }
  // The key module has a veto as well. start_sent makes this happen once; a START lost on the way
  // is repeated from dispatch when the guest's next READY arrives.
  if (s->is_host && !s->start_sent && s->state != RNET_SESSION_IDLE && session_key_start_allowed(s)) {
    send_simple(s, RNET_KIND_START);
    s->start_sent = 1;
    enter_running(s, 0);
  }
}

// A guest's link to the host: its one agent, or its socket toward a fixed or adopted peer.
bool from_host_link(const RNetSession *s) {
  // The host has no link to itself, so it refuses a delay sync sent to it and cannot be started by
  // another peer.
  if (s->is_host) return false;
  return s->tr.mode == 2 || (s->tr.mode == 1 && !s->tr.hub && s->tr.have_peer);
}

void on_hello(RNetSession *s, const RNetProtoMsg &m) {
  // A different seat count is ignored without a log line and leaves the state unchanged.
  if (m.hello_seat_count != s->cfg.seat_count) return;
  if (m.hello_version != RNET_WIRE_VERSION) {
    if (s->peer_version == 0) {
      fprintf(stderr,
              "reroda-zod: peer slot %u speaks wire version %u, this build %u — not linking (update both to the same "
              "build)\n",
              unsigned(m.seat), unsigned(m.hello_version), unsigned(RNET_WIRE_VERSION));
      // Zero means no mismatch seen, so a peer claiming version 0 is stored as 255. The nonzero
      // value also keeps the message above from being printed again.
      s->peer_version = m.hello_version ? m.hello_version : 255;
    }
    return;
  }
  if (s->state == RNET_SESSION_CONNECTING) s->state = RNET_SESSION_HELLO_SEEN;
  uint8_t t = m.hello_delay;
  // Only the host's delay is adopted, only over the host link, and only within 2..20. A guest set
  // to 3 that hears 6 from seat 0 switches to 6; the host never follows a guest.
  if (s->cfg.local_seat == 0 || m.seat != 0 || !from_host_link(s) || t < 2 || t > 20 || t == s->delay) return;
  // The delay may change until the first tick has been simulated. Later, inputs are already stored
  // under the old offset, so the mismatch is only reported.
  if (s->state != RNET_SESSION_RUNNING || s->sim_tick == 0) {
    s->delay = t;
    s->cfg.input_delay = t;
    // Also once running at tick 0: the empty samples stored at START covered the old, shorter delay.
    if (!s->cfg.host_authority) session_fill_empty_local(s, t);
  } else if (!g_delay_warned) {
    g_delay_warned = true;
    fprintf(stderr, "reroda-zod: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
            unsigned(s->delay), unsigned(t));
  }
}

// START and delay sync are accepted only over the host link, and refusals are counted. Several
// other handlers receive the link test as an argument and decide for themselves.
void dispatch(RNetSession *s, const RNetProtoMsg &m) {
  switch (m.kind) {
    case RNET_KIND_HELLO:
      on_hello(s, m);
      // The key module sees each HELLO, including those on_hello turned away for their seat count
      // or version.
      session_key_on_hello(s, m);
      break;
    case RNET_KIND_READY:
      if (m.seat < s->cfg.seat_count) {
        s->ready[m.seat] = 1;
        // A playing guest that still sends READY after the start has not seen START, so each such
        // READY is answered with another one.
        if (s->is_host && s->start_sent && session_is_playing(s, m.seat) && s->state == RNET_SESSION_RUNNING)
          send_simple(s, RNET_KIND_START);
      } else if (s->is_host && s->start_sent && s->state == RNET_SESSION_RUNNING) {
        send_simple(s, RNET_KIND_START);  // a late observer starts too
      }
      break;
    case RNET_KIND_START:
      // Repeated STARTs are expected. Entering again would set sim_tick back to the start tick in
      // the middle of a match.
      if (s->state == RNET_SESSION_RUNNING) break;
      if (!from_host_link(s)) {
        s->refused_host_only++;
        break;
      }
      enter_running(s, m.start_tick);
      break;
    case RNET_KIND_BYE:
      if (m.seat == s->wire_seat) break;
      // Only a player's BYE marks the whole session as ended. An observer's goes into the mask
      // alone, and the kSeats bound keeps the array size and the shift in step.
      if (m.seat < s->cfg.seat_count) s->bye_rx = 1;
      if (m.seat < kSeats) s->bye_mask |= 1u << m.seat;
      break;
    case RNET_KIND_INPUT:
      session_on_input(s, m, from_host_link(s));
      break;
    case RNET_KIND_DELAY_SYNC:
      if (!from_host_link(s)) {
        s->refused_host_only++;
        break;
      }
      session_on_delay_sync(s, m);
      break;
    case RNET_KIND_INPUT_CONFIRM:
      session_on_confirm(s, m);
      break;
    case RNET_KIND_RB_SYNC:
      if (m.rb_subkind == kRbSyncProfileOffer || m.rb_subkind == kRbSyncProfileAgreed)
        profiles_on_sync(s, m);
      else
        session_ctrl_on_msg(s, m, from_host_link(s));
      break;
    case RNET_KIND_STATE_BEGIN:
    case RNET_KIND_STATE_CHUNK:
    case RNET_KIND_STATE_ACK:
    case RNET_KIND_STATE_PROBE:
    case RNET_KIND_STATE_PROBE_REPLY:
    case RNET_KIND_STATE_PROBE_DONE:
      session_xfer_on_msg(s, m, from_host_link(s));
      break;
    default:
      session_ctrl_on_msg(s, m, from_host_link(s));  // the other rollback-control kinds, SIO, mod sets
      break;
  }
}

// A direct socket with its one peer known: the transport then hands up only that peer's datagrams.
bool side_road(const RNetSession *s) { return s->tr.mode == 1 && !s->tr.hub && s->tr.have_peer; }

void receive_loop(RNetSession *s) {
  // One decoded message per thread is reused for all datagrams, so a handler must copy whatever it
  // wants to keep past its return.
  static thread_local RNetProtoMsg m;
  uint8_t buf[RNET_DATAGRAM_MAX];
  // 64 datagrams a pump per remote seat: each peer re-sends its confirmation
  // window every frame, so with eight seats a hub hears seven times the traffic
  // of a pair, and a flat 64 would leave a backlog that only grows.
  int allowance = 64 * (s->cfg.seat_count > 1 ? s->cfg.seat_count - 1 : 1);
  if (session_xfer_any_active(s) && allowance < 512) allowance = 512;  // a transfer's chunks and acknowledgements
  // Two seats allow 64 datagrams and eight allow 448; an active transfer raises either to 512. The
  // bound also keeps a flood from holding the pump in this loop.
  for (int i = 0; i < allowance; i++) {
    int n = rnet_transport_recv(&s->tr, buf, sizeof buf);
    if (n <= 0) break;
    // What is not a datagram of this protocol can be the application's side data, but it is handed
    // over only when the one peer is known. Otherwise it is dropped.
    if (rnet_proto_decode(buf, n, s->cfg.magic, &m) != 0) {
      if (s->side_fn && side_road(s)) s->side_fn(s->side_user, buf, n);
      continue;
    }
    // A foreign session id is dropped unless the key module accepts the message as a proof.
    if (m.session_id != s->cfg.session_id && !session_key_take_proof(s, m)) continue;
    session_key_on_datagram(s, m);
    // A learning socket adopts its peer only after the datagram has been decoded and its session
    // checked. It must precede dispatch, because from_host_link needs the peer to be known for the
    // very first message.
    rnet_transport_accept_pending_peer(&s->tr);
    uint64_t now = session_now(s);
    s->last_rx_ms = now ? now : 1;
    // START counts as coming from seat 0. A delay sync is credited to no seat, though it still
    // refreshes last_rx_ms.
    int sender = m.kind == RNET_KIND_START ? 0 : m.kind == RNET_KIND_DELAY_SYNC ? -1 : m.seat;
    if (sender >= 0 && sender < kSeats && sender != s->wire_seat) s->seat_rx_ms[sender] = now ? now : 1;
    s->accepted++;
    // Rollback control from another epoch is dropped only after the liveness stamps were set, so a
    // peer that is in a different epoch does not look silent.
    if (rnet_proto_is_rb_control(m.kind) && m.epoch != s->epoch) continue;
    dispatch(s, m);
  }
}

// heard_ms of 0 means never heard and gets a far longer limit than a peer that fell silent. A
// timeout of 0 turns both checks off.
bool seat_silent(const RNetSession *s, uint64_t heard_ms, uint32_t timeout_ms) {
  uint64_t now = session_now(s);
  if (heard_ms) return timeout_ms != 0 && now >= heard_ms && now - heard_ms >= timeout_ms;
  if (timeout_ms == 0) return false;
  // A peer never heard gets 60 timeouts, at least 90 s: 1000 ms gives 90 s, 5000 ms gives 300 s.
  // The multiplication is done in 64 bits so a large timeout cannot overflow.
  uint64_t never = 60ull * timeout_ms;
  if (never < 90000) never = 90000;
  // Also while an ICE path is still being sought (state 0 after a start):
  // a path that never comes up must end the match too.
  const bool waiting = s->state == RNET_SESSION_CONNECTING || s->state == RNET_SESSION_RUNNING || (s->state == RNET_SESSION_IDLE && s->transport_started);
  return waiting && now > s->created_ms && now - s->created_ms > never;
}

}  // namespace

// All session stamps must come from this one clock, since they are subtracted from each other. An
// application clock may read 0, which is why stamps that use 0 for never store 1 instead.
uint64_t session_now(const RNetSession *s) { return s->cb.now_ms ? s->cb.now_ms(s->cb.user) : rnet_os_monotonic_ms(); }

namespace {

// A socket send the system refused (an unreachable peer, a bind address that
// cannot reach it) goes to the log: the first at once, then a count at most
// every few seconds, so a match that cannot reach its peer says why. An ICE
// agent refusing before its path is up is normal and not logged.
constexpr uint64_t kSendErrorLogMs = 5000;

int send_logged(RNetSession *s, const uint8_t *data, int len) {
  int n = rnet_transport_send(&s->tr, data, len);
  // Only a socket toward a known peer: before a learning host has heard its
  // guest there is nobody to send to, which is no error.
  if (n >= 0 || s->tr.mode != 1 || s->tr.hub || !s->tr.have_peer) return n;
  // The error code is read before any other call can overwrite it.
  int err = rnet_os_last_error();
  s->send_errors++;
  uint64_t now = session_now(s);
  // The first refusal is logged at once because nothing has been logged before. Later ones only
  // raise the count until 5000 ms have passed, and the next line then reports the total.
  if (s->send_errors_logged == 0 || now - s->send_error_log_ms >= kSendErrorLogMs) {
    char peer[64];
    rnet_os_endpoint_format(&s->tr.peer, peer, sizeof peer);
    fprintf(stderr, "rnet_session: sending to %s failed: %s (%u sends refused so far)\n", peer, strerror(err),
            s->send_errors);
    s->send_errors_logged = s->send_errors;
    s->send_error_log_ms = now;
  }
  return n;
}

}  // namespace

// The way out for the session's own datagrams. Rollback control gets the current epoch attached,
// which receive_loop on the other side compares with its own; everything else goes out unchanged.
int session_send(RNetSession *s, const uint8_t *data, int len) {
  // A datagram this short is passed on unread, because the kind bytes at offsets 4 and 5 are
  // looked at only when the minimum length is met.
  if (len < RNET_PROTO_MIN_DATAGRAM) return send_logged(s, data, len);
  unsigned kind = unsigned(data[4] | data[5] << 8);
  if (rnet_proto_is_rb_control(kind) && len > 13) {
    // Two bytes are kept free for the epoch tag. The tag is added in a local copy because the
    // caller's buffer is const and may have no room behind the data.
    if (len > RNET_DATAGRAM_MAX - 2) return -1;
    uint8_t buf[RNET_DATAGRAM_MAX];
    memcpy(buf, data, size_t(len));
    int tagged = rnet_proto_tag_rb_epoch(buf, len, sizeof buf, s->epoch);
    return tagged > 0 ? send_logged(s, buf, tagged) : -1;
  }
  return send_logged(s, data, len);
}

bool session_is_playing(const RNetSession *s, int seat) {
  if (seat < 0 || seat >= s->cfg.seat_count || seat >= kSeats) return false;
  // A zero mask means everyone plays: three seats give binary 111. Observers sit at or above
  // seat_count and were already turned away.
  uint32_t mask = s->cfg.playing_mask ? s->cfg.playing_mask : ((1u << s->cfg.seat_count) - 1u);
  return (mask >> seat) & 1u;
}

namespace {

// The highest wire tick any playing remote seat's input reached, and its lead over the sim tick.
void remote_tip_and_lead(const RNetSession *s, uint32_t *tip, int32_t *lead) {
  // The lead is a signed difference, so a tip of 10 at sim tick 12 gives -2. Without any playing
  // remote seat it is 0 rather than minus the sim tick.
  bool any_remote = false;
  *tip = 0;
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (k == s->cfg.local_seat || !session_is_playing(s, k)) continue;
    any_remote = true;
    uint32_t h = rnet_ring_highest_valid(&s->rings[k]);
    if (h > *tip) *tip = h;
  }
  *lead = any_remote ? int32_t(*tip - s->sim_tick) : 0;
}

}  // namespace

extern "C" {

// Returns null for a configuration it cannot run. Both structures are copied, so the caller need
// not keep them, but whatever the callbacks' user pointer refers to must outlive the session.
RNetSession *rnet_session_create(const RNetSessionConfig *config, const RNetSessionCallbacks *callbacks) {
  if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
  // local_seat may equal seat_count, which makes the session an observer. A separate observer wire
  // seat must lie outside the player seats, or its datagrams would be taken for a player's.
  if (config->seat_count < 2 || config->seat_count > 8 || config->local_seat > config->seat_count) return nullptr;
  if (config->observer_wire_seat != 0 && config->observer_wire_seat < config->seat_count) return nullptr;
  // Zeroed memory is the starting state: 0 in the time stamps means never, and the agent pointers
  // are null.
  auto *s = static_cast<RNetSession *>(calloc(1, sizeof(RNetSession)));
  if (!s) return nullptr;
  s->cfg = *config;
  s->cb = *callbacks;
  s->observer = config->local_seat >= config->seat_count;
  // The wire seat is what datagrams carry. It lets several observers share one local_seat and
  // still be told apart.
  s->wire_seat = config->observer_wire_seat ? config->observer_wire_seat : config->local_seat;
  s->is_host = config->local_seat == 0 && !s->observer;
  s->delay = config->input_delay;
  session_inputs_init(s);
  session_xfer_init(s);
  session_ctrl_init(s);
  session_key_init(s);
  s->created_ms = session_now(s);
  rnet_transport_init(&s->tr);
  rnet_transport_set_filter(&s->tr, config->magic, config->session_id);
  return s;
}

void rnet_session_destroy(RNetSession *s) {
  if (!s) return;
  session_xfer_free(s);
  // The transport is shut down before the agents are destroyed, because it holds pointers to them.
  rnet_transport_shutdown(&s->tr);
  destroy_agents(s);
  free(s);
}

// A socket needs no path search, so the session goes straight to CONNECTING and the next pump
// sends HELLO. If the transport fails to start, the session state stays as it was.
int rnet_session_start_lan(RNetSession *s, const char *bind, const char *peer) {
  if (!s || rnet_transport_start_lan(&s->tr, bind, peer) != 0) return -1;
  s->transport_started = 1;
  s->state = RNET_SESSION_CONNECTING;
  reset_hello_timers(s);
  return 0;
}

int rnet_session_start_lan_hub(RNetSession *s, const char *bind) {
  if (!s || rnet_transport_start_lan_hub(&s->tr, bind) != 0) return -1;
  s->tr.hub_own_seat = s->wire_seat;
  s->transport_started = 1;
  s->state = RNET_SESSION_CONNECTING;
  reset_hello_timers(s);
  return 0;
}

int rnet_session_local_endpoint(const RNetSession *s, RNetEndpoint *out) {
  return s ? rnet_transport_local_endpoint(&s->tr, out) : -1;
}

// Replaces an earlier single agent. The session stays IDLE until the pump sees COMPLETED, and
// gathering begins only once the transport points at the new agent. If gathering fails the agent
// is kept and released by a later start or by destroy.
int rnet_session_start_ice(RNetSession *s, const RNetIceConfig *config) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (!s || !config || !ops) return -1;
  if (s->agent) ops->destroy(s->agent);
  s->agent = nullptr;
  RNetIceConfig copy = *config;
  s->agent = ops->create(&copy, emit_bridge, s);
  if (!s->agent) return -1;
  point_transport_at_agent(s);
  s->transport_started = 1;
  s->ice_start_ms = session_now(s);
  s->ice_connected_ms = 0;
  s->state = RNET_SESSION_IDLE;
  if (ops->start_gathering(s->agent) != 0) return -1;
  return 0;
}

int rnet_session_start_ice_hub(RNetSession *s, const RNetIceConfig *config, uint32_t seat_mask) {
  const RNetIceOps *ops = rnet_ice_ops();
  // Each bit asks for one guest agent, so binary 0110 creates agents for seats 1 and 2. Bit 0 is
  // the host's own seat and is refused, as are an empty mask and bits above seat 7.
  if (!s || !config || !ops || seat_mask == 0 || seat_mask > 255 || (seat_mask & 1u)) return -1;
  destroy_agents(s);
  RNetIceConfig copy = *config;
  // The configuration is shared by several agents, so a fixed local port, which only one of them
  // could hold, is cleared.
  copy.local_port = 0;
  copy.offerer = 0;
  for (int k = 1; k < kSeats; k++) {
    if (!(seat_mask & (1u << k))) continue;
    // The context is filled before create receives its address, so a signal raised early already
    // finds its session and seat.
    s->emit_ctx[k] = {s, k};
    s->hub_agents[k] = ops->create(&copy, hub_emit_bridge, &s->emit_ctx[k]);
    // There is no partial hub: one failed agent removes those already created.
    if (!s->hub_agents[k]) {
      destroy_agents(s);
      rnet_transport_shutdown(&s->tr);
      return -1;
    }
  }
  if (rnet_transport_start_ice_hub(&s->tr, ice_send_bridge, ice_recv_bridge, s->hub_agents) != 0) {
    destroy_agents(s);
    rnet_transport_shutdown(&s->tr);
    return -1;
  }
  s->tr.hub_own_seat = s->wire_seat;
  s->hub_mask = seat_mask;
  s->transport_started = 1;
  s->ice_start_ms = session_now(s);
  for (int k = 1; k < kSeats; k++) {
    if (s->hub_agents[k] && ops->start_gathering(s->hub_agents[k]) != 0) {
      destroy_agents(s);
      rnet_transport_shutdown(&s->tr);
      return -1;
    }
  }
  s->state = RNET_SESSION_IDLE;
  return 0;
}

// Takes over agents that already have a completed path. The first loop checks all entries before
// anything is changed, so a bad or duplicate seat leaves the session and the caller's agents as
// they were. On success the session owns the agents and destroys them.
int rnet_session_start_ice_hub_adopt(RNetSession *s, const RNetIceAdoptEntry *entries, int count) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (!s || !entries || !ops || count < 1 || count > 7) return -1;
  uint32_t seen = 0;
  for (int i = 0; i < count; i++) {
    int seat = entries[i].seat;
    if (seat < 1 || seat > 7 || (seen & (1u << seat)) || !entries[i].agent ||
        ops->state(entries[i].agent) != RNET_ICE_COMPLETED)
      return -1;
    seen |= 1u << seat;
  }
  // The agents held so far are destroyed here, so the entries must not be among them.
  destroy_agents(s);
  rnet_transport_shutdown(&s->tr);
  for (int i = 0; i < count; i++) {
    int seat = entries[i].seat;
    s->hub_agents[seat] = entries[i].agent;
    s->emit_ctx[seat] = {s, seat};
    // Signals are redirected to this session, each with its seat's context, in place of the
    // agent's earlier receiver.
    ops->set_emit(entries[i].agent, hub_emit_bridge, &s->emit_ctx[seat]);
    ops->freeze(entries[i].agent);
  }
  if (rnet_transport_start_ice_hub(&s->tr, ice_send_bridge, ice_recv_bridge, s->hub_agents) != 0) {
    // The pointers are dropped without destroying anything, so after a failure the agents still
    // belong to the caller.
    memset(s->hub_agents, 0, sizeof s->hub_agents);
    return -1;
  }
  s->tr.hub_own_seat = s->wire_seat;
  s->hub_mask = seen;
  s->transport_started = 1;
  s->ice_start_ms = session_now(s);
  s->ice_connected_ms = 0;
  s->last_rx_ms = 0;
  s->state = RNET_SESSION_IDLE;
  return 0;
}

// The single-agent counterpart of the hub adoption. The agent must be completed and must not be
// the one this session already holds, which is destroyed first. Ownership passes to the session.
int rnet_session_adopt_ice_agent(RNetSession *s, RNetIceAgent *agent) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (!s || !agent || !ops || ops->state(agent) != RNET_ICE_COMPLETED) return -1;
  destroy_agents(s);
  s->agent = agent;
  ops->set_emit(agent, emit_bridge, s);
  ops->freeze(agent);
  point_transport_at_agent(s);
  s->transport_started = 1;
  s->ice_start_ms = session_now(s);
  s->ice_connected_ms = 0;
  // Traffic heard over an earlier transport does not count for the adopted path.
  s->last_rx_ms = 0;
  s->state = RNET_SESSION_IDLE;
  return 0;
}

void rnet_session_push_signal(RNetSession *s, const RNetIceSignal *signal) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (s && signal && ops && s->agent) ops->push_signal(s->agent, signal);
}

int rnet_session_push_signal_from(RNetSession *s, int seat, const RNetIceSignal *signal) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (!s || !signal || !ops || seat < 1 || seat > 7 || !s->hub_agents[seat]) return -1;
  ops->push_signal(s->hub_agents[seat], signal);
  return 0;
}

// The order matters: agents are polled and the state advanced first, then datagrams are read, so
// the handshake, key, profile and transfer steps act on what has just arrived. The input bundle
// and the delay sync go out last.
void rnet_session_pump(RNetSession *s) {
  if (!s) return;
  const RNetIceOps *ops = rnet_ice_ops();
  if (s->hub_mask && ops) {
    bool all_done = true, any = false;
    for (int k = 1; k < kSeats; k++) {
      RNetIceAgent *a = s->hub_agents[k];
      if (!a) continue;
      any = true;
      ops->poll(a);
      if (ops->state(a) == RNET_ICE_COMPLETED)
        ops->freeze(a);
      else
        all_done = false;
    }
    // The hub leaves IDLE only when all its agents are completed, so one slow guest holds back
    // HELLO for everyone.
    if (any && all_done && s->state == RNET_SESSION_IDLE) {
      s->state = RNET_SESSION_CONNECTING;
      reset_hello_timers(s);
      if (!s->ice_connected_ms) s->ice_connected_ms = session_now(s);
    }
  }
  if (s->agent && ops) {
    // The fallback is tried before polling and before the failure report, so a failed agent that
    // can still use the relay is restarted instead of being reported.
    relay_fallback(s, ops);
    ops->poll(s->agent);
    char why[160];
    if (!s->connect_failure_logged && rnet_session_connect_failure(s, why, sizeof why)) {
      s->connect_failure_logged = 1;
      fprintf(stderr, "rnet_ice: cannot connect: %s\n", why);
    }
    uint32_t st = ops->state(s->agent);
    // An agent with a TURN server is frozen only after a datagram has arrived, because until then
    // the relay fallback may still have to restart it.
    if (st == RNET_ICE_COMPLETED && (!ops->has_turn(s->agent) || s->last_rx_ms != 0)) ops->freeze(s->agent);
    if ((st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) && !s->ice_connected_ms)
      s->ice_connected_ms = session_now(s);
    // CONNECTED is not enough to start the handshake; it only sets the time from which a silent
    // path is measured.
    if (s->state == RNET_SESSION_IDLE && st == RNET_ICE_COMPLETED) {
      s->state = RNET_SESSION_CONNECTING;
      reset_hello_timers(s);
      if (!s->ice_connected_ms) s->ice_connected_ms = session_now(s);
    }
  }
  receive_loop(s);
  handshake(s);
  session_key_pump(s);
  profiles_pump(s);
  session_xfer_drive_probe(s);
  if (session_xfer_any_active(s)) {
    session_xfer_drive_sender(s);
    // Acknowledgements read here can let the sender continue within the same pump. Three rounds
    // bound the time spent, and the final read picks up answers to the last send.
    for (int i = 0; i < 3 && session_xfer_incomplete(s); i++) {
      receive_loop(s);
      session_xfer_drive_sender(s);
    }
    if (session_xfer_incomplete(s)) receive_loop(s);
  }
  // A running session sends no HELLO from the handshake. While it is held back, one every 250 ms
  // keeps refreshing the peers' liveness stamps.
  if (s->state == RNET_SESSION_RUNNING && (s->suppress || s->transfer_stall)) {
    uint64_t now = session_now(s);
    if (now - s->last_hello_ms >= 250) {
      send_simple(s, RNET_KIND_HELLO);
      s->last_hello_ms = now;
    }
  }
  session_send_input_bundle(s);
  session_pump_delay_sync(s);
}

int rnet_session_wait_recv(RNetSession *s, int timeout_ms) {
  if (!s) return 0;
  // Only a socket can be waited on. With ICE the whole timeout is slept and 0 returned, so 0 does
  // not prove that nothing arrived.
  if (s->tr.mode == 1 && rnet_os_socket_valid(s->tr.sock)) return rnet_os_poll_recv(s->tr.sock, timeout_ms) == 1;
  if (timeout_ms > 0) rnet_os_sleep_micros(uint32_t(timeout_ms) * 1000u);
  return 0;
}

int rnet_session_local_slot(const RNetSession *s) { return s ? s->cfg.local_seat : -1; }
int rnet_session_is_observer(const RNetSession *s) { return s ? int(s->observer) : 0; }
uint32_t rnet_session_sim_tick(const RNetSession *s) { return s ? s->sim_tick : 0; }
int rnet_session_is_running(const RNetSession *s) { return s && s->state == RNET_SESSION_RUNNING; }
uint32_t rnet_session_state(const RNetSession *s) { return s ? s->state : RNET_SESSION_IDLE; }

uint32_t rnet_session_ice_state(const RNetSession *s) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (!s || !ops) return 0;
  if (s->agent) return ops->state(s->agent);
  if (!s->hub_mask) return 0;
  // A hub is as far along as its slowest agent: one completed and one still connecting report
  // connecting. Any failed agent decides the result at once.
  uint32_t lowest = RNET_ICE_COMPLETED;
  for (int k = 1; k < kSeats; k++) {
    if (!s->hub_agents[k]) continue;
    uint32_t st = ops->state(s->hub_agents[k]);
    if (st == RNET_ICE_FAILED) return RNET_ICE_FAILED;
    if (st < lowest) lowest = st;
  }
  return lowest;
}

int rnet_session_peer_wire_version_mismatch(const RNetSession *s) {
  if (!s || s->peer_version == 0) return 0;
  // 255 stands for a peer that announced version 0 and is reported as -1, since 0 already means no
  // mismatch.
  return s->peer_version == 255 ? -1 : int(s->peer_version);
}

int rnet_session_send_bye(RNetSession *s) {
  if (!s || !s->transport_started) return -1;
  // BYE is not acknowledged, so three copies make it likelier that one arrives.
  for (int i = 0; i < 3; i++) send_simple(s, RNET_KIND_BYE);
  return 0;
}

void rnet_session_set_side_handler(RNetSession *s, RNetSessionSideFn fn, void *user) {
  if (!s) return;
  s->side_fn = fn;
  s->side_user = user;
}

// The peer hands over only what its decoder rejects, so side data must not look like a protocol
// datagram. It bypasses session_send, and failures here are not logged or counted.
int rnet_session_send_side(RNetSession *s, const void *data, int len) {
  if (!s || !data || len <= 0 || !s->transport_started || !side_road(s)) return -1;
  return rnet_transport_send(&s->tr, data, len) == len ? len : -1;
}

// A received BYE counts whatever the timeout, even 0. Otherwise the session is judged by the last
// datagram from anyone, or by the longer limit when none has ever arrived.
int rnet_session_peer_disconnected(const RNetSession *s, uint32_t timeout_ms) {
  if (!s) return 0;
  if (s->bye_rx) return 1;
  if (s->last_rx_ms) return timeout_ms != 0 && seat_silent(s, s->last_rx_ms, timeout_ms);
  return seat_silent(s, 0, timeout_ms);
}

// A failed agent counts as a failure only when the relay fallback is no longer open. The reason is
// emptied on entry, so the caller never reads old text when 0 is returned.
int rnet_session_connect_failure(const RNetSession *s, char *reason, size_t reason_size) {
  const RNetIceOps *ops = rnet_ice_ops();
  if (reason && reason_size) reason[0] = 0;
  if (!s || !ops || !s->agent || s->state == RNET_SESSION_RUNNING || ops->state(s->agent) != RNET_ICE_FAILED) return 0;
  if (relay_fallback_open(ops, s->agent)) return 0;  // the pump restarts it over the relay
  RNetIceAgent *a = s->agent;
  const char *text = rnet_ice_no_path_reason(ops->has_turn(a), relay_status(ops, a), peer_relay(ops, a),
                                             ops->is_force_relay(a) || ops->relay_fallback_done(a), relay_fallback_off());
  if (reason && reason_size) snprintf(reason, reason_size, "%s", text);
  return 1;
}

int rnet_session_peer_slot_disconnected(const RNetSession *s, int seat, uint32_t timeout_ms) {
  if (!s || seat < 0 || seat >= kSeats || seat == s->cfg.local_seat || !session_is_playing(s, seat)) return 0;
  if (s->bye_mask & (1u << seat)) return 1;
  return seat_silent(s, s->seat_rx_ms[seat], timeout_ms);
}

uint32_t rnet_session_disconnected_peers(const RNetSession *s, uint32_t timeout_ms) {
  uint32_t mask = 0;
  for (int k = 0; k < kSeats; k++)
    if (rnet_session_peer_slot_disconnected(s, k, timeout_ms)) mask |= 1u << k;
  return mask;
}

// Looks only at BYE and does not ask whether the seat plays, so an observer with a wire seat below
// kSeats is reported too.
int rnet_session_peer_gone(const RNetSession *s, int seat) {
  if (!s || seat < 0 || seat >= kSeats || seat == s->cfg.local_seat) return 0;
  return (s->bye_mask >> seat) & 1u;
}

uint32_t rnet_session_peer_gone_mask(const RNetSession *s) { return s ? s->bye_mask : 0; }

int64_t rnet_session_peer_rx_age_ms(const RNetSession *s, int seat) {
  if (!s || seat < 0 || seat >= kSeats || seat == s->cfg.local_seat || s->seat_rx_ms[seat] == 0) return -1;
  uint64_t now = session_now(s);
  return now < s->seat_rx_ms[seat] ? 0 : int64_t(now - s->seat_rx_ms[seat]);
}

// Restarts the silence clocks, so time in which this side did not pump is not held against the
// peers. A seat never heard gets a stamp too and is from then on judged by the ordinary timeout
// instead of the long one. Seats that said BYE stay gone.
void rnet_session_touch_peer_liveness(RNetSession *s) {
  if (!s) return;
  uint64_t now = session_now(s);
  if (!now) now = 1;
  for (int k = 0; k < kSeats; k++)
    if (k != s->cfg.local_seat && session_is_playing(s, k) && !(s->bye_mask & (1u << k))) s->seat_rx_ms[k] = now;
  if (!s->bye_rx) s->last_rx_ms = now;
}

int rnet_session_profiles_begin(RNetSession *s, uint32_t negotiation_id, const RNetCapProfile *profile) {
  // Capability bit 0 is required just as from the peers, and the profile number must fit the
  // single byte it is sent in.
  if (!s || !profile || negotiation_id == 0 || !(profile->caps & 1u) || profile->profile > 255) return -1;
  // Possible once per session, by a playing seat, before any transport has left IDLE.
  if (s->observer || s->prof.active || s->cfg.local_seat > 7 || !session_is_playing(s, s->cfg.local_seat) ||
      s->state != RNET_SESSION_IDLE || s->sim_tick != 0)
    return -1;
  auto &p = s->prof;
  p.negotiation_id = negotiation_id;
  p.expected = 0;
  for (int k = 0; k < s->cfg.seat_count; k++)
    if (session_is_playing(s, k)) p.expected |= 1u << k;
  p.records[s->cfg.local_seat] = *profile;
  p.received = 1u << s->cfg.local_seat;
  p.active = 1;
  p.send_now = 1;
  // When the local seat is the only one playing, its own record completes the set and the choice
  // is made here.
  profiles_choose(s);
  return 0;
}

// -1 covers both a failed and a never started negotiation, 0 means still waiting, and 1 means each
// expected seat reached the same result. The pump may go on sending after that until the others
// have confirmed.
int rnet_session_profiles_status(const RNetSession *s, uint32_t *chosen, uint32_t *digest) {
  if (!s || !s->prof.active || s->prof.failed) return -1;
  if (s->prof.agreed != s->prof.expected) return 0;
  if (chosen) *chosen = s->prof.chosen;
  if (digest) *digest = s->prof.digest;
  return 1;
}

int rnet_session_profiles_peer(const RNetSession *s, int seat, RNetCapProfile *out) {
  if (!s || seat < 0 || seat >= kSeats || !(s->prof.received & (1u << seat))) return 0;
  if (out) *out = s->prof.records[seat];
  return 1;
}

void rnet_session_get_rb_stats(const RNetSession *s, RNetRbSessionStats *o) {
  if (!o) return;
  *o = RNetRbSessionStats{};
  if (!s) return;
  o->sim_tick = s->sim_tick;
  o->input_delay = s->delay;
  o->running = s->state == RNET_SESSION_RUNNING ? 1 : 0;
  o->peer_gone = s->bye_rx ? 1 : 0;
  remote_tip_and_lead(s, &o->remote_tip, &o->remote_lead);
  o->link_rtt_ms = s->link_rtt.value();
}

void rnet_session_get_stats(const RNetSession *s, RNetSessionStats *o) {
  if (!o) return;
  memset(o, 0, sizeof *o);
  if (!s) return;
  uint64_t now = session_now(s);
  o->sim_tick = s->sim_tick;
  o->delay = s->delay;
  o->local_seat = s->cfg.local_seat;
  o->seat_count = s->cfg.seat_count;
  o->running = s->state == RNET_SESSION_RUNNING;
  o->bye_received = s->bye_rx;
  if (s->last_rx_ms) o->ms_since_rx = now > s->last_rx_ms ? now - s->last_rx_ms : 0;
  remote_tip_and_lead(s, &o->highest_remote_tick, &o->remote_lead);
  o->last_stall_code = s->last_code;
  o->stall_run = s->stall_run;
  o->admitted_ticks = s->admitted;
  o->stall_episodes = s->episodes;
  o->current_stall_ms = s->cur_stall_ms;
  o->longest_stall_ms = s->longest_stall_ms;
  // A stall still in progress is measured up to now and also counts for the longest: 450 ms
  // running against a stored 300 reports 450 for both. The session's own values are not changed.
  if (s->stall_start_ms && s->last_code) {
    o->current_stall_ms = uint32_t(now > s->stall_start_ms ? now - s->stall_start_ms : 0);
    if (o->current_stall_ms > o->longest_stall_ms) o->longest_stall_ms = o->current_stall_ms;
  }
  o->input_desync = s->desync;
  o->desync_tick = s->desync_tick;
  o->local_hash = s->desync_local;
  o->remote_hash = s->desync_remote;
  o->ice_state = rnet_session_ice_state(s);
  session_xfer_stats(s, o);
  o->accepted_datagrams = s->accepted;
  o->bundles_sent = s->bundles_sent;
  o->bye_mask = s->bye_mask;
  // -1 marks the own seat, seats beyond seat_count and seats never heard, so 0 can mean heard just
  // now.
  for (int k = 0; k < kSeats; k++) {
    if (k == s->cfg.local_seat || k >= s->cfg.seat_count || !s->seat_rx_ms[k])
      o->seat_rx_age_ms[k] = -1;
    else
      o->seat_rx_age_ms[k] = now > s->seat_rx_ms[k] ? int64_t(now - s->seat_rx_ms[k]) : 0;
  }
  o->host_authority = s->cfg.host_authority ? 1 : 0;
  o->inputs_dropped = s->dropped_window;
  o->samples_resent = s->resent;
  o->change_skips = s->change_skips;
  o->auth_refreshes = s->refreshes;
  o->worst_guest_lag = -1;
  if (s->cfg.host_authority && s->is_host) {
    // The lag is how far the host's tick is past what a guest acknowledged. At tick 100,
    // acknowledgements of 95 and 90 give 10. It stays -1 while no guest has acknowledged anything.
    if (s->cfg.seat_count == 2) {
      if (s->acked_valid[1]) o->worst_guest_lag = int32_t(s->sim_tick - s->peer_ack);
    } else {
      for (int k = 1; k < s->cfg.seat_count; k++) {
        if (!session_is_playing(s, k) || !s->acked_valid[k]) continue;
        int32_t lag = int32_t(s->sim_tick - s->acked[k]);
        if (lag >= 0 && lag > o->worst_guest_lag) o->worst_guest_lag = lag;
      }
    }
  }
  const RNetIceOps *ops = rnet_ice_ops();
  if (s->agent && ops) {
    o->ice_recv_drops = ops->recv_drops(s->agent);
    ops->selected_info(s->agent, o->path, sizeof o->path, o->local_addr, sizeof o->local_addr, o->remote_addr,
                       sizeof o->remote_addr);
    // Until a pair is up the path is what the player waits for, not a candidate type.
    if (o->ice_state != RNET_ICE_CONNECTED && o->ice_state != RNET_ICE_COMPLETED)
      snprintf(o->path, sizeof o->path, "%s", o->ice_state == RNET_ICE_FAILED ? "failed" : "pending");
    static const char *const kRelayWords[] = {"", "gathering", "allocated", "failed"};
    uint32_t relay = relay_status(ops, s->agent);
    // The words are indexed by the status value, so their order must follow the relay constants. A
    // value above FAILED gives an empty text.
    snprintf(o->relay, sizeof o->relay, "%s", relay <= RNET_ICE_RELAY_FAILED ? kRelayWords[relay] : "");
  } else if (s->hub_mask && ops) {
    for (int k = 1; k < kSeats; k++)
      if (s->hub_agents[k]) o->ice_recv_drops += ops->recv_drops(s->hub_agents[k]);
    snprintf(o->path, sizeof o->path, "%s",
             o->ice_state == RNET_ICE_COMPLETED ? "hub"
             : o->ice_state == RNET_ICE_FAILED  ? "failed"
                                                : "pending");
  } else {
    snprintf(o->path, sizeof o->path, "lan");
  }
  // The own player seat, seats that do not play and, once running, all seats are shown as ready
  // even if no READY was recorded for them.
  for (int k = 0; k < s->cfg.seat_count && k < kSeats; k++)
    if (s->ready[k] || !session_is_playing(s, k) || (!s->observer && k == s->cfg.local_seat) || s->state == RNET_SESSION_RUNNING)
      o->ready_mask |= uint8_t(1u << k);
}

void rnet_session_set_transfer_stall(RNetSession *s, int flag) {
  if (s) s->transfer_stall = flag ? 1 : 0;
}

}  // extern "C"

// The flag belongs to the process, not to a session, so without this call a later session's delay
// mismatch would go unreported.
void session_reset_delay_warning() { g_delay_warned = false; }
