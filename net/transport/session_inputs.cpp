// Peer session: lockstep inputs, input delay and tick admission.
#include <stdlib.h>
#include <string.h>

#include "net/transport/session_internal.h"

void session_reset_delay_warning();

namespace {

// RNET_TEST_INPUT_LOSS_PCT, read once per process (tests reset it).
struct TestLoss {
  bool read = false;
  uint32_t pct = 0;
  uint32_t state = 0x2545F491u;
} g_loss;

uint32_t test_loss_pct() {
  if (!g_loss.read) {
    g_loss.read = true;
    const char *v = getenv("RNET_TEST_INPUT_LOSS_PCT");
    long n = v ? strtol(v, nullptr, 10) : 0;
    g_loss.pct = n < 1 ? 0 : n > 89 ? 90 : uint32_t(n);
  }
  return g_loss.pct;
}

bool test_drop_input() {
  uint32_t pct = test_loss_pct();
  if (!pct) return false;
  g_loss.state = g_loss.state * 1664525u + 1013904223u;
  return (g_loss.state >> 16) % 100u < pct;
}

inline int slot(uint32_t tick) { return int(tick % kSlots); }

RNetInputSample empty_sample(uint32_t tick) {
  RNetInputSample e;
  memset(&e, 0, sizeof e);
  e.tick = tick;
  e.valid = 1;
  return e;
}

bool has_local(const RNetSession *s, uint32_t tick) { return rnet_ring_get(&s->local_ring, tick, nullptr); }

// Takes the local sample for tick + D (called with tick) unless the ring has it.
void sample_ahead(RNetSession *s, uint32_t tick) {
  uint32_t t = tick + s->delay;
  if (has_local(s, t)) return;
  RNetInputSample smp;
  memset(&smp, 0, sizeof smp);
  s->cb.sample_local(tick, &smp, s->cb.user);
  smp.tick = t;
  smp.valid = 1;
  if (smp.length > RNET_MAX_SAMPLE_BYTES) smp.length = RNET_MAX_SAMPLE_BYTES;
  rnet_ring_store(&s->local_ring, &smp);
}

void hash_bytes(uint32_t *h, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) *h = (*h ^ p[i]) * RNET_FNV_PRIME;
}

uint32_t input_hash(uint32_t tick, const RNetInputSample *seats, int count) {
  uint32_t h = RNET_FNV_BASIS;
  uint8_t t[4] = {uint8_t(tick), uint8_t(tick >> 8), uint8_t(tick >> 16), uint8_t(tick >> 24)};
  hash_bytes(&h, t, 4);
  for (int k = 0; k < count; k++) {
    uint16_t len = seats[k].length > 32 ? 32 : seats[k].length;
    uint8_t l[2] = {uint8_t(len), uint8_t(len >> 8)};
    hash_bytes(&h, l, 2);
    hash_bytes(&h, seats[k].bytes, len);
  }
  return h;
}

// One sample per seat for tick; false when a playing seat lacks it.
bool collect(const RNetSession *s, uint32_t tick, RNetInputSample *out) {
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (!s->observer && k == s->cfg.local_seat) {
      if (!rnet_ring_get(&s->local_ring, tick, &out[k])) return false;
    } else if (session_is_playing(s, k)) {
      if (!rnet_ring_get(&s->rings[k], tick, &out[k])) return false;
    } else {
      out[k] = empty_sample(tick);
    }
    out[k].tick = tick;
    out[k].valid = 1;
  }
  return true;
}

bool is_remote_playing(const RNetSession *s, int k) {
  return session_is_playing(s, k) && (s->observer || k != s->cfg.local_seat);
}

void record_desync(RNetSession *s, uint32_t tick, uint32_t local, uint32_t remote) {
  s->desync = 1;
  s->desync_tick = tick;
  s->desync_local = local;
  s->desync_remote = remote;
}

void send_confirm(RNetSession *s, uint32_t tick, uint32_t hash) {
  uint8_t buf[32];
  int n = rnet_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, s->epoch,
                                          tick, hash);
  if (n > 0) session_send(s, buf, n);
}

bool confirm_due(const RNetSession *s, int sl, uint64_t now) {
  return s->lc_sent_ms[sl] == 0 || now - s->lc_sent_ms[sl] > 3;
}

// Forms the local confirmation for tick and sends it when it is new, or again
// when `resend` asks and the last copy is more than 3 ms old; false when not
// ready or on a desync.
bool prepare_wire_confirm(RNetSession *s, uint32_t tick, bool resend) {
  RNetInputSample seats[kSeats];
  if (!collect(s, tick, seats)) return false;
  uint32_t h = input_hash(tick, seats, s->cfg.seat_count);
  int sl = slot(tick);
  const bool fresh = !s->lc_valid[sl] || s->lc_tick[sl] != tick;
  s->lc_tick[sl] = tick;
  s->lc_hash[sl] = h;
  s->lc_valid[sl] = 1;
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (!is_remote_playing(s, k)) continue;
    if (s->rc_recv[k][sl] && s->rc_tick[k][sl] == tick && s->rc_hash[k][sl] != h) {
      record_desync(s, tick, h, s->rc_hash[k][sl]);
      return false;
    }
  }
  uint64_t now = session_now(s);
  if (fresh || (resend && confirm_due(s, sl, now))) {
    send_confirm(s, tick, h);
    s->lc_sent_ms[sl] = now ? now : 1;
  }
  return true;
}

