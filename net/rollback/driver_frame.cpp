// The driver's frame contract: poll before a tick, finish after it.
#include <algorithm>
#include <cstring>

#include "net/rollback/driver_internal.h"
#include "net/rollback/scheduler.h"

namespace {

// How far back a correction can reach: the seal mask's rows.
constexpr uint32_t kSealReach = 64;

bool session_running(const RNetRbDriver *d) {
  return drv_ops().is_running && drv_ops().is_running(drv_session(d)) != 0;
}

void sanitize(const RNetRbDriver *d, int seat, RNetRbInputRow *row) {
  if (d->host.sanitize) d->host.sanitize(d->host.user, seat, row);
}

// A row made from a session sample: the host decodes buttons and stick.
RNetRbInputRow decode(const RNetRbDriver *d, int seat, uint32_t tick, const RNetInputSample &sample) {
  RNetRbInputRow row{};
  d->host.decode_sample(d->host.user, seat, &sample, &row);
  row.tick = tick;
  row.invented = 0;
  row.present = 1;
  return row;
}

bool peek_remote(const RNetRbDriver *d, int seat, uint32_t wire, RNetInputSample *out) {
  return drv_ops().peek_remote_input && drv_ops().peek_remote_input(drv_session(d), seat, wire, out) &&
         out->valid;
}

bool open_episode_as_initiator(RNetRbDriver *d, uint32_t tick, int seat) { return drv_ep_open_initiator(d, tick, seat); }

void record_owed(RNetRbDriver *d, uint32_t tick, int seat) { drv_record_owed(d, tick, seat); }

// A stored snapshot at or below the tick.
bool snapshot_reaches(const RNetRbDriver *d, uint32_t tick) {
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest) || oldest > tick) return false;
  for (uint32_t t = tick;; t--) {
    if (d->host.snap_has(d->host.user, t)) return true;
    if (t == oldest || tick - t >= 1024) return false;
  }
}

// ---- Rollback messages ----

void drain_messages(RNetRbDriver *d) {
  void *s = drv_session(d);
  const RNetRbSessionOps &ops = drv_ops();
  const uint32_t local = drv_local_seat(d);
  RNetRbSync m{};
  while (ops.take_rb_sync && ops.take_rb_sync(s, &m)) {
    const int seat = drv_attribute(d);
    switch (m.sub_kind) {
      case kRbSyncBegin:
        if (drv_observer(d)) {
          d->observer_begins++;
          if (!(m.flags & 2))
            drv_log(d, "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct\n", m.epoch,
                    seat);
        } else if (seat >= 0) {
          drv_ep_on_sync(d, seat, m);
        }
        break;
      case kRbSyncNack:
      case kRbSyncAbort:
      case kRbSyncCommit:
        if (seat >= 0) drv_ep_on_sync(d, seat, m);
        break;
      case kRbSyncIdentity:
        if (seat >= 0) drv_on_identity(d, seat, m);
        break;
      case kRbSyncDigestRequest: {
        if (seat < 0 || m.slot != static_cast<int32_t>(local) || m.tick >= d->sim) break;
        uint32_t digest = 0;
        if (rnet_hc_local_digest(&d->hc[seat], m.tick, &digest) && ops.send_rb_frame_commit)
          ops.send_rb_frame_commit(s, m.tick, digest);
        break;
      }
      case kRbSyncQuiesce:
        if (seat >= 0) drv_on_quiesce(d, seat, m);
        break;
      default:
        break;
    }
  }
  RNetRbSealChunk chunk{};
  while (ops.take_rb_seal_rows && ops.take_rb_seal_rows(s, &chunk)) {
    const int seat = drv_attribute(d);
    if (seat < 0 || chunk.count > kRbSealChunkRows) continue;
    for (uint32_t i = 0; i < chunk.count; i++) {
      if (d->host.sanitize) d->host.sanitize(d->host.user, seat, &chunk.rows[i]);
    }
    drv_ep_on_seal_rows(d, seat, chunk);
  }
  RNetRbBaselineMsg base{};
  while (ops.take_rb_baseline && ops.take_rb_baseline(s, &base)) {
    const int seat = drv_attribute(d);
    if (seat >= 0) drv_ep_on_baseline(d, seat, base);
  }
  RNetRbPostMsg post{};
  while (ops.take_rb_post && ops.take_rb_post(s, &post)) {
    const int seat = drv_attribute(d);
    if (seat >= 0) drv_ep_on_post(d, seat, post);
  }
  uint32_t tick = 0, digest = 0;
  while (ops.take_rb_resolved && ops.take_rb_resolved(s, &tick)) {
    if (drv_attribute(d) >= 0) rnet_rb_set_peer_convergence(d->core, tick);
  }
  while (ops.take_rb_frame_commit && ops.take_rb_frame_commit(s, &tick, &digest)) {
    const int seat = drv_attribute(d);
    if (seat >= 0) rnet_hc_note_peer(&d->hc[seat], tick, digest);
  }
}

