// The admission scheduler against a fake binding: a scripted clock, round
// trip, flags and session; every "rbe:" line is captured and compared.
#include "net/rollback/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "net/rollback/rb_log.h"

namespace {

struct Fake {
  uint32_t clock = 10000;
  uint32_t rtt = 0;
  bool episode = false, tip_hold = false, lockstep = false, media = false, desync = false;
  bool gate = false;
  const char *gate_tag = nullptr;
  const char *lock_tag = nullptr;
  uint32_t episodes = 0;
  uint64_t replay = 0;
  int32_t delay = 3, prediction = 6, seat = 0, enabled = 1;
  int session_marker = 0;
  void *session = &session_marker;
  uint8_t committed = 3;
  bool accept = true;
  std::vector<int> requested;
  std::set<uint32_t> present;  // remote wires the session holds
  std::vector<std::string> lines;
};

Fake *g_fake = nullptr;

uint32_t f_now(void *u) { return static_cast<Fake *>(u)->clock; }
uint32_t f_rtt(void *u) { return static_cast<Fake *>(u)->rtt; }
bool f_episode(void *u) { return static_cast<Fake *>(u)->episode; }
bool f_tip(void *u) { return static_cast<Fake *>(u)->tip_hold; }
bool f_lock(void *u) { return static_cast<Fake *>(u)->lockstep; }
bool f_media(void *u) { return static_cast<Fake *>(u)->media; }
bool f_desync(void *u) { return static_cast<Fake *>(u)->desync; }
const char *f_lock_tag(void *u) { return static_cast<Fake *>(u)->lock_tag; }
bool f_gate(void *u, uint32_t, uint32_t, const char **tag) {
  auto *f = static_cast<Fake *>(u);
  *tag = f->gate_tag;
  return f->gate;
}
uint32_t f_episodes(void *u) { return static_cast<Fake *>(u)->episodes; }
uint64_t f_replay(void *u) { return static_cast<Fake *>(u)->replay; }

uint8_t s_committed(void *) { return g_fake->committed; }
int s_request(void *, int d) {
  g_fake->requested.push_back(d);
  return g_fake->accept ? 1 : 0;
}
void s_stats(void *, RNetRbSessionStats *out) { *out = RNetRbSessionStats{}; }
uint32_t s_age(void *, int, uint32_t) { return 0xFFFFFFFFu; }
int s_present(void *, int, uint32_t wire) { return g_fake->present.count(wire) ? 1 : 0; }

void capture(void *u, const char *line) { static_cast<Fake *>(u)->lines.emplace_back(line); }

const char *kSwitches[] = {"RBE_RB_ZERO_DELAY",      "RBE_RB_TIMESYNC",        "RBE_RB_AUTO_DELAY",
                           "RBE_RB_ADAPT_DELAY",     "RBE_RB_GAP1_INVENT",     "RBE_RB_GAP1_GRACE_MS",
                           "RBE_RB_INVENT_GRACE_MS", "RBE_CROSS_OS_PACING_DIAG",
                           "RBE_RB_PREDICT_AT_ONCE"};

class Sched : public ::testing::Test {
 protected:
  Fake f;

  void SetUp() override {
    for (const char *name : kSwitches) unsetenv(name);
    g_fake = &f;
    rnet_sched_process_reset();
    rnet_rb_log_set_sink(capture, &f);
    RNetRbSessionOps ops{};
    ops.committed_delay = s_committed;
    ops.request_delay_change = s_request;
    ops.get_stats = s_stats;
    ops.remote_arrival_age_ms = s_age;
    ops.remote_input_present = s_present;
    rnet_rb_session_ops_install(&ops);
    bind();
  }
  void TearDown() override {
    rnet_sched_bind(nullptr);
    rnet_rb_session_ops_install(nullptr);
    rnet_rb_log_set_sink(nullptr, nullptr);
    for (const char *name : kSwitches) unsetenv(name);
    rnet_sched_process_reset();
    g_fake = nullptr;
  }

  void bind(uint32_t sched_flag = 0) {
    RNetSchedBinding b{};
    b.session = &f.session;
    b.delay = &f.delay;
    b.prediction = &f.prediction;
    b.local_seat = &f.seat;
    b.sched_flag = sched_flag;
    b.enabled = &f.enabled;
    b.user = &f;
    b.now = f_now;
    b.round_trip = f_rtt;
    b.episode_active = f_episode;
    b.tip_holding = f_tip;
    b.lockstep = f_lock;
    b.media_hold = f_media;
    b.desync_hold = f_desync;
    b.pre_admit_hold = f_gate;
    b.episode_count = f_episodes;
    b.replay_ticks = f_replay;
    rnet_sched_bind(&b);
  }

  // The holds and graces a peer goes through before it invents, where it
  // does not predict at once.
  static void grace_ladder() { setenv("RBE_RB_PREDICT_AT_ONCE", "0", 1); }

  // The session's own measure of the link's round trip, in every stats record.
  static inline uint32_t link_rtt = 0;
  static RNetRbSessionStats stats(uint32_t sim, uint32_t tip) {
    RNetRbSessionStats st{};
    st.link_rtt_ms = link_rtt;
    st.sim_tick = sim;
    st.running = 1;
    st.remote_tip = tip;
    st.remote_lead = static_cast<int32_t>(tip - sim);
    return st;
  }

  int pre(uint32_t sim, uint32_t tip) {
    const RNetRbSessionStats st = stats(sim, tip);
    return rnet_sched_pre_admit(sim, sim, &st);
  }

  // One remote miss of seat 1 for wire == sim; returns the hold flag and the tag.
  std::pair<int, std::string> miss(uint32_t sim, uint32_t tip, int32_t p = -1) {
    const RNetRbSessionStats st = stats(sim, tip);
    char tag[80] = "junk";
    const int hold = rnet_sched_on_remote_miss(1, sim, sim, &st, p < 0 ? f.prediction : p, tag);
    return {hold, tag};
  }

