// Correction episodes: the initiator seals the span of a mispredict and
// announces it, every other seat follows with its own rows, each side loads
// the span's first snapshot, compares the loaded state's digests, replays with
// the sealed rows and compares the replayed target's digest. Equal digests
// commit; a difference is a fork. The chain repair at the end watches the
// per-tick digest consensus for a disagreement no correction explains.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/rollback/driver_internal.h"
#include "net/rollback/scheduler.h"
#include "net/rollback/snap_ring.h"

namespace {

constexpr uint32_t kMaxExtends = 4;
constexpr uint32_t kSpanMax = 64;
// Ticks an owed correction waits for a verifying episode at most: with the
// cool-down after an abort it is still within the span limit.
constexpr uint32_t kOwedPatience = 24;
constexpr uint32_t kAbortCooldown = 30;
// Ticks past its mismatch a correction waits at most for the rows before its
// load (a seat's rows through the hub take a round trip of the farthest).
constexpr uint32_t kInitiatorWaitTicks = 24;
// Ticks between the end of the cool-down and the oldest snapshot, so the owed
// correction still finds its load tick when it opens.
constexpr uint32_t kReachMargin = 4;

// How long an owed correction may wait for a verifying episode: the wait and
// the cool-down after giving way must end while the snapshot ring still holds
// the correction's tick (a program's ring may reach fewer ticks than a span).
uint32_t owed_patience(const RNetRbDriver *d) {
  const uint32_t depth = d->cfg.snap_depth ? std::min<uint32_t>(d->cfg.snap_depth, 512) : kRbeSnapDefaultDepth;
  const uint32_t reach = std::min(depth * std::max<uint32_t>(d->snap_interval, 1), kSpanMax);
  const uint32_t spare = reach > kAbortCooldown + kReachMargin ? reach - kAbortCooldown - kReachMargin : 1;
  return std::clamp<uint32_t>(spare, 1, kOwedPatience);
}

uint32_t timeout_ms(const RNetRbDriver *d) { return d->episode_timeout ? d->episode_timeout : 2000; }
uint32_t pace_ms(const RNetRbDriver *d) { return std::max<uint32_t>(50, d->rtt_estimate); }
uint32_t seq_of(uint32_t epoch) { return epoch >> 3; }
int seat_of(uint32_t epoch) { return static_cast<int>(epoch & 7); }
uint32_t ep_load(const RNetRbDriver *d) { return rnet_rb_get_load_tick(d->core); }
uint32_t ep_target(const RNetRbDriver *d) { return rnet_rb_get_target_tick(d->core); }
uint32_t ep_epoch(const RNetRbDriver *d) { return rnet_rb_get_epoch_id(d->core); }
int32_t ep_slot(const RNetRbDriver *d) { return rnet_rb_get_corrected_slot(d->core); }
uint32_t resolved(const RNetRbDriver *d) { return rnet_rb_resolved_through(d->core); }
bool plays(const RNetRbDriver *d) { return drv_local_seat(d) < drv_seat_count(d); }
bool open(const RNetRbDriver *d) { return d->stage != kStageIdle; }

void set_stage(RNetRbDriver *d, uint32_t stage) {
  d->stage = stage;
  d->stage_start = drv_now(d);
}

void send_sync(RNetRbDriver *d, uint8_t sub, uint32_t epoch, uint32_t tick, uint32_t load, uint32_t target,
               int32_t slot, uint8_t flags) {
  void *s = drv_session(d);
  if (!s || !drv_ops().send_rb_sync) return;
  RNetRbSync m{};
  m.epoch = epoch;
  m.tick = tick;
  m.load = load;
  m.target = target;
  m.slot = slot < 0 ? 0 : slot;
  m.sub_kind = sub;
  m.flags = flags;
  drv_ops().send_rb_sync(s, &m);
}

void send_nack(RNetRbDriver *d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier, int32_t slot,
               bool record) {
  if (record) {
    DrvEpisode &ep = d->ep;
    ep.nacks[ep.nack_count % 16] = {epoch, mismatch, load, frontier, slot};
    ep.nack_count++;
  }
  send_sync(d, kRbSyncNack, epoch, mismatch, load, frontier, slot, 0);
}

void send_begin(RNetRbDriver *d, bool extend_flag, uint32_t tick) {
  const uint8_t flags = extend_flag ? 2 : (rnet_rb_get_corr_flags(d->core) & kRbCorrLightTip ? 1 : 0);
  send_sync(d, kRbSyncBegin, ep_epoch(d), extend_flag ? tick : rnet_rb_get_mismatch_tick(d->core), ep_load(d),
            ep_target(d), ep_slot(d), flags);
  d->ep.begin_ms = drv_now(d);
}

void send_post(RNetRbDriver *d) {
  void *s = drv_session(d);
  if (s && drv_ops().send_rb_post) {
    RNetRbPostMsg m{ep_epoch(d), ep_target(d), d->ep.post_local};
    drv_ops().send_rb_post(s, &m);
  }
  d->ep.post_last_ms = drv_now(d);
}

// This peer's sealed rows of the span, in chunks of at most 24.
void send_local_seal_rows(RNetRbDriver *d) {
  if (!plays(d)) return;
  void *s = drv_session(d);
  if (!s || !drv_ops().send_rb_seal_rows) return;
  const uint32_t span = ep_target(d) - ep_load(d) + 1;
  for (uint32_t first = 0; first < span; first += kRbSealChunkRows) {
    RNetRbSealChunk c{};
    c.epoch = ep_epoch(d);
    c.load = ep_load(d);
    c.target = ep_target(d);
    c.seat = static_cast<int32_t>(drv_local_seat(d));
    c.first = first;
    uint32_t n = 0;
    if (!rnet_rb_export_seal_rows_chunk(d->core, drv_local_seat(d), first, std::min(kRbSealChunkRows, span - first),
                                        c.rows, &n) ||
        n == 0)
      break;
    c.count = n;
    drv_ops().send_rb_seal_rows(s, &c);
  }
}

// Back to the live tip saved before the load, when a replay stops half way.
void restore_tip(RNetRbDriver *d) {
  if (!d->ep.loaded) return;
  if (d->in_resim) {
    d->host.resim_end(d->host.user);
    d->in_resim = false;
  }
  d->ep.loaded = false;
  const uint32_t tip = d->ep.live_tip;
  if (d->host.snap_has(d->host.user, tip) && d->host.snap_load(d->host.user, tip)) {
    drv_log(d, "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is undone\n", tip);
  } else {
    drv_log(d, "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state while sim=%u, and "
               "this peer has diverged\n",
            tip, d->sim);
  }
}

// Idle again: the episode's exchange state and the core's session forgotten.
void go_idle(RNetRbDriver *d, const char *message) {
  if (d->stage == kStageTipHold) {
    const uint32_t held = d->sim > d->ep.tiphold_sim ? d->sim - d->ep.tiphold_sim : 0;
    drv_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", ep_epoch(d), held,
            rnet_rb_get_tip_runway(d->core), message ? message : "cleared");
  }
  DrvEpisode &ep = d->ep;
  ep.answered = 0;
  ep.loaded = false;
  ep.replay_mask = 0;
  ep.base_ready = false;
  ep.base_received = 0;
  ep.post_mask = 0;
  ep.post_local = 0;
  ep.post_first_ms = ep.post_last_ms = 0;
  ep.rtt_sampled = false;
  ep.commits = 0;
  ep.extends = 0;
  ep.initiator = false;
  if (d->in_resim) {
    d->host.resim_end(d->host.user);
    d->in_resim = false;
  }
  rnet_rb_session_reset(d->core);
  set_stage(d, kStageIdle);
}

