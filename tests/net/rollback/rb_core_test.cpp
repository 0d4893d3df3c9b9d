/*
 * Drives the rollback core's C interface through GoogleTest with a scripted table of input rows in
 * place of a real driver. A test fills the table, creates a core whose callbacks read it, begins
 * an episode and seals a span of ticks, then checks what the core reports back. Sealing must
 * follow the start of an episode, because merging peer rows, extending, re-reading and exporting
 * all work on the sealed span. The resolved watermark is the state that outlives an episode, so
 * the tests that look at it depend on the order of their steps.
 */
#include "net/rollback/rb_core.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace {

// What the driver's input-row operation would answer: rows by (seat, tick).
struct RowSource {
  // A missing key means the driver has no row for that seat and tick, which differs from a stored
  // row marked invented.
  std::map<std::pair<uint32_t, uint32_t>, RNetRbInputRow> rows;
  int calls = 0;
  void set(uint32_t seat, uint32_t tick, uint16_t buttons, bool invented = false) {
    RNetRbInputRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.present = 1;
    r.invented = invented ? 1 : 0;
    rows[{seat, tick}] = r;
  }
};

// Answers from the table and leaves the output untouched when it returns false. The tick it hands
// out is deliberately wrong, so a sealed row that reads back the right tick proves the core wrote
// it itself.
bool source_row(void *user, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  auto *s = static_cast<RowSource *>(user);
  s->calls++;
  auto it = s->rows.find({seat, tick});
  if (it == s->rows.end()) return false;
  *out = it->second;
  out->tick = 0xDEAD;  // the core forces the tick field
  return true;
}

// Both stubs report success and do nothing. They have to exist because creation refuses a core
// with any of the three callbacks missing.
bool no_load(void *, uint32_t) { return true; }
bool no_advance(void *, uint32_t) { return true; }

// The core gets a bare pointer to the table, so the table must outlive it. The tests declare the
// RowSource before the Core, and locals are destroyed in reverse order.
RNetRbCoreOps ops_for(RowSource *s) {
  RNetRbCoreOps o{};
  o.user = s;
  o.load_state = no_load;
  o.advance = no_advance;
  o.input_row = source_row;
  return o;
}

// A unique_ptr skips its deleter for a null pointer, so a refused creation can be held in a Core
// too.
struct CoreDeleter {
  void operator()(RNetRbCore *c) const { rnet_rb_destroy(c); }
};
using Core = std::unique_ptr<RNetRbCore, CoreDeleter>;

// The seal window and light-tip depth stay zero here, which the core reads as 64 and 16. Tests
// built on this helper therefore work with a 64-tick window unless they fill the parameters
// themselves.
Core make_core(RowSource *s, uint32_t local = 0, uint32_t seats = 3, uint32_t runway = 0, int32_t slack = 0) {
  RNetRbCoreParams p{};
  p.local_seat = local;
  p.seat_count = seats;
  p.tip_runway = runway;
  p.tip_seal_slack = slack;
  RNetRbCoreOps o = ops_for(s);
  return Core(rnet_rb_create(&p, &o));
}

// The tick stays zero because a peer's row is placed by its offset from the seal base, not by its
// own tick field.
RNetRbInputRow wire_row(uint16_t buttons, bool invented = false, bool present = true) {
  RNetRbInputRow r{};
  r.buttons = buttons;
  r.invented = invented;
  r.present = present;
  return r;
}

// Loads at the mismatch tick itself and names seat 1 as corrected. The correction flags stay zero,
// so any flag found later was set by the caller or by the core.
RNetRbEpisode episode(uint32_t epoch, uint32_t load, uint32_t target, bool from_peer = false) {
  RNetRbEpisode e{};
  e.epoch = epoch;
  e.mismatch_tick = load;
  e.load_tick = load;
  e.target_tick = target;
  e.corrected_seat = 1;
  e.from_peer = from_peer;
  return e;
}

// Takes the episode by value so that the temporary returned by episode() has an address to pass.
void begin(RNetRbCore *c, RNetRbEpisode e) { rnet_rb_begin_episode(c, &e); }

}  // namespace

