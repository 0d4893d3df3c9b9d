// RNetIceXfer: reliable blob transfer (mod packages) over an ICE agent of its
// own, the "RNETXF1" datagram protocol: numbered blobs cut into chunks of up
// to 1,024 bytes, cumulative acknowledgements and an explicit failure
// message. One blob at a time per direction. Main thread only.
//
// The receiver keeps chunks that arrive past a gap and acknowledges the
// gap-free count; past a gap its acknowledgement also names the chunks it
// holds beyond the count (up to 256, one bit each), which a sender of an
// older build passes over.
//
// A sender that hears those names repairs every hole it learns of: a chunk
// is taken for lost once three later ones arrived (or a round trip and a
// half went by since it left), sent again at most once a round trip, and its
// loss takes a quarter off the window once per recovery; 250 ms (or two
// round trips) without any acknowledgement sending something new sends every
// chunk not yet held again and halves the window. Random loss thus costs its
// repairs, not the window: on an 80 ms round trip with 10 % loss each way
// the window stays open. The window starts at 32 KiB and grows by a chunk for
// every chunk the receiver newly holds, up to 256 KiB (never below 16 KiB).
//
// Toward a receiver that names no chunks (an older build) the sender works
// as before: its window grows by 8 KiB with every acknowledgement that moves
// and halves once per loss; three repeated acknowledgements send the chunk at
// the count again, and each count that then stops short of what was in
// flight the next one; 200 ms without a send while chunks are out sends
// everything from the count again. At most 64 chunks leave per pump either
// way. All of it is within the datagram format: a peer of the fixed 16 KiB
// window with go-back, or one that takes only in-order chunks, works with
// this one unchanged.
//
// When the direct path fails (or does not come up within 5 s) and a TURN
// server is configured and its allocation did not fail, the agent restarts
// once relay-only, as the peer session does.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/ice_agent.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_XFER_QUEUE 16
#define RNET_XFER_COMPLETED 4
#define RNET_XFER_CHUNK 1024
#define RNET_XFER_WINDOW 16384  // the smallest window: a loss never halves it below this
#define RNET_XFER_WINDOW_START 32768
#define RNET_XFER_WINDOW_MAX 262144
#define RNET_XFER_BURST 64  // chunks a pump sends at most
// Chunks past the acknowledged count the sender keeps track of: the largest window's.
#define RNET_XFER_TRACKED (RNET_XFER_WINDOW_MAX / RNET_XFER_CHUNK)
// The largest blob either side accepts: the mod runtime's package cap.
#define RNET_XFER_MAX_BLOB (64ull * 1024ull * 1024ull)

typedef struct RNetIceXferSend {
  uint8_t *data;
  uint64_t length;
  uint32_t id;
  uint64_t acked;
  uint64_t cursor;
  uint64_t last_send_ms;
  uint32_t sent_once;  // a zero-length blob's empty chunk went out at least once
  uint32_t window;     // bytes in flight allowed
  uint32_t repeats;      // acknowledgements in a row that did not move
  uint64_t recover_to;   // the cursor when the last loss was taken: no new loss before the count passes it
  uint64_t sent_end;     // the end of the furthest chunk ever sent (a send before it is a repair)
  // What the receiver said it holds past its count (it names them: see above).
  uint32_t names_held;  // it ever named one: the repairs below replace the repeated acknowledgements
  uint64_t held_end;    // one past the highest chunk index it named
  uint64_t progress_ms;  // the last acknowledgement that moved the count or named a new chunk
  uint32_t rtt_ms;       // smoothed round trip of chunks sent once (0 until the first)
  // By chunk index modulo RNET_XFER_TRACKED, for the chunks from the count on:
  uint64_t chunk_sent_ms[RNET_XFER_TRACKED];  // its last send (0: due again at once)
  uint8_t chunk_sends[RNET_XFER_TRACKED];     // how often it was sent (1: its answer times the round trip)
  uint8_t chunk_held[RNET_XFER_TRACKED];      // the receiver named it
} RNetIceXferSend;

typedef struct RNetIceXferBlob {
  uint8_t *data;  // null for a zero-length blob
  uint64_t length;
} RNetIceXferBlob;

typedef struct RNetIceXfer {
  RNetIceAgent *agent;
  RNetIceEmitFn emit;
  void *user;
  uint64_t open_ms;
  uint32_t failed;
  char failure[160];
  uint32_t next_id;
  RNetIceXferSend queue[RNET_XFER_QUEUE];
  uint32_t queue_count;
  uint8_t *recv_data;
  uint8_t *recv_map;  // one bit per chunk held ahead of the gap-free count
  uint64_t recv_total;
  uint64_t recv_got;
  uint32_t recv_id;
  uint32_t recv_active;
  RNetIceXferBlob completed[RNET_XFER_COMPLETED];
  uint32_t completed_count;
  // The last blob completed here, so a resent final chunk (its ACK was lost)
  // is answered with the full count instead of starting it again.
  uint32_t done_id;
  uint64_t done_length;
  uint32_t relay_restarted;  // the one restart into relay-only was made
} RNetIceXfer;

int rnet_ice_xfer_open(RNetIceXfer **xfer, const RNetIceConfig *config, RNetIceEmitFn emit, void *user);
void rnet_ice_xfer_close(RNetIceXfer **xfer);
void rnet_ice_xfer_push_signal(RNetIceXfer *xfer, const RNetIceSignal *signal);
void rnet_ice_xfer_pump(RNetIceXfer *xfer);
uint32_t rnet_ice_xfer_state(const RNetIceXfer *xfer);
void rnet_ice_xfer_path(const RNetIceXfer *xfer, char *out, size_t size);
// 0 when queued (data from malloc, now owned); -1 (data freed) when missing/failed object, a full
// queue or a length outside 0..64 MiB; -1 without freeing for null data with a non-zero length.
int rnet_ice_xfer_queue_blob(RNetIceXfer *xfer, void *data, int64_t length);
int rnet_ice_xfer_send_idle(const RNetIceXfer *xfer);
// 1 and the oldest completed blob (free() it; null for zero length), or 0.
int rnet_ice_xfer_take_blob(RNetIceXfer *xfer, uint8_t **data, uint64_t *length);
int rnet_ice_xfer_progress(const RNetIceXfer *xfer);
int rnet_ice_xfer_failed(const RNetIceXfer *xfer, char *out, size_t size);
// Fails the transfer (reason, or "transfer failed") and tells the peer.
void rnet_ice_xfer_fail(RNetIceXfer *xfer, const char *reason);

#ifdef __cplusplus
}
#endif
