// Decoder of the frames a WebSocket server sends to this client. The decoder
// is the one place that refuses: a masked frame or a 64-bit length is a
// protocol violation, since neither can come from a server speaking RFC 6455
// to us with messages we accept, and skipping it would lose the stream's place.
#pragma once
#include <cstddef>
#include <cstdint>

enum RNetWsFrameStatus : int {
  kRNetWsFrameNeedMore = 0,   // the input does not yet hold header and payload
  kRNetWsFrameOk = 1,         // one frame decoded
  kRNetWsFrameViolation = -1, // the server broke the protocol; drop the connection
};

struct RNetWsServerFrame {
  int status;              // RNetWsFrameStatus
  int fin;                 // FIN bit
  int opcode;              // low four bits of the first byte
  const uint8_t *payload;  // into the input
  size_t payload_length;
  size_t frame_size;       // header plus payload: what to remove from the input
  const char *violation;   // why, for the log line (static text)
};

// Reads the frame at the start of the input.
RNetWsServerFrame rnet_ws_parse_server_frame(const uint8_t *input, size_t length);

constexpr int kRNetWsOpContinuation = 0;
constexpr int kRNetWsOpText = 1;
constexpr int kRNetWsOpBinary = 2;
constexpr int kRNetWsOpClose = 8;
constexpr int kRNetWsOpPing = 9;
constexpr int kRNetWsOpPong = 10;
// Largest text message dispatched; one byte more is skipped.
constexpr size_t kRNetWsMaxTextMessage = 65534;