  // Lines that start with the prefix.
  std::vector<std::string> lines(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const auto &l : f.lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  bool has(const std::string &line) const {
    return std::find(f.lines.begin(), f.lines.end(), line) != f.lines.end();
  }

  // A healthy remote tip: one tick arrives every 16 ms.
  void steady_ticks(uint32_t from, uint32_t to, int32_t lead) {
    for (uint32_t t = from; t <= to; t++) {
      f.clock += 16;
      pre(t, t + lead);
    }
  }
};

}  // namespace

TEST_F(Sched, ConsumptionModeAndWireMapping) {
  f.delay = 4;
  EXPECT_EQ(rnet_sched_real_delay_enabled(), 1);
  EXPECT_EQ(rnet_sched_wire_for_sim(100), 100u);
  EXPECT_TRUE(has("rbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is a "
                  "real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n"));
  EXPECT_EQ(lines("rbe: consumption").size(), 1u);  // announced once

  rnet_sched_process_reset();
  f.lines.clear();
  setenv("RBE_RB_ZERO_DELAY", "1", 1);
  bind();
  EXPECT_EQ(rnet_sched_real_delay_enabled(), 0);
  EXPECT_EQ(rnet_sched_wire_for_sim(100), 104u);
  f.delay = 300;
  EXPECT_EQ(rnet_sched_wire_for_sim(100), 355u);  // D kept within 0..255
  f.delay = -2;
  EXPECT_EQ(rnet_sched_wire_for_sim(100), 100u);
  EXPECT_EQ(lines("rbe: consumption ZERO-DELAY").size(), 1u);
}

// A committed 2 can only be a delay the player set by hand (the start's
// table never goes below 4): it is played as it stands, in either mode.
TEST_F(Sched, DelaySyncKeepsTheCommittedDelay) {
  struct Case {
    uint8_t committed;
    int32_t enabled;
    bool zero_delay;
    int32_t start, want;
  } cases[] = {
      {2, 1, false, 5, 2},  // rollback, real delay: the manual 2 stands
      {2, 0, false, 5, 2},  // rollback not enabled
      {2, 1, true, 5, 2},   // zero-delay mode
      {1, 1, false, 5, 5},  // below 2 changes nothing
      {0, 1, false, 5, 5},
      {7, 1, false, 5, 7},
  };
  for (const auto &c : cases) {
    rnet_sched_process_reset();
    if (c.zero_delay) setenv("RBE_RB_ZERO_DELAY", "1", 1);
    else unsetenv("RBE_RB_ZERO_DELAY");
    f.committed = c.committed;
    f.enabled = c.enabled;
    f.delay = c.start;
    bind();
    rnet_sched_sync_delay_from_session();
    EXPECT_EQ(f.delay, c.want) << int(c.committed) << " enabled=" << c.enabled << " zero=" << c.zero_delay;
  }
  unsetenv("RBE_RB_ZERO_DELAY");
  rnet_sched_process_reset();
  f.lines.clear();
  f.committed = 2;
  f.enabled = 1;
  f.delay = 4;
  bind();
  rnet_sched_sync_delay_from_session();
  rnet_sched_sync_delay_from_session();
  EXPECT_TRUE(lines("rbe: delay floor").empty());
  EXPECT_EQ(lines("rbe: delay committed"), std::vector<std::string>{"rbe: delay committed 4 → 2 (session)\n"});
}

TEST_F(Sched, BootTipWait) {
  grace_ladder();
  struct Case {
    int32_t delay;
    uint32_t tip;
    bool boot_wait;
  } cases[] = {{3, 3, true}, {3, 4, false}, {0, 2, true}, {0, 3, false}, {5, 5, true}, {5, 6, false}};
  for (const auto &c : cases) {
    f.delay = c.delay;
    bind();
    const auto [hold, tag] = miss(c.tip + 2, c.tip);
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(tag == "boot_tip_wait", c.boot_wait) << "D=" << c.delay << " tip=" << c.tip << " tag=" << tag;
  }
  f.lines.clear();
  f.delay = 3;
  bind();
  miss(5, 3);
  miss(5, 3);
  EXPECT_EQ(lines("rbe: boot tip wait"),
            std::vector<std::string>{"rbe: boot tip wait sim=5 wire=5 remote_tip=3 D=3 (no invent until peer past "
                                     "delay-prefix — rematch dig asymmetry)\n"});
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "boot_tip_wait");
}

TEST_F(Sched, PredictionCapFreezeAndExit) {
  f.prediction = 6;
  auto [hold, tag] = miss(17, 10);  // gap 7
  EXPECT_EQ(hold, 1);
  EXPECT_EQ(tag, "pcap_freeze");
  miss(17, 10);
  EXPECT_EQ(lines("rbe: pcap FREEZE enter"),
            std::vector<std::string>{"rbe: pcap FREEZE enter wire=17 remote=10 P=6 gap=7 D=3\n"});
  rnet_sched_post_admit(0);
  EXPECT_EQ(lines("rbe: pcap FREEZE exit"),
            std::vector<std::string>{"rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=1\n"});
  miss(18, 10);
  EXPECT_EQ(lines("rbe: pcap FREEZE enter").size(), 2u);
  rnet_sched_post_admit(0);
  EXPECT_TRUE(has("rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=2\n"));
  std::tie(hold, tag) = miss(16, 10);  // gap 6 = P: not capped
  EXPECT_NE(tag, "pcap_freeze");
  EXPECT_EQ(lines("rbe: admit stats").size(), 1u);  // at most every 5 s
}

TEST_F(Sched, AdaptiveBumpAfterThreeFreezesOnTheHost) {
  for (int seat : {1, 0}) {
    f.seat = seat;
    f.requested.clear();
    bind();
    for (int i = 0; i < 3; i++) {
      f.clock += 500;
      miss(20, 10);
      rnet_sched_post_admit(0);
    }
    if (seat == 0) {
      EXPECT_EQ(f.requested, std::vector<int>{4});
      EXPECT_TRUE(has("rbe: adaptive delay bump 3 → 4 (pcap freezes in window; P stays 6)\n"));
    } else {
      EXPECT_TRUE(f.requested.empty());
    }
  }
}

