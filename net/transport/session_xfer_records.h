// The records a session keeps for save-state transfers and probes, and for
// the rollback-control, side-channel and mod-set inboxes. They live inside
// RNetSession (session_internal.h); session_state_xfer.cpp and
// session_rb_control.cpp own their behaviour.
#pragma once
#include <stdint.h>

#include "net/transport/wire_protocol.h"

constexpr uint32_t kXferChunk = RNET_MAX_CHUNK_BYTES;
// One bit per 1,120-byte chunk of an 8 MiB blob: 7,490 chunks.
constexpr uint32_t kXferMaxChunks = (RNET_STATE_BLOB_MAX + kXferChunk - 1) / kXferChunk;

struct RNetXferOut {
  uint32_t active, complete;
  uint8_t op, state_seat;
  uint32_t id, size, checksum;
  uint8_t *blob;
  uint32_t receivers;
  uint32_t acked[8];
  uint64_t check_ms[8];
  uint32_t cursor;
  uint32_t all_sent;  // the cursor reached the end once (a later zero acknowledgement is a restart)
  uint64_t begin_ms;  // last STATE_BEGIN
  uint64_t log_ms;
  uint32_t logged, logged_m;
  uint64_t start_ms;
  uint32_t window, burst, timeout;
  uint32_t restarts;
};

struct RNetXferIn {
  uint32_t active, complete;
  uint8_t op, state_seat;
  uint32_t id, size, checksum;
  uint32_t gapfree;
  uint32_t acked_sent;  // the count the last STATE_ACK carried
  uint8_t *buf;
  uint64_t ack_ms, begin_ms;
  uint64_t progress_ms;  // the announcement, or the last chunk that brought bytes not held before
  uint32_t chunk_seen;   // a chunk of it came (the sender sends its first ones with the announcement)
  uint32_t mismatches;
  uint8_t map[(kXferMaxChunks + 7) / 8];
};

// What each sender seat sent last (recognises repeats and stale announcements).
struct RNetXferLast {
  uint32_t present;
  uint32_t id, size, checksum;
  uint8_t op, state_seat;
  uint32_t taken;
  uint64_t late_ack_ms;
};

struct RNetProbe {
  uint32_t active, ours;
  uint32_t expected, answered, matched;
  uint32_t reply_pending, reply_match;
  uint32_t repeating;  // a received probe's answer goes again every 50 ms
  uint8_t op, state_seat;
  uint32_t size, digest;
  uint64_t sent_ms;
  uint8_t prober;  // the seat that probed us (received probes)
};

struct RNetProbeDone {
  uint32_t present;
  uint8_t op, state_seat;
  uint32_t size, digest;
};

struct RNetXferState {
  RNetXferOut out;
  RNetXferIn in[8];
  RNetXferLast last[8];
  int take_cursor;  // 8: the outgoing transfer, 0..7: an incoming slot, -1: none
  uint32_t id_counter;
  uint32_t mem_window, mem_burst;  // remembered over ICE, session-wide
  RNetProbe probe;
  RNetProbeDone done;
};

// ---- inboxes ----
template <typename T, int N>
struct RNetRing {
  T items[N];
  int read, count;
  T &at(int i) { return items[(read + i) % N]; }
  const T &at(int i) const { return items[(read + i) % N]; }
  bool full() const { return count == N; }
  void push(const T &v) { items[(read + count) % N] = v, count++; }
  void pop() { read = (read + 1) % N, count--; }
  void clear() { read = count = 0; }
};

struct RNetRbSyncEntry {
  uint32_t w[4];
  uint8_t arg, subkind, flag, sender;
};
struct RNetSealEntry {
  uint32_t epoch, first, last, first_index;
  uint8_t owner;
  uint16_t count;
  uint8_t rows[RNET_MAX_SEAL_ROWS][10];
  uint8_t sender;
};
struct RNetBaselineEntry {
  uint32_t v[6];  // epoch, load tick, master digest, three partition digests
  uint8_t sender;
};
struct RNetPostEntry {
  uint32_t v[4];  // epoch, target tick, digest, fourth word
  uint8_t commit, sender;
};
struct RNetCommitEntry {
  uint32_t tick, digest;
  uint8_t sender;
};
struct RNetResolvedEntry {
  uint32_t tick;
  uint8_t sender;
};
struct RNetSioEntry {
  uint32_t word;
  uint16_t half1, half2;
  uint8_t small;
};

struct RNetCtrlState {
  RNetRing<RNetRbSyncEntry, 32> sync;
  RNetRing<RNetSealEntry, 32> seal;
  RNetRing<RNetBaselineEntry, 32> baseline;
  RNetRing<RNetPostEntry, 32> post;
  RNetRing<RNetCommitEntry, 256> commit;
  RNetRing<RNetResolvedEntry, 32> resolved;
  RNetRing<RNetSioEntry, 32> sio;
  int last_take;
  uint32_t dropped;
  int rb_peer;  // -1: any seat
  char modset[RNET_MODSET_TEXT_MAX + 1];
  uint32_t modset_arrived;
  char ack_reason[8][RNET_MODSET_ACK_TEXT_MAX + 1];
  uint8_t ack_status[8];
  uint32_t ack_mask;
};
