// One peer of a two-seat rollback match as its own process, over the LAN
// session on loopback, with a toy simulation of a few bytes of state:
//   rb_match host [--ticks N] [--delay D] [--bind host:port] [--frame-ms M]
//   rb_match guest --peer host:port [--ticks N] [--frame-ms M] [--hz H] [--pause-at T --pause-ms P]
//   (either side also takes --snap-depth S, the snapshot ring's ticks, 40 as in
//   the desktop program, and --hz H, a fixed schedule of H frames a second where a
//   frame that admits nothing is lost, as in the program's own frame loop;
//   --force-mispredict N and --incremental, one replayed
//   tick per loop iteration instead of the whole span at once; a guest also --pause-every K)
// --pause-at makes the guest stop for P ms at tick T (its input stops too), so
// the host runs on predicted input; --pause-every K stops it at every Kth tick. The script holds each seat's buttons for 32
// ticks, so most predictions are right and some are not. The host prints
// "port <n>" once bound; each side prints, after N ticks, one line:
//   done ticks=<n> invented=<n> promoted=<n> episodes=<n> owed=<n> quiesce=<state> digest=<hex>
//        delay=<d at the end> delay_max=<d> ticks_per_s=<f> replayed=<n>
// ticks_per_s counts the live ticks from the first to the last over the time
// between them.
// Rollback control (episodes, frame commits, drain markers) rides the
// session's own inboxes, so a mispredict is repaired by a correction episode.
// --force-mispredict N corrupts every Nth remote row this side runs (the
// driver's FORCE_MISPREDICT knob), so episodes happen all the time. Each side
// stops at N ticks, waits until no episode is open, drains, and then prints
// the state digest of tick N, which must be the same on both sides.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "net/rollback/driver.h"
#include "net/rollback/snap_ring.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "netplay/rb_session_ops.h"

