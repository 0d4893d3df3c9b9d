// The peer wire protocol: every datagram two sessions exchange is an 11-byte
// header (magic, kind, session id, seat byte), a kind-specific payload and a
// 32-bit FNV-1a trailer over everything before it. All fields little-endian
// and packed. Stateless: encoders write a caller buffer and return the length
// (-1 when the capacity or an argument is bad, nothing written that matters);
// the one decoder checks every length and count before it fills a record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/session_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_PROTO_MAGIC 0x524E4554u  // sent as the bytes 54 45 4E 52
#define RNET_WIRE_VERSION 2
#define RNET_PROTO_HEADER_BYTES 11
#define RNET_PROTO_MIN_DATAGRAM 14  // magic, kind, session id and the trailer
#define RNET_DATAGRAM_MAX 1200      // the session's send and receive buffers
#define RNET_MAX_CHUNK_BYTES 1120
#define RNET_MAX_BUNDLE_SAMPLES 21
#define RNET_MAX_SEAL_ROWS 24
#define RNET_MAX_ACKS 8
#define RNET_MODSET_TEXT_MAX 1023
#define RNET_MODSET_ACK_TEXT_MAX 95
#define RNET_STATE_BLOB_MAX 8388608u
#define RNET_FNV_BASIS 0x811C9DC5u
#define RNET_FNV_PRIME 0x01000193u

enum RNetKind {
  RNET_KIND_HELLO = 1,
  RNET_KIND_READY = 2,
  RNET_KIND_START = 3,
  RNET_KIND_INPUT = 4,
  RNET_KIND_DELAY_SYNC = 5,
  RNET_KIND_INPUT_CONFIRM = 6,
  RNET_KIND_BYE = 7,
  RNET_KIND_STATE_BEGIN = 8,
  RNET_KIND_STATE_CHUNK = 9,
  RNET_KIND_STATE_ACK = 10,
  RNET_KIND_STATE_PROBE = 11,
  RNET_KIND_STATE_PROBE_REPLY = 12,
  RNET_KIND_SIO_MULTI_XFER = 13,
  RNET_KIND_STATE_PROBE_DONE = 14,
  RNET_KIND_RB_SYNC = 20,
  RNET_KIND_RB_SEAL_ROWS = 21,
  RNET_KIND_RB_BASELINE = 22,
  RNET_KIND_RB_POST = 23,
  RNET_KIND_RB_FRAME_COMMIT = 24,
  RNET_KIND_RB_RESOLVED = 25,
  RNET_KIND_MODSET = 26,
  RNET_KIND_MODSET_ACK = 27,
};

// RNetInputSample, one seat's input for one tick, is in net/session_records.h.

// A decoded datagram. Every scalar field is cleared before each decode, so
// fields a kind does not carry read 0; of the four arrays at the end only the
// entries inside their count or length are written (a decoded sample is
// zero beyond its length, the text is terminated).
typedef struct RNetProtoMsg {
  uint16_t kind;
  uint32_t session_id;
  uint8_t seat;  // sender's wire seat (byte 10); 0 for START and DELAY_SYNC
  uint8_t hello_seat_count, hello_delay, hello_version;
  uint32_t hello_nonce;  // the sender's session nonce, in a HELLO of 22 bytes or more; 0 without one
  uint32_t start_tick;
  // INPUT
  uint32_t ack_tick;
  uint8_t ack_count;
  uint32_t acks[RNET_MAX_ACKS];
  uint32_t sample_count;
  // DELAY_SYNC
  uint8_t delay;
  uint32_t delay_tick;
  // INPUT_CONFIRM
  uint32_t confirm_tick, confirm_hash;
  // INPUT's and INPUT_CONFIRM's field, or a rollback-control kind's trailing tag; 0 when absent
  uint16_t epoch;
  // state transfer and probes
  uint8_t state_op, state_seat;
  uint32_t transfer_id, size, digest;  // digest: blob checksum (BEGIN) or probe digest
  uint32_t chunk_offset;
  uint16_t chunk_length;
  uint32_t acked_bytes;
  uint8_t probe_match, answered_mask;
  // SIO_MULTI_XFER
  uint8_t sio_small;
  uint32_t sio_word;
  uint16_t sio_half1, sio_half2;
  // RB_SYNC
  uint32_t rb_words[4];
  uint8_t rb_arg, rb_subkind, rb_flag;
  // RB_SEAL_ROWS: rows in the 10-byte packed form (9 wire bytes, a zero byte)
  uint8_t seal_owner;
  uint32_t seal_epoch, seal_first_tick, seal_last_tick, seal_first_index;
  uint16_t seal_count;
  // RB_BASELINE: epoch, load tick, master digest, three partition digests
  uint32_t baseline[6];
  // RB_POST: epoch, target tick, digest, fourth word
  uint32_t post[4];
  uint8_t post_commit;
  // RB_FRAME_COMMIT, RB_RESOLVED
  uint32_t commit_tick, commit_digest;
  uint32_t resolved_tick;
  // MODSET text or MODSET_ACK reason, terminated
  uint8_t text_status;
  uint16_t text_length;
  // arrays, filled only up to their count or length
  RNetInputSample samples[RNET_MAX_BUNDLE_SAMPLES];  // valid flag clear
  uint8_t chunk[RNET_MAX_CHUNK_BYTES];
  uint8_t seal_rows[RNET_MAX_SEAL_ROWS][10];
  char text[RNET_MODSET_TEXT_MAX + 1];
} RNetProtoMsg;

