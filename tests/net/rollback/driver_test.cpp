// The rollback driver on the in-memory session bus with a toy deterministic
// simulation and an injected clock.
#include "net/rollback/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/rollback/rb_log.h"
#include "net/rollback/scheduler.h"
#include "tests/net/rollback/driver_fixture.h"

using namespace fakebus;

using namespace drvfix;

TEST_F(Driver, StartIsRefusedForEachMissingRequiredSlot) {
  make(2);
  Peer &p = *peers[0];
  struct Case {
    const char *name;
    void (*clear)(RNetRbHost &);
  } cases[] = {
      {"snap_save", [](RNetRbHost &t) { t.snap_save = nullptr; }},
      {"snap_load", [](RNetRbHost &t) { t.snap_load = nullptr; }},
      {"snap_has", [](RNetRbHost &t) { t.snap_has = nullptr; }},
      {"snap_oldest", [](RNetRbHost &t) { t.snap_oldest = nullptr; }},
      {"snap_drop_after", [](RNetRbHost &t) { t.snap_drop_after = nullptr; }},
      {"publish", [](RNetRbHost &t) { t.publish = nullptr; }},
      {"run_tick (required by RNET_RB_REPLAY_INLINE)", [](RNetRbHost &t) { t.run_tick = nullptr; }},
      {"resim_begin", [](RNetRbHost &t) { t.resim_begin = nullptr; }},
      {"resim_end", [](RNetRbHost &t) { t.resim_end = nullptr; }},
      {"digest_master", [](RNetRbHost &t) { t.digest_master = nullptr; }},
      {"digest_parts", [](RNetRbHost &t) { t.digest_parts = nullptr; }},
      {"decode_sample", [](RNetRbHost &t) { t.decode_sample = nullptr; }},
      {"neutral_row", [](RNetRbHost &t) { t.neutral_row = nullptr; }},
      {"request_return_to_lobby", [](RNetRbHost &t) { t.request_return_to_lobby = nullptr; }},
      {"now_ms", [](RNetRbHost &t) { t.now_ms = nullptr; }},
  };
  for (const auto &c : cases) {
    RNetRbHost t = p.table;
    c.clear(t);
    p.host.lines.clear();
    EXPECT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, &t), 0) << c.name;
    // The log slot survives in the copy until the refusal clears it, so the line reaches the host.
    ASSERT_EQ(p.host.lines.size(), 1u) << c.name;
    std::string want = "test_rb: RB start refused — host callback ";
    want.append(c.name);
    want.append(" is missing. A driver with a hole in its host would run a rollback path that cannot work, with no "
                "error.\n");
    EXPECT_EQ(p.host.lines[0], want);
    EXPECT_EQ(rnet_rb_driver_poll_admit(p.driver), 0);
  }
  // Two missing: the first in the checking order is named.
  RNetRbHost t = p.table;
  t.neutral_row = nullptr;
  t.now_ms = nullptr;
  t.request_return_to_lobby = nullptr;
  p.host.lines.clear();
  EXPECT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, &t), 0);
  EXPECT_NE(p.host.lines[0].find("host callback neutral_row is missing"), std::string::npos);

  // Optional slots may be missing; run_tick only with the inline shape.
  t = p.table;
  t.sanitize = nullptr;
  t.admit_sample = nullptr;
  t.boot_digest_noted = nullptr;
  t.run_tick = nullptr;
  RNetRbConfig cfg = p.cfg;
  cfg.replay_shape = RNET_RB_REPLAY_INCREMENTAL;
  EXPECT_EQ(rnet_rb_driver_start(p.driver, &cfg, &t), 1);
  EXPECT_TRUE(p.host.has("RB replay shape: incremental (one replayed tick per host iteration)"));
  t.log = nullptr;
  EXPECT_EQ(rnet_rb_driver_start(p.driver, &cfg, &t), 1);  // lines go to standard error

  cfg.session = nullptr;
  p.host.lines.clear();
  EXPECT_EQ(rnet_rb_driver_start(p.driver, &cfg, &p.table), 0);
  EXPECT_EQ(p.host.lines.back(), "test_rb: RB start with no session binding — cfg.session is NULL, so there is no wire "
                                 "to run an episode over.\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(rnet_rb_driver_start(p.driver, nullptr, &p.table), 0);
  EXPECT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rnet_rb: driver start with no config — refused\nrnet_rb: driver start with no host — refused\n");
  EXPECT_EQ(rnet_rb_driver_start(nullptr, &p.cfg, &p.table), 0);
}

