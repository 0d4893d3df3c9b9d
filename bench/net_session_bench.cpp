// Peer session costs. BM_Pump8Seats*: one frame of an 8-seat match (every
// peer pumps, admits and advances); the reported time is per pump of one
// peer, to hold against a 16.6 ms frame (aim: under 20 us). The in-memory
// variant links the peers through stand-in ICE agents, so it is the library's
// own cost; its arguments are the one-way delay of every link in frames of
// 16 ms (0; 1 for a 64 ms round trip between two guests through the host's
// hub; 3 for 192 ms) and the input delay in ticks, and it reports the ticks
// admitted per frame (a game needs 1) and the datagrams a guest takes in per
// admitted tick, by kind. The loopback variant adds the
// kernel's UDP work through a LAN hub.
// BM_EightSeatsIceHubLoopback: the same match over real libnice agents on
// loopback (the host's hub of seven, one agent on each guest), every peer
// pumping once a frame on a 60 Hz schedule of the real clock for 10 s: frames
// and ticks per second a guest admits (a game needs 60) and the datagrams it
// takes in per tick. Arg: the input delay in ticks.
// BM_EightSeatsIceHubNamespaces: the same with the host in one network
// namespace and the guests in another, joined by a delaying wire.
// BM_TwoSeatLoopbackInputs: ticks per second a 2-seat match over loopback
// admits when nothing paces it (a game needs 60).
#include <benchmark/benchmark.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "net/transport/ice_agent_seam.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/vde_link.h"

namespace {

struct Peer {
  RNetSession *s = nullptr;
  int seat = 0;
  uint32_t published = 0;
  std::deque<RNetIceSignal> signals;  // what this peer's agents emitted, not yet carried
  ~Peer() { rnet_session_destroy(s); }
};

void sample(uint32_t tick, RNetInputSample *out, void *user) {
  auto *p = static_cast<Peer *>(user);
  out->length = 2;
  out->bytes[0] = uint8_t(p->seat);
  out->bytes[1] = uint8_t(tick);
}
void publish(uint32_t, const RNetInputSample *, uint32_t, void *user) { static_cast<Peer *>(user)->published++; }

RNetSessionConfig cfg(int seats, int local, int delay = 3) {
  RNetSessionConfig c{};
  c.seat_count = uint8_t(seats);
  c.local_seat = uint8_t(local);
  c.input_delay = uint8_t(delay);
  c.resend_window = 3;
  c.session_id = 0xBE4C;
  c.magic = RNET_PROTO_MAGIC;
  return c;
}

void keep_signal(const RNetIceSignal *sig, void *user) { static_cast<Peer *>(user)->signals.push_back(*sig); }

std::unique_ptr<Peer> make_peer(int seats, int local, int delay = 3) {
  auto p = std::make_unique<Peer>();
  p->seat = local;
  RNetSessionCallbacks cb{sample, publish, nullptr, keep_signal, p.get()};
  RNetSessionConfig c = cfg(seats, local, delay);
  p->s = rnet_session_create(&c, &cb);
  return p;
}

// Stand-in agents: a queue each way, always completed; a datagram can be
// taken g_delay_frames frames after it was sent.
uint32_t g_frame = 0, g_delay_frames = 0;
struct Agent {
  Agent *peer = nullptr;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> inbox;  // {due frame, datagram}
};
Agent *ag(RNetIceAgent *a) { return reinterpret_cast<Agent *>(a); }
std::vector<Agent *> g_created;
RNetIceAgent *a_create(const RNetIceConfig *, RNetIceEmitFn, void *) {
  g_created.push_back(new Agent);
  return reinterpret_cast<RNetIceAgent *>(g_created.back());
}
void a_destroy(RNetIceAgent *a) { delete ag(a); }
int a_gather(RNetIceAgent *) { return 0; }
void a_poll(RNetIceAgent *) {}
void a_push(RNetIceAgent *, const RNetIceSignal *) {}
int a_send(RNetIceAgent *a, const uint8_t *d, int n) {
  if (!ag(a)->peer) return -1;
  ag(a)->peer->inbox.emplace_back(g_frame + g_delay_frames, std::vector<uint8_t>(d, d + n));
  return n;
}
int a_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  auto &q = ag(a)->inbox;
  if (q.empty() || q.front().first > g_frame) return -1;
  const std::vector<uint8_t> &d = q.front().second;
  int n = int(d.size()) < size ? int(d.size()) : size;
  memcpy(buf, d.data(), size_t(n));
  *out = n;
  q.pop_front();
  return 0;
}
uint32_t a_state(RNetIceAgent *) { return RNET_ICE_COMPLETED; }
void a_selected(RNetIceAgent *, char *p, size_t ps, char *, size_t, char *, size_t) { strncpy(p, "host", ps); }
void a_set_emit(RNetIceAgent *, RNetIceEmitFn, void *) {}
void a_freeze(RNetIceAgent *) {}
uint32_t a_zero(RNetIceAgent *) { return 0; }
int a_no(RNetIceAgent *) { return 0; }
const RNetIceOps kOps = {a_create,   a_destroy, a_gather, a_poll, a_push, a_send, a_recv, a_state, a_selected,
                         a_set_emit, a_freeze,  a_zero,   a_no,   a_no,   a_no,   a_no,   a_no, nullptr, nullptr};

