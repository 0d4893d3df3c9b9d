// The link simulator: on the receive side of a socket or single-agent
// transport it delays and drops incoming datagrams to imitate a poor link.
// Switched on by RNET_SIM_LATENCY_MS / RNET_SIM_JITTER_MS / RNET_SIM_LOSS_PCT
// (seed RNET_SIM_SEED), read when the simulator is created; time comes from
// rnet_os_monotonic_ms, so tests drive it with their own clock.
#pragma once
#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Room for what a busy match has in flight: an eight-seat hub at 2,000 ms
// hears far more, but the cap only has to outlast the bursts a correction
// sends (a frame commit per replayed tick, twice) at the usual latencies;
// 256 overflowed in a three-seat rollback match at 40 ms.
#define RNET_NETSIM_SLOTS 4096
#define RNET_NETSIM_SLOT_BYTES 1200
#define RNET_NETSIM_MAX_LATENCY_MS 2000
#define RNET_NETSIM_MAX_LOSS_PCT 90
#define RNET_NETSIM_DEFAULT_SEED 0x5EED1234u

typedef struct RNetNetSimSlot {
  uint8_t data[RNET_NETSIM_SLOT_BYTES];
  uint32_t length;
  uint64_t due_ms;
  uint64_t order;       // when it was held, among those due in the same millisecond
  RNetEndpoint sender;  // zero when the datagram had none
  uint32_t local_be;    // the address of this machine it came to (0: unknown)
  uint32_t in_use;
} RNetNetSimSlot;

typedef struct RNetNetSim {
  RNetNetSimSlot slots[RNET_NETSIM_SLOTS];
  // The held slots by due time (the earliest first), and the free ones.
  uint16_t due_heap[RNET_NETSIM_SLOTS];
  uint16_t free_slots[RNET_NETSIM_SLOTS];
  uint32_t free_count;
  uint64_t next_order;
  uint32_t latency_ms, jitter_ms, loss_pct, rng;
  uint64_t next_heartbeat_ms;
  uint64_t held, overflow, dropped;
  uint32_t queue, peak_queue;
} RNetNetSim;

// A simulator from the environment, or null when latency and loss are both 0,
// the latency is above 2,000 ms, or allocation fails. Loss is clamped to 90 %,
// jitter to the latency.
RNetNetSim *rnet_netsim_create(void);
// Logs the totals and frees the simulator; null is ignored.
void rnet_netsim_destroy(RNetNetSim *sim);
// 1 when the datagram was consumed (dropped or held), 0 when the caller must
// deliver it now. It keeps the sender and the local address it came to.
int rnet_netsim_hold(RNetNetSim *sim, const void *data, int len, const RNetEndpoint *sender, uint32_t local_be);
// The length of a datagram whose time has come (copied to buf, sender to
// *sender and its local address to *local_be, each when not null), or 0.
int rnet_netsim_due(RNetNetSim *sim, void *buf, int size, RNetEndpoint *sender, uint32_t *local_be);
// Logs a status line every 10 s.
void rnet_netsim_heartbeat(RNetNetSim *sim);

#ifdef __cplusplus
}
#endif