TEST_F(Driver, Knobs) {
  make(2);
  Peer &p = *peers[0];
  p.cfg.env_prefix = "SNES_RB";
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> env;
    const int32_t *delay;  // null: no delay pointer
    int32_t delay_value;
    int32_t prediction;  // 0: no prediction pointer
    int32_t want_pred;
    uint32_t want_interval, want_timeout, want_lockstep_ticks, want_runway;
    int want_pinned;
    uint32_t want_force_fork;
  };
  static const int32_t kHasDelay = 0;
  const Case cases[] = {
      {"defaults at D 3", {}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 0, 0},
      {"delay 1", {}, &kHasDelay, 1, 0, 6, 1, 2000, 60, 12, 0, 0},
      {"delay 20", {}, &kHasDelay, 20, 0, 16, 1, 2000, 60, 12, 0, 0},
      {"no delay pointer", {}, nullptr, 0, 0, 6, 1, 2000, 60, 12, 0, 0},
      {"configured prediction", {}, &kHasDelay, 3, 9, 9, 1, 2000, 60, 12, 0, 0},
      {"configured 1 is no override", {}, &kHasDelay, 3, 1, 7, 1, 2000, 60, 12, 0, 0},
      {"prefixed knob wins", {{"SNES_RB_PREDICTION", "11"}, {"RNET_RB_PREDICTION", "5"}}, &kHasDelay, 3, 0, 11, 1,
       2000, 60, 12, 0, 0},
      {"prefixed knob without digits takes the default",
       {{"SNES_RB_PREDICTION", "abc"}, {"RNET_RB_PREDICTION", "5"}}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 0, 0},
      {"the plain name when the prefixed one is unset", {{"RNET_RB_PREDICTION", "5"}}, &kHasDelay, 3, 0, 5, 1, 2000,
       60, 12, 0, 0},
      {"out of range and trailing text", {{"SNES_RB_PREDICTION", "33"}, {"SNES_RB_SNAP_INTERVAL", "4x"}}, &kHasDelay,
       3, 0, 7, 1, 2000, 60, 12, 0, 0},
      {"ranges", {{"SNES_RB_SNAP_INTERVAL", "16"}, {"SNES_RB_EPISODE_TIMEOUT_MS", "99"},
                  {"SNES_RB_LOCKSTEP_TICKS", "600"}, {"SNES_RB_TIP_RUNWAY", "33"}},
       &kHasDelay, 3, 0, 7, 16, 2000, 600, 12, 0, 0},
      {"LOCKSTEP 0 is off", {{"SNES_RB_LOCKSTEP", "0"}}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 0, 0},
      {"LOCKSTEP false is on", {{"SNES_RB_LOCKSTEP", "false"}}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 1, 0},
      {"negative count reads 0", {{"SNES_RB_FORCE_FORK", "-3"}}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 0, 0},
      {"a count", {{"SNES_RB_FORCE_FORK", "4"}}, &kHasDelay, 3, 0, 7, 1, 2000, 60, 12, 0, 4},
  };
  for (const auto &c : cases) {
    clear_knobs();
    for (const auto &[k, v] : c.env) setenv(k, v, 1);
    p.delay = c.delay_value;
    p.cfg.input_delay = c.delay ? &p.delay : nullptr;
    int32_t pred = c.prediction;
    p.cfg.prediction = c.prediction ? &pred : nullptr;
    ASSERT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, &p.table), 1) << c.what;
    RNetRbKnobs k{};
    ASSERT_EQ(rnet_rb_driver_knobs(p.driver, &k), 1);
    EXPECT_EQ(k.prediction, c.want_pred) << c.what;
    EXPECT_EQ(k.snap_interval, c.want_interval) << c.what;
    EXPECT_EQ(k.episode_timeout_ms, c.want_timeout) << c.what;
    EXPECT_EQ(k.lockstep_ticks, c.want_lockstep_ticks) << c.what;
    EXPECT_EQ(k.tip_runway, c.want_runway) << c.what;
    EXPECT_EQ(k.lockstep_pinned, c.want_pinned) << c.what;
    EXPECT_EQ(k.force_fork, c.want_force_fork) << c.what;
  }
  clear_knobs();
  setenv("SNES_RB_LOCKSTEP", "1", 1);
  p.host.lines.clear();
  ASSERT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, &p.table), 1);
  EXPECT_TRUE(p.host.has("rbe: LOCKSTEP pinned on — remote input is never predicted (SNES_RB_LOCKSTEP)\n"));
  EXPECT_EQ(p.host.lines[0], "rbe: LOCKSTEP pinned on — remote input is never predicted (SNES_RB_LOCKSTEP)\n");
}

TEST_F(Driver, SeatArithmeticAndTheObserver) {
  make(2);
  Peer &p = *peers[0];
  struct Case {
    uint32_t seats, local;
    const char *want_expect;
    int want_pinned;
  } cases[] = {
      {9, 0, "expect=fe", 0}, {0, 0, "expect=0", 0}, {1, 0, "expect=0", 0},
      {4, 9, "expect=e", 0},  {3, 3, "expect=7", 1}, {2, 1, "expect=1", 0},
  };
  for (const auto &c : cases) {
    p.seats = c.seats;
    p.seat = c.local;
    p.host.lines.clear();
    ASSERT_EQ(rnet_rb_driver_start(p.driver, &p.cfg, &p.table), 1);
    char line[512];
    rnet_rb_driver_debug_state(p.driver, line, sizeof line);
    EXPECT_NE(std::string(line).find(c.want_expect), std::string::npos) << line;
    RNetRbKnobs k{};
    rnet_rb_driver_knobs(p.driver, &k);
    EXPECT_EQ(k.lockstep_pinned, c.want_pinned) << c.seats << "/" << c.local;
    if (c.seats == 3 && c.local == 3) {
      EXPECT_STREQ(k.lockstep_reason, "observer");
    }
  }
  char line[16];
  rnet_rb_driver_debug_state(nullptr, line, sizeof line);
  EXPECT_STREQ(line, "no driver");
}