// One frame: every peer pumps, then admits and advances when it can.
void frame(std::vector<std::unique_ptr<Peer>> &peers, RNetManualClock &clock) {
  for (auto &p : peers) {
    rnet_session_pump(p->s);
    if (rnet_session_is_running(p->s) && rnet_session_try_admit(p->s, rnet_session_sim_tick(p->s)))
      rnet_session_advance(p->s);
  }
  clock.now_ms += 16;
  g_frame++;
}

// The datagrams waiting for guest seat 1, counted by kind as they are taken.
struct KindCount {
  uint64_t input = 0, confirm = 0, other = 0;
};
KindCount count_kinds(const Agent *guest_side) {
  KindCount k;
  for (const auto &e : guest_side->inbox) {
    if (e.first > g_frame || e.second.size() < 6) continue;
    unsigned kind = unsigned(e.second[4] | e.second[5] << 8);
    (kind == RNET_KIND_INPUT ? k.input : kind == RNET_KIND_INPUT_CONFIRM ? k.confirm : k.other)++;
  }
  return k;
}

void BM_Pump8SeatsInMemory(benchmark::State &state) {
  g_delay_frames = uint32_t(state.range(0));
  const int input_delay = int(state.range(1));
  g_frame = 0;
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  rnet_ice_ops_install(&kOps);
  g_created.clear();
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(make_peer(8, 0, input_delay));
  RNetIceConfig ice{};
  rnet_session_start_ice_hub(peers[0]->s, &ice, 0xFE);
  for (int k = 1; k < 8; k++) {
    peers.push_back(make_peer(8, k, input_delay));
    rnet_session_start_ice(peers.back()->s, &ice);
    // g_created: 7 hub agents first (seats 1..7), then each guest's own.
    Agent *hub_side = g_created[size_t(k - 1)];
    Agent *guest_side = g_created.back();
    hub_side->peer = guest_side;
    guest_side->peer = hub_side;
  }
  Agent *guest1 = g_created[7];  // guest seat 1's own agent: what it takes in
  for (int i = 0; i < 50; i++) frame(peers, clock);
  uint32_t before = peers[0]->published;
  RNetSessionStats st0;
  rnet_session_get_stats(peers[1]->s, &st0);
  KindCount kinds;
  for (auto _ : state) {
    KindCount k = count_kinds(guest1);
    kinds.input += k.input;
    kinds.confirm += k.confirm;
    kinds.other += k.other;
    frame(peers, clock);
  }
  RNetSessionStats st1;
  rnet_session_get_stats(peers[1]->s, &st1);
  state.SetItemsProcessed(int64_t(state.iterations()) * 8);  // pumps
  state.counters["us/pump"] =
      benchmark::Counter(double(state.iterations()) * 8, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double ticks = double(peers[0]->published - before);
  state.counters["admitted/frame"] = ticks / double(state.iterations());
  if (ticks > 0) {
    state.counters["guest_dgrams/tick"] = double(st1.accepted_datagrams - st0.accepted_datagrams) / ticks;
    state.counters["input/tick"] = double(kinds.input) / ticks;
    state.counters["confirm/tick"] = double(kinds.confirm) / ticks;
    state.counters["other/tick"] = double(kinds.other) / ticks;
  }
  peers.clear();
  rnet_ice_ops_install(nullptr);
  rnet_os_clock_reset();
}
BENCHMARK(BM_Pump8SeatsInMemory)
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({1, 6})
    ->Args({3, 8})
    ->Args({3, 12})
    ->Unit(benchmark::kMicrosecond);

void BM_Pump8SeatsLoopbackHub(benchmark::State &state) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(make_peer(8, 0));
  rnet_session_start_lan_hub(peers[0]->s, "127.0.0.1:0");
  RNetEndpoint ep;
  rnet_session_local_endpoint(peers[0]->s, &ep);
  std::string hub = "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
  for (int k = 1; k < 8; k++) {
    peers.push_back(make_peer(8, k));
    rnet_session_start_lan(peers.back()->s, "127.0.0.1:0", hub.c_str());
  }
  for (int i = 0; i < 50; i++) frame(peers, clock);
  uint32_t before = peers[0]->published;
  for (auto _ : state) frame(peers, clock);
  state.counters["us/pump"] =
      benchmark::Counter(double(state.iterations()) * 8, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["admitted/frame"] = double(peers[0]->published - before) / double(state.iterations());
  peers.clear();
  rnet_os_clock_reset();
}
BENCHMARK(BM_Pump8SeatsLoopbackHub)->Unit(benchmark::kMicrosecond);

RNetIceSignal as_remote(RNetIceSignal s) {
  if (s.type == 1) s.type = 2;
  else if (s.type == 3) s.type = 4;
  return s;
}

constexpr uint64_t kFrameUs = 16667;

// Runs fn inside namespace ns (this one when ns is empty): the sockets an
// agent makes then stay there.
template <typename F>
void within(const std::string &ns, F fn) {
  if (ns.empty()) return fn();
  netns_test::Enter in(ns);
  if (!in.ok) abort();
  fn();
}

// The host's hub in host_ns bound to host_bind, the seven guests in guest_ns
// bound to guest_bind; reports into state.
void eight_seats_ice(benchmark::State &state, int delay, const std::string &host_ns, const char *host_bind,
                     const std::string &guest_ns, const char *guest_bind) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int k = 0; k < 8; k++) peers.push_back(make_peer(8, k, delay));
  RNetIceConfig hub{}, guest{};
  hub.bind_address = host_bind;
  guest.bind_address = guest_bind;
  guest.offerer = 1;
  int started = -1;
  within(host_ns, [&] { started = rnet_session_start_ice_hub(peers[0]->s, &hub, 0xFE); });
  if (started != 0) {
    state.SkipWithError("the hub did not start");
    return;
  }
  within(guest_ns, [&] {
    for (int k = 1; k < 8; k++) rnet_session_start_ice(peers[size_t(k)]->s, &guest);
  });
  // The lobby's part: the host's signals carry their guest seat.
  auto carry = [&] {
    within(host_ns, [&] {
      for (int k = 1; k < 8; k++)
        while (!peers[size_t(k)]->signals.empty()) {
          RNetIceSignal sg = as_remote(peers[size_t(k)]->signals.front());
          peers[size_t(k)]->signals.pop_front();
          rnet_session_push_signal_from(peers[0]->s, k, &sg);
        }
    });
    within(guest_ns, [&] {
      while (!peers[0]->signals.empty()) {
        RNetIceSignal sg = as_remote(peers[0]->signals.front());
        peers[0]->signals.pop_front();
        if (sg.route >= 1 && sg.route < 8) rnet_session_push_signal(peers[sg.route]->s, &sg);
      }
    });
  };
  auto step = [](Peer &p) {
    rnet_session_pump(p.s);
    if (rnet_session_is_running(p.s) && rnet_session_try_admit(p.s, rnet_session_sim_tick(p.s)))
      rnet_session_advance(p.s);
  };
  uint64_t next_us = rnet_os_monotonic_ms() * 1000;
  auto frame_once = [&] {
    carry();
    within(host_ns, [&] { step(*peers[0]); });
    within(guest_ns, [&] {
      for (size_t k = 1; k < 8; k++) step(*peers[k]);
    });
    next_us += kFrameUs;  // a 60 Hz schedule, as vsync paces the game
    const uint64_t now_us = rnet_os_monotonic_ms() * 1000;
    if (next_us > now_us) rnet_os_sleep_micros(uint32_t(next_us - now_us));
    else next_us = now_us;
  };
  for (int i = 0; i < 1000 && !(rnet_session_is_running(peers[0]->s) && peers[1]->published > 60); i++) frame_once();
  if (!rnet_session_is_running(peers[1]->s)) {
    state.SkipWithError("the match did not start");
    return;
  }
  RNetSessionStats st0, st1;
  rnet_session_get_stats(peers[1]->s, &st0);
  const uint32_t before = peers[1]->published;
  const uint64_t t0 = rnet_os_monotonic_ms();
  uint32_t frames = 0;
  for (; rnet_os_monotonic_ms() - t0 < 10000; frames++) frame_once();
  const double seconds = double(rnet_os_monotonic_ms() - t0) / 1000.0;
  rnet_session_get_stats(peers[1]->s, &st1);
  const double ticks = double(peers[1]->published - before);
  state.SetIterationTime(seconds);
  state.counters["ticks/s"] = ticks / seconds;
  state.counters["frames/s"] = double(frames) / seconds;
  if (ticks > 0) state.counters["guest_dgrams/tick"] = double(st1.accepted_datagrams - st0.accepted_datagrams) / ticks;
  state.counters["recv_drops"] = double(st1.ice_recv_drops);
  // The agents close in the namespaces that hold their sockets.
  within(guest_ns, [&] {
    for (size_t k = 1; k < 8; k++) peers[k].reset();
  });
  within(host_ns, [&] { peers[0].reset(); });
}

