// Correction episodes, the drain around them and the chain repair, on the
// in-memory session bus with loss, delay and reordering injected and the
// bus's clock as the only time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "net/rollback/driver.h"
#include "tests/net/rollback/driver_fixture.h"

using namespace drvfix;

namespace {

class Episode : public Driver {
 protected:
  // Every message from `from` to `to` of one kind, as it leaves (before loss).
  std::vector<Msg> seen;
  void watch(int from, int to) {
    bus.drop = [this, from, to](int f, int t, const Msg &m) {
      if (f == from && t == to) seen.push_back(m);
      return false;
    };
  }
  std::vector<RNetRbSync> nacks_seen() const {
    std::vector<RNetRbSync> out;
    for (const Msg &m : seen)
      if (m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncNack) out.push_back(m.sync);
    return out;
  }
  int count(const Host &h, const std::string &part) const {
    int n = 0;
    for (const auto &l : h.lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // A BEGIN as seat `from` would send it, put straight into a peer's queue.
  void inject_begin(int from, int to, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                    int32_t slot, uint8_t flags = 0) {
    Msg m{Msg::Sync};
    m.from = from;
    m.sync = RNetRbSync{epoch, mismatch, load, target, slot, kRbSyncBegin, flags};
    peers[to]->session.sync_q.push_back(m);
  }
  // Seat 1 changes its buttons at wire `at`; seat 0 is cut off from seat 1
  // before it, so seat 0 predicts tick `at` wrong, and sees it once released.
  void one_mispredict(uint32_t at = 30, uint32_t lead = 8) {
    for (auto &p : peers)
      p->session.script = [at](int seat, uint32_t wire) {
        if (seat == 1) return uint16_t(wire < at ? 0x0001 : 0x0800);
        return uint16_t{0x0010};
      };
    start_all();
    ASSERT_TRUE(run_until(at - lead));
    bus.hold[{1, 0}] = true;
    steps(300);
    ASSERT_GT(rnet_rb_driver_sim_tick(peers[0]->driver), at);
  }
  // Both peers stopped `ahead` ticks past the furthest one, with no episode
  // open: their states must agree.
  void expect_same_state(uint32_t ahead = 40, uint32_t budget = 20000) {
    uint32_t tick = 0;
    for (auto &p : peers) tick = std::max(tick, rnet_rb_driver_sim_tick(p->driver) + ahead);
    for (auto &p : peers) rnet_rb_driver_set_hold(p->driver, tick);
    for (uint32_t i = 0; i < budget; i++) {
      bool done = true;
      for (auto &p : peers)
        done = done && rnet_rb_driver_sim_tick(p->driver) == tick && !rnet_rb_driver_episode_active(p->driver);
      if (done && i > 3000) break;
      step();
    }
    for (auto &p : peers) {
      ASSERT_EQ(rnet_rb_driver_sim_tick(p->driver), tick);
      EXPECT_EQ(p->host.digest(), peers[0]->host.digest()) << "seat " << p->seat;
    }
  }
  // Two peers started, each seat pressing what `script` says, each keeping
  // `depth` snapshots.
  void start_two(uint16_t (*script)(int seat, uint32_t wire), uint32_t depth = 64) {
    make(2);
    for (auto &p : peers) {
      p->host.keep_lines = true;
      p->session.script = script;
      p->cfg.snap_depth = depth;
      p->host.set_depth(depth);
    }
    start_all();
  }
  // Two peers at a delay of 2 (so inputs are predicted at once) keeping 40
  // snapshots as the desktop program does, both seats pressing something new
  // every few ticks, each seat's guesses corrupted every `p0_every` or
  // `p1_every` remote rows.
  void two_at_delay_two(const char *p0_every, const char *p1_every) {
    make(2);
    setenv("P0_FORCE_MISPREDICT", p0_every, 1);
    setenv("P1_FORCE_MISPREDICT", p1_every, 1);
    for (auto &p : peers) {
      p->delay = 2;
      p->session.delay = 2;
      p->cfg.snap_depth = 40;
      p->host.set_depth(40);
      p->host.keep_lines = true;
      p->session.script = [](int seat, uint32_t wire) {
        return uint16_t(((wire / 3) * (seat ? 0x35 : 0x53) + seat) & 0x0FFF);
      };
    }
  }
  // Seat 1 runs on guesses of seat 0, which changes its buttons at tick 24
  // (rings of `depth`); then seat 0's held rows up to 26 reach it, those from
  // 27 on are kept back and returned, and the link from seat 0 is held again.
  std::deque<Msg> seat1_behind_seat0s_rows_from_27(uint32_t depth) {
    start_two([](int seat, uint32_t wire) { return uint16_t(seat == 1 ? 0x0010 : wire < 24 ? 0x0001 : 0x0800); },
              depth);
    std::deque<Msg> later;
    EXPECT_TRUE(run_until(20));
    bus.hold[{0, 1}] = true;
    steps(300);
    EXPECT_GE(rnet_rb_driver_sim_tick(peers[1]->driver), 28u);
    auto &held = bus.held[{0, 1}];
    for (auto it = held.begin(); it != held.end();)
      if (it->kind == Msg::Input && it->sample.tick >= 27) {
        later.push_back(*it);
        it = held.erase(it);
      } else {
        ++it;
      }
    bus.release(0, 1);
    bus.hold[{0, 1}] = true;
    return later;
  }
  // No peer found a fork or lost a correction.
  void expect_no_fork() {
    for (auto &p : peers) {
      EXPECT_EQ(count(p->host, "FORK"), 0) << "seat " << p->seat;
      EXPECT_EQ(count(p->host, "RB correction LOST"), 0) << "seat " << p->seat;
      EXPECT_EQ(rnet_rb_driver_desync_count(p->driver), 0u) << "seat " << p->seat;
    }
  }
};

}  // namespace

// The validation knob corrupts every Nth remote row; every corruption must be
// found and repaired by an episode, under loss, delay and reordering, and the
// peers must end every committed span on the same state.
TEST_F(Episode, ForcedMispredictsConvergeUnderLossDelayAndReorder) {
  struct Case {
    uint32_t seed;
    uint32_t shape;
  };
  const Case cases[] = {{1, RNET_RB_REPLAY_INLINE},      {2, RNET_RB_REPLAY_INLINE},      {3, RNET_RB_REPLAY_INLINE},
                        {4, RNET_RB_REPLAY_INLINE},      {5, RNET_RB_REPLAY_INLINE},      {6, RNET_RB_REPLAY_INLINE},
                        {7, RNET_RB_REPLAY_INLINE},      {8, RNET_RB_REPLAY_INCREMENTAL}, {9, RNET_RB_REPLAY_INCREMENTAL},
                        {10, RNET_RB_REPLAY_INCREMENTAL}};
  for (const Case &c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    TearDown();
    SetUp();
    bus = Bus{};
    make(2);
    setenv("P0_FORCE_MISPREDICT", "37", 1);
    setenv("P1_FORCE_MISPREDICT", "53", 1);
    for (auto &p : peers) {
      p->cfg.replay_shape = c.shape;
      p->host.keep_lines = true;
    }
    std::mt19937 rng(c.seed);
    // 5 % of the control messages are lost; inputs are not (the session
    // resends them), but everything is delayed 0..12 ms, so messages overtake.
    bus.drop = [&rng](int, int, const Msg &m) { return m.kind != Msg::Input && rng() % 100 < 5; };
    bus.latency = [&rng](int, int, const Msg &) { return uint32_t(rng() % 13); };
    start_all();
    const uint32_t kTicks = 10000;
    ASSERT_TRUE(run_until(kTicks, 400000));
    bus.drop = nullptr;
    expect_same_state();
    // Every tick's last run (a replay re-runs it) left the same state on both peers.
    uint32_t differ = 0;
    for (uint32_t t = 0; t < kTicks; t++) differ += peers[0]->host.digest_at.at(t) != peers[1]->host.digest_at.at(t);
    EXPECT_EQ(differ, 0u);
    for (auto &p : peers) {
      const Host &h = p->host;
      EXPECT_GE(count(h, "RB committed epoch="), 5) << "seat " << p->seat;
      EXPECT_GE(count(h, "initiator slot="), 2) << "seat " << p->seat;
      for (uint32_t t = 0; t < kTicks; t++) ASSERT_EQ(rnet_rb_driver_owed_correction(p->driver, t, nullptr), 0) << t;
      EXPECT_EQ(count(h, "FORK"), 0) << "seat " << p->seat;
      EXPECT_EQ(count(h, "RB correction LOST"), 0) << "seat " << p->seat;
      EXPECT_EQ(count(h, "RB tip NOT restored"), 0) << "seat " << p->seat;
      EXPECT_GT(rnet_rb_driver_rtt_estimate_ms(p->driver), 0u);
      EXPECT_GE(rnet_rb_driver_confirmed_through(p->driver), kTicks - 100);
    }
    unsetenv("P0_FORCE_MISPREDICT");
    unsetenv("P1_FORCE_MISPREDICT");
  }
}


// The desktop program keeps 40 snapshots, not 64. At 60 frames a second over
// a 40 ms link, with a delay of 2 (so inputs are predicted at once) and both
// seats' guesses corrupted now and then, every correction must still be made
// while a snapshot reaches it: a follower that finds a wrong guess past the
// span it holds the tip for owes it, and an episode that waits for a POST
// gives way early enough for that correction to open after the cool-down.
TEST_F(Episode, CorrectionsStayWithinAFortyTickRingAtShortDelay) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    SetUp();
    bus = Bus{};
    setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
    two_at_delay_two("23", "29");
    frame_ms = 16;
    std::mt19937 rng(seed);
    bus.drop = [&rng](int, int, const Msg &m) { return m.kind != Msg::Input && rng() % 100 < 5; };
    bus.latency = [&rng](int, int, const Msg &) { return uint32_t(30 + rng() % 21); };
    start_all();
    ASSERT_TRUE(run_until(3000, 200000));
    bus.drop = nullptr;
    bus.latency = nullptr;
    frame_ms = 0;
    expect_same_state();
    for (auto &p : peers) {
      const Host &h = p->host;
      EXPECT_GE(count(h, "RB committed epoch="), 20) << "seat " << p->seat;
      EXPECT_EQ(count(h, "RB correction LOST"), 0) << "seat " << p->seat;
      EXPECT_EQ(count(h, "FORK"), 0) << "seat " << p->seat;
      EXPECT_EQ(rnet_rb_driver_desync_count(p->driver), 0u) << "seat " << p->seat;
    }
    unsetenv("P0_FORCE_MISPREDICT");
    unsetenv("P1_FORCE_MISPREDICT");
    unsetenv("RBE_RB_PREDICT_AT_ONCE");
  }
}
// A program on a loaded machine runs its frames slowly and unevenly: 8 to
// 108 ms apart, and now and then a stall of up to a third of a second, each
// peer on its own. Over a 40 ms link with 20 ms of jitter, at a delay of 2,
// with both seats' guesses corrupted every 50 rows and a 40-tick ring, every
// correction must still be made: episodes time out and abort, follows are
// refused and widened, and no peer loads a state that still carries a guess
// or loses a correction to the ring. (These seeds forked within 600 ticks.)
TEST_F(Episode, CorrectionsSurviveASlowAndUnevenFrameRate) {
  for (uint32_t seed : {2u, 3u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    SetUp();
    bus = Bus{};
    two_at_delay_two("50", "50");
    std::mt19937 rng(seed);
    bus.drop = [&rng](int, int, const Msg &m) { return m.kind != Msg::Input && rng() % 100 < 5; };
    bus.latency = [&rng](int, int, const Msg &) { return uint32_t(40 + int(rng() % 41) - 20); };
    start_all();
    std::mt19937 pace(seed * 7919);
    uint32_t next[2] = {0, 0};
    for (uint32_t i = 0; i < 200000; i++) {
      if (rnet_rb_driver_sim_tick(peers[0]->driver) >= 600 && rnet_rb_driver_sim_tick(peers[1]->driver) >= 600) break;
      bus.clock += 1;
      bus.pump();
      for (uint32_t k = 0; k < 2; k++) {
        Peer &p = *peers[k];
        if (bus.clock < next[k]) continue;
        const int r = rnet_rb_driver_poll_admit(p.driver);
        const uint32_t frame = pace() % 100 < 5 ? 30 + pace() % 300 : 8 + pace() % 100;
        if (r == 1) next[k] = bus.clock + frame;
        if (r == 1 || r == 2) {
          p.host.run();
          rnet_rb_driver_finish_frame(p.driver, 0, 0);
        }
      }
    }
    for (auto &p : peers) ASSERT_GE(rnet_rb_driver_sim_tick(p->driver), 600u) << "seat " << p->seat;
    bus.drop = nullptr;
    bus.latency = nullptr;
    expect_no_fork();
    expect_same_state();
    unsetenv("P0_FORCE_MISPREDICT");
    unsetenv("P1_FORCE_MISPREDICT");
  }
}

// Both peers find a mispredict in the same moment and both open: seat 0's
// episode survives on both sides, seat 1 clears its own silently and follows.
TEST_F(Episode, SimultaneousInitiatorsTheLowerSeatWins) {
  make(2);
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      return uint16_t(wire < 29 ? 0x0001 << seat : 0x0800 >> seat);
    };
  start_all();
  ASSERT_TRUE(run_until(22));
  bus.hold[{1, 0}] = true;
  bus.hold[{0, 1}] = true;
  steps(300);
  // Control messages take 5 ms, so neither BEGIN arrives before the other peer opened its own.
  bus.latency = [](int, int, const Msg &m) { return m.kind == Msg::Input ? 0u : 5u; };
  bus.release(1, 0);
  bus.release(0, 1);
  steps(2);
  EXPECT_TRUE(peers[0]->host.has("rbe: RESIM episode #1 initiator slot=1 mismatch=29"));
  EXPECT_TRUE(peers[1]->host.has("rbe: RESIM episode #1 initiator slot=0 mismatch=29"));
  steps(400);
  const Host &h0 = peers[0]->host, &h1 = peers[1]->host;
  EXPECT_TRUE(h0.has("test_rb: RB follow refused epoch=9 — busy in "));
  EXPECT_TRUE(h0.has(" (ours epoch=8); NACK at frontier="));
  EXPECT_TRUE(h1.has("rbe: RESIM episode #2 follower slot=1 mismatch=29"));
  EXPECT_TRUE(h0.has("test_rb: RB committed epoch=8 "));
  EXPECT_TRUE(h1.has("test_rb: RB committed epoch=8 "));
  EXPECT_FALSE(h0.has("RB committed epoch=9"));
  EXPECT_FALSE(h1.has("RB committed epoch=9"));
  EXPECT_FALSE(h1.has("RB abort epoch=9"));  // cleared silently: no ABORT for the yielded episode
  bus.latency = nullptr;
  expect_same_state();
}

