/*
 * Packs and unpacks IPC frames: a four-byte opcode and a four-byte payload length, both lowest
 * byte first, then the payload.
 */
#include "ipc_frame.h"

namespace {

void put_le32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string dc_frame_encode(uint32_t opcode, std::string_view payload) {
  std::string s;
  s.reserve(8 + payload.size());
  put_le32(s, opcode);
  put_le32(s, static_cast<uint32_t>(payload.size()));
  s.append(payload);
  return s;
}

DcTake dc_frame_take(const unsigned char *buf, size_t len, DcFrame *out) {
  if (len < 8) return DcTake::need_more;
  uint32_t length = get_le32(buf + 4);
  // Checked before waiting for the payload, so an oversized frame is refused on its header alone.
  if (length > kDcMaxPayload) return DcTake::too_long;
  if (len - 8 < length) return DcTake::need_more;
  out->opcode = get_le32(buf);
  // A view into buf, valid only until the caller moves or overwrites those bytes.
  out->payload = std::string_view(reinterpret_cast<const char *>(buf + 8), length);
  out->consumed = 8 + size_t(length);
  return DcTake::frame;
}
