/*
 * Exercises the snapshot ring through its C interface: blobs go in by tick, come back by peek or
 * through a codec, and leave by replacement, eviction or dropping. A successful store hands the
 * malloc'd blob to the ring, while a refused direct store leaves it with the test. Some tests also
 * read the slots and the next position directly, because counts and ticks alone do not show which
 * slot was reused. A test that needs a ring builds its own, so no ring state passes between tests.
 */
#include "net/rollback/snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Ends the ring when a test returns early on a failed ASSERT, too.
struct RingDeleter {
  void operator()(RbeSnapRing *r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<RbeSnapRing, RingDeleter>;

// A blob whose first word is the tick, allocated as the ring expects.
void *blob_for(uint32_t tick) {
  // The ring frees what it stores, hence malloc and not new. The four bytes match the size of 4
  // that the tests pass to store.
  auto *b = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
  *b = tick;
  return b;
}

// A tick without a blob reads as 0xFFFFFFFF, a value no test here stores, so a missing blob cannot
// pass for a real one. The ring still owns what peek returns, so it is read and not freed.
uint32_t blob_tick(const RbeSnapRing *r, uint32_t tick) {
  uint64_t size = 0;
  const void *b = rbe_snap_ring_peek(r, tick, &size);
  return b ? *static_cast<const uint32_t *>(b) : 0xFFFFFFFFu;
}

// A toy machine: a few bytes of state the codec copies in and out.
struct Machine {
  uint8_t state[8] = {};
  // The call counts tell whether the ring reached the codec, which a result of 0 alone would not.
  int serialise_calls = 0;
  int deserialise_calls = 0;
  // Makes machine_save return before it allocates, so a failed save leaves no blob to free.
  bool fail_serialise = false;
};

// Hands over a fresh copy, so later changes to the machine do not reach the stored snapshot. On
// failure out and size stay untouched.
int machine_save(void *user, uint32_t, void **out, uint64_t *size) {
  auto *m = static_cast<Machine *>(user);
  m->serialise_calls++;
  if (m->fail_serialise) return 0;
  *out = std::malloc(sizeof m->state);
  std::memcpy(*out, m->state, sizeof m->state);
  *size = sizeof m->state;
  return 1;
}

int machine_load(void *user, uint32_t, const void *blob, uint64_t size) {
  auto *m = static_cast<Machine *>(user);
  m->deserialise_calls++;
  // Checked before the copy, so a blob of another length changes nothing in the state.
  if (size != sizeof m->state) return 0;
  std::memcpy(m->state, blob, sizeof m->state);
  return 1;
}

}  // namespace

TEST(SnapRing, DepthIsNormalised) {
  struct Case {
    uint32_t asked, depth;
  } cases[] = {{0, 40}, {1, 1}, {16, 16}, {512, 512}, {513, 512}, {1000, 512}};
  for (const auto &c : cases) {
    Ring r(rbe_snap_ring_create(c.asked));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(r.get()), c.depth) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
  }
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
}

TEST(SnapRing, StoringATickAgainReplacesItsBlob) {
  Ring r(rbe_snap_ring_create(4));
  ASSERT_TRUE(rbe_snap_ring_store(r.get(), 7, blob_for(70), 4));
  // Kept to show that the second store takes the slot tick 7 already has: the count stays 1 and
  // the position does not move on.
  const uint32_t next_before = r->next;
  ASSERT_TRUE(rbe_snap_ring_store(r.get(), 7, blob_for(71), 4));  // the first blob is freed (the leak check sees it)
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);
  EXPECT_EQ(r->next, next_before);
  EXPECT_EQ(blob_tick(r.get(), 7), 71u);
}

TEST(SnapRing, RefusedStoresLeaveTheBlobWithTheCaller) {
  Ring r(rbe_snap_ring_create(4));
  // One blob serves all three refusals. That works because none of them frees it; otherwise the
  // free at the end would be a second one.
  void *b = blob_for(1);
  EXPECT_FALSE(rbe_snap_ring_store(r.get(), 1, b, 0));
  EXPECT_FALSE(rbe_snap_ring_store(r.get(), 1, nullptr, 4));
  EXPECT_FALSE(rbe_snap_ring_store(nullptr, 1, b, 4));
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
  std::free(b);
}

TEST(SnapRing, AFullRingEvictsTheOldestTickWhateverTheSlotOrder) {
  // Ticks 10..49 stored in a scrambled order, so tick 10 sits in the middle.
  std::vector<uint32_t> order(40);
  std::iota(order.begin(), order.end(), 10u);
  // After the swaps, position 0 holds tick 33 and position 23 holds 10, while 5 holds 49 and 39
  // holds 15. Neither end of the ring has the oldest or the newest tick.
  std::swap(order[0], order[23]);
  std::swap(order[5], order[39]);
  Ring r(rbe_snap_ring_create(40));
  for (uint32_t t : order) ASSERT_TRUE(rbe_snap_ring_store(r.get(), t, blob_for(t), 4));
  ASSERT_EQ(rbe_snap_ring_count(r.get()), 40u);
  uint32_t slot_of_10 = 0;
  for (uint32_t i = 0; i < 40; i++)
    if (r->slots[i].tick == 10) slot_of_10 = i;
  ASSERT_TRUE(rbe_snap_ring_store(r.get(), 50, blob_for(50), 4));
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 40u);
  EXPECT_FALSE(rbe_snap_ring_has(r.get(), 10));
  EXPECT_TRUE(rbe_snap_ring_has(r.get(), 11));
  EXPECT_EQ(r->slots[slot_of_10].tick, 50u);
  // The position follows the slot just written: tick 10 sat in slot 23, so it becomes 24. The
  // modulo covers an eviction from slot 39.
  EXPECT_EQ(r->next, (slot_of_10 + 1) % 40);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 11u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 50u);
}

