// Three peers of one match see the same rows arrive in different orders: remote
// inputs late or early, invented and later promoted, seal chunks from their
// owners in any order, with duplicates and with other peers' invented guesses
// mixed in. Whatever the order, every peer's sealed span must come out as the
// rows the seats' owners really pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/rollback/input_history.h"
#include "net/rollback/rb_core.h"

namespace {

constexpr uint32_t kSeats = 3;
constexpr uint32_t kTicks = 60;  // ticks 0..59, one sealed span of 60 (window 64)
constexpr uint32_t kEpoch = 9;

struct Peer {
  uint32_t seat = 0;
  RNetRbInputHistory history{};
  RNetRbCore *core = nullptr;
  ~Peer() { rnet_rb_destroy(core); }
};

bool history_row(void *user, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  return rnet_ih_get(&static_cast<Peer *>(user)->history, seat, tick, out) != 0;
}
bool ok_load(void *, uint32_t) { return true; }
bool ok_advance(void *, uint32_t) { return true; }

RNetRbInputRow truth_row(uint32_t seat, uint32_t tick, std::mt19937 &rng) {
  RNetRbInputRow r{};
  r.tick = tick;
  r.buttons = static_cast<uint16_t>(rng() & 0x0FFF);
  r.stick_x = static_cast<int8_t>(rng());
  r.aux[0] = static_cast<uint8_t>(seat * 16 + tick % 16);
  r.present = 1;
  return r;
}

// What arrives at a peer before it seals: one event per remote (seat, tick),
// either the real row or a guess that the real row later corrects.
struct Arrival {
  uint32_t seat, tick;
  bool invent_first;
  bool before_seal;  // otherwise the row reaches the history only after sealing
};

struct Chunk {
  uint32_t seat, first, count;
  std::vector<RNetRbInputRow> rows;
};

// The chunks one peer's core would send for a seat, in pieces of at most 24.
std::vector<Chunk> export_chunks(const RNetRbCore *core, uint32_t seat, uint32_t piece) {
  std::vector<Chunk> out;
  for (uint32_t first = 0; first < rnet_rb_get_seal_span(core); first += piece) {
    Chunk c{seat, first, 0, std::vector<RNetRbInputRow>(piece)};
    EXPECT_TRUE(rnet_rb_export_seal_rows_chunk(core, seat, first, piece, c.rows.data(), &c.count));
    c.rows.resize(c.count);
    out.push_back(std::move(c));
  }
  return out;
}

bool same_row(const RNetRbInputRow &a, const RNetRbInputRow &b) {
  return a.tick == b.tick && a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y &&
         std::memcmp(a.aux, b.aux, sizeof a.aux) == 0 && a.present == b.present;
}

}  // namespace

