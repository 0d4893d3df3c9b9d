// The admission gates: the mod set the host seat chose, each peer's identity,
// and the boot digest of tick 0. A match that fails them is refused once and
// the host is asked to return to the lobby.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/rollback/driver_internal.h"

namespace {

// Both ids zero means no identity was set. Such a side sends none and compares none, though
// drv_on_identity still stores what a peer sends.
bool has_identity(const RNetRbDriver *d) { return d->id_build != 0 || d->id_content != 0; }

// The XOR with a non-zero constant yields a value that differs from id_content, which brings about
// a mismatch on demand. Sending and comparing both go through here, so an unforced peer with the
// same content sees the difference and so does this side.
uint32_t sent_content(const RNetRbDriver *d) {
  return d->force_mod_mismatch ? d->id_content ^ 0x5A5A5A5Au : d->id_content;
}

void fail_modset(RNetRbDriver *d, const std::string &why) {
  // The first verdict stands; a later timeout or refusal can't overturn it.
  if (d->ms_decided) return;
  d->ms_decided = true;
  d->ms_accepted = false;
  drv_log(d, "MOD SET NOT AGREED — %s. The match cannot start: the host decides which mods run, and a peer that cannot "
             "match them is running a different game.\n",
          why.c_str());
  // The override records the set as accepted and leaves refusal unset, so drv_pre_admit_hold stops
  // holding on the mod set.
  if (d->allow_mod_mismatch) {
    drv_log(d, "  %s=1 — starting anyway; expect an immediate desync\n", d->allow_mod_name);
    d->ms_accepted = true;
    return;
  }
  if (!d->refusal) drv_refuse(d, "mod_set_not_agreed");
}

// Checks the host's set; answers it; 0 when it was accepted.
int answer_modset(RNetRbDriver *d, const char *wanted, char *reason, uint32_t capacity) {
  int result = 0;
  // Emptied first, so a check that writes no reason leaves a valid empty string for the callers,
  // which then put in their own wording. Capacity must be at least 1.
  reason[0] = '\0';
  // With no check installed the result stays 0, and the set counts as accepted.
  if (d->ms_check) result = d->ms_check(wanted, reason, capacity);
  if (drv_ops().send_modset_ack) drv_ops().send_modset_ack(drv_session(d), result != 0, result ? reason : "");
  return result;
}

}  // namespace

// Keeps the pointer, not a copy, so the reason must outlive the match; the callers here pass
// string literals. It is stored before the host callback runs, so a nested call returns at once.
void drv_refuse(RNetRbDriver *d, const char *reason) {
  if (d->refusal) return;  // once per match: the host is asked to leave exactly once
  d->refusal = reason;
  drv_set_stall(d, "refused");
  drv_log(d, "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the lobby\n",
          reason, d->sim);
  d->host.request_return_to_lobby(d->host.user);
}