TEST_F(Driver, TwoDriversAdmitInStep) {
  make(2);
  for (auto &p : peers) rnet_rb_driver_set_identity(p->driver, 0x1111, 0x2222);
  start_all();
  ASSERT_TRUE(run_until(150));
  for (auto &p : peers) {
    EXPECT_EQ(rnet_rb_driver_invent_count(p->driver), 0u);
    EXPECT_EQ(rnet_rb_driver_refusal(p->driver), nullptr);
    for (uint32_t t = 0; t < 140; t++) {
      const auto &rows = p->host.published.at(t);
      ASSERT_EQ(rows.size(), 2u);
      for (int s = 0; s < 2; s++) ASSERT_EQ(rows[s].buttons, default_script(s, t)) << "tick " << t << " seat " << s;
    }
    EXPECT_TRUE(p->host.has("RB boot digest agreed ("));
    EXPECT_TRUE(p->host.has("peer identity matches (seat "));
    EXPECT_GE(rnet_rb_driver_confirmed_through(p->driver), 140u);
    EXPECT_LT(rnet_rb_driver_confirmed_remaining(p->driver), 10u);
  }
  EXPECT_EQ(peers[0]->session.rb_peer_slot, 1);
  EXPECT_EQ(peers[1]->session.rb_peer_slot, 0);
  EXPECT_FALSE(peers[0]->host.has(" with every peer"));
}

TEST_F(Driver, ThreeDriversPredictThroughALateSeat) {
  make(3);
  // Every seat holds its buttons steady from wire 16 to 79, so holding the last input predicts right
  // (seat 0, waiting for seat 2, stops sending too, and the others predict it).
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      if (wire >= 16 && wire < 80) return uint16_t(0x0505 + seat);
      return default_script(seat, wire);
    };
  start_all();
  ASSERT_TRUE(run_until(20));
  bus.hold[{2, 0}] = true;  // seat 2's traffic to seat 0 stalls
  steps(400);
  const uint32_t invented = rnet_rb_driver_invent_count(peers[0]->driver);
  EXPECT_GT(invented, 0u);
  bus.release(2, 0);
  ASSERT_TRUE(run_until(120));
  for (auto &p : peers) {
    for (uint32_t t = 0; t < 110; t++)
      for (int s = 0; s < 3; s++) ASSERT_EQ(p->host.published.at(t)[s].buttons, p->session.script(s, t)) << t;
    EXPECT_TRUE(p->host.has("RB boot digest agreed (") && p->host.has(" with every peer"));
  }
  EXPECT_EQ(rnet_rb_driver_promote_count(peers[0]->driver), invented);
  for (auto &p : peers) EXPECT_GE(rnet_rb_driver_confirmed_through(p->driver), 100u);
  for (uint32_t t = 0; t < 120; t++) EXPECT_EQ(rnet_rb_driver_owed_correction(peers[0]->driver, t, nullptr), 0) << t;
}

TEST_F(Driver, ALateDifferingRowIsDetectedAndItsCorrectionOwed) {
  make(2);
  // Seat 1 changes its buttons at wire 30; seat 0 is cut off from it just before.
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      if (seat == 1) return uint16_t(wire < 30 ? 0x0001 : 0x0800);
      return uint16_t{0x0010};
    };
  start_all();
  ASSERT_TRUE(run_until(22));  // seat 1 has sent its input up to about wire 26
  bus.hold[{1, 0}] = true;
  steps(300);
  const uint32_t sim0 = rnet_rb_driver_sim_tick(peers[0]->driver);
  ASSERT_GT(sim0, 30u);  // seat 0 ran tick 30 on a held (wrong) input
  EXPECT_EQ(peers[0]->host.published.at(30)[1].buttons, 0x0001);
  EXPECT_EQ(peers[0]->host.published.at(30)[1].invented, 1);
  bus.release(1, 0);
  step();  // the late row is found, its correction owed, and an episode opened and replayed for it
  EXPECT_TRUE(peers[0]->host.has("rbe: RESIM episode #1 initiator slot=1 mismatch=30 load=30 "));
  // The replay covered tick 30, so nothing stays owed, and both peers end on the same state.
  for (uint32_t t = 27; t < sim0; t++) EXPECT_EQ(rnet_rb_driver_owed_correction(peers[0]->driver, t, nullptr), 0);
  ASSERT_TRUE(run_until(sim0 + 40));
  steps(50);
  EXPECT_EQ(rnet_rb_driver_episode_count(peers[1]->driver), 1u);
  const uint32_t at = std::min(rnet_rb_driver_sim_tick(peers[0]->driver), rnet_rb_driver_sim_tick(peers[1]->driver));
  EXPECT_GT(at, sim0 + 30);
  EXPECT_GE(rnet_rb_driver_confirmed_through(peers[0]->driver), sim0 + 10);
  // Rows of ticks before the change were predicted right and promoted.
  EXPECT_GT(rnet_rb_driver_promote_count(peers[0]->driver), 0u);
}