// FNV-1a 32; a length of 0 gives the offset basis.
uint32_t rnet_proto_checksum(const void *bytes, size_t len);
// The same, exported for hosts that check save blobs.
uint32_t rnet_checksum(const void *bytes, size_t len);
// 1 for the rollback-control kinds 20..25.
int rnet_proto_is_rb_control(unsigned kind);
// Appends the u16 epoch tag to an encoded message (over the old trailer's first
// two bytes, then a new trailer): the new length, or -1 for len < 14 or cap < len + 2.
int rnet_proto_tag_rb_epoch(uint8_t *buf, int len, int cap, uint16_t epoch);

// Encoders: (buffer, capacity, magic, session id, sender seat, fields...).
int rnet_proto_encode_hello(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t seat_count,
                            uint8_t delay);
// HELLO with the sender's session nonce (non-zero) after the wire version: 22
// bytes, which a decoder that knows no nonce reads as a HELLO with extra bytes.
int rnet_proto_encode_hello_nonce(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                  uint8_t seat_count, uint8_t delay, uint32_t nonce);
int rnet_proto_encode_ready(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat);
int rnet_proto_encode_start(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint32_t start_tick);
int rnet_proto_encode_input(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                            uint32_t ack_tick, const RNetInputSample *samples, int count);
int rnet_proto_encode_input_acks(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                 uint32_t ack_tick, const RNetInputSample *samples, int count, const uint32_t *acks,
                                 int ack_count);
int rnet_proto_encode_delay_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t delay,
                                 uint32_t effective_tick);
int rnet_proto_encode_input_confirm(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                    uint32_t tick, uint32_t hash);
int rnet_proto_encode_bye(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat);
int rnet_proto_encode_state_begin(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                  uint8_t state_seat, uint32_t transfer_id, uint32_t size, uint32_t blob_checksum);
int rnet_proto_encode_state_chunk(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void *data, int len);
int rnet_proto_encode_state_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t transfer_id,
                                uint32_t bytes);
int rnet_proto_encode_state_probe(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                  uint8_t state_seat, uint32_t size, uint32_t digest);
int rnet_proto_encode_state_probe_ex(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                     uint8_t state_seat, uint32_t size, uint32_t digest, uint8_t answered_mask);
int rnet_proto_encode_state_probe_reply(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                        uint8_t state_seat, uint8_t match, uint32_t size, uint32_t digest);
int rnet_proto_encode_state_probe_done(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                       uint8_t state_seat, uint32_t size, uint32_t digest);
int rnet_proto_encode_sio_multi_xfer(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t small,
                                     uint32_t word, uint16_t half1, uint16_t half2);
int rnet_proto_encode_rb_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t w1,
                              uint32_t w2, uint32_t w3, uint32_t w4, uint8_t arg, uint8_t subkind, uint8_t flag);
// rows: count packed 10-byte rows (the first 9 bytes are sent); counts above 24 are cut to 24.
int rnet_proto_encode_rb_seal_rows(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                                   uint32_t span_first, uint32_t span_last, uint8_t owner_seat, uint32_t first_index,
                                   const uint8_t *rows, int count);
int rnet_proto_encode_rb_baseline(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                                  uint32_t load_tick, uint32_t master, uint32_t p1, uint32_t p2, uint32_t p3);
int rnet_proto_encode_rb_post(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                              uint32_t target_tick, uint32_t digest, uint32_t word4, uint8_t commit);
int rnet_proto_encode_rb_frame_commit(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick,
                                      uint32_t digest);
int rnet_proto_encode_rb_resolved(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick);
// Texts: up to the first NUL, cut at 1,023 (MODSET) or 95 (MODSET_ACK) bytes; null sends length 0.
int rnet_proto_encode_modset(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, const char *text);
int rnet_proto_encode_modset_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t status,
                                 const char *text);

// 0 when the datagram is a well-formed message with this magic (out filled),
// -1 otherwise. The session id is stored, not judged.
int rnet_proto_decode(const uint8_t *data, int len, uint32_t magic, RNetProtoMsg *out);

// Packing of the rollback engine's 16-byte input row into the 9 wire bytes
// (row bytes 4, 5, 6, 7, 10, 8, 9, 11, 12) plus a zero byte, and back (the
// tick bytes 0..3 and bytes 13..15 of the row are left as they are).
void rnet_proto_pack_row(const uint8_t row16[16], uint8_t packed10[10]);
void rnet_proto_unpack_row(const uint8_t packed10[10], uint8_t row16[16]);

// "0.1.0"
const char *rnet_version_string(void);
// Name of a tick-admission stall code: 0 "ok" .. 7 "wait_confirm", else "unknown".
const char *rnet_admit_stall_name(int code);

#ifdef __cplusplus
}
#endif
