// Mod-package transfer over ICE (RNetIceXfer) across a real delaying wire,
// beside the session's own save-state transfer over an ICE agent on the same
// wire: two network namespaces joined by vde's wirefilter with an 80 ms round
// trip, and 0 or 10 % loss on what each side receives (nftables). The wire's
// shapes: the delay split, 40 ms each way; or all 80 ms on one side, on the
// way of the data (sender to receiver) or on the way of the acknowledgements.
// Every object pumps every 16 ms, as the lobby and a frame loop do.
// Reported: seconds for 4 MiB and MB/s (a 64 MiB package takes 16 times as
// long). Args: wire shape (0 split, 1 on the data's way, 2 on the
// acknowledgements' way), loss in percent. Needs root and vde2; skipped otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "net/transport/ice_agent.h"
#include "net/transport/ice_xfer.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "tests/net/transport/vde_link.h"

namespace {

constexpr uint64_t kPackage = 4u << 20;
constexpr int kRoundTripMs = 80;
constexpr uint64_t kGiveUpMs = 300000;
constexpr uint32_t kFrameMicros = 16000;

// The one-way delays (sender's side "a" to "b", then back) of a wire shape.
struct Shape {
  int a_to_b_ms, b_to_a_ms;
};
Shape shape_of(int arg) {
  switch (arg) {
    case 1: return {kRoundTripMs, 0};
    case 2: return {0, kRoundTripMs};
    default: return {kRoundTripMs / 2, kRoundTripMs / 2};
  }
}

bool build_link(netns_test::VdeLink &link, benchmark::State &state) {
  std::string why = netns_test::VdeLink::missing();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  const Shape shape = shape_of(int(state.range(0)));
  if (!link.build(shape.a_to_b_ms, shape.b_to_a_ms, int(state.range(1)))) {
    state.SkipWithError(("the link could not be built: " + link.why).c_str());
    return false;
  }
  return true;
}

void report(benchmark::State &state, uint64_t start, uint64_t done) {
  const double seconds = double(done - start) / 1000.0;
  state.SetIterationTime(seconds);
  state.counters["seconds"] = seconds;
  state.counters["MB/s"] = double(kPackage) / 1e6 / seconds;
}

uint8_t *package() {
  auto *data = static_cast<uint8_t *>(malloc(kPackage));
  for (uint64_t i = 0; i < kPackage; i++) data[i] = uint8_t(i * 131 + (i >> 12));
  return data;
}

// Hands what from signalled (its local description and candidates become the
// remote ones) to to through push, inside to's namespace: an answerer makes
// its sockets when the offer arrives.
template <typename SideT, typename Push>
void carry(SideT &from, SideT &to, Push push) {
  if (from.out.empty()) return;
  netns_test::Enter in(to.ns);
  while (!from.out.empty()) {
    RNetIceSignal s = from.out.front();
    from.out.pop_front();
    if (s.type == 1) s.type = 2;
    else if (s.type == 3) s.type = 4;
    push(to, &s);
  }
}

// ---- the mod-package transfer ----

struct XferSide {
  RNetIceXfer *x = nullptr;
  std::deque<RNetIceSignal> out;
  std::string ns;
  ~XferSide() { rnet_ice_xfer_close(&x); }
};

void xfer_collect(const RNetIceSignal *s, void *user) { static_cast<XferSide *>(user)->out.push_back(*s); }

void xfer_carry(XferSide &from, XferSide &to) {
  carry(from, to, [](XferSide &t, const RNetIceSignal *s) { rnet_ice_xfer_push_signal(t.x, s); });
}

bool xfer_open(XferSide &s, const char *bind, bool offerer) {
  netns_test::Enter in(s.ns);
  RNetIceConfig c{};
  c.bind_address = bind;
  c.offerer = offerer ? 1 : 0;
  return in.ok && rnet_ice_xfer_open(&s.x, &c, xfer_collect, &s) == 0;
}

void BM_IceXferPackageOver80ms(benchmark::State &state) {
  for (auto _ : state) {
    netns_test::VdeLink link;
    if (!build_link(link, state)) return;
    XferSide a, b;
    a.ns = link.ns("a");
    b.ns = link.ns("b");
    if (!xfer_open(a, "10.77.0.1", true) || !xfer_open(b, "10.77.0.2", false)) {
      state.SkipWithError("the transfer objects could not be opened");
      return;
    }
    rnet_ice_xfer_queue_blob(a.x, package(), int64_t(kPackage));
    uint64_t start = 0, done = 0;
    const uint64_t open = rnet_os_monotonic_ms();
    while (!done && rnet_os_monotonic_ms() - open < kGiveUpMs) {
      rnet_ice_xfer_pump(a.x);
      rnet_ice_xfer_pump(b.x);
      xfer_carry(a, b);
      xfer_carry(b, a);
      if (!start && rnet_ice_xfer_state(a.x) >= RNET_ICE_CONNECTED && rnet_ice_xfer_state(a.x) <= RNET_ICE_COMPLETED)
        start = rnet_os_monotonic_ms();
      uint8_t *got = nullptr;
      uint64_t len = 0;
      if (rnet_ice_xfer_take_blob(b.x, &got, &len)) {
        if (len == kPackage) done = rnet_os_monotonic_ms();
        free(got);
      }
      if (rnet_ice_xfer_failed(a.x, nullptr, 0) || rnet_ice_xfer_failed(b.x, nullptr, 0)) break;
      rnet_os_sleep_micros(kFrameMicros);
    }
    if (!done || !start) {
      state.SkipWithError("the package did not arrive");
      return;
    }
    report(state, start, done);
  }
}
BENCHMARK(BM_IceXferPackageOver80ms)
    ->ArgsProduct({{0, 1, 2}, {0, 10}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- the session's save-state transfer over an ICE agent ----

struct SessionSide {
  RNetSession *s = nullptr;
  std::deque<RNetIceSignal> out;
  std::string ns;
  ~SessionSide() { rnet_session_destroy(s); }
};

void sample(uint32_t, RNetInputSample *out, void *) { out->length = 0; }
void publish(uint32_t, const RNetInputSample *, uint32_t, void *) {}
void session_collect(const RNetIceSignal *s, void *user) { static_cast<SessionSide *>(user)->out.push_back(*s); }

void session_carry(SessionSide &from, SessionSide &to) {
  carry(from, to, [](SessionSide &t, const RNetIceSignal *s) { rnet_session_push_signal(t.s, s); });
}

bool session_open(SessionSide &side, int seat, const char *bind) {
  netns_test::Enter in(side.ns);
  RNetSessionConfig c{};
  c.seat_count = 2;
  c.local_seat = uint8_t(seat);
  c.input_delay = 3;
  c.resend_window = 3;
  c.session_id = 0x51A7E;
  c.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, nullptr, session_collect, &side};
  side.s = rnet_session_create(&c, &cb);
  RNetIceConfig ic{};
  ic.bind_address = bind;
  ic.offerer = seat == 0 ? 1 : 0;
  return in.ok && side.s && rnet_session_start_ice(side.s, &ic) == 0;
}

void BM_SessionStateOver80ms(benchmark::State &state) {
  rnet_ice_agent_install_ops();
  for (auto _ : state) {
    netns_test::VdeLink link;
    if (!build_link(link, state)) return;
    SessionSide a, b;
    a.ns = link.ns("a");
    b.ns = link.ns("b");
    if (!session_open(a, 0, "10.77.0.1") || !session_open(b, 1, "10.77.0.2")) {
      state.SkipWithError("the sessions could not be started");
      return;
    }
    uint8_t *data = package();
    uint64_t start = 0, done = 0;
    const uint64_t open = rnet_os_monotonic_ms();
    while (!done && rnet_os_monotonic_ms() - open < kGiveUpMs) {
      rnet_session_pump(a.s);
      rnet_session_pump(b.s);
      session_carry(a, b);
      session_carry(b, a);
      if (!start && rnet_session_is_running(a.s) && rnet_session_is_running(b.s)) {
        if (rnet_session_state_begin(a.s, 6, 0, data, uint32_t(kPackage)) != 0) break;
        start = rnet_os_monotonic_ms();
      }
      uint8_t op = 0, seat = 0;
      const uint8_t *got = nullptr;
      uint32_t len = 0;
      if (start && rnet_session_state_take_ready(b.s, &op, &seat, &got, &len)) {
        if (len == kPackage && memcmp(got, data, kPackage) == 0) done = rnet_os_monotonic_ms();
        rnet_session_state_finish(b.s, 0);
      }
      rnet_os_sleep_micros(kFrameMicros);
    }
    free(data);
    if (!done) {
      state.SkipWithError("the state did not arrive");
      return;
    }
    report(state, start, done);
  }
}
BENCHMARK(BM_SessionStateOver80ms)
    ->ArgsProduct({{0, 1, 2}, {0, 10}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