TEST_F(Driver, DigestRequestsOnlyWithTwoOrMoreRemoteSeats) {
  for (uint32_t n : {2u, 3u}) {
    peers.clear();
    bus = Bus{};
    rnet_sched_process_reset();
    make(n);
    bool dropped = false;
    bus.drop = [&](int from, int to, const Msg &m) {
      if (m.kind == Msg::Commit && from == 1 && to == 0 && m.tick == 10 && !dropped) {
        dropped = true;
        return true;
      }
      return false;
    };
    start_all();
    ASSERT_TRUE(run_until(60));  // well before the lost tick's slot is reused (128 ticks on)
    ASSERT_TRUE(dropped);
    if (n == 2) {
      for (auto &p : peers) EXPECT_EQ(p->session.digest_requests_sent, 0u);
      EXPECT_LT(rnet_rb_driver_confirmed_through(peers[0]->driver), 10u);  // the chain waits at the lost tick
    } else {
      EXPECT_GE(peers[0]->session.digest_requests_sent, 1u);
      EXPECT_EQ(peers[1]->session.digest_requests_sent, 0u);
      EXPECT_GE(rnet_rb_driver_confirmed_through(peers[0]->driver), 50u);  // answered and healed
    }
  }
}

namespace {

int check_accepts(const char *, char *reason, uint32_t) {
  reason[0] = '\0';
  return 0;
}
int check_refuses(const char *, char *reason, uint32_t capacity) {
  std::snprintf(reason, capacity, "missing mod tindral.extra@1.2");
  return 1;
}
int apply_works(const char *, char *, uint32_t) { return 0; }

}  // namespace

TEST_F(Driver, ModSetAccepted) {
  make(2);
  rnet_rb_driver_set_modset(peers[0]->driver, "tindral.extra@1.2/main.lua\n", nullptr, nullptr);
  rnet_rb_driver_set_modset(peers[1]->driver, "tindral.extra@1.2/main.lua\n", check_accepts, apply_works);
  start_all();
  ASSERT_TRUE(run_until(20));
  EXPECT_TRUE(peers[0]->host.has("test_rb: peer confirmed the mod set (seat 1)\n"));
  EXPECT_TRUE(peers[1]->host.has("test_rb: host mod set accepted:\ntindral.extra@1.2/main.lua\n"));
  for (auto &p : peers) EXPECT_EQ(p->host.returns_to_lobby, 0);
}

TEST_F(Driver, ModSetRefusedAsksForTheLobbyOnce) {
  make(2);
  rnet_rb_driver_set_modset(peers[0]->driver, "tindral.extra@1.2/main.lua\n", nullptr, nullptr);
  rnet_rb_driver_set_modset(peers[1]->driver, "(none)\n", check_refuses, apply_works);
  start_all();
  steps(6000);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), 0u);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[1]->driver), 0u);
  for (auto &p : peers) {
    EXPECT_STREQ(rnet_rb_driver_refusal(p->driver), "mod_set_not_agreed");
    EXPECT_STREQ(rnet_rb_driver_stall_tag(p->driver), "refused");
    EXPECT_EQ(p->host.returns_to_lobby, 1);
    EXPECT_TRUE(p->host.has("test_rb: RB match refused (mod_set_not_agreed) at sim=0 — no further tick is admitted; "
                            "asking the host to return to the lobby\n"));
  }
  EXPECT_TRUE(peers[1]->host.has(
      "test_rb: MOD SET NOT AGREED — missing mod tindral.extra@1.2. Your settings have been changed to match the host "
      "— start the game again to join. Host wants:\ntindral.extra@1.2/main.lua\n. The match cannot start: the host "
      "decides which mods run, and a peer that cannot match them is running a different game.\n"));
  EXPECT_TRUE(peers[0]->host.has("test_rb: MOD SET NOT AGREED — peer (seat 1) reports: missing mod tindral.extra@1.2. "
                                 "The match cannot start"));
}

TEST_F(Driver, ModSetTimesOut) {
  for (int guest_has_set : {0, 1}) {
    peers.clear();
    bus = Bus{};
    rnet_sched_process_reset();
    make(2);
    if (guest_has_set) {
      rnet_rb_driver_set_modset(peers[1]->driver, "(none)\n", check_accepts, nullptr);
    } else {
      rnet_rb_driver_set_modset(peers[0]->driver, "(none)\n", nullptr, nullptr);
    }
    start_all();
    steps(3990);
    Peer &waiting = *peers[guest_has_set ? 1 : 0];
    EXPECT_EQ(rnet_rb_driver_refusal(waiting.driver), nullptr);
    EXPECT_STREQ(rnet_rb_driver_stall_tag(waiting.driver), "modset_wait");
    steps(20);
    EXPECT_STREQ(rnet_rb_driver_refusal(waiting.driver), "mod_set_not_agreed");
    EXPECT_EQ(waiting.host.returns_to_lobby, 1);
    if (guest_has_set) {
      EXPECT_TRUE(waiting.host.has("MOD SET NOT AGREED — the host never published one (an older build does not send "
                                   "it). The match cannot start"));
    } else {
      EXPECT_TRUE(waiting.host.has("MOD SET NOT AGREED — the peer never confirmed it (seats 0 of 2 answered; an older "
                                   "build cannot answer). The match cannot start"));
    }
  }
}