// Each way a follower refuses a BEGIN: the NACK it sends (or does not), with
// the fields the initiator needs, and the repeat answered with the same NACK.
TEST_F(Episode, EachRefusalOfAFollowAndItsNack) {
  make(2);
  start_all();
  ASSERT_TRUE(run_until(200));
  watch(1, 0);
  Peer &f = *peers[1];
  const uint32_t sim = rnet_rb_driver_sim_tick(f.driver);
  struct Case {
    const char *name;
    uint32_t epoch, mismatch, load, target;
    const char *line;
    bool nack;
  } cases[] = {
      {"no snapshot at the load tick", 800, 20, 20, 25, "RB follow refused epoch=800 span=20..25 — no snapshot at load tick",
       true},
      {"no local row for the span", 808, sim - 2, sim - 2, sim + 30, "RB follow refused epoch=808 span=",
       true},
      {"no mismatch tick", 816, 0, sim - 2, sim - 1, "RB follow refused epoch=816 — BEGIN carried no mismatch tick",
       false},
      {"older than the newest from its seat", 792, sim - 2, sim - 2, sim - 1,
       "RB follow refused epoch=792 — it arrived after a newer BEGIN from seat 0; NACK at frontier=", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    inject_begin(0, 1, c.epoch, c.mismatch, c.load, c.target, 1);
    step();
    EXPECT_TRUE(f.host.has(c.line));
    const auto nacks = nacks_seen();
    if (!c.nack) {
      EXPECT_TRUE(nacks.empty());
      continue;
    }
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].epoch, c.epoch);
    EXPECT_EQ(nacks[0].tick, c.mismatch);
    EXPECT_EQ(nacks[0].load, c.load);
    EXPECT_EQ(nacks[0].slot, 1);
    // The same BEGIN again: the same NACK again, nothing else.
    seen.clear();
    inject_begin(0, 1, c.epoch, c.mismatch, c.load, c.target, 1);
    step();
    const auto again = nacks_seen();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].target, nacks[0].target);
  }
  EXPECT_TRUE(f.host.has(" — no local row at tick="));

  // A load tick ahead of the follower: deferred, then refused after half the episode time-out.
  seen.clear();
  const uint32_t ahead = rnet_rb_driver_sim_tick(f.driver) + 100000;
  inject_begin(0, 1, 824, ahead, ahead, ahead + 2, 1);
  step();
  EXPECT_TRUE(f.host.has("RB follow deferred epoch=824 span="));
  steps(990);
  EXPECT_TRUE(nacks_seen().empty());
  steps(20);
  EXPECT_TRUE(f.host.has(" — no snapshot at load tick: our sim="));
  EXPECT_TRUE(f.host.has(" did not reach it within 1000 ms; NACK at frontier="));
  ASSERT_EQ(nacks_seen().size(), 1u);
  EXPECT_EQ(nacks_seen()[0].epoch, 824u);
}

