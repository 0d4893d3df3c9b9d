// Decoder of the frames a WebSocket server sends to this client. The decoder
// is the one place that refuses: a masked frame, a reserved bit (we agree no
// extension), an unknown opcode or a malformed control frame is a protocol
// violation; a 64-bit length announces a frame past any message we accept.
#pragma once
#include <cstddef>
#include <cstdint>

enum RNetWsFrameStatus : int {
  kRNetWsFrameNeedMore = 0,   // the input does not yet hold header and payload
  kRNetWsFrameOk = 1,         // one frame decoded
  kRNetWsFrameViolation = -1, // the server broke the protocol; fail the connection (1002)
  kRNetWsFrameTooBig = -2,    // a frame longer than the frame input holds; fail it (1009)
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
// Largest message assembled and dispatched; one byte more fails the connection.
constexpr size_t kRNetWsMaxTextMessage = 65534;

// Close status codes this client sends, and the policy code it acts on (RFC 6455 7.4.1).
constexpr int kRNetWsCloseNormal = 1000;
constexpr int kRNetWsCloseProtocol = 1002;
constexpr int kRNetWsCloseBadData = 1007;
constexpr int kRNetWsClosePolicy = 1008;
constexpr int kRNetWsCloseTooBig = 1009;
// Whether a peer may send this code in a close frame: 1000-1003, 1007-1014 and
// 3000-4999; 1004-1006, 1015 and everything else below 3000 may not.
bool rnet_ws_close_code_receivable(int code);