bool all_agree(const RNetSession *s, uint32_t tick) {
  int sl = slot(tick);
  if (!s->lc_valid[sl] || s->lc_tick[sl] != tick) return false;
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (!is_remote_playing(s, k)) continue;
    if (!s->rc_recv[k][sl] || s->rc_tick[k][sl] != tick || s->rc_hash[k][sl] != s->lc_hash[sl]) return false;
  }
  return true;
}

// How many ticks behind the one it admits a peer holds every other peer's
// confirmation of a tick's inputs. Waiting for the confirmation of the tick
// itself cost a round trip a tick: the other peers form theirs only once the
// inputs have reached them, and the copy must travel back, so a delay shorter
// than the round trip played only D ticks a round trip. The inputs alone keep
// the peers in step (a held tick is never overwritten, so every peer plays the
// samples their owners sent); the confirmation only proves it, and a split is
// still found and stops the match within this many ticks. The confirmations
// it needs stay inside every peer's re-send window: a peer is at most D ticks
// ahead, and its window reaches back the resend window, the delay and eight
// ticks more from its own tick.
uint32_t confirm_lag(const RNetSession *s) { return uint32_t(s->cfg.resend_window) + 8u; }

// The lowest of the playing remote seats' highest held ticks: every peer has
// sampled beyond it, so a peer plays at least that tick less the delay, and
// one whose confirmation lag is also behind that no peer waits for.
uint32_t lowest_remote_high(const RNetSession *s) {
  uint32_t low = kNoTick;
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (!is_remote_playing(s, k)) continue;
    uint32_t h = rnet_ring_highest_valid(&s->rings[k]);
    if (h < low) low = h;
  }
  return low;
}

// How often a confirmation already sent goes out again. It goes once when it
// is formed; a peer waits for it once it plays confirm_lag ticks past it.
// Between two seats every 3 ms (each frame) while the peer, at most D ticks
// ahead, may be waiting for it. With three or more every copy reaches every
// seat (a hub forwards each to all its guests), so re-sends grow with the
// square of the seats and were most of an eight-seat match's traffic: there
// one goes every 30 ms, about two frames, only while a peer no further than
// this one may be waiting for it (a peer ahead has it from the first copy, or
// waits at most the few frames until this one gets there). Once every peer
// has moved past it, every 50 ms between two (an observer, which sends no
// samples to show how far it is, may have lost it) or every 250 ms.
constexpr uint64_t kPairPassedResendMs = 50;
constexpr uint64_t kDueResendMs = 30;
constexpr uint64_t kPassedResendMs = 250;

bool resend_due(const RNetSession *s, int sl, uint32_t t, uint32_t S, bool passed, uint64_t now) {
  const uint64_t last = s->lc_sent_ms[sl];
  const bool pair = s->cfg.seat_count == 2;
  if (passed) return now - last > (pair ? kPairPassedResendMs : kPassedResendMs);
  if (t + confirm_lag(s) > S + (pair ? s->delay : 0)) return false;
  if (pair) return confirm_due(s, sl, now);
  return last == 0 || now - last >= kDueResendMs;
}

void refresh_confirm_window(RNetSession *s, uint32_t S) {
  uint32_t wc = uint32_t(s->cfg.resend_window) + s->delay;
  if (wc < 8) wc = 8;
  if (wc > 56) wc = 56;
  uint32_t from = S > wc + 8 ? S - (wc + 8) : 0;
  uint32_t to = S + s->delay > from ? S + s->delay : from;
  uint64_t now = session_now(s);
  const uint32_t low = lowest_remote_high(s);
  for (uint32_t t = from; t <= to; t++) {
    int sl = slot(t);
    if (s->lc_valid[sl] && s->lc_tick[sl] == t) {
      bool passed = low != kNoTick && t + s->delay + confirm_lag(s) < low;
      if (resend_due(s, sl, t, S, passed, now)) {
        send_confirm(s, t, s->lc_hash[sl]);
        s->lc_sent_ms[sl] = now ? now : 1;
      }
    } else {
      prepare_wire_confirm(s, t, false);
    }
  }
}