TEST_F(Sched, GapOneGraceAdaptive) {
  grace_ladder();
  // Real delay: wire is sim, so a gap-1 miss has a lead of -1 and reads as a
  // stale tip; it still gets the short grace (10 / 2 + 4 = 9 ms).
  f.rtt = 10;
  steady_ticks(1, 20, 4);
  f.clock += 1;
  auto [hold, tag] = miss(30, 29);
  EXPECT_EQ(hold, 1);
  EXPECT_EQ(tag, "gap1_grace");
  f.clock += 8;
  std::tie(hold, tag) = miss(30, 29);
  EXPECT_EQ(hold, 1);
  f.clock += 1;
  std::tie(hold, tag) = miss(30, 29);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(tag, "GAP1_LEGACY");
  EXPECT_TRUE(has("rbe: invent grace budget=9 ms (floor=8 rtt=12 rtt_raw=10 tick_ema=0 delay_ms=51 cap=9) slot=1 "
                  "wire=30\n"));
  EXPECT_TRUE(has("rbe: invent sim=30 wire=30 remote_tip=29 D=3 pred_depth=1 remote_lead=-1 reason=GAP1_LEGACY\n"));
  EXPECT_TRUE(has("rbe: gap1 invent ON (short grace then invent while remote_lead healthy)\n"));
  EXPECT_TRUE(has("rbe: gap1 invent grace: adaptive split (healthy/advancing tip waits a few ms; stale tip invents "
                  "now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n"));
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");

  // A measured round trip of 34 ms or more, or none at all, caps the grace at
  // 20 ms; without one the budget (1.5 x the synthetic 12 ms) is smaller still.
  for (auto [rtt, want] : {std::pair<uint32_t, uint32_t>{0, 18}, {40, 20}}) {
    f.rtt = rtt;
    uint32_t held = 0;
    const uint32_t wire = 40 + rtt;
    while (miss(wire, wire - 1).first) {
      f.clock += 1;
      held++;
    }
    EXPECT_EQ(held, want) << rtt;
  }
}

TEST_F(Sched, GapOneGraceHealthyAndStaleTipInZeroDelay) {
  setenv("RBE_RB_ZERO_DELAY", "1", 1);
  rnet_sched_process_reset();
  bind();
  f.rtt = 10;
  steady_ticks(1, 20, 4);  // the tip moves every 16 ms
  auto at = [&](uint32_t sim, uint32_t wire, uint32_t tip) {
    const RNetRbSessionStats st = stats(sim, tip);
    char tag[80];
    const int hold = rnet_sched_on_remote_miss(1, sim, wire, &st, 6, tag);
    return std::pair<int, std::string>(hold, tag);
  };
  // Wire is sim + D: a gap-1 miss has a lead of 2, and the tip moved 1 ms ago.
  f.clock += 1;
  EXPECT_EQ(at(30, 33, 32), (std::pair<int, std::string>(1, "gap1_grace")));
  f.clock += 9;
  EXPECT_EQ(at(30, 33, 32), (std::pair<int, std::string>(0, "GAP1_PHASE")));
  // The tip has not moved for 200 ms: stale, with the same grace.
  f.clock += 200;
  EXPECT_EQ(at(31, 34, 33), (std::pair<int, std::string>(1, "gap1_grace")));
  f.clock += 9;
  EXPECT_EQ(at(31, 34, 33), (std::pair<int, std::string>(0, "GAP1_LEGACY")));
  // While a media hold applies either invents at once.
  f.media = true;
  EXPECT_EQ(at(32, 35, 34), (std::pair<int, std::string>(0, "GAP1_LEGACY")));
  f.media = false;
  f.clock += 16;
  pre(40, 44);
  f.clock += 1;
  f.media = true;
  EXPECT_EQ(at(41, 44, 43), (std::pair<int, std::string>(0, "GAP1_PHASE")));
  // The first counted grace logged the statistics (then at most every 5 s).
  ASSERT_EQ(lines("rbe: admit stats").size(), 1u);
  EXPECT_NE(lines("rbe: admit stats")[0].find("gap1_grace=1 gap1_case_a=1 gap1_case_b=0"), std::string::npos)
      << lines("rbe: admit stats")[0];
}

TEST_F(Sched, GapOneGraceFlatCap) {
  grace_ladder();
  struct Case {
    const char *cap;
    uint32_t hold_ms;  // 0: invents at once
  } cases[] = {{"0", 0}, {"5", 5}, {"90", 18}};  // 90 is kept to 40; the budget is 18 ms then
  for (const auto &c : cases) {
    rnet_sched_process_reset();
    setenv("RBE_RB_GAP1_GRACE_MS", c.cap, 1);
    f.lines.clear();
    bind();
    steady_ticks(1, 10, 4);
    uint32_t held = 0;
    int hold = 1;
    std::string tag;
    while (true) {
      std::tie(hold, tag) = miss(20, 19);
      if (!hold) break;
      EXPECT_EQ(tag, "gap1_grace");
      f.clock += 1;
      held++;
      ASSERT_LT(held, 100u);
    }
    EXPECT_EQ(tag, "GAP1_LEGACY") << c.cap;
    EXPECT_EQ(held, c.hold_ms ? c.hold_ms : 0) << c.cap;
    const int shown = std::min(std::atoi(c.cap), 40);
    EXPECT_TRUE(has("rbe: gap1 invent grace cap=" + std::to_string(shown) +
                    " ms (RBE_RB_GAP1_GRACE_MS override; adaptive split disabled)\n"))
        << c.cap;
  }
}