// A follower that cannot follow sends a NACK, and the initiator's episode ends
// with class 0 "peer NACK" wherever it is.
TEST_F(Episode, APeerNackAbortsTheInitiatorsEpisode) {
  make(2);
  peers[1]->host.set_depth(4);  // seat 1 keeps only its last four snapshots
  one_mispredict();
  bus.latency = [](int, int, const Msg &m) { return m.kind == Msg::Post ? 50u : 0u; };  // seat 1's answer comes first
  bus.release(1, 0);
  steps(30);
  EXPECT_TRUE(peers[1]->host.has("RB follow refused epoch=8 span=30.."));
  EXPECT_TRUE(peers[1]->host.has(" — no snapshot at load tick (ring oldest="));
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB abort epoch=8 load=30 target="));
  EXPECT_TRUE(peers[0]->host.has(" class=0 — peer NACK\n"));
}

// RB_SEAL_ROWS, RB_BASELINE and RB_POST that overtake their BEGIN are held and
// used once the follow opens; a full early buffer drops its oldest chunk.
TEST_F(Episode, EarlyMessagesAreHeldAndUsed) {
  make(2);
  one_mispredict();
  bus.latency = [](int, int, const Msg &m) {
    return m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncBegin ? 30u : 0u;
  };
  bus.release(1, 0);
  steps(60);
  const Host &h1 = peers[1]->host;
  EXPECT_TRUE(h1.has("test_rb: RB BASELINE epoch=8 arrived before its BEGIN — held for it\n"));
  EXPECT_TRUE(h1.has("test_rb: RB POST epoch=8 arrived before its BEGIN — held for it\n"));
  EXPECT_TRUE(h1.has("test_rb: RB POST epoch=8 taken from the early buffer\n"));
  EXPECT_TRUE(h1.has("test_rb: RB BASELINE epoch=8 taken from the early buffer\n"));
  EXPECT_TRUE(h1.has("test_rb: RB SEAL_ROWS epoch=8: 1 chunk(s) taken from the early buffer\n"));
  EXPECT_TRUE(h1.has("test_rb: RB committed epoch=8 "));
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB committed epoch=8 "));

  // Seventeen chunks of future episodes: the first is dropped for the last.
  for (uint32_t i = 0; i < 17; i++) {
    Msg m{Msg::SealRows};
    m.from = 0;
    m.chunk.epoch = 8 * (100 + i);
    m.chunk.load = 5;
    m.chunk.target = 6;
    m.chunk.seat = 0;
    m.chunk.count = 2;
    peers[1]->session.seal_q.push_back(m);
  }
  step();
  EXPECT_TRUE(h1.has("test_rb: RB SEAL_ROWS epoch=928 held early, but the buffer is full (16 chunks) — the oldest "
                     "(epoch=800) is dropped\n"));
  // An early message for an epoch not in the future is not held.
  EXPECT_EQ(count(h1, "RB POST epoch=8 arrived before"), 1);
  expect_same_state();
}

