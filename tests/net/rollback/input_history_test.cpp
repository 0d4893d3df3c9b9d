/*
 * Covers the per-seat ring of input rows: storing and reading by tick, inventing a row when none
 * has arrived, and promoting it when the real one does. Tests write through the put, invent or
 * promote calls and read back with get, so they check the stored row as well as the returned copy.
 * Rows share 128 slots per seat, which limits both how long a tick can be read and how far back an
 * invention may look. The last test converts a row to the form the input contract compares.
 */
#include "net/rollback/input_history.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

RNetRbInputRow real(uint32_t tick, uint16_t buttons, uint8_t aux0 = 0, int8_t x = 0) {
  RNetRbInputRow r{};
  r.tick = tick;
  r.buttons = buttons;
  r.stick_x = x;
  r.present = 1;
  r.aux[0] = aux0;
  // Non-zero values here let the idle test see that aux[1] is cleared while aux[0] is carried
  // over.
  r.aux[1] = 0x21;
  r.aux[2] = 0x22;
  return r;
}

std::unique_ptr<RNetRbInputHistory> fresh(uint32_t seats) {
  auto h = std::make_unique<RNetRbInputHistory>();
  rnet_ih_reset(h.get(), seats);
  return h;
}

}  // namespace

TEST(InputHistory, TheRowIsSixteenLittleEndianBytes) {
  RNetRbInputRow r{};
  r.tick = 0x04030201;
  r.buttons = 0x0605;
  r.stick_x = 7;
  r.stick_y = 8;
  r.invented = 9;
  r.present = 10;
  r.aux[0] = 11;
  r.aux[1] = 12;
  r.aux[2] = 13;
  // The fields are filled so that byte n holds n + 1, which exposes a moved or resized field at
  // once. Reading memory directly also ties the check to a little-endian host.
  const auto *b = reinterpret_cast<const uint8_t *>(&r);
  for (int i = 0; i < 13; i++) EXPECT_EQ(b[i], i + 1) << "byte " << i;
  EXPECT_EQ(b[13] | b[14] | b[15], 0);
}

TEST(InputHistory, ResetKeepsTheSeatCountInRange) {
  struct Case {
    // A request is clamped to 1 to 8 seats instead of being refused. Seats count from 0, so with
    // two seats index 2 is already out of range.
    uint32_t asked, seats;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 5}, {8, 8}, {12, 8}};
  for (const auto &c : cases) {
    auto h = fresh(c.asked);
    EXPECT_EQ(h->seat_count, c.seats) << c.asked;
    for (const auto &n : h->neutral) EXPECT_EQ(n.buttons, kRNetNoInput);
  }
  auto h = fresh(2);
  const RNetRbInputRow r = real(3, 1);
  EXPECT_EQ(rnet_ih_put(h.get(), 2, &r), 0);  // outside the seat count
}

TEST(InputHistory, PutAndGetAcrossTheWrap) {
  auto h = fresh(2);
  const RNetRbInputRow a = real(2, 0x11), b = real(130, 0x22);
  ASSERT_EQ(rnet_ih_put(h.get(), 1, &a), 1);
  RNetRbInputRow out{};
  ASSERT_EQ(rnet_ih_get(h.get(), 1, 2, &out), 1);
  EXPECT_EQ(out.buttons, 0x11);
  ASSERT_EQ(rnet_ih_put(h.get(), 1, &b), 1);  // slot 130 % 128 = 2
  EXPECT_EQ(rnet_ih_get(h.get(), 1, 2, &out), 0);
  ASSERT_EQ(rnet_ih_get(h.get(), 1, 130, &out), 1);
  EXPECT_EQ(out.buttons, 0x22);
  RNetRbInputRow absent = real(4, 1);
  // A row not marked present is refused, so an empty row cannot overwrite a stored one.
  absent.present = 0;
  EXPECT_EQ(rnet_ih_put(h.get(), 1, &absent), 0);
  EXPECT_EQ(rnet_ih_get(h.get(), 0, 2, &out), 0);  // other seats untouched
}