void record_refusal(RNetSession *s, uint32_t code) {
  uint64_t now = session_now(s);
  s->last_code = code;
  if (s->stall_run == 0) s->episodes++;
  s->stall_run++;
  if (!s->stall_start_ms) s->stall_start_ms = now ? now : 1;
  s->cur_stall_ms = uint32_t(now > s->stall_start_ms ? now - s->stall_start_ms : 0);
  if (s->cur_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->cur_stall_ms;
}

void record_admission(RNetSession *s) {
  uint64_t now = session_now(s);
  if (s->stall_start_ms) {
    s->cur_stall_ms = uint32_t(now > s->stall_start_ms ? now - s->stall_start_ms : 0);
    if (s->cur_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->cur_stall_ms;
    s->stall_start_ms = 0;
  } else {
    s->cur_stall_ms = 0;
  }
  s->last_code = 0;
  s->stall_run = 0;
  s->admitted++;
}

int refuse(RNetSession *s, uint32_t code) {
  record_refusal(s, code);
  return 0;
}

bool same_input(const RNetInputSample &a, const RNetInputSample &b) {
  return a.length == b.length && memcmp(a.bytes, b.bytes, a.length > 32 ? 32 : a.length) == 0;
}

// The host-authority host's choice of seat k's input for this tick.
void refresh_held(RNetSession *s, int k) {
  const RNetInputRing &ring = s->rings[k];
  uint32_t newest = rnet_ring_highest_valid(&ring);
  RNetInputSample nsmp;
  if (!rnet_ring_get(&ring, newest, &nsmp)) return;
  if (!s->held_flag[k] || newest < s->held_tick[k] || newest - s->held_tick[k] > 64) {
    s->held[k] = nsmp;
    s->held_tick[k] = newest;
    s->held_flag[k] = 1;
    return;
  }
  RNetInputSample current = s->held[k];
  bool have_candidate = false;
  RNetInputSample candidate;
  uint32_t candidate_tick = 0;
  int changes = 0;
  for (uint32_t t = s->held_tick[k] + 1; t <= newest && t != 0; t++) {
    RNetInputSample x;
    if (!rnet_ring_get(&ring, t, &x) || same_input(x, current)) continue;
    if (!have_candidate) {
      have_candidate = true;
      candidate = x;
      candidate_tick = t;
    } else {
      changes++;
    }
    current = x;
  }
  if (!have_candidate) {
    s->held_tick[k] = newest;
  } else if (changes < 3) {
    s->held[k] = candidate;
    s->held_tick[k] = candidate_tick;
  } else {
    s->change_skips++;
    s->held[k] = nsmp;
    s->held_tick[k] = newest;
  }
}

void publish(RNetSession *s, uint32_t tick, RNetInputSample *seats) {
  for (int k = 0; k < s->cfg.seat_count; k++) {
    seats[k].tick = tick;
    seats[k].valid = 1;
  }
  s->cb.publish(tick, seats, s->cfg.seat_count, s->cb.user);
  record_admission(s);
}

// How far behind the host's tick a guest's acknowledgement of the host's rows
// may fall before the host holds its tick: 1.6 s, a hiccup (a cut link, a
// stalled program) and not a slow link. Held, the host keeps the rows the
// guest still needs in its ring and takes the guest's samples again (up to
// kAuthorityBehind behind its tick), the window says for whom it waits, and
// the match goes on once the guest's packets return; playing on, it left a
// guest back from a cut of two seconds or more only rows the ring no longer
// held, and the guest left the match.
constexpr uint32_t kAuthorityHoldBehind = 96;

bool host_waits_for_guest(const RNetSession *s, uint32_t k) {
  const int n = s->cfg.seat_count;
  for (int i = 1; i < n; i++) {
    if (!session_is_playing(s, i)) continue;
    const bool known = n >= 3 ? s->acked_valid[i] && s->acked[i] != kNoTick : s->acked_valid[1] != 0;
    const uint32_t ack = n >= 3 ? s->acked[i] : s->peer_ack;
    if (known && k > ack && k - ack > kAuthorityHoldBehind) return true;
  }
  return false;
}

int admit_host_authority(RNetSession *s, uint32_t k) {
  const int n = s->cfg.seat_count;
  if (s->is_host && host_waits_for_guest(s, k)) {
    session_send_input_bundle(s);
    return refuse(s, 6);
  }
  RNetInputSample seats[kSeats];
  memset(seats, 0, sizeof seats);
  if (!s->is_host) {
    if (!s->observer) {
      sample_ahead(s, k);
      session_send_input_bundle(s);
    }
    RNetInputSample comp;
    if (!rnet_ring_get(&s->rings[0], k, &comp) || comp.length == 0) return refuse(s, 6);
    uint32_t L = comp.bytes[0];
    if (comp.length != L * uint32_t(n) + 1) return refuse(s, 4);
    for (int i = 0; i < n; i++) {
      seats[i].length = uint16_t(L);
      memcpy(seats[i].bytes, comp.bytes + 1 + L * uint32_t(i), L);
    }
    publish(s, k, seats);
    return 1;
  }
  RNetInputSample own;
  memset(&own, 0, sizeof own);
  s->cb.sample_local(k, &own, s->cb.user);
  uint32_t L = own.length > 32 ? 32 : own.length;
  if (L == 0 || L * uint32_t(n) > 31) L = 31u / uint32_t(n);
  seats[0] = own;
  for (int i = 1; i < n; i++) {
    if (!session_is_playing(s, i)) continue;
    refresh_held(s, i);
    if (s->held_flag[i]) seats[i] = s->held[i];
  }
  RNetInputSample comp;
  memset(&comp, 0, sizeof comp);
  comp.tick = k;
  comp.valid = 1;
  comp.length = uint16_t(L * uint32_t(n) + 1);
  comp.bytes[0] = uint8_t(L);
  for (int i = 0; i < n; i++) {
    if (!session_is_playing(s, i)) memset(seats[i].bytes, 0, sizeof seats[i].bytes);
    // Bytes beyond a seat's own length read as zero.
    if (seats[i].length < L) memset(seats[i].bytes + seats[i].length, 0, L - seats[i].length);
    seats[i].length = uint16_t(L);
    memcpy(comp.bytes + 1 + L * uint32_t(i), seats[i].bytes, L);
  }
  rnet_ring_store(&s->local_ring, &comp);
  session_send_input_bundle(s);
  publish(s, k, seats);
  return 1;
}

void apply_delay(RNetSession *s, uint8_t v) {
  uint8_t old = s->delay;
  s->delay = v;
  s->cfg.input_delay = v;
  // A longer delay skips the ticks between the old and the new horizon, which
  // were never sampled: they repeat the newest local input, so nobody waits on them.
  if (v > old && s->state == RNET_SESSION_RUNNING && !s->observer && !s->cfg.host_authority) {
    RNetInputSample last;
    uint32_t base = s->sim_tick + old;
    if (!rnet_ring_get(&s->local_ring, base ? base - 1 : 0, &last)) last = empty_sample(0);
    for (uint32_t t = base; t < s->sim_tick + v; t++) {
      if (has_local(s, t)) continue;
      RNetInputSample c = last;
      c.tick = t;
      c.valid = 1;
      rnet_ring_store(&s->local_ring, &c);
    }
  }
}

void apply_pending_delay(RNetSession *s) {
  if (s->delay_pending && s->sim_tick >= s->pending_tick) {
    s->delay_pending = 0;
    apply_delay(s, s->pending_delay);
  }
}

void send_delay_sync(RNetSession *s) {
  uint8_t buf[32];
  int n =
      rnet_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->pending_delay, s->pending_tick);
  if (n > 0) session_send(s, buf, n);
  s->delay_sent_ms = session_now(s);
  s->delay_sent_once = 1;
}

void clear_acks(RNetSession *s) {
  s->peer_ack = 0;
  for (int k = 0; k < kSeats; k++) {
    s->gapfree[k] = kNoTick;
    s->acked_valid[k] = 0;
  }
}

}  // namespace

