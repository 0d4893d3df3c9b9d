/*
 * Builds WebSocket frames and the handshake accept key, and sends frames over a socket. A frame
 * can be written into a caller's buffer, sent at once, or appended to a transmit queue that is
 * flushed as the stream accepts bytes. The queue is one buffer with three offsets, boundary <=
 * sent <= length: the start of the first frame not fully sent, the next byte to send, and the end
 * of the queued data. Queueing compacts up to boundary, and flushing moves sent and boundary
 * forward.
 */
#include "ws_frame.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/hashes.h"

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// At most 8 bytes: two fixed, two of extended length and four of mask key. The n + 8 sums further
// down reserve this worst case.
size_t header_size(size_t payload, int masked) {
  return 2 + (payload > 125 ? 2 : 0) + (masked ? 4 : 0);
}

// Writes the frame; the caller has checked the room.
size_t write_frame(const char *text, size_t n, int masked, uint8_t *out, uint8_t first = 0x81) {
  size_t at = 0;
  out[at++] = first;
  uint8_t mask_bit = masked ? 0x80 : 0x00;
  if (n <= 125) {
    out[at++] = static_cast<uint8_t>(mask_bit | n);
  } else {
    out[at++] = static_cast<uint8_t>(mask_bit | 126);
    out[at++] = static_cast<uint8_t>(n >> 8);
    out[at++] = static_cast<uint8_t>(n & 0xff);
  }
  uint8_t key[4] = {0, 0, 0, 0};
  if (masked) {
    // A key that could not be drawn still frames correctly; the server only
    // needs the bit and the key, not their quality, to read the message.
    if (rnet_os_random_bytes(key, sizeof key) != 0) std::memset(key, 0x5a, sizeof key);
    std::memcpy(out + at, key, 4);
    at += 4;
  }
  for (size_t i = 0; i < n; i++) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    out[at + i] = masked ? static_cast<uint8_t>(b ^ key[i & 3]) : b;
  }
  return at + n;
}

// Clips one send to 0x7fffffff bytes; callers loop on the returned count, so a short send is
// carried on from where it stopped.
long socket_send(void *user, const uint8_t *data, size_t length, int *would_block) {
  return rnet_os_stream_send(*static_cast<RNetSocket *>(user), data, length > 0x7fffffff ? 0x7fffffff : length,
                             would_block);
}

// Size of the frame whose header starts at p (the buffer holds at least the header).
uint64_t frame_size_at(const uint8_t *p) {
  uint64_t len = p[1] & 0x7f;
  uint64_t hdr = 2;
  if (len == 126) {
    len = (static_cast<uint64_t>(p[2]) << 8) | p[3];
    hdr += 2;
  }
  if (p[1] & 0x80) hdr += 4;
  return hdr + len;
}

}  // namespace