TEST(SealProperty, SealedRowsDoNotDependOnArrivalOrder) {
  for (uint32_t seed = 1; seed <= 300; seed++) {
    std::mt19937 rng(seed);
    RNetRbInputRow truth[kSeats][kTicks];
    for (uint32_t s = 0; s < kSeats; s++)
      for (uint32_t t = 0; t < kTicks; t++) truth[s][t] = truth_row(s, t, rng);

    std::unique_ptr<Peer> peers[kSeats];
    for (uint32_t s = 0; s < kSeats; s++) {
      peers[s] = std::make_unique<Peer>();
      Peer &p = *peers[s];
      p.seat = s;
      rnet_ih_reset(&p.history, kSeats);
      RNetRbCoreParams params{};
      params.local_seat = s;
      params.seat_count = kSeats;
      RNetRbCoreOps ops{};
      ops.user = &p;
      ops.load_state = ok_load;
      ops.advance = ok_advance;
      ops.input_row = history_row;
      p.core = rnet_rb_create(&params, &ops);
      ASSERT_NE(p.core, nullptr);
      for (uint32_t t = 0; t < kTicks; t++) ASSERT_EQ(rnet_ih_put(&p.history, s, &truth[s][t]), 1);
    }

    // Remote rows reach each peer's history in its own random order.
    for (auto &pp : peers) {
      Peer &p = *pp;
      std::vector<Arrival> arrivals;
      for (uint32_t s = 0; s < kSeats; s++) {
        if (s == p.seat) continue;
        for (uint32_t t = 0; t < kTicks; t++) arrivals.push_back({s, t, rng() % 3 == 0, rng() % 4 != 0});
      }
      std::shuffle(arrivals.begin(), arrivals.end(), rng);
      // Guesses come first for the ticks that were late, as the driver would make them.
      for (const Arrival &a : arrivals) {
        RNetRbInputRow have{};
        if (a.invent_first && !rnet_ih_get(&p.history, a.seat, a.tick, &have))
          rnet_ih_invent_hold_last(&p.history, a.seat, a.tick, nullptr);
      }
      for (const Arrival &a : arrivals) {
        if (!a.before_seal) continue;
        RNetRbInputRow have{};
        if (rnet_ih_get(&p.history, a.seat, a.tick, &have) && have.invented)
          rnet_ih_promote(&p.history, a.seat, &truth[a.seat][a.tick]);
        else
          rnet_ih_put(&p.history, a.seat, &truth[a.seat][a.tick]);
      }
      RNetRbEpisode ep{};
      ep.epoch = kEpoch;
      ep.load_tick = 0;
      ep.target_tick = kTicks - 1;
      ep.corrected_seat = -1;
      rnet_rb_begin_episode(p.core, &ep);
      rnet_rb_seal_inputs(p.core, 0, kTicks - 1);
      ASSERT_TRUE(rnet_rb_inputs_sealed(p.core));
      // Rows that arrive after sealing do not change what is sealed.
      for (const Arrival &a : arrivals)
        if (!a.before_seal) rnet_ih_put(&p.history, a.seat, &truth[a.seat][a.tick]);
    }

    // Every peer sends every seat's sealed rows (its own seat's are its owner's);
    // each receiver takes them in its own order, some twice, with guesses mixed in.
    for (auto &rp : peers) {
      Peer &receiver = *rp;
      std::vector<Chunk> inbox;
      for (auto &sp : peers) {
        const Peer &sender = *sp;
        if (&sender == &receiver) continue;
        const uint32_t piece = 1 + rng() % 24;
        for (uint32_t s = 0; s < kSeats; s++) {
          for (Chunk &c : export_chunks(sender.core, s, piece)) inbox.push_back(std::move(c));
        }
        // A third seat's rows as the sender guessed them: invented, and wrong.
        for (uint32_t s = 0; s < kSeats; s++) {
          if (s == sender.seat || s == receiver.seat) continue;
          Chunk guess{s, static_cast<uint32_t>(rng() % kTicks), 1, {truth[s][0]}};
          guess.rows[0].buttons ^= 0x0FFF;
          guess.rows[0].invented = 1;
          inbox.push_back(guess);
        }
      }
      const size_t n = inbox.size();
      for (size_t i = 0; i < n / 3; i++) inbox.push_back(inbox[rng() % n]);
      std::shuffle(inbox.begin(), inbox.end(), rng);
      for (const Chunk &c : inbox) {
        EXPECT_TRUE(rnet_rb_apply_peer_seal_rows(receiver.core, kEpoch, 0, kTicks - 1, c.seat, c.first, c.rows.data(),
                                                 c.count));
      }
      ASSERT_TRUE(rnet_rb_all_peer_seal_rows_complete(receiver.core)) << "seed " << seed;
    }

    for (auto &pp : peers) {
      for (uint32_t s = 0; s < kSeats; s++) {
        for (uint32_t t = 0; t < kTicks; t++) {
          RNetRbInputRow got{};
          ASSERT_EQ(rnet_rb_get_sealed_frame(pp->core, s, t, &got), 1) << "seed " << seed;
          ASSERT_TRUE(same_row(got, truth[s][t]))
              << "seed " << seed << " peer " << pp->seat << " seat " << s << " tick " << t << " buttons " << got.buttons
              << " want " << truth[s][t].buttons;
        }
      }
    }
  }
}
