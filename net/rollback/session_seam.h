// What the rollback engine asks of the peer session. The engine never links
// the transport: the netplay glue installs a table of calls over the real
// session, and tests install fakes. A session is an opaque pointer here.
// Absent calls read as 0, false or "nothing held". The input sample and the
// statistics it hands over are the session's own records (net/session_records.h).
#pragma once
#include <cstdint>

#include "net/rollback/input_history.h"
#include "net/session_records.h"

// The rollback-control message kinds with their fields.
struct RNetRbSync {
  uint32_t epoch, tick, load, target;
  int32_t slot;
  uint8_t sub_kind, flags;
};

// One chunk of an episode's sealed rows for one seat: rows first .. first +
// count - 1 of the span load..target.
constexpr uint32_t kRbSealChunkRows = 24;
struct RNetRbSealChunk {
  uint32_t epoch, load, target;
  int32_t seat;
  uint32_t first, count;  // count <= 24
  RNetRbInputRow rows[kRbSealChunkRows];
};

// The loaded state's digests {master, three partitions} for an episode's load tick.
struct RNetRbBaselineMsg {
  uint32_t epoch, load;
  uint32_t digest[4];
};

// The replayed target's digest.
struct RNetRbPostMsg {
  uint32_t epoch, target, digest;
};

enum : uint8_t {
  kRbSyncNack = 0,
  kRbSyncBegin = 1,
  kRbSyncAbort = 2,
  kRbSyncCommit = 3,
  kRbSyncIdentity = 4,
  kRbSyncQuiesce = 5,
  kRbSyncDigestRequest = 6,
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

  // Lifecycle and admission.
  int (*is_running)(void *session);
  // 1 when the peer left or was marked gone (with a time-out: also when silent that long).
  int (*peer_disconnected)(void *session, uint32_t timeout_ms);
  // The single remote seat that takes part in rollback, or -1.
  void (*set_rb_peer_slot)(void *session, int seat);
  // 1 with the highest wire tick of the remote seat's input.
  int (*remote_tip)(void *session, int seat, uint32_t *out_tick);
  // The measured round trip to the seat (through the hub for another guest), 0 until known.
  uint32_t (*seat_rtt_ms)(void *session, int seat);
  // Fills the local samples from sim through sim + delay and sends them.
  int (*prepare_local_tip)(void *session, uint32_t sim);
  // 1 with the seat's sample for the wire tick (the local seat's own published one).
  int (*peek_input)(void *session, int seat, uint32_t wire, RNetInputSample *out);
  // Like peek_input for a remote seat only.
  int (*peek_remote_input)(void *session, int seat, uint32_t wire, RNetInputSample *out);
  void (*set_sim_tick)(void *session, uint32_t tick);

  // Rollback-control messages: sends return 0 when sent; takes return 1 with the oldest queued one.
  int (*send_rb_sync)(void *session, const RNetRbSync *msg);
  int (*take_rb_sync)(void *session, RNetRbSync *out);
  int (*send_rb_frame_commit)(void *session, uint32_t tick, uint32_t digest);
  int (*take_rb_frame_commit)(void *session, uint32_t *tick, uint32_t *digest);
  int (*send_rb_resolved)(void *session, uint32_t tick);
  int (*take_rb_resolved)(void *session, uint32_t *tick);
  // Episode traffic.
  int (*send_rb_seal_rows)(void *session, const RNetRbSealChunk *chunk);
  int (*take_rb_seal_rows)(void *session, RNetRbSealChunk *out);
  int (*send_rb_baseline)(void *session, const RNetRbBaselineMsg *msg);
  int (*take_rb_baseline)(void *session, RNetRbBaselineMsg *out);
  int (*send_rb_post)(void *session, const RNetRbPostMsg *msg);
  int (*take_rb_post)(void *session, RNetRbPostMsg *out);
  int (*send_modset)(void *session, const char *text);
  int (*take_modset)(void *session, char *out, uint32_t capacity);
  int (*send_modset_ack)(void *session, int refused, const char *reason);
  int (*take_modset_ack)(void *session, int *refused, char *reason, uint32_t capacity);
  // The authenticated sender seat of the last message taken; -1 when unknown.
  int (*rb_last_take_from)(void *session);
};

extern "C" {

// Installs the table (copied; null clears it).
void rnet_rb_session_ops_install(const RNetRbSessionOps *ops);
// The installed table (all calls null when none).
const RNetRbSessionOps *rnet_rb_session_ops(void);

}  // extern "C"
