// A seat's input samples by tick: 128 slots, a sample in slot tick mod 128, so
// a newer tick silently replaces the one 128 ticks older.
#pragma once
#include "net/transport/wire_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_RING_SLOTS 128

typedef struct RNetInputRing {
  RNetInputSample slots[RNET_RING_SLOTS];
} RNetInputRing;

// Zeroes every slot.
void rnet_ring_clear(RNetInputRing *ring);
// Stores a valid sample in its slot; an invalid sample changes nothing.
void rnet_ring_store(RNetInputRing *ring, const RNetInputSample *sample);
// 1 and a copy when the slot of tick is valid and holds exactly that tick, else 0.
int rnet_ring_get(const RNetInputRing *ring, uint32_t tick, RNetInputSample *out);
// The largest valid tick (unsigned), 0 when none.
uint32_t rnet_ring_highest_valid(const RNetInputRing *ring);

#ifdef __cplusplus
}
#endif