// With several remote seats, ask again for a frame commit that never came.
void digest_requests(RNetRbDriver *d) {
  const uint8_t e = drv_expected(d);
  if (d->stage != kStageIdle && d->stage != kStageTipHold) return;
  if (!(e & (e - 1))) return;  // one remote seat (or none)
  const uint32_t now = drv_now(d);
  if (d->digest_req_ms != 0 && now - d->digest_req_ms < 50) return;
  bool sent = false;
  for (int s = 0; s < 8; s++) {
    if (!(e & (1u << s))) continue;
    const RNetHashConsensus &hc = d->hc[s];
    const uint32_t k = hc.valid ? rnet_hc_resolved_through(&hc) + 1 : 0;
    if (k >= d->sim || !rnet_hc_local_digest(&hc, k, nullptr) || rnet_hc_peer_digest(&hc, k, nullptr)) continue;
    RNetRbSync m{};
    m.tick = k;
    m.slot = s;
    m.sub_kind = kRbSyncDigestRequest;
    if (drv_ops().send_rb_sync && drv_ops().send_rb_sync(drv_session(d), &m) == 0) sent = true;
  }
  if (sent) d->digest_req_ms = now ? now : 1;
}

// ---- Late input ----

// Ticks of spare reach an owed correction keeps beyond the peer's lead.
constexpr uint32_t kAgingOutSpare = 4;

// The oldest snapshot is close to an owed correction's tick: a peer that runs
// ahead by up to the delay and the prediction depth drops that tick from its
// own ring first, and a few ticks later no load reaches it here either.
bool aging_out(const RNetRbDriver *d, uint32_t tick) {
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest) || tick < oldest) return false;
  const uint32_t lead = static_cast<uint32_t>(std::max(drv_delay(d), 0) + std::max(d->prediction, 0));
  return tick - oldest < lead + kAgingOutSpare;
}

// 1 when an owed correction was found and handled (the scan below is skipped).
bool owed_corrections(RNetRbDriver *d) {
  if (d->stage != kStageIdle || drv_cooldown_clock(d) < d->retry_not_before || d->drain_state != 0 || d->follow_pending ||
      d->sim == 0)
    return false;
  const uint32_t from = d->sim > 128 ? d->sim - 128 : 0;
  for (uint32_t t = from; t < d->sim; t++) {
    auto &o = d->owed[t % kOwedSlots];
    if (o.seat < 0 || o.tick != t) continue;
    // The cool-down after an abort keeps a correction waiting, but not past
    // the last tick a snapshot still reaches it: a lost one is a fork.
    if (drv_cooldown_clock(d) < d->cooldown_tick) {
      if (!aging_out(d, t)) return false;
      drv_log(d, "RB correction tick=%u slot=%d opens before the cool-down ends (%u) — its snapshot is about to age "
                 "out of the ring\n",
              t, o.seat, d->cooldown_tick);
      d->cooldown_tick = 0;
    }
    const uint32_t tip = d->sim - 1;
    if (snapshot_reaches(d, t)) {
      if (t >= d->sim || tip - t < 64) {
        if (drv_ep_initiator_waits(d, t)) return true;
        drv_log(d, "RB correction retried tick=%u slot=%d — the episode that should have applied it did not commit\n",
                t, o.seat);
        if (!open_episode_as_initiator(d, t, o.seat)) d->retry_not_before = drv_cooldown_clock(d) + 30;
      } else {
        drv_log(d, "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more than the %u-row "
                   "seal mask carries. This peer ran that tick on input its owner never sent; unless the guest ignored "
                   "that input, the peers now differ.\n",
                t, o.seat, t, d->sim - 1, 64u);
        o.seat = -1;
      }
    } else {
      uint32_t oldest = 0;
      if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
      drv_log(d, "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring oldest=%u). This peer ran "
                 "that tick on input its owner never sent; unless the guest ignored that input, the peers now "
                 "differ.\n",
              t, o.seat, oldest);
      o.seat = -1;
    }
    return true;
  }
  return false;
}