TEST_F(Driver, ModMismatchAllowedStartsAnyway) {
  make(2);
  setenv("P1_ALLOW_MOD_MISMATCH", "1", 1);
  rnet_rb_driver_set_modset(peers[0]->driver, "a\n", nullptr, nullptr);
  rnet_rb_driver_set_modset(peers[1]->driver, "b\n", check_refuses, nullptr);
  start_all();
  steps(200);
  EXPECT_TRUE(peers[1]->host.has("test_rb:   P1_ALLOW_MOD_MISMATCH=1 — starting anyway; expect an immediate desync\n"));
  EXPECT_TRUE(peers[1]->host.has(" Your settings were NOT changed; this build cannot run the host's set at all."));
  EXPECT_EQ(rnet_rb_driver_refusal(peers[1]->driver), nullptr);
  EXPECT_STREQ(rnet_rb_driver_refusal(peers[0]->driver), "mod_set_not_agreed");  // the host was told no
}

TEST_F(Driver, BootDigestMismatchRefusesBothSides) {
  make(2);
  setenv("P1_FORCE_BOOT_FORK", "1", 1);
  for (auto &p : peers) rnet_rb_driver_set_identity(p->driver, 0xB0, 0xC0);
  start_all();
  steps(500);
  for (auto &p : peers) {
    EXPECT_STREQ(rnet_rb_driver_refusal(p->driver), "boot_digest_mismatch");
    EXPECT_EQ(rnet_rb_driver_sim_tick(p->driver), 1u);
    EXPECT_EQ(p->host.returns_to_lobby, 1);
    EXPECT_TRUE(p->host.has("RB BOOT DIGEST MISMATCH ours="));
    EXPECT_TRUE(p->host.has("test_rb:   peer identity (seat "));
  }
  EXPECT_TRUE(peers[1]->host.has("rbe: forced boot fork — publishing "));
}

TEST_F(Driver, BootDigestMismatchAllowed) {
  make(2);
  setenv("P1_FORCE_BOOT_FORK", "1", 1);
  setenv("P0_ALLOW_BOOT_FORK", "1", 1);
  setenv("P1_ALLOW_BOOT_FORK", "1", 1);
  start_all();
  ASSERT_TRUE(run_until(30));
  EXPECT_TRUE(peers[0]->host.has("test_rb:   P0_ALLOW_BOOT_FORK=1 — continuing anyway; every episode will fork at its "
                                 "baseline\n"));
  EXPECT_TRUE(peers[0]->host.has("  peer identity (seat 1) not in yet"));  // no identity set
}

TEST_F(Driver, BootDigestTimesOutUnverified) {
  make(2);
  bus.drop = [](int from, int, const Msg &m) { return m.kind == Msg::Commit && from == 1 && m.tick == 0; };
  start_all();
  steps(3000);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), 1u);
  EXPECT_STREQ(rnet_rb_driver_stall_tag(peers[0]->driver), "boot_digest_wait");
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB boot digest wait — ours="));
  ASSERT_TRUE(run_until(20));
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB boot digest TIMED OUT after 4000 ms — starting UNVERIFIED (seats 2 never "
                                 "sent tick 0). If this match desyncs, suspect the starting state, not the netcode.\n"));
  EXPECT_EQ(rnet_rb_driver_refusal(peers[0]->driver), nullptr);
}

// A lost tick-0 commit is asked for again while the boot digest waits.
TEST_F(Driver, ALostBootCommitIsAskedForAgain) {
  make(2);
  int dropped = 0;
  bus.drop = [&dropped](int from, int, const Msg &m) {
    return m.kind == Msg::Commit && from == 1 && m.tick == 0 && dropped++ == 0;
  };
  start_all();
  ASSERT_TRUE(run_until(30));
  EXPECT_EQ(dropped, 2);  // the first one, then the answer that got through
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB boot digest wait — ours="));
  EXPECT_TRUE(peers[0]->host.has("RB boot digest agreed ("));
  EXPECT_FALSE(peers[0]->host.has("TIMED OUT"));
}

