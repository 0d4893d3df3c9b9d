/*
 * Decodes one frame per call and keeps no state: the caller passes its input from the start of a
 * frame and removes frame_size bytes after an Ok. Opcode and mask are judged from the first two
 * bytes, so a frame refused for them never has to arrive whole.
 */
#include "ws_server_frame.h"

RNetWsServerFrame rnet_ws_parse_server_frame(const uint8_t *input, size_t length) {
  RNetWsServerFrame f{};
  f.status = kRNetWsFrameNeedMore;
  if (!input || length < 2) return f;
  f.fin = (input[0] & 0x80) ? 1 : 0;
  f.opcode = input[0] & 0x0f;
  if (input[0] & 0x70) {
    f.status = kRNetWsFrameViolation;
    f.violation = "reserved bits set without an extension";
    return f;
  }
  if ((f.opcode > kRNetWsOpBinary && f.opcode < kRNetWsOpClose) || f.opcode > kRNetWsOpPong) {
    f.status = kRNetWsFrameViolation;
    f.violation = "unknown opcode from the server";
    return f;
  }
  if (input[1] & 0x80) {
    f.status = kRNetWsFrameViolation;
    f.violation = "masked frame from the server";
    return f;
  }
  size_t len = input[1] & 0x7f;
  size_t hdr = 2;
  if (len == 127) {
    f.status = (f.opcode & 0x08) ? kRNetWsFrameViolation : kRNetWsFrameTooBig;
    f.violation = (f.opcode & 0x08) ? "malformed control frame from the server" : "64-bit frame length from the server";
    return f;
  }
  if (len == 126) {
    if (length < 4) return f;
    // The extended length is big-endian: 0x01 0x00 gives 256, and with the 4-byte header
    // frame_size becomes 260.
    len = (static_cast<size_t>(input[2]) << 8) | input[3];
    hdr = 4;
  }
  bool control = (f.opcode & 0x08) != 0;
  if (control && (len > 125 || !f.fin)) {
    // RFC 6455 5.5: control frames are short and never fragmented.
    f.status = kRNetWsFrameViolation;
    f.violation = "malformed control frame from the server";
    return f;
  }
  // fin and opcode are already filled in here while the status still reads NeedMore, so the status
  // must be checked first.
  if (length < hdr + len) return f;
  f.status = kRNetWsFrameOk;
  f.payload = input + hdr;
  f.payload_length = len;
  f.frame_size = hdr + len;
  return f;
}

bool rnet_ws_close_code_receivable(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}