// The guess and the owner's row press the same buttons and stick.
bool same_input(const RNetRbInputRow &a, const RNetRbInputRow &b) {
  return a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y;
}

}  // namespace

// A remote row before `tick` that this peer guessed and that its owner's row
// has not yet confirmed: the state at `tick` may still carry a wrong guess.
// That is so while the owner's row is still out, and also once it has come
// and differs but the late-input scan has not yet found it: a BEGIN taken in
// the same poll as that row must not load a state the scan is about to
// correct.
bool drv_guess_before(const RNetRbDriver *d, uint32_t tick) {
  const uint32_t r = rnet_rb_resolved_through(d->core);
  const uint32_t from = d->sim <= 128 || d->sim - 128 < r + 1 ? r + 1 : d->sim - 128;
  const uint32_t end = std::min(tick, d->sim);
  const uint32_t n = drv_seat_count(d), local = drv_local_seat(d);
  for (uint32_t s = 0; s < n; s++) {
    if (s == local) continue;
    for (uint32_t t = from; t < end; t++) {
      RNetRbInputRow row{};
      RNetInputSample sample{};
      if (!rnet_ih_get(&d->hist, s, t, &row) || !row.invented) continue;
      if (!peek_remote(d, static_cast<int>(s), rnet_sched_wire_for_sim(t), &sample)) return true;
      RNetRbInputRow wire = decode(d, static_cast<int>(s), t, sample);
      sanitize(d, static_cast<int>(s), &wire);
      if (!same_input(wire, row)) return true;
    }
  }
  return false;
}