// A mispredict just past a committed episode's target extends it while it
// holds the tip, at most four times; the fifth is refused.
TEST_F(Episode, TipExtendAtMostFourTimes) {
  make(2);
  setenv("P0_TIP_RUNWAY", "32", 1);
  setenv("P1_TIP_RUNWAY", "32", 1);
  // Seat 1 presses something new every tick, so every guess of seat 0 is wrong.
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      return seat == 1 ? uint16_t((wire * 0x35) & 0x0FFF) : uint16_t{0x0010};
    };
  // COMMITs are lost, so both hold the tip for the whole runway.
  bus.drop = [](int, int, const Msg &m) { return m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncCommit; };
  start_all();
  ASSERT_TRUE(run_until(20));
  // Six times: seat 0 runs a few ticks on guesses, then sees they were wrong.
  for (int i = 0; i < 6; i++) {
    bus.hold[{1, 0}] = true;
    steps(30);
    bus.release(1, 0);
    steps(6);
  }
  const Host &h0 = peers[0]->host, &h1 = peers[1]->host;
  EXPECT_EQ(count(h0, "rbe: RESIM episode #1 initiator"), 1);
  EXPECT_TRUE(h0.has(" (#1, local)\n"));
  EXPECT_TRUE(h0.has(" (#4, local)\n"));
  EXPECT_FALSE(h0.has(" (#5, "));
  EXPECT_TRUE(h0.has(" — 4 already spent on this episode; let it commit so a fresh one covers it\n"));
  EXPECT_TRUE(h1.has(" (#1, from peer)\n"));
  EXPECT_TRUE(h1.has(" (#4, from peer)\n"));
  EXPECT_TRUE(h0.has(" — tip-extend (local)\n"));
  EXPECT_EQ(count(h0, "FORK"), 0);
  bus.drop = nullptr;
  expect_same_state();
  unsetenv("P0_TIP_RUNWAY");
  unsetenv("P1_TIP_RUNWAY");
}

// A tip-extend's seal rows can overtake its notice. The wider rows alone
// must move the follower back to sealing and replaying the wider span, as the
// notice would: a follower that only widened its core's span stayed in
// tip-hold and sent the old target's digest under the new target (a POST fork).
TEST_F(Episode, TipExtendRowsThatOvertakeTheNoticeStillReplayTheWiderSpan) {
  make(2);
  setenv("P0_TIP_RUNWAY", "32", 1);
  setenv("P1_TIP_RUNWAY", "32", 1);
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      return seat == 1 ? uint16_t((wire * 0x35) & 0x0FFF) : uint16_t{0x0010};
    };
  // COMMITs are lost, so both hold the tip for the whole runway; seat 0's
  // tip-extend notices take 20 ms, the rest is instant.
  bus.drop = [](int, int, const Msg &m) { return m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncCommit; };
  bus.latency = [](int from, int, const Msg &m) -> uint32_t {
    return from == 0 && m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncBegin && (m.sync.flags & 2) ? 20 : 0;
  };
  start_all();
  ASSERT_TRUE(run_until(20));
  for (int i = 0; i < 6; i++) {
    bus.hold[{1, 0}] = true;
    steps(30);
    bus.release(1, 0);
    steps(6);
  }
  const Host &h0 = peers[0]->host, &h1 = peers[1]->host;
  for (const char *n : {"#1", "#4"}) {
    EXPECT_TRUE(h0.has(std::string(" (") + n + ", local)\n")) << n;
    EXPECT_TRUE(h1.has(std::string(" (") + n + ", from peer)\n")) << n;
  }
  EXPECT_EQ(count(h1, " — tip-extend (from peer)\n"), 4);
  EXPECT_EQ(count(h0, "FORK"), 0);
  EXPECT_EQ(count(h1, "FORK"), 0);
  bus.drop = nullptr;
  bus.latency = nullptr;
  expect_same_state();
  for (auto &p : peers) EXPECT_EQ(rnet_rb_driver_desync_count(p->driver), 0u) << "seat " << p->seat;
  unsetenv("P0_TIP_RUNWAY");
  unsetenv("P1_TIP_RUNWAY");
}