TEST_F(Sched, GapOneShrinkAfterTenExpiriesWithATrustedRoundTrip) {
  grace_ladder();
  setenv("RBE_RB_GAP1_GRACE_MS", "20", 1);
  f.rtt = 30;  // budget min(45, 25, 80, 20) = 20 ms
  auto wait_of = [&](uint32_t wire) {
    uint32_t held = 0;
    while (miss(wire, wire - 1).first) {
      f.clock += 1;
      held++;
    }
    return held;
  };
  for (uint32_t w = 100; w < 110; w++) EXPECT_EQ(wait_of(w), 20u) << w;
  EXPECT_EQ(lines("rbe: gap1 invent grace SHRINK"),
            std::vector<std::string>{"rbe: gap1 invent grace SHRINK 6ms for 1000ms (stall expired into invent "
                                     "repeatedly; trusted RTT only)\n"});
  EXPECT_EQ(wait_of(110), 6u);
  f.clock += 1000;
  EXPECT_EQ(wait_of(111), 20u);
}

TEST_F(Sched, DepthAndRunwayWaits) {
  grace_ladder();
  struct Case {
    uint32_t rtt;
    uint32_t want_depth_wait;
  } cases[] = {{0, 40}, {3, 40}, {25, 40}, {60, 60}};
  for (const auto &c : cases) {
    rnet_sched_process_reset();
    f.rtt = c.rtt;
    bind();
    const uint32_t wire = 50 + c.rtt;  // a new wire each case
    uint32_t t0 = f.clock;
    auto [hold, tag] = miss(wire, wire - 2);  // gap 2
    EXPECT_EQ(tag, "depth_stale_wait");
    f.clock = t0 + c.want_depth_wait - 1;
    std::tie(hold, tag) = miss(wire, wire - 2);
    EXPECT_EQ(tag, "depth_stale_wait") << c.rtt;
    f.clock = t0 + c.want_depth_wait;
    std::tie(hold, tag) = miss(wire, wire - 2);
    EXPECT_EQ(tag, "runway_grace") << c.rtt;  // the grace starts now
    f.clock += 12;  // the runway grace is capped at 12 ms
    std::tie(hold, tag) = miss(wire, wire - 2);
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(tag, "RUNWAY_EMPTY") << c.rtt;
  }
}

TEST_F(Sched, AHoleBelowTheRemoteTipIsReported) {
  grace_ladder();
  f.present = {43, 44, 45};
  steady_ticks(1, 5, 4);
  auto [hold, tag] = miss(40, 45);  // lead 5, input 40..42 missing
  EXPECT_EQ(hold, 1);
  EXPECT_EQ(tag, "wire_hole");
  EXPECT_EQ(lines("rbe: WIRE_HOLE"),
            std::vector<std::string>{"rbe: WIRE_HOLE slot=1 sim=40 need=40 tip=45 hole_end=42 hole_span=3 "
                                     "first_present=43 lead=5 red_win_lo≈42 need_in_red_win=0 stall=runway_grace "
                                     "(tip-window retransmit may no longer cover need)\n"});
  miss(40, 45);
  EXPECT_EQ(lines("rbe: WIRE_HOLE").size(), 1u);  // once a second unless need or tip changes
}

TEST_F(Sched, LockstepTags) {
  struct Case {
    bool with_op;
    const char *op_text;
    bool media, desync;
    const char *want;
  } cases[] = {
      {true, "replay_gate", false, false, "replay_gate"},
      {true, "", true, false, "lockstep_no_invent"},
      {true, nullptr, true, false, "lockstep_no_invent"},
      {false, nullptr, true, true, "media"},
      {false, nullptr, false, true, "desync_hold"},
      {false, nullptr, false, false, "lockstep_no_invent"},
  };
  for (const auto &c : cases) {
    f.lockstep = true;
    f.media = c.media;
    f.desync = c.desync;
    f.lock_tag = c.op_text;
    RNetSchedBinding b{};
    b.session = &f.session;
    b.delay = &f.delay;
    b.prediction = &f.prediction;
    b.user = &f;
    b.now = f_now;
    b.lockstep = f_lock;
    b.media_hold = f_media;
    b.desync_hold = f_desync;
    if (c.with_op) b.lockstep_tag = f_lock_tag;
    rnet_sched_bind(&b);
    const auto [hold, tag] = miss(30, 29);
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(tag, c.want);
  }
}

TEST_F(Sched, PreAdmitGateHolds) {
  f.gate = true;
  f.gate_tag = "modset_wait";
  EXPECT_EQ(pre(1, 5), 1);
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "modset_wait");
  f.gate_tag = "";
  EXPECT_EQ(pre(1, 5), 1);
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "pre_admit_hold");
  f.gate = false;
  EXPECT_EQ(pre(1, 5), 0);
  EXPECT_EQ(rnet_sched_pre_admit(1, 1, nullptr), 0);
}

TEST_F(Sched, InventionGraceShutsDownAfterFifteenExpiries) {
  grace_ladder();
  setenv("RBE_RB_GAP1_INVENT", "0", 1);  // lead below 1 goes straight to the runway grace
  auto run_wire = [&](uint32_t wire) {
    uint32_t held = 0;
    while (miss(wire, wire - 1).first) {  // gap 1, lead -1
      f.clock += 1;
      held++;
    }
    f.clock += 4;
    return held;
  };
  for (uint32_t w = 100; w < 115; w++) EXPECT_EQ(run_wire(w), 12u) << w;
  EXPECT_EQ(lines("rbe: invent grace OFF"),
            std::vector<std::string>{"rbe: invent grace OFF 5s (remote input consistently later than 12 ms)\n"});
  EXPECT_EQ(run_wire(115), 0u);  // no grace while it is off
  f.clock += 5000;
  EXPECT_EQ(run_wire(116), 12u);
  EXPECT_TRUE(has("rbe: gap1 invent OFF (short grace then invent while remote_lead healthy; RBE_RB_GAP1_INVENT=0)\n"));
}

TEST_F(Sched, AWaitThatDidNotExpireRestartsTheExpiryStreak) {
  setenv("RBE_RB_GAP1_INVENT", "0", 1);
  for (uint32_t w = 100; w < 130; w++) {
    while (miss(w, w - 1).first) f.clock += 1;
    if (w % 10 == 0) {  // every tenth wire the input arrives during the grace
      miss(w + 1000, w + 999);
      rnet_sched_note_remote_hit(1, w, w);
    }
    f.clock += 4;
  }
  EXPECT_TRUE(lines("rbe: invent grace OFF").empty());
}

