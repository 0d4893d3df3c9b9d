/*
 * Stores serialized states in a fixed array of slots, found by a linear search on the tick. Saving
 * runs the codec and passes the blob to the store, which replaces, fills or evicts; loading hands
 * the stored blob back to the codec and leaves it in place. The used flags and the count must
 * change together, because the store trusts the count to tell whether a free slot exists.
 */
#include "net/rollback/snap_ring.h"

#include <cstdlib>
#include <ctime>

namespace {

RbeSnapSlot *find(const RbeSnapRing *ring, uint32_t tick) {
  for (uint32_t i = 0; i < ring->depth; i++) {
    if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
  }
  return nullptr;
}

// Leaves the slot all zero with a null blob, so freeing it twice does no harm. The count is the
// caller's to correct.
void free_slot(RbeSnapSlot *slot) {
  std::free(slot->blob);
  *slot = RbeSnapSlot{};
}

void fill(RbeSnapSlot *slot, uint32_t tick, void *blob, uint64_t size) {
  slot->used = 1;
  slot->tick = tick;
  slot->blob = blob;
  slot->size = size;
}

}  // namespace

extern "C" {

RbeSnapRing *rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = kRbeSnapDefaultDepth;
  if (depth > kRbeSnapMaxDepth) depth = kRbeSnapMaxDepth;
  auto *ring = static_cast<RbeSnapRing *>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!ring) return nullptr;
  // Zeroed slots start unused with null blobs, which lets a clear run over the whole array, used
  // or not.
  ring->slots = static_cast<RbeSnapSlot *>(std::calloc(depth, sizeof(RbeSnapSlot)));
  if (!ring->slots) {
    std::free(ring);
    return nullptr;
  }
  ring->depth = depth;
  return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing *ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  std::free(ring->slots);
  std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing *ring) {
  if (!ring) return;
  for (uint32_t i = 0; i < ring->depth; i++) free_slot(&ring->slots[i]);
  ring->count = 0;
  ring->next = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing *ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing *ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const RbeSnapRing *ring, uint32_t tick) {
  return ring && find(ring, tick) != nullptr;
}

bool rbe_snap_ring_store(RbeSnapRing *ring, uint32_t tick, void *blob, uint64_t size) {
  if (!ring || !blob || size == 0) return false;
  // Replacing in place keeps each tick in one slot and leaves the count as it was.
  if (RbeSnapSlot *same = find(ring, tick)) {
    std::free(same->blob);
    same->blob = blob;
    same->size = size;
    return true;
  }
  if (ring->count < ring->depth) {
    for (uint32_t k = 0; k < ring->depth; k++) {
      // The search wraps: with depth 4 and next 3 it tries slots 3, 0, 1, 2.
      const uint32_t i = (ring->next + k) % ring->depth;
      if (ring->slots[i].used) continue;
      fill(&ring->slots[i], tick, blob, size);
      ring->count++;
      ring->next = (i + 1) % ring->depth;
      return true;
    }
  }
  // Full: evict the oldest tick (the last slot holding it, should there be several).
  int64_t victim = -1;
  // The new tick is not compared. A full ring of 10, 11, 12 loses 10 whether 13 or 5 is stored.
  for (uint32_t i = 0; i < ring->depth; i++) {
    if (!ring->slots[i].used) continue;
    if (victim < 0 || ring->slots[i].tick <= ring->slots[victim].tick) victim = i;
  }
  // Reached only when the count claims a full ring but no slot is used. The blob is freed here,
  // unlike in the argument check above, where the caller keeps it.
  if (victim < 0) {
    std::free(blob);
    return false;
  }
  std::free(ring->slots[victim].blob);
  fill(&ring->slots[victim], tick, blob, size);
  ring->next = static_cast<uint32_t>(victim + 1) % ring->depth;
  return true;
}

const void *rbe_snap_ring_peek(const RbeSnapRing *ring, uint32_t tick, uint64_t *out_size) {
  const RbeSnapSlot *slot = ring ? find(ring, tick) : nullptr;
  if (out_size) *out_size = slot ? slot->size : 0;
  return slot ? slot->blob : nullptr;
}

bool rbe_snap_ring_save(RbeSnapRing *ring, uint32_t tick, const RbeSnapCodec *codec) {
  if (!ring || !codec || !codec->serialise) return false;
  void *blob = nullptr;
  uint64_t size = 0;
  if (!codec->serialise(codec->user, tick, &blob, &size)) return false;
  if (!blob || size == 0) {
    std::free(blob);  // a codec that said yes but handed back nothing usable
    return false;
  }
  return rbe_snap_ring_store(ring, tick, blob, size);
}

int rbe_snap_ring_load(const RbeSnapRing *ring, uint32_t tick, const RbeSnapCodec *codec) {
  if (!ring || !codec || !codec->deserialise) return 0;
  const RbeSnapSlot *slot = find(ring, tick);
  if (!slot || !slot->blob || slot->size == 0) return 0;
  return codec->deserialise(codec->user, tick, slot->blob, slot->size);
}

bool rbe_snap_ring_drop_tick(RbeSnapRing *ring, uint32_t tick) {
  RbeSnapSlot *slot = ring ? find(ring, tick) : nullptr;
  if (!slot) return false;
  free_slot(slot);
  if (ring->count > 0) ring->count--;
  return true;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing *ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    // The given tick itself survives: dropping after 20 keeps 20 and frees 21 and up.
    if (!ring->slots[i].used || ring->slots[i].tick <= tick) continue;
    free_slot(&ring->slots[i]);
    if (ring->count > 0) ring->count--;
    dropped++;
  }
  return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing *ring) {
  if (!ring) return 0;
  bool any = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    if (!ring->slots[i].used) continue;
    // The first used slot sets the start value; comparing against the initial 0 would make 0 win
    // every time.
    if (!any || ring->slots[i].tick < best) best = ring->slots[i].tick;
    any = true;
  }
  return best;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing *ring) {
  if (!ring) return 0;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    if (ring->slots[i].used && ring->slots[i].tick > best) best = ring->slots[i].tick;
  }
  return best;
}

uint64_t rbe_mono_ms(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 2 s and 5,999,999 ns give 2005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // extern "C"
