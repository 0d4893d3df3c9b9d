// The snapshot ring: serialized machine states keyed by simulation tick, so a
// correction can load an earlier tick and the live tip can be restored after a
// failed replay. It knows nothing of the machine: the host's codec turns the
// live state into a blob (allocated with malloc; the ring frees it) and back.
// Main thread only. The search is linear: depth is capped at 512.
#pragma once
#include <cstddef>
#include <cstdint>

struct RbeSnapSlot {
  uint32_t used;
  uint32_t tick;
  void *blob;  // owned by the ring
  uint64_t size;
};

struct RbeSnapRing {
  RbeSnapSlot *slots;
  uint32_t depth;  // 1..512
  uint32_t count;  // used slots
  uint32_t next;   // where the search for a free slot starts
};

// Host codec: serialise returns nonzero with a malloc'd blob the ring later
// frees (0 with nothing allocated); deserialise returns nonzero on success.
struct RbeSnapCodec {
  void *user;
  int (*serialise)(void *user, uint32_t tick, void **out_blob, uint64_t *out_size);
  int (*deserialise)(void *user, uint32_t tick, const void *blob, uint64_t size);
};

constexpr uint32_t kRbeSnapDefaultDepth = 40;
constexpr uint32_t kRbeSnapMaxDepth = 512;

extern "C" {

// A ring of `depth` free slots (0 means 40, more than 512 means 512); null when out of memory.
RbeSnapRing *rbe_snap_ring_create(uint32_t depth);
// Frees every blob, the slots and the ring; null is ignored.
void rbe_snap_ring_destroy(RbeSnapRing *ring);
// Frees every blob; count and next position 0.
void rbe_snap_ring_clear(RbeSnapRing *ring);
// Depth (0 for null).
uint32_t rbe_snap_ring_depth(const RbeSnapRing *ring);
// Used slots (0 for null).
uint32_t rbe_snap_ring_count(const RbeSnapRing *ring);
// True when a used slot holds the tick.
bool rbe_snap_ring_has(const RbeSnapRing *ring, uint32_t tick);
// Takes ownership of the blob: replaces the tick's blob, fills a free slot, or
// evicts the oldest tick when full. False (blob left with the caller) for a
// null ring, a null blob or size 0.
bool rbe_snap_ring_store(RbeSnapRing *ring, uint32_t tick, void *blob, uint64_t size);
// The stored blob and its size without copying; null (and size 0) when absent.
const void *rbe_snap_ring_peek(const RbeSnapRing *ring, uint32_t tick, uint64_t *out_size);
// Serialises through the codec, then stores.
bool rbe_snap_ring_save(RbeSnapRing *ring, uint32_t tick, const RbeSnapCodec *codec);
// The codec's deserialise of the stored blob; 0 when absent or without deserialise.
int rbe_snap_ring_load(const RbeSnapRing *ring, uint32_t tick, const RbeSnapCodec *codec);
// Frees the tick's slot.
bool rbe_snap_ring_drop_tick(RbeSnapRing *ring, uint32_t tick);
// Frees every slot whose tick is above the given one; returns how many.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing *ring, uint32_t tick);
// Smallest and largest stored tick; 0 when none (ask the count first).
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing *ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing *ring);

// Milliseconds of a monotonic clock.
uint64_t rbe_mono_ms(void);

}  // extern "C"