TEST_F(Sched, GraceFloorZeroKeepsTheOtherWaits) {
  grace_ladder();
  setenv("RBE_RB_INVENT_GRACE_MS", "0", 1);
  EXPECT_EQ(miss(5, 3).second, "boot_tip_wait");
  EXPECT_EQ(miss(20, 10).second, "pcap_freeze");
  EXPECT_EQ(miss(40, 38).second, "depth_stale_wait");
  f.clock += 40;
  EXPECT_EQ(miss(40, 38).second, "RUNWAY_EMPTY");  // no runway grace
  EXPECT_EQ(miss(60, 59).second, "GAP1_LEGACY");   // no gap-1 grace: at once
  EXPECT_TRUE(has("rbe: invent grace floor=0 ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — "
                  "actual per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; "
                  "gap=1 uses a short cap)\n"));
  rnet_sched_note_episode_boundary();
  EXPECT_EQ(miss(70, 68).second, "cushion_rebuild");
  unsetenv("RBE_RB_GAP1_INVENT");
  rnet_sched_process_reset();
  setenv("RBE_RB_INVENT_GRACE_MS", "0", 1);
  setenv("RBE_RB_GAP1_INVENT", "0", 1);
  bind();
  EXPECT_EQ(miss(80, 81).second, "wire_hole");  // tip_stale_wait over a hole
  EXPECT_EQ(lines("rbe: WIRE_HOLE").back().find("stall=tip_stale_wait") != std::string::npos, true);
}

TEST_F(Sched, TimeSyncDebtFromMispredicts) {
  steady_ticks(1, 30, 2);  // the tick average settles at 16 ms
  rnet_sched_note_mispredict(2);   // 1.25 x 16 = 20 ms
  f.clock += 16;
  EXPECT_EQ(pre(31, 33), 1);  // 6 ms shaved, paced
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "timesync_pace");
  EXPECT_TRUE(has("rbe: timesync pacing (debt=20 ms tick=16 ms — shaving <=6 ms/tick)\n"));
  f.clock += 5;
  EXPECT_EQ(pre(31, 33), 1);
  f.clock += 1;
  EXPECT_EQ(pre(31, 33), 0);
  f.clock += 16;
  EXPECT_EQ(pre(32, 34), 1);  // 14 -> 8, not logged again
  EXPECT_EQ(lines("rbe: timesync pacing").size(), 1u);
  f.clock += 16;
  pre(33, 35);  // 8 -> 2
  f.clock += 16;
  pre(34, 36);  // 2 -> 0: the emptying shave is logged
  EXPECT_TRUE(has("rbe: timesync pacing (debt=2 ms tick=16 ms — shaving <=6 ms/tick)\n"));

  // Late mispredicts add more: age 7 with D 3 adds 20 + 4 x 20 / 4 = 40.
  rnet_sched_note_mispredict(7);
  f.clock += 16;
  EXPECT_EQ(pre(35, 37), 1);  // 40 -> 34, paced (the flag keeps it from being logged)
  // During an episode a mispredict only counts as suppressed.
  f.episode = true;
  rnet_sched_note_mispredict(2);
  f.episode = false;
  uint32_t sim = 36;
  for (int i = 0; i < 6; i++, sim++) {
    f.clock += 16;
    EXPECT_EQ(pre(sim, sim + 2), 1) << sim;
  }
  EXPECT_TRUE(has("rbe: timesync pacing (debt=4 ms tick=16 ms — shaving <=6 ms/tick)\n"));
  f.clock += 1000;
  EXPECT_EQ(pre(sim - 1, sim + 1), 0);  // the same wire again: no pacing, the periodic lines
  const auto pc = lines("rbe: phase ctrl");
  ASSERT_FALSE(pc.empty());
  EXPECT_NE(pc.back().find("debt_ms=0 debt_added=60 mispredict=3 mispredict_age_avg=3 mispredict_age_max=7 "
                           "note_late=2 suppressed_rb=1 suppressed_off=0 D=3"),
            std::string::npos)
      << pc.back();
}

TEST_F(Sched, TimeSyncSwitchesOffWhenMispredictsStayPegged) {
  steady_ticks(1, 30, 2);
  // The cap is 3 x 16 = 48 ms; 3 notes reach it, then 18 at the cap switch it off.
  for (int i = 0; i < 3; i++) rnet_sched_note_mispredict(2);
  for (int i = 0; i < 17; i++) rnet_sched_note_mispredict(2);
  EXPECT_TRUE(lines("rbe: timesync OFF").empty());
  rnet_sched_note_mispredict(2);
  EXPECT_EQ(lines("rbe: timesync OFF"),
            std::vector<std::string>{"rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit "
                                     "latency, not phase skew)\n"});
  f.clock += 16;
  EXPECT_EQ(pre(31, 33), 0);  // the debt was dropped
  rnet_sched_note_mispredict(2);  // suppressed while off
  f.clock += 16;
  EXPECT_EQ(pre(32, 34), 0);
  f.clock += 10000;
  rnet_sched_note_mispredict(2);
  f.clock += 16;
  EXPECT_EQ(pre(33, 35), 1);  // back on by itself
  f.clock += 1000;
  EXPECT_EQ(pre(33, 35), 0);
  EXPECT_NE(lines("rbe: phase ctrl").back().find("suppressed_off=1 "), std::string::npos)
      << lines("rbe: phase ctrl").back();
}

TEST_F(Sched, TimeSyncSwitchedOffBySetting) {
  setenv("RBE_RB_TIMESYNC", "0", 1);
  steady_ticks(1, 30, -3);  // running ahead: no ahead debt either
  rnet_sched_note_mispredict(9);
  f.clock += 16;
  EXPECT_EQ(pre(31, 28), 0);
  EXPECT_TRUE(lines("rbe: timesync").empty());
}

