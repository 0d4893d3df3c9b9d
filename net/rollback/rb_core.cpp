/*
 * Tracks one correction episode from its start to its commit. Begin copies the episode's identity,
 * sealing reads every seat's rows for the span into a window, peers' rows are merged into it, and
 * the phase calls move the episode on. Presence bit i and window row i both stand for tick
 * seal_base + i, which ties the window to at most 64 ticks. Begin has to come before sealing
 * because it drops the seal, and extending, merging and exporting need a sealed window. The
 * watermark outlives episodes and session resets, and helps decide whether the next local episode
 * is a light tip.
 */
#include "net/rollback/rb_core.h"

#include <cstdlib>
#include <cstring>

namespace {

RNetRbInputRow &row_at(RNetRbCore *c, uint32_t offset, uint32_t seat) { return c->rows[offset * kRNetRbMaxSeats + seat]; }
const RNetRbInputRow &row_at(const RNetRbCore *c, uint32_t offset, uint32_t seat) {
  return c->rows[offset * kRNetRbMaxSeats + seat];
}

bool is_local(const RNetRbCore *c, uint32_t seat) { return seat == c->params.local_seat; }

// Testing against seal_base first keeps the subtraction from wrapping. With base 100 and span 10,
// ticks 100 to 109 are inside.
bool in_span(const RNetRbCore *c, uint32_t tick) {
  return c->sealed && tick >= c->seal_base && static_cast<uint64_t>(tick) - c->seal_base < c->seal_span;
}

void raise_watermark(RNetRbCore *c, uint32_t tick) {
  if (tick > c->resolved_through) c->resolved_through = tick;
}

// Reads one row into the sealed window: the local seat's own row whenever the
// table has one, another seat's row only when it is real (then vouched for).
void read_row(RNetRbCore *c, uint32_t offset, uint32_t seat) {
  const uint32_t tick = c->seal_base + offset;
  RNetRbInputRow &dst = row_at(c, offset, seat);
  // Cleared first, so that a failed read, or a guess for a remote seat, leaves a row with the
  // right tick and present 0 for the peer's row to fill later.
  dst = RNetRbInputRow{};
  dst.tick = tick;
  RNetRbInputRow got{};
  if (!c->ops.input_row(c->ops.user, seat, tick, &got)) return;
  if (is_local(c, seat)) {
    // A local row is taken even when it is invented or absent, and no presence bit is set for it
    // here; the local seat is judged by the row's present flag instead.
    dst = got;
    dst.tick = tick;
    return;
  }
  if (got.present && !got.invented) {
    dst = got;
    // The place in the window decides the tick, whatever tick the operation wrote into the row.
    dst.tick = tick;
    c->presence[seat] |= uint64_t{1} << offset;
  }
}

// The old rows and seal_base stay in memory; it is sealed = 0 that keeps them from being read.
void clear_seal(RNetRbCore *c) {
  c->sealed = 0;
  c->seal_span = 0;
  std::memset(c->presence, 0, sizeof c->presence);
}

// A sealed span can still grow while sealing, loading, replaying, verifying or holding the tip.
bool extend_refused(const RNetRbCore *c) {
  return !c->sealed || c->phase == kRbPhaseIdle || c->phase == kRbPhaseCommitted || c->phase == kRbPhaseClosed;
}

}  // namespace