// Zero picks a default and values out of range are clamped: a window of 65 becomes 64, 9 seats
// become 8, a runway of 40 becomes 32. Slack depends on the runway: 0 reads as 2 with a runway of
// 12 but stays 0 without one, and -1 gives 0 even with a runway.
TEST(RbCore, ParametersAreNormalised) {
  struct Case {
    uint32_t window, seats, runway;
    int32_t slack;
    uint32_t depth;
    uint32_t want_window, want_seats, want_runway;
    int32_t want_slack;
    uint32_t want_depth;
  } cases[] = {
      {0, 0, 0, 0, 0, 64, 2, 0, 0, 16},
      {65, 9, 12, 0, 40, 64, 8, 12, 2, 32},
      {10, 4, 40, -1, 20, 10, 4, 32, 0, 20},
      {64, 2, 0, 9, 1, 64, 2, 0, 8, 1},
      {64, 2, 5, 3, 32, 64, 2, 5, 3, 32},
  };
  RowSource s;
  for (const auto &c : cases) {
    RNetRbCoreParams p{};
    p.seal_window = c.window;
    p.seat_count = c.seats;
    p.tip_runway = c.runway;
    p.tip_seal_slack = c.slack;
    p.light_tip_max_depth = c.depth;
    RNetRbCoreOps o = ops_for(&s);
    Core core(rnet_rb_create(&p, &o));
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->params.seal_window, c.want_window);
    EXPECT_EQ(core->params.seat_count, c.want_seats);
    EXPECT_EQ(rnet_rb_get_tip_runway(core.get()), c.want_runway);
    EXPECT_EQ(rnet_rb_get_tip_seal_slack(core.get()), c.want_slack);
    EXPECT_EQ(rnet_rb_get_light_tip_max_depth(core.get()), c.want_depth);
    EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseIdle);
    EXPECT_EQ(rnet_rb_get_corrected_slot(core.get()), -1);
  }
}

TEST(RbCore, CreationRefusals) {
  RowSource s;
  RNetRbCoreParams p{};
  p.seat_count = 4;
  RNetRbCoreOps o = ops_for(&s);
  EXPECT_EQ(rnet_rb_create(nullptr, &o), nullptr);
  EXPECT_EQ(rnet_rb_create(&p, nullptr), nullptr);
  // Each pass starts from a fresh copy of the complete operations, so exactly one callback is
  // missing at a time.
  for (int missing = 0; missing < 3; missing++) {
    RNetRbCoreOps bad = o;
    if (missing == 0) bad.load_state = nullptr;
    if (missing == 1) bad.advance = nullptr;
    if (missing == 2) bad.input_row = nullptr;
    EXPECT_EQ(rnet_rb_create(&p, &bad), nullptr) << missing;
  }
  // With 4 seats, 0 to 3 are players and 4, equal to the count, is an observer; 5 is the first
  // value refused. An observer has no bit of its own to leave out, hence the full mask 0x0F.
  p.local_seat = 5;
  EXPECT_EQ(rnet_rb_create(&p, &o), nullptr);
  p.local_seat = 4;  // an observer
  Core observer(rnet_rb_create(&p, &o));
  ASSERT_NE(observer, nullptr);
  EXPECT_TRUE(rnet_rb_is_observer(observer.get()));
  EXPECT_EQ(rnet_rb_expected_peer_mask(observer.get()), 0x0Fu);
  p.seat_count = 0;  // reads 2: seat 2 is an observer, seat 3 refused
  p.local_seat = 3;
  EXPECT_EQ(rnet_rb_create(&p, &o), nullptr);
}

// A zero seat mask stands for all seats, and the local seat's bit is then removed. Seat 1 of 4
// gives 0xF without 0x2, which is 0xD; seat 2 with mask 0x6 gives 0x6 without 0x4, which is 0x2.
TEST(RbCore, ExpectedPeerMask) {
  RowSource s;
  struct Case {
    uint32_t local, seats, seat_mask, want;
  } cases[] = {{0, 2, 0, 0x2}, {1, 4, 0, 0xD}, {0, 8, 0, 0xFE}, {2, 4, 0x6, 0x2}, {0, 3, 0x4, 0x4}};
  for (const auto &c : cases) {
    RNetRbCoreParams p{};
    p.local_seat = c.local;
    p.seat_count = c.seats;
    p.seat_mask = c.seat_mask;
    RNetRbCoreOps o = ops_for(&s);
    Core core(rnet_rb_create(&p, &o));
    EXPECT_EQ(rnet_rb_expected_peer_mask(core.get()), c.want) << c.local << "/" << c.seats;
  }
}