TEST_F(Sched, AheadDebt) {
  steady_ticks(1, 20, 2);  // tick average 16
  // Seven ticks ahead add nothing; the eighth adds max(4, 16 / 2) = 8 ms, paid on the next new wire.
  for (uint32_t t = 21; t <= 27; t++) {
    f.clock += 16;
    EXPECT_EQ(pre(t, t - 1), 0) << t;
  }
  f.clock += 16;
  EXPECT_EQ(pre(28, 27), 0);
  f.clock += 16;
  EXPECT_EQ(pre(29, 28), 1);
  EXPECT_TRUE(has("rbe: timesync pacing (debt=8 ms tick=16 ms — shaving <=6 ms/tick)\n"));
}

TEST_F(Sched, CushionRebuildFullAchKeep) {
  // D 3 and P 6: the cushion is rebuilt at a lead of 3..9.
  rnet_sched_note_episode_boundary();
  f.clock += 16;
  pre(100, 105);
  EXPECT_EQ(lines("rbe: cushion"), std::vector<std::string>{"rbe: cushion rebuilt FULL remote_lead=5 D=3\n"});

  // Achievable (D - 1 = 2) only once the rebuild has lasted 400 ms.
  f.lines.clear();
  rnet_sched_note_episode_boundary();
  const uint32_t start = f.clock;
  f.clock += 16;
  pre(101, 103);
  EXPECT_EQ(miss(104, 103).second, "cushion_rebuild");
  f.clock = start + 399;
  pre(102, 104);
  EXPECT_TRUE(lines("rbe: cushion").empty());
  f.clock = start + 400;
  pre(103, 105);
  EXPECT_EQ(lines("rbe: cushion"), std::vector<std::string>{"rbe: cushion rebuilt ACH remote_lead=2 achievable=2 D=3 "
                                                            "transit_est=-1.00 held=400ms\n"});

  // An absurd lead is no cushion: invention stays refused until a catch-up is armed.
  f.lines.clear();
  rnet_sched_note_episode_boundary();
  f.clock += 16;
  pre(110, 122);
  EXPECT_EQ(lines("rbe: cushion"), std::vector<std::string>{"rbe: cushion KEEP (absurd lead=12 > 9 — not a rebuilt "
                                                            "cushion; refuse invent)\n"});
  f.clock += 100;
  EXPECT_EQ(miss(110, 122).first, 1);
  EXPECT_NE(lines("rbe: WIRE_HOLE").back().find("stall=cushion_rebuild"), std::string::npos);
  f.clock += 100;
  EXPECT_EQ(miss(110, 122).first, 1);
  rnet_sched_arm_absurd_invent_catchup();
  EXPECT_TRUE(has("rbe: absurd invent catchup armed 2500 ms (baseline-abort realign — invent allowed despite absurd "
                  "lead)\n"));
  f.clock += 1000;
  pre(110, 122);
  EXPECT_TRUE(has("rbe: cushion CATCHUP (absurd lead=12 > 9 — invent allowed until catchup expires)\n"));
  // Past the cushion: the runway grace (12 ms), then invention.
  f.clock += 1;
  miss(111, 123);
  f.clock += 12;
  const auto [hold, tag] = miss(111, 123);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(tag, "RUNWAY_EMPTY");
  // Once the catch-up expires the refusal is back.
  f.clock += 2500;
  EXPECT_EQ(miss(112, 124).first, 1);
  EXPECT_NE(lines("rbe: WIRE_HOLE").back().find("stall=cushion_rebuild"), std::string::npos);
}

namespace {

// Drives 5 s of ticks: every tenth tick misses (held by lockstep) and its input
// arrives 30 ms late; the lead stays at `lead`.
void arrival_window(Sched *, Fake &f, uint32_t &sim, int32_t lead, bool misses, uint32_t ticks = 320) {
  for (uint32_t i = 0; i < ticks; i++, sim++) {
    f.clock += 16;
    RNetRbSessionStats st{};
    st.sim_tick = sim;
    st.remote_tip = sim + lead;
    st.remote_lead = lead;
    rnet_sched_pre_admit(sim, sim, &st);
    if (misses && i % 10 == 0) {
      f.lockstep = true;
      char tag[80];
      rnet_sched_on_remote_miss(1, sim, sim, &st, 6, tag);
      f.lockstep = false;
      f.clock += 30;
      rnet_sched_note_remote_hit(1, sim, sim);
    }
  }
}

}  // namespace

TEST_F(Sched, AutoDelayProposalsOnlyOnTheHostSeatWithinRange) {
  struct Case {
    const char *what;
    int32_t seat;
    uint32_t sched_flag;
    int32_t delay, lead;
    bool misses;
    std::vector<int> want;
  } cases[] = {
      {"late arrivals raise D by up to 2", 0, 0, 3, 0, true, {5}},
      {"only seat 0 proposes", 1, 0, 3, 0, true, {}},
      {"never above 16", 0, 0, 15, -5, true, {16}},
      {"a generous cushion lowers D", 0, 0, 8, 6, false, {4}},
      {"never below 3", 0, 0, 4, 10, false, {3}},
      {"never below 6 with the flag", 0, 1, 8, 10, false, {6}},
      {"a steady match keeps D", 0, 0, 5, 2, false, {}},
      // A delay set by hand below the floor is not raised for the floor alone.
      {"a steady manual 2 stays 2", 0, 0, 2, 0, false, {}},
      {"a manual 2 is not raised to the flag's 6", 0, 1, 2, 0, false, {}},
      {"late arrivals still raise a manual 2", 0, 0, 2, 0, true, {4}},
  };
  for (const auto &c : cases) {
    rnet_sched_process_reset();
    f.requested.clear();
    f.lines.clear();
    f.seat = c.seat;
    f.delay = c.delay;
    f.prediction = 20;  // far from the prediction cap
    bind(c.sched_flag);
    uint32_t sim = 10;
    arrival_window(this, f, sim, c.lead, c.misses);
    f.clock += 16;
    RNetRbSessionStats st{};
    st.sim_tick = sim;
    st.remote_tip = sim + c.lead;
    st.remote_lead = c.lead;
    rnet_sched_pre_admit(sim, sim, &st);
    EXPECT_EQ(f.requested, c.want) << c.what;
    if (!c.want.empty()) {
      const auto l = lines("rbe: auto delay " + std::to_string(c.delay) + " → " + std::to_string(c.want[0]));
      EXPECT_EQ(l.size(), 1u) << c.what;
    }
    EXPECT_TRUE(has("rbe: auto delay ON (D provisioned from arrival misses/lateness, host-proposed; "
                    "RBE_RB_AUTO_DELAY=0 off)\n"));
  }
}

