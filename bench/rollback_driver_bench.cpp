// The rollback driver's own cost per frame: one driver of an 8-seat match
// whose seven remote seats always deliver in time (no invention, no
// correction); their frame commits agree, so the digest consensus moves too.
// The host's work is a few bytes of toy state. Against a frame of 16.6 ms the
// aim is under 10 µs.
#include <benchmark/benchmark.h>

#include "net/rollback/driver.h"
#include "net/rollback/rb_log.h"
#include "net/rollback/scheduler.h"
#include "tests/net/rollback/fake_bus.h"

namespace {

void BM_DriverFrame8Seats(benchmark::State &state) {
  using namespace fakebus;
  rnet_rb_log_set_sink([](void *, const char *) {}, nullptr);
  const RNetRbSessionOps o = ops();
  rnet_rb_session_ops_install(&o);
  Bus bus;
  Session session;
  session.bus = &bus;
  session.seat = 0;
  session.seats = 8;
  session.delay = 3;
  session.script = [](int seat, uint32_t wire) { return static_cast<uint16_t>((seat + wire / 16) & 0x0FFF); };
  bus.peers.push_back(&session);
  Host host;
  host.bus = &bus;
  host.keep_lines = false;
  void *session_ptr = &session;
  uint32_t seat = 0, seats = 8;
  int32_t delay = 3;
  RNetRbConfig cfg{};
  cfg.session = &session_ptr;
  cfg.local_seat = &seat;
  cfg.seat_count = &seats;
  cfg.input_delay = &delay;
  cfg.snap_depth = 64;
  cfg.log_tag = "bench_rb";
  const RNetRbHost table = host_table(&host);
  RNetRbDriver *driver = rnet_rb_driver_create();
  rnet_rb_driver_start(driver, &cfg, &table);

  // The seven remote seats: their inputs run 4 wires ahead, their commits
  // echo ours (the same state everywhere).
  auto feed_remote = [&](uint32_t upto) {
    for (int s = 1; s < 8; s++) {
      for (uint32_t w = session.remote[s].empty() ? 0 : session.remote[s].rbegin()->first + 1; w <= upto; w++)
        session.remote[s][w] = sample_of(w, session.script(s, w));
      while (!session.remote[s].empty() && session.remote[s].begin()->first + 200 < upto)
        session.remote[s].erase(session.remote[s].begin());
    }
    while (!session.local.empty() && session.local.begin()->first + 200 < upto) session.local.erase(session.local.begin());
  };
  auto echo_commit = [&](uint32_t tick) {
    for (int s = 1; s < 8; s++) {
      Msg m(Msg::Commit);
      m.from = s;
      m.tick = tick;
      m.digest = host.digest();
      session.commit_q.push_back(m);
    }
  };
  feed_remote(8);
  uint32_t frames = 0, stalls = 0;
  for (auto _ : state) {
    bus.clock += 16;
    const uint32_t sim = rnet_rb_driver_sim_tick(driver);
    const int r = rnet_rb_driver_poll_admit(driver);
    if (r == 1) {
      host.run();
      rnet_rb_driver_finish_frame(driver, 0, 0);
      echo_commit(sim);
      frames++;
    } else {
      stalls++;
    }
    feed_remote(sim + 5);
  }
  state.counters["frames"] = frames;
  state.counters["stalls"] = stalls;
  state.counters["invented"] = rnet_rb_driver_invent_count(driver);
  state.counters["confirmed_behind"] = rnet_rb_driver_confirmed_remaining(driver);
  rnet_rb_driver_destroy(driver);
  rnet_rb_session_ops_install(nullptr);
  rnet_rb_log_set_sink(nullptr, nullptr);
}
BENCHMARK(BM_DriverFrame8Seats);

}  // namespace
