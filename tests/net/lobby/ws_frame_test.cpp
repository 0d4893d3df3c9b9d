/*
 * Exercises the sending side of WebSocket framing: the handshake accept key, single text frames,
 * the direct socket write and the transmit queue. Most frames are decoded again through the
 * helpers in client_frames.h, so header, mask and payload are checked together. A queue starts as
 * a zeroed RNetWsTx, is filled, may be flushed to one end of a socketpair, and is released with
 * rnet_ws_tx_free. Failures differ by cause: -1 for bad arguments, oversized text or a failed
 * send, -2 for a queue at its cap.
 */
#include "net/lobby/ws_frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client_frames.h"

namespace {

TEST(WsAcceptKey, ReproducesTheRfcSample) {
  // RFC 6455 section 1.3.
  char out[29];
  // The 20-byte SHA-1 digest becomes 28 base64 characters, which with the terminator fill out
  // exactly.
  ASSERT_EQ(rnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(rnet_ws_accept_key(nullptr, out), -1);
  EXPECT_EQ(rnet_ws_accept_key("x", nullptr), -1);
  // Key plus the 36-character GUID must stay below 128 bytes.
  EXPECT_EQ(rnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
  // 92 + 36 = 128 is refused, while 91 + 36 = 127 passes.
  EXPECT_EQ(rnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
}

TEST(WsFrameText, HeaderSizesAndLengthBytes) {
  struct Case {
    size_t length;
    int masked;
    // 2 bytes up to 125, 4 from 126 on, plus 4 for a mask key: 65535 masked gives 4 + 4 = 8.
    size_t header;
  } cases[] = {{0, 0, 2}, {0, 1, 6}, {125, 0, 2}, {125, 1, 6}, {126, 0, 4}, {126, 1, 8}, {65535, 1, 8}};
  for (const Case &c : cases) {
    std::string text(c.length, 'a');
    std::vector<uint8_t> out(c.length + 16);
    int n = rnet_ws_frame_text(text.c_str(), c.masked, out.data(), out.size());
    ASSERT_EQ(n, static_cast<int>(c.header + c.length)) << c.length << " masked " << c.masked;
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ((out[1] & 0x80) != 0, c.masked != 0);
    if (c.length > 125) {
      EXPECT_EQ(out[1] & 0x7f, 126);
      // The extended length is big-endian, high byte first.
      EXPECT_EQ(out[2], c.length >> 8);
      EXPECT_EQ(out[3], c.length & 0xff);
    } else {
      EXPECT_EQ(out[1] & 0x7f, static_cast<int>(c.length));
    }
    std::string buf(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
    auto frames = decode_client_frames(buf);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, text);
  }
  // 126 bytes: 0x00 0x7E length bytes.
  std::string t126(126, 'b');
  uint8_t out[200];
  // 4 header bytes + 126 = 130, so a 129-byte buffer is one short.
  ASSERT_EQ(rnet_ws_frame_text(t126.c_str(), 0, out, sizeof out), 130);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[3], 0x7E);
  // Too small a buffer.
  EXPECT_EQ(rnet_ws_frame_text(t126.c_str(), 0, out, 129), -1);
}

TEST(WsFrameText, A65536ByteTextIsRefusedEverywhere) {
  std::string big(65536, 'x');
  std::vector<uint8_t> out(70000);
  EXPECT_EQ(rnet_ws_frame_text(big.c_str(), 1, out.data(), out.size()), -1);
  RNetWsTx tx{};
  EXPECT_EQ(rnet_ws_tx_queue_text(&tx, big.c_str(), 1), -1);
  EXPECT_EQ(tx.length, 0u);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // A refused write must put nothing on the socket, or the peer would decode something besides
  // hello.
  EXPECT_EQ(rnet_ws_write_text(sv[0], big.c_str(), 1), -1);
  EXPECT_EQ(rnet_ws_write_text(sv[0], "hello", 1), 0);
  std::string carry;
  auto frames = read_client_frames(sv[1], carry);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, "hello");
  close(sv[0]);
  close(sv[1]);
  rnet_ws_tx_free(&tx);
}

TEST(WsTx, CapCountsTheNewFramesAllowance) {
  RNetWsTx tx{};
  tx.cap = 1000;
  std::string t(492, 'a');  // 492 + 8 = 500 each
  EXPECT_EQ(rnet_ws_tx_queue_text(&tx, t.c_str(), 1), 0);
  // 496 queued (492 + 4-byte header... masked: 8) = 500; 500 + 500 = 1000 <= cap.
  EXPECT_EQ(tx.length, 500u);
  EXPECT_EQ(rnet_ws_tx_queue_text(&tx, t.c_str(), 1), 0);
  // Even an empty text is charged the allowance: 1000 + 0 + 8 = 1008 is over the cap, and the
  // refusal leaves length and frames unchanged.
  EXPECT_EQ(rnet_ws_tx_queue_text(&tx, "", 1), -2);
  EXPECT_EQ(tx.length, 1000u);
  EXPECT_EQ(tx.frames, 2u);
  EXPECT_EQ(tx.high_water, 1000u);
  rnet_ws_tx_free(&tx);
  // Freeing drops the buffer but keeps the configured cap.
  EXPECT_EQ(tx.cap, 1000u);
  EXPECT_EQ(tx.length, 0u);
  EXPECT_EQ(tx.data, nullptr);

  // Default cap: 262,144 bytes of unsent backlog including the 8-byte allowance.
  RNetWsTx d{};
  // A cap left at 0 selects the default.
  std::string k(65535 - 8, 'k');  // frames of 65,535 bytes (8-byte masked header)
  for (int i = 0; i < 4; i++) ASSERT_EQ(rnet_ws_tx_queue_text(&d, k.c_str(), 1), 0) << i;
  EXPECT_EQ(d.length, 4u * 65535u);
  // 262,140 + n + 8 must stay at or below 262,144: n = 0 is over.
  EXPECT_EQ(rnet_ws_tx_queue_text(&d, "", 1), -2);
  rnet_ws_tx_free(&d);
}

TEST(WsTx, PartialSendsThroughASmallSocketBuffer) {
  int sv[2];
  // One thread both writes and reads here, so a send that blocked would wait for a reader that
  // never gets its turn.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  RNetWsTx tx{};
  std::vector<std::string> sent;
  for (int i = 0; i < 40; i++) {
    // Each message has its own number and length, so a lost, repeated or reordered frame shows in
    // the final comparison.
    std::string t = "message " + std::to_string(i) + " " + std::string(1000 + i * 37, static_cast<char>('a' + i % 26));
    sent.push_back(t);
    ASSERT_EQ(rnet_ws_tx_queue_text(&tx, t.c_str(), 1), 0);
  }
  long left = rnet_ws_tx_flush(&tx, sv[0]);
  ASSERT_GT(left, 0) << "the small buffer must stop the flush";
  EXPECT_EQ(static_cast<uint64_t>(left), rnet_ws_tx_pending(&tx));
  EXPECT_GE(tx.would_blocks, 1u);
  // A send can stop inside a frame, so the whole-frame boundary may trail the sent offset.
  EXPECT_LE(tx.boundary, tx.sent);
  std::string carry;
  std::vector<std::string> got;
  int rounds = 0;
  // The round limit ends the test if flushing stops making progress.
  while (rnet_ws_tx_pending(&tx) > 0 && rounds++ < 10000) {
    for (auto &f : read_client_frames(sv[1], carry, 1)) {
      EXPECT_TRUE(f.masked);
      got.push_back(f.payload);
    }
    // Queueing between flushes compacts only past whole frames.
    if (rounds == 3) {
      sent.push_back("late");
      ASSERT_EQ(rnet_ws_tx_queue_text(&tx, "late", 1), 0);
    }
    ASSERT_GE(rnet_ws_tx_flush(&tx, sv[0]), 0);
  }
  // The queue is empty now, but its last bytes may still sit in the socket; carry keeps any frame
  // cut off by the earlier reads.
  for (auto &f : read_client_frames(sv[1], carry, 20)) got.push_back(f.payload);
  EXPECT_EQ(got, sent);
  EXPECT_GE(tx.mid_frame, 1u);
  EXPECT_EQ(tx.length, 0u);
  EXPECT_EQ(tx.sent, 0u);
  // A full drain resets the offsets but keeps the allocation.
  EXPECT_GT(tx.capacity, 0u);
  rnet_ws_tx_free(&tx);
  close(sv[0]);
  close(sv[1]);
}

TEST(WsTx, AFailedFlushKeepsTheBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  close(sv[1]);
  RNetWsTx tx{};
  ASSERT_EQ(rnet_ws_tx_queue_text(&tx, "x", 1), 0);
  // The peer is gone: an error, not a signal that ends the process.
  EXPECT_EQ(rnet_ws_tx_flush(&tx, sv[0]), -1);
  // 2 header bytes + 4 mask bytes + 1 payload byte, all still queued.
  EXPECT_EQ(rnet_ws_tx_pending(&tx), 7u);
  EXPECT_EQ(rnet_ws_tx_flush(nullptr, sv[0]), -1);
  EXPECT_EQ(rnet_ws_tx_pending(nullptr), 0u);
  rnet_ws_tx_free(&tx);
  close(sv[0]);
}

}  // namespace