extern "C" {

RNetRbCore *rnet_rb_create(const RNetRbCoreParams *params, const RNetRbCoreOps *ops) {
  // The remaining operations may be null, since nothing here calls them.
  if (!params || !ops || !ops->load_state || !ops->advance || !ops->input_row) return nullptr;
  RNetRbCoreParams p = *params;
  if (p.seal_window == 0 || p.seal_window > kRNetRbMaxWindow) p.seal_window = kRNetRbMaxWindow;
  if (p.seat_count == 0) p.seat_count = 2;
  if (p.seat_count > kRNetRbMaxSeats) p.seat_count = kRNetRbMaxSeats;
  // Compared after the clamp: a seat count of 10 reads 8, so local seat 8 is an observer and 9 is
  // refused.
  if (p.local_seat > p.seat_count) return nullptr;
  const uint32_t runway_given = p.tip_runway;
  if (p.tip_runway > 32) p.tip_runway = 32;
  // A slack of -1 gives 0, and 12 gives 8; 0 gives 2 when a runway was given and stays 0
  // otherwise. Only a negative value can therefore ask for no slack together with a runway.
  if (p.tip_seal_slack < 0) p.tip_seal_slack = 0;  // -1 (and any other negative) reads 0
  else if (p.tip_seal_slack == 0 && runway_given != 0) p.tip_seal_slack = 2;
  if (p.tip_seal_slack > 8) p.tip_seal_slack = 8;
  if (p.light_tip_max_depth == 0) p.light_tip_max_depth = 16;
  if (p.light_tip_max_depth > 32) p.light_tip_max_depth = 32;

  auto *c = static_cast<RNetRbCore *>(std::calloc(1, sizeof(RNetRbCore)));
  if (!c) return nullptr;
  // Always eight seats wide, whatever the seat count, because row_at steps by eight seats for each
  // tick.
  c->rows = static_cast<RNetRbInputRow *>(std::calloc(size_t{p.seal_window} * kRNetRbMaxSeats, sizeof(RNetRbInputRow)));
  if (!c->rows) {
    std::free(c);
    return nullptr;
  }
  c->params = p;
  c->ops = *ops;
  c->phase = kRbPhaseIdle;
  c->episode.corrected_seat = -1;
  return c;
}

void rnet_rb_session_reset(RNetRbCore *c) {
  if (!c) return;
  c->phase = kRbPhaseIdle;
  c->episode = RNetRbEpisode{};
  c->episode.corrected_seat = -1;
  clear_seal(c);
  c->seal_base = 0;
  // Equal indexes mean an empty ring, so events not yet drained are dropped.
  c->event_read = c->event_write = 0;
}

void rnet_rb_destroy(RNetRbCore *c) {
  if (!c) return;
  std::free(c->rows);
  std::free(c);
}

void rnet_rb_begin_episode(RNetRbCore *c, const RNetRbEpisode *ep) {
  if (!c || !ep) return;
  c->episode = *ep;
  // An episode started by a peer keeps the flags it came with; only a local one is weighed against
  // this peer's own watermark.
  if (!ep->from_peer && rnet_rb_is_light_tip_candidate_ex(ep->load_tick, ep->target_tick, c->resolved_through,
                                                          c->params.light_tip_max_depth))
    c->episode.corr_flags |= kRbCorrLightTip;
  // Rows sealed for the previous episode must not answer for this one, so inputs have to be sealed
  // again after each begin.
  clear_seal(c);
  c->phase = kRbPhaseSealing;
}

// No transition is checked, so the caller keeps the phases in order. Entering committed or closed
// also raises the watermark to the target.
void rnet_rb_set_phase(RNetRbCore *c, uint32_t phase) {
  if (!c) return;
  c->phase = phase;
  if (phase == kRbPhaseCommitted || phase == kRbPhaseClosed) raise_watermark(c, c->episode.target_tick);
}

void rnet_rb_on_post_match(RNetRbCore *c) {
  if (!c) return;
  raise_watermark(c, c->episode.target_tick);
  c->phase = kRbPhaseCommitted;
}

// The watermark stays where it was, since the target has not been agreed on.
void rnet_rb_on_post_diverge(RNetRbCore *c) {
  if (c) c->phase = kRbPhaseVerifying;
}

// The episode stays open with its watermark already raised. A later extension from here moves the
// target but leaves the phase at tip hold.
bool rnet_rb_enter_tip_hold(RNetRbCore *c) {
  if (!c || c->phase != kRbPhaseVerifying || !c->sealed) return false;
  raise_watermark(c, c->episode.target_tick);
  c->phase = kRbPhaseTipHold;
  return true;
}

// Raises the watermark without touching the phase, for a caller that moves the phase separately.
void rnet_rb_commit_promote_sealed(RNetRbCore *c) {
  if (c) raise_watermark(c, c->episode.target_tick);
}

uint32_t rnet_rb_suggest_target(const RNetRbCore *c, uint32_t mismatch, uint32_t tip) {
  if (!c) return 0;
  const uint32_t larger = mismatch > tip ? mismatch : tip;
  // Added in 64 bits so that an overflow shows. Mismatch 100, tip 103 and slack 2 give 105.
  const uint64_t sum = uint64_t{larger} + static_cast<uint32_t>(c->params.tip_seal_slack);
  return sum > 0xFFFFFFFFu ? larger : static_cast<uint32_t>(sum);
}

void rnet_rb_seal_inputs(RNetRbCore *c, uint32_t first, uint32_t last) {
  if (!c) return;
  clear_seal(c);
  // The earlier seal is already gone at this point, so a refused range leaves nothing sealed. With
  // a window of 64 and first 100, last may be at most 163.
  if (last < first || last - first >= c->params.seal_window) return;
  c->seal_base = first;
  const uint32_t span = last - first + 1;
  for (uint32_t i = 0; i < span; i++) {
    for (uint32_t s = 0; s < c->params.seat_count; s++) read_row(c, i, s);
  }
  // Set only after every row is read, so the window does not count as sealed while the row
  // operation is being called.
  c->seal_span = span;
  c->sealed = 1;
  // The target follows the seal, so the last sealed tick and the episode's target stay the same
  // tick.
  c->episode.target_tick = last;
}

bool rnet_rb_can_extend_target(const RNetRbCore *c, uint32_t tick) {
  if (!c || extend_refused(c)) return false;
  // A tick already covered needs no room, so it is accepted even below seal_base; extending to it
  // changes at most the phase.
  if (tick <= c->episode.target_tick) return true;
  return tick >= c->seal_base && tick - c->seal_base < c->params.seal_window;
}

bool rnet_rb_extend_target(RNetRbCore *c, uint32_t tick) {
  if (!rnet_rb_can_extend_target(c, tick)) return false;
  if (tick > c->episode.target_tick) {
    const uint32_t new_span = tick - c->seal_base + 1;
    // Only the new ticks are read, which keeps rows merged from peers intact. Base 100 with span
    // 6, extended to tick 108, gets span 9 and reads offsets 6 to 8.
    for (uint32_t i = c->seal_span; i < new_span; i++) {
      for (uint32_t s = 0; s < c->params.seat_count; s++) read_row(c, i, s);
    }
    c->seal_span = new_span;
    c->episode.target_tick = tick;
  }
  // A verification in progress goes back to replaying, even when the tick was already inside the
  // target.
  if (c->phase == kRbPhaseVerifying) c->phase = kRbPhaseReplaying;
  return true;
}

bool rnet_rb_resign_slot_range(RNetRbCore *c, uint32_t seat, uint32_t first, uint32_t last) {
  if (!c || seat >= kRNetRbMaxSeats || last < first || !c->sealed) return false;
  // Walking the sealed span rather than the requested range skips ticks outside the seal and
  // bounds the work to 64 steps.
  for (uint32_t i = 0; i < c->seal_span; i++) {
    const uint32_t tick = c->seal_base + i;
    if (tick < first || tick > last) continue;
    RNetRbInputRow got{};
    if (!c->ops.input_row(c->ops.user, seat, tick, &got)) continue;
    const bool take = is_local(c, seat) ? true : (got.present && !got.invented);
    if (!take) continue;
    RNetRbInputRow &dst = row_at(c, i, seat);
    dst = got;
    dst.tick = tick;
    // Unlike the first read, this sets the bit for the local seat too.
    if (got.present) c->presence[seat] |= uint64_t{1} << i;
  }
  return true;
}

int rnet_rb_get_sealed_frame(const RNetRbCore *c, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  if (!c || seat >= kRNetRbMaxSeats || !in_span(c, tick)) return 0;
  const RNetRbInputRow &r = row_at(c, tick - c->seal_base, seat);
  if (out) *out = r;
  return r.present;
}

bool rnet_rb_apply_peer_seal_rows(RNetRbCore *c, uint32_t epoch, uint32_t base, uint32_t peer_target, uint32_t seat,
                                  uint32_t first, const RNetRbInputRow *rows, uint32_t count) {
  if (!c || !rows || seat >= kRNetRbMaxSeats || !c->sealed) return false;
  if (epoch != c->episode.epoch || base != c->seal_base) return false;
  // A peer with a shorter target is refused, while one with a longer target first extends this
  // seal, so that its later rows have a place to go.
  if (peer_target < c->episode.target_tick) return false;
  if (peer_target > c->episode.target_tick && !rnet_rb_extend_target(c, peer_target)) return false;
  // The 64-bit sum cannot wrap for a large first, which is an offset from seal_base and not a
  // tick. Rows past the span are dropped and the call still succeeds.
  for (uint64_t i = 0; i < count && uint64_t{first} + i < c->seal_span; i++) {
    const RNetRbInputRow &in = rows[i];
    if (!in.present) continue;
    const uint32_t offset = static_cast<uint32_t>(first + i);
    RNetRbInputRow &mine = row_at(c, offset, seat);
    const bool mine_real = mine.present && !mine.invented;
    // A real row replaces whatever is here; an invented one only fills a gap or replaces another
    // guess.
    if (!(in.invented && mine_real)) {
      mine = in;
      mine.tick = c->seal_base + offset;
    }
    // Set even when the row here was kept, because the peer has answered for this tick either way.
    c->presence[seat] |= uint64_t{1} << offset;
  }
  return true;
}

bool rnet_rb_export_seal_rows_chunk(const RNetRbCore *c, uint32_t seat, uint32_t first, uint32_t max,
                                    RNetRbInputRow *out_rows, uint32_t *out_count) {
  if (!c || !out_rows || !out_count || seat >= kRNetRbMaxSeats || !c->sealed) return false;
  uint32_t n = 0;
  // Span 10, first 8 and max 4 give 2 rows. A first at or past the span gives 0 rows and still
  // returns true, so a caller can tell the end from a refusal.
  if (first < c->seal_span) n = c->seal_span - first < max ? c->seal_span - first : max;
  for (uint32_t i = 0; i < n; i++) out_rows[i] = row_at(c, first + i, seat);
  *out_count = n;
  return true;
}

bool rnet_rb_seat_row_authoritative(const RNetRbCore *c, uint32_t seat, uint32_t tick) {
  if (!c || seat >= kRNetRbMaxSeats || !in_span(c, tick)) return false;
  const uint32_t offset = tick - c->seal_base;
  const RNetRbInputRow &r = row_at(c, offset, seat);
  if (is_local(c, seat)) return r.present != 0;
  // The bit is enough even when the merged row is a guess, because it came from the peer.
  if (c->presence[seat] & (uint64_t{1} << offset)) return true;
  return r.present && !r.invented;
}

bool rnet_rb_peer_seal_rows_complete(const RNetRbCore *c, uint32_t seat) {
  if (!c || seat >= kRNetRbMaxSeats || !c->sealed) return false;
  // Ticks past the span are filled in as present, so span 6 needs only bits 0 to 5. Span 64 is
  // handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t beyond = c->seal_span >= 64 ? 0 : ~uint64_t{0} << c->seal_span;
  return (c->presence[seat] | beyond) == ~uint64_t{0};
}

uint32_t rnet_rb_expected_peer_mask(const RNetRbCore *c) {
  if (!c) return 0;
  uint32_t mask = (1u << c->params.seat_count) - 1u;
  // Three seats with local seat 1 give 0b111 less 0b010, so 0b101. An observer has no seat among
  // them and waits for all three.
  if (!rnet_rb_is_observer(c)) mask &= ~(1u << c->params.local_seat);
  if (c->params.seat_mask) mask &= c->params.seat_mask;
  return mask;
}

bool rnet_rb_all_peer_seal_rows_complete(const RNetRbCore *c) {
  if (!c || !c->sealed) return false;
  const uint32_t mask = rnet_rb_expected_peer_mask(c);
  for (uint32_t s = 0; s < kRNetRbMaxSeats; s++) {
    if ((mask & (1u << s)) && !rnet_rb_peer_seal_rows_complete(c, s)) return false;
  }
  return true;
}

uint32_t rnet_rb_resolved_through(const RNetRbCore *c) { return c ? c->resolved_through : 0; }
void rnet_rb_set_peer_convergence(RNetRbCore *c, uint32_t tick) {
  if (c) raise_watermark(c, tick);
}
void rnet_rb_demote_resolved_through(RNetRbCore *c, uint32_t tick) {
  // The other writers can only raise the watermark; this is the one way to lower it, and a higher
  // tick is ignored.
  if (c && tick < c->resolved_through) c->resolved_through = tick;
}

bool rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
  if (load > target || target - load > max_depth) return false;
  // With something resolved, the load must not fall below it: load 100 and target 110 pass with
  // resolved 98 and fail with 105. With resolved at 0, only a depth of 0 to 2 passes.
  return resolved != 0 ? load >= resolved : target - load < 3;
}

