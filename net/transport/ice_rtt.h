// RNetIceRtt: the round-trip time to another player before any match, over a
// short-lived ICE agent of its own. The offerer pings every 250 ms with
// "RNETIR2" texts, the other side answers, the smallest sample is kept. With a
// TURN server and no path after 3.5 s the agent restarts once in force-relay
// mode so a time through the relay can still be measured. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetIceRtt {
  RNetIceAgent *agent;
  RNetIceEmitFn emit;
  void *user;
  uint32_t pinger;
  int32_t best_ms;  // -1 none yet
  uint32_t samples;
  uint64_t next_ping_ms;  // 0: at once
  uint64_t start_ms;      // reset by the relay restart
  uint32_t relay_tried;
  char path[20];  // "pending", the selected path type, or "failed"
} RNetIceRtt;

int rnet_ice_rtt_open(RNetIceRtt **rtt, const RNetIceConfig *config, RNetIceEmitFn emit, void *user);
void rnet_ice_rtt_close(RNetIceRtt **rtt);
void rnet_ice_rtt_push_signal(RNetIceRtt *rtt, const RNetIceSignal *signal);
void rnet_ice_rtt_pump(RNetIceRtt *rtt);
uint32_t rnet_ice_rtt_state(const RNetIceRtt *rtt);
int32_t rnet_ice_rtt_ms(const RNetIceRtt *rtt);
uint32_t rnet_ice_rtt_samples(const RNetIceRtt *rtt);
void rnet_ice_rtt_selected_path(const RNetIceRtt *rtt, char *out, size_t size);

#ifdef __cplusplus
}
#endif
