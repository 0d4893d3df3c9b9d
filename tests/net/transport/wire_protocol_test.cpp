/*
 * Checks the wire format from both sides: encoders are compared with datagrams built byte by byte
 * here, and the decoder is fed valid, damaged and hand-altered ones. The hand-made bytes come from
 * small little-endian writers and a separate checksum, so a mistake shared by the library's
 * encoder and decoder still shows. A table of cases pairs an encoder call with its expected length
 * and a check of the decoded fields; the round-trip, bit-flip and seed corpus tests all walk it.
 * The remaining tests go to the limits of samples, acks, chunks, texts and rows, usually the last
 * accepted value and the first refused one.
 */
#include "net/transport/wire_protocol.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = RNET_PROTO_MAGIC;
// Four different bytes, so a wrong byte order or a shifted field changes the value.
constexpr uint32_t kSid = 0xA1B2C3D4u;

// Reference FNV-1a 32, written from the published definition.
uint32_t ref_fnv(const std::vector<uint8_t> &b, size_t n) {
  // The offset basis, which is also the checksum of no bytes at all. The XOR comes before the
  // multiplication, which is what makes this FNV-1a and not FNV-1, and the unsigned arithmetic
  // wraps modulo 2^32 as the definition needs.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) {
    h ^= b[i];
    h *= 16777619u;
  }
  return h;
}

// Lowest byte first: 0xA1B2C3D4 is appended as D4 C3 B2 A1.
void le32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// Keeps only the low 16 bits of v, so callers may pass wider values.
void le16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Header of a hand-built datagram.
std::vector<uint8_t> hand_header(uint16_t kind, uint8_t byte10) {
  // Eleven bytes: the magic at 0 to 3, the kind at 4 and 5, the session id at 6 to 9, and one byte
  // at 10 that in HELLO, READY and INPUT is the seat. Payload offsets used further down, such as
  // x[12], count from the start of this header.
  std::vector<uint8_t> b;
  le32(b, kMagic);
  le16(b, kind);
  le32(b, kSid);
  b.push_back(byte10);
  return b;
}
// Appends the checksum of everything already in b, so it must be the last step. Tests that alter a
// datagram drop the old trailer and seal it again; without that the decoder would refuse it for
// its checksum, and the rule under test would not be reached.
void hand_seal(std::vector<uint8_t> &b) { le32(b, ref_fnv(b, b.size())); }

int decode(const std::vector<uint8_t> &b, RNetProtoMsg *m) {
  return rnet_proto_decode(b.data(), int(b.size()), kMagic, m);
}

TEST(WireProtocol, Fnv1aReferenceVectors) {
  // A null pointer is allowed when the length is zero, and gives the offset basis, 2166136261 in
  // decimal.
  EXPECT_EQ(rnet_proto_checksum(nullptr, 0), 0x811C9DC5u);
  EXPECT_EQ(rnet_proto_checksum("", 0), 0x811C9DC5u);
  EXPECT_EQ(rnet_checksum("a", 1), 0xE40C292Cu);
  EXPECT_EQ(rnet_checksum("foobar", 6), 0xBF9CF968u);
}

// A plain HELLO is 11 header bytes, three payload bytes (seat count, delay, version) and the
// four-byte trailer, 18 in all. The caller passes the first two payload values; the version 2 is
// put in by the encoder.
TEST(WireProtocol, HelloBytesAreTheHandLayout) {
  uint8_t buf[32];
  ASSERT_EQ(rnet_proto_encode_hello(buf, sizeof buf, kMagic, kSid, 3, 4, 6), 18);
  std::vector<uint8_t> want = hand_header(RNET_KIND_HELLO, 3);
  want.push_back(4);
  want.push_back(6);
  want.push_back(2);
  hand_seal(want);
  ASSERT_EQ(want.size(), 18u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 18), want);
  // The magic's low byte travels first, so 0x54 is its lowest byte and 0x52 its highest.
  EXPECT_EQ(buf[0], 0x54);
  EXPECT_EQ(buf[3], 0x52);
  EXPECT_EQ(rnet_proto_encode_hello(buf, 19, kMagic, kSid, 3, 4, 6), -1);  // the minimum capacity is 20
}

