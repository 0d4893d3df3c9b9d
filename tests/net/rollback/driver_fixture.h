// The driver tests' fixture: peers on the in-memory session bus, each with a
// toy host, stepped one millisecond at a time on the bus's clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/rollback/driver.h"
#include "net/rollback/rb_log.h"
#include "net/rollback/scheduler.h"
#include "tests/net/rollback/fake_bus.h"

namespace drvfix {

using namespace fakebus;

inline std::vector<std::string> g_rbe_lines;
inline void rbe_sink(void *, const char *line) { g_rbe_lines.emplace_back(line); }


struct Peer {
  Session session;
  Host host;
  void *session_ptr = nullptr;
  uint32_t seat = 0, seats = 2;
  int32_t delay = 3;
  uint32_t next_frame = 0;
  RNetRbConfig cfg{};
  RNetRbHost table{};
  RNetRbDriver *driver = nullptr;
  std::string prefix;
  ~Peer() { rnet_rb_driver_destroy(driver); }
};

// Every knob any test sets, under every prefix the tests use.
inline void clear_knobs() {
  const char *knobs[] = {"PREDICTION",         "SNAP_INTERVAL",    "EPISODE_TIMEOUT_MS", "LOCKSTEP_TICKS",
                         "LOCKSTEP",           "FORCE_FORK",       "FORCE_MISPREDICT",   "FORCE_BOOT_FORK",
                         "FORCE_MOD_MISMATCH", "FORCE_MODSET",     "ALLOW_BOOT_FORK",    "ALLOW_MOD_MISMATCH",
                         "TIP_RUNWAY",         "TIP_PLAYS_ON"};
  const char *prefixes[] = {"RNET_RB", "P0", "P1", "P2", "SNES_RB"};
  for (const char *p : prefixes)
    for (const char *k : knobs) unsetenv((std::string(p) + "_" + k).c_str());
}

class Driver : public ::testing::Test {
 protected:
  Bus bus;
  std::vector<std::unique_ptr<Peer>> peers;
  uint32_t frame_ms = 0;  // nonzero: a peer runs at most one live tick per frame_ms (and polls only then)

  void SetUp() override {
    clear_knobs();
    rnet_sched_process_reset();
    g_rbe_lines.clear();
    rnet_rb_log_set_sink(rbe_sink, nullptr);
    const RNetRbSessionOps o = ops();
    rnet_rb_session_ops_install(&o);
  }
  void TearDown() override {
    // RB_TEST_DUMP=1 prints every peer's log, for reading a failing case.
    if (std::getenv("RB_TEST_DUMP"))
      for (auto &p : peers)
        for (const auto &l : p->host.lines) std::fprintf(stderr, "[%u] %s", p->seat, l.c_str());
    peers.clear();
    rnet_rb_session_ops_install(nullptr);
    rnet_rb_log_set_sink(nullptr, nullptr);
    clear_knobs();
    rnet_sched_process_reset();
  }

  static uint16_t default_script(int seat, uint32_t wire) {
    return static_cast<uint16_t>((seat * 0x111 + (wire / 8) * 0x23) & 0x0FFF);
  }

  // Peers 0..n-1 on the bus, not started yet.
  void make(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
      auto p = std::make_unique<Peer>();
      p->seat = i;
      p->seats = n;
      p->prefix = std::string(1, 'P');
      p->prefix.push_back(static_cast<char>('0' + i));
      p->session.bus = &bus;
      p->session.seat = static_cast<int>(i);
      p->session.seats = n;
      p->session.delay = p->delay;
      p->session.script = default_script;
      p->session_ptr = &p->session;
      p->host.bus = &bus;
      p->host.seat = static_cast<int>(i);
      p->cfg.session = &p->session_ptr;
      p->cfg.local_seat = &p->seat;
      p->cfg.seat_count = &p->seats;
      p->cfg.input_delay = &p->delay;
      p->cfg.replay_shape = RNET_RB_REPLAY_INLINE;
      p->cfg.snap_depth = 64;
      p->cfg.log_tag = "test_rb";
      p->cfg.env_prefix = p->prefix.c_str();
      p->table = host_table(&p->host);
      p->driver = rnet_rb_driver_create();
      bus.peers.push_back(&p->session);
      peers.push_back(std::move(p));
    }
  }
  // Peers that run a live tick at most every 16 ms (a frame), at `delay`.
  void make_framed(uint32_t n, int32_t delay) {
    make(n);
    frame_ms = 16;
    for (auto &p : peers) {
      p->delay = delay;
      p->session.delay = delay;
    }
  }
  void start_all() {
    for (auto &p : peers) ASSERT_EQ(rnet_rb_driver_start(p->driver, &p->cfg, &p->table), 1);
  }
  // One millisecond: every peer polls once and runs what it was given.
  void step() {
    bus.clock += 1;
    bus.pump();
    for (auto &p : peers) {
      if (frame_ms && bus.clock < p->next_frame) continue;
      const int r = rnet_rb_driver_poll_admit(p->driver);
      if (r == 1) p->next_frame = bus.clock + frame_ms;
      if (r == 1 || r == 2) {
        p->host.run();
        rnet_rb_driver_finish_frame(p->driver, 0, 0);
      }
    }
  }
  // Steps until every peer reached the tick (or the step budget ran out).
  bool run_until(uint32_t tick, uint32_t max_steps = 20000) {
    for (uint32_t i = 0; i < max_steps; i++) {
      bool all = true;
      for (auto &p : peers) all = all && rnet_rb_driver_sim_tick(p->driver) >= tick;
      if (all) return true;
      step();
    }
    return false;
  }
  void steps(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) step();
  }
};

}  // namespace drvfix