void session_inputs_init(RNetSession *s) {
  clear_acks(s);
  rnet_ring_clear(&s->local_ring);
  for (auto &r : s->rings) rnet_ring_clear(&r);
}

void session_fill_empty_local(RNetSession *s, uint32_t count) {
  if (s->observer) return;
  for (uint32_t t = 0; t < count; t++) {
    if (has_local(s, t)) continue;
    RNetInputSample e = empty_sample(t);
    rnet_ring_store(&s->local_ring, &e);
  }
}

void session_send_input_bundle(RNetSession *s) {
  if (s->observer || s->state != RNET_SESSION_RUNNING || s->transfer_stall || s->suppress) return;
  const int n = s->cfg.seat_count;
  const bool ha_host = s->cfg.host_authority && s->is_host;
  const bool ha_guest = s->cfg.host_authority && !s->is_host;
  uint32_t tip = s->sim_tick + s->delay;
  if (ha_guest) {
    uint32_t h = rnet_ring_highest_valid(&s->local_ring);
    if (h >= tip + 1 && h <= tip + 2) tip = h;
  }
  uint64_t now = session_now(s);
  if (s->bundle_sent && tip == s->bundle_tip && now - s->bundle_ms <= 7) return;
  uint32_t W = s->cfg.resend_window;
  if (W < 1) W = 1;
  if (W < uint32_t(s->delay) + 1) W = uint32_t(s->delay) + 1;
  uint32_t low = tip + 1 >= W ? tip + 1 - W : 0;
  uint32_t span = ha_host ? 120 : 64;
  uint32_t start = low;
  if (n == 2) {
    if (s->peer_ack < tip) {
      uint32_t a = s->peer_ack + 1;
      if (ha_host && !s->acked_valid[1]) a = 0;
      uint32_t floor = tip + 1 >= span ? tip + 1 - span : 0;
      start = a > floor ? a : floor;
    }
  } else {
    uint32_t a = kNoTick;
    for (int k = 0; k < n; k++) {
      if (!is_remote_playing(s, k)) continue;
      uint32_t v = s->acked_valid[k] ? s->acked[k] + 1 : 0;
      if (v < a) a = v;
    }
    if (a == kNoTick) a = low;
    uint32_t floor = tip + 1 >= span ? tip + 1 - span : 0;
    start = a > floor ? a : floor;
  }
  if (start > low) start = low;

  uint32_t ack_tick;
  if (ha_guest)
    ack_tick = s->gapfree[0];
  else
    ack_tick = rnet_ring_highest_valid(&s->rings[(s->cfg.local_seat + 1) % n]);
  uint32_t acks[kSeats];
  for (int k = 0; k < n; k++) acks[k] = s->gapfree[k];

  RNetInputSample batch[RNET_MAX_BUNDLE_SAMPLES];
  int count = 0;
  bool sent_any = false;
  auto flush = [&]() {
    if (!count) return;
    uint8_t buf[RNET_DATAGRAM_MAX];
    int len = n >= 3 ? rnet_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat,
                                                    s->epoch, ack_tick, batch, count, acks, n)
                     : rnet_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, s->epoch,
                                               ack_tick, batch, count);
    if (len > 0) {
      if (!test_drop_input()) session_send(s, buf, len);
      sent_any = true;
      s->bundles_sent++;
    }
    count = 0;
  };
  bool any_tick = false;
  uint32_t newest = 0;  // the newest tick this bundle carries
  for (uint32_t t = start; t <= tip; t++) {
    if (!rnet_ring_get(&s->local_ring, t, &batch[count])) continue;
    any_tick = true;
    newest = t;
    if (t + W <= tip) s->resent++;
    if (++count == RNET_MAX_BUNDLE_SAMPLES) flush();
    if (t == 0xFFFFFFFFu) break;
  }
  flush();
  if (sent_any) {
    // Timed from the first send of the newest tick the bundle carries: the
    // tip itself is often not sampled yet (a pump between the advance and
    // the next tick's sample sends the ticks before it), and timing it then
    // read the round trip a frame long; and after the delay was lowered a
    // tip comes round again that went out a tick or two before, which timed
    // from its return read the round trip short by those ticks.
    if (any_tick && s->rtt_sent_tick[newest % 64] != newest) {
      s->rtt_sent_tick[newest % 64] = newest;
      s->rtt_sent_ms[newest % 64] = now ? now : 1;
      s->rtt_sampled[newest % 64] = 0;
    }
    s->bundle_ms = now;
    s->bundle_tip = tip;
    s->bundle_sent = 1;
  }
}

