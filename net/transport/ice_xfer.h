// RNetIceXfer: reliable blob transfer (mod packages) over an ICE agent of its
// own, the "RNETXF1" datagram protocol: numbered blobs cut into chunks of up
// to 1,024 bytes, cumulative acknowledgements and an explicit failure
// message. One blob at a time per direction. Main thread only.
//
// The sender's window adapts as the session's state transfer does: it starts
// at 32 KiB, grows by 8 KiB with every acknowledgement that moves, up to
// 256 KiB, and halves (not below 16 KiB) once per loss. Three repeated
// acknowledgements send the chunk at the acknowledged count again, and each
// count that then stops short of what was in flight the next one; 200 ms
// without a send while chunks are out sends everything from the count again.
// At most 64 chunks leave per pump. The receiver keeps chunks that arrive
// past a gap and acknowledges the gap-free count. All of it is within the
// datagram format: a peer of the fixed 16 KiB window with go-back, or one
// that takes only in-order chunks, works with this one unchanged.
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
