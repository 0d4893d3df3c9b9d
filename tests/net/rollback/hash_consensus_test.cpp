/*
 * Checks how digests noted per tick for the local side and for peers turn into a watermark of
 * agreed ticks. Each test starts from a reset object, notes digests in a chosen order, then reads
 * the watermark, the pending mismatch or a stored digest. Ordinary progress needs consecutive
 * agreeing ticks, while priming and healing carry the watermark over ticks that were not compared.
 * A resolved value of 0 is ambiguous after a reset, so confirm_through is what separates "nothing
 * yet" from "tick 0 agreed".
 */
#include "net/rollback/hash_consensus.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The mask is set before the reset and has to survive it, since the multi-peer tests rely on it
// afterwards.
std::unique_ptr<RNetHashConsensus> fresh(uint32_t mask = 0) {
  auto hc = std::make_unique<RNetHashConsensus>();
  rnet_hc_set_peer_mask(hc.get(), mask);
  rnet_hc_reset(hc.get());
  return hc;
}

void both(RNetHashConsensus *hc, uint32_t tick, uint32_t digest) {
  rnet_hc_note_local(hc, tick, digest);
  rnet_hc_note_peer(hc, tick, digest);
}

}  // namespace

TEST(HashConsensus, AdvanceFromAReset) {
  auto hc = fresh();
  both(hc.get(), 1, 0x11);  // tick 1 alone resolves nothing
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
  both(hc.get(), 0, 0x10);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 1u);
  EXPECT_TRUE(rnet_hc_confirm_through(hc.get(), 1));
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 2));
}

TEST(HashConsensus, LaterAgreementsWaitForTheGapToClose) {
  auto hc = fresh();
  for (uint32_t t = 1; t <= 5; t++) both(hc.get(), t, 0x100 + t);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
  // One side of tick 0 is not enough. Once the local digest follows, the watermark passes 0 and
  // runs on through the stored agreements for 1 to 5 in the same step.
  rnet_hc_note_peer(hc.get(), 0, 0x42);
  EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
  rnet_hc_note_local(hc.get(), 0, 0x42);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 5u);
}

TEST(HashConsensus, SlotsWrapAt128) {
  auto hc = fresh();
  rnet_hc_note_local(hc.get(), 2, 0x2);
  // 130 % 128 is 2, so this note takes over the slot of tick 2. A lookup must check which tick the
  // slot holds, or asking for tick 2 would hand out 0x82.
  rnet_hc_note_local(hc.get(), 130, 0x82);
  uint32_t d = 0;
  EXPECT_FALSE(rnet_hc_local_digest(hc.get(), 2, &d));
  ASSERT_TRUE(rnet_hc_local_digest(hc.get(), 130, &d));
  EXPECT_EQ(d, 0x82u);
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 130, &d));
}

TEST(HashConsensus, PrimeAfterRestartsAgreementAfterTheTick) {
  auto hc = fresh(0x6);
  both(hc.get(), 0, 1);
  // Priming accepts tick 100 as agreed without a digest for it and drops what was noted before.
  // Tick 101 is then the next to compare, and with mask 0x6 (bits 1 and 2) it needs both seats.
  rnet_hc_prime_after(hc.get(), 100);
  EXPECT_TRUE(rnet_hc_confirm_through(hc.get(), 100));
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 100u);
  EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0x6u);  // kept
  uint32_t d;
  EXPECT_FALSE(rnet_hc_local_digest(hc.get(), 0, &d));
  rnet_hc_note_local(hc.get(), 101, 9);
  rnet_hc_note_peer_from(hc.get(), 1, 101, 9);
  rnet_hc_note_peer_from(hc.get(), 2, 101, 9);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 101u);
}

TEST(HashConsensus, MismatchPeekAtTheNextExpectedTick) {
  auto hc = fresh();
  both(hc.get(), 0, 5);
  uint32_t t = 0, l = 0, p = 0;
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));
  rnet_hc_note_local(hc.get(), 1, 0xAAAA);
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));  // the peer's is not in yet
  rnet_hc_note_peer(hc.get(), 1, 0xBBBB);
  ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));
  EXPECT_EQ(t, 1u);
  EXPECT_EQ(l, 0xAAAAu);
  EXPECT_EQ(p, 0xBBBBu);
  both(hc.get(), 2, 7);  // agreement after the fork does not move the watermark
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
  // Noting tick 1 again replaces 0xBBBB. Both sides now hold 0xAAAA, so the watermark passes 1 and
  // the waiting tick 2 together.
  rnet_hc_note_peer(hc.get(), 1, 0xAAAA);  // a corrected digest
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 2u);
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));
}

