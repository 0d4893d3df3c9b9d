/*
 * Checks the parser for frames arriving from a server, and the rule for which close codes a peer
 * may send. The parser takes a byte range and returns a status, with opcode, payload length and
 * total frame size when a whole frame is present.
 */
#include "net/lobby/ws_server_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Control frames are held to their own length rule before the size limit applies: a 64-bit length
// is too big on text but a violation on a close. A 126 header carrying length 1 is accepted,
// although the short form would do.
TEST(WsServerFrame, DecodesAndRefuses) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int status;
    int opcode;
    size_t payload;
  } cases[] = {
      {"empty", {}, kRNetWsFrameNeedMore, 0, 0},
      {"one byte", {0x81}, kRNetWsFrameNeedMore, 0, 0},
      {"short text", {0x81, 0x02, 'h', 'i'}, kRNetWsFrameOk, 1, 2},
      {"text not all here", {0x81, 0x03, 'h', 'i'}, kRNetWsFrameNeedMore, 0, 0},
      {"16-bit length header cut", {0x81, 126, 0x00}, kRNetWsFrameNeedMore, 0, 0},
      {"16-bit length", {0x82, 126, 0x00, 0x01, 'z'}, kRNetWsFrameOk, 2, 1},
      {"masked", {0x81, 0x82, 1, 2, 3, 4, 'a', 'b'}, kRNetWsFrameViolation, 0, 0},
      {"64-bit length", {0x81, 127, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, kRNetWsFrameTooBig, 0, 0},
      {"64-bit length on a close", {0x88, 127, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, kRNetWsFrameViolation, 0, 0},
      {"RSV1 without an extension", {0xC1, 0x00}, kRNetWsFrameViolation, 0, 0},
      {"RSV3 on a continuation", {0x10, 0x00}, kRNetWsFrameViolation, 0, 0},
      {"opcode 3", {0x83, 0x00}, kRNetWsFrameViolation, 0, 0},
      {"opcode 11", {0x8B, 0x00}, kRNetWsFrameViolation, 0, 0},
      {"continuation", {0x00, 0x01, 'c'}, kRNetWsFrameOk, 0, 1},
      {"ping", {0x89, 0x01, 'p'}, kRNetWsFrameOk, 9, 1},
      {"fragmented ping", {0x09, 0x00}, kRNetWsFrameViolation, 0, 0},
      {"long close", {0x88, 126, 0x00, 0x7E}, kRNetWsFrameViolation, 0, 0},
  };
  for (const Case &c : cases) {
    RNetWsServerFrame f = rnet_ws_parse_server_frame(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(f.status, c.status) << c.name;
    // The opcode and payload columns count only for complete frames; other rows leave them 0.
    if (c.status == kRNetWsFrameOk) {
      EXPECT_EQ(f.opcode, c.opcode) << c.name;
      EXPECT_EQ(f.payload_length, c.payload) << c.name;
      // Every accepted row holds exactly one frame, so its size is the whole input: 4 + 1 = 5 for
      // the 16-bit row.
      EXPECT_EQ(f.frame_size, c.bytes.size()) << c.name;
    }
    if (c.status == kRNetWsFrameViolation) {
      EXPECT_NE(f.violation, nullptr);
    }
  }
}

TEST(WsServerFrame, CloseCodesAPeerMaySend) {
  // RFC 6455 7.4.1 and 7.4.2, with the registry's 1012-1014.
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 3000, 4999})
    EXPECT_TRUE(rnet_ws_close_code_receivable(code)) << code;
  // 2999 and 5000 sit just outside the accepted 3000 to 4999 range; 1005, 1006 and 1015 are
  // reserved for local reporting and must not appear on the wire.
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
    EXPECT_FALSE(rnet_ws_close_code_receivable(code)) << code;
}

TEST(WsServerFrame, LargestSixteenBitFrame) {
  std::vector<uint8_t> bytes(4 + 65535, 'x');
  bytes[0] = 0x81;
  bytes[1] = 126;
  bytes[2] = 0xFF;
  bytes[3] = 0xFF;
  RNetWsServerFrame f = rnet_ws_parse_server_frame(bytes.data(), bytes.size());
  ASSERT_EQ(f.status, kRNetWsFrameOk);
  EXPECT_EQ(f.payload_length, 65535u);
  // 4 header bytes + 65535, with no mask key in this direction.
  EXPECT_EQ(f.frame_size, 65539u);
}

}  // namespace