bool rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
  return rnet_rb_is_light_tip_candidate_ex(load, target, resolved, 16);
}

bool rnet_rb_recommend_light_tip(const RNetRbCore *c) { return c && (c->episode.corr_flags & kRbCorrLightTip); }

int rnet_rb_decide_stick_replace(const RNetRbCore *c, const RNetInputContractRow *old_row,
                                 const RNetInputContractRow *new_row, int analog_rules) {
  if (!c) return 0;
  RNetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  return rnet_input_contract_stick_replace_decide(old_row, new_row, analog_rules, &p, &c->ops.stick_hooks);
}

void rnet_rb_enqueue_event(RNetRbCore *c, const RNetRbEvent *ev) {
  if (!c || !ev) return;
  // One slot stays empty so that equal indexes can only mean an empty ring: with read at 0 and
  // write at 7, next is 0 and the ring is full.
  const uint32_t next = (c->event_write + 1) % kRNetRbEventSlots;
  if (next == c->event_read) return;  // full: the new event is lost
  c->events[c->event_write] = *ev;
  c->event_write = next;
}

bool rnet_rb_drain_next_event(RNetRbCore *c, RNetRbEvent *out) {
  if (!c || !out || c->event_read == c->event_write) return false;
  *out = c->events[c->event_read];
  c->event_read = (c->event_read + 1) % kRNetRbEventSlots;
  return true;
}