void clear_episode(RNetRbDriver *d, const char *message) {
  // A clear never happens mid-replay in the frame order; should one, the live
  // tip is put back rather than leaving the load tick's state under the tip.
  restore_tip(d);
  go_idle(d, message);
}

void abort_episode(RNetRbDriver *d, uint32_t cls, const char *reason) {
  drv_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s\n", ep_epoch(d), ep_load(d), ep_target(d), cls, reason);
  send_sync(d, kRbSyncAbort, ep_epoch(d), cls, d->sim, 0, ep_slot(d), 0);
  restore_tip(d);
  go_idle(d, "aborted");
  d->cooldown_tick = drv_cooldown_clock(d) + kAbortCooldown;
}

void start_lockstep(RNetRbDriver *d, const char *reason) {
  if (d->lockstep_ticks == 0) return;
  const uint32_t through = d->sim + d->lockstep_ticks;
  if (through <= d->lockstep_through) return;
  d->lockstep_through = through;
  drv_log(d, "RB lockstep for %u ticks (through %u) — %s\n", d->lockstep_ticks, through, reason);
}

// 1 with the highest tick at or below `tick` that a snapshot reaches.
bool snapshot_floor(RNetRbDriver *d, uint32_t tick, uint32_t *out) {
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
  DrvEpisode &ep = d->ep;
  if (ep.fork_cap) {
    if (oldest < ep.fork_cap) {
      tick = std::min(tick, ep.fork_cap - 1);
    } else {
      drv_log(d, "RB fork cap %u aged out (oldest snap %u) — lifted\n", ep.fork_cap, oldest);
      ep.fork_cap = 0;
    }
  }
  if (tick < oldest) return false;
  for (uint32_t t = tick;; t--) {
    if (d->host.snap_has(d->host.user, t)) {
      *out = t;
      return true;
    }
    if (t == oldest) return false;
  }
}

// Seals the record's span in the core; false (logged, cleared) when it would not.
bool seal_span(RNetRbDriver *d, const RNetRbEpisode &rec, bool initiator) {
  if (rec.target_tick - rec.load_tick >= kSpanMax) {
    drv_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n", rec.load_tick,
            rec.target_tick, d->ep.fork_cap);
    return false;
  }
  rnet_rb_begin_episode(d->core, &rec);
  rnet_rb_seal_inputs(d->core, rec.load_tick, rec.target_tick);
  if (!rnet_rb_inputs_sealed(d->core)) {
    drv_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span\n",
            initiator ? "episode" : "follow", rec.epoch, rec.load_tick, rec.target_tick, rec.corrected_seat);
    clear_episode(d, nullptr);
    return false;
  }
  return true;
}

void opened(RNetRbDriver *d, bool initiator) {
  DrvEpisode &ep = d->ep;
  ep.answered = 0;
  ep.begin_ms = drv_now(d);
  ep.begins_at_open = ep.begins_resent;
  ep.initiator = initiator;
  ep.extends = 0;
  ep.post_mask = 0;
  ep.post_local = 0;
  ep.commits = 0;
  ep.base_received = 0;
  ep.base_ready = false;
  ep.rtt_sampled = false;
  set_stage(d, kStageSealing);
  d->episodes++;
  (initiator ? ep.opened_initiator : ep.opened_follower)++;
}

void resim_line(RNetRbDriver *d, bool initiator) {
  const uint32_t load = ep_load(d), target = ep_target(d);
  drv_log(d, "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) epoch=%u\n",
          d->episodes, initiator ? "initiator" : "follower", ep_slot(d), rnet_rb_get_mismatch_tick(d->core), load,
          target, d->sim > load ? d->sim - load : 0, target >= load ? target - load + 1 : 0, ep_epoch(d));
}

// ---- Baseline and POST ----

const char *part_name(const RNetRbDriver *d, int i) {
  static const char *const kDefault[3] = {"part0", "part1", "part2"};
  return d->cfg.part_names[i] ? d->cfg.part_names[i] : kDefault[i];
}

void baseline_compare(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  if (!ep.base_ready || !ep.base_received) return;
  const uint8_t received = ep.base_received;
  ep.base_received = 0;
  for (int s = 0; s < 8; s++) {
    if (!(received & (1u << s))) continue;
    bool fork = ep.base_peer[s][0] != ep.base_local[0];
    if (d->force_fork > 0 && ++ep.force_fork_count % d->force_fork == 0) {
      drv_log(d, "rbe: forced fork verdict at load=%u (digests actually agree)\n", ep_load(d));
      fork = true;
    }
    if (!fork) continue;
    const uint32_t load = ep_load(d);
    const char *kind = "other";
    for (int i = 0; i < 3; i++) {
      if (ep.base_peer[s][i + 1] != ep.base_local[i + 1]) {
        kind = part_name(d, i);
        break;
      }
    }
    d->have_fork = true;
    d->fork_tick = load;
    d->fork_local = ep.base_local[0];
    d->fork_peer = ep.base_peer[s][0];
    d->fork_kind = kind;
    ep.forks++;
    d->desyncs++;
    if (ep.fork_cap == 0 || ep.fork_cap > load) {
      ep.fork_cap = load;
      drv_log(d, "RB fork cap — next load must be < %u\n", load);
    }
    drv_log(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x\n", load, kind, ep.base_local[0],
            ep.base_peer[s][0]);
    start_lockstep(d, "baseline fork");
    abort_episode(d, 1, "baseline digest fork");
    return;
  }
}

// The POST digest is the replayed target's, taken by the replay's finish.
void enter_verification(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  rnet_rb_set_phase(d->core, kRbPhaseVerifying);
  send_post(d);
  ep.post_first_ms = ep.post_last_ms;
  ep.rtt_sampled = false;
  set_stage(d, kStageVerifying);
}