namespace {

void late_input_check(RNetRbDriver *d) {
  if (owed_corrections(d)) return;
  const uint32_t r = rnet_rb_resolved_through(d->core);
  const uint32_t scan = d->sim <= 128 || d->sim - 128 < r + 1 ? r + 1 : d->sim - 128;
  const uint32_t n = drv_seat_count(d);
  const uint32_t local = drv_local_seat(d);
  for (uint32_t s = 0; s < n; s++) {
    if (s == local) continue;
    bool hole = false;
    for (uint32_t t = scan; t < d->sim; t++) {
      RNetRbInputRow invented{};
      if (!rnet_ih_get(&d->hist, s, t, &invented) || !invented.invented) continue;
      RNetInputSample sample{};
      if (!peek_remote(d, static_cast<int>(s), rnet_sched_wire_for_sim(t), &sample)) {
        // A recent guess whose owner's row has not come yet (a later one
        // overtook it).
        if (t + kSealReach > d->sim) hole = true;
        continue;
      }
      RNetRbInputRow wire = decode(d, static_cast<int>(s), t, sample);
      sanitize(d, static_cast<int>(s), &wire);
      if (same_input(wire, invented)) {
        rnet_ih_promote(&d->hist, s, &wire);
        continue;
      }
      // A correction after such a hole would start from a state that may
      // still carry the guess in it: it waits until the hole is filled, and
      // then starts there if that guess was wrong too.
      if (hole) break;
      RNetInputContractRow old_c{}, new_c{};
      rnet_ih_frame_to_contract(&invented, &old_c);
      rnet_ih_frame_to_contract(&wire, &new_c);
      const int decision = rnet_rb_decide_stick_replace(d->core, &old_c, &new_c, 1);
      rnet_ih_promote(&d->hist, s, &wire);
      if (decision != 0 && decision != 1) continue;
      rnet_sched_note_mispredict(d->sim > t ? d->sim - t : 0);
      record_owed(d, t, static_cast<int>(s));
      if (d->stage == kStageIdle) {
        if (drv_cooldown_clock(d) < d->cooldown_tick) {
          drv_log(d, "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it\n", t, int(s),
                  d->cooldown_tick);
        } else if (d->follow_pending) {
          drv_log(d, "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened after it\n", t,
                  int(s), d->ep.pend_epoch);
        } else if (!drv_ep_initiator_waits(d, t)) {
          open_episode_as_initiator(d, t, static_cast<int>(s));
        }
      } else {
        const uint32_t load = rnet_rb_get_load_tick(d->core), target = rnet_rb_get_target_tick(d->core);
        // A tip that plays on while verifying widens the span too, rather than
        // leave the correction owed until the episode ends.
        const bool widens = d->stage == kStageTipHold || (d->stage == kStageVerifying && d->tip_plays_on);
        if (t > target && widens && drv_ep_tip_extend(d, t, static_cast<int>(s), true)) break;
        if (t < load || t > target) {
          const uint32_t count = ++d->late_unapplied[std::min<uint32_t>(d->stage, 4)];
          drv_log(d, "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x wire=%04x (n=%u)\n",
                  drv_stage_name(d->stage), t, int(s), d->sim, load, target, invented.buttons, wire.buttons, count);
        }
      }
      break;  // the first mispredict of a seat ends its scan
    }
  }
}

// ---- Live admission ----

int admit_live(RNetRbDriver *d) {
  void *session = drv_session(d);
  const RNetRbSessionOps &ops = drv_ops();
  const uint32_t n = drv_seat_count(d);
  const uint32_t local = drv_local_seat(d);
  const uint8_t e = drv_expected(d);
  const bool several = (e & (e - 1)) != 0;
  RNetRbSessionStats stats{};
  if (ops.get_stats) ops.get_stats(session, &stats);
  if (several && ops.remote_tip) {
    bool any = false;
    uint32_t lowest = 0;
    for (int s = 0; s < 8; s++) {
      uint32_t tip = 0;
      if (!(e & (1u << s)) || !ops.remote_tip(session, s, &tip)) continue;
      if (!any || tip < lowest) lowest = tip;
      any = true;
    }
    if (any) {
      stats.remote_tip = lowest;
      stats.remote_lead = static_cast<int32_t>(lowest - stats.sim_tick);
    }
    // The slowest seat's lead is weighed against the longest path: one
    // guest's inputs reach another through the hub, across both links.
    uint32_t longest = 0;
    for (int s = 0; s < 8 && ops.seat_rtt_ms; s++)
      if (e & (1u << s)) longest = std::max(longest, ops.seat_rtt_ms(session, s));
    if (longest) stats.link_rtt_ms = longest;
  }
  rnet_sched_sync_delay_from_session();
  if (!d->prepared_valid || d->prepared_sim != d->sim) {
    d->prepared_valid = true;
    d->prepared_sim = d->sim;
    if (ops.prepare_local_tip) ops.prepare_local_tip(session, d->sim);
  }
  const uint32_t wire = rnet_sched_wire_for_sim(d->sim);
  if (rnet_sched_pre_admit(d->sim, wire, &stats)) {
    drv_set_stall(d, rnet_sched_admit_stall_tag());
    return 0;
  }
  bool invented_any = false;
  for (uint32_t s = 0; s < n; s++) {
    const int seat = static_cast<int>(s);
    RNetInputSample sample{};
    if (s == local) {
      RNetRbInputRow row{};
      if (ops.peek_input && ops.peek_input(session, seat, wire, &sample) && sample.valid) {
        row = decode(d, seat, d->sim, sample);
        if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, d->sim, &sample);
      } else {
        d->host.neutral_row(d->host.user, seat, &row);
        row.tick = d->sim;
        row.invented = 0;
        row.present = 1;
      }
      sanitize(d, seat, &row);
      rnet_ih_put(&d->hist, s, &row);
      d->rows[s] = row;
      continue;
    }
    // Validation: every Nth remote row is invented and corrupted.
    if (d->force_mispredict > 0 && d->boot_settled && d->drain_state == 0 &&
        (!d->inject_seen[s] || d->inject_last_sim[s] != d->sim)) {
      d->inject_seen[s] = true;
      d->inject_last_sim[s] = d->sim;
      if (++d->inject_counter % d->force_mispredict == 0) {
        d->inject_slot = seat;
        drv_log(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)\n", seat, d->sim);
      }
    }
    if (d->inject_slot == seat && drv_lockstep_no_invent(d)) {
      drv_log(d, "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent\n", seat, d->sim);
      d->inject_slot = -1;
    }
    const bool injected = d->inject_slot == seat;
    if (!injected && peek_remote(d, seat, wire, &sample)) {
      RNetRbInputRow row = decode(d, seat, d->sim, sample);
      if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, d->sim, &sample);
      sanitize(d, seat, &row);
      rnet_ih_put(&d->hist, s, &row);
      d->rows[s] = row;
      rnet_sched_note_remote_hit(seat, d->sim, wire);
      continue;
    }
    RNetRbSessionStats seat_stats = stats;
    uint32_t tip = 0;
    if (several && ops.remote_tip && ops.remote_tip(session, seat, &tip)) {
      seat_stats.remote_tip = tip;
      seat_stats.remote_lead = static_cast<int32_t>(tip - d->sim);
    }
    if (several && ops.seat_rtt_ms) {
      const uint32_t path = ops.seat_rtt_ms(session, seat);
      if (path) seat_stats.link_rtt_ms = path;
    }
    char tag[80] = {};
    if (rnet_sched_on_remote_miss(seat, d->sim, wire, &seat_stats, d->prediction, tag)) {
      const size_t len = std::strlen(tag);
      if (injected && !(len >= 6 && std::strcmp(tag + len - 6, "_grace") == 0)) {
        drv_log(d, "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler stalled (%s)\n", seat, d->sim, tag);
        d->inject_slot = -1;
      }
      drv_set_stall(d, tag[0] ? tag : "remote_miss");
      return 0;
    }
    RNetRbInputRow row{};
    if (!rnet_ih_invent_hold_last(&d->hist, s, d->sim, &row)) return 0;
    if (injected) {
      row.buttons ^= static_cast<uint16_t>(d->cfg.mispredict_flip ? d->cfg.mispredict_flip : 0x0040);
      d->inject_slot = -1;
    }
    sanitize(d, seat, &row);
    row.invented = 1;
    row.present = 1;
    rnet_ih_put(&d->hist, s, &row);
    d->rows[s] = row;
    invented_any = true;
  }
  rnet_sched_post_admit(invented_any ? 1 : 0);
  rnet_sched_clear_admit_stall();
  drv_set_stall(d, nullptr);
  if (d->snap_interval < 2 || d->sim % d->snap_interval == 0) d->host.snap_save(d->host.user, d->sim);
  d->host.publish(d->host.user, d->sim, d->rows, n, 0);
  d->admit_kind = kAdmitLive;
  return 1;
}

}  // namespace