// The HELLO with the sender's session nonce: four bytes after the version,
// little-endian, 22 bytes in all; a plain HELLO decodes with nonce 0, and a
// HELLO with only two extra bytes (fewer than a nonce) too.
TEST(WireProtocol, HelloNonceBytesAreTheHandLayout) {
  uint8_t buf[32];
  ASSERT_EQ(rnet_proto_encode_hello_nonce(buf, sizeof buf, kMagic, kSid, 1, 2, 3, 0xA1B2C3D4u), 22);
  std::vector<uint8_t> want = hand_header(RNET_KIND_HELLO, 1);
  // Seat count 2, delay 3 and version 2, then the nonce with its low byte first.
  want.insert(want.end(), {2, 3, 2, 0xD4, 0xC3, 0xB2, 0xA1});
  hand_seal(want);
  ASSERT_EQ(want.size(), 22u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 22), want);
  RNetProtoMsg m;
  ASSERT_EQ(decode(want, &m), 0);
  EXPECT_EQ(m.hello_nonce, 0xA1B2C3D4u);
  EXPECT_EQ(m.hello_delay, 3);
  EXPECT_EQ(m.hello_version, 2);
  // One byte less than the 22 it writes; unlike the plain HELLO, this encoder accepts a capacity
  // equal to its length, as the kind table's first call shows only for larger buffers.
  EXPECT_EQ(rnet_proto_encode_hello_nonce(buf, 21, kMagic, kSid, 1, 2, 3, 0xA1B2C3D4u), -1);
  EXPECT_EQ(rnet_proto_encode_hello_nonce(buf, sizeof buf, kMagic, kSid, 1, 2, 3, 0), -1);  // 0 means no nonce
  ASSERT_EQ(rnet_proto_encode_hello(buf, sizeof buf, kMagic, kSid, 1, 2, 3), 18);
  ASSERT_EQ(rnet_proto_decode(buf, 18, kMagic, &m), 0);
  EXPECT_EQ(m.hello_nonce, 0u);
  std::vector<uint8_t> two_extra = hand_header(RNET_KIND_HELLO, 1);
  two_extra.insert(two_extra.end(), {2, 3, 2, 0xEE, 0xEE});
  hand_seal(two_extra);
  ASSERT_EQ(decode(two_extra, &m), 0);
  EXPECT_EQ(m.hello_nonce, 0u);
}

RNetInputSample sample(uint32_t tick, uint16_t len, uint8_t fill) {
  RNetInputSample s{};
  s.tick = tick;
  s.length = len;
  // Fills bytes counting up from fill, so sample(100, 2, 0x10) holds 0x10 and 0x11. The second
  // bound keeps the writes within 32 bytes even if len is larger, while length keeps the value
  // given.
  for (int i = 0; i < len && i < 32; i++) s.bytes[i] = uint8_t(fill + i);
  return s;
}

// One row of the table: encode writes into a buffer of the given capacity and returns the length
// or -1, and check looks at the fields the decoder produced. The name also becomes the file name
// of the seed datagram, so it must be unique and usable in a path.
struct KindCase {
  const char *name;
  uint16_t kind;
  int size;  // expected encoded length
  std::function<int(uint8_t *, int)> encode;
  std::function<void(const RNetProtoMsg &)> check;
};