void replay_finish(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  const uint32_t load = ep_load(d), target = ep_target(d);
  ep.loaded = false;
  const uint8_t e = drv_expected(d);
  void *session = drv_session(d);
  for (uint32_t i = 0; i < 64; i++) {
    if (!(ep.replay_mask & (uint64_t{1} << i))) continue;
    for (int s = 0; s < 8; s++)
      if (e & (1u << s)) rnet_hc_note_local(&d->hc[s], load + i, ep.replay_digest[i]);
    if (session && drv_ops().send_rb_frame_commit) drv_ops().send_rb_frame_commit(session, load + i, ep.replay_digest[i]);
  }
  ep.replay_mask = 0;
  if (target - load < kOwedSlots) {
    for (uint32_t t = load; t <= target; t++) {
      auto &o = d->owed[t % kOwedSlots];
      if (o.seat >= 0 && o.tick == t) o.seat = -1;
    }
  }
  // The owners' rows replace this peer's guesses in the history, so the late
  // input scan does not find the same mispredict again.
  const uint32_t n = drv_seat_count(d), local = drv_local_seat(d);
  for (uint32_t s = 0; s < n; s++) {
    if (s == local) continue;
    for (uint32_t t = load; t <= target; t++) {
      if (!rnet_rb_seat_row_authoritative(d->core, s, t)) continue;
      RNetRbInputRow row{};
      if (!rnet_rb_get_sealed_frame(d->core, s, t, &row)) continue;
      row.tick = t;
      row.invented = 0;
      row.present = 1;
      rnet_ih_promote(&d->hist, s, &row);
    }
  }
  d->host.snap_drop_after(d->host.user, target);
  ep.post_local = d->host.digest_master(d->host.user);
  // Where the tip plays on, the ticks after the span run again at once, so
  // the tip stays where it was instead of stepping back to the target.
  d->sim = target + 1;
  if (d->tip_plays_on && ep.live_tip > d->sim) d->sim = drv_replay_to_tip(d, d->sim, ep.live_tip);
  if (d->in_resim) {
    d->host.resim_end(d->host.user);
    d->in_resim = false;
  }
  if (session && drv_ops().set_sim_tick) drv_ops().set_sim_tick(session, d->sim);
}

const char *missing_reason(RNetRbDriver *d, char *buf, size_t size) {
  const uint32_t load = ep_load(d), target = ep_target(d);
  if (d->missing_seat == -2)
    std::snprintf(buf, size, "host run_tick failed mid-replay at tick=%u (span %u..%u)", d->missing_tick, load, target);
  else
    std::snprintf(buf, size, "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
                  d->missing_seat, d->missing_tick, load, target, rnet_rb_get_seal_base_tick(d->core),
                  rnet_rb_get_seal_span(d->core));
  return buf;
}

// ---- Steps by stage ----

bool snap_rule(const RNetRbDriver *d, uint32_t tick) { return d->snap_interval < 2 || tick % d->snap_interval == 0; }

void resend_begin(RNetRbDriver *d) {
  const uint8_t e = drv_expected(d);
  if (!d->ep.initiator || (d->ep.answered & e) == e || drv_now(d) - d->ep.begin_ms < pace_ms(d)) return;
  send_begin(d, d->ep.extends > 0, ep_target(d));
  d->ep.begins_resent++;
}

// Every remote seat's row of the span came from its owner, so the seal rows
// still on their way can only repeat them.
bool span_rows_from_owners(const RNetRbDriver *d) {
  const uint32_t load = ep_load(d), target = ep_target(d);
  const uint32_t mask = rnet_rb_expected_peer_mask(d->core);
  for (uint32_t s = 0; s < 8; s++) {
    if (!(mask & (1u << s))) continue;
    for (uint32_t t = load; t <= target; t++)
      if (!rnet_rb_seat_row_authoritative(d->core, s, t)) return false;
  }
  return true;
}

// Rows of the span that were guesses when it was sealed and whose owners'
// inputs have come since are taken into the seal as the owners' own rows (a
// held input is never overwritten, so they are the rows the owner's seal
// carries): a follower whose span reaches past what had come when it was
// sealed otherwise waited for every such seat's seal rows, a round trip to
// the farthest guest, at every correction.
void take_owner_rows(RNetRbDriver *d) {
  const uint32_t load = ep_load(d), target = ep_target(d), base = rnet_rb_get_seal_base_tick(d->core);
  const uint32_t mask = rnet_rb_expected_peer_mask(d->core);
  for (uint32_t s = 0; s < 8; s++) {
    if (!(mask & (1u << s))) continue;
    for (uint32_t t = std::max(load, base); t <= target && t - base < kSpanMax; t++) {
      if (rnet_rb_seat_row_authoritative(d->core, s, t)) continue;
      RNetRbInputRow row{};
      const bool in_history = drv_core_input_row(d, s, t, &row);  // a guess its owner's row overtook is promoted
      if ((!in_history || !row.present || row.invented) && !drv_owner_row(d, s, t, &row)) continue;
      rnet_rb_apply_peer_seal_rows(d->core, ep_epoch(d), base, target, s, t - base, &row, 1);
    }
  }
}

void sealing_step(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  // Where the tip plays on, the replay need not wait a round trip for rows
  // this peer already holds from their owners; the seal rows, baselines and
  // POSTs are still exchanged and checked as they come in.
  if (d->tip_plays_on && !rnet_rb_all_peer_seal_rows_complete(d->core)) take_owner_rows(d);
  const bool rows_in = rnet_rb_all_peer_seal_rows_complete(d->core) || (d->tip_plays_on && span_rows_from_owners(d));
  if (!rows_in) {
    if (drv_now(d) - d->stage_start > timeout_ms(d))
      abort_episode(d, 1, "timed out waiting for peer seal rows");
    else
      resend_begin(d);
    return;
  }
  rnet_rb_set_phase(d->core, kRbPhaseLoading);
  ep.live_tip = d->sim;
  if (!d->host.snap_save(d->host.user, d->sim)) {
    abort_episode(d, 3, "could not save the live tip before the baseline load");
    return;
  }
  const uint32_t load = ep_load(d), target = ep_target(d);
  if (!d->host.snap_load(d->host.user, load)) {
    abort_episode(d, 3, "no snapshot at load tick");
    return;
  }
  ep.loaded = true;
  ep.replay_mask = 0;
  void *session = drv_session(d);
  if (session) {
    d->host.digest_parts(d->host.user, ep.base_local);
    ep.base_ready = true;
    if (drv_ops().send_rb_baseline) {
      RNetRbBaselineMsg m{ep_epoch(d), load, {ep.base_local[0], ep.base_local[1], ep.base_local[2], ep.base_local[3]}};
      drv_ops().send_rb_baseline(session, &m);
    }
    baseline_compare(d);
    if (!open(d)) return;
  }
  rnet_rb_set_phase(d->core, kRbPhaseReplaying);
  d->in_resim = true;
  d->host.resim_begin(d->host.user);
  if (d->cfg.replay_shape == RNET_RB_REPLAY_INCREMENTAL) {
    ep.cursor = load;
    set_stage(d, kStageReplaying);
    return;
  }
  for (uint32_t t = load; t <= target; t++) {
    if (snap_rule(d, t)) d->host.snap_save(d->host.user, t);
    if (!drv_core_advance(d, t)) {
      char reason[160];
      abort_episode(d, 1, missing_reason(d, reason, sizeof reason));
      return;
    }
  }
  replay_finish(d);
  enter_verification(d);
}

