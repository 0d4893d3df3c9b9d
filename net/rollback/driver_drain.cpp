// The drain before a return to the lobby: every peer promises to open no more
// correction episodes and confirms that it holds every other peer's promise,
// so no peer is left following an episode nobody will finish.
#include "net/rollback/driver_internal.h"

namespace {

// An entry counts only if its stored tick equals t, since ticks kOwedSlots apart share a slot. At
// sim=200 the scan covers 72..199; below 129 it starts at 0, so the subtraction cannot wrap.
uint32_t owed_in_window(const RNetRbDriver *d) {
  uint32_t n = 0;
  const uint32_t from = d->sim > 128 ? d->sim - 128 : 0;
  for (uint32_t t = from; t < d->sim; t++) {
    const auto &o = d->owed[t % kOwedSlots];
    if (o.seat >= 0 && o.tick == t) n++;
  }
  return n;
}

void send_marker(RNetRbDriver *d) {
  void *session = drv_session(d);
  if (!session || !drv_ops().send_rb_sync) return;
  const uint8_t e = drv_expected(d);
  RNetRbSync m{};
  // The tick field doubles as the acknowledgement: 1 once this peer holds the marker of every
  // expected seat, else 0.
  m.tick = (d->drain_markers & e) == e ? 1 : 0;
  m.load = d->sim;
  m.slot = static_cast<int32_t>(drv_local_seat(d));
  m.sub_kind = kRbSyncQuiesce;
  drv_ops().send_rb_sync(session, &m);
  const uint32_t now = drv_now(d);
  // Zero means no marker sent yet, so a clock reading of 0 is stored as 1.
  d->drain_marker_ms = now ? now : 1;
}

}  // namespace

// Any nonzero drain_state makes drv_ep_open_initiator and local tip-extends refuse. The reason
// pointer is kept, not copied, so its text must outlive the drain's closing log line.
void drv_begin_drain(RNetRbDriver *d, const char *reason) {
  d->drain_state = 1;
  d->drain_reason = reason;
  d->drain_start = drv_now(d);
  d->drain_sim = d->sim;
  d->inject_slot = -1;
  drv_log(d, "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend opens from here, open "
             "ones finish, peer BEGINs are still followed\n",
          d->sim, reason, drv_stage_name(d->stage));
}

void drv_on_quiesce(RNetRbDriver *d, int seat, const RNetRbSync &m) {
  const uint8_t bit = static_cast<uint8_t>(1u << seat);
  if (!(d->drain_markers & bit))
    drv_log(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)\n", seat, m.load, d->sim);
  // Bits are only added here, so repeated markers change nothing, and one that comes before the
  // driver has started is still remembered.
  d->drain_markers |= bit;
  if (m.tick) d->drain_acked |= bit;
  if (d->drain_state == 0 && d->started) drv_begin_drain(d, "the peer is draining");
}

void drv_drain_pump(RNetRbDriver *d, bool peers_alive) {
  if (d->drain_state != 1) return;
  const uint32_t now = drv_now(d);
  const uint8_t e = drv_expected(d);
  const uint32_t elapsed = now - d->drain_start;
  // Tested before the idle check below, so an episode that never ends cannot hold the drain past
  // 10 seconds.
  if (elapsed > 10000) {
    d->drain_state = 3;
    drv_log(d, "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, acknowledged %x. The "
               "episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, or an episode never "
               "resolved.\n",
            elapsed, d->sim, drv_stage_name(d->stage), e & d->drain_markers, e, e & d->drain_acked);
    return;
  }
  // The promise is not sent while an episode is open or a follow is waiting.
  if (d->stage != kStageIdle || d->follow_pending) return;
  if (peers_alive && (d->drain_marker_ms == 0 || now - d->drain_marker_ms >= 50)) send_marker(d);
  if ((d->drain_markers & e) != e) return;
  if (d->drain_all_held_ms == 0) d->drain_all_held_ms = now ? now : 1;
  // With all markers held but an acknowledgement missing, wait 500 ms from the first time all were
  // held, then send a last marker, as state 2 ends the pump's resending.
  if (peers_alive && (d->drain_acked & e) != e) {
    if (now - d->drain_all_held_ms < 500) return;
    send_marker(d);
  }
  d->drain_state = 2;
  drv_log(d, "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and every peer has "
             "promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened while "
             "draining: %u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load tick: %u, "
             "that took it at our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u\n",
          d->sim, elapsed, d->drain_sim, d->drain_reason ? d->drain_reason : "host request",
          d->ep.opened_initiator, d->ep.opened_follower, d->not_opened_draining, owed_in_window(d), e & d->drain_acked, e,
          d->ep.follows_waited, d->ep.follows_at_tip, d->ep.posts_resent, d->ep.begins_resent);
}