// A seat that runs behind has sent no input past its own tip. A correction
// found by a seat far ahead ends its span at the last tick the slow seat's
// input reached, so the slow seat can seal its rows and follow; a span to the
// fast seat's tip was refused again and again until the correction was lost.
TEST_F(Episode, ASpanEndsWhereTheSlowSeatsInputReached) {
  make(2);
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      if (seat == 1) return uint16_t(wire < 30 ? 0x0001 : 0x0800);
      return uint16_t{0x0010};
    };
  peers[1]->delay = peers[1]->session.delay = 1;  // seat 1 sends its input one tick ahead
  bus.latency = [](int from, int, const Msg &m) { return from == 1 && m.kind == Msg::Input ? 30u : 0u; };
  start_all();
  ASSERT_TRUE(run_until(24));
  // Seat 1 runs one tick in every 40 ms while seat 0 polls every millisecond,
  // so seat 0 runs on guesses as far ahead as it may.
  for (uint32_t i = 0; i < 4000; i++) {
    bus.clock += 1;
    bus.pump();
    for (auto &p : peers) {
      if (p->seat == 1 && bus.clock % 40 != 0) continue;
      const int r = rnet_rb_driver_poll_admit(p->driver);
      if (r == 1 || r == 2) {
        p->host.run();
        rnet_rb_driver_finish_frame(p->driver, 0, 0);
      }
    }
  }
  const Host &h0 = peers[0]->host, &h1 = peers[1]->host;
  EXPECT_TRUE(h0.has("rbe: RESIM episode #1 initiator slot=1 mismatch=30 load=30 "));
  EXPECT_TRUE(h0.has("test_rb: RB committed epoch=8 span=30.."));
  EXPECT_EQ(count(h1, "— no local row at tick="), 0);
  EXPECT_EQ(count(h0, "RB correction LOST"), 0);
  EXPECT_EQ(rnet_rb_driver_owed_correction(peers[0]->driver, 30, nullptr), 0);
  expect_same_state();
}

// A follower's state at the load tick may carry a guess that is already
// known wrong: the owner's row came in the same batch as the BEGIN, and the
// late-input scan that would correct it runs after the BEGIN was taken. Both
// seats are cut off from each other, so each runs on guesses: seat 0 changes
// its buttons at tick 24, seat 1 at tick 26. Seat 1's row reaches seat 0
// first, which opens its correction at 26; then seat 0's rows (24 among them)
// and its BEGIN reach seat 1 together. Seat 1 must not load 26 on its wrong
// 24: it waits for its scan, refuses at the frontier before 24, and seat 0
// opens one span from 24 that covers both.
TEST_F(Episode, AFollowerWithAWrongGuessBeforeTheLoadTickRefusesAtItsFrontier) {
  start_two([](int seat, uint32_t wire) {
    if (seat == 0) return uint16_t(wire < 24 ? 0x0001 : 0x0800);
    return uint16_t(wire < 26 ? 0x0010 : 0x0400);
  });
  ASSERT_TRUE(run_until(20));
  bus.hold[{0, 1}] = true;
  bus.hold[{1, 0}] = true;
  steps(300);
  for (auto &p : peers) ASSERT_GE(rnet_rb_driver_sim_tick(p->driver), 28u) << "seat " << p->seat;
  bus.release(1, 0);
  steps(30);
  const Host &h0 = peers[0]->host, &h1 = peers[1]->host;
  ASSERT_TRUE(h0.has("rbe: RESIM episode #1 initiator slot=1 mismatch=26 load=26 "));
  bus.release(0, 1);
  steps(600);
  EXPECT_TRUE(h1.has("test_rb: RB follow deferred epoch=8 span=26.."));
  EXPECT_TRUE(h1.has("test_rb: RB follow refused epoch=8 span=26.."));
  EXPECT_TRUE(h1.has(" — we owe a correction at tick=24 slot=0 before it; NACK at frontier=23\n"));
  EXPECT_TRUE(h0.has("test_rb: RB episode widened to the peer's frontier=23 after its NACK\n"));
  EXPECT_TRUE(h0.has("test_rb: RB committed epoch=16 span=24.."));
  EXPECT_TRUE(h1.has("test_rb: RB committed epoch=16 span=24.."));
  expect_no_fork();
  expect_same_state();
}

// Sealing a span takes the owner's row in place of a guess that it has
// overtaken, and the history keeps that row. When the episode then ends
// without its replay, the state still carries the guess: the correction stays
// owed, or the late-input scan, which finds no guess in the history any more,
// never makes it, and the next correction loads a state that still carries
// the guess. Seat 1 runs on guesses of seat 0, which changes its buttons at
// tick 24; seat 0's rows up to 26 and a BEGIN for 24..28 reach seat 1
// together, and the episode is aborted while seat 1 waits for its seal rows.
// The abort's cool-down lasts 30 ticks: a ring of 64 still reaches 24 after
// it, one of 32 does not, so there the correction opens before the cool-down
// ends, while both peers' rings (seat 0 runs up to the delay and the
// prediction depth ahead) still hold its tick.
TEST_F(Episode, AGuessSealedAsItsOwnersRowStaysOwedWhenTheEpisodeEndsUnreplayed) {
  struct Case {
    uint32_t depth;
    bool early;
  };
  for (const Case c : {Case{64, false}, Case{32, true}}) {
    SCOPED_TRACE("ring of " + std::to_string(c.depth));
    TearDown();
    SetUp();
    bus = Bus{};
    // Seat 0's rows from 27 on stay on their way, so seat 1 cannot replay the
    // span from the owner's rows alone and waits for seat 0's seal rows.
    std::deque<Msg> later;
    ASSERT_NO_FATAL_FAILURE(later = seat1_behind_seat0s_rows_from_27(c.depth));
    auto &held = bus.held[{0, 1}];
    const uint32_t epoch = 8 * 40;  // seat 0's, far above the ones it opens itself
    inject_begin(0, 1, epoch, 24, 24, 28, 0);
    step();
    const Host &h1 = peers[1]->host;
    ASSERT_TRUE(h1.has("rbe: RESIM episode #1 follower slot=0 mismatch=24 load=24 target=28 "));
    Msg abort{Msg::Sync};
    abort.from = 0;
    abort.sync = RNetRbSync{epoch, 1, 0, 0, 0, kRbSyncAbort, 0};
    peers[1]->session.sync_q.push_back(abort);
    steps(5);
    EXPECT_TRUE(h1.has("test_rb: RB episode dropped by peer epoch=320 load=24 target=28 class=1 (peer aborted)"));
    held.insert(held.begin(), later.begin(), later.end());
    bus.release(0, 1);
    steps(600);
    EXPECT_EQ(h1.has("test_rb: RB correction tick=24 slot=0 opens before the cool-down ends"), c.early);
    EXPECT_TRUE(h1.has("test_rb: RB correction retried tick=24 slot=0"));
    EXPECT_TRUE(h1.has("test_rb: RB committed epoch=9 span=24.."));
    expect_no_fork();
    expect_same_state();
  }
}