std::vector<KindCase> all_kinds() {
  // These arrays are static because the lambdas use them after this function has returned; being
  // static, they also need no capture. Repeated calls fill the chunk with the same values again.
  static RNetInputSample two[2] = {sample(100, 2, 0x10), sample(101, 0, 0)};
  static uint32_t acks[3] = {7, 0xFFFFFFFFu, 9};
  static uint8_t chunk[1120];
  for (int i = 0; i < 1120; i++) chunk[i] = uint8_t(i * 7);
  // The tenth byte of each row is 0 on purpose: only nine bytes per row travel, and the check
  // compares all ten with what the decoder gives back.
  static uint8_t rows[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  return {
      {"hello", RNET_KIND_HELLO, 18,
       [](uint8_t *b, int c) { return rnet_proto_encode_hello(b, c, kMagic, kSid, 2, 3, 5); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.seat, 2);
         EXPECT_EQ(m.hello_seat_count, 3);
         EXPECT_EQ(m.hello_delay, 5);
         EXPECT_EQ(m.hello_version, 2);
       }},
      {"ready", RNET_KIND_READY, 18, [](uint8_t *b, int c) { return rnet_proto_encode_ready(b, c, kMagic, kSid, 1); },
       [](const RNetProtoMsg &m) { EXPECT_EQ(m.seat, 1); }},
      {"start", RNET_KIND_START, 18,
       [](uint8_t *b, int c) { return rnet_proto_encode_start(b, c, kMagic, kSid, 0x01020304); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.start_tick, 0x01020304u);
         // The START encoder takes no seat, and the message decodes with seat 0.
         EXPECT_EQ(m.seat, 0);
       }},
      {"input", RNET_KIND_INPUT, 22 + 8 + 6,
       [](uint8_t *b, int c) { return rnet_proto_encode_input(b, c, kMagic, kSid, 1, 0x0102, 99, two, 2); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.seat, 1);
         EXPECT_EQ(m.epoch, 0x0102);
         EXPECT_EQ(m.ack_tick, 99u);
         ASSERT_EQ(m.sample_count, 2u);
         // The length 22 + 8 + 6 comes from 11 header bytes, a count byte, a two-byte epoch, a
         // four-byte ack tick and the trailer, then six bytes plus the data for each sample: 8 for
         // two data bytes, 6 for the empty one.
         EXPECT_EQ(m.samples[0].tick, 100u);
         EXPECT_EQ(m.samples[0].length, 2);
         EXPECT_EQ(m.samples[0].bytes[1], 0x11);
         EXPECT_EQ(m.samples[0].valid, 0);
         EXPECT_EQ(m.samples[1].length, 0);
         // Without an ack block the count decodes as 0. The next case adds one: a count byte and
         // four bytes for each of three acks, 13 more.
         EXPECT_EQ(m.ack_count, 0);
       }},
      {"input+acks", RNET_KIND_INPUT, 22 + 8 + 6 + 1 + 12,
       [](uint8_t *b, int c) { return rnet_proto_encode_input_acks(b, c, kMagic, kSid, 2, 0, 5, two, 2, acks, 3); },
       [](const RNetProtoMsg &m) {
         ASSERT_EQ(m.ack_count, 3);
         // The largest 32-bit value passes through as an ordinary ack, with no special treatment
         // in the format.
         EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
         EXPECT_EQ(m.acks[2], 9u);
         EXPECT_EQ(m.sample_count, 2u);
       }},
      {"delay_sync", RNET_KIND_DELAY_SYNC, 22,
       [](uint8_t *b, int c) { return rnet_proto_encode_delay_sync(b, c, kMagic, kSid, 9, 114); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.delay, 9);
         EXPECT_EQ(m.delay_tick, 114u);
       }},
      {"input_confirm", RNET_KIND_INPUT_CONFIRM, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_input_confirm(b, c, kMagic, kSid, 1, 77, 300, 0xDEADBEEF); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.epoch, 77);
         EXPECT_EQ(m.confirm_tick, 300u);
         EXPECT_EQ(m.confirm_hash, 0xDEADBEEFu);
       }},
      {"bye", RNET_KIND_BYE, 18, [](uint8_t *b, int c) { return rnet_proto_encode_bye(b, c, kMagic, kSid, 7); },
       [](const RNetProtoMsg &m) { EXPECT_EQ(m.seat, 7); }},
      {"state_begin", RNET_KIND_STATE_BEGIN, 30,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_begin(b, c, kMagic, kSid, 0, 3, 2, 11, 5000, 0xABCD); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.state_op, 3);
         EXPECT_EQ(m.state_seat, 2);
         EXPECT_EQ(m.transfer_id, 11u);
         EXPECT_EQ(m.size, 5000u);
         EXPECT_EQ(m.digest, 0xABCDu);
       }},
      {"state_chunk", RNET_KIND_STATE_CHUNK, 1150,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_chunk(b, c, kMagic, kSid, 0, 11, 2240, chunk, 1120); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.transfer_id, 11u);
         // 2240 is two full chunks of 1,120 bytes, so this is the third chunk; the ack in the next
         // case, 3360, is the total once it has arrived.
         EXPECT_EQ(m.chunk_offset, 2240u);
         ASSERT_EQ(m.chunk_length, 1120);
         EXPECT_EQ(memcmp(m.chunk, chunk, 1120), 0);
       }},
      {"state_ack", RNET_KIND_STATE_ACK, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_ack(b, c, kMagic, kSid, 1, 11, 3360); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.transfer_id, 11u);
         EXPECT_EQ(m.acked_bytes, 3360u);
       }},
      {"state_probe", RNET_KIND_STATE_PROBE, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_probe(b, c, kMagic, kSid, 0, 4, 1, 64, 0x55); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.state_op, 4);
         // The plain probe leaves the mask at 0. The extended form sets it without growing the
         // datagram, so both are 26 bytes.
         EXPECT_EQ(m.answered_mask, 0);
         EXPECT_EQ(m.size, 64u);
         EXPECT_EQ(m.digest, 0x55u);
       }},
      {"state_probe_ex", RNET_KIND_STATE_PROBE, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_probe_ex(b, c, kMagic, kSid, 0, 4, 1, 64, 0x55, 0x06); },
       [](const RNetProtoMsg &m) { EXPECT_EQ(m.answered_mask, 0x06); }},
      {"state_probe_reply", RNET_KIND_STATE_PROBE_REPLY, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_probe_reply(b, c, kMagic, kSid, 2, 4, 1, 1, 64, 0x55); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.probe_match, 1);
         EXPECT_EQ(m.seat, 2);
       }},
      {"state_probe_done", RNET_KIND_STATE_PROBE_DONE, 26,
       [](uint8_t *b, int c) { return rnet_proto_encode_state_probe_done(b, c, kMagic, kSid, 0, 4, 1, 64, 0x55); },
       [](const RNetProtoMsg &m) { EXPECT_EQ(m.digest, 0x55u); }},
      {"sio_multi_xfer", RNET_KIND_SIO_MULTI_XFER, 24,
       [](uint8_t *b, int c) {
         return rnet_proto_encode_sio_multi_xfer(b, c, kMagic, kSid, 1, 0x42, 0x11223344, 0xAAAA, 0x5555);
       },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.sio_small, 0x42);
         EXPECT_EQ(m.sio_word, 0x11223344u);
         EXPECT_EQ(m.sio_half1, 0xAAAA);
         EXPECT_EQ(m.sio_half2, 0x5555);
       }},
      {"rb_sync", RNET_KIND_RB_SYNC, 34,
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_sync(b, c, kMagic, kSid, 1, 1, 2, 3, 4, 9, 7, 0); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.rb_words[0], 1u);
         EXPECT_EQ(m.rb_words[3], 4u);
         EXPECT_EQ(m.rb_arg, 9);
         EXPECT_EQ(m.rb_subkind, 7);
         // A rollback message that carries no epoch tag decodes with epoch 0.
         EXPECT_EQ(m.epoch, 0);
       }},
      {"rb_seal_rows", RNET_KIND_RB_SEAL_ROWS, 34 + 18,
       [](uint8_t *b, int c) {
         return rnet_proto_encode_rb_seal_rows(b, c, kMagic, kSid, 1, 5, 100, 123, 2, 24, &rows[0][0], 2);
       },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.seal_owner, 2);
         EXPECT_EQ(m.seal_epoch, 5u);
         EXPECT_EQ(m.seal_first_tick, 100u);
         EXPECT_EQ(m.seal_last_tick, 123u);
         EXPECT_EQ(m.seal_first_index, 24u);
         ASSERT_EQ(m.seal_count, 2);
         // The length is 34 plus nine bytes per row, here 52 for two rows, while the caller and
         // the decoded message both use ten-byte rows.
         EXPECT_EQ(memcmp(m.seal_rows[1], rows[1], 10), 0);
       }},
      {"rb_baseline", RNET_KIND_RB_BASELINE, 40,
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_baseline(b, c, kMagic, kSid, 1, 5, 200, 10, 11, 12, 13); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.baseline[0], 5u);
         EXPECT_EQ(m.baseline[1], 200u);
         EXPECT_EQ(m.baseline[5], 13u);
       }},
      {"rb_post", RNET_KIND_RB_POST, 32,
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_post(b, c, kMagic, kSid, 1, 5, 210, 0x99, 0, 1); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.post_commit, 1);
         EXPECT_EQ(m.post[1], 210u);
         EXPECT_EQ(m.post[2], 0x99u);
       }},
      {"rb_frame_commit", RNET_KIND_RB_FRAME_COMMIT, 24,
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_frame_commit(b, c, kMagic, kSid, 1, 400, 0x1234); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.commit_tick, 400u);
         EXPECT_EQ(m.commit_digest, 0x1234u);
       }},
      {"rb_resolved", RNET_KIND_RB_RESOLVED, 20,
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_resolved(b, c, kMagic, kSid, 1, 401); },
       [](const RNetProtoMsg &m) { EXPECT_EQ(m.resolved_tick, 401u); }},
      {"modset", RNET_KIND_MODSET, 18 + 10,
       [](uint8_t *b, int c) { return rnet_proto_encode_modset(b, c, kMagic, kSid, 0, "pause,gold\0ignored"); },
       [](const RNetProtoMsg &m) {
         // The encoder stops at the first zero byte, so only the ten characters of "pause,gold"
         // are sent and the rest of the literal is left out.
         EXPECT_EQ(m.text_length, 10);
         EXPECT_STREQ(m.text, "pause,gold");
       }},
      {"modset_ack", RNET_KIND_MODSET_ACK, 18 + 2,
       [](uint8_t *b, int c) { return rnet_proto_encode_modset_ack(b, c, kMagic, kSid, 1, 3, "ok"); },
       [](const RNetProtoMsg &m) {
         EXPECT_EQ(m.text_status, 3);
         EXPECT_STREQ(m.text, "ok");
       }},
  };
}