namespace {

uint64_t monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint16_t script(int seat, uint32_t tick) { return uint16_t((0x101 * (seat + 1) + (tick / 32) * 0x37) & 0x0FFF); }

struct Game {
  int seat = 0;
  uint8_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RNetRbInputRow rows[2] = {};
  RbeSnapRing *ring = nullptr;
  RbeSnapCodec codec{};
  uint32_t sampled_tick = 0;
};

void sample_local(uint32_t tick, RNetInputSample *out, void *user) {
  auto *g = static_cast<Game *>(user);
  const uint16_t b = script(g->seat, tick);
  out->length = 2;
  out->bytes[0] = uint8_t(b);
  out->bytes[1] = uint8_t(b >> 8);
}
void publish_ignored(uint32_t, const RNetInputSample *, uint32_t, void *) {}

Game *G(void *u) { return static_cast<Game *>(u); }

void step_game(Game *g) {
  for (const auto &r : g->rows)
    for (int i = 0; i < 8; i++) g->state[i] = uint8_t(g->state[i] * 31 + (r.buttons >> (i % 2 ? 8 : 0)) + i);
}

RNetRbHost host_table(Game *g) {
  RNetRbHost t{};
  t.user = g;
  t.snap_save = [](void *u, uint32_t tick) { return rbe_snap_ring_save(G(u)->ring, tick, &G(u)->codec) ? 1 : 0; };
  t.snap_load = [](void *u, uint32_t tick) { return rbe_snap_ring_load(G(u)->ring, tick, &G(u)->codec); };
  t.snap_has = [](void *u, uint32_t tick) { return rbe_snap_ring_has(G(u)->ring, tick) ? 1 : 0; };
  t.snap_oldest = [](void *u, uint32_t *out) {
    if (!rbe_snap_ring_count(G(u)->ring)) return 0;
    *out = rbe_snap_ring_oldest_tick(G(u)->ring);
    return 1;
  };
  t.snap_drop_after = [](void *u, uint32_t tick) { rbe_snap_ring_drop_after(G(u)->ring, tick); };
  t.publish = [](void *u, uint32_t, const RNetRbInputRow *rows, uint32_t n, int) {
    for (uint32_t i = 0; i < n && i < 2; i++) G(u)->rows[i] = rows[i];
  };
  t.run_tick = [](void *u, uint32_t) {
    step_game(G(u));
    return 1;
  };
  t.resim_begin = [](void *) {};
  t.resim_end = [](void *) {};
  t.digest_master = [](void *u) {
    uint32_t h = RNET_FNV_BASIS;
    for (uint8_t b : G(u)->state) h = (h ^ b) * RNET_FNV_PRIME;
    return h;
  };
  t.digest_parts = [](void *u, uint32_t out[4]) {
    out[0] = 0;
    out[1] = G(u)->state[0];
    out[2] = G(u)->state[1];
    out[3] = G(u)->state[2];
  };
  t.decode_sample = [](void *, int, const RNetInputSample *s, RNetRbInputRow *out) {
    *out = RNetRbInputRow{};
    out->buttons = uint16_t(s->bytes[0] | (s->bytes[1] << 8));
  };
  t.neutral_row = [](void *, int, RNetRbInputRow *out) { *out = RNetRbInputRow{}; };
  t.request_return_to_lobby = [](void *) { fprintf(stderr, "rb_match: the match was refused\n"); };
  t.now_ms = [](void *) { return uint32_t(rnet_os_monotonic_ms()); };
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || (strcmp(argv[1], "host") != 0 && strcmp(argv[1], "guest") != 0)) {
    fprintf(stderr, "usage: %s host|guest [--peer host:port] [--bind host:port] [--ticks N] [--delay D] "
                    "[--frame-ms M] [--hz H] [--pause-at T --pause-ms P] [--pause-every K] [--force-mispredict N] [--incremental]\n", argv[0]);
    return 1;
  }
  const bool is_host = strcmp(argv[1], "host") == 0;
  std::string bind = "127.0.0.1:0", peer;
  // The desktop program's snapshot ring holds 40 ticks.
  uint32_t ticks = 600, frame_ms = 16, pause_at = 0, pause_ms = 0, pause_every = 0, hz = 0, snap_depth = 40;
  int delay = 3;
  bool incremental = false;
  for (int i = 2; i < argc; i++) {
    if (!strcmp(argv[i], "--incremental")) incremental = true;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--incremental")) {
      i--;
      continue;
    }
    const char *v = argv[i + 1];
    if (!strcmp(argv[i], "--peer")) peer = v;
    else if (!strcmp(argv[i], "--bind")) bind = v;
    else if (!strcmp(argv[i], "--ticks")) ticks = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--delay")) delay = atoi(v);
    else if (!strcmp(argv[i], "--frame-ms")) frame_ms = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--hz")) hz = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--snap-depth")) snap_depth = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--pause-at")) pause_at = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--pause-ms")) pause_ms = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--pause-every")) pause_every = uint32_t(strtoul(v, nullptr, 10));
    else if (!strcmp(argv[i], "--force-mispredict")) setenv("RB_MATCH_FORCE_MISPREDICT", v, 1);
  }
  if (!is_host && peer.empty()) {
    fprintf(stderr, "rb_match: a guest needs --peer host:port\n");
    return 1;
  }
  Game game;
  game.seat = is_host ? 0 : 1;
  game.ring = rbe_snap_ring_create(snap_depth);
  game.codec.user = &game;
  game.codec.serialise = [](void *u, uint32_t, void **out, uint64_t *size) {
    *out = malloc(sizeof G(u)->state);
    memcpy(*out, G(u)->state, sizeof G(u)->state);
    *size = sizeof G(u)->state;
    return 1;
  };
  game.codec.deserialise = [](void *u, uint32_t, const void *blob, uint64_t size) {
    if (size != sizeof G(u)->state) return 0;
    memcpy(G(u)->state, blob, size);
    return 1;
  };

  RNetSessionConfig cfg{};
  cfg.seat_count = 2;
  cfg.local_seat = uint8_t(game.seat);
  cfg.input_delay = uint8_t(delay);
  cfg.resend_window = 3;
  cfg.session_id = 0x7E58;
  cfg.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample_local, publish_ignored, nullptr, nullptr, &game};
  RNetSession *s = rnet_session_create(&cfg, &cb);
  if (!s || rnet_session_start_lan(s, bind.c_str(), peer.c_str()) != 0) {
    fprintf(stderr, "rb_match: cannot start on %s\n", bind.c_str());
    return 1;
  }
  if (is_host) {
    RNetEndpoint ep;
    rnet_session_local_endpoint(s, &ep);
    printf("port %u\n", unsigned(rnet_os_endpoint_port(&ep)));
    fflush(stdout);
  }
  // The engine's calls over the session are the program's own table.
  snes_netplay_rb_session_ops_install();

  void *session_ptr = s;
  uint32_t seat = uint32_t(game.seat), seats = 2;
  int32_t d = delay;
  RNetRbConfig rc{};
  rc.session = &session_ptr;
  rc.local_seat = &seat;
  rc.seat_count = &seats;
  rc.input_delay = &d;
  rc.snap_depth = rbe_snap_ring_depth(game.ring);
  rc.replay_shape = incremental ? RNET_RB_REPLAY_INCREMENTAL : RNET_RB_REPLAY_INLINE;
  rc.log_tag = is_host ? "rb_match host" : "rb_match guest";
  rc.env_prefix = "RB_MATCH";
  const RNetRbHost table = host_table(&game);
  RNetRbDriver *driver = rnet_rb_driver_create();
  bool started = false;

  const uint64_t deadline = rnet_os_monotonic_ms() + 30000 + uint64_t(frame_ms) * ticks + pause_ms;
  uint64_t next_frame = 0;
  bool paused = false, quiesce_asked = false, held = false;
  uint32_t last_pause = 0;
  int32_t delay_max = 0;
  // The fixed schedule, in microseconds: frame k starts at schedule_start + k * period.
  const uint64_t period_us = hz ? 1000000u / hz : 0;
  uint64_t schedule_start = 0, frame_index = 0, first_tick_us = 0, last_tick_us = 0;
  uint32_t live_ticks = 0;
  int last_poll = -1;
  // Run to the hold at `ticks`, let open episodes end, then drain.
  while (rnet_os_monotonic_ms() < deadline) {
    rnet_session_pump(s);
    if (!started && rnet_session_is_running(s)) {
      started = rnet_rb_driver_start(driver, &rc, &table) == 1;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    const uint32_t at = rnet_rb_driver_sim_tick(driver);
    const bool pause_now = pause_every ? at > 0 && at < ticks && at % pause_every == 0 && at != last_pause
                                       : !paused && at == pause_at;
    if (started && pause_ms && pause_now) {
      paused = true;
      last_pause = at;
      fprintf(stderr, "rb_match guest: pausing %u ms at tick %u\n", pause_ms, at);
      // Asleep: nothing is received, sent or resent meanwhile.
      struct timespec ts = {time_t(pause_ms / 1000), long(pause_ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
      continue;
    }
    if (started && rnet_rb_driver_sim_tick(driver) >= ticks && !rnet_rb_driver_episode_active(driver)) {
      if (!quiesce_asked) {
        quiesce_asked = true;
        rnet_rb_driver_request_quiesce(driver);
      }
      if (rnet_rb_driver_quiesce_state(driver) >= 2) break;
    }
    if (started && !held && rnet_rb_driver_sim_tick(driver) >= ticks) {
      // Set only now: a hold also stops prediction.
      held = true;
      rnet_rb_driver_set_hold(driver, ticks);
    }
    if (started) delay_max = std::max(delay_max, d);
    if (started && period_us) {
      // A frame that admitted nothing by its end is gone, as in the program.
      const uint64_t now_us = monotonic_us();
      if (!schedule_start) schedule_start = now_us;
      const uint64_t current = (now_us - schedule_start) / period_us;
      if (current >= frame_index) {
        const int r = last_poll = rnet_rb_driver_poll_admit(driver);
        if (r == 1 || r == 2) {
          step_game(&game);
          rnet_rb_driver_finish_frame(driver, 0, 0);
          if (r == 1) {
            frame_index = current + 1;
            if (!live_ticks++) first_tick_us = now_us;
            last_tick_us = now_us;
          }
          continue;
        }
      }
    } else if (started && now >= next_frame) {
      const int r = rnet_rb_driver_poll_admit(driver);
      if (r == 1 || r == 2) {
        step_game(&game);
        rnet_rb_driver_finish_frame(driver, 0, 0);
        if (r == 1) {
          next_frame = now + frame_ms;
          const uint64_t now_us = monotonic_us();
          if (!live_ticks++) first_tick_us = now_us;
          last_tick_us = now_us;
        }
        continue;
      }
    }
    rnet_session_wait_recv(s, 1);
  }
  if (rnet_rb_driver_sim_tick(driver) < ticks) {
    // Where a match stopped short: the driver's state and why it admits nothing.
    char state[512];
    rnet_rb_driver_debug_state(driver, state, sizeof state);
    const char *tag = rnet_rb_driver_stall_tag(driver);
    fprintf(stderr, "rb_match: stopped at %u: %s last poll=%d stall=%s running=%d\n", rnet_rb_driver_sim_tick(driver), state, last_poll, tag ? tag : "-",
            rnet_session_is_running(s));
  }
  // Keep answering a little longer, so the peer gets our last markers.
  const uint64_t linger = rnet_os_monotonic_ms() + 500;
  while (rnet_os_monotonic_ms() < linger && !rnet_session_peer_disconnected(s, 0)) {
    rnet_session_pump(s);
    if (started) rnet_rb_driver_poll_admit(driver);
    rnet_session_wait_recv(s, 2);
  }
  uint32_t owed = 0;
  for (uint32_t t = 0; t < rnet_rb_driver_sim_tick(driver); t++) owed += rnet_rb_driver_owed_correction(driver, t, nullptr);
  const uint32_t done = rnet_rb_driver_sim_tick(driver);
  uint32_t digest = table.digest_master(&game);
  const double span_s = double(last_tick_us - first_tick_us) / 1e6;
  printf("done ticks=%u invented=%u promoted=%u episodes=%u owed=%u quiesce=%d digest=%08x delay=%d delay_max=%d "
         "ticks_per_s=%.1f replayed=%llu\n",
         done, rnet_rb_driver_invent_count(driver), rnet_rb_driver_promote_count(driver),
         rnet_rb_driver_episode_count(driver), owed, rnet_rb_driver_quiesce_state(driver), done >= ticks ? digest : 0u,
         d, delay_max, live_ticks > 1 && span_s > 0 ? (live_ticks - 1) / span_s : 0.0,
         static_cast<unsigned long long>(rnet_rb_driver_resim_ticks(driver)));
  fflush(stdout);
  rnet_rb_driver_destroy(driver);
  rnet_rb_session_ops_install(nullptr);
  rnet_session_send_bye(s);
  rnet_session_destroy(s);
  rbe_snap_ring_destroy(game.ring);
  return done >= ticks ? 0 : 2;
}