// A follower whose span reaches past the owner's rows it held when it sealed
// takes them into the seal as they come (a held input is never overwritten,
// so they are what the owner's seal rows carry) and replays, instead of
// waiting for the owner's seal rows, a round trip to the farthest guest at
// every correction. Seat 1 runs on guesses of seat 0, which changes its
// buttons at tick 24; seat 0's rows up to 26 and a BEGIN for 24..28 reach
// seat 1 together, its rows 27 and 28 a few milliseconds later, and its seal
// rows never: seat 1 replays 24..28 (five ticks) once 27 and 28 are there.
// Without the rows, it waits in the sealing stage.
TEST_F(Episode, AFollowerTakesTheOwnersRowsThatComeAfterItsBegin) {
  for (const bool rows_come : {true, false}) {
    SCOPED_TRACE(rows_come ? "rows come" : "rows stay away");
    TearDown();
    SetUp();
    bus = Bus{};
    std::deque<Msg> later;
    ASSERT_NO_FATAL_FAILURE(later = seat1_behind_seat0s_rows_from_27(64));
    auto &held = bus.held[{0, 1}];
    bus.drop = [](int from, int to, const Msg &m) { return from == 0 && to == 1 && m.kind == Msg::SealRows; };
    const uint64_t replayed = rnet_rb_driver_resim_ticks(peers[1]->driver);
    inject_begin(0, 1, 8 * 40, 24, 24, 28, 0);
    step();
    const Host &h1 = peers[1]->host;
    ASSERT_TRUE(h1.has("rbe: RESIM episode #1 follower slot=0 mismatch=24 load=24 target=28 "));
    steps(5);
    EXPECT_EQ(rnet_rb_driver_resim_ticks(peers[1]->driver), replayed);  // 27 and 28 are still guesses
    EXPECT_STREQ(rnet_rb_driver_stall_tag(peers[1]->driver), "episode");
    if (rows_come) {
      held.insert(held.begin(), later.begin(), later.end());
      bus.release(0, 1);
    }
    steps(5);
    if (rows_come) {
      EXPECT_GE(rnet_rb_driver_resim_ticks(peers[1]->driver), replayed + 5);
    } else {
      EXPECT_EQ(rnet_rb_driver_resim_ticks(peers[1]->driver), replayed);
      EXPECT_STREQ(rnet_rb_driver_stall_tag(peers[1]->driver), "episode");
    }
    bus.drop = nullptr;
  }
}

// A baseline fork at load tick K caps later loads below K and switches
// prediction off for the lockstep ticks; the cap ages out or a commit lifts it.
TEST_F(Episode, AForkSetsTheForkCapAndLockstep) {
  make(2);
  // The ticks below are those of a tip that waits for the exchange.
  setenv("P0_TIP_PLAYS_ON", "0", 1);
  setenv("P1_TIP_PLAYS_ON", "0", 1);
  setenv("P0_FORCE_FORK", "1", 1);
  setenv("P0_LOCKSTEP_TICKS", "40", 1);
  one_mispredict();
  bus.release(1, 0);
  steps(40);
  const Host &h0 = peers[0]->host;
  EXPECT_TRUE(h0.has("rbe: forced fork verdict at load=30 (digests actually agree)\n"));
  EXPECT_TRUE(h0.has("test_rb: RB fork cap — next load must be < 30\n"));
  EXPECT_TRUE(h0.has("test_rb: RB BASELINE FORK tick=30 partition=other local="));
  EXPECT_TRUE(h0.has("test_rb: RB lockstep for 40 ticks (through "));
  EXPECT_TRUE(h0.has(") — baseline fork\n"));
  EXPECT_TRUE(h0.has(" class=1 — baseline digest fork\n"));
  EXPECT_TRUE(peers[1]->host.has("test_rb: RB episode dropped by peer epoch=8 load=30 target="));
  uint32_t tick = 0;
  const char *kind = nullptr;
  ASSERT_EQ(rnet_rb_driver_last_fork(peers[0]->driver, &tick, &kind), 1);
  EXPECT_EQ(tick, 30u);
  EXPECT_STREQ(kind, "other");
  // A later mispredict (seat 1 changes again at wire 78) must load below the cap.
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      if (seat == 1) return uint16_t(wire < 30 ? 0x0001 : wire < 78 ? 0x0800 : 0x0400);
      return uint16_t{0x0010};
    };
  ASSERT_TRUE(run_until(72));
  EXPECT_TRUE(h0.has("test_rb: RB lockstep released at 71 — predicting again\n"));
  bus.hold[{1, 0}] = true;
  steps(300);
  bus.release(1, 0);
  steps(40);
  EXPECT_TRUE(h0.has("rbe: RESIM episode #2 initiator slot=1 mismatch=78 load=29 "));
  EXPECT_TRUE(h0.has("test_rb: RB fork cap — next load must be < 29\n"));
  unsetenv("P0_FORCE_FORK");
  unsetenv("P0_LOCKSTEP_TICKS");
}