TEST_F(Sched, AutoDelayLineAndItsArrivalFigures) {
  uint32_t sim = 10;
  arrival_window(this, f, sim, 0, true);
  f.clock += 16;
  pre(sim, sim);
  // The first evaluation (at the first tick, empty window) is 5 s before the
  // second: tick i runs at 16 (i + 1) + 30 ceil(i / 10) ms, which first reaches
  // 5,016 at i = 262. The window then holds ticks 0..261 with misses at
  // 0, 10, ..., 260 (27, each 30 ms late): 27,000 / 262 = 103 per mille. A late
  // average of 30 ms is two ticks, the smallest lead 0: D + 2. Transit:
  // 3 x 16 - 0 - 16 = 32 sixteenths, 2 ticks.
  EXPECT_EQ(lines("rbe: auto delay 3"),
            std::vector<std::string>{"rbe: auto delay 3 → 5 (arrival: miss=27/262 (103‰) late avg=30ms max=30ms "
                                     "n=27 lead_avg=0.00 lead_min=0 transit_est=2.00 ticks)\n"});
}

TEST_F(Sched, AutoDelayDecreaseWaitsAfterAPredictionCapHold) {
  f.delay = 8;
  f.prediction = 20;
  miss(100, 70);  // a pcap hold now
  rnet_sched_post_admit(0);
  uint32_t sim = 10;
  arrival_window(this, f, sim, 6, false);
  f.clock += 16;
  pre(sim, sim + 6);
  EXPECT_TRUE(f.requested.empty());  // within 30 s of the hold
  for (int i = 0; i < 6; i++) arrival_window(this, f, sim, 6, false);
  EXPECT_EQ(f.requested, std::vector<int>{4});
}

TEST_F(Sched, AutoDelayOffBySetting) {
  setenv("RBE_RB_AUTO_DELAY", "0", 1);
  uint32_t sim = 10;
  arrival_window(this, f, sim, 0, true);
  EXPECT_TRUE(f.requested.empty());
  EXPECT_TRUE(lines("rbe: auto delay").empty());
}

TEST_F(Sched, CrossPlatformPacingLine) {
  setenv("RBE_CROSS_OS_PACING_DIAG", "1", 1);
  pre(1, 5);
  rnet_sched_post_admit(0);
  const auto l = lines("rbe: cross_os_pacing");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].rfind("rbe: cross_os_pacing platform=linux slot=0 ", 0), 0u) << l[0];
  EXPECT_NE(l[0].find(" stall=- "), std::string::npos);
  rnet_sched_process_reset();
  setenv("RBE_CROSS_OS_PACING_DIAG", "yes", 1);  // only exactly "1" switches it on
  f.lines.clear();
  bind();
  rnet_sched_post_admit(0);
  EXPECT_TRUE(lines("rbe: cross_os_pacing").empty());
}

TEST_F(Sched, InventionLinesInABurst) {
  setenv("RBE_RB_INVENT_GRACE_MS", "0", 1);
  setenv("RBE_RB_GAP1_INVENT", "0", 1);
  for (uint32_t w = 100; w < 140; w++) miss(w, w - 1);  // 40 inventions within one millisecond
  const auto l = lines("rbe: invent sim=");
  ASSERT_EQ(l.size(), 3u);  // the first, then every sixteenth of the burst
  EXPECT_EQ(l[0], "rbe: invent sim=100 wire=100 remote_tip=99 D=3 pred_depth=1 remote_lead=-1 reason=RUNWAY_EMPTY\n");
  EXPECT_EQ(l[1], "rbe: invent sim=116 wire=116 remote_tip=115 D=3 pred_depth=1 remote_lead=-1 "
                  "reason=RUNWAY_EMPTY (burst)\n");
}

TEST_F(Sched, BindClearsItsStateAndNullUnbinds) {
  rnet_sched_set_admit_stall("something");
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "something");
  rnet_sched_set_admit_stall(std::string(200, 'x').c_str());
  EXPECT_EQ(std::string(rnet_sched_admit_stall_tag()).size(), kSchedStallTagMax);
  rnet_sched_reset_session();
  EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
  rnet_sched_bind(nullptr);
  EXPECT_EQ(rnet_sched_wire_for_sim(5), 5u);
  rnet_sched_sync_delay_from_session();  // no session: nothing happens
  RNetRbSessionStats st{};
  char tag[80];
  EXPECT_EQ(rnet_sched_on_remote_miss(1, 5, 5, nullptr, 6, tag), 1);
  EXPECT_EQ(rnet_sched_pre_admit(5, 5, &st), 0);
}