TEST(RbCore, SealingWindowEdgeAndWhatIsSealed) {
  RowSource s;
  for (uint32_t t = 100; t < 200; t++) {
    s.set(0, t, 0x10);
    // Seats 1 and 2 get one gap each, of different kinds: seat 1 has an invented row at 105, seat
    // 2 has no row at 106. Either kind must keep that seat's span incomplete.
    s.set(1, t, 0x20, /*invented=*/t == 105);
    if (t != 106) s.set(2, t, 0x30);
  }
  Core core = make_core(&s);
  begin(core.get(), episode(1, 100, 163));
  rnet_rb_seal_inputs(core.get(), 100, 164);  // last - first = 64: too long
  EXPECT_FALSE(rnet_rb_inputs_sealed(core.get()));
  EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 0u);
  // Both ends count, so 100 to 163 is exactly 64 ticks and fills the window. The refused call
  // before it left nothing sealed, so this one starts clean.
  rnet_rb_seal_inputs(core.get(), 100, 163);
  ASSERT_TRUE(rnet_rb_inputs_sealed(core.get()));
  EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 64u);
  EXPECT_EQ(rnet_rb_get_seal_base_tick(core.get()), 100u);
  EXPECT_EQ(rnet_rb_get_target_tick(core.get()), 163u);

  RNetRbInputRow r{};
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 0, 120, &r), 1);
  EXPECT_EQ(r.tick, 120u);  // forced
  EXPECT_EQ(r.buttons, 0x10);
  // A remote seat's invented row reads back as not present and unvouched.
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 1, 105, &r), 0);
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(core.get(), 1, 105));
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(core.get(), 1, 104));
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 2, 106, &r), 0);
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(core.get(), 1));
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(core.get(), 2));
  EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(core.get()));
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(core.get(), 0, 106));  // the local seat's own row
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 0, 164, &r), 0);   // outside the span
  // Seat 8 is past the largest seat count of 8, and the lookup answers 0 for it.
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 8, 120, &r), 0);

  // Their owners vouch: the rows complete the span.
  RNetRbInputRow one = wire_row(0x21);
  // The argument 5 is an offset from the base: 100 + 5 is tick 105, seat 1's only gap. Seat 2
  // still lacks tick 106 until its own row arrives at offset 6.
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(core.get(), 1, 100, 163, 1, 5, &one, 1));
  EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(core.get(), 1));
  RNetRbInputRow two = wire_row(0x31);
  ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(core.get(), 1, 100, 163, 2, 6, &two, 1));
  EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(core.get()));
  EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 1, 105, &r), 1);
  EXPECT_EQ(r.buttons, 0x21);
  EXPECT_EQ(r.tick, 105u);
}