// Over a 40 ms link each way (frames of 16 ms), a correction's seal rows,
// baselines and POSTs take a round trip or two. Where the tip plays on, live
// ticks run while the POSTs travel and the peers still end on one state;
// with TIP_PLAYS_ON=0 the tip waits for them ("episode").
TEST_F(Episode, TheTipPlaysOnWhileACorrectionIsVerified) {
  for (const bool plays_on : {true, false}) {
    SCOPED_TRACE(plays_on ? "the tip plays on" : "the tip waits");
    TearDown();
    SetUp();
    bus = Bus{};
    frame_ms = 16;
    make(2);
    if (!plays_on) {
      setenv("P0_TIP_PLAYS_ON", "0", 1);
      setenv("P1_TIP_PLAYS_ON", "0", 1);
    }
    bus.latency = [](int, int, const Msg &) { return 40u; };
    one_mispredict(30, 4);  // a short cut: the guesses stay within the prediction depth
    bus.release(1, 0);
    auto verifying = [this] {
      char state[256];
      rnet_rb_driver_debug_state(peers[0]->driver, state, sizeof state);
      return std::string(state).find("stage=verifying") != std::string::npos;
    };
    // Live ticks run by polls that began and ended with the POSTs still out.
    uint32_t live_while_verifying = 0, waits = 0;
    for (int i = 0; i < 2000; i++) {
      const bool was = verifying();
      const uint32_t before = rnet_rb_driver_sim_tick(peers[0]->driver);
      step();
      if (was && verifying() && rnet_rb_driver_sim_tick(peers[0]->driver) > before) live_while_verifying++;
      const char *tag = rnet_rb_driver_stall_tag(peers[0]->driver);
      if (was && tag && std::string(tag) == "episode") waits++;
    }
    const Host &h0 = peers[0]->host;
    EXPECT_TRUE(h0.has("rbe: RESIM episode #1 initiator slot=1 mismatch=30 load=30 "));
    EXPECT_TRUE(h0.has("test_rb: RB committed epoch=8 "));
    if (plays_on) {
      EXPECT_GE(live_while_verifying, 3u);  // the POST's round trip is 80 ms, five frames
      EXPECT_EQ(waits, 0u);
    } else {
      EXPECT_EQ(live_while_verifying, 0u);
      EXPECT_GT(waits, 0u);
    }
    expect_same_state();
    unsetenv("P0_TIP_PLAYS_ON");
    unsetenv("P1_TIP_PLAYS_ON");
  }
}

// A POST lost after its sender committed (and stopped sending it) no longer
// leaves a tip that plays on waiting for the time-out: the sender's COMMIT
// says its POST matched.
TEST_F(Episode, APeersCommitStandsForItsLostPost) {
  make(2);
  bus.drop = [](int from, int to, const Msg &m) { return m.kind == Msg::Post && from == 1 && to == 0; };
  one_mispredict();
  bus.release(1, 0);
  steps(400);
  const Host &h0 = peers[0]->host;
  EXPECT_TRUE(h0.has("test_rb: RB committed epoch=8 "));
  EXPECT_FALSE(h0.has("timed out waiting for peer POST"));
  bus.drop = nullptr;
  expect_same_state();
}

// A replay that stops half way puts the live tip back.
TEST_F(Episode, AnAbortMidReplayRestoresTheTip) {
  make(2);
  one_mispredict(30, 5);  // seat 0 runs a few ticks past 30 on its guess
  ASSERT_GT(rnet_rb_driver_sim_tick(peers[0]->driver), 32u);
  peers[0]->host.fail_run_at = 32;
  const uint32_t before = peers[0]->host.digest();
  const uint32_t sim = rnet_rb_driver_sim_tick(peers[0]->driver);
  rnet_rb_driver_set_hold(peers[0]->driver, sim);  // no live tick after the abort, so the tip can be looked at
  bus.release(1, 0);
  steps(5);  // seat 1's sealed rows come in, and seat 0 replays
  const Host &h0 = peers[0]->host;
  EXPECT_TRUE(h0.has("host run_tick failed mid-replay at tick=32 (span 30.."));
  EXPECT_TRUE(h0.has("test_rb: RB tip restored after the episode ended mid-replay (tick " + std::to_string(sim) +
                     ") — the baseline load is undone\n"));
  EXPECT_EQ(h0.digest(), before);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), sim);
  EXPECT_FALSE(rnet_rb_driver_in_resim(peers[0]->driver));
  // After the cooldown the owed correction is retried and applied.
  peers[0]->host.fail_run_at = 0xFFFFFFFFu;
  rnet_rb_driver_clear_hold(peers[0]->driver);
  steps(500);
  EXPECT_TRUE(h0.has("test_rb: RB correction retried tick=30 slot=1"));
  expect_same_state();
}

// The drain waits for an open episode to finish, and opens no new one.
TEST_F(Episode, TheDrainWaitsForAnOpenEpisodeAndOpensNoNewOne) {
  make(2);
  one_mispredict();
  bus.latency = [](int, int, const Msg &m) { return m.kind == Msg::Input ? 0u : 20u; };
  bus.release(1, 0);
  step();
  ASSERT_TRUE(rnet_rb_driver_episode_active(peers[0]->driver));
  rnet_rb_driver_request_quiesce(peers[0]->driver);
  steps(10);
  EXPECT_EQ(rnet_rb_driver_quiesce_state(peers[0]->driver), 1);
  steps(2000);
  for (auto &p : peers) EXPECT_EQ(rnet_rb_driver_quiesce_state(p->driver), 2);
  const Host &h0 = peers[0]->host;
  EXPECT_TRUE(h0.has("test_rb: RB committed epoch=8 "));
  EXPECT_TRUE(h0.has("Opened here: 1 as initiator, 0 as follower;"));
  EXPECT_TRUE(peers[1]->host.has("Opened here: 0 as initiator, 1 as follower;"));
  EXPECT_TRUE(peers[1]->host.has("(requested at sim="));
  EXPECT_TRUE(peers[1]->host.has(": the peer is draining)"));
}

// A mispredict found while draining opens nothing and is counted.
TEST_F(Episode, NoEpisodeOpensWhileDraining) {
  make(2);
  one_mispredict();
  rnet_rb_driver_request_quiesce(peers[0]->driver);
  bus.release(1, 0);
  steps(5);
  EXPECT_TRUE(peers[0]->host.has(
      "test_rb: RB drain: correction not opened mismatch=30 slot=1 — draining, so no new episode opens (1 so far)\n"));
  EXPECT_FALSE(peers[0]->host.has("RESIM"));
}

