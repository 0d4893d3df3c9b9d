/*
 * Exercises a store that keeps signals grouped by sender, with limits on senders, on signals per
 * sender and on a batch's age. Each test pushes signals through a Hold, which starts from a zeroed
 * RNetSigHold and clears it when the scope ends, then checks counts, entries and the raw slots. A
 * push takes the sender id, a tag, the signal and an arrival time in milliseconds.
 */
#include "net/transport/sig_hold.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

RNetIceSignal sig(uint32_t type, const char *text) {
  // Zeroing first leaves every field not set here at 0; snprintf cuts longer text to fit and still
  // terminates it.
  RNetIceSignal s{};
  s.type = type;
  snprintf(s.text, sizeof s.text, "%s", text);
  return s;
}

struct Hold {
  RNetSigHold h{};
  ~Hold() { rnet_sig_hold_clear(&h); }
};

TEST(SigHold, EightSendersThenTheNinthIsRefused) {
  Hold hold;
  RNetIceSignal s = sig(2, "offer");
  for (int i = 0; i < 8; i++) EXPECT_EQ(rnet_sig_hold_push(&hold.h, ("p" + std::to_string(i)).c_str(), i, &s, 5), 0);
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "p8", 8, &s, 5), -1);
  EXPECT_EQ(hold.h.overflow, 1u);
  // The refused push leaves no trace of the sender, only the raised overflow count.
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, "p8"), 0u);
  // Dropping the third sender frees its slot; the next new sender takes it.
  rnet_sig_hold_drop(&hold.h, "p2");
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, "p2"), 0u);
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "p8", 8, &s, 6), 0);
  EXPECT_STREQ(hold.h.slots[2].sender, "p8");
  rnet_sig_hold_clear(&hold.h);
  EXPECT_EQ(hold.h.overflow, 1u);  // clear keeps the count
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, "p0"), 0u);
}

TEST(SigHold, TwentyFourPerSenderInArrivalOrderWithTags) {
  Hold hold;
  for (int i = 0; i < 24; i++) {
    RNetIceSignal s = sig(4, ("cand " + std::to_string(i)).c_str());
    ASSERT_EQ(rnet_sig_hold_push(&hold.h, "guest", 100 + i, &s, uint64_t(i)), 0);
  }
  RNetIceSignal s = sig(4, "one too many");
  // The 25th signal is refused even though seven sender slots are still free, and the 24 already
  // held stay as they were.
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "guest", 0, &s, 30), -1);
  EXPECT_EQ(hold.h.overflow, 1u);
  ASSERT_EQ(rnet_sig_hold_count(&hold.h, "guest"), 24u);
  for (int i = 0; i < 24; i++) {
    const RNetSigHoldEntry *e = rnet_sig_hold_get(&hold.h, "guest", i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->signal.text), "cand " + std::to_string(i));
    // The tag runs from 100 to 123, so a tag paired with the wrong signal would show.
    EXPECT_EQ(e->tag, 100 + i);
  }
  EXPECT_EQ(rnet_sig_hold_get(&hold.h, "guest", -1), nullptr);
  EXPECT_EQ(rnet_sig_hold_get(&hold.h, "guest", 24), nullptr);
  EXPECT_EQ(rnet_sig_hold_get(&hold.h, "nobody", 0), nullptr);
}

TEST(SigHold, RefusalsOfBadArgumentsAreNotCounted) {
  Hold hold;
  RNetIceSignal s = sig(2, "x");
  EXPECT_EQ(rnet_sig_hold_push(nullptr, "a", 0, &s, 0), -1);
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, nullptr, 0, &s, 0), -1);
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "", 0, &s, 0), -1);
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "a", 0, nullptr, 0), -1);
  EXPECT_EQ(hold.h.overflow, 0u);
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, ""), 0u);
  // Ids are exact, byte for byte, and cut to 63 bytes.
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, "Guest", 0, &s, 0), 0);
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, "guest"), 0u);
  std::string longid(80, 'z');
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, longid.c_str(), 0, &s, 0), 0);
  // Both pushes must cut the 80-byte id the same way to land in one slot, and the count below must
  // cut it too to find 2.
  EXPECT_EQ(rnet_sig_hold_push(&hold.h, longid.c_str(), 0, &s, 0), 0);
  EXPECT_EQ(rnet_sig_hold_count(&hold.h, longid.c_str()), 2u);
  // Slot 0 went to "Guest", so the long id sits in slot 1.
  EXPECT_EQ(strlen(hold.h.slots[1].sender), 63u);
}

TEST(SigHold, ExpiryCountsFromTheFirstSignal) {
  struct Case {
    uint64_t now;
    bool kept;
  } cases[] = {
      {31000, true},   // exactly 30,000 after the first: not more than the age
      {31001, false},  // the whole batch goes, although the second came at 20,000
      {999, true},     // first arrival after now (clocks out of order): kept
  };
  for (const auto &c : cases) {
    Hold hold;
    RNetIceSignal s = sig(4, "c");
    ASSERT_EQ(rnet_sig_hold_push(&hold.h, "late", 1, &s, 1000), 0);
    ASSERT_EQ(rnet_sig_hold_push(&hold.h, "late", 1, &s, 20000), 0);
    // At 31001 the first signal is 30,001 old and the second only 11,001. At 999 an unsigned 999 -
    // 1000 would wrap to a huge age, yet the batch must stay.
    rnet_sig_hold_expire(&hold.h, c.now, 30000);
    EXPECT_EQ(rnet_sig_hold_count(&hold.h, "late"), c.kept ? 2u : 0u) << c.now;
    if (!c.kept) {  // a fresh batch can start afterwards
      ASSERT_EQ(rnet_sig_hold_push(&hold.h, "late", 1, &s, c.now), 0);
      EXPECT_EQ(hold.h.slots[0].first_arrival_ms, c.now);
    }
  }
}

}  // namespace