// The boot wait counts the time the seats had to answer. A side starved of
// the processor polls seldom, each poll asking once; and a silent peer cannot
// answer. Neither starts the match unverified after 4 s of wall clock.
TEST_F(Driver, TheBootWaitCountsOnlyTimeTheSeatsCouldAnswer) {
  for (const bool starved : {true, false}) {
    SCOPED_TRACE(starved ? "seat 0 polls every 1250 ms" : "seat 1 is silent for 6 s");
    TearDown();
    SetUp();
    bus = Bus{};
    make(2);
    // Seat 1's first five tick-0 commits are lost: its own, then four answers.
    int dropped = 0;
    bus.drop = [&dropped](int from, int, const Msg &m) {
      return m.kind == Msg::Commit && from == 1 && m.tick == 0 && dropped++ < 5;
    };
    start_all();
    Peer &p0 = *peers[0];
    const uint32_t begin = bus.clock;
    for (uint32_t i = 0; i < 20000 && rnet_rb_driver_sim_tick(p0.driver) < 4; i++) {
      bus.clock += 1;
      bus.pump();
      const bool mute = !starved && bus.clock - begin >= 100 && bus.clock - begin < 6100;
      p0.session.peer_silent = mute;
      for (auto &p : peers) {
        if (starved && p->seat == 0 && (bus.clock - begin) % 1250 != 0) continue;
        if (mute && p->seat == 1) continue;  // seat 1 neither runs nor answers
        const int r = rnet_rb_driver_poll_admit(p->driver);
        if (r == 1 || r == 2) {
          p->host.run();
          rnet_rb_driver_finish_frame(p->driver, 0, 0);
        }
      }
    }
    EXPECT_GE(rnet_rb_driver_sim_tick(p0.driver), 4u);
    EXPECT_GE(dropped, 6);
    EXPECT_TRUE(p0.host.has("test_rb: RB boot digest wait — ours="));
    EXPECT_TRUE(p0.host.has("RB boot digest agreed ("));
    EXPECT_FALSE(p0.host.has("TIMED OUT"));
  }
}

TEST_F(Driver, ContentDigestThatDiffersRefusesOnceWhateverElseFails) {
  make(2);
  setenv("P1_FORCE_MOD_MISMATCH", "1", 1);
  setenv("P1_FORCE_BOOT_FORK", "1", 1);
  for (auto &p : peers) rnet_rb_driver_set_identity(p->driver, 0xB0, 0xC0);
  start_all();
  steps(2000);
  Peer &p0 = *peers[0];
  EXPECT_TRUE(p0.host.has("test_rb: MOD SETS DIFFER ours=000000c0 peer=5a5a5a9a (seat 1) — this match cannot be played."));
  EXPECT_STREQ(rnet_rb_driver_refusal(p0.driver), "mod_set_mismatch");
  EXPECT_EQ(p0.host.returns_to_lobby, 1);  // the boot mismatch that follows does not ask again
  EXPECT_EQ(peers[1]->host.returns_to_lobby, 1);
}

TEST_F(Driver, HoldStopsAdmissionAndNothingIsInvented) {
  make(2);
  start_all();
  rnet_rb_driver_set_hold(peers[0]->driver, 10);
  steps(300);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), 10u);
  EXPECT_STREQ(rnet_rb_driver_stall_tag(peers[0]->driver), "session_hold");
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB hold set at 10 (sim 0)\n"));
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB hold reached at 10\n"));
  EXPECT_EQ(rnet_rb_driver_hold_settled(peers[0]->driver), 1);
  rnet_rb_driver_clear_hold(peers[0]->driver);
  ASSERT_TRUE(run_until(40));
  EXPECT_EQ(rnet_rb_driver_invent_count(peers[0]->driver), 0u);
}

namespace {

// Every peer stands at the hold's tick, settled, on one state.
void ExpectSettledAt(const std::vector<std::unique_ptr<Peer>> &peers, uint32_t tick) {
  for (auto &p : peers) {
    EXPECT_EQ(rnet_rb_driver_sim_tick(p->driver), tick) << "seat " << p->seat;
    char why[160];
    rnet_rb_driver_describe_hold(p->driver, why, sizeof why);
    EXPECT_EQ(rnet_rb_driver_hold_settled(p->driver), 1) << "seat " << p->seat << ": " << why;
    EXPECT_EQ(p->host.digest(), peers[0]->host.digest()) << "seat " << p->seat;
  }
}

}  // namespace

// Seat 1's rows reach seat 0 late while the frame digests travel at once:
// seat 0 guesses them (rightly, seat 1 holds its buttons), and the digests
// agree past those ticks before the rows come, so the guesses lie at or below
// the resolved mark, where no scan looks for their rows again. An end hold
// set afterwards settles over them: the digests already showed the state they
// left is the one the owner's rows give.
TEST_F(Driver, AnEndHoldSettlesOverGuessesTheDigestsResolved) {
  make_framed(2, 2);
  for (auto &p : peers) p->session.script = [](int seat, uint32_t) { return uint16_t(seat ? 0x0440 : 0x0061); };
  start_all();
  ASSERT_TRUE(run_until(60, 200000));
  bus.latency = [](int from, int, const Msg &m) { return m.kind == Msg::Input && from == 1 ? 400u : 0u; };
  steps(1500);
  bus.latency = nullptr;
  Peer &p0 = *peers[0];
  ASSERT_GT(rnet_rb_driver_invent_count(p0.driver), 0u);
  uint32_t end = 0;
  for (auto &p : peers) end = std::max(end, rnet_rb_driver_sim_tick(p->driver) + 30);
  for (auto &p : peers) rnet_rb_driver_set_hold(p->driver, end);
  steps(3000);
  ExpectSettledAt(peers, end);
}