void session_note_ack_for_rtt(RNetSession *s, int seat, uint32_t ack_tick) {
  if (ack_tick == kNoTick || seat < 0 || seat >= kSeats) return;
  const uint32_t i = ack_tick % 64;
  const uint8_t bit = uint8_t(1u << seat);
  if (s->rtt_sent_tick[i] != ack_tick || s->rtt_sent_ms[i] == 0 || (s->rtt_sampled[i] & bit)) return;
  const uint64_t now = session_now(s);
  const uint64_t sample = now > s->rtt_sent_ms[i] ? now - s->rtt_sent_ms[i] : 0;
  const bool first = s->rtt_sampled[i] == 0;
  s->rtt_sampled[i] |= bit;  // one sample a tick and seat: its first acknowledgement
  if (sample > 5000) return;
  if (first) s->link_rtt.note(uint32_t(sample), now);
  s->seat_rtt[seat].note(uint32_t(sample), now);
}

// The tick windows an arriving input sample must fall in once the match runs.
// A guest takes the host's composite seat-0 inputs up to one ring's span
// ahead (a tick further on would land in the slot of one it still holds).
constexpr uint32_t kCompositeAhead = RNET_RING_SLOTS - 1;
// Host authority: a seat's samples up to the input delay plus kAuthorityAhead
// ticks ahead of the simulation, and as far behind as the rest of the ring.
constexpr uint32_t kAuthorityAhead = 16;
constexpr uint32_t kAuthorityBehind = RNET_RING_SLOTS - 1 - kAuthorityAhead;  // 111
// Peer to peer: the resend window plus this margin on both sides of the
// delayed tick; below it, only a sample newer than every held one, and never
// one more than kLateLimit ticks behind.
constexpr uint32_t kResendMargin = 8;
constexpr uint32_t kLateLimit = 64;

