// Frames of the chat client's local IPC: an 8-byte header (32-bit opcode,
// 32-bit payload length, both little-endian) and then the JSON payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum DcOpcode : uint32_t { kDcHandshake = 0, kDcFrame = 1, kDcClose = 2, kDcPing = 3, kDcPong = 4 };

// Largest payload that fits the 64 KiB receive buffer with its header.
constexpr uint32_t kDcMaxPayload = 65527;

// The header and payload as one byte string.
std::string dc_frame_encode(uint32_t opcode, std::string_view payload);

enum class DcTake { need_more, frame, too_long };

struct DcFrame {
  uint32_t opcode = 0;
  std::string_view payload;  // points into the caller's buffer
  size_t consumed = 0;       // header and payload
};

// The first whole frame of buf; too_long for a length above kDcMaxPayload.
DcTake dc_frame_take(const unsigned char *buf, size_t len, DcFrame *out);
