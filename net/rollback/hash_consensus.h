// Digest consensus for one remote seat: how far the local state digests and
// that seat's digests agree tick by tick. The resolved-through tick ends the
// unbroken run of agreed ticks; the first tick after it is where a fork shows.
// In multi-peer mode (a peer mask) a tick's peer side counts only once every
// seat of the mask reported it, and any disagreement among them blocks it.
// Main thread only; no allocation.
#pragma once
#include <cstdint>

constexpr uint32_t kRNetHcSlots = 128;
constexpr uint32_t kRNetHcStopped = 0xFFFFFFFFu;  // a watermark that stops all advancing

struct RNetHcSlot {
  uint32_t tick;
  uint32_t digest;
  uint8_t present;
};

struct RNetHcMultiSlot {
  uint32_t tick;
  uint8_t received;  // seats of the mask that reported this tick
  uint8_t disagree;
  uint32_t digest[8];
};

struct RNetHashConsensus {
  RNetHcSlot local[kRNetHcSlots];  // tick T in slot T % 128
  RNetHcSlot peer[kRNetHcSlots];
  uint32_t resolved_through;
  uint8_t valid;      // clear: nothing resolved, next expected tick 0
  uint8_t peer_mask;  // 0: one peer; else the seats that must all agree
  RNetHcMultiSlot multi[kRNetHcSlots];
};

extern "C" {

// Clears everything except the peer mask.
void rnet_hc_reset(RNetHashConsensus *hc);
// Clears, then resolves through the tick: agreement restarts after it.
void rnet_hc_prime_after(RNetHashConsensus *hc, uint32_t tick);
void rnet_hc_note_local(RNetHashConsensus *hc, uint32_t tick, uint32_t digest);
void rnet_hc_note_peer(RNetHashConsensus *hc, uint32_t tick, uint32_t digest);
// One peer seat's digest (the plain peer note without a mask; seats outside the mask ignored).
void rnet_hc_note_peer_from(RNetHashConsensus *hc, uint32_t seat, uint32_t tick, uint32_t digest);
void rnet_hc_set_peer_mask(RNetHashConsensus *hc, uint32_t mask);
uint32_t rnet_hc_peer_mask(const RNetHashConsensus *hc);
// The watermark, 0 when nothing is resolved.
uint32_t rnet_hc_resolved_through(const RNetHashConsensus *hc);
bool rnet_hc_confirm_through(const RNetHashConsensus *hc, uint32_t tick);
bool rnet_hc_local_digest(const RNetHashConsensus *hc, uint32_t tick, uint32_t *out);
bool rnet_hc_peer_digest(const RNetHashConsensus *hc, uint32_t tick, uint32_t *out);
// True when the next expected tick has both digests but they do not agree.
bool rnet_hc_peek_mismatch(const RNetHashConsensus *hc, uint32_t *out_tick, uint32_t *out_local, uint32_t *out_peer);
// Moves the watermark over a gap of never-compared ticks when everything compared after it agrees.
bool rnet_hc_heal_stale_gap(RNetHashConsensus *hc);

}  // extern "C"