TEST(RbCore, PeerRowMergeRules) {
  RowSource s;
  for (uint32_t t = 10; t <= 30; t++) {
    s.set(0, t, 0x1);
    // Seat 1 has real rows for ticks 10 to 14 only, so offsets 0 to 4 test replacing a row and
    // later offsets test filling an empty one.
    if (t < 15) s.set(1, t, 0x2);
  }
  struct Case {
    const char *what;
    uint32_t epoch, base, peer_target, first;
    RNetRbInputRow row;
    bool want_ok;
    uint32_t check_tick;
    int want_present;
    uint16_t want_buttons;
    bool want_vouched;
    uint32_t want_target;
  } cases[] = {
      {"wrong epoch", 8, 10, 20, 0, wire_row(0x9), false, 10, 1, 0x2, true, 20},
      {"wrong base", 7, 11, 20, 0, wire_row(0x9), false, 10, 1, 0x2, true, 20},
      {"lower target", 7, 10, 19, 0, wire_row(0x9), false, 10, 1, 0x2, true, 20},
      {"invented row over a real one", 7, 10, 20, 2, wire_row(0x9, true), true, 12, 1, 0x2, true, 20},
      {"real row over a real one", 7, 10, 20, 2, wire_row(0x9), true, 12, 1, 0x9, true, 20},
      {"invented row where we have none", 7, 10, 20, 7, wire_row(0x9, true), true, 17, 1, 0x9, true, 20},
      {"absent row is skipped", 7, 10, 20, 7, wire_row(0x9, false, false), true, 17, 0, 0, false, 20},
      {"higher target extends first", 7, 10, 25, 14, wire_row(0x9), true, 24, 1, 0x9, true, 25},
      {"row past the span is ignored", 7, 10, 20, 11, wire_row(0x9), true, 20, 0, 0, false, 20},
  };
  // Every case gets a new core, since an accepted row or a raised target would carry over into the
  // next case.
  for (const auto &c : cases) {
    Core core = make_core(&s);
    begin(core.get(), episode(7, 10, 20));
    rnet_rb_seal_inputs(core.get(), 10, 20);
    // Verifying is set so that the extending case can show the phase falling back to replaying.
    rnet_rb_set_phase(core.get(), kRbPhaseVerifying);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(core.get(), c.epoch, c.base, c.peer_target, 1, c.first, &c.row, 1),
              c.want_ok)
        << c.what;
    RNetRbInputRow out{};
    EXPECT_EQ(rnet_rb_get_sealed_frame(core.get(), 1, c.check_tick, &out), c.want_present) << c.what;
    if (c.want_present) {
      EXPECT_EQ(out.buttons, c.want_buttons) << c.what;
    }
    EXPECT_EQ(rnet_rb_seat_row_authoritative(core.get(), 1, c.check_tick), c.want_vouched) << c.what;
    EXPECT_EQ(rnet_rb_get_target_tick(core.get()), c.want_target) << c.what;
    // Only the extending case wants 25. The target grows before the row is placed, so offset 14
    // lands on tick 24, and the span becomes 25 - 10 + 1 = 16.
    if (c.want_target == 25) {
      EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 16u);
      EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseReplaying) << "extension sends verifying back to replaying";
    }
  }
  Core core = make_core(&s);
  // No episode has begun and the row pointer is null, so the call is refused even with a count of
  // 0. Once a span is sealed, a count of 0 with matching epoch, base and target succeeds.
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(core.get(), 0, 0, 0, 1, 0, nullptr, 0));
  begin(core.get(), episode(7, 10, 20));
  rnet_rb_seal_inputs(core.get(), 10, 20);
  const RNetRbInputRow r = wire_row(1);
  EXPECT_TRUE(rnet_rb_apply_peer_seal_rows(core.get(), 7, 10, 20, 1, 0, &r, 0));  // count 0 is fine
  EXPECT_FALSE(rnet_rb_apply_peer_seal_rows(core.get(), 7, 10, 20, 8, 0, &r, 1));
}

TEST(RbCore, ExtensionRules) {
  RowSource s;
  for (uint32_t t = 0; t < 200; t++) {
    s.set(0, t, 1);
    s.set(1, t, 2);
  }
  Core core = make_core(&s, 0, 2);
  EXPECT_FALSE(rnet_rb_can_extend_target(core.get(), 5));  // nothing sealed
  begin(core.get(), episode(1, 100, 110));
  rnet_rb_seal_inputs(core.get(), 100, 110);
  // The limit is the window measured from the base: 163 makes 64 ticks and is allowed, 164 would
  // make 65. A tick below the current target, such as 105, is also accepted, but idle, committed
  // and closed phases refuse.
  struct Case {
    uint32_t phase, tick;
    bool want;
  } cases[] = {
      {kRbPhaseSealing, 105, true},   {kRbPhaseSealing, 163, true},  {kRbPhaseSealing, 164, false},
      {kRbPhaseIdle, 105, false},     {kRbPhaseCommitted, 105, false}, {kRbPhaseClosed, 111, false},
      {kRbPhaseTipHold, 120, true},   {kRbPhaseVerifying, 110, true},
  };
  for (const auto &c : cases) {
    core->phase = c.phase;  // set directly: set_phase would also move the watermark
    EXPECT_EQ(rnet_rb_can_extend_target(core.get(), c.tick), c.want) << c.phase << "/" << c.tick;
  }
  core->phase = kRbPhaseVerifying;
  EXPECT_TRUE(rnet_rb_extend_target(core.get(), 108));  // at or below: only the phase moves
  EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseReplaying);
  EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 11u);
  EXPECT_TRUE(rnet_rb_extend_target(core.get(), 130));
  EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 31u);
  EXPECT_EQ(rnet_rb_get_target_tick(core.get()), 130u);
  EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(core.get(), 1));  // the new ticks were read too
  // A refused extension must leave the span as it was, at 130 - 100 + 1 = 31 ticks.
  EXPECT_FALSE(rnet_rb_extend_target(core.get(), 164));
  EXPECT_EQ(rnet_rb_get_seal_span(core.get()), 31u);
}

