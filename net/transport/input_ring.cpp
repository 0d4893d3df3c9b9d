/*
 * Keeps a seat's input samples in a fixed array indexed by tick, so storing and fetching touch one
 * slot and only the search for the highest tick walks the ring.
 */
#include "net/transport/input_ring.h"

#include <string.h>

extern "C" {

void rnet_ring_clear(RNetInputRing *ring) {
  if (ring) memset(ring, 0, sizeof *ring);
}

void rnet_ring_store(RNetInputRing *ring, const RNetInputSample *sample) {
  if (!ring || !sample || !sample->valid) return;
  ring->slots[sample->tick % RNET_RING_SLOTS] = *sample;
}

int rnet_ring_get(const RNetInputRing *ring, uint32_t tick, RNetInputSample *out) {
  if (!ring) return 0;
  const RNetInputSample &s = ring->slots[tick % RNET_RING_SLOTS];
  // Ticks 5 and 133 share slot 5, so the stored tick must match as well.
  if (!s.valid || s.tick != tick) return 0;
  if (out) *out = s;
  return 1;
}

uint32_t rnet_ring_highest_valid(const RNetInputRing *ring) {
  if (!ring) return 0;
  uint32_t best = 0;
  for (const auto &s : ring->slots)
    if (s.valid && s.tick > best) best = s.tick;
  return best;
}

}  // extern "C"