TEST(InputHistory, HoldLastInvention) {
  // The search reaches back 127 ticks. For tick 168, tick 40 is 128 back and shares slot 168 % 128
  // = 40 with the row being written, so the neutral row is used. From 129 the search passes slots
  // 0 and 127 to find tick 126.
  struct Case {
    const char *what;
    uint32_t known_tick;  // 0xFFFFFFFF: nothing stored
    uint32_t invent_tick;
    bool set_neutral;
    uint16_t want_buttons;
  } cases[] = {
      {"tick 0 after a reset", 0xFFFFFFFFu, 0, false, 0xffff},
      {"tick 0 with the host's neutral", 0xFFFFFFFFu, 0, true, 0x0800},
      {"holds the newest known input", 40, 41, false, 0x0123},
      {"127 ticks back is still held", 40, 167, false, 0x0123},
      {"128 ticks back is not", 40, 168, false, 0xffff},
      {"across the wrap", 126, 129, false, 0x0123},
  };
  for (const auto &c : cases) {
    auto h = fresh(2);
    if (c.set_neutral) {
      // The neutral row is accepted without its present flag, and the row invented from it still
      // comes out as present.
      RNetRbInputRow n{};
      n.buttons = 0x0800;
      ASSERT_EQ(rnet_ih_set_neutral(h.get(), 1, &n), 1);
    }
    if (c.known_tick != 0xFFFFFFFFu) {
      const RNetRbInputRow k = real(c.known_tick, 0x0123, 0x31, -20);
      rnet_ih_put(h.get(), 1, &k);
    }
    RNetRbInputRow out{};
    ASSERT_EQ(rnet_ih_invent_hold_last(h.get(), 1, c.invent_tick, &out), 1) << c.what;
    EXPECT_EQ(out.buttons, c.want_buttons) << c.what;
    EXPECT_EQ(out.tick, c.invent_tick);
    EXPECT_EQ(out.invented, 1);
    EXPECT_EQ(out.present, 1);
    // An invention is stored as well as returned, so later ticks can build on it.
    RNetRbInputRow stored{};
    ASSERT_EQ(rnet_ih_get(h.get(), 1, c.invent_tick, &stored), 1);
    EXPECT_EQ(stored.buttons, c.want_buttons);
    EXPECT_EQ(h->invented_count, 1u);
  }
}

TEST(InputHistory, InventionsChainAndIdleKeepsOnlyAuxZero) {
  auto h = fresh(3);
  const RNetRbInputRow k = real(10, 0x0040, 0x55, 33);
  rnet_ih_put(h.get(), 2, &k);
  RNetRbInputRow a{}, b{};
  rnet_ih_invent_hold_last(h.get(), 2, 11, &a);
  rnet_ih_invent_hold_last(h.get(), 2, 12, &b);  // holds the invented row of tick 11
  EXPECT_EQ(b.buttons, 0x0040);
  EXPECT_EQ(b.stick_x, 33);
  EXPECT_EQ(b.aux[0], 0x55);
  EXPECT_EQ(b.aux[1], 0x21);
  EXPECT_EQ(b.reserved[0] | b.reserved[1] | b.reserved[2], 0);

  RNetRbInputRow idle{};
  // Idle invention drops the held buttons and stick but takes aux[0] from the earlier rows. It
  // adds to the same counter as hold-last: ticks 11, 12 and 13 make 3.
  ASSERT_EQ(rnet_ih_invent_idle(h.get(), 2, 13, &idle), 1);
  EXPECT_EQ(idle.buttons, 0xffff);
  EXPECT_EQ(idle.stick_x, 0);
  EXPECT_EQ(idle.aux[0], 0x55);
  EXPECT_EQ(idle.aux[1], 0);
  EXPECT_EQ(h->invented_count, 3u);
  EXPECT_EQ(rnet_ih_invent_hold_last(h.get(), 3, 13, nullptr), 0);  // outside the seat count
  EXPECT_EQ(rnet_ih_invent_hold_last(h.get(), 1, 13, nullptr), 1);  // null output is fine
}

TEST(InputHistory, PromoteMarksTheRowRealAndCountsEachCall) {
  auto h = fresh(2);
  RNetRbInputRow inv{};
  rnet_ih_invent_hold_last(h.get(), 1, 200, &inv);
  RNetRbInputRow wire = real(200, 0x0303, 7);
  wire.invented = 1;  // whatever the caller says, promotion makes it real
  ASSERT_EQ(rnet_ih_promote(h.get(), 1, &wire), 1);
  RNetRbInputRow out{};
  ASSERT_EQ(rnet_ih_get(h.get(), 1, 200, &out), 1);
  EXPECT_EQ(out.buttons, 0x0303);
  EXPECT_EQ(out.aux[0], 7);
  EXPECT_EQ(out.invented, 0);
  EXPECT_EQ(h->promoted_count, 1u);
  // Promoting the same row again succeeds and is counted again, so the counter measures calls, not
  // distinct ticks.
  rnet_ih_promote(h.get(), 1, &wire);
  EXPECT_EQ(h->promoted_count, 2u);
  RNetRbInputRow absent = wire;
  absent.present = 0;
  EXPECT_EQ(rnet_ih_promote(h.get(), 1, &absent), 0);
  EXPECT_EQ(rnet_ih_promote(h.get(), 5, &wire), 0);
}

TEST(InputHistory, ContractForm) {
  RNetRbInputRow r = real(9, 0x0f0f, 0, -5);
  r.stick_y = 6;
  r.invented = 1;
  RNetInputContractRow c{};
  rnet_ih_frame_to_contract(&r, &c);
  EXPECT_EQ(c.tick, 9u);
  EXPECT_EQ(c.buttons, 0x0f0f);
  EXPECT_EQ(c.stick_x, -5);
  EXPECT_EQ(c.stick_y, 6);
  EXPECT_EQ(c.invented, 1);
  // A null source clears the output; c still held tick 9 and buttons 0x0f0f, so the zeros prove
  // that it was overwritten.
  rnet_ih_frame_to_contract(nullptr, &c);
  EXPECT_EQ(c.tick, 0u);
  EXPECT_EQ(c.buttons, 0);
}