TEST(RbCore, ResignRereadsOneSeat) {
  RowSource s;
  for (uint32_t t = 0; t < 20; t++) s.set(0, t, 1);
  Core core = make_core(&s, 0, 2);
  begin(core.get(), episode(1, 0, 9));
  EXPECT_FALSE(rnet_rb_resign_slot_range(core.get(), 1, 0, 9));  // nothing sealed
  rnet_rb_seal_inputs(core.get(), 0, 9);
  EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(core.get(), 1));
  // These rows reach the table after sealing, and the sealed copy does not follow it. Only an
  // explicit re-read of a range brings them in.
  for (uint32_t t = 0; t < 20; t++) s.set(1, t, 2, /*invented=*/t == 4);
  EXPECT_FALSE(rnet_rb_resign_slot_range(core.get(), 1, 5, 4));
  EXPECT_FALSE(rnet_rb_resign_slot_range(core.get(), 8, 0, 9));
  // The range may run past the sealed span: 3 to 50 is cut at the target, 9. Tick 2 now has a row
  // in the table but stays unvouched because the range starts after it.
  ASSERT_TRUE(rnet_rb_resign_slot_range(core.get(), 1, 3, 50));
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(core.get(), 1, 2));  // before the range
  EXPECT_FALSE(rnet_rb_seat_row_authoritative(core.get(), 1, 4));  // invented: not taken
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(core.get(), 1, 3));
  EXPECT_TRUE(rnet_rb_seat_row_authoritative(core.get(), 1, 9));
}

TEST(RbCore, ExportInChunks) {
  RowSource s;
  for (uint32_t t = 0; t < 64; t++) s.set(0, t, static_cast<uint16_t>(t));
  Core core = make_core(&s, 0, 2);
  begin(core.get(), episode(1, 0, 49));
  rnet_rb_seal_inputs(core.get(), 0, 49);
  RNetRbInputRow out[24];
  // The count starts at a value no case expects, so a call that failed to write it would show.
  uint32_t n = 99;
  // The 50 sealed rows leave in chunks of 24, 24 and 2. Starting at or past the end is still a
  // success with a count of 0, which lets a caller loop until it gets nothing. The base is 0, so
  // the offset equals the tick and also the buttons stored for it.
  struct Case {
    uint32_t first, max, want;
  } cases[] = {{0, 24, 24}, {24, 24, 24}, {48, 24, 2}, {50, 24, 0}, {70, 24, 0}};
  for (const auto &c : cases) {
    ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(core.get(), 0, c.first, c.max, out, &n));
    EXPECT_EQ(n, c.want) << c.first;
    if (n) {
      EXPECT_EQ(out[0].buttons, c.first);
    }
  }
  EXPECT_FALSE(rnet_rb_export_seal_rows_chunk(core.get(), 8, 0, 24, out, &n));
  EXPECT_FALSE(rnet_rb_export_seal_rows_chunk(core.get(), 0, 0, 24, nullptr, &n));
}