void session_on_input(RNetSession *s, const RNetProtoMsg &m, bool from_host_link) {
  if (m.epoch != s->epoch) return;
  const int t = m.seat;
  const int n = s->cfg.seat_count;
  if (t >= n || (!s->observer && t == s->cfg.local_seat)) return;
  const bool ha = s->cfg.host_authority != 0;
  // Seat 0's inputs in host-authority mode are the host's composite: only over the link to the host.
  if (ha && t == 0 && !from_host_link) {
    s->refused_host_only++;
    return;
  }
  const uint32_t S = s->sim_tick, D = s->delay, R = s->cfg.resend_window;
  RNetInputRing &ring = s->rings[t];
  const bool keep_gapfree = n >= 3 || ha;
  for (uint32_t i = 0; i < m.sample_count; i++) {
    RNetInputSample smp = m.samples[i];
    uint32_t u = smp.tick;
    if (s->state == RNET_SESSION_RUNNING) {
      if (ha && !s->is_host && t == 0) {
        if (u < S) continue;
        if (u - S > kCompositeAhead) {
          s->dropped_window++;
          continue;
        }
      } else if (ha) {
        if (!((S <= kAuthorityBehind || u >= S - kAuthorityBehind) && u <= S + D + kAuthorityAhead)) {
          s->dropped_window++;
          continue;
        }
      } else {
        uint32_t lo = R + kResendMargin, hi = S + D + R + kResendMargin;
        if (u > hi) continue;
        if (S > lo && u < S - lo) {
          uint32_t highest = rnet_ring_highest_valid(&ring);
          bool above = !rnet_ring_get(&ring, highest, nullptr) || u > highest;
          if (!above || (S > kLateLimit && u < S - kLateLimit)) continue;
        }
      }
    }
    if (rnet_ring_get(&ring, u, nullptr)) continue;  // a held tick is never overwritten
    smp.valid = 1;
    rnet_ring_store(&ring, &smp);
    if (keep_gapfree) {
      uint32_t next = s->gapfree[t] + 1;  // 0xFFFFFFFF + 1 = 0: nothing held yet
      while (rnet_ring_get(&ring, next, nullptr)) {
        s->gapfree[t] = next;
        next++;
      }
    }
    uint64_t now = session_now(s);
    s->arr_tick[t][slot(u)] = u;
    s->arr_ms[t][slot(u)] = now ? now : 1;
  }
  if (n >= 3) {
    if (!s->observer && session_is_playing(s, t) && t < kSeats && m.ack_count == n) {
      uint32_t e = m.acks[s->cfg.local_seat];
      if (!s->acked_valid[t] || (e != kNoTick && (s->acked[t] == kNoTick || e > s->acked[t]))) {
        s->acked[t] = e;
        s->acked_valid[t] = 1;
        session_note_ack_for_rtt(s, t, e);
      }
    }
  } else if (ha && s->is_host) {
    if (m.ack_tick != kNoTick && (!s->acked_valid[1] || m.ack_tick > s->peer_ack)) {
      s->peer_ack = m.ack_tick;
      s->acked_valid[1] = 1;
      session_note_ack_for_rtt(s, t, m.ack_tick);
    }
  } else if (m.ack_tick > s->peer_ack) {
    s->peer_ack = m.ack_tick;
    session_note_ack_for_rtt(s, t, m.ack_tick);
  }
}

void session_on_confirm(RNetSession *s, const RNetProtoMsg &m) {
  if (m.epoch != s->epoch || m.seat >= s->cfg.seat_count) return;
  int k = m.seat, sl = slot(m.confirm_tick);
  s->rc_tick[k][sl] = m.confirm_tick;
  s->rc_hash[k][sl] = m.confirm_hash;
  s->rc_recv[k][sl] = 1;
  if (s->lc_valid[sl] && s->lc_tick[sl] == m.confirm_tick && s->lc_hash[sl] != m.confirm_hash)
    record_desync(s, m.confirm_tick, s->lc_hash[sl], m.confirm_hash);
}

void session_on_delay_sync(RNetSession *s, const RNetProtoMsg &m) {
  if (s->state == RNET_SESSION_RUNNING && m.delay_tick > s->sim_tick) {
    s->delay_pending = 1;
    s->pending_delay = m.delay;
    s->pending_tick = m.delay_tick;
  } else {
    s->delay_pending = 0;
    apply_delay(s, m.delay);
  }
}

void session_pump_delay_sync(RNetSession *s) {
  if (s->state != RNET_SESSION_RUNNING || !s->delay_pending || !s->is_host) return;
  if (!s->delay_sent_once || session_now(s) - s->delay_sent_ms > 49) send_delay_sync(s);
}