void BM_EightSeatsIceHubLoopback(benchmark::State &state) {
  rnet_ice_agent_install_ops();
  for (auto _ : state) eight_seats_ice(state, int(state.range(0)), "", "127.0.0.1", "", "127.0.0.1");
  rnet_ice_ops_install(nullptr);
}
BENCHMARK(BM_EightSeatsIceHubLoopback)->Arg(3)->Arg(6)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same with the host in one network namespace and the guests in another,
// joined by vde's wirefilter. Args: the input delay in ticks, the wire's delay
// each way in ms. Needs root and vde2; skipped otherwise.
void BM_EightSeatsIceHubNamespaces(benchmark::State &state) {
  std::string why = netns_test::VdeLink::missing();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  rnet_ice_agent_install_ops();
  for (auto _ : state) {
    netns_test::VdeLink link;
    if (!link.build(int(state.range(1)), 0)) {
      state.SkipWithError(("the link could not be built: " + link.why).c_str());
      break;
    }
    eight_seats_ice(state, int(state.range(0)), link.ns("a"), "10.77.0.1", link.ns("b"), "10.77.0.2");
  }
  rnet_ice_ops_install(nullptr);
}
BENCHMARK(BM_EightSeatsIceHubNamespaces)
    ->Args({6, 1})
    ->Args({6, 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_TwoSeatLoopbackInputs(benchmark::State &state) {
  RNetManualClock clock{1000, 0};
  rnet_os_clock_install_manual(&clock);
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(make_peer(2, 0));
  peers.push_back(make_peer(2, 1));
  rnet_session_start_lan(peers[0]->s, "127.0.0.1:0", "");
  RNetEndpoint ep;
  rnet_session_local_endpoint(peers[0]->s, &ep);
  std::string host = "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
  rnet_session_start_lan(peers[1]->s, "127.0.0.1:0", host.c_str());
  for (int i = 0; i < 20; i++) frame(peers, clock);
  uint32_t before = peers[1]->published;
  for (auto _ : state) frame(peers, clock);
  state.counters["inputs/s"] = benchmark::Counter(double(peers[1]->published - before), benchmark::Counter::kIsRate);
  peers.clear();
  rnet_os_clock_reset();
}
BENCHMARK(BM_TwoSeatLoopbackInputs);

}  // namespace