// Encodes each table row, checks its exact length, decodes it and runs the row's own check.
TEST(WireProtocol, EveryKindRoundTrips) {
  std::vector<uint16_t> kinds_seen;
  for (const auto &c : all_kinds()) {
    uint8_t buf[RNET_DATAGRAM_MAX];
    int len = c.encode(buf, sizeof buf);
    ASSERT_EQ(len, c.size) << c.name;
    RNetProtoMsg m;
    ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), 0) << c.name;
    EXPECT_EQ(m.kind, c.kind) << c.name;
    EXPECT_EQ(m.session_id, kSid) << c.name;
    SCOPED_TRACE(c.name);
    c.check(m);
    kinds_seen.push_back(c.kind);
    // An encoder refuses a buffer one byte short of what it writes.
    EXPECT_EQ(c.encode(buf, len - 1), -1) << c.name;
  }
  // The 22 kinds, 1 to 14 and 20 to 27, must each appear in the table. A new kind needs a row
  // there and its number here, or the other tests that walk the table will not cover it.
  for (unsigned k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27})
    EXPECT_NE(std::find(kinds_seen.begin(), kinds_seen.end(), k), kinds_seen.end()) << "kind " << k;
}

TEST(WireProtocol, ShortWrongMagicAndEveryBitFlipRefused) {
  for (const auto &c : all_kinds()) {
    uint8_t buf[RNET_DATAGRAM_MAX];
    int len = c.encode(buf, sizeof buf);
    ASSERT_GT(len, 0);
    RNetProtoMsg m;
    // The datagram is intact and its trailer correct, so only the comparison of the magic can
    // refuse it.
    EXPECT_EQ(rnet_proto_decode(buf, len, kMagic ^ 1u, &m), -1) << c.name;
    // Each bit is flipped, tried and flipped back. No single flip can slip through: for equal
    // following bytes, both the XOR and the multiplication by an odd number are reversible, so two
    // different checksum states never meet again, and a flip in the trailer itself misses the
    // unchanged sum.
    for (int i = 0; i < len * 8; i++) {
      buf[i / 8] ^= uint8_t(1u << (i % 8));
      ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), -1) << c.name << " bit " << i;
      buf[i / 8] ^= uint8_t(1u << (i % 8));
    }
    // The restored buffer decodes again, which shows that the refusals above came from the flips
    // and not from lasting damage.
    ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), 0);
    EXPECT_EQ(rnet_proto_decode(buf, 13, kMagic, &m), -1);
  }
  // A 13-byte datagram whose last four bytes are a correct trailer is still too short.
  std::vector<uint8_t> b = hand_header(RNET_KIND_READY, 1);
  // Drops the last byte of the session id and byte 10, so that the four trailer bytes bring the
  // total to 13.
  b.resize(9);
  hand_seal(b);
  ASSERT_EQ(b.size(), 13u);
  RNetProtoMsg m;
  EXPECT_EQ(decode(b, &m), -1);
  EXPECT_EQ(rnet_proto_decode(nullptr, 18, kMagic, &m), -1);
  // An unknown kind with a good trailer.
  b = hand_header(15, 1);
  // The padding makes the datagram 19 bytes, longer than a valid READY, so its size is not what
  // gets it refused.
  le32(b, 0);
  hand_seal(b);
  EXPECT_EQ(decode(b, &m), -1);
}