// The consensus restarts after the target; the digests already held for
// ticks past it (this peer's and the peers') are noted again, so their
// agreement still counts: a peer that replayed to its tip sent them before
// this commit.
void prime_after_target(RNetRbDriver *d, uint32_t target) {
  struct Kept {
    uint32_t tick, digest;
    bool local;
  };
  constexpr uint32_t kRing = 127;  // a record holds 128 ticks
  const uint8_t e = drv_expected(d);
  // A peer's digests can be ahead of this peer's tip.
  const uint32_t last = target + kRing;
  for (int s = 0; s < 8; s++) {
    Kept kept[2 * kRing];
    uint32_t n = 0;
    if (e & (1u << s)) {
      for (uint32_t t = target + 1; t <= last && t > target; t++) {
        uint32_t dg = 0;
        if (rnet_hc_local_digest(&d->hc[s], t, &dg)) kept[n++] = {t, dg, true};
        if (rnet_hc_peer_digest(&d->hc[s], t, &dg)) kept[n++] = {t, dg, false};
      }
    }
    rnet_hc_prime_after(&d->hc[s], target);
    for (uint32_t i = 0; i < n; i++) {
      if (kept[i].local) rnet_hc_note_local(&d->hc[s], kept[i].tick, kept[i].digest);
      else rnet_hc_note_peer(&d->hc[s], kept[i].tick, kept[i].digest);
    }
  }
}