// The core's advance: one inline replayed tick from the sealed rows.
bool drv_core_advance(void *u, uint32_t tick) {
  auto *d = static_cast<RNetRbDriver *>(u);
  const uint32_t n = drv_seat_count(d);
  for (uint32_t s = 0; s < n; s++) {
    RNetRbInputRow row{};
    if (!rnet_rb_get_sealed_frame(d->core, s, tick, &row)) {
      d->missing_seat = static_cast<int32_t>(s);
      d->missing_tick = tick;
      return false;
    }
    sanitize(d, static_cast<int>(s), &row);
    d->rows[s] = row;
  }
  d->host.publish(d->host.user, tick, d->rows, n, 1);
  if (!d->host.run_tick || !d->host.run_tick(d->host.user, tick)) {
    d->missing_seat = -2;
    d->missing_tick = tick;
    return false;
  }
  const uint32_t load = rnet_rb_get_load_tick(d->core);
  if (tick >= load && tick - load < 64) {
    d->ep.replay_digest[tick - load] = d->host.digest_master(d->host.user);
    d->ep.replay_mask |= uint64_t{1} << (tick - load);
  }
  d->resim_ticks++;
  return true;
}

// After a correction's span, the ticks up to the old tip run again on the
// best rows known now: the owners' rows where they have arrived (promoted in
// the history), else the history's guesses, which the late-input scan checks
// as before. Each tick's snapshot, digest and frame commit replace the ones
// of its first run. Returns the tick the tip stands at (tip, or where a row
// was missing).
uint32_t drv_replay_to_tip(RNetRbDriver *d, uint32_t from, uint32_t tip) {
  const uint32_t n = drv_seat_count(d), local = drv_local_seat(d);
  const uint8_t e = drv_expected(d);
  void *session = drv_session(d);
  for (uint32_t t = from; t < tip; t++) {
    for (uint32_t s = 0; s < n; s++) {
      RNetRbInputRow row{};
      RNetInputSample sample{};
      if (s != local && peek_remote(d, static_cast<int>(s), rnet_sched_wire_for_sim(t), &sample)) {
        row = decode(d, static_cast<int>(s), t, sample);
        RNetRbInputRow held{};
        if (rnet_ih_get(&d->hist, s, t, &held) && held.invented) rnet_ih_promote(&d->hist, s, &row);
        // The owner's row is in the state now; no episode is owed for it.
        auto &o = d->owed[t % kOwedSlots];
        if (o.seat == static_cast<int32_t>(s) && o.tick == t) o.seat = -1;
        sanitize(d, static_cast<int>(s), &row);
      } else if (!drv_core_input_row(d, s, t, &row)) {
        return t;
      }
      d->rows[s] = row;
    }
    if (d->snap_interval < 2 || t % d->snap_interval == 0) d->host.snap_save(d->host.user, t);
    d->host.publish(d->host.user, t, d->rows, n, 1);
    if (!d->host.run_tick || !d->host.run_tick(d->host.user, t)) {
      drv_log(d, "RB replay to the tip stopped at tick=%u (host run_tick failed) — the tip stands there\n", t);
      if (d->host.snap_has(d->host.user, t)) d->host.snap_load(d->host.user, t);
      return t;
    }
    d->resim_ticks++;
    const uint32_t digest = d->host.digest_master(d->host.user);
    for (int s = 0; s < 8; s++)
      if (e & (1u << s)) rnet_hc_note_local(&d->hc[s], t, digest);
    if (session && drv_ops().send_rb_frame_commit) drv_ops().send_rb_frame_commit(session, t, digest);
  }
  return tip;
}