// A datagram carries 1 to 21 samples of at most 32 bytes each, and either no ack block or one of 3
// to 8 acks. The largest is 22 + 21 * 38 + 1 + 8 * 4 = 853 bytes.
TEST(WireProtocol, InputSampleLimits) {
  RNetInputSample s[22];
  for (int i = 0; i < 22; i++) s[i] = sample(uint32_t(i), 32, uint8_t(i));
  uint8_t buf[2048];
  uint32_t acks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The largest INPUT: 21 full samples and 8 acks.
  EXPECT_EQ(rnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 0, 0, 0, s, 21, acks, 8), 853);
  RNetProtoMsg m;
  EXPECT_EQ(rnet_proto_decode(buf, 853, kMagic, &m), 0);
  EXPECT_EQ(m.sample_count, 21u);
  EXPECT_EQ(m.ack_count, 8);
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 0, 0, 0, s, 22), -1);
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 0, 0, 0, s, 0), -1);
  EXPECT_EQ(rnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 0, 0, 0, s, 2, acks, 2), -1);
  EXPECT_EQ(rnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 0, 0, 0, s, 2, acks, 9), -1);
  RNetInputSample big = sample(1, 32, 0);
  // Only the declared length goes one past the limit; the sample still has 32 filled bytes.
  big.length = 33;
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 0, 0, 0, &big, 1), -1);

  // Hand-built: 22 samples, and a 33-byte sample, are refused by the decoder.
  auto build = [](int count, int sample_len) {
    // Writes the layout directly because the encoder refuses these counts and lengths itself, so
    // it could not produce the input the decoder has to refuse. The order is count, epoch, ack
    // tick, then tick, length and data for each sample.
    std::vector<uint8_t> b = hand_header(RNET_KIND_INPUT, 1);
    b.push_back(uint8_t(count));
    le16(b, 0);
    le32(b, 0);
    for (int i = 0; i < count; i++) {
      le32(b, uint32_t(i));
      le16(b, uint32_t(sample_len));
      for (int k = 0; k < sample_len; k++) b.push_back(uint8_t(k));
    }
    hand_seal(b);
    return b;
  };
  EXPECT_EQ(decode(build(21, 0), &m), 0);
  EXPECT_EQ(decode(build(22, 0), &m), -1);
  EXPECT_EQ(decode(build(1, 32), &m), 0);
  EXPECT_EQ(decode(build(1, 33), &m), -1);
  EXPECT_EQ(decode(build(0, 0), &m), -1);
  // A sample whose declared length runs past the trailer.
  std::vector<uint8_t> b = hand_header(RNET_KIND_INPUT, 1);
  b.push_back(1);
  le16(b, 0);
  le32(b, 0);
  le32(b, 5);
  // Declares eight bytes where two follow. Even with the four trailer bytes counted as data there
  // would be only six.
  le16(b, 8);
  b.push_back(1);
  b.push_back(2);
  hand_seal(b);
  EXPECT_EQ(decode(b, &m), -1);
}