// A match's end: seat 1's rows reach seat 0 400 ms late, so seat 0 plays on
// guesses; up to the end it goes on guessing (a hold guesses nothing and waits
// for every row, a round trip a few ticks where a seat's rows come through a
// hub). Seat 1 changes its buttons three ticks before the end and again one
// tick before it, and those rows come later still, after seat 0 reached the
// end: the first correction gives up waiting for seat 1's digest of its replay
// (2 s) and cools down, in ticks that no longer run, and the last row comes
// during the cool-down and owes a correction of its own. The end counts as
// settled only once that one has opened and committed, the seats then on one
// state.
TEST_F(Driver, AnEndPlaysUpToItsTickOnGuessesAndSettlesOnlyOnceTheirCorrectionsCommit) {
  make_framed(2, 2);
  auto end = std::make_shared<uint32_t>(UINT32_MAX);
  for (auto &p : peers) {
    p->session.script = [end](int seat, uint32_t wire) {
      if (seat == 0 || wire + 3 < *end) return uint16_t{0x0440};
      return uint16_t(wire + 1 < *end ? 0x0880 : 0x0110);
    };
  }
  start_all();
  ASSERT_TRUE(run_until(60, 200000));
  bus.latency = [end](int from, int, const Msg &m) -> uint32_t {
    if (m.kind != Msg::Input || from != 1) return 0;
    if (m.sample.tick + 3 < *end) return 400;
    return m.sample.tick + 1 < *end ? 1000 : 3200;
  };
  steps(1500);
  Peer &p0 = *peers[0];
  uint32_t last = 0;
  for (auto &p : peers) last = std::max(last, rnet_rb_driver_sim_tick(p->driver) + 30);
  *end = last;
  for (auto &p : peers) rnet_rb_driver_set_end(p->driver, last);
  const uint32_t guessed = rnet_rb_driver_invent_count(p0.driver);
  for (uint32_t ms = 0; rnet_rb_driver_sim_tick(p0.driver) < last && ms < 3000; ms++) step();
  ASSERT_EQ(rnet_rb_driver_sim_tick(p0.driver), last);
  EXPECT_GT(rnet_rb_driver_invent_count(p0.driver), guessed);
  bus.drop = [](int from, int, const Msg &m) {
    return from == 1 && (m.kind == Msg::Post || (m.kind == Msg::Sync && m.sync.sub_kind == kRbSyncCommit));
  };
  for (uint32_t ms = 0; !p0.host.has("test_rb: RB abort epoch=") && ms < 6000; ms++) step();
  ASSERT_TRUE(p0.host.has("test_rb: RB abort epoch="));
  bus.drop = nullptr;
  uint32_t owed_ms = 0, settled_while_owed = 0;
  for (uint32_t ms = 0; ms < 8000; ms++) {
    step();
    bool owed = false;
    for (uint32_t t = last - 4; t < last; t++) owed = owed || rnet_rb_driver_owed_correction(p0.driver, t, nullptr);
    if (!owed) continue;
    owed_ms++;
    if (rnet_rb_driver_hold_settled(p0.driver)) settled_while_owed++;
  }
  EXPECT_GT(owed_ms, 0u);
  EXPECT_EQ(settled_while_owed, 0u);
  ExpectSettledAt(peers, last);
}

TEST_F(Driver, WithoutASessionThePollRunsNothingAndTheFinishStillAdvances) {
  make(2);
  start_all();
  peers[0]->session_ptr = nullptr;
  EXPECT_EQ(rnet_rb_driver_poll_admit(peers[0]->driver), 0);
  rnet_rb_driver_finish_frame(peers[0]->driver, 0, 0);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), 1u);
}