// Returns true to hold the tick, with tag naming the cause. It doesn't block: the progress of the
// wait lives in the driver, and each call moves it on a little.
bool drv_pre_admit_hold(RNetRbDriver *d, uint32_t sim, uint32_t, const char **tag) {
  if (d->have_modset && !d->ms_decided && d->stage == kStageIdle) {
    *tag = "modset_wait";
    return true;
  }
  // Tick 0 is compared before tick 1 is admitted; boot_settled then keeps the block from running
  // again.
  if (sim == 1 && d->stage == kStageIdle && d->started && !d->boot_settled) {
    const uint8_t e = drv_expected(d);
    const int first = drv_lowest_seat(e);
    if (!d->boot_taken) {
      uint32_t digest = 0;
      // The test for a negative seat must come first, since it guards the index into hc.
      if (first < 0 || !rnet_hc_local_digest(&d->hc[first], 0, &digest)) {
        *tag = "boot_digest_wait";
        // A digest that isn't ready holds the tick; with no expected seat there is nobody to
        // compare with, so there is no hold.
        return first >= 0;
      }
      d->boot_taken = true;
      d->boot_digest = digest;
      if (d->host.boot_digest_noted) d->host.boot_digest_noted(d->host.user, 0, &d->boot_digest);
    }
    for (int s = 0; s < 8; s++) {
      if (!(e & (1u << s)) || (d->boot_received & (1u << s))) continue;
      uint32_t peer = 0;
      if (rnet_hc_peer_digest(&d->hc[s], 0, &peer)) {
        d->peer_boot[s] = peer;
        d->boot_received |= static_cast<uint8_t>(1u << s);
      }
    }
    // One bit per seat: expected 0b0110 with received 0b0010 leaves 0b0100, so seat 2 is still
    // awaited.
    const uint8_t missing = e & ~d->boot_received;
    if (missing) {
      const uint32_t now = drv_now(d);
      // Zero stands for "not waiting yet", so a clock reading of 0 is stored as 1. Setting
      // boot_wait_last as well makes the first gap 0.
      if (d->boot_wait_start == 0) {
        d->boot_wait_start = now ? now : 1;
        d->boot_wait_last = now;
      }
      // The 4 s count the time the seats had to answer, not the wall clock:
      // a side starved of the processor polls seldom (each poll asks once),
      // so a poll counts at most 100 ms; and while the peer is silent it
      // cannot answer (a peer that stays silent is the session's to end).
      const uint32_t gap = std::min<uint32_t>(now - d->boot_wait_last, 100);
      // Moved on even while the peer is silent, or the silent stretch would be charged at the next
      // poll. Polls at 1000, 1030 and 1500 ms with a responsive peer add 0, 30 and 100, so 130 ms
      // count out of 500.
      d->boot_wait_last = now;
      const bool silent = drv_ops().peer_disconnected && drv_ops().peer_disconnected(drv_session(d), 250);
      if (!silent) d->boot_waited += gap;
      if (!d->boot_wait_logged) {
        d->boot_wait_logged = true;
        drv_log(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet\n", d->boot_digest);
      }
      if (d->boot_waited <= 4000) {
        // A frame commit travels once: one lost, or sent before this side's
        // session ran, would leave the boot unverified. Ask the seats still
        // missing for tick 0 again every 100 ms (they answer with its commit).
        if (now - d->boot_wait_start >= 100 && (d->digest_req_ms == 0 || now - d->digest_req_ms >= 100)) {
          for (int s = 0; s < 8; s++) {
            if (!(missing & (1u << s))) continue;
            RNetRbSync m{};
            m.tick = 0;
            m.slot = s;
            m.sub_kind = kRbSyncDigestRequest;
            if (drv_ops().send_rb_sync) drv_ops().send_rb_sync(drv_session(d), &m);
          }
          // Zero means no request was sent yet, hence the 1 for a clock reading of 0.
          d->digest_req_ms = now ? now : 1;
        }
        *tag = "boot_digest_wait";
        return true;
      }
      drv_log(d, "RB boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent tick 0). If this "
                 "match desyncs, suspect the starting state, not the netcode.\n",
              4000u, missing);
      // Settling here lets the match go on without a comparison; digests that come in later are
      // not looked at by this gate.
      d->boot_settled = true;
    } else {
      // Settled before the comparison, so the result is logged once, even when the override lets a
      // mismatch pass.
      d->boot_settled = true;
      bool differs = false;
      for (int s = 0; s < 8; s++) {
        if (!(e & (1u << s)) || d->peer_boot[s] == d->boot_digest) continue;
        differs = true;
        drv_log(d, "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start from the same "
                   "state, so this match cannot be played. Rollback corrects inputs, not a divergent start.\n",
                d->boot_digest, d->peer_boot[s], s);
        // The identity only helps to explain the mismatch in the log; the digests alone decide.
        if (d->id_held & (1u << s)) {
          const bool b = d->peer_build[s] != d->id_build, c = d->peer_content[s] != sent_content(d);
          drv_log(d, "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x peer=%08x%s\n", s,
                  d->id_build, d->peer_build[s], b ? "  <-- DIFFERENT" : "", sent_content(d), d->peer_content[s],
                  c ? "  <-- DIFFERENT" : "");
        } else {
          drv_log(d, "  peer identity (seat %d) not in yet — it travels with the same tick and can lose the race by a "
                     "hair. If no \"peer identity\" line follows, the peer predates the message, which is itself a "
                     "likely cause.\n",
                  s);
        }
      }
      if (differs) {
        if (d->allow_boot_fork) {
          drv_log(d, "  %s=1 — continuing anyway; every episode will fork at its baseline\n", d->allow_boot_name);
        } else {
          drv_refuse(d, "boot_digest_mismatch");
        }
      } else {
        // e & (e - 1) clears the lowest set bit, so it is non-zero when more than one seat is
        // expected: 6 & 5 = 4, but 2 & 1 = 0.
        drv_log(d, "RB boot digest agreed (%08x)%s\n", d->boot_digest, (e & (e - 1)) ? " with every peer" : "");
      }
    }
  }
  // Stands after the boot check so that a refusal made just above holds this same tick. Refusals
  // from the mod set and identity steps are caught here too.
  if (d->refusal) {
    *tag = "refused";
    return true;
  }
  return false;
}

// Meant to be called repeatedly. Seat 0 publishes its set and collects answers; another seat takes
// the set, checks it and answers. Either way the outcome lands in ms_decided and ms_accepted,
// which drv_pre_admit_hold and the later calls read.
void drv_modset_step(RNetRbDriver *d) {
  void *session = drv_session(d);
  if (!session) return;
  const RNetRbSessionOps &ops = drv_ops();
  const uint8_t e = drv_expected(d);
  const bool host_seat = drv_local_seat(d) == 0;
  char reason[96];
  if (d->ms_decided) {
    if (host_seat) return;
    // A repeated MODSET is answered again.
    static char wanted[kModsetWireMax + 1];
    // The host repeats its set while undecided, so an answer that got lost is replaced here. The
    // reply follows ms_accepted, so after an override it says accepted although the first answer
    // was a refusal.
    if (ops.take_modset && ops.take_modset(session, wanted, sizeof wanted) && ops.send_modset_ack)
      ops.send_modset_ack(session, d->ms_accepted ? 0 : 1, d->ms_accepted ? "" : "cannot honour the host's set");
    return;
  }
  const uint32_t now = drv_now(d);
  if (!d->ms_started) {
    d->ms_started = true;
    d->ms_start = now;
  }
  if (host_seat) {
    // Tried on each call until one send succeeds, then when sim is a multiple of 30, which
    // includes sim 0.
    if (!d->ms_sent || d->sim % 30 == 0) {
      const char *text = d->have_force_modset ? d->force_modset : d->modset;
      // The message carries at most 1,023 characters: the text is cut there.
      char wire_text[kModsetWireMax + 1];
      const size_t len = std::min<size_t>(std::strlen(text), kModsetWireMax);
      std::memcpy(wire_text, text, len);
      wire_text[len] = '\0';
      if (ops.send_modset && ops.send_modset(session, wire_text) == 0) d->ms_sent = true;
    }
    int refused = 0;
    while (ops.take_modset_ack && ops.take_modset_ack(session, &refused, reason, sizeof reason)) {
      // The answer itself carries no seat, so the sender is looked up right after the take; one
      // that can't be attributed is dropped.
      const int seat = drv_attribute(d);
      if (seat < 0) continue;
      // A single refusal decides for the whole match, whatever the other seats answered.
      if (refused) {
        char why[160];
        std::snprintf(why, sizeof why, "peer (seat %d) reports: %s", seat, reason[0] ? reason : "(no reason given)");
        fail_modset(d, why);
        return;
      }
      if (!(d->ms_confirmed & (1u << seat))) {
        drv_log(d, "peer confirmed the mod set (seat %d)\n", seat);
        d->ms_confirmed |= static_cast<uint8_t>(1u << seat);
      }
    }
    // Bits outside e don't matter, and with no expected seat the test holds at once.
    if ((d->ms_confirmed & e) == e) {
      d->ms_decided = true;
      d->ms_accepted = true;
      return;
    }
  } else {
    static char wanted[kModsetWireMax + 1];
    if (ops.take_modset && ops.take_modset(session, wanted, sizeof wanted)) {
      if (answer_modset(d, wanted, reason, sizeof reason) == 0) {
        d->ms_decided = true;
        d->ms_accepted = true;
        drv_log(d, "host mod set accepted:\n%s", wanted);
        return;
      }
      char apply_reason[96] = {};
      // Zero means the settings were changed; a missing callback counts as not changed. The match
      // fails in both cases, and only the advice to the player differs.
      const int applied = d->ms_apply ? d->ms_apply(wanted, apply_reason, sizeof apply_reason) : 1;
      std::string why = std::string(reason[0] ? reason : "cannot honour the host's set") + "." +
                        (applied == 0 ? " Your settings have been changed to match the host — start the game again "
                                        "to join."
                                      : " Your settings were NOT changed; this build cannot run the host's set at "
                                        "all.") +
                        " Host wants:\n" + wanted;
      // The cut takes from the end, so the reason and advice survive and a long host list is what
      // gets shortened.
      if (why.size() > 1399) why.resize(1399);
      fail_modset(d, why);
      return;
    }
  }
  // Plain elapsed time since the first call with a session, unlike the capped count of the boot
  // wait. The unsigned difference stays right when the clock wraps.
  if (now - d->ms_start > 4000) {
    char why[200];
    if (host_seat)
      std::snprintf(why, sizeof why,
                    "the peer never confirmed it (seats %x of %x answered; an older build cannot answer)",
                    d->ms_confirmed & e, e);
    else
      std::snprintf(why, sizeof why, "the host never published one (an older build does not send it)");
    fail_modset(d, why);
  }
}

void drv_identity_step(RNetRbDriver *d) {
  void *session = drv_session(d);
  if (!session || d->sim > 90 || !has_identity(d)) return;
  const uint8_t e = drv_expected(d);
  // Finished once each expected seat's identity is held, ours was sent, and no peer has since
  // shown that it lacks ours.
  if ((d->id_held & e) == e && d->id_sent && !d->id_peer_lacks) return;
  const uint32_t now = drv_now(d);
  if (d->id_last_send != 0 && now - d->id_last_send < 100) return;
  RNetRbSync m{};
  // The sync message's fields are reused: tick carries the build, load the content, and target the
  // seats whose identity is held. drv_on_identity unpacks them the same way, so both must change
  // together.
  m.tick = d->id_build;
  m.load = sent_content(d);
  // Our own bit is included: seat 0 holding seat 1 sends 0b11.
  m.target = static_cast<uint32_t>(d->id_held | (1u << drv_local_seat(d)));
  m.slot = static_cast<int32_t>(drv_local_seat(d));
  m.sub_kind = kRbSyncIdentity;
  // State changes only on a successful send, so a failed one is retried at the next call without
  // the 100 ms pause.
  if (drv_ops().send_rb_sync && drv_ops().send_rb_sync(session, &m) == 0) {
    d->id_sent = true;
    d->id_peer_lacks = false;
    d->id_last_send = now ? now : 1;
  }
}

void drv_on_identity(RNetRbDriver *d, int seat, const RNetRbSync &m) {
  const uint32_t build = m.tick, content = m.load, held = m.target;
  // The sender's mask without our bit means our identity hasn't reached it, so drv_identity_step
  // sends again. This must precede the duplicate check, since a peer that still lacks ours repeats
  // the same values.
  if (!(held & (1u << drv_local_seat(d)))) d->id_peer_lacks = true;
  const bool known = d->id_held & (1u << seat);
  // Repeats end here and are not logged again; changed values are stored and compared afresh.
  if (known && d->peer_build[seat] == build && d->peer_content[seat] == content) return;
  d->peer_build[seat] = build;
  d->peer_content[seat] = content;
  d->id_held |= static_cast<uint8_t>(1u << seat);
  if (!has_identity(d)) return;
  const bool build_differs = build != d->id_build;
  const bool content_differs = content != sent_content(d);
  if (build_differs)
    drv_log(d, "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a build can differ "
               "without changing what the guest simulates. The boot digest is the arbiter.\n",
            seat, d->id_build, build);
  if (content_differs) {
    drv_log(d, "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod in the set "
               "changes what the guest simulates, so the two sides are running different games. Compare the \"game: "
               "mod set\" line in each log; the host's selection is the one to match.\n",
            sent_content(d), content, seat);
    if (d->allow_mod_mismatch)
      drv_log(d, "  %s=1 — continuing anyway; expect an immediate desync\n", d->allow_mod_name);
    else
      drv_refuse(d, "mod_set_mismatch");
  }
  if (!build_differs && !content_differs)
    drv_log(d, "peer identity matches (seat %d: build=%08x content=%08x)\n", seat, build, content);
}