TEST(WireProtocol, ExtraBytesByKind) {
  uint8_t buf[64];
  RNetProtoMsg m;
  // A HELLO with two extra bytes before the trailer decodes: such kinds ignore what follows their payload.
  std::vector<uint8_t> b = hand_header(RNET_KIND_HELLO, 1);
  b.insert(b.end(), {2, 3, 2, 0xEE, 0xEE});
  hand_seal(b);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(decode(b, &m), 0);
  EXPECT_EQ(m.hello_delay, 3);
  // An INPUT with one stray byte after its samples does not.
  RNetInputSample s = sample(4, 1, 9);
  int len = rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &s, 1);
  // Leaves off the trailer so that a byte can be added behind the samples and the result sealed
  // anew.
  std::vector<uint8_t> in(buf, buf + len - 4);
  // The stray byte stands where an ack block would begin. 0 is not an accepted ack count, while 3
  // and 8 are, but would need 12 or 32 more bytes behind them.
  for (uint8_t stray : {0, 3, 8}) {
    std::vector<uint8_t> x = in;
    x.push_back(stray);
    hand_seal(x);
    EXPECT_EQ(decode(x, &m), -1) << int(stray);
  }
}

// Tagging puts a two-byte epoch between the payload and a new trailer, so a rollback message grows
// by two bytes. The decoder tells the two forms apart by the number of extra bytes: none means
// epoch 0, two are the epoch, and one or three are refused.
TEST(WireProtocol, RollbackControlEpochTag) {
  struct Rb {
    const char *name;
    std::function<int(uint8_t *, int)> encode;
  };
  const Rb cases[] = {
      {"sync", [](uint8_t *b, int c) { return rnet_proto_encode_rb_sync(b, c, kMagic, kSid, 1, 1, 2, 3, 4, 0, 1, 0); }},
      {"seal",
       [](uint8_t *b, int c) {
         uint8_t r[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
         return rnet_proto_encode_rb_seal_rows(b, c, kMagic, kSid, 1, 1, 0, 9, 1, 0, r, 1);
       }},
      {"baseline",
       [](uint8_t *b, int c) { return rnet_proto_encode_rb_baseline(b, c, kMagic, kSid, 1, 1, 2, 3, 4, 5, 6); }},
      {"post", [](uint8_t *b, int c) { return rnet_proto_encode_rb_post(b, c, kMagic, kSid, 1, 1, 2, 3, 0, 0); }},
      {"commit", [](uint8_t *b, int c) { return rnet_proto_encode_rb_frame_commit(b, c, kMagic, kSid, 1, 2, 3); }},
      {"resolved", [](uint8_t *b, int c) { return rnet_proto_encode_rb_resolved(b, c, kMagic, kSid, 1, 2); }},
  };
  for (const auto &c : cases) {
    uint8_t buf[128];
    int len = c.encode(buf, sizeof buf);
    ASSERT_GT(len, 0);
    RNetProtoMsg m;
    ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), 0) << c.name;
    EXPECT_EQ(m.epoch, 0) << c.name;
    // A capacity of len + 1 is one byte short of the tagged length.
    EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, len, len + 1, 0x0BAD), -1);
    int tagged = rnet_proto_tag_rb_epoch(buf, len, sizeof buf, 0x0BAD);
    ASSERT_EQ(tagged, len + 2);
    ASSERT_EQ(rnet_proto_decode(buf, tagged, kMagic, &m), 0) << c.name;
    EXPECT_EQ(m.epoch, 0x0BAD) << c.name;
    // The epoch starts where the old trailer did, low byte first: 0x0BAD gives 0xAD here and 0x0B
    // after it.
    EXPECT_EQ(buf[len - 4], 0xAD);
    // One or three extra bytes are neither untagged nor tagged.
    std::vector<uint8_t> body(buf, buf + len - 4);
    for (int extra : {1, 3}) {
      std::vector<uint8_t> x = body;
      for (int i = 0; i < extra; i++) x.push_back(0);
      hand_seal(x);
      EXPECT_EQ(decode(x, &m), -1) << c.name << " +" << extra;
    }
  }
  uint8_t small[16] = {};
  // The tagged result would be 15 bytes and fit in 16, so this refusal is not about capacity.
  EXPECT_EQ(rnet_proto_tag_rb_epoch(small, 13, 16, 1), -1);
  // Pins both ends of the range: kinds 20 to 25 count as rollback control, and their neighbours 19
  // and 26 do not.
  EXPECT_EQ(rnet_proto_is_rb_control(19), 0);
  EXPECT_EQ(rnet_proto_is_rb_control(20), 1);
  EXPECT_EQ(rnet_proto_is_rb_control(25), 1);
  EXPECT_EQ(rnet_proto_is_rb_control(26), 0);
}

