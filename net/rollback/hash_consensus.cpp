/*
 * Pairs local and peer digests by tick in two rings and moves a watermark up while the next tick
 * has matching digests on both sides. A note stores its digest first and then runs advance, so the
 * two sides may arrive in either order and a late one can release a whole run of waiting ticks.
 * With a peer mask, seats first collect in a third ring, and the peer ring is written only when
 * the set is complete. A fork leaves the watermark on the tick before it, where the mismatch query
 * looks.
 */
#include "net/rollback/hash_consensus.h"

#include <cstring>

namespace {

// Ticks 5 and 133 share slot 5, so the stored tick must match too; an overwritten tick reads as
// absent, not as a different digest.
bool holds(const RNetHcSlot &s, uint32_t tick) { return s.present && s.tick == tick; }

bool disagrees(const RNetHashConsensus *hc, uint32_t tick) {
  const RNetHcMultiSlot &m = hc->multi[tick % kRNetHcSlots];
  return m.disagree && m.tick == tick;
}

bool agreed(const RNetHashConsensus *hc, uint32_t tick) {
  const RNetHcSlot &l = hc->local[tick % kRNetHcSlots];
  const RNetHcSlot &p = hc->peer[tick % kRNetHcSlots];
  return holds(l, tick) && holds(p, tick) && l.digest == p.digest && !disagrees(hc, tick);
}

// False when advancing is stopped; otherwise the next tick that must agree.
bool next_expected(const RNetHashConsensus *hc, uint32_t *out) {
  // A zero watermark alone is ambiguous: with valid clear tick 0 is still to be compared, with
  // valid set the next is tick 1.
  if (!hc->valid) {
    *out = 0;
    return true;
  }
  if (hc->resolved_through == kRNetHcStopped) return false;
  *out = hc->resolved_through + 1;
  return true;
}

void advance(RNetHashConsensus *hc) {
  uint32_t n;
  if (!next_expected(hc, &n)) return;
  bool any = false;
  uint32_t last = 0;
  // Only 128 ticks can be held, so the walk ends within 128 steps.
  for (uint32_t steps = 0; steps < kRNetHcSlots && agreed(hc, n); steps++) {
    any = true;
    last = n;
    // Leaves before the increment wraps to 0 and the walk starts again at the first tick.
    if (n == kRNetHcStopped) break;
    n++;
  }
  if (any) {
    hc->resolved_through = last;
    hc->valid = 1;
  }
}

void clear_keep_mask(RNetHashConsensus *hc) {
  const uint8_t mask = hc->peer_mask;
  std::memset(hc, 0, sizeof *hc);
  hc->peer_mask = mask;
}

}  // namespace

