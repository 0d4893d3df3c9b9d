// Save-state transfer over loopback: a 325 KB blob (the size of the console's
// rollback state) from the host session to the guest session, both in this
// process on 127.0.0.1, pumped back to back on the real clock as two frame
// loops with nothing else to do would. Reported: milliseconds per transfer,
// from STATE_BEGIN to the guest holding the checked blob and the host seeing
// every byte acknowledged. Arg: loss in percent on each side (the link
// simulator). Aim: under 50 ms without loss.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "net/transport/os_layer.h"
#include "net/transport/session.h"

namespace {

constexpr uint32_t kBlob = 325 * 1024;

struct Peer {
  RNetSession *s = nullptr;
  ~Peer() { rnet_session_destroy(s); }
};

void sample(uint32_t, RNetInputSample *out, void *) { out->length = 0; }
void publish(uint32_t, const RNetInputSample *, uint32_t, void *) {}

std::unique_ptr<Peer> make_peer(int local) {
  auto p = std::make_unique<Peer>();
  RNetSessionConfig c{};
  c.seat_count = 2;
  c.local_seat = uint8_t(local);
  c.input_delay = 3;
  c.resend_window = 3;
  c.session_id = 0x7A3F;
  c.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, nullptr, nullptr, p.get()};
  p->s = rnet_session_create(&c, &cb);
  return p;
}

void BM_StateTransfer325K(benchmark::State &state) {
  const int loss = int(state.range(0));
  if (loss) {
    setenv("RNET_SIM_LOSS_PCT", std::to_string(loss).c_str(), 1);
    setenv("RNET_SIM_SEED", "2024", 1);
  } else {
    unsetenv("RNET_SIM_LOSS_PCT");
  }
  auto host = make_peer(0), guest = make_peer(1);
  rnet_session_start_lan(host->s, "127.0.0.1:0", "");
  RNetEndpoint ep{};
  rnet_session_local_endpoint(host->s, &ep);
  std::string peer = "127.0.0.1:" + std::to_string(rnet_os_endpoint_port(&ep));
  rnet_session_start_lan(guest->s, "127.0.0.1:0", peer.c_str());
  uint64_t until = rnet_os_monotonic_ms() + 5000;
  while (!(rnet_session_is_running(host->s) && rnet_session_is_running(guest->s)) && rnet_os_monotonic_ms() < until) {
    rnet_session_pump(host->s);
    rnet_session_pump(guest->s);
    rnet_os_sleep_micros(1000);
  }
  if (!rnet_session_is_running(guest->s)) {
    state.SkipWithError("the sessions did not link");
    return;
  }
  std::vector<uint8_t> blob(kBlob);
  for (size_t i = 0; i < blob.size(); i++) blob[i] = uint8_t(i * 2654435761u >> 13);
  uint64_t transfers = 0;
  for (auto _ : state) {
    if (rnet_session_state_begin(host->s, 0, 0, blob.data(), kBlob) != 0) {
      state.SkipWithError("transfer refused");
      return;
    }
    bool got = false, acked = false;
    while (!(got && acked)) {
      rnet_session_pump(host->s);
      rnet_session_pump(guest->s);
      const uint8_t *d = nullptr;
      uint32_t size = 0;
      if (!got && rnet_session_state_take_ready(guest->s, nullptr, nullptr, &d, &size)) {
        got = size == kBlob && memcmp(d, blob.data(), kBlob) == 0;
        rnet_session_state_finish(guest->s, 0);
        if (!got) {
          state.SkipWithError("blob differs");
          return;
        }
      }
      if (!acked && rnet_session_state_take_ready(host->s, nullptr, nullptr, nullptr, nullptr)) {
        rnet_session_state_finish(host->s, 0);
        acked = true;
      }
    }
    transfers++;
  }
  state.SetBytesProcessed(int64_t(transfers) * kBlob);
  unsetenv("RNET_SIM_LOSS_PCT");
  unsetenv("RNET_SIM_SEED");
}
BENCHMARK(BM_StateTransfer325K)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