TEST(HashConsensus, MultiPeerMask) {
  // The reported peer digest comes from a seat that differs: 0x66 when only seat 2 does, and seat
  // 1's 0x88 when the two differ from the local digest and from each other.
  struct Case {
    const char *what;
    uint32_t d1, d2;  // digests of seats 1 and 2 (local is 0x50)
    bool report_seat2;
    uint32_t want_resolved;
    bool want_mismatch;
    uint32_t want_peer;
  } cases[] = {
      {"both agree", 0x50, 0x50, true, 1, false, 0},
      {"one seat missing", 0x50, 0x50, false, 0, false, 0},
      {"seat 2 differs", 0x50, 0x66, true, 0, true, 0x66},
      {"seat 1 differs", 0x77, 0x50, true, 0, true, 0x77},
      {"both differ alike", 0x88, 0x88, true, 0, true, 0x88},
      {"both differ apart", 0x88, 0x99, true, 0, true, 0x88},
  };
  for (const auto &c : cases) {
    auto hc = fresh(0x6);
    both(hc.get(), 0, 0x40);
    rnet_hc_note_peer_from(hc.get(), 1, 0, 0x40);
    rnet_hc_note_peer_from(hc.get(), 2, 0, 0x40);
    ASSERT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
    ASSERT_TRUE(rnet_hc_confirm_through(hc.get(), 0));
    rnet_hc_note_local(hc.get(), 1, 0x50);
    // These seats match the local digest, so the "one seat missing" case would wrongly resolve if
    // either could stand in for seat 2.
    rnet_hc_note_peer_from(hc.get(), 5, 1, 0x50);  // outside the mask: ignored
    rnet_hc_note_peer_from(hc.get(), 9, 1, 0x50);
    rnet_hc_note_peer_from(hc.get(), 1, 1, c.d1);
    if (c.report_seat2) rnet_hc_note_peer_from(hc.get(), 2, 1, c.d2);
    EXPECT_EQ(rnet_hc_confirm_through(hc.get(), 1), c.want_resolved == 1) << c.what;
    uint32_t t = 0, l = 0, p = 0;
    EXPECT_EQ(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p), c.want_mismatch) << c.what;
    if (c.want_mismatch) {
      EXPECT_EQ(t, 1u);
      EXPECT_EQ(l, 0x50u);
      EXPECT_EQ(p, c.want_peer) << c.what;
    }
  }
}

TEST(HashConsensus, AFreshCollectionDropsAStalePeerSlot) {
  auto hc = fresh(0x6);
  rnet_hc_note_peer_from(hc.get(), 1, 3, 1);
  rnet_hc_note_peer_from(hc.get(), 2, 3, 1);
  uint32_t d;
  ASSERT_TRUE(rnet_hc_peer_digest(hc.get(), 3, &d));
  // 131 - 128 is 3, so seat 1 starts a new collection in that slot. Tick 3 is lost, and tick 131
  // has no peer digest while seat 2 is outstanding.
  rnet_hc_note_peer_from(hc.get(), 1, 131, 2);  // same slot, a later tick
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 3, &d));
  EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 131, &d));
}

TEST(HashConsensus, HealingAStaleGap) {
  // With the watermark at 10, healing may jump the untouched ticks 11 and 12 to reach 15. A single
  // digest at 11 blocks it, because that tick is in progress, and so does a disagreement at 16,
  // even though 13 to 15 agree.
  struct Case {
    const char *what;
    bool gap_has_local;  // the next expected tick has a local digest
    bool later_disagrees;
    bool want;
    uint32_t want_resolved;
  } cases[] = {
      {"ticks 11..12 never exchanged", false, false, true, 15},
      {"the next tick has one side", true, false, false, 10},
      {"a later compared tick disagrees", false, true, false, 10},
  };
  for (const auto &c : cases) {
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 10);
    if (c.gap_has_local) rnet_hc_note_local(hc.get(), 11, 1);
    for (uint32_t t = 13; t <= 15; t++) both(hc.get(), t, t);
    if (c.later_disagrees) {
      rnet_hc_note_local(hc.get(), 16, 1);
      rnet_hc_note_peer(hc.get(), 16, 2);
    }
    EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), c.want) << c.what;
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), c.want_resolved) << c.what;
  }
  auto unprimed = fresh();
  both(unprimed.get(), 5, 5);
  EXPECT_FALSE(rnet_hc_heal_stale_gap(unprimed.get()));  // nothing valid yet
  auto nothing = fresh();
  rnet_hc_prime_after(nothing.get(), 3);
  EXPECT_FALSE(rnet_hc_heal_stale_gap(nothing.get()));  // nothing compared after it
}

TEST(HashConsensus, AStoppedWatermarkNeverAdvances) {
  auto hc = fresh();
  // Priming with the stop value parks the watermark: the agreement on tick 0 leaves it unchanged
  // and no mismatch is offered.
  rnet_hc_prime_after(hc.get(), kRNetHcStopped);
  both(hc.get(), 0, 1);
  EXPECT_EQ(rnet_hc_resolved_through(hc.get()), kRNetHcStopped);
  uint32_t t;
  EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), &t, nullptr, nullptr));
}