bool drv_owner_row(const RNetRbDriver *d, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  RNetInputSample sample{};
  if (seat >= drv_seat_count(d) || seat == drv_local_seat(d) ||
      !peek_remote(d, static_cast<int>(seat), rnet_sched_wire_for_sim(tick), &sample))
    return false;
  *out = decode(d, static_cast<int>(seat), tick, sample);
  sanitize(d, static_cast<int>(seat), out);
  return true;
}

// The core's input row, used when it seals a span.
bool drv_core_input_row(void *u, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  auto *d = static_cast<RNetRbDriver *>(u);
  const uint32_t n = drv_seat_count(d);
  if (seat >= n) return false;
  const uint32_t local = drv_local_seat(d);
  const uint32_t wire = rnet_sched_wire_for_sim(tick);
  if (seat != local && d->cfg.seat_mask && !(d->cfg.seat_mask & (1u << seat))) {
    RNetInputSample empty{};
    empty.tick = wire;
    empty.length = 2;
    empty.valid = 1;
    *out = decode(d, static_cast<int>(seat), tick, empty);
    sanitize(d, static_cast<int>(seat), out);
    return true;
  }
  if (rnet_ih_get(&d->hist, seat, tick, out)) {
    // A guess whose owner's row has come meanwhile is sealed as that row. The
    // state still holds the guess until the span is replayed, and the late
    // input scan finds no guess in the history any more: a wrong one stays
    // owed, so an episode that ends before its replay does not leave it
    // uncorrected (the replay clears it).
    RNetInputSample sample{};
    if (seat != local && out->invented && peek_remote(d, static_cast<int>(seat), wire, &sample)) {
      RNetRbInputRow owner = decode(d, static_cast<int>(seat), tick, sample);
      RNetRbInputRow sanitized = owner;
      sanitize(d, static_cast<int>(seat), &sanitized);
      if (!same_input(sanitized, *out) && tick < d->sim) drv_record_owed(d, tick, static_cast<int>(seat));
      *out = owner;
      rnet_ih_promote(&d->hist, seat, out);
    }
    sanitize(d, static_cast<int>(seat), out);
    return true;
  }
  RNetInputSample sample{};
  if (seat == local && drv_ops().peek_input && drv_ops().peek_input(drv_session(d), static_cast<int>(seat), wire, &sample) &&
      sample.valid) {
    RNetRbInputRow row = decode(d, static_cast<int>(seat), tick, sample);
    drv_log(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x\n", tick,
            d->sim ? d->sim - 1 : 0, int(seat), row.buttons);
    rnet_ih_put(&d->hist, seat, &row);
    sanitize(d, static_cast<int>(seat), &row);
    *out = row;
    return true;
  }
  return false;
}