TEST(SnapRing, DropAfterFreesLaterTicksAndTheNextStoresReuseThem) {
  Ring r(rbe_snap_ring_create(40));
  for (uint32_t t = 10; t < 50; t++) ASSERT_TRUE(rbe_snap_ring_store(r.get(), t, blob_for(t), 4));
  ASSERT_EQ(r->next, 0u);  // wrapped after the fortieth store
  // Ticks 21 to 49 go, which is 29, and ticks 10 to 20 stay, which is 11.
  EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 20), 29u);
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 11u);
  EXPECT_EQ(r->next, 0u);  // drop_after leaves the next position alone
  EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 20u);
  // Slots 0..10 hold ticks 10..20; the search from position 0 finds slot 11 first.
  ASSERT_TRUE(rbe_snap_ring_store(r.get(), 21, blob_for(21), 4));
  EXPECT_EQ(r->slots[11].tick, 21u);
  ASSERT_TRUE(rbe_snap_ring_store(r.get(), 22, blob_for(22), 4));
  EXPECT_EQ(r->slots[12].tick, 22u);
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 13u);
  EXPECT_EQ(rbe_snap_ring_drop_after(r.get(), 100), 0u);
}

TEST(SnapRing, DropTickAndClear) {
  Ring r(rbe_snap_ring_create(8));
  for (uint32_t t = 1; t <= 5; t++) rbe_snap_ring_store(r.get(), t, blob_for(t), 4);
  EXPECT_TRUE(rbe_snap_ring_drop_tick(r.get(), 3));
  EXPECT_FALSE(rbe_snap_ring_drop_tick(r.get(), 3));
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 4u);
  rbe_snap_ring_clear(r.get());
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
  // Clear also sends the position back to 0, which drop_after does not do.
  EXPECT_EQ(r->next, 0u);
  EXPECT_FALSE(rbe_snap_ring_has(r.get(), 1));
}

TEST(SnapRing, OldestOfAnEmptyRingReadsLikeTickZero) {
  Ring r(rbe_snap_ring_create(4));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 0u);
  rbe_snap_ring_store(r.get(), 0, blob_for(0), 4);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u);
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);  // the count tells the two apart
  // Starts at 99 so that the check below proves a missed peek writes 0 and does not just leave the
  // size alone.
  uint64_t size = 99;
  EXPECT_EQ(rbe_snap_ring_peek(r.get(), 5, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(SnapRing, SaveAndLoadGoThroughTheCodec) {
  Machine m;
  RbeSnapCodec codec{&m, machine_save, machine_load};
  Ring r(rbe_snap_ring_create(4));
  m.state[0] = 0x11;
  ASSERT_TRUE(rbe_snap_ring_save(r.get(), 5, &codec));
  m.state[0] = 0x22;
  ASSERT_TRUE(rbe_snap_ring_save(r.get(), 6, &codec));
  // A value found in neither snapshot, so each load has to overwrite the live state to pass.
  m.state[0] = 0x99;
  EXPECT_EQ(rbe_snap_ring_load(r.get(), 5, &codec), 1);
  EXPECT_EQ(m.state[0], 0x11);
  EXPECT_EQ(rbe_snap_ring_load(r.get(), 6, &codec), 1);
  EXPECT_EQ(m.state[0], 0x22);

  // A tick that is not stored loads nothing and never calls the codec.
  const int calls = m.deserialise_calls;
  EXPECT_EQ(rbe_snap_ring_load(r.get(), 7, &codec), 0);
  EXPECT_EQ(m.deserialise_calls, calls);
  // Tick 5 was saved and loaded above, so the 0 here comes from the absent load callback and not
  // from a missing tick.
  RbeSnapCodec no_load{&m, machine_save, nullptr};
  EXPECT_EQ(rbe_snap_ring_load(r.get(), 5, &no_load), 0);

  m.fail_serialise = true;
  EXPECT_FALSE(rbe_snap_ring_save(r.get(), 8, &codec));
  EXPECT_FALSE(rbe_snap_ring_has(r.get(), 8));
  EXPECT_FALSE(rbe_snap_ring_save(r.get(), 8, nullptr));
}

TEST(SnapRing, ACodecThatHandsBackAnEmptyBlobStoresNothing) {
  Ring r(rbe_snap_ring_create(4));
  // The callback reports success with a size of 0, so the result alone cannot decide whether to
  // store. Unlike a refused direct store, the blob already belongs to the ring here.
  RbeSnapCodec codec{nullptr,
                     [](void *, uint32_t, void **out, uint64_t *size) {
                       *out = std::malloc(4);  // freed by the ring, not leaked
                       *size = 0;
                       return 1;
                     },
                     nullptr};
  EXPECT_FALSE(rbe_snap_ring_save(r.get(), 1, &codec));
  EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
}

TEST(SnapRing, MonotonicClockDoesNotGoBack) {
  const uint64_t a = rbe_mono_ms();
  const uint64_t b = rbe_mono_ms();
  // Equal readings pass, since both calls can fall within one millisecond.
  EXPECT_LE(a, b);
}