extern "C" {

void rnet_hc_reset(RNetHashConsensus *hc) {
  if (hc) clear_keep_mask(hc);
}

void rnet_hc_prime_after(RNetHashConsensus *hc, uint32_t tick) {
  if (!hc) return;
  clear_keep_mask(hc);
  hc->resolved_through = tick;
  hc->valid = 1;
}

// A second digest for a tick replaces the first, but the watermark never moves back: with 50
// resolved, noting tick 40 again leaves it at 50.
void rnet_hc_note_local(RNetHashConsensus *hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  hc->local[tick % kRNetHcSlots] = RNetHcSlot{tick, digest, 1};
  advance(hc);
}

void rnet_hc_note_peer(RNetHashConsensus *hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  hc->peer[tick % kRNetHcSlots] = RNetHcSlot{tick, digest, 1};
  // A plain peer note has no seats to compare, and a flag left set for this tick would keep it
  // from agreeing.
  hc->multi[tick % kRNetHcSlots].disagree = 0;
  advance(hc);
}

void rnet_hc_note_peer_from(RNetHashConsensus *hc, uint32_t seat, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  if (hc->peer_mask == 0) {
    rnet_hc_note_peer(hc, tick, digest);
    return;
  }
  if (seat > 7 || !(hc->peer_mask & (1u << seat))) return;
  const uint32_t i = tick % kRNetHcSlots;
  RNetHcMultiSlot &m = hc->multi[i];
  // A cleared slot already carries tick 0, so received == 0 is what shows that its collection has
  // not begun.
  if (m.tick != tick || m.received == 0) {
    m = RNetHcMultiSlot{};
    m.tick = tick;
    if (hc->peer[i].tick != tick) hc->peer[i].present = 0;
  }
  m.digest[seat] = digest;
  m.received |= static_cast<uint8_t>(1u << seat);
  if ((m.received & hc->peer_mask) != hc->peer_mask) return;
  uint32_t lowest = 0;
  while (!(hc->peer_mask & (1u << lowest))) lowest++;
  // The lowest seat's digest stands for the set. It is stored even when seats disagree, so the
  // mismatch query finds both sides present while the flag blocks agreement.
  const uint32_t collected = m.digest[lowest];
  m.disagree = 0;
  for (uint32_t s = 0; s < 8; s++) {
    if ((hc->peer_mask & (1u << s)) && m.digest[s] != collected) m.disagree = 1;
  }
  hc->peer[i] = RNetHcSlot{tick, collected, 1};
  advance(hc);
}

void rnet_hc_set_peer_mask(RNetHashConsensus *hc, uint32_t mask) {
  if (hc) hc->peer_mask = static_cast<uint8_t>(mask & 0xFFu);
}

uint32_t rnet_hc_peer_mask(const RNetHashConsensus *hc) { return hc ? hc->peer_mask : 0; }

uint32_t rnet_hc_resolved_through(const RNetHashConsensus *hc) { return hc && hc->valid ? hc->resolved_through : 0; }

bool rnet_hc_confirm_through(const RNetHashConsensus *hc, uint32_t tick) {
  return hc && hc->valid && hc->resolved_through >= tick;
}

bool rnet_hc_local_digest(const RNetHashConsensus *hc, uint32_t tick, uint32_t *out) {
  if (!hc || !holds(hc->local[tick % kRNetHcSlots], tick)) return false;
  if (out) *out = hc->local[tick % kRNetHcSlots].digest;
  return true;
}

bool rnet_hc_peer_digest(const RNetHashConsensus *hc, uint32_t tick, uint32_t *out) {
  if (!hc || !holds(hc->peer[tick % kRNetHcSlots], tick)) return false;
  if (out) *out = hc->peer[tick % kRNetHcSlots].digest;
  return true;
}

bool rnet_hc_peek_mismatch(const RNetHashConsensus *hc, uint32_t *out_tick, uint32_t *out_local, uint32_t *out_peer) {
  if (!hc) return false;
  uint32_t n;
  if (!next_expected(hc, &n)) return false;
  const uint32_t i = n % kRNetHcSlots;
  const RNetHcSlot &l = hc->local[i];
  const RNetHcSlot &p = hc->peer[i];
  if (!holds(l, n) || !holds(p, n)) return false;
  const bool split = disagrees(hc, n);
  if (l.digest == p.digest && !split) return false;
  uint32_t peer = p.digest;
  if (split) {
    // The first seat of the mask that differs from us names the fork.
    const RNetHcMultiSlot &m = hc->multi[i];
    // The stored peer digest may equal ours: with local A and seats A and B, only this search
    // yields B.
    for (uint32_t s = 0; s < 8; s++) {
      if ((hc->peer_mask & (1u << s)) && m.digest[s] != l.digest) {
        peer = m.digest[s];
        break;
      }
    }
  }
  if (out_tick) *out_tick = n;
  if (out_local) *out_local = l.digest;
  if (out_peer) *out_peer = peer;
  return true;
}

bool rnet_hc_heal_stale_gap(RNetHashConsensus *hc) {
  if (!hc || !hc->valid) return false;
  uint32_t n;
  if (!next_expected(hc, &n)) return false;
  // A tick with one side present may still be waiting for the other, so only a gap empty on both
  // sides may be skipped.
  if (holds(hc->local[n % kRNetHcSlots], n) || holds(hc->peer[n % kRNetHcSlots], n)) return false;
  bool any = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < kRNetHcSlots; i++) {
    const RNetHcSlot &l = hc->local[i];
    const RNetHcSlot &p = hc->peer[i];
    if (!l.present || !p.present || l.tick != p.tick || l.tick <= hc->resolved_through) continue;
    // One compared tick that differs cancels the whole move, so a fork is not jumped. With 10
    // resolved, 11 to 19 empty and 20 and 22 agreed, the watermark goes to 22 even if 21 has one
    // side only.
    if (l.digest != p.digest || disagrees(hc, l.tick)) return false;
    if (!any || l.tick > best) best = l.tick;
    any = true;
  }
  if (!any) return false;
  hc->resolved_through = best;
  return true;
}

}  // extern "C"
