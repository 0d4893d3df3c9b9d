// In-process peers for the session tests: sessions on loopback sockets sharing
// one manual clock, with a deterministic input per seat and tick and a log of
// every published tick.
#pragma once
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/loopback_isolation.h"

namespace session_test {

struct Published {
  uint32_t tick;
  std::string row;  // every seat's bytes, each prefixed by its length
  uint8_t delay;    // the publisher's committed delay at that moment
  bool operator==(const Published &o) const { return tick == o.tick && row == o.row; }
};

struct Node {
  RNetSession *s = nullptr;
  RNetManualClock *clock = nullptr;
  int seat = 0;
  int sample_len = 4;
  uint8_t salt = 0;  // changes this seat's input bytes (a differing peer)
  std::vector<Published> log;
  ~Node() { rnet_session_destroy(s); }
};

// The input seat `seat` plays at tick: a few bytes that vary with both.
inline void input_bytes(int seat, uint32_t tick, int len, uint8_t salt, RNetInputSample *out) {
  out->length = uint16_t(len);
  for (int i = 0; i < len && i < 32; i++) out->bytes[i] = uint8_t(seat * 31 + tick * 7 + i * 3 + salt + (tick >> 8));
}

inline void sample_fn(uint32_t tick, RNetInputSample *out, void *user) {
  auto *n = static_cast<Node *>(user);
  input_bytes(n->seat, tick, n->sample_len, n->salt, out);
}

inline void publish_fn(uint32_t tick, const RNetInputSample *samples, uint32_t count, void *user) {
  auto *n = static_cast<Node *>(user);
  Published p{tick, {}, rnet_session_committed_delay(n->s)};
  for (uint32_t k = 0; k < count; k++) {
    p.row.push_back(char(samples[k].length));
    p.row.append(reinterpret_cast<const char *>(samples[k].bytes), samples[k].length);
  }
  n->log.push_back(p);
}

inline uint64_t now_fn(void *user) { return static_cast<Node *>(user)->clock->now_ms; }

inline RNetSessionConfig config(int seats, int local, int delay = 3, uint32_t sid = test_session_id()) {
  RNetSessionConfig c{};
  c.seat_count = uint8_t(seats);
  c.local_seat = uint8_t(local);
  c.input_delay = uint8_t(delay);
  c.resend_window = 3;
  c.session_id = sid;
  c.magic = RNET_PROTO_MAGIC;
  return c;
}

inline std::unique_ptr<Node> make_node(const RNetSessionConfig &c, RNetManualClock *clock) {
  auto n = std::make_unique<Node>();
  n->clock = clock;
  n->seat = c.local_seat;
  RNetSessionCallbacks cb{sample_fn, publish_fn, now_fn, nullptr, n.get()};
  n->s = rnet_session_create(&c, &cb);
  return n;
}

inline std::string endpoint_text(const RNetSession *s) {
  RNetEndpoint ep{};
  rnet_session_local_endpoint(s, &ep);
  return "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
}

// Pumps every node once per round, the clock moving step_ms a round.
inline void pump_rounds(std::vector<Node *> nodes, int rounds, int step_ms = 10) {
  for (int r = 0; r < rounds; r++) {
    for (Node *n : nodes) rnet_session_pump(n->s);
    settle_loopback();
    nodes[0]->clock->now_ms += uint64_t(step_ms);
  }
}

inline bool all_running(const std::vector<Node *> &nodes) {
  for (Node *n : nodes)
    if (!rnet_session_is_running(n->s)) return false;
  return true;
}

// Plays until every node has published `ticks` ticks (or the round budget ends):
// each round every node pumps, then tries to admit its next tick, as a frame
// loop does. A node that is ahead keeps playing (its confirmations are what
// the slowest peer waits for); the logs are then cut to `ticks` entries.
// With stop_at_target a node stops admitting once it has `ticks` (for tests that need every sim tick equal).
inline void play(std::vector<Node *> nodes, uint32_t ticks, int max_rounds, int step_ms = 4,
                 bool stop_at_target = false) {
  for (int r = 0; r < max_rounds; r++) {
    bool done = true;
    for (Node *n : nodes) {
      rnet_session_pump(n->s);
      if (!(stop_at_target && n->log.size() >= ticks) && rnet_session_is_running(n->s) &&
          rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s)))
        rnet_session_advance(n->s);
      done = done && n->log.size() >= ticks;
    }
    settle_loopback();
    nodes[0]->clock->now_ms += uint64_t(step_ms);
    if (done) break;
  }
  for (Node *n : nodes)
    if (n->log.size() > ticks) n->log.resize(ticks);
}

// Sessions on the manual clock, with the link simulator's and the input
// loss's switches cleared for each test.
struct SessionClockTest : ::testing::Test {
  RNetManualClock clock{1000, 1700000000000ull};
  void SetUp() override {
    for (const char *v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_JITTER_MS", "RNET_SIM_SEED",
                          "RNET_TEST_INPUT_LOSS_PCT"})
      unsetenv(v);
    rnet_os_clock_install_manual(&clock);
    rnet_session_reset_process_state();
  }
  void TearDown() override {
    rnet_os_clock_reset();
    for (const char *v : {"RNET_SIM_LOSS_PCT", "RNET_SIM_SEED"}) unsetenv(v);
    rnet_session_reset_process_state();
  }
};

// A raw loopback socket speaking the protocol by hand: a fake host, guest or stranger.
struct RawPeer {
  RNetSocket s = RNET_OS_INVALID_SOCKET;
  RNetEndpoint ep{};
  RawPeer() {
    s = rnet_os_socket_create_dgram();
    RNetEndpoint lo = rnet_os_endpoint_make(0x7F000001, 0);
    rnet_os_bind(s, &lo);
    rnet_os_set_nonblocking(s);
    rnet_os_local_endpoint(s, &ep);
  }
  ~RawPeer() { rnet_os_socket_destroy(&s); }
  RawPeer(const RawPeer &) = delete;
  RawPeer &operator=(const RawPeer &) = delete;
  std::string text() const { return "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep)); }
  void send(const std::vector<uint8_t> &d, const RNetEndpoint &to) const { rnet_os_sendto(s, d.data(), d.size(), &to); }
  // Every datagram waiting now, decoded (undecodable ones skipped).
  std::vector<RNetProtoMsg> drain(RNetEndpoint *from = nullptr) const {
    std::vector<RNetProtoMsg> out;
    uint8_t buf[1500];
    RNetEndpoint f;
    int n;
    while ((n = rnet_os_recvfrom(s, buf, sizeof buf, &f, nullptr)) > 0) {
      RNetProtoMsg m;
      if (rnet_proto_decode(buf, n, RNET_PROTO_MAGIC, &m) == 0) out.push_back(m);
      if (from) *from = f;
    }
    return out;
  }
};

// A session's socket as reached on loopback.
inline RNetEndpoint loopback_endpoint_of(const RNetSession *s) {
  RNetEndpoint ep{};
  rnet_session_local_endpoint(s, &ep);
  return rnet_os_endpoint_make(0x7F000001, rnet_os_endpoint_port(&ep));
}

// The bytes an encoder call f(buffer, capacity) writes; empty when it refuses.
template <typename F>
std::vector<uint8_t> encoded(F f) {
  uint8_t buf[1200];
  int n = f(buf, int(sizeof buf));
  return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
}

}  // namespace session_test