void commit(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  const uint32_t load = ep_load(d), target = ep_target(d), epoch = ep_epoch(d);
  rnet_rb_commit_promote_sealed(d->core);
  if (ep.fork_cap) {
    drv_log(d, "RB fork cap lifted (episode %u committed through %u)\n", epoch, target);
    ep.fork_cap = 0;
  }
  prime_after_target(d, target);
  // A tip that played on lost no arrival cushion, so there is none to rebuild.
  if (!d->tip_plays_on) rnet_sched_note_episode_boundary();
  const RNetRbSync commit_msg{epoch, rnet_rb_get_mismatch_tick(d->core), load, target, ep_slot(d), kRbSyncCommit, 0};
  if (rnet_rb_enter_tip_hold(d->core)) {
    drv_log(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks\n", epoch, load, target,
            rnet_rb_get_tip_runway(d->core));
    ep.commits = 0;
    set_stage(d, kStageTipHold);
    ep.tiphold_sim = d->sim;
  } else {
    drv_log(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared\n", epoch, load, target);
    rnet_rb_on_post_match(d->core);
    go_idle(d, nullptr);
  }
  void *session = drv_session(d);
  if (session) {
    send_sync(d, kRbSyncCommit, commit_msg.epoch, commit_msg.tick, commit_msg.load, commit_msg.target, commit_msg.slot,
              0);
    if (drv_ops().send_rb_resolved) drv_ops().send_rb_resolved(session, rnet_rb_resolved_through(d->core));
  }
}

void verifying_step(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  const uint32_t target = ep_target(d);
  for (int s = 0; s < 8; s++)
    if ((ep.post_mask & (1u << s)) && ep.post_target[s] != target) ep.post_mask &= static_cast<uint8_t>(~(1u << s));
  const uint8_t e = drv_expected(d);
  if ((ep.post_mask & e) == e) {
    for (int s = 0; s < 8; s++) {
      if (!(e & (1u << s)) || ep.post_digest[s] == ep.post_local) continue;
      ep.forks++;
      d->desyncs++;
      d->have_fork = true;
      d->fork_tick = target;
      d->fork_local = ep.post_local;
      d->fork_peer = ep.post_digest[s];
      d->fork_kind = "post";
      drv_log(d, "RB POST FORK tick=%u local=%08x peer=%08x\n", target, ep.post_local, ep.post_digest[s]);
      rnet_rb_on_post_diverge(d->core);
      start_lockstep(d, "post fork");
      abort_episode(d, 1, "post digest fork");
      return;
    }
    commit(d);
    return;
  }
  // A peer commits only once every POST, this peer's among them, matched its
  // own: its COMMIT stands for its POST, which may have been lost after it
  // stopped sending it (the tip played on meanwhile).
  if (d->tip_plays_on && (ep.commits & e) == e) {
    commit(d);
    if (d->stage == kStageTipHold) go_idle(d, "every peer committed");
    return;
  }
  // A tip that plays on finds corrections outside the span meanwhile; they
  // are owed until the episode ends, and a correction reaches back only so
  // far. An episode whose POSTs are still out when the oldest owed one is
  // this old gives way, so that one can still be made after the cool-down.
  if (d->tip_plays_on) {
    const uint32_t owed = drv_owed_first(d, nullptr);
    if (owed != 0xFFFFFFFFu && d->sim - owed >= owed_patience(d)) {
      abort_episode(d, 1, "peer POST still out while a correction waits");
      return;
    }
  }
  if (drv_now(d) - d->stage_start > timeout_ms(d)) {
    abort_episode(d, 1, "timed out waiting for peer POST");
    return;
  }
  resend_begin(d);
  if (drv_now(d) - ep.post_last_ms >= pace_ms(d)) {
    send_post(d);
    ep.posts_resent++;
  }
}

void tiphold_step(RNetRbDriver *d) {
  const uint32_t target = ep_target(d);
  if (d->sim > target + rnet_rb_get_tip_runway(d->core)) {
    go_idle(d, "runway spent");
    return;
  }
  if (drv_now(d) - d->stage_start > timeout_ms(d)) {
    drv_log(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing\n", ep_epoch(d), target, d->sim);
    go_idle(d, "watchdog expired");
    return;
  }
  if (drv_now(d) - d->ep.post_last_ms >= pace_ms(d)) {
    send_post(d);
    d->ep.posts_resent++;
  }
}

// ---- Following ----

bool owed_before(const RNetRbDriver *d, uint32_t load, uint32_t *tick, int *seat) {
  const uint32_t from = d->sim > 128 ? d->sim - 128 : 0;
  for (uint32_t t = from; t < d->sim; t++) {
    const auto &o = d->owed[t % kOwedSlots];
    if (o.seat < 0 || o.tick != t) continue;
    if (t >= load) return false;
    *tick = t;
    *seat = o.seat;
    return true;
  }
  return false;
}

void take_early(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  const uint32_t epoch = ep_epoch(d), load = ep_load(d);
  for (int s = 0; s < 8; s++) {
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    if ((ep.early_post_mask & bit) && ep.early_post[s].epoch == epoch) {
      ep.early_post_mask &= static_cast<uint8_t>(~bit);
      ep.post_target[s] = ep.early_post[s].target;
      ep.post_digest[s] = ep.early_post[s].digest;
      ep.post_mask |= bit;
      ep.answered |= bit;
      drv_log(d, "RB POST epoch=%u taken from the early buffer\n", epoch);
    }
    if ((ep.early_base_mask & bit) && ep.early_base[s].epoch == epoch) {
      ep.early_base_mask &= static_cast<uint8_t>(~bit);
      if (ep.early_base[s].load == load) {
        std::memcpy(ep.base_peer[s], ep.early_base[s].digest, sizeof ep.base_peer[s]);
        ep.base_received |= bit;
        ep.answered |= bit;
        drv_log(d, "RB BASELINE epoch=%u taken from the early buffer\n", epoch);
      }
    }
  }
  uint32_t taken = 0, kept = 0;
  for (uint32_t i = 0; i < ep.early_rows_count; i++) {
    DrvEarlyChunk &c = ep.early_rows[i];
    if (c.epoch == epoch) {
      if (rnet_rb_apply_peer_seal_rows(d->core, c.epoch, c.load, c.target, c.seat, c.first, c.rows, c.count))
        ep.answered |= static_cast<uint8_t>(1u << c.seat);
      taken++;
      continue;
    }
    // Only what still belongs to a future episode stays held.
    const bool future = (d->follow_pending && c.epoch == ep.pend_epoch) || seq_of(c.epoch) > ep.highest_seq[seat_of(c.epoch)];
    if (future) ep.early_rows[kept++] = c;
  }
  ep.early_rows_count = kept;
  if (taken) drv_log(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer\n", epoch, taken);
}

// Opens the episode a peer's BEGIN announced; false when refused.
bool open_follower(RNetRbDriver *d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                   uint8_t cls) {
  if (open(d) || !d->core) {
    drv_log(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode\n", epoch,
            drv_stage_name(d->stage));
    return false;
  }
  if (mismatch == 0) {
    drv_log(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick\n", epoch);
    return false;
  }
  if (!d->host.snap_has(d->host.user, load) && load == d->sim && !d->in_resim &&
      d->host.snap_save(d->host.user, load)) {
    d->ep.follows_at_tip++;
    drv_log(d, "RB follow at our live tip epoch=%u load=%u — the load snapshot is the live state; taken now\n", epoch,
            load);
  }
  if (!d->host.snap_has(d->host.user, load)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
    drv_log(d, "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, our sim=%u)\n", epoch,
            load, target, oldest, d->sim);
    send_nack(d, epoch, mismatch, load, resolved(d), slot, true);
    return false;
  }
  uint32_t owed_tick = 0;
  int owed_seat = -1;
  if (owed_before(d, load, &owed_tick, &owed_seat)) {
    const uint32_t frontier = owed_tick ? owed_tick - 1 : 0;
    drv_log(d, "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d before it; NACK at "
               "frontier=%u\n",
            epoch, load, target, owed_tick, owed_seat, frontier);
    send_nack(d, epoch, mismatch, load, frontier, slot, true);
    return false;
  }
  target = std::max(mismatch, target);
  if (plays(d) && target >= load && target - load < kSpanMax) {
    for (uint32_t t = load; t <= target; t++) {
      RNetRbInputRow row{};
      if (drv_core_input_row(d, drv_local_seat(d), t, &row)) continue;
      drv_log(d, "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); NACK at frontier=%u\n",
              epoch, load, target, t, d->sim, resolved(d));
      send_nack(d, epoch, mismatch, load, resolved(d), slot, true);
      return false;
    }
  }
  RNetRbEpisode rec{};
  rec.epoch = epoch;
  rec.mismatch_tick = mismatch;
  rec.load_tick = load;
  rec.target_tick = target;
  rec.corrected_seat = slot;
  rec.initiator = 0;
  rec.from_peer = 1;
  rec.corr_flags = cls & kRbCorrLightTip;
  if (target < load || !seal_span(d, rec, false)) return false;
  opened(d, false);
  send_local_seal_rows(d);
  take_early(d);
  resim_line(d, false);
  return true;
}

bool seen_begin(RNetRbDriver *d, uint32_t epoch) {
  DrvEpisode &ep = d->ep;
  const uint32_t n = std::min<uint32_t>(ep.seen_count, 32);
  for (uint32_t i = 0; i < n; i++)
    if (ep.seen[i] == epoch) return true;
  ep.seen[ep.seen_count % 32] = epoch;
  ep.seen_count++;
  return false;
}

// The BEGIN becomes the pending follow, resumed by the poll.
void defer_follow(RNetRbDriver *d, const RNetRbSync &m) {
  DrvEpisode &ep = d->ep;
  d->follow_pending = true;
  ep.pend_epoch = m.epoch;
  ep.pend_mismatch = m.tick;
  ep.pend_load = m.load;
  ep.pend_target = m.target;
  ep.pend_slot = m.slot;
  ep.pend_class = m.flags;
  ep.pend_since = drv_now(d);
  ep.follows_waited++;
}

void on_begin(RNetRbDriver *d, int seat, const RNetRbSync &m) {
  DrvEpisode &ep = d->ep;
  const uint32_t fr = resolved(d);
  if (seen_begin(d, m.epoch)) {
    const uint32_t n = std::min<uint32_t>(ep.nack_count, 16);
    for (uint32_t i = 0; i < n; i++) {
      const DrvNack &k = ep.nacks[i];
      if (k.epoch == m.epoch) send_nack(d, k.epoch, k.mismatch, k.load, k.frontier, k.slot, false);
    }
    // The initiator asks again because our rows did not reach it.
    if (open(d) && ep_epoch(d) == m.epoch && !ep.initiator) send_local_seal_rows(d);
    return;
  }
  const int iseat = seat_of(m.epoch);
  const uint32_t seq = seq_of(m.epoch);
  if (seq < ep.highest_seq[iseat]) {
    drv_log(d, "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at frontier=%u\n",
            m.epoch, unsigned(iseat), fr);
    send_nack(d, m.epoch, m.tick, m.load, fr, m.slot, true);
    return;
  }
  ep.highest_seq[iseat] = seq;
  if (open(d)) {
    const uint32_t ours = ep_epoch(d);
    const int oseat = seat_of(ours);
    if (iseat < oseat) {
      if (!ep.initiator)
        drv_log(d, "RB follow switched epoch=%u → epoch=%u — the lower seat's episode wins, and seat %d will yield to "
                   "it too\n",
                ours, m.epoch, oseat);
      clear_episode(d, "yielded to a peer BEGIN");
    } else if (!ep.initiator && iseat == oseat && seq > seq_of(ours)) {
      drv_log(d, "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over there\n", ours,
              drv_stage_name(d->stage), iseat, m.epoch);
      clear_episode(d, "its initiator opened the next episode");
    } else {
      drv_log(d, "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u\n", m.epoch,
              drv_stage_name(d->stage), ours, fr);
      send_nack(d, m.epoch, m.tick, m.load, fr, m.slot, true);
      return;
    }
  }
  if (d->follow_pending) {
    if (ep.pend_epoch == m.epoch) return;
    const int pseat = seat_of(ep.pend_epoch);
    if (iseat > pseat || (iseat == pseat && seq <= seq_of(ep.pend_epoch))) {
      drv_log(d, "RB follow refused epoch=%u — busy waiting to follow epoch=%u (its seat is lower); NACK at "
                 "frontier=%u\n",
              m.epoch, ep.pend_epoch, fr);
      send_nack(d, m.epoch, m.tick, m.load, fr, m.slot, true);
      return;
    }
    drv_log(d, "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached its load tick; NACK "
               "at frontier=%u\n",
            ep.pend_epoch, ep.pend_load, ep.pend_target, m.epoch, fr);
    send_nack(d, ep.pend_epoch, ep.pend_mismatch, ep.pend_load, fr, ep.pend_slot, true);
    d->follow_pending = false;
  }
  // A follower whose state at the load tick may still carry a guess waits for
  // its owner's row (or finds the mispredict and refuses, as for an owed one).
  if (m.tick != 0 && !open(d) && d->sim >= m.load && drv_guess_before(d, m.load)) {
    defer_follow(d, m);
    drv_log(d, "RB follow deferred epoch=%u span=%u..%u — a guess before the load tick waits for its owner's row; "
               "following when it comes\n",
            m.epoch, m.load, m.target);
    return;
  }
  if (m.tick != 0 && !open(d) && d->sim < m.load) {
    defer_follow(d, m);
    drv_log(d, "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; following when it "
               "does\n",
            m.epoch, m.load, m.target, d->sim);
    return;
  }
  (void)seat;
  open_follower(d, m.epoch, m.tick, m.load, m.target, m.slot, m.flags);
}

void on_tip_extend_notice(RNetRbDriver *d, const RNetRbSync &m) {
  DrvEpisode &ep = d->ep;
  const uint32_t new_target = std::max(m.tick, m.target);
  if (open(d) && ep_epoch(d) == m.epoch) {
    if (d->stage == kStageVerifying || d->stage == kStageTipHold) {
      if (new_target <= ep_target(d)) return;  // a repeat of one already followed
      if (!drv_ep_tip_extend(d, new_target, m.slot, false)) abort_episode(d, 0, "cannot follow peer tip-extend");
      return;
    }
    // Still sealing (a repeated notice): widen when it is wider, and send our rows again.
    if (new_target > ep_target(d) && rnet_rb_can_extend_target(d->core, new_target))
      rnet_rb_extend_target(d->core, new_target);
    send_local_seal_rows(d);
    return;
  }
  if (d->follow_pending && ep.pend_epoch == m.epoch) {
    if (new_target > ep.pend_target) {
      drv_log(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u\n", m.epoch, ep.pend_target,
              new_target, ep.pend_load);
      ep.pend_target = new_target;
    }
    return;
  }
  const bool other = open(d) && ep_epoch(d) != m.epoch;
  drv_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s\n", m.epoch, m.target, drv_stage_name(d->stage),
          other ? " on another epoch" : "");
  send_nack(d, m.epoch, m.tick, m.load, resolved(d), m.slot, false);
}

// An early message is held only for an episode that may still open here.
bool may_hold(const RNetRbDriver *d, uint32_t epoch) {
  if (seat_of(epoch) == static_cast<int>(drv_local_seat(d))) return false;
  if (d->follow_pending && d->ep.pend_epoch == epoch) return true;
  return seq_of(epoch) > d->ep.highest_seq[seat_of(epoch)];
}

bool in_episode(const RNetRbDriver *d, uint32_t epoch) { return open(d) && ep_epoch(d) == epoch; }

bool in_e(const RNetRbDriver *d, int seat) { return seat >= 0 && seat < 8 && (drv_expected(d) & (1u << seat)); }

// The last sim tick for which every remote seat's input has arrived.
bool remote_reach(const RNetRbDriver *d, uint32_t *out) {
  void *session = drv_session(d);
  const RNetRbSessionOps &ops = drv_ops();
  if (!session || !ops.remote_tip) return false;
  const uint8_t e = drv_expected(d);
  const uint32_t offset = rnet_sched_wire_for_sim(d->sim) - d->sim;
  bool any = false;
  uint32_t lowest = 0;
  for (int s = 0; s < 8; s++) {
    uint32_t wire = 0;
    if (!(e & (1u << s))) continue;
    if (!ops.remote_tip(session, s, &wire)) return false;
    const uint32_t tick = wire >= offset ? wire - offset : 0;
    if (!any || tick < lowest) lowest = tick;
    any = true;
  }
  if (any) *out = lowest;
  return any;
}

}  // namespace

void drv_record_owed(RNetRbDriver *d, uint32_t tick, int seat) { d->owed[tick % kOwedSlots] = {tick, seat}; }

uint32_t drv_owed_first(const RNetRbDriver *d, int *seat) {
  const uint32_t from = d->sim > 128 ? d->sim - 128 : 0;
  for (uint32_t t = from; t < d->sim; t++) {
    const auto &o = d->owed[t % kOwedSlots];
    if (o.seat >= 0 && o.tick == t) {
      if (seat) *seat = o.seat;
      return t;
    }
  }
  return 0xFFFFFFFFu;
}

void drv_ep_reset(RNetRbDriver *d) {
  d->ep = DrvEpisode{};
  d->follow_pending = false;
  d->cooldown_tick = 0;
  d->retry_not_before = 0;
  d->lockstep_through = 0;
  d->rtt_estimate = 0;
}

// An initiator whose state at the load tick may still carry another seat's
// guess (its owner's row not in yet, or in and not yet found wrong) waits for
// that row, as every follower does before it loads: a load taken now would
// compare a state the followers do not have (a baseline fork, and a second of
// lockstep after it). The wait is bounded; past it the correction opens.
bool drv_ep_initiator_waits(RNetRbDriver *d, uint32_t mismatch) {
  if (d->sim > mismatch + kInitiatorWaitTicks) return false;
  uint32_t load = 0;
  return snapshot_floor(d, mismatch, &load) && drv_guess_before(d, load);
}

bool drv_ep_open_initiator(RNetRbDriver *d, uint32_t mismatch, int slot) {
  if (!d->core || open(d) || drv_cooldown_clock(d) < d->cooldown_tick || mismatch == 0) return false;
  if (d->drain_state != 0) {
    d->not_opened_draining++;
    drv_log(d, "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode opens (%u so far)\n",
            mismatch, slot, d->not_opened_draining);
    return false;
  }
  uint32_t load = 0;
  if (!snapshot_floor(d, mismatch, &load)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
    drv_log(d, "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed through=%u, "
               "fork_cap=%u)\n",
            mismatch, oldest, resolved(d), d->ep.fork_cap);
    rnet_sched_note_mispredict(d->sim > mismatch ? d->sim - mismatch : 0);
    return false;
  }
  const uint32_t tip = d->sim ? d->sim - 1 : 0;
  uint32_t target = std::min(rnet_rb_suggest_target(d->core, mismatch, tip), tip);
  target = std::max(target, mismatch);
  // A follower seals its own rows of the span and has none past the inputs
  // it has sent. A span reaching beyond them is refused, and when that seat
  // runs behind, every retry reaches further ahead until the correction is
  // lost: the span ends at the last tick every remote seat's input reached.
  uint32_t reach = 0;
  if (remote_reach(d, &reach) && target > reach) target = std::max(mismatch, reach);
  if (target - load >= kSpanMax) {
    drv_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n", load, target,
            d->ep.fork_cap);
    return false;
  }
  RNetRbEpisode rec{};
  rec.epoch = (++d->ep.next_seq << 3) | (drv_local_seat(d) & 7);
  rec.mismatch_tick = mismatch;
  rec.load_tick = load;
  rec.target_tick = target;
  rec.corrected_seat = slot;
  rec.initiator = 1;
  rec.from_peer = 0;
  rec.corr_flags =
      rnet_rb_is_light_tip_candidate_ex(load, target, resolved(d), rnet_rb_get_light_tip_max_depth(d->core))
          ? kRbCorrLightTip
          : 0;
  if (!seal_span(d, rec, true)) return false;
  send_begin(d, false, 0);
  opened(d, true);
  send_local_seal_rows(d);
  resim_line(d, true);
  return true;
}

bool drv_ep_tip_extend(RNetRbDriver *d, uint32_t tick, int slot, bool local) {
  if (!d->core || (d->stage != kStageVerifying && d->stage != kStageTipHold)) return false;
  DrvEpisode &ep = d->ep;
  const uint32_t epoch = ep_epoch(d), load = ep_load(d), target = ep_target(d);
  if (local && d->drain_state != 0) {
    drv_log(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens\n", epoch, tick);
    return false;
  }
  // Only the episode's initiator may announce a wider span: its peers drop a
  // follower's notice, and the follower would wait for POSTs that never come
  // while its correction ages out of the ring. The follower owes it instead
  // and opens it once this episode ends.
  if (local && !ep.initiator) {
    drv_log(d, "RB tip-extend refused epoch=%u tick=%u — we follow this episode; the correction waits for its end\n",
            epoch, tick);
    return false;
  }
  if (ep.extends >= kMaxExtends) {
    drv_log(d, "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it commit so a fresh "
               "one covers it\n",
            epoch, tick, ep.extends);
    return false;
  }
  if (!d->host.snap_has(d->host.user, load)) {
    drv_log(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring\n", epoch, load);
    return false;
  }
  const uint32_t new_target = std::max(target, tick);
  if (plays(d)) {
    for (uint32_t t = load; t <= new_target && t - load < kSpanMax; t++) {
      RNetRbInputRow row{};
      if (drv_core_input_row(d, drv_local_seat(d), t, &row)) continue;
      drv_log(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u\n", epoch, load, new_target, t);
      return false;
    }
  }
  if (new_target != target && (!rnet_rb_can_extend_target(d->core, new_target) ||
                                !rnet_rb_extend_target(d->core, new_target)))
    return false;
  ep.extends++;
  drv_log(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)\n", epoch, target, new_target, tick, slot,
          ep.extends, local ? "local" : "from peer");
  if (d->stage == kStageTipHold) {
    const uint32_t held = d->sim > ep.tiphold_sim ? d->sim - ep.tiphold_sim : 0;
    drv_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", epoch, held,
            rnet_rb_get_tip_runway(d->core), local ? "tip-extend (local)" : "tip-extend (from peer)");
  }
  if (local) send_begin(d, true, tick);
  ep.commits = 0;
  ep.post_local = 0;
  ep.post_mask = 0;
  ep.base_ready = false;
  ep.base_received = 0;
  rnet_rb_set_phase(d->core, kRbPhaseSealing);
  send_local_seal_rows(d);
  set_stage(d, kStageSealing);
  return true;
}

void drv_ep_on_sync(RNetRbDriver *d, int seat, const RNetRbSync &m) {
  switch (m.sub_kind) {
    case kRbSyncNack:
      if (in_episode(d, m.epoch)) {
        const uint32_t load = ep_load(d), frontier = m.target;
        const int32_t slot = ep_slot(d);
        rnet_rb_demote_resolved_through(d->core, frontier);
        abort_episode(d, 0, "peer NACK");
        // A frontier below the load: the peer owes a correction before it
        // and will not follow this span. Where the tip plays on, one span
        // from just after the frontier covers both, at once rather than after
        // a cool-down in which more corrections pile up on both sides.
        if (d->tip_plays_on && frontier + 1 < load) {
          d->cooldown_tick = 0;
          if (drv_ep_open_initiator(d, frontier + 1, slot))
            drv_log(d, "RB episode widened to the peer's frontier=%u after its NACK\n", frontier);
        }
      }
      break;
    case kRbSyncBegin:
      // Only the seat named in the epoch's low bits may announce its episodes.
      if (seat != seat_of(m.epoch)) break;
      if (m.flags & 2)
        on_tip_extend_notice(d, m);
      else
        on_begin(d, seat, m);
      break;
    case kRbSyncAbort:
      if (d->follow_pending && d->ep.pend_epoch == m.epoch) {
        drv_log(d, "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) before we reached its "
                   "load tick\n",
                m.epoch, d->ep.pend_load, d->ep.pend_target, m.tick);
        d->follow_pending = false;
      } else if (in_episode(d, m.epoch)) {
        drv_log(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)\n", m.epoch,
                ep_load(d), ep_target(d), m.tick);
        clear_episode(d, "peer aborted");
        if (m.tick != 0) d->cooldown_tick = drv_cooldown_clock(d) + 30;
      }
      break;
    case kRbSyncCommit:
      // While verifying, only a commit of the span being verified counts.
      if (in_episode(d, m.epoch) && in_e(d, seat) && (d->stage != kStageVerifying || m.target == ep_target(d))) {
        d->ep.commits |= static_cast<uint8_t>(1u << seat);
        const uint8_t e = drv_expected(d);
        if (d->stage == kStageTipHold && (d->ep.commits & e) == e) go_idle(d, "every peer committed");
      }
      break;
    default:
      break;
  }
}

void drv_ep_on_seal_rows(RNetRbDriver *d, int seat, const RNetRbSealChunk &c) {
  // A peer speaks only for its own seat's rows.
  if (!in_e(d, seat) || c.seat != seat || c.count == 0 || c.count > kRbSealChunkRows) return;
  if (in_episode(d, c.epoch)) {
    // Rows wider than a span already replayed belong to the sender's
    // tip-extend, whose notice they overtook. Follow the extension first:
    // widening only the core would leave this side in tip-hold, vouching for
    // the old target's state under the new target.
    if ((d->stage == kStageVerifying || d->stage == kStageTipHold) && c.target > ep_target(d) &&
        !drv_ep_tip_extend(d, c.target, ep_slot(d), false)) {
      abort_episode(d, 0, "cannot follow peer tip-extend");
      return;
    }
    if (rnet_rb_apply_peer_seal_rows(d->core, c.epoch, c.load, c.target, static_cast<uint32_t>(c.seat), c.first, c.rows,
                                     c.count)) {
      // Where the tip plays on, a follower's first rows answer the BEGIN a
      // round trip after it left: the initiator's sample of the round trip.
      if (d->tip_plays_on && d->ep.initiator && !d->ep.answered && !d->ep.rtt_sampled &&
          d->ep.begins_resent == d->ep.begins_at_open) {
        d->ep.rtt_sampled = true;
        const uint32_t sample = drv_now(d) - d->ep.begin_ms;
        if (sample <= 1000) d->rtt_estimate = d->rtt_estimate == 0 ? sample : (sample + 3 * d->rtt_estimate) / 4;
      }
      d->ep.answered |= static_cast<uint8_t>(1u << seat);
    }
    return;
  }
  if (!may_hold(d, c.epoch)) return;
  DrvEpisode &ep = d->ep;
  if (ep.early_rows_count == 16) {
    drv_log(d, "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest (epoch=%u) is dropped\n",
            c.epoch, 16u, ep.early_rows[0].epoch);
    std::memmove(&ep.early_rows[0], &ep.early_rows[1], sizeof(DrvEarlyChunk) * 15);
    ep.early_rows_count = 15;
  }
  DrvEarlyChunk &slot = ep.early_rows[ep.early_rows_count++];
  slot.epoch = c.epoch;
  slot.load = c.load;
  slot.target = c.target;
  slot.seat = static_cast<uint32_t>(c.seat);
  slot.first = c.first;
  slot.count = c.count;
  std::memcpy(slot.rows, c.rows, sizeof(RNetRbInputRow) * c.count);
}

void drv_ep_on_baseline(RNetRbDriver *d, int seat, const RNetRbBaselineMsg &m) {
  if (!in_e(d, seat)) {
    drv_log(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match\n", seat);
    return;
  }
  DrvEpisode &ep = d->ep;
  const uint8_t bit = static_cast<uint8_t>(1u << seat);
  if (in_episode(d, m.epoch)) {
    if (m.load != ep_load(d)) return;
    std::memcpy(ep.base_peer[seat], m.digest, sizeof ep.base_peer[seat]);
    ep.base_received |= bit;
    ep.answered |= bit;
    baseline_compare(d);
    return;
  }
  if (!may_hold(d, m.epoch)) return;
  ep.early_base[seat] = m;
  ep.early_base_mask |= bit;
  drv_log(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it\n", m.epoch);
}

void drv_ep_on_post(RNetRbDriver *d, int seat, const RNetRbPostMsg &m) {
  if (!in_e(d, seat)) {
    drv_log(d, "RB POST from seat %d ignored — that seat takes no part in this match\n", seat);
    return;
  }
  DrvEpisode &ep = d->ep;
  const uint8_t bit = static_cast<uint8_t>(1u << seat);
  if (in_episode(d, m.epoch)) {
    ep.post_target[seat] = m.target;
    ep.post_digest[seat] = m.digest;
    ep.post_mask |= bit;
    ep.answered |= bit;
    // Where the tip plays on, the initiator's POST leaves with its BEGIN and a
    // follower's answers it a round trip later; a follower's own POST goes out
    // after the initiator's, so only the initiator's sample is a round trip.
    if (d->stage == kStageVerifying && ep.post_first_ms && !ep.rtt_sampled && (!d->tip_plays_on || ep.initiator)) {
      ep.rtt_sampled = true;
      const uint32_t sample = drv_now(d) - ep.post_first_ms;
      if (sample <= 1000) d->rtt_estimate = d->rtt_estimate == 0 ? sample : (sample + 3 * d->rtt_estimate) / 4;
    }
    return;
  }
  if (!may_hold(d, m.epoch)) return;
  ep.early_post[seat] = m;
  ep.early_post_mask |= bit;
  drv_log(d, "RB POST epoch=%u arrived before its BEGIN — held for it\n", m.epoch);
}

void drv_ep_pending_follow_step(RNetRbDriver *d) {
  if (!d->follow_pending) return;
  DrvEpisode &ep = d->ep;
  const uint32_t waited = drv_now(d) - ep.pend_since;
  if (d->sim >= ep.pend_load && !drv_guess_before(d, ep.pend_load)) {
    drv_log(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u\n", ep.pend_epoch, waited, d->sim,
            ep.pend_load);
    d->follow_pending = false;
    open_follower(d, ep.pend_epoch, ep.pend_mismatch, ep.pend_load, ep.pend_target, ep.pend_slot, ep.pend_class);
    return;
  }
  if (waited > timeout_ms(d) / 2) {
    drv_log(d, "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did not reach it within "
               "%u ms; NACK at frontier=%u\n",
            ep.pend_epoch, ep.pend_load, ep.pend_target, d->sim, timeout_ms(d) / 2, resolved(d));
    send_nack(d, ep.pend_epoch, ep.pend_mismatch, ep.pend_load, resolved(d), ep.pend_slot, true);
    d->follow_pending = false;
  }
}

void drv_ep_advance(RNetRbDriver *d) {
  switch (d->stage) {
    case kStageTipHold:
      tiphold_step(d);
      break;
    case kStageVerifying:
      verifying_step(d);
      break;
    case kStageSealing:
      sealing_step(d);
      break;
    default:
      break;
  }
}

int drv_ep_replay_step(RNetRbDriver *d) {
  drv_set_stall(d, "replay");
  const uint32_t c = d->ep.cursor;
  if (snap_rule(d, c)) d->host.snap_save(d->host.user, c);
  const uint32_t n = drv_seat_count(d);
  for (uint32_t s = 0; s < n; s++) {
    RNetRbInputRow row{};
    if (!rnet_rb_get_sealed_frame(d->core, s, c, &row)) {
      d->missing_seat = static_cast<int32_t>(s);
      d->missing_tick = c;
      char reason[160];
      abort_episode(d, 1, missing_reason(d, reason, sizeof reason));
      return 0;
    }
    if (d->host.sanitize) d->host.sanitize(d->host.user, static_cast<int>(s), &row);
    d->rows[s] = row;
  }
  d->host.publish(d->host.user, c, d->rows, n, 1);
  d->admit_kind = kAdmitReplay;
  return 2;
}

void drv_ep_replay_finished_tick(RNetRbDriver *d) {
  DrvEpisode &ep = d->ep;
  const uint32_t c = ep.cursor, load = ep_load(d);
  if (c - load < 64) {
    ep.replay_digest[c - load] = d->host.digest_master(d->host.user);
    ep.replay_mask |= uint64_t{1} << (c - load);
  }
  d->resim_ticks++;
  ep.cursor++;
  if (ep.cursor > ep_target(d)) {
    replay_finish(d);
    enter_verification(d);
  }
}

void drv_ep_chain_check(RNetRbDriver *d) {
  if (open(d) || !d->core) return;
  DrvEpisode &ep = d->ep;
  const uint32_t g = drv_owed_first(d, nullptr);
  const uint8_t e = drv_expected(d);
  const bool single = e && !(e & (e - 1));
  const uint32_t now = drv_now(d);
  const uint32_t settle = std::max<uint32_t>(300, 2 * d->rtt_estimate + 250);
  for (int s = 0; s < 8; s++) {
    if (!(e & (1u << s))) continue;
    uint32_t tick = 0, local = 0, peer = 0;
    if (!rnet_hc_peek_mismatch(&d->hc[s], &tick, &local, &peer) || (g != 0xFFFFFFFFu && tick >= g)) {
      ep.chain_tick[s] = 0;
      continue;
    }
    if (tick != ep.chain_tick[s]) {
      ep.chain_tick[s] = tick;
      ep.chain_since[s] = now;
      continue;
    }
    const uint32_t age = now - ep.chain_since[s];
    if (age < settle) continue;
    if (single) {
      if (ep.chain_reported[s] != tick) {
        ep.chain_reported[s] = tick;
        drv_log(d, "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The confirmed "
                   "watermark cannot advance past this tick. ADVISORY: not acted on.\n",
                tick, local, peer, age, settle);
      }
      continue;
    }
    if (drv_ep_open_initiator(d, tick, s)) {
      drv_log(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums\n", tick, local, peer, s, age);
      drv_record_owed(d, tick, s);
      ep.chain_tick[s] = 0;
      return;
    }
    ep.chain_since[s] = now;
  }
}