TEST(WireProtocol, ChunkTextAndRowLimits) {
  static uint8_t data[1121] = {};
  // Larger than any datagram built in this test, so a -1 comes from a limit on the contents and
  // not from a full buffer.
  static uint8_t buf[2200];
  RNetProtoMsg m;
  // Chunks hold 1 to 1,120 bytes; the upper end is accepted in the kind table.
  EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, data, 0), -1);
  EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, data, 1121), -1);
  EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, nullptr, 4), -1);
  // A chunk that declares more bytes than the datagram holds.
  int len = rnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 0, 1, 0, data, 10);
  std::vector<uint8_t> x(buf, buf + len - 4);
  // Byte 22 is the low byte of the chunk's length, raised from 10 to 11 while the data stays at
  // ten bytes.
  x[22] = 11;
  hand_seal(x);
  EXPECT_EQ(decode(x, &m), -1);
  // STATE_BEGIN of an empty or oversized blob, or transfer id 0.
  EXPECT_EQ(rnet_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, 0, 1, 0, 0, 10, 0), -1);
  EXPECT_EQ(rnet_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, 0, 1, 0, 1, 8388609, 0), -1);
  // 8388608 bytes, 8 MiB, is the largest blob accepted; one more was refused just above.
  len = rnet_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, 0, 1, 0, 1, 8388608, 0);
  ASSERT_EQ(len, 30);
  x.assign(buf, buf + 26);
  // The size sits at bytes 18 to 21, low byte first, so this sets its highest byte and turns the
  // accepted 0x00800000 into a value far beyond the limit.
  x[18 + 3] = 0x80;  // size 0x80800000
  hand_seal(x);
  EXPECT_EQ(decode(x, &m), -1);

  std::string text(1024, 'm');
  len = rnet_proto_encode_modset(buf, sizeof buf, kMagic, kSid, 0, text.c_str());
  // The encoder shortens a text that is too long instead of failing: 1,024 characters become
  // 1,023. The decoder does not shorten, and refuses a datagram declaring 1,024 below.
  ASSERT_EQ(len, 18 + 1023);
  ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), 0);
  EXPECT_EQ(std::string(m.text), std::string(1023, 'm'));
  x.assign(buf, buf + len - 4);
  // Adds the 1,024th character, so the declared length and the bytes present agree and only the
  // limit is broken.
  x.push_back('m');
  x[12] = 0x00;
  x[13] = 0x04;  // declares 1,024
  hand_seal(x);
  EXPECT_EQ(decode(x, &m), -1);
  // The acknowledgement's text has its own, smaller limit of 95 characters, and is shortened in
  // the same way.
  EXPECT_EQ(rnet_proto_encode_modset_ack(buf, sizeof buf, kMagic, kSid, 0, 1, text.c_str()), 18 + 95);
  // A null text is sent as an empty one, leaving the bare 18 bytes.
  EXPECT_EQ(rnet_proto_encode_modset(buf, sizeof buf, kMagic, kSid, 0, nullptr), 18);

  static uint8_t rows[25][10];
  len = rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, 0, 1, 0, 24, 0, 0, &rows[0][0], 25);
  // Rows beyond 24 are dropped by the encoder without an error, so a caller with 25 has to send
  // the last one separately.
  ASSERT_EQ(len, 34 + 9 * 24);
  ASSERT_EQ(rnet_proto_decode(buf, len, kMagic, &m), 0);
  EXPECT_EQ(m.seal_count, 24);
  EXPECT_EQ(rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, 0, 1, 0, 24, 0, 0, nullptr, 1), -1);
  x.assign(buf, buf + len - 4);
  // Nine zero bytes are a whole 25th row, matching the count set next, so the decoder's refusal
  // rests on the row limit alone.
  x.insert(x.end(), 9, 0);
  x[12] = 25;
  hand_seal(x);
  EXPECT_EQ(decode(x, &m), -1);
}

