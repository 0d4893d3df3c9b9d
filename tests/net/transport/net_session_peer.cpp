// A peer of a two-seat match as its own process, for the two-process test and
// for trying the session by hand:
//   net_session_peer host [--ticks N] [--delay D] [--bind host:port]
//   net_session_peer guest --peer host:port [--ticks N]
// --frame-ms M paces admission to one tick per M ms, as a game's frame loop does.
// The host prints "port <n>" once bound; each side prints, after N admitted
// ticks, "done ticks=<n> digest=<hex> stalls=<n> longest=<ms> agreed=<0|1>"
// (FNV-1a over every published row; whether the session id was agreed with
// the peer) and then says BYE. Exit status 0 on success, 2 when the match did not finish in 30 s.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"

namespace {

struct Peer {
  int seat = 0;
  uint32_t digest = RNET_FNV_BASIS;
  uint32_t published = 0;
  uint32_t limit = 0;  // rows after this many are played but not digested
};

void sample(uint32_t tick, RNetInputSample *out, void *user) {
  auto *p = static_cast<Peer *>(user);
  out->length = 3;
  out->bytes[0] = uint8_t(p->seat);
  out->bytes[1] = uint8_t(tick * 13 + p->seat);
  out->bytes[2] = uint8_t(tick >> 4);
}

void publish(uint32_t tick, const RNetInputSample *s, uint32_t n, void *user) {
  auto *p = static_cast<Peer *>(user);
  if (p->published >= p->limit) return;
  auto mix = [&](uint8_t b) { p->digest = (p->digest ^ b) * RNET_FNV_PRIME; };
  for (int i = 0; i < 4; i++) mix(uint8_t(tick >> (8 * i)));
  for (uint32_t k = 0; k < n; k++) {
    mix(uint8_t(s[k].length));
    for (int i = 0; i < s[k].length; i++) mix(s[k].bytes[i]);
  }
  p->published++;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || (strcmp(argv[1], "host") != 0 && strcmp(argv[1], "guest") != 0)) {
    fprintf(stderr, "usage: %s host|guest [--peer host:port] [--bind host:port] [--ticks N] [--delay D]\n", argv[0]);
    return 1;
  }
  bool host = strcmp(argv[1], "host") == 0;
  std::string bind = "127.0.0.1:0", peer;
  uint32_t ticks = 600;
  int delay = 3;
  uint32_t frame_ms = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--peer"))
      peer = argv[i + 1];
    else if (!strcmp(argv[i], "--bind"))
      bind = argv[i + 1];
    else if (!strcmp(argv[i], "--ticks"))
      ticks = uint32_t(strtoul(argv[i + 1], nullptr, 10));
    else if (!strcmp(argv[i], "--delay"))
      delay = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--frame-ms"))
      frame_ms = uint32_t(strtoul(argv[i + 1], nullptr, 10));
  }
  if (!host && peer.empty()) {
    fprintf(stderr, "net_session_peer: a guest needs --peer host:port\n");
    return 1;
  }
  Peer me;
  me.seat = host ? 0 : 1;
  me.limit = ticks;
  RNetSessionConfig cfg{};
  cfg.seat_count = 2;
  cfg.local_seat = uint8_t(me.seat);
  cfg.input_delay = uint8_t(delay);
  cfg.resend_window = 3;
  cfg.session_id = 0x7E57;
  cfg.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, nullptr, nullptr, &me};
  RNetSession *s = rnet_session_create(&cfg, &cb);
  if (!s || rnet_session_start_lan(s, bind.c_str(), peer.c_str()) != 0) {
    fprintf(stderr, "net_session_peer: cannot start on %s\n", bind.c_str());
    return 1;
  }
  if (host) {
    RNetEndpoint ep;
    rnet_session_local_endpoint(s, &ep);
    printf("port %u\n", unsigned(rnet_os_endpoint_port(&ep)));
    fflush(stdout);
  }
  uint64_t deadline = rnet_os_monotonic_ms() + 30000 + uint64_t(frame_ms) * ticks;
  uint64_t next_frame = 0;
  while (me.published < ticks && rnet_os_monotonic_ms() < deadline) {
    rnet_session_pump(s);
    uint64_t now = rnet_os_monotonic_ms();
    if (now >= next_frame && rnet_session_is_running(s) && rnet_session_try_admit(s, rnet_session_sim_tick(s))) {
      rnet_session_advance(s);
      next_frame = now + frame_ms;
      if (frame_ms && me.published % 60 == 0) {
        RNetSessionStats st;
        rnet_session_get_stats(s, &st);
        fprintf(stderr, "[peer %d] tick %u delay %u lead %d stalls %u longest %ums\n", me.seat, st.sim_tick,
                unsigned(st.delay), st.remote_lead, st.stall_episodes, st.longest_stall_ms);
      }
      continue;
    }
    rnet_session_wait_recv(s, 1);
  }
  // Keep answering a little longer, so a peer one tick behind still gets our confirmations.
  uint64_t linger = rnet_os_monotonic_ms() + 300;
  while (rnet_os_monotonic_ms() < linger && !rnet_session_peer_disconnected(s, 0)) {
    rnet_session_pump(s);
    if (rnet_session_try_admit(s, rnet_session_sim_tick(s))) rnet_session_advance(s);
    rnet_session_wait_recv(s, 2);
  }
  RNetSessionStats st;
  rnet_session_get_stats(s, &st);
  printf("done ticks=%u digest=%08x stalls=%u longest=%u agreed=%d\n", me.published < ticks ? me.published : ticks,
         me.published >= ticks ? me.digest : 0u, st.stall_episodes, st.longest_stall_ms, rnet_session_id_agreed(s));
  fflush(stdout);
  rnet_session_send_bye(s);
  rnet_session_destroy(s);
  return me.published >= ticks ? 0 : 2;
}