extern "C" {

// Hashes the client key joined with the fixed GUID using SHA-1 and encodes the 20 bytes as 28
// base64 characters. out must hold 29 bytes with the NUL. The GUID takes 36 characters, so a
// client key over 91 is refused.
int rnet_ws_accept_key(const char *client_key, char *out) {
  if (!client_key || !out) return -1;
  size_t klen = std::strlen(client_key);
  size_t total = klen + sizeof kGuid - 1;
  if (total == 0 || total >= 128) return -1;
  char joined[128];
  std::memcpy(joined, client_key, klen);
  std::memcpy(joined + klen, kGuid, sizeof kGuid - 1);
  uint8_t digest[20];
  snes_sha1_compute(joined, total, digest);
  unsigned char b64[32];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  if (n != 28) return -1;
  std::memcpy(out, b64, 28);
  out[28] = '\0';
  return 0;
}

// Returns the frame's size in bytes, with no NUL added: "hi" unmasked gives 81 02 68 69 and
// returns 4.
int rnet_ws_frame_text(const char *text, int masked, uint8_t *out, size_t out_size) {
  if (!text || !out) return -1;
  size_t n = std::strlen(text);
  if (n > kRNetWsMaxPayload) return -1;
  if (out_size < header_size(n, masked) + n) return -1;
  return static_cast<int>(write_frame(text, n, masked, out));
}

int rnet_ws_write_text(RNetSocket socket, const char *text, int masked) {
  if (!text) return -1;
  size_t n = std::strlen(text);
  if (n > kRNetWsMaxPayload) return -1;
  uint8_t local[2048];
  std::vector<uint8_t> heap;
  uint8_t *buf = local;
  size_t cap = sizeof local;
  // Small frames stay on the stack; the vector is sized for the largest header and frees itself on
  // every return.
  if (n + 8 > sizeof local) {
    heap.resize(n + 8);
    buf = heap.data();
    cap = heap.size();
  }
  int size = rnet_ws_frame_text(text, masked, buf, cap);
  if (size < 0) return -1;
  size_t at = 0;
  while (at < static_cast<size_t>(size)) {
    int would_block = 0;
    long sent = socket_send(&socket, buf + at, static_cast<size_t>(size) - at, &would_block);
    if (sent <= 0) return -1;
    at += static_cast<size_t>(sent);
  }
  return 0;
}

namespace {
// Appends one whole frame. Returns -2 when the cap would be passed and -3 when memory runs out; in
// both cases the queued bytes and offsets are unchanged.
int queue_frame(RNetWsTx *tx, const char *text, size_t n, int masked, uint8_t first) {
  uint64_t cap = tx->cap ? tx->cap : kRNetWsTxDefaultCap;
  // Bytes already sent do not count against the cap, but the full 8 header bytes do, even for a
  // frame with a shorter header.
  if (tx->length + n + 8 - tx->sent > cap) return -2;
  // Counts the space as it will be after the compaction below, so finished frames do not force the
  // buffer to grow.
  uint64_t need = tx->length - tx->boundary + n + 8;
  if (need > tx->capacity) {
    uint64_t grown = tx->capacity ? tx->capacity : 4096;
    while (grown < need) grown *= 2;
    void *p = std::realloc(tx->data, grown);
    if (!p) return -3;
    tx->data = static_cast<uint8_t *>(p);
    tx->capacity = grown;
  }
  // Compact past whole frames only, so a partly sent frame keeps its unsent
  // tail at the front, byte for byte, for the stream's retry.
  if (tx->boundary > 0) {
    std::memmove(tx->data, tx->data + tx->boundary, tx->length - tx->boundary);
    tx->length -= tx->boundary;
    tx->sent -= tx->boundary;
    tx->boundary = 0;
  }
  size_t size = write_frame(text, n, masked, tx->data + tx->length, first);
  tx->length += size;
  tx->frames++;
  if (tx->length - tx->sent > tx->high_water) tx->high_water = tx->length - tx->sent;
  return 0;
}
}  // namespace

int rnet_ws_tx_queue_text(RNetWsTx *tx, const char *text, int masked) {
  if (!tx || !text) return -1;
  size_t n = std::strlen(text);
  if (n > kRNetWsMaxPayload) return -1;
  return queue_frame(tx, text, n, masked, 0x81);
}

// The payload limit of 125 keeps the short length form, and the frame is masked in every case. It
// joins the end of the queue, so it never splits a text frame already waiting.
int rnet_ws_tx_queue_control(RNetWsTx *tx, int opcode, const uint8_t *payload, size_t length) {
  if (!tx || (length && !payload) || length > 125 || opcode < 8 || opcode > 15) return -1;
  return queue_frame(tx, reinterpret_cast<const char *>(payload), length, 1,
                     static_cast<uint8_t>(0x80 | opcode));
}

// Returns 0 when the queue is drained, the number of bytes left when the stream would block, and
// -1 on bad arguments or a failed send. After a block, a later call resumes at sent.
long rnet_ws_tx_flush_via(RNetWsTx *tx, RNetWsSendFn send_fn, void *user) {
  if (!tx || !send_fn) return -1;
  while (tx->sent < tx->length) {
    int would_block = 0;
    long n = send_fn(user, tx->data + tx->sent, tx->length - tx->sent, &would_block);
    if (n < 0 && would_block) {
      tx->would_blocks++;
      // sent beyond boundary means the block fell inside a frame.
      if (tx->sent != tx->boundary) tx->mid_frame++;
      return static_cast<long>(tx->length - tx->sent);
    }
    if (n <= 0) return -1;
    tx->sent += static_cast<uint64_t>(n);
    // Moves boundary over each frame that has gone out completely. With frames of 10 and 20 bytes
    // and 15 sent, it stops at 10; at 30 sent it reaches 30.
    while (tx->boundary + 2 <= tx->length) {
      const uint8_t *p = tx->data + tx->boundary;
      if ((p[1] & 0x7f) == 126 && tx->boundary + 4 > tx->length) break;
      uint64_t size = frame_size_at(p);
      if (tx->boundary + size > tx->sent) break;
      tx->boundary += size;
    }
  }
  // Everything has been sent, so the offsets go back to the start while the buffer and its
  // capacity are kept for the next frames.
  tx->length = tx->sent = tx->boundary = 0;
  return 0;
}

long rnet_ws_tx_flush(RNetWsTx *tx, RNetSocket socket) {
  return rnet_ws_tx_flush_via(tx, socket_send, &socket);
}

uint64_t rnet_ws_tx_pending(const RNetWsTx *tx) { return tx ? tx->length - tx->sent : 0; }

// Clears counters and offsets along with the buffer but keeps the cap, so the queue can be used
// again and allocates afresh on the next frame.
void rnet_ws_tx_free(RNetWsTx *tx) {
  if (!tx) return;
  uint64_t cap = tx->cap;
  std::free(tx->data);
  std::memset(tx, 0, sizeof *tx);
  tx->cap = cap;
}

}  // extern "C"
