// The rollback engine's records copied from the peer session's: a sample and
// the statistics. Every field of the engine's record must be filled from the
// session's. The fields are found by the compiler (aggregate initialisation,
// one initializer per field or array element), so a field added to the
// engine's record and forgotten in the copy fails here without this test
// naming it; the values of each field are checked by hand beside that.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "net/transport/session.h"
#include "netplay/rb_session_ops.h"

namespace {

// Converts to any field's type (an array's elements one by one): 0, or every bit set.
template <bool kOnes>
struct Value {
  template <class T>
  constexpr operator T() const {
    return kOnes ? T(~uint64_t{0}) : T{};
  }
};
template <size_t>
using ZeroAt = Value<false>;

template <class R, size_t... I>
constexpr bool TakesInitializers(std::index_sequence<I...>) {
  return requires { R{ZeroAt<I>{}...}; };
}
template <class R, size_t N = 0>
constexpr size_t SlotCount() {
  if constexpr (!TakesInitializers<R>(std::make_index_sequence<N + 1>{}))
    return N;
  else
    return SlotCount<R, N + 1>();
}

// The record with slot F's bits all set and every other slot 0.
template <class R, size_t F, size_t... I>
R OnesAt(std::index_sequence<I...>) {
  R r;
  std::memset(&r, 0, sizeof r);
  r = R{Value<I == F>{}...};
  return r;
}

// The bytes of each field (or array element), in order.
template <class R, size_t... F>
std::vector<std::vector<size_t>> SlotBytes(std::index_sequence<F...>) {
  constexpr size_t kSlots = sizeof...(F);
  std::vector<std::vector<size_t>> spans;
  for (const R &planted : {OnesAt<R, F>(std::make_index_sequence<kSlots>{})...}) {
    const auto *p = reinterpret_cast<const uint8_t *>(&planted);
    std::vector<size_t> bytes;
    for (size_t i = 0; i < sizeof planted; i++)
      if (p[i]) bytes.push_back(i);
    spans.push_back(bytes);
  }
  return spans;
}
template <class R>
std::vector<std::vector<size_t>> Slots() {
  return SlotBytes<R>(std::make_index_sequence<SlotCount<R>()>{});
}

// Every field of out holds something: the copy of a source whose every byte is set.
template <class R>
void ExpectEveryFieldFilled(const R &out, size_t known_fields) {
  const auto slots = Slots<R>();
  ASSERT_GE(slots.size(), known_fields);
  const auto *p = reinterpret_cast<const uint8_t *>(&out);
  for (size_t f = 0; f < slots.size(); f++) {
    ASSERT_FALSE(slots[f].empty()) << "field " << f;
    bool filled = false;
    for (size_t i : slots[f]) filled = filled || p[i] != 0;
    EXPECT_TRUE(filled) << "field " << f << " at offset " << slots[f].front() << " is not copied";
  }
}

constexpr uint8_t kEveryByte = 0x5A;

TEST(RbSessionCopy, EveryFieldOfTheEnginesRecordsIsFilledFromTheSessions) {
  RNetInputSample sample;
  std::memset(&sample, kEveryByte, sizeof sample);
  // tick, length, the 32 payload bytes, present.
  ExpectEveryFieldFilled(snes_netplay_rb_sample_of(&sample), 35);

  RNetSessionStats stats;
  std::memset(&stats, kEveryByte, sizeof stats);
  ExpectEveryFieldFilled(snes_netplay_rb_stats_of(&stats), 6);
}

TEST(RbSessionCopy, TheStatisticsCarryTheSessionsValues) {
  RNetSessionStats st;
  std::memset(&st, 0, sizeof st);
  st.sim_tick = 1001;
  st.delay = 7;
  st.running = 5;       // any non-zero runs
  st.bye_received = 9;  // any non-zero is a goodbye
  st.highest_remote_tick = 1234;
  st.remote_lead = -5;
  st.admitted_ticks = 77;  // not the engine's business
  const RNetRbSessionStats out = snes_netplay_rb_stats_of(&st);
  EXPECT_EQ(out.sim_tick, 1001u);
  EXPECT_EQ(out.input_delay, 7u);
  EXPECT_EQ(out.running, 1);
  EXPECT_EQ(out.peer_gone, 1);
  EXPECT_EQ(out.remote_tip, 1234u);
  EXPECT_EQ(out.remote_lead, -5);

  std::memset(&st, 0, sizeof st);
  const RNetRbSessionStats idle = snes_netplay_rb_stats_of(&st);
  EXPECT_EQ(idle.running, 0);
  EXPECT_EQ(idle.peer_gone, 0);
}

TEST(RbSessionCopy, ASampleKeepsItsLengthBytesAndPresenceUpToThirtyTwoBytes) {
  struct Case {
    uint16_t length;
    uint8_t valid;
    uint16_t want_length;
    uint8_t want_present;
  };
  const Case cases[] = {{0, 0, 0, 0}, {3, 1, 3, 1}, {32, 7, 32, 1}, {40, 1, 32, 1}};
  for (const Case &c : cases) {
    RNetInputSample in;
    std::memset(&in, 0, sizeof in);
    in.tick = 0x01020304;
    in.length = c.length;
    in.valid = c.valid;
    for (int i = 0; i < RNET_MAX_SAMPLE_BYTES; i++) in.bytes[i] = uint8_t(0x80 + i);
    const RNetRbSample out = snes_netplay_rb_sample_of(&in);
    EXPECT_EQ(out.tick, 0x01020304u) << c.length;
    EXPECT_EQ(out.length, c.want_length) << c.length;
    EXPECT_EQ(out.present, c.want_present) << c.length;
    for (int i = 0; i < 32; i++) EXPECT_EQ(out.payload[i], i < c.want_length ? 0x80 + i : 0) << c.length << " " << i;
  }
}

}  // namespace