bool rnet_rb_has_pending_events(const RNetRbCore *c) { return c && c->event_read != c->event_write; }

uint32_t rnet_rb_get_phase(const RNetRbCore *c) { return c ? c->phase : 0; }
bool rnet_rb_is_active(const RNetRbCore *c) { return c && c->phase != kRbPhaseIdle; }
// Sealing and tip hold are active phases but do not count as resimulating.
bool rnet_rb_is_resimulating(const RNetRbCore *c) {
  return c && (c->phase == kRbPhaseLoading || c->phase == kRbPhaseReplaying || c->phase == kRbPhaseVerifying);
}
bool rnet_rb_is_tip_holding(const RNetRbCore *c) { return c && c->phase == kRbPhaseTipHold; }
uint32_t rnet_rb_get_tip_runway(const RNetRbCore *c) { return c ? c->params.tip_runway : 0; }
int32_t rnet_rb_get_tip_seal_slack(const RNetRbCore *c) { return c ? c->params.tip_seal_slack : 0; }
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRbCore *c) { return c ? c->params.light_tip_max_depth : 16; }
uint32_t rnet_rb_get_epoch_id(const RNetRbCore *c) { return c ? c->episode.epoch : 0; }
uint32_t rnet_rb_get_mismatch_tick(const RNetRbCore *c) { return c ? c->episode.mismatch_tick : 0; }
uint32_t rnet_rb_get_load_tick(const RNetRbCore *c) { return c ? c->episode.load_tick : 0; }
uint32_t rnet_rb_get_target_tick(const RNetRbCore *c) { return c ? c->episode.target_tick : 0; }
bool rnet_rb_is_observer(const RNetRbCore *c) { return c && c->params.local_seat >= c->params.seat_count; }
int32_t rnet_rb_get_corrected_slot(const RNetRbCore *c) { return c ? c->episode.corrected_seat : -1; }
bool rnet_rb_is_from_peer_notify(const RNetRbCore *c) { return c && c->episode.from_peer; }
uint8_t rnet_rb_get_corr_flags(const RNetRbCore *c) { return c ? c->episode.corr_flags : 0; }
bool rnet_rb_inputs_sealed(const RNetRbCore *c) { return c && c->sealed; }
bool rnet_rb_tick_in_sealed_span(const RNetRbCore *c, uint32_t tick) { return c && in_span(c, tick); }
uint32_t rnet_rb_get_seal_span(const RNetRbCore *c) { return c ? c->seal_span : 0; }
uint32_t rnet_rb_get_seal_base_tick(const RNetRbCore *c) { return c ? c->seal_base : 0; }

}  // extern "C"