// A digest disagreement no correction explains: with one remote seat it is
// only reported, once; with several it opens a repair episode, which heals it.
TEST_F(Episode, ChainRepairOnlyWithMoreThanOneRemoteSeat) {
  for (uint32_t seats : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(seats) + " seats");
    TearDown();
    SetUp();
    bus = Bus{};
    make(seats);
    frame_ms = 16;  // ticks as long as a console frame, so the settle time passes within the digest window
    // The last seat's machine goes wrong inside tick 50 (its snapshot of 50 is clean).
    Host &odd = peers[seats - 1]->host;
    odd.before_run = [](Host &h, uint32_t tick) {
      if (tick == 50) h.state[3] ^= 0x5A;
    };
    start_all();
    ASSERT_TRUE(run_until(60, 5000));
    steps(1500);
    const Host &h0 = peers[0]->host;
    if (seats == 2) {
      EXPECT_EQ(count(h0, "test_rb: RB chain stall tick=50 local="), 1);
      EXPECT_TRUE(h0.has("The confirmed watermark cannot advance past this tick. ADVISORY: not acted on.\n"));
      EXPECT_FALSE(h0.has("RB chain repair"));
      EXPECT_EQ(rnet_rb_driver_episode_count(peers[0]->driver), 0u);
      EXPECT_NE(h0.digest(), odd.digest());
    } else {
      EXPECT_TRUE(h0.has("test_rb: RB chain repair tick=50 local="));
      EXPECT_TRUE(h0.has(" seat=2 after "));
      EXPECT_FALSE(h0.has("RB chain stall"));
      expect_same_state();
    }
  }
}

// A follow waiting for its load tick: a lower seat's BEGIN supersedes it, a
// higher seat's is refused, a tip-extend widens it, its initiator's ABORT
// drops it; notices for episodes that are nowhere here are declined.
TEST_F(Episode, APendingFollowAndItsRivals) {
  make(3);
  start_all();
  ASSERT_TRUE(run_until(100));
  watch(2, 0);
  Peer &f = *peers[2];
  const uint32_t far = 100000;
  inject_begin(1, 2, 8 * 100 + 1, far, far, far + 3, 0);  // seat 1's epoch 801
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB follow deferred epoch=801 span=100000..100003 — our sim="));
  inject_begin(0, 2, 8 * 100, far + 1, far + 1, far + 4, 1);  // seat 0's epoch 800 wins
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB follow refused epoch=801 span=100000..100003 — superseded by epoch=800 before "
                         "we reached its load tick; NACK at frontier="));
  EXPECT_TRUE(f.host.has("test_rb: RB follow deferred epoch=800 span=100001..100004"));
  inject_begin(1, 2, 8 * 101 + 1, far, far, far + 3, 0);  // seat 1's next one waits behind seat 0's
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB follow refused epoch=809 — busy waiting to follow epoch=800 (its seat is lower); "
                         "NACK at frontier="));
  inject_begin(0, 2, 8 * 100, far + 1, far + 1, far + 9, 1, 2);  // tip-extend notice for the pending one
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB follow deferred epoch=800 tip-extended 100004→100009 while we wait for "
                         "load=100001\n"));
  inject_begin(0, 2, 8 * 150, 40, 40, 60, 1, 2);  // a notice for an episode that is not here
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB tip-extend declined epoch=1200 target=60 — we are idle\n"));
  // Seat 1 cannot announce an episode in seat 0's name.
  inject_begin(1, 2, 8 * 160, far, far, far + 1, 1);
  step();
  EXPECT_FALSE(f.host.has("epoch=1280"));
  Msg abort{Msg::Sync};
  abort.from = 0;
  abort.sync = RNetRbSync{800, 1, 0, 0, 1, kRbSyncAbort, 0};
  f.session.sync_q.push_back(abort);
  step();
  EXPECT_TRUE(f.host.has("test_rb: RB follow refused epoch=800 span=100001..100009 — its initiator aborted it (class "
                         "1) before we reached its load tick\n"));
  std::vector<uint32_t> nacked;
  for (const auto &n : nacks_seen()) nacked.push_back(n.epoch);
  EXPECT_EQ(nacked, (std::vector<uint32_t>{801, 809, 1200}));
}

// Three seats as over a hub: seat 0 hears seat 1's rows 400 ms late and seat
// 2's rows for wires 76 to 79 700 ms late; seat 1 changes its buttons at wire
// 80, seat 2 at wire 78.
// Seat 0 finds its guess of seat 1 at 80 wrong while its guess of seat 2 at
// 78 is still out: a correction opened then would load a state at 80 that
// still carries that guess, which the other seats (who had seat 2's row in
// time) do not have, a baseline fork and a second of lockstep after it. It
// waits for seat 2's row, and the correction that covers both starts at 78.
TEST_F(Episode, AnInitiatorWaitsForTheRowsBeforeItsLoadThatOtherSeatsAlreadyHave) {
  make_framed(3, 2);
  for (auto &p : peers) {
    p->host.keep_lines = true;
    p->session.script = [](int seat, uint32_t wire) {
      if (seat == 1) return uint16_t(wire < 80 ? 0x0010 : 0x0020);
      if (seat == 2) return uint16_t(wire < 78 ? 0x0100 : 0x0200);
      return uint16_t{0x0001};
    };
  }
  start_all();
  ASSERT_TRUE(run_until(40, 200000));
  bus.latency = [](int from, int to, const Msg &m) -> uint32_t {
    if (m.kind != Msg::Input || to != 0) return 0;
    if (from == 1) return 400;
    return m.sample.tick >= 76 && m.sample.tick < 80 ? 700 : 0;
  };
  ASSERT_TRUE(run_until(130, 200000));
  for (auto &p : peers) EXPECT_EQ(count(p->host, "BASELINE FORK"), 0) << "seat " << p->seat;
  EXPECT_GT(count(peers[0]->host, "mismatch=78 load=78"), 0);
  expect_same_state();
}
