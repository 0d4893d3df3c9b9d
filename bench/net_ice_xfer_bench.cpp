// Mod-package transfer over ICE (RNetIceXfer) across a real delaying wire:
// two network namespaces joined by vde's wirefilter, 40 ms each way (an 80 ms
// round trip), with and without 10 % loss on what each side receives
// (nftables). Both objects pump every 16 ms, as the lobby does once a frame.
// Reported: seconds for a 4 MiB package and MB/s (a 64 MiB package takes 16
// times as long). Arg: loss in percent. Needs root and vde2; skipped otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "net/transport/ice_xfer.h"
#include "net/transport/os_layer.h"
#include "tests/net/transport/vde_link.h"

namespace {

constexpr uint64_t kPackage = 4u << 20;
constexpr int kDelayMs = 40;
constexpr uint64_t kGiveUpMs = 300000;

struct Side {
  RNetIceXfer *x = nullptr;
  std::deque<RNetIceSignal> out;
  std::string ns;
  ~Side() { rnet_ice_xfer_close(&x); }
};

void collect(const RNetIceSignal *s, void *user) { static_cast<Side *>(user)->out.push_back(*s); }

// Hands what from signalled to to, inside to's namespace (an answerer makes
// its sockets when the offer arrives).
void carry(Side &from, Side &to) {
  if (from.out.empty()) return;
  netns_test::Enter in(to.ns);
  while (!from.out.empty()) {
    RNetIceSignal s = from.out.front();
    from.out.pop_front();
    if (s.type == 1) s.type = 2;
    else if (s.type == 3) s.type = 4;
    rnet_ice_xfer_push_signal(to.x, &s);
  }
}

bool open_in(Side &s, const char *ns, const char *bind, bool offerer) {
  netns_test::Enter in(ns);
  RNetIceConfig c{};
  c.bind_address = bind;
  c.offerer = offerer ? 1 : 0;
  return in.ok && rnet_ice_xfer_open(&s.x, &c, collect, &s) == 0;
}

void BM_IceXferPackageOver80ms(benchmark::State &state) {
  const int loss = int(state.range(0));
  std::string why = netns_test::VdeLink::missing();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    netns_test::VdeLink link;
    if (!link.build(kDelayMs, loss)) {
      state.SkipWithError(("the link could not be built: " + link.why).c_str());
      return;
    }
    Side a, b;
    a.ns = link.ns("a");
    b.ns = link.ns("b");
    if (!open_in(a, a.ns.c_str(), "10.77.0.1", true) || !open_in(b, b.ns.c_str(), "10.77.0.2", false)) {
      state.SkipWithError("the transfer objects could not be opened");
      return;
    }
    auto *data = static_cast<uint8_t *>(malloc(kPackage));
    for (uint64_t i = 0; i < kPackage; i++) data[i] = uint8_t(i * 131 + (i >> 12));
    rnet_ice_xfer_queue_blob(a.x, data, int64_t(kPackage));
    uint64_t start = 0, done = 0;
    const uint64_t open = rnet_os_monotonic_ms();
    while (!done && rnet_os_monotonic_ms() - open < kGiveUpMs) {
      rnet_ice_xfer_pump(a.x);
      rnet_ice_xfer_pump(b.x);
      carry(a, b);
      carry(b, a);
      if (!start && rnet_ice_xfer_state(a.x) >= RNET_ICE_CONNECTED && rnet_ice_xfer_state(a.x) <= RNET_ICE_COMPLETED)
        start = rnet_os_monotonic_ms();
      uint8_t *got = nullptr;
      uint64_t len = 0;
      if (rnet_ice_xfer_take_blob(b.x, &got, &len)) {
        if (len == kPackage) done = rnet_os_monotonic_ms();
        free(got);
      }
      if (rnet_ice_xfer_failed(a.x, nullptr, 0) || rnet_ice_xfer_failed(b.x, nullptr, 0)) break;
      rnet_os_sleep_micros(16000);
    }
    if (!done || !start) {
      state.SkipWithError("the package did not arrive");
      return;
    }
    const double seconds = double(done - start) / 1000.0;
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["MB/s"] = double(kPackage) / 1e6 / seconds;
  }
}
BENCHMARK(BM_IceXferPackageOver80ms)->Arg(0)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