TEST_F(Driver, ShutdownAndStartAgainKeepIdentityAndModSet) {
  make(2);
  for (auto &p : peers) {
    rnet_rb_driver_set_identity(p->driver, 7, 8);
    rnet_rb_driver_set_modset(p->driver, "(none)\n", check_accepts, nullptr);
  }
  start_all();
  ASSERT_TRUE(run_until(10));
  for (auto &p : peers) rnet_rb_driver_shutdown(p->driver);
  EXPECT_EQ(rnet_rb_driver_sim_tick(peers[0]->driver), 0u);
  for (auto &p : peers) {
    p->session = Session{};
    p->session.bus = &bus;
    p->session.seat = static_cast<int>(p->seat);
    p->session.seats = 2;
    p->session.delay = 3;
    p->session.script = default_script;
    p->host.lines.clear();
    const uint8_t boot[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // a new match boots afresh
    std::memcpy(p->host.state, boot, sizeof boot);
  }
  start_all();
  ASSERT_TRUE(run_until(10));
  for (auto &p : peers) EXPECT_TRUE(p->host.has("peer identity matches (seat "));
  EXPECT_TRUE(peers[0]->host.has("peer confirmed the mod set (seat 1)"));
}

TEST_F(Driver, DrainWhenBothAskAtOnce) {
  make(2);
  start_all();
  ASSERT_TRUE(run_until(20));
  for (auto &p : peers) rnet_rb_driver_request_quiesce(p->driver);
  // The first to hold an acknowledged marker quiesces at once and sends no more;
  // the other stops waiting for its acknowledgement after 500 ms.
  steps(600);
  for (auto &p : peers) {
    EXPECT_EQ(rnet_rb_driver_quiesce_state(p->driver), 2);
    EXPECT_TRUE(p->host.has("(host request) — stage=idle; no new episode or local tip-extend opens from here"));
    EXPECT_TRUE(p->host.has("RB quiesce: seat "));
    EXPECT_TRUE(p->host.has("test_rb: RB quiesced at sim="));
  }
}

TEST_F(Driver, APeersMarkerStartsTheDrain) {
  make(2);
  start_all();
  ASSERT_TRUE(run_until(20));
  rnet_rb_driver_request_quiesce(peers[0]->driver);
  steps(600);
  EXPECT_TRUE(peers[1]->host.has("RB quiesce requested at sim="));
  EXPECT_TRUE(peers[1]->host.has("(the peer is draining)"));
  EXPECT_EQ(rnet_rb_driver_quiesce_state(peers[0]->driver), 2);
  EXPECT_EQ(rnet_rb_driver_quiesce_state(peers[1]->driver), 2);
  EXPECT_TRUE(peers[0]->host.has("(requested at sim="));
}

TEST_F(Driver, ADrainWithAVanishedPeerTimesOut) {
  make(2);
  start_all();
  ASSERT_TRUE(run_until(20));
  rnet_rb_driver_request_quiesce(peers[0]->driver);
  for (int i = 0; i < 10000; i++) {
    bus.clock += 1;
    rnet_rb_driver_poll_admit(peers[0]->driver);  // seat 1 is gone: it never polls again
  }
  EXPECT_EQ(rnet_rb_driver_quiesce_state(peers[0]->driver), 1);
  bus.clock += 2;
  rnet_rb_driver_poll_admit(peers[0]->driver);
  EXPECT_EQ(rnet_rb_driver_quiesce_state(peers[0]->driver), 3);
  EXPECT_TRUE(peers[0]->host.has("test_rb: RB quiesce TIMED OUT after 10002 ms at sim="));
}

TEST_F(Driver, MessagesBelongToTheSessionsSenderNotToTheirSeatField) {
  make(3);
  for (auto &p : peers) rnet_rb_driver_set_identity(p->driver, 0xB0, 0xC0);
  start_all();
  ASSERT_TRUE(run_until(5));
  // An IDENTITY that seat 2 sends but that claims to be seat 1's: it is seat 2's.
  Msg forged(Msg::Sync);
  forged.from = 2;
  forged.sync.sub_kind = kRbSyncIdentity;
  forged.sync.tick = 0xB0;
  forged.sync.load = 0xDEAD;  // a different content digest
  forged.sync.target = 0x7;
  forged.sync.slot = 1;
  peers[0]->session.sync_q.push_back(forged);
  // A frame commit from a seat that takes no part is dropped.
  Msg stray(Msg::Commit);
  stray.from = 5;
  stray.tick = 6;
  stray.digest = 0x1234;
  peers[0]->session.commit_q.push_back(stray);
  step();
  EXPECT_TRUE(peers[0]->host.has("MOD SETS DIFFER ours=000000c0 peer=0000dead (seat 2)"));
  EXPECT_FALSE(peers[0]->host.has("(seat 1) — this match cannot be played"));
  EXPECT_STREQ(rnet_rb_driver_refusal(peers[0]->driver), "mod_set_mismatch");
}

TEST_F(Driver, AnOwedCorrectionIsRetriedThenLostWhenTooFarBehindTheTip) {
  make(2);
  peers[0]->host.set_depth(200);  // snapshots reach far back: the 64-row seal limit decides
  for (auto &p : peers)
    p->session.script = [](int seat, uint32_t wire) {
      if (seat == 1) return uint16_t(wire < 30 ? 0x0001 : 0x0800);
      return uint16_t{0x0010};
    };
  start_all();
  ASSERT_TRUE(run_until(22));
  bus.hold[{1, 0}] = true;
  steps(300);
  // Seat 0 can no longer save its live tip: each episode aborts before its load, and the correction stays owed.
  peers[0]->host.refuse_save_from = rnet_rb_driver_sim_tick(peers[0]->driver);
  bus.release(1, 0);
  ASSERT_TRUE(run_until(140, 40000));
  const Host &h = peers[0]->host;
  int retries = 0;
  for (const auto &l : h.lines) retries += l.rfind("test_rb: RB correction retried tick=30 slot=1", 0) == 0;
  // Retried after each failed episode's 30-tick cooldown while the tip is less than 64 ticks past it.
  EXPECT_GE(retries, 1);
  EXPECT_TRUE(h.has("test_rb: RB abort epoch=8 load=30 target="));
  EXPECT_TRUE(h.has(" class=3 — could not save the live tip before the baseline load\n"));
  EXPECT_TRUE(h.has("test_rb: RB correction LOST tick=30 slot=1 — replaying it now would re-run 30.."));
  EXPECT_TRUE(h.has(", more than the 64-row seal mask carries. This peer ran that tick on input its owner never "
                    "sent; unless the guest ignored that input, the peers now differ.\n"));
  EXPECT_EQ(rnet_rb_driver_owed_correction(peers[0]->driver, 30, nullptr), 0);
}