// A rollback peer whose tip plays on while corrections are verified, and
// whose delay covers the link's one-way transit (half the measured round
// trip) by less than a frame (the remote seat samples on a frame of its own,
// up to a frame after this one's: an input then comes late as often as not),
// predicts a late input at once, up to the prediction depth; a delay that
// covers the transit by a frame or more keeps the graces, and so does a peer
// that has not been allowed to. A miss is weighed against the trip of the
// seat that missed when its stats carry one (another guest's, through the
// hub), the pre-admit's reading of the link otherwise. Ticks of 16 ms.
TEST_F(Sched, PredictsAtOnceWhereTheDelayCannotCoverTheTransit) {
  struct Case {
    int32_t delay;
    uint32_t rtt;   // the corrections' measure; 0: not measured
    uint32_t link;  // the session's measure of the link, which comes first; 0: none yet
    uint32_t seat;  // the missing seat's own trip in the miss's stats; 0: none
    uint32_t tip;   // for wire 30
    int hold;
    const char *tag;
    const char *then = nullptr;  // a next miss without the seat's trip, on the link's reading
  } cases[] = {
      {2, 80, 0, 0, 29, 0, "PREDICT"},      // 2 x 16 ms < 40 ms: at once, gap 1
      {2, 80, 0, 0, 26, 0, "PREDICT"},      // gap 4, within P = 6
      {2, 80, 0, 0, 23, 1, "pcap_freeze"},  // gap 7: past the depth
      {3, 80, 0, 0, 29, 0, "PREDICT"},      // 48 ms < 40 + 16 ms: covered by less than a frame
      {4, 80, 0, 0, 29, 1, "gap1_grace"},   // 64 ms cover 40 + 16 ms
      {3, 60, 0, 0, 29, 1, "gap1_grace"},   // 48 ms cover 30 + 16 ms
      {2, 0, 0, 0, 29, 1, "gap1_grace"},    // no round trip measured yet
      {3, 0, 80, 0, 29, 0, "PREDICT"},      // the link's, before any correction measured one
      {3, 60, 80, 0, 29, 0, "PREDICT"},     // the link's before the corrections'
      {3, 80, 60, 0, 29, 1, "gap1_grace"},  // ... both ways
      {4, 0, 80, 160, 29, 0, "PREDICT", "gap1_grace"},  // another guest's 80 ms through the hub: 64 ms < 80 + 16
      {3, 0, 160, 60, 29, 1, "gap1_grace", "PREDICT"},  // the host's own 30 ms: 48 ms cover 30 + 16
      {2, 80, 0, 0, 29, 1, "gap1_grace"},   // not allowed (the last case)
  };
  int n = 0;
  const int count = int(sizeof cases / sizeof cases[0]);
  for (const auto &c : cases) {
    rnet_sched_process_reset();
    // The first case runs with the switch unset: predicting at once is the default.
    if (n == 0)
      unsetenv("RBE_RB_PREDICT_AT_ONCE");
    else
      setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
    f.lines.clear();
    f.delay = c.delay;
    f.rtt = c.rtt;
    link_rtt = c.link;
    bind();
    rnet_sched_allow_predicting_at_once(++n < count ? 1 : 0);  // as a driver whose tip plays on
    steady_ticks(1, 20, 0);  // tick average 16 ms
    f.clock += 16;
    if (c.seat) link_rtt = c.seat;
    const auto r = miss(30, c.tip);
    EXPECT_EQ(r.first, c.hold) << c.delay << " " << c.rtt << " " << c.link << " " << c.seat << " " << c.tip;
    EXPECT_EQ(r.second, c.tag) << c.delay << " " << c.rtt << " " << c.link << " " << c.seat << " " << c.tip;
    if (c.then) {  // the seat's trip was the miss's alone: the link's reading is back
      link_rtt = 0;
      EXPECT_EQ(miss(30, c.tip).second, c.then) << c.seat;
    }
  }
  link_rtt = 0;
  // A predicted input is no late arrival: the auto delay counts no miss for it.
  rnet_sched_process_reset();
  setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
  f.delay = 2;
  f.rtt = 80;
  f.requested.clear();
  bind();
  rnet_sched_allow_predicting_at_once(1);
  for (uint32_t t = 1; t <= 400; t++) {
    f.clock += 16;
    pre(t, t - 1);
    miss(t, t - 1);
    rnet_sched_note_remote_hit(1, t, t);
  }
  EXPECT_TRUE(f.requested.empty());
}

// Ticks that waits held back measure longer than a frame; the delay is still
// weighed in frames of 17 ms at most: at a delay of 2 and an 80 ms round trip
// a peer whose ticks came 30 ms apart (60 ms of delay, more than the 40 ms
// one-way trip) keeps predicting at once.
TEST_F(Sched, SlowTicksDoNotTurnPredictingOff) {
  setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
  f.delay = 2;
  f.rtt = 80;
  bind();
  rnet_sched_allow_predicting_at_once(1);
  for (uint32_t t = 1; t <= 20; t++) {
    f.clock += 30;
    pre(t, t);
  }
  f.clock += 30;
  const auto r = miss(21, 20);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, "PREDICT");
}

// While it predicts, a lead below 0 is what the transit costs, and a tick
// more the remote seat's frame phase; only a lead below D minus the transit
// in ticks (rounded up) and that tick, by more than a tick, is this peer
// running ahead.
TEST_F(Sched, AheadDebtLeavesTheTransitOut) {
  setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
  f.delay = 2;
  f.rtt = 80;  // 40 ms one way: 3 ticks of 16 ms, so ahead below 2 - 3 - 1 - 1 = -3
  bind();
  rnet_sched_allow_predicting_at_once(1);
  steady_ticks(1, 20, 0);
  for (uint32_t t = 21; t <= 40; t++) {
    f.clock += 16;
    EXPECT_EQ(pre(t, t - 3), 0) << t;  // lead -3: the transit and the phase
  }
  EXPECT_TRUE(lines("rbe: timesync pacing").empty());
  for (uint32_t t = 41; t <= 49; t++) {
    f.clock += 16;
    pre(t, t - 4);  // lead -4: ahead; the eighth such tick adds 8 ms
  }
  EXPECT_EQ(lines("rbe: timesync pacing").size(), 1u);
}

// The auto delay of a peer able to predict counts only misses past its
// prediction depth: the held misses 30 ms late that raise a delay of 3 to 5
// for a peer that cannot predict (see above) leave it at 3 for one that can.
TEST_F(Sched, AutoDelayOfAPredictingPeerCountsOnlyMissesPastTheDepth) {
  for (const int allowed : {0, 1}) {
    rnet_sched_process_reset();
    setenv("RBE_RB_PREDICT_AT_ONCE", "1", 1);
    f.requested.clear();
    bind();
    rnet_sched_allow_predicting_at_once(allowed);
    uint32_t sim = 10;
    arrival_window(this, f, sim, 0, true);
    f.clock += 16;
    pre(sim, sim);
    EXPECT_EQ(f.requested, allowed ? std::vector<int>{} : std::vector<int>{5}) << allowed;
  }
}