extern "C" {

int rnet_rb_driver_poll_admit(RNetRbDriver *d) {
  if (!d || !d->started || !drv_session(d)) return 0;
  rnet_sched_use(d->sched);
  if (d->stage == kStageReplaying) return drv_ep_replay_step(d);
  if (!session_running(d)) {
    if (d->drain_state == 1) {
      drain_messages(d);
      drv_drain_pump(d, false);
    }
    return 0;
  }
  drain_messages(d);
  digest_requests(d);
  drv_ep_pending_follow_step(d);
  if (d->have_modset) drv_modset_step(d);
  drv_identity_step(d);
  late_input_check(d);
  drv_ep_advance(d);
  {
    const uint8_t e = drv_expected(d);
    const bool one = e && !(e & (e - 1));
    const bool gone = one && drv_ops().peer_disconnected && drv_ops().peer_disconnected(drv_session(d), 0);
    drv_drain_pump(d, !gone);
  }
  drv_ep_chain_check(d);
  if (d->stage == kStageReplaying) return drv_ep_replay_step(d);
  if (d->stage == kStageSealing || (d->stage == kStageVerifying && !d->tip_plays_on)) {
    drv_set_stall(d, "episode");
    return 0;
  }
  if (d->refusal) {
    drv_set_stall(d, "refused");
    return 0;
  }
  if (d->hold_set && d->sim >= d->hold_tick) {
    if (!d->hold_logged) {
      d->hold_logged = true;
      d->hold_reached_ms = drv_now(d);
      drv_log(d, "RB hold reached at %u\n", d->hold_tick);
    }
    drv_set_stall(d, "session_hold");
    return 0;
  }
  return admit_live(d);
}

void rnet_rb_driver_finish_frame(RNetRbDriver *d, uint32_t, uint32_t) {
  if (!d || !d->started) return;
  rnet_sched_use(d->sched);
  const int kind = d->admit_kind;
  d->admit_kind = kAdmitNone;
  if (kind == kAdmitReplay) {
    if (d->stage == kStageReplaying) drv_ep_replay_finished_tick(d);
    return;
  }
  if (d->in_resim) return;
  uint32_t digest = d->host.digest_master(d->host.user);
  if (d->sim == 0 && d->force_boot_fork) {
    digest ^= 0xA5A5A5A5u;
    drv_log(d, "rbe: forced boot fork — publishing %08x for tick 0\n", digest);
  }
  const uint8_t e = drv_expected(d);
  for (int s = 0; s < 8; s++)
    if (e & (1u << s)) rnet_hc_note_local(&d->hc[s], d->sim, digest);
  void *session = drv_session(d);
  if (session) {
    if (drv_ops().send_rb_frame_commit) drv_ops().send_rb_frame_commit(session, d->sim, digest);
    d->sim++;
    if (drv_ops().set_sim_tick) drv_ops().set_sim_tick(session, d->sim);
  } else {
    d->sim++;
  }
  if (d->sim > 129) {
    auto &o = d->owed[(d->sim - 129) % kOwedSlots];
    if (o.seat >= 0 && o.tick == d->sim - 129) {
      drv_log(d, "RB correction LOST tick=%u slot=%d — it aged out of the input history before any episode could "
                 "replay it. This peer ran that tick on input its owner never sent; unless the guest ignored that "
                 "input, the peers now differ.\n",
              o.tick, o.seat);
      o.seat = -1;
    }
  }
  if (d->lockstep_through != 0 && d->sim >= d->lockstep_through) {
    drv_log(d, "RB lockstep released at %u — predicting again\n", d->sim);
    d->lockstep_through = 0;
  }
  if (session) drv_identity_step(d);
  bool any = false;
  uint32_t lowest = 0;
  for (int s = 0; s < 8; s++) {
    if (!(e & (1u << s))) continue;
    rnet_hc_heal_stale_gap(&d->hc[s]);
    const uint32_t r = rnet_hc_resolved_through(&d->hc[s]);
    if (!any || r < lowest) lowest = r;
    any = true;
  }
  drv_ep_chain_check(d);
  if (any) rnet_rb_set_peer_convergence(d->core, lowest);
}

}  // extern "C"