// The fuzz target's seed corpus: one valid datagram of every kind, each of which
// must decode. TINDRAL_FUZZ_SEED_DIR=<dir> writes a fresh set there first.
TEST(WireProtocol, SeedCorpusDatagramsDecode) {
  // Writes one file per table row, 24 in all, since INPUT and the state probe each have two rows.
  // The directory must already exist. The loop below reads the built-in corpus directory, so the
  // new files are checked only if both are the same place.
  if (const char *dir = getenv("TINDRAL_FUZZ_SEED_DIR")) {
    for (const auto &c : all_kinds()) {
      uint8_t buf[RNET_DATAGRAM_MAX];
      int len = c.encode(buf, sizeof buf);
      ASSERT_GT(len, 0);
      std::string path = std::string(dir) + "/" + c.name + ".bin";
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      fwrite(buf, 1, size_t(len), f);
      fclose(f);
    }
  }
  DIR *d = opendir(NET_WIRE_CORPUS_DIR);
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (dirent *e = readdir(d)) {
    // Skips the entries for the directory itself and its parent, along with hidden files.
    if (e->d_name[0] == '.') continue;
    std::string path = std::string(NET_WIRE_CORPUS_DIR) + "/" + e->d_name;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buf[2048];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    RNetProtoMsg m;
    EXPECT_EQ(rnet_proto_decode(buf, int(n), RNET_PROTO_MAGIC, &m), 0) << path;
    files++;
  }
  closedir(d);
  // Without this count an empty directory would pass, as the loop would have nothing to decode.
  EXPECT_GE(files, 22);
}

TEST(WireProtocol, RowPackingOrderAndNames) {
  uint8_t row[16], back[16] = {}, packed[10];
  for (int i = 0; i < 16; i++) row[i] = uint8_t(0xA0 + i);
  rnet_proto_pack_row(row, packed);
  // Each source byte is 0xA0 plus its index, so the expected values show the order: indices 4 to
  // 7, then 10, 8, 9, 11 and 12, and a closing zero. Index 10 moving ahead of 8 and 9 is part of
  // the format, and both directions must keep it.
  const uint8_t want[10] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xA8, 0xA9, 0xAB, 0xAC, 0};
  EXPECT_EQ(memcmp(packed, want, 10), 0);
  rnet_proto_unpack_row(packed, back);
  // Indices 4 to 12 come back in their own places; 0 to 3 and 13 to 15 are not carried in the
  // packed row.
  for (int i = 4; i <= 12; i++) EXPECT_EQ(back[i], row[i]);
  EXPECT_EQ(back[0], 0);
  EXPECT_STREQ(rnet_version_string(), "0.1.0");
  EXPECT_STREQ(rnet_admit_stall_name(0), "ok");
  EXPECT_STREQ(rnet_admit_stall_name(4), "desync");
  EXPECT_STREQ(rnet_admit_stall_name(7), "wait_confirm");
  // 7 is the last named value; anything above it, and negative values too, gives "unknown". Adding
  // a name at 8 means moving this check.
  EXPECT_STREQ(rnet_admit_stall_name(8), "unknown");
  EXPECT_STREQ(rnet_admit_stall_name(-1), "unknown");
}

}  // namespace