TEST(RbCore, WatermarkRules) {
  RowSource s;
  Core core = make_core(&s, 0, 2, 12);
  rnet_rb_set_peer_convergence(core.get(), 40);
  rnet_rb_set_peer_convergence(core.get(), 30);  // only rises
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 40u);
  rnet_rb_demote_resolved_through(core.get(), 50);  // only falls
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 40u);
  rnet_rb_demote_resolved_through(core.get(), 35);
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 35u);

  begin(core.get(), episode(2, 36, 45));
  EXPECT_FALSE(rnet_rb_enter_tip_hold(core.get()));  // sealing, not verifying
  EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseSealing);
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 35u);
  rnet_rb_set_phase(core.get(), kRbPhaseVerifying);
  EXPECT_FALSE(rnet_rb_enter_tip_hold(core.get()));  // nothing sealed
  rnet_rb_seal_inputs(core.get(), 36, 45);
  // Tip hold needs both the verifying phase and a sealed span, as the two refusals above show.
  // Entering it raises the watermark from 35 to the episode's target, 45.
  ASSERT_TRUE(rnet_rb_enter_tip_hold(core.get()));
  EXPECT_TRUE(rnet_rb_is_tip_holding(core.get()));
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 45u);

  // Each step raises the watermark to the target, 60, by a different route. Promoting does so
  // without leaving the sealing phase.
  struct Step {
    void (*act)(RNetRbCore *);
    uint32_t want_phase;
  } steps[] = {
      {[](RNetRbCore *c) { rnet_rb_on_post_match(c); }, kRbPhaseCommitted},
      {[](RNetRbCore *c) { rnet_rb_set_phase(c, kRbPhaseClosed); }, kRbPhaseClosed},
      {[](RNetRbCore *c) { rnet_rb_commit_promote_sealed(c); }, kRbPhaseSealing},
  };
  for (const auto &st : steps) {
    begin(core.get(), episode(3, 50, 60));
    st.act(core.get());
    EXPECT_EQ(rnet_rb_get_phase(core.get()), st.want_phase);
    EXPECT_EQ(rnet_rb_resolved_through(core.get()), 60u);
    // Lowers the watermark again, so the next step has to raise it itself and cannot pass on the
    // previous step's result.
    rnet_rb_demote_resolved_through(core.get(), 45);
  }
  begin(core.get(), episode(4, 50, 70));
  rnet_rb_set_phase(core.get(), kRbPhaseReplaying);  // other phases leave the watermark
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 45u);
  rnet_rb_on_post_diverge(core.get());
  EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseVerifying);
  EXPECT_TRUE(rnet_rb_is_resimulating(core.get()));

  // The reset drops the episode, its phase and its sealed inputs but keeps the watermark at 45.
  rnet_rb_session_reset(core.get());
  EXPECT_EQ(rnet_rb_resolved_through(core.get()), 45u);
  EXPECT_EQ(rnet_rb_get_phase(core.get()), kRbPhaseIdle);
  EXPECT_EQ(rnet_rb_get_epoch_id(core.get()), 0u);
  EXPECT_EQ(rnet_rb_get_corrected_slot(core.get()), -1);
  EXPECT_FALSE(rnet_rb_inputs_sealed(core.get()));
  EXPECT_FALSE(rnet_rb_is_active(core.get()));
}

// The result is the larger of the two ticks plus the slack: 10 and 14 give 14 + 2 = 16. When
// adding the slack would pass the 32-bit range, the larger tick comes back without it.
TEST(RbCore, SuggestTarget) {
  RowSource s;
  Core with_slack = make_core(&s, 0, 2, 12);  // slack 0 reads 2 with a runway
  Core no_slack = make_core(&s, 0, 2, 0);
  EXPECT_EQ(rnet_rb_suggest_target(with_slack.get(), 10, 14), 16u);
  EXPECT_EQ(rnet_rb_suggest_target(with_slack.get(), 20, 14), 22u);
  EXPECT_EQ(rnet_rb_suggest_target(no_slack.get(), 20, 14), 20u);
  EXPECT_EQ(rnet_rb_suggest_target(with_slack.get(), 0xFFFFFFFEu, 3), 0xFFFFFFFEu);  // would wrap
  EXPECT_EQ(rnet_rb_suggest_target(nullptr, 5, 6), 0u);
}