extern "C" {

int rnet_session_try_admit(RNetSession *s, uint32_t k) {
  if (!s) return 0;
  if (s->state != RNET_SESSION_RUNNING ||
      (s->prof.active && (s->prof.failed || s->prof.agreed != s->prof.expected || s->prof.agreed == 0)))
    return refuse(s, 1);
  if (s->transfer_stall) return refuse(s, 2);
  if (k != s->sim_tick) return refuse(s, 3);
  if (s->desync) return refuse(s, 4);
  if (s->cfg.host_authority && s->cfg.seat_count < 8) return admit_host_authority(s, k);
  if (!s->observer) {
    sample_ahead(s, k);
    session_send_input_bundle(s);
  }
  refresh_confirm_window(s, k);
  if (!s->observer && !has_local(s, k)) {
    session_send_input_bundle(s);
    return refuse(s, 5);
  }
  for (int i = 0; i < s->cfg.seat_count; i++) {
    if (is_remote_playing(s, i) && !rnet_ring_get(&s->rings[i], k, nullptr)) {
      session_send_input_bundle(s);
      return refuse(s, 6);
    }
  }
  RNetInputSample seats[kSeats];
  collect(s, k, seats);
  uint32_t h = input_hash(k, seats, s->cfg.seat_count);
  if (!prepare_wire_confirm(s, k, false)) return refuse(s, s->desync ? 4 : 7);
  int sl = slot(k);
  if (s->lc_hash[sl] != h) {
    record_desync(s, k, h, s->lc_hash[sl]);
    return refuse(s, 4);
  }
  const uint32_t lag = confirm_lag(s);
  if (k >= lag && !all_agree(s, k - lag)) {
    prepare_wire_confirm(s, k - lag, true);
    session_send_input_bundle(s);
    return refuse(s, 7);
  }
  publish(s, k, seats);
  return 1;
}

void rnet_session_advance(RNetSession *s) {
  if (!s) return;
  s->sim_tick++;
  apply_pending_delay(s);
}

void rnet_session_set_sim_tick(RNetSession *s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  apply_pending_delay(s);
}

uint8_t rnet_session_committed_delay(const RNetSession *s) { return s ? s->delay : 0; }

int rnet_session_request_delay_change(RNetSession *s, int v) {
  // Only the host schedules: guests ignore DELAY_SYNC from anyone else, so a
  // guest's own change would only split the peers.
  if (!s || s->state != RNET_SESSION_RUNNING || !s->is_host) return 0;
  if (v < 2) v = 2;
  if (v > 20) v = 20;
  uint32_t eff = s->sim_tick + 2u * s->delay + 8u;
  if (!s->delay_pending) {
    if (v == s->delay) return 0;
    s->delay_pending = 1;
    s->pending_delay = uint8_t(v);
    s->pending_tick = eff;
    send_delay_sync(s);
    return 1;
  }
  if (s->sim_tick >= s->pending_tick || v != s->pending_delay) {
    s->pending_delay = uint8_t(v);
    s->pending_tick = eff;
  }
  send_delay_sync(s);
  return 1;
}

int rnet_session_auth_refresh_local(RNetSession *s) {
  if (!s || !s->cfg.host_authority || s->is_host || s->observer || s->state != RNET_SESSION_RUNNING || s->cfg.seat_count >= 8 ||
      s->transfer_stall || s->suppress || s->desync)
    return 0;
  uint32_t h = rnet_ring_highest_valid(&s->local_ring);
  uint32_t base = s->sim_tick + s->delay;
  RNetInputSample at;
  if (h < base || h > base + 1 || !rnet_ring_get(&s->local_ring, h, &at)) return 0;
  RNetInputSample fresh;
  memset(&fresh, 0, sizeof fresh);
  s->cb.sample_local(s->sim_tick, &fresh, s->cb.user);
  if (fresh.length > 32) fresh.length = 32;
  if (same_input(fresh, at)) return 0;
  fresh.tick = h + 1;
  fresh.valid = 1;
  rnet_ring_store(&s->local_ring, &fresh);
  s->refreshes++;
  session_send_input_bundle(s);
  return 1;
}

int rnet_session_input_desync(const RNetSession *s, uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash) {
  if (!s || !s->desync) return 0;
  if (tick) *tick = s->desync_tick;
  if (local_hash) *local_hash = s->desync_local;
  if (remote_hash) *remote_hash = s->desync_remote;
  return 1;
}

int rnet_session_prepare_local_tip(RNetSession *s, uint32_t tick) {
  if (!s || s->state != RNET_SESSION_RUNNING || tick != s->sim_tick) return 0;
  bool have_fresh = false;
  RNetInputSample fresh;
  for (uint32_t t = tick; t <= tick + s->delay; t++) {
    if (has_local(s, t)) continue;
    if (!have_fresh) {
      memset(&fresh, 0, sizeof fresh);
      if (s->cb.sample_local) s->cb.sample_local(tick, &fresh, s->cb.user);
      if (fresh.length > 32) fresh.length = 32;
      have_fresh = true;
    }
    RNetInputSample c = fresh;
    c.tick = t;
    c.valid = 1;
    rnet_ring_store(&s->local_ring, &c);
  }
  session_send_input_bundle(s);
  return 1;
}

void rnet_session_prime_delay_inputs(RNetSession *s, const uint8_t *bytes, int len) {
  if (!s || s->state != RNET_SESSION_RUNNING || !bytes || len < 1 || len > 32) return;
  for (uint32_t t = s->sim_tick; t < s->sim_tick + s->delay; t++) {
    RNetInputSample c;
    memset(&c, 0, sizeof c);
    c.tick = t;
    c.length = uint16_t(len);
    memcpy(c.bytes, bytes, size_t(len));
    c.valid = 1;
    rnet_ring_store(&s->local_ring, &c);
  }
  s->bundle_ms = 0;
  s->bundle_sent = 0;
  s->suppress = 0;
  uint32_t stall = s->transfer_stall;
  s->transfer_stall = 0;
  session_send_input_bundle(s);
  s->transfer_stall = stall;
}

void rnet_session_set_input_send_suppress(RNetSession *s, int flag) {
  if (s) s->suppress = flag ? 1 : 0;
}

void rnet_session_hard_resync(RNetSession *s) {
  if (!s) return;
  memset(s->rtt_sent_ms, 0, sizeof s->rtt_sent_ms);  // the ticks start again from 0
  memset(s->rtt_sent_tick, 0xFF, sizeof s->rtt_sent_tick);
  rnet_ring_clear(&s->local_ring);
  for (auto &r : s->rings) rnet_ring_clear(&r);
  memset(s->lc_valid, 0, sizeof s->lc_valid);
  memset(s->rc_recv, 0, sizeof s->rc_recv);
  memset(s->lc_sent_ms, 0, sizeof s->lc_sent_ms);
  s->desync = s->desync_tick = s->desync_local = s->desync_remote = 0;
  clear_acks(s);
  s->bundle_sent = 0;
  memset(s->held_flag, 0, sizeof s->held_flag);
  s->sim_tick = 0;
  s->epoch = uint16_t(s->epoch + 1);
  s->suppress = 1;
  s->delay_pending = 0;
  session_ctrl_on_resync(s);
}

void rnet_session_clear_remote_inputs(RNetSession *s) {
  if (!s) return;
  for (int k = 0; k < kSeats; k++)
    if (s->observer || k != s->cfg.local_seat) rnet_ring_clear(&s->rings[k]);
  clear_acks(s);
}

int rnet_session_peers_acked_through(const RNetSession *s, uint32_t wire) {
  if (!s) return 0;
  if (s->cfg.seat_count == 2) return int32_t(s->peer_ack - wire) >= 0 ? 1 : 0;
  for (int k = 0; k < s->cfg.seat_count; k++) {
    if (!is_remote_playing(s, k)) continue;
    if (!s->acked_valid[k] || s->acked[k] == kNoTick || int32_t(s->acked[k] - wire) < 0) return 0;
  }
  return 1;
}

int rnet_session_remote_tip(const RNetSession *s, int seat, uint32_t *tick) {
  if (!s || !is_remote_playing(s, seat)) return 0;
  uint32_t h = rnet_ring_highest_valid(&s->rings[seat]);
  if (!rnet_ring_get(&s->rings[seat], h, nullptr)) return 0;
  if (tick) *tick = h;
  return 1;
}

uint32_t rnet_session_seat_rtt_ms(const RNetSession *s, int seat) {
  if (!s || seat < 0 || seat >= s->cfg.seat_count || seat >= kSeats) return 0;
  return s->seat_rtt[seat].value();
}

int64_t rnet_session_remote_arrival_age_ms(const RNetSession *s, int seat, uint32_t tick) {
  if (!s || seat < 0 || seat >= s->cfg.seat_count || (!s->observer && seat == s->cfg.local_seat)) return -1;
  int sl = slot(tick);
  if (!s->arr_ms[seat][sl] || s->arr_tick[seat][sl] != tick) return -1;
  uint64_t now = session_now(s);
  return now < s->arr_ms[seat][sl] ? 0 : int64_t(now - s->arr_ms[seat][sl]);
}

int rnet_session_peek_input(const RNetSession *s, int seat, uint32_t tick, RNetInputSample *out) {
  if (!s || seat < 0 || seat >= kSeats) return 0;
  const RNetInputRing &ring = (!s->observer && seat == s->cfg.local_seat) ? s->local_ring : s->rings[seat];
  return rnet_ring_get(&ring, tick, out);
}

int rnet_session_peek_remote_input(const RNetSession *s, int seat, uint32_t tick, RNetInputSample *out) {
  if (!s || seat < 0 || seat >= s->cfg.seat_count || seat >= kSeats || (!s->observer && seat == s->cfg.local_seat))
    return 0;
  if (!session_is_playing(s, seat)) {
    if (out) *out = empty_sample(tick);
    return 1;
  }
  return rnet_ring_get(&s->rings[seat], tick, out);
}

uint16_t rnet_session_epoch(const RNetSession *s) { return s ? s->epoch : 0; }

void rnet_session_reset_process_state(void) {
  g_loss = TestLoss{};
  session_reset_delay_warning();
}

}  // extern "C"
