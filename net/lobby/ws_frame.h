// Client side of WebSocket (RFC 6455): the handshake's accept value, one-shot
// text frames, and a transmit buffer that sends masked text frames over a
// non-blocking stream while tracking which frames have left whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/os_layer.h"

extern "C" {

// The transmit buffer; zero-initialise before first use.
struct RNetWsTx {
  uint8_t *data;
  uint64_t length;       // bytes queued (end of the last frame)
  uint64_t sent;         // bytes already handed to the stream
  uint64_t boundary;     // end of the last frame that left whole
  uint64_t capacity;     // size of the heap block
  uint64_t cap;          // most unsent bytes allowed; 0 means kRNetWsTxDefaultCap
  uint64_t frames;       // frames queued since the buffer was created
  uint64_t would_blocks; // flushes that stopped because the stream would block
  uint64_t mid_frame;    // of those, how many stopped inside a frame
  uint64_t high_water;   // largest unsent backlog seen
};

// One send attempt on a stream: bytes taken (> 0), 0 when the peer closed, or a
// negative value on error with *would_block set when it only would block.
typedef long (*RNetWsSendFn)(void *user, const uint8_t *data, size_t length, int *would_block);

// Base64 of SHA-1(key + the protocol GUID) into out (at least 29 bytes); 0 or -1.
int rnet_ws_accept_key(const char *client_key, char *out);
// Writes one text frame (masked when asked) into out; the frame size or -1.
int rnet_ws_frame_text(const char *text, int masked, uint8_t *out, size_t out_size);
// Frames the text and sends all of it on a socket; 0 or -1 (would-block is a failure).
int rnet_ws_write_text(RNetSocket socket, const char *text, int masked);
// Appends one frame: 0, -1 bad argument or too long, -2 backlog cap, -3 no memory.
int rnet_ws_tx_queue_text(RNetWsTx *tx, const char *text, int masked);
// Appends one masked control frame (close, ping or pong; payload at most 125
// bytes): 0, -1 bad argument, -2 backlog cap, -3 no memory.
int rnet_ws_tx_queue_control(RNetWsTx *tx, int opcode, const uint8_t *payload, size_t length);
// Sends what is queued on a socket: 0 all sent, > 0 bytes left (would block), -1 failed.
long rnet_ws_tx_flush(RNetWsTx *tx, RNetSocket socket);
// The same over any stream (the TLS connection of the lobby).
long rnet_ws_tx_flush_via(RNetWsTx *tx, RNetWsSendFn send_fn, void *user);
// Unsent bytes; 0 for null.
uint64_t rnet_ws_tx_pending(const RNetWsTx *tx);
// Frees the block and zeroes every field except the cap.
void rnet_ws_tx_free(RNetWsTx *tx);

}  // extern "C"

constexpr size_t kRNetWsMaxPayload = 65535;
constexpr uint64_t kRNetWsTxDefaultCap = 262144;