TEST(RbCore, LightTip) {
  struct Case {
    uint32_t load, target, resolved, depth;
    bool want;
  } cases[] = {
      {10, 12, 0, 16, true},     // no watermark: span below 3
      {10, 13, 0, 16, false},
      {10, 26, 10, 16, true},    // at the watermark, depth 16
      {10, 27, 10, 16, false},   // too deep
      {9, 12, 10, 16, false},    // loads below the watermark
      {12, 10, 0, 16, false},    // target before load
      {10, 40, 5, 32, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(rnet_rb_is_light_tip_candidate_ex(c.load, c.target, c.resolved, c.depth), c.want)
        << c.load << ".." << c.target << " r=" << c.resolved;
  // The short form gives the same answers as a depth limit of 16: a span of 26 - 10 = 16 passes
  // and 17 does not.
  EXPECT_TRUE(rnet_rb_is_light_tip_candidate(10, 26, 10));
  EXPECT_FALSE(rnet_rb_is_light_tip_candidate(10, 27, 10));

  RowSource s;
  Core core = make_core(&s);
  begin(core.get(), episode(1, 10, 12));
  EXPECT_TRUE(rnet_rb_recommend_light_tip(core.get()));
  // Same ticks as the episode before, but announced by a peer, and that alone withdraws the
  // recommendation.
  begin(core.get(), episode(2, 10, 12, /*from_peer=*/true));
  EXPECT_FALSE(rnet_rb_recommend_light_tip(core.get()));
  EXPECT_TRUE(rnet_rb_is_from_peer_notify(core.get()));
  // A span of 30 ticks from a peer would not be recommended as light, so the flag read back can
  // only be the one the episode carried in.
  RNetRbEpisode brought = episode(3, 10, 40, true);
  brought.corr_flags = kRbCorrLightTip;  // whatever the episode brings stays
  rnet_rb_begin_episode(core.get(), &brought);
  EXPECT_EQ(rnet_rb_get_corr_flags(core.get()), kRbCorrLightTip);
}

// When the ring is full the newest event is lost and the older ones stay: eight go in, and kinds 0
// to 6 come out in order.
TEST(RbCore, EventRingHoldsSeven) {
  RowSource s;
  Core core = make_core(&s);
  for (uint32_t i = 0; i < 8; i++) {
    RNetRbEvent e{};
    e.kind = i;
    rnet_rb_enqueue_event(core.get(), &e);
  }
  RNetRbEvent out{};
  for (uint32_t i = 0; i < 7; i++) {
    ASSERT_TRUE(rnet_rb_drain_next_event(core.get(), &out));
    EXPECT_EQ(out.kind, i);
  }
  EXPECT_FALSE(rnet_rb_has_pending_events(core.get()));
  EXPECT_FALSE(rnet_rb_drain_next_event(core.get(), &out));  // the eighth was dropped
  RNetRbEvent e{};
  rnet_rb_enqueue_event(core.get(), &e);
  // Draining into a null output fails without consuming the event, which is still pending
  // afterwards.
  EXPECT_FALSE(rnet_rb_drain_next_event(core.get(), nullptr));
  EXPECT_TRUE(rnet_rb_has_pending_events(core.get()));
}

// make_core sets no stick parameter, so the answer of 5 rests on the core's own defaults. Without
// a core the answer is 0.
TEST(RbCore, StickDecisionUsesTheDefaults) {
  RowSource s;
  Core core = make_core(&s);
  const RNetInputContractRow o{10, 0, 60, 0, 0}, n{10, 0, 58, 0, 0};
  EXPECT_EQ(rnet_rb_decide_stick_replace(core.get(), &o, &n, 1), 5);
  EXPECT_EQ(rnet_rb_decide_stick_replace(nullptr, &o, &n, 1), 0);
}

// Getters answer a null core with fixed fallbacks, and the light-tip depth gives its default of 16
// instead of 0. The completeness check says false, so a missing core never reads as ready. The
// last three calls have no expectation: the test passes if they return.
TEST(RbCore, NullCoreIsHarmless) {
  EXPECT_EQ(rnet_rb_get_phase(nullptr), 0u);
  EXPECT_EQ(rnet_rb_get_light_tip_max_depth(nullptr), 16u);
  EXPECT_EQ(rnet_rb_get_corrected_slot(nullptr), -1);
  EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(nullptr));
  rnet_rb_seal_inputs(nullptr, 0, 1);
  rnet_rb_session_reset(nullptr);
  rnet_rb_destroy(nullptr);
}
