// What the rollback engine asks of the peer session. The engine never links
// the transport: the netplay glue installs a table of calls over the real
// session, and tests install fakes. A session is an opaque pointer here.
// Absent calls read as 0, false or "nothing held".
#pragma once
#include <cstdint>

// The session statistics the engine reads (the glue copies them from the
// transport's own record).
struct RNetRbSessionStats {
  uint32_t sim_tick;
  uint32_t input_delay;
  uint8_t running;
  uint8_t peer_gone;
  uint32_t remote_tip;  // highest wire tick with the remote seat's input
  int32_t remote_lead;  // remote tip minus sim tick
};

struct RNetRbSessionOps {
  // The committed input delay (0 for a null session).
  uint8_t (*committed_delay)(void *session);
  // Nonzero when a delay change was scheduled.
  int (*request_delay_change)(void *session, int delay);
  // Zeroes the record, then fills it.
  void (*get_stats)(void *session, RNetRbSessionStats *out);
  // Milliseconds since the seat's input for the wire tick arrived; 0xFFFFFFFF when none is recorded.
  uint32_t (*remote_arrival_age_ms)(void *session, int seat, uint32_t wire);
  // Nonzero when the session holds the remote seat's input for the wire tick.
  int (*remote_input_present)(void *session, int seat, uint32_t wire);
};

extern "C" {

// Installs the table (copied; null clears it).
void rnet_rb_session_ops_install(const RNetRbSessionOps *ops);
// The installed table (all calls null when none).
const RNetRbSessionOps *rnet_rb_session_ops(void);

}  // extern "C"
