// Shared pieces of the ICE service tests: a clock the test moves (atomic, as
// the library thread stamps arrivals with it) installed in the OS layer's
// seam, and a plain agent the test drives itself as the far side.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "net/transport/os_layer.h"

namespace ice_service_test {

inline std::atomic<uint64_t> g_now{1000};

inline uint64_t clock_now(void *) { return g_now.load(); }
inline uint64_t clock_wall(void *) { return 1700000000000ull + g_now.load(); }
// A sleep through the seam (the STUN client's waits) moves the clock as it passes.
inline void clock_sleep(void *, uint32_t micros) {
  usleep(micros);
  g_now += (uint64_t(micros) + 999u) / 1000u;
}

// Installs the moved clock; call before any agent exists and reset after the last one is gone.
inline void install_clock(uint64_t start_ms = 1000) {
  g_now = start_ms;
  RNetOsClock c{nullptr, clock_now, clock_wall, clock_sleep};
  rnet_os_clock_install(&c);
}

inline void advance(uint64_t ms) { g_now += ms; }

// A plain agent the test drives (the far side of a service object).
struct Raw {
  RNetIceAgent *agent = nullptr;
  std::deque<RNetIceSignal> out;
  ~Raw() { rnet_ice_agent_destroy(agent); }
};

inline void raw_collect(const RNetIceSignal *sig, void *user) { static_cast<Raw *>(user)->out.push_back(*sig); }

// The agent's signals as the far side receives them (1/3 become 2/4).
inline RNetIceSignal as_remote(RNetIceSignal s) {
  if (s.type == 1) s.type = 2;
  else if (s.type == 3) s.type = 4;
  return s;
}

inline RNetIceConfig loopback(bool offerer) {
  RNetIceConfig c{};
  c.bind_address = "127.0.0.1";
  c.offerer = offerer ? 1 : 0;
  return c;
}

inline bool ice_up(uint32_t s) { return s == RNET_ICE_CONNECTED || s == RNET_ICE_COMPLETED; }

// Takes every datagram waiting on the agent.
inline std::vector<std::string> drain(RNetIceAgent *a) {
  std::vector<std::string> got;
  uint8_t buf[2048];
  int len = 0;
  while (rnet_ice_agent_recv(a, buf, sizeof buf, &len) == 0) got.emplace_back(reinterpret_cast<char *>(buf), size_t(len));
  return got;
}

}  // namespace ice_service_test
