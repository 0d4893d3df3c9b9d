// Encoders and the bounds-checked decoder of the peer wire protocol.
#include "net/transport/wire_protocol.h"

#include <stddef.h>
#include <string.h>

namespace {

// The peer protocol is little-endian: low byte first, whatever the host. The argument is wider
// than the field, and its upper 16 bits are dropped.
inline void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// FNV-1a: xor first, then multiply. Both peers have to keep this order, as the result is the
// trailer of each message.
uint32_t fnv(const uint8_t *p, size_t n, uint32_t h = RNET_FNV_BASIS) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * RNET_FNV_PRIME;
  return h;
}

// Clears the fixed part of a message (header and payload up to the trailer) and writes the header.
void header(uint8_t *buf, int fixed_len, uint32_t magic, uint16_t kind, uint32_t sid, uint8_t byte10) {
  // Some messages have gaps that their encoder does not write, such as bytes 11 to 13 of a
  // STATE_ACK. They are hashed and sent too, so without the clearing old buffer contents would go
  // out.
  memset(buf, 0, size_t(fixed_len));
  put32(buf, magic);
  put16(buf + 4, kind);
  put32(buf + 6, sid);
  // The seat, except in a DELAY_SYNC, which puts its delay here, and a START, whose tick
  // overwrites it.
  buf[10] = byte10;
}

// Stores the trailer at len - 4 over bytes 0..len - 5 and returns len.
int seal(uint8_t *buf, int len) {
  // Has to come last: a byte changed after it makes the decoder refuse the message.
  put32(buf + len - 4, fnv(buf, size_t(len - 4)));
  return len;
}

bool bad(const uint8_t *buf, int cap, int min_cap) { return !buf || cap < min_cap; }

// Reads at most max bytes, so a longer text is cut to max without an error. Null counts as empty.
size_t text_len(const char *text, size_t max) {
  if (!text) return 0;
  size_t n = 0;
  while (n < max && text[n]) n++;
  return n;
}

int encode_text(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint16_t kind, uint8_t seat, uint8_t status,
                const char *text, size_t max) {
  if (!buf) return -1;
  size_t n = text_len(text, max);
  // There are 14 bytes before the text and 4 of trailer, so "abc" takes 21. No terminator is sent;
  // the decoder adds its own.
  if (cap < int(n) + 18) return -1;
  header(buf, 14, magic, kind, sid, seat);
  buf[11] = status;
  put16(buf + 12, uint32_t(n));
  if (n) memcpy(buf + 14, text, n);
  return seal(buf, int(14 + n + 4));
}

// Shared layout of the three probe messages. Byte 13 depends on the kind: the mask of a
// STATE_PROBE, the match of a STATE_PROBE_REPLY, and in a STATE_PROBE_DONE a 0 that the decoder
// does not read.
int encode_probe_family(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint16_t kind, uint8_t seat, uint8_t op,
                        uint8_t state_seat, uint8_t byte13, uint32_t size, uint32_t digest) {
  if (bad(buf, cap, 28)) return -1;
  header(buf, 22, magic, kind, sid, seat);
  buf[11] = op;
  buf[12] = state_seat;
  buf[13] = byte13;
  put32(buf + 14, size);
  put32(buf + 18, digest);
  return seal(buf, 26);
}

// Writes the samples from offset 18; the end offset (before any ack list), or -1.
int write_samples(uint8_t *buf, int cap, const RNetInputSample *samples, int count, int reserve_after) {
  int off = 18;
  for (int i = 0; i < count; i++) {
    const RNetInputSample &s = samples[i];
    if (s.length > RNET_MAX_SAMPLE_BYTES) return -1;
    // Each sample takes 6 bytes plus its own, and reserve_after keeps room for the trailer. Two
    // 4-byte samples move off from 18 to 28 to 38, which with 4 reserved needs a cap of 42. A
    // sample that fails leaves the earlier ones written, so after -1 the buffer contents are of no
    // use.
    if (off + 6 + int(s.length) + reserve_after > cap) return -1;
    put32(buf + off, s.tick);
    put16(buf + off + 4, s.length);
    memcpy(buf + off + 6, s.bytes, s.length);
    off += 6 + s.length;
  }
  return off;
}

}  // namespace

extern "C" {

uint32_t rnet_proto_checksum(const void *bytes, size_t len) {
  if (!bytes || len == 0) return RNET_FNV_BASIS;
  return fnv(static_cast<const uint8_t *>(bytes), len);
}

uint32_t rnet_checksum(const void *bytes, size_t len) { return rnet_proto_checksum(bytes, len); }

int rnet_proto_is_rb_control(unsigned kind) { return kind >= 20 && kind <= 25 ? 1 : 0; }

// Turns a sealed message into a tagged one, two bytes longer: the epoch goes over the first half
// of the old trailer and a new trailer follows. An RB_RESOLVED of 20 bytes gets the epoch at
// 16..17 and the trailer at 18..21, so cap must be at least 22. Tag a message once only: the
// decoder accepts 0 or 2 bytes after the fixed part, and a second tag would leave 4.
int rnet_proto_tag_rb_epoch(uint8_t *buf, int len, int cap, uint16_t epoch) {
  if (!buf || len < 14 || cap < len + 2) return -1;
  put16(buf + len - 4, epoch);
  put32(buf + len - 2, fnv(buf, size_t(len - 2)));
  return len + 2;
}

int rnet_proto_encode_hello(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t seat_count,
                            uint8_t delay) {
  if (bad(buf, cap, 20)) return -1;
  header(buf, 14, magic, RNET_KIND_HELLO, sid, seat);
  buf[11] = seat_count;
  buf[12] = delay;
  buf[13] = RNET_WIRE_VERSION;
  return seal(buf, 18);
}

int rnet_proto_encode_hello_nonce(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                  uint8_t seat_count, uint8_t delay, uint32_t nonce) {
  // The decoder leaves hello_nonce at 0 for a HELLO without a nonce, so 0 cannot be sent as a
  // value.
  if (bad(buf, cap, 22) || nonce == 0) return -1;
  header(buf, 18, magic, RNET_KIND_HELLO, sid, seat);
  buf[11] = seat_count;
  buf[12] = delay;
  buf[13] = RNET_WIRE_VERSION;
  put32(buf + 14, nonce);
  return seal(buf, 22);
}

int rnet_proto_encode_ready(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat) {
  if (bad(buf, cap, 18)) return -1;
  header(buf, 14, magic, RNET_KIND_READY, sid, seat);
  return seal(buf, 18);
}

int rnet_proto_encode_start(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint32_t start_tick) {
  if (bad(buf, cap, 20)) return -1;
  header(buf, 14, magic, RNET_KIND_START, sid, 0);
  // Takes bytes 10..13, over the 0 that header put in byte 10, so a START carries no seat.
  put32(buf + 10, start_tick);
  return seal(buf, 18);
}

int rnet_proto_encode_input(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                            uint32_t ack_tick, const RNetInputSample *samples, int count) {
  if (bad(buf, cap, 32) || !samples || count < 1 || count > RNET_MAX_BUNDLE_SAMPLES) return -1;
  header(buf, 18, magic, RNET_KIND_INPUT, sid, seat);
  buf[11] = uint8_t(count);
  put16(buf + 12, epoch);
  put32(buf + 14, ack_tick);
  int off = write_samples(buf, cap, samples, count, 4);
  if (off < 0) return -1;
  return seal(buf, off + 4);
}

int rnet_proto_encode_input_acks(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                 uint32_t ack_tick, const RNetInputSample *samples, int count, const uint32_t *acks,
                                 int ack_count) {
  if (!acks || ack_count < 3 || ack_count > RNET_MAX_ACKS) return -1;
  // Encodes a complete plain INPUT first and then extends it. With two 4-byte samples that is 42
  // bytes, so off is 38; three acks give 38 + 1 + 12 + 4 = 55 bytes under a new trailer. If the
  // acks do not fit, the result is -1 although the buffer already holds the plain message.
  int len = rnet_proto_encode_input(buf, cap, magic, sid, seat, epoch, ack_tick, samples, count);
  if (len < 0) return -1;
  int off = len - 4;  // the provisional trailer's first byte becomes the ack count
  if (off + 1 + 4 * ack_count + 4 > cap) return -1;
  buf[off] = uint8_t(ack_count);
  for (int i = 0; i < ack_count; i++) put32(buf + off + 1 + 4 * i, acks[i]);
  return seal(buf, off + 1 + 4 * ack_count + 4);
}

int rnet_proto_encode_delay_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t delay,
                                 uint32_t effective_tick) {
  if (bad(buf, cap, 24)) return -1;
  header(buf, 18, magic, RNET_KIND_DELAY_SYNC, sid, delay);
  put32(buf + 14, effective_tick);
  return seal(buf, 22);
}

int rnet_proto_encode_input_confirm(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                    uint32_t tick, uint32_t hash) {
  if (bad(buf, cap, 28)) return -1;
  header(buf, 22, magic, RNET_KIND_INPUT_CONFIRM, sid, seat);
  put16(buf + 11, epoch);
  put32(buf + 14, tick);
  put32(buf + 18, hash);
  return seal(buf, 26);
}

int rnet_proto_encode_bye(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat) {
  if (bad(buf, cap, 18)) return -1;
  header(buf, 14, magic, RNET_KIND_BYE, sid, seat);
  return seal(buf, 18);
}

int rnet_proto_encode_state_begin(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                  uint8_t state_seat, uint32_t transfer_id, uint32_t size, uint32_t blob_checksum) {
  // The decoder refuses the same values, so a transfer announced here is not dropped at the other
  // end for its id or size.
  if (bad(buf, cap, 32) || transfer_id == 0 || size == 0 || size > RNET_STATE_BLOB_MAX) return -1;
  header(buf, 26, magic, RNET_KIND_STATE_BEGIN, sid, seat);
  buf[11] = op;
  buf[12] = state_seat;
  put32(buf + 14, transfer_id);
  put32(buf + 18, size);
  put32(buf + 22, blob_checksum);
  return seal(buf, 30);
}

int rnet_proto_encode_state_chunk(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void *data, int len) {
  // The data has 26 bytes before it and 4 after it, so a 100-byte chunk needs a buffer of 130.
  if (!buf || !data || len < 1 || len > RNET_MAX_CHUNK_BYTES || cap < len + 30) return -1;
  header(buf, 26, magic, RNET_KIND_STATE_CHUNK, sid, seat);
  put32(buf + 14, transfer_id);
  put32(buf + 18, offset);
  put16(buf + 22, uint32_t(len));
  memcpy(buf + 26, data, size_t(len));
  return seal(buf, 26 + len + 4);
}

int rnet_proto_encode_state_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t transfer_id,
                                uint32_t bytes) {
  if (bad(buf, cap, 26)) return -1;
  header(buf, 22, magic, RNET_KIND_STATE_ACK, sid, seat);
  put32(buf + 14, transfer_id);
  put32(buf + 18, bytes);
  return seal(buf, 26);
}

int rnet_proto_encode_state_probe(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                  uint8_t state_seat, uint32_t size, uint32_t digest) {
  return encode_probe_family(buf, cap, magic, sid, RNET_KIND_STATE_PROBE, seat, op, state_seat, 0, size, digest);
}

int rnet_proto_encode_state_probe_ex(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                     uint8_t state_seat, uint32_t size, uint32_t digest, uint8_t answered_mask) {
  return encode_probe_family(buf, cap, magic, sid, RNET_KIND_STATE_PROBE, seat, op, state_seat, answered_mask, size,
                             digest);
}

int rnet_proto_encode_state_probe_reply(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                        uint8_t state_seat, uint8_t match, uint32_t size, uint32_t digest) {
  return encode_probe_family(buf, cap, magic, sid, RNET_KIND_STATE_PROBE_REPLY, seat, op, state_seat, match, size,
                             digest);
}

int rnet_proto_encode_state_probe_done(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t op,
                                       uint8_t state_seat, uint32_t size, uint32_t digest) {
  return encode_probe_family(buf, cap, magic, sid, RNET_KIND_STATE_PROBE_DONE, seat, op, state_seat, 0, size, digest);
}

int rnet_proto_encode_sio_multi_xfer(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t small,
                                     uint32_t word, uint16_t half1, uint16_t half2) {
  if (bad(buf, cap, 24)) return -1;
  header(buf, 20, magic, RNET_KIND_SIO_MULTI_XFER, sid, seat);
  buf[11] = small;
  put32(buf + 12, word);
  put16(buf + 16, half1);
  put16(buf + 18, half2);
  return seal(buf, 24);
}

int rnet_proto_encode_rb_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t w1,
                              uint32_t w2, uint32_t w3, uint32_t w4, uint8_t arg, uint8_t subkind, uint8_t flag) {
  // The 2 bytes beyond the 34 of the message are just what rnet_proto_tag_rb_epoch needs. The
  // other rollback encoders accept an exact buffer, so a caller that tags their messages has to
  // provide those 2 bytes itself.
  if (bad(buf, cap, 36)) return -1;
  header(buf, 30, magic, RNET_KIND_RB_SYNC, sid, seat);
  buf[11] = arg;
  buf[12] = subkind;
  buf[13] = flag;
  put32(buf + 14, w1);
  put32(buf + 18, w2);
  put32(buf + 22, w3);
  put32(buf + 26, w4);
  return seal(buf, 34);
}

int rnet_proto_encode_rb_seal_rows(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                                   uint32_t span_first, uint32_t span_last, uint8_t owner_seat, uint32_t first_index,
                                   const uint8_t *rows, int count) {
  if (count < 0 || (!rows && count > 0)) return -1;
  // Rows beyond the limit are left out without an error. The returned length shows how many went:
  // 52 bytes mean (52 - 34) / 9 = 2.
  if (count > RNET_MAX_SEAL_ROWS) count = RNET_MAX_SEAL_ROWS;
  if (bad(buf, cap, 34 + 9 * count)) return -1;
  header(buf, 30, magic, RNET_KIND_RB_SEAL_ROWS, sid, seat);
  buf[11] = owner_seat;
  buf[12] = uint8_t(count);
  // This is the high byte of the count: the decoder reads bytes 12 and 13 as one 16-bit number.
  buf[13] = 0;
  put32(buf + 14, epoch);
  put32(buf + 18, span_first);
  put32(buf + 22, span_last);
  put32(buf + 26, first_index);
  // Rows lie 10 bytes apart in memory but 9 on the wire: row 1 is read from offset 10 and written
  // at 39. The tenth byte is the zero that rnet_proto_pack_row puts there, and the decoder sets it
  // again.
  for (int i = 0; i < count; i++) memcpy(buf + 30 + 9 * i, rows + 10 * i, 9);
  return seal(buf, 30 + 9 * count + 4);
}

int rnet_proto_encode_rb_baseline(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                                  uint32_t load_tick, uint32_t master, uint32_t p1, uint32_t p2, uint32_t p3) {
  if (bad(buf, cap, 40)) return -1;
  header(buf, 36, magic, RNET_KIND_RB_BASELINE, sid, seat);
  const uint32_t w[6] = {epoch, load_tick, master, p1, p2, p3};
  // Word i sits at 12 + 4 * i, so the last one ends at 36, where an epoch tag would begin. Byte 11
  // stays zero.
  for (int i = 0; i < 6; i++) put32(buf + 12 + 4 * i, w[i]);
  return seal(buf, 40);
}

int rnet_proto_encode_rb_post(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch,
                              uint32_t target_tick, uint32_t digest, uint32_t word4, uint8_t commit) {
  if (bad(buf, cap, 32) || commit > 1) return -1;
  header(buf, 28, magic, RNET_KIND_RB_POST, sid, seat);
  buf[11] = commit;
  put32(buf + 12, epoch);
  put32(buf + 16, target_tick);
  put32(buf + 20, digest);
  put32(buf + 24, word4);
  return seal(buf, 32);
}

int rnet_proto_encode_rb_frame_commit(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick,
                                      uint32_t digest) {
  if (bad(buf, cap, 24)) return -1;
  header(buf, 20, magic, RNET_KIND_RB_FRAME_COMMIT, sid, seat);
  put32(buf + 12, tick);
  put32(buf + 16, digest);
  return seal(buf, 24);
}

int rnet_proto_encode_rb_resolved(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick) {
  if (bad(buf, cap, 20)) return -1;
  header(buf, 16, magic, RNET_KIND_RB_RESOLVED, sid, seat);
  put32(buf + 12, tick);
  return seal(buf, 20);
}

int rnet_proto_encode_modset(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, const char *text) {
  return encode_text(buf, cap, magic, sid, RNET_KIND_MODSET, seat, 0, text, RNET_MODSET_TEXT_MAX);
}

int rnet_proto_encode_modset_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t status,
                                 const char *text) {
  return encode_text(buf, cap, magic, sid, RNET_KIND_MODSET_ACK, seat, status, text, RNET_MODSET_ACK_TEXT_MAX);
}

// Expects the caller to have checked the pointers and the minimum length, since magic and trailer
// are read at once. Fields are stored as they are read, so a refusal may leave m half filled;
// rnet_proto_decode clears it then.
static int decode_fields(const uint8_t *p, int len, uint32_t magic, RNetProtoMsg *m) {
  if (get32(p) != magic) return -1;
  const int body_end = len - 4;  // offset of the trailer
  if (get32(p + body_end) != fnv(p, size_t(body_end))) return -1;
  m->kind = get16(p + 4);
  m->session_id = get32(p + 6);
  // Counts the bytes between the 10-byte common header and the 4-byte trailer. Each case asks for
  // the end of its fixed part less 10: STATE_BEGIN reads up to byte 26, so it needs 16. Except
  // where a case tests its tail, further bytes are tolerated.
  const int d = len - 14;
  // Rollback-control kinds: after the fixed part exactly 0 or 2 bytes (the epoch tag) may remain.
  auto rb_tail = [&](int fixed_end) -> int {
    // The fixed part of an RB_RESOLVED ends at 16: a 20-byte message has body_end 16 and rest 0, a
    // tagged one of 22 has 18 and 2. Without a tag m->epoch keeps its cleared 0, which looks the
    // same as a tag of 0.
    int rest = body_end - fixed_end;
    if (rest == 2) {
      m->epoch = get16(p + fixed_end);
      return 0;
    }
    return rest == 0 ? 0 : -1;
  };
  switch (m->kind) {
    case RNET_KIND_HELLO:
    case RNET_KIND_READY:
    case RNET_KIND_BYE:
      if (d < 4) return -1;
      m->seat = p[10];
      if (m->kind == RNET_KIND_HELLO) {
        m->hello_seat_count = p[11];
        m->hello_delay = p[12];
        m->hello_version = p[13];
        // The two HELLO forms differ in length alone: 18 bytes give d = 4, 22 give d = 8. The
        // version is handed on without a comparison, so accepting or refusing it is up to the
        // caller.
        if (d >= 8) m->hello_nonce = get32(p + 14);
      }
      return 0;
    case RNET_KIND_START:
      if (d < 4) return -1;
      m->start_tick = get32(p + 10);
      return 0;
    case RNET_KIND_INPUT: {
      if (d < 8) return -1;
      m->seat = p[10];
      unsigned n = p[11];
      if (n < 1 || n > RNET_MAX_BUNDLE_SAMPLES) return -1;
      m->epoch = get16(p + 12);
      m->ack_tick = get32(p + 14);
      int off = 18;
      for (unsigned i = 0; i < n; i++) {
        // Room for tick and length is checked first, then room for the bytes that the length
        // claims; otherwise the length itself could be read out of the trailer.
        if (body_end - off < 6) return -1;
        RNetInputSample &s = m->samples[i];
        memset(&s, 0, sizeof s);
        s.tick = get32(p + off);
        s.length = get16(p + off + 4);
        if (s.length > RNET_MAX_SAMPLE_BYTES || body_end - off - 6 < int(s.length)) return -1;
        memcpy(s.bytes, p + off + 6, s.length);
        off += 6 + s.length;
      }
      m->sample_count = n;
      // Whatever follows the samples has to be an ack list that ends exactly at the trailer. With
      // two 4-byte samples and three acks body_end is 51 and off 38, and 51 - 38 - 1 = 12 = 4 * 3.
      // Nothing left over means no list, and ack_count stays 0.
      if (off < body_end) {
        unsigned acks = p[off];
        if (acks < 3 || acks > RNET_MAX_ACKS || body_end - off - 1 != int(4 * acks)) return -1;
        m->ack_count = uint8_t(acks);
        for (unsigned i = 0; i < acks; i++) m->acks[i] = get32(p + off + 1 + 4 * i);
      }
      return 0;
    }
    case RNET_KIND_DELAY_SYNC:
      if (d < 8) return -1;
      m->delay = p[10];
      m->delay_tick = get32(p + 14);
      return 0;
    case RNET_KIND_INPUT_CONFIRM:
      if (d < 12) return -1;
      m->seat = p[10];
      m->epoch = get16(p + 11);
      m->confirm_tick = get32(p + 14);
      m->confirm_hash = get32(p + 18);
      return 0;
    case RNET_KIND_STATE_BEGIN:
      if (d < 16) return -1;
      m->seat = p[10];
      m->state_op = p[11];
      m->state_seat = p[12];
      m->transfer_id = get32(p + 14);
      m->size = get32(p + 18);
      m->digest = get32(p + 22);
      // A transfer the receiver could never complete, or would have to allocate without bound, is refused here.
      if (m->transfer_id == 0 || m->size == 0 || m->size > RNET_STATE_BLOB_MAX) return -1;
      return 0;
    case RNET_KIND_STATE_CHUNK: {
      if (d < 16) return -1;
      m->seat = p[10];
      m->transfer_id = get32(p + 14);
      m->chunk_offset = get32(p + 18);
      unsigned n = get16(p + 22);
      // Both limits are needed: one holds n to the protocol's largest chunk, the other keeps the
      // copy inside the datagram. A 130-byte message can carry at most 130 - 30 = 100.
      if (n < 1 || n > RNET_MAX_CHUNK_BYTES || int(n) > len - 30) return -1;
      m->chunk_length = uint16_t(n);
      memcpy(m->chunk, p + 26, n);
      return 0;
    }
    case RNET_KIND_STATE_ACK:
      if (d < 12) return -1;
      m->seat = p[10];
      m->transfer_id = get32(p + 14);
      m->acked_bytes = get32(p + 18);
      return 0;
    case RNET_KIND_STATE_PROBE:
    case RNET_KIND_STATE_PROBE_REPLY:
    case RNET_KIND_STATE_PROBE_DONE:
      if (d < 12) return -1;
      m->seat = p[10];
      m->state_op = p[11];
      m->state_seat = p[12];
      if (m->kind == RNET_KIND_STATE_PROBE) m->answered_mask = p[13];
      if (m->kind == RNET_KIND_STATE_PROBE_REPLY) m->probe_match = p[13];
      m->size = get32(p + 14);
      m->digest = get32(p + 18);
      return 0;
    case RNET_KIND_SIO_MULTI_XFER:
      if (d < 10) return -1;
      m->seat = p[10];
      m->sio_small = p[11];
      m->sio_word = get32(p + 12);
      m->sio_half1 = get16(p + 16);
      m->sio_half2 = get16(p + 18);
      return 0;
    case RNET_KIND_RB_SYNC:
      if (d < 20) return -1;
      m->seat = p[10];
      m->rb_arg = p[11];
      m->rb_subkind = p[12];
      m->rb_flag = p[13];
      for (int i = 0; i < 4; i++) m->rb_words[i] = get32(p + 14 + 4 * i);
      return rb_tail(30);
    case RNET_KIND_RB_SEAL_ROWS: {
      if (d < 20) return -1;
      m->seat = p[10];
      m->seal_owner = p[11];
      unsigned n = get16(p + 12);
      // The 34 is 30 bytes before the rows and 4 of trailer. This makes sure that n rows are
      // there; rb_tail below then limits what follows them to nothing or an epoch tag. A count of
      // 0 is accepted.
      if (n > RNET_MAX_SEAL_ROWS || len - 34 < int(9 * n)) return -1;
      m->seal_epoch = get32(p + 14);
      m->seal_first_tick = get32(p + 18);
      m->seal_last_tick = get32(p + 22);
      m->seal_first_index = get32(p + 26);
      if (rb_tail(30 + int(9 * n)) != 0) return -1;
      m->seal_count = uint16_t(n);
      for (unsigned i = 0; i < n; i++) {
        memcpy(m->seal_rows[i], p + 30 + 9 * i, 9);
        m->seal_rows[i][9] = 0;
      }
      return 0;
    }
    case RNET_KIND_RB_BASELINE:
      if (d < 26) return -1;
      m->seat = p[10];
      for (int i = 0; i < 6; i++) m->baseline[i] = get32(p + 12 + 4 * i);
      return rb_tail(36);
    case RNET_KIND_RB_POST:
      if (d < 18) return -1;
      m->seat = p[10];
      m->post_commit = p[11];
      for (int i = 0; i < 4; i++) m->post[i] = get32(p + 12 + 4 * i);
      return rb_tail(28);
    case RNET_KIND_RB_FRAME_COMMIT:
      if (d < 10) return -1;
      m->seat = p[10];
      m->commit_tick = get32(p + 12);
      m->commit_digest = get32(p + 16);
      return rb_tail(20);
    case RNET_KIND_RB_RESOLVED:
      if (d < 6) return -1;
      m->seat = p[10];
      m->resolved_tick = get32(p + 12);
      return rb_tail(16);
    case RNET_KIND_MODSET:
    case RNET_KIND_MODSET_ACK: {
      if (d < 4) return -1;
      m->seat = p[10];
      unsigned n = get16(p + 12);
      // One above the longest text, because the test below is n >= limit: a text of full length
      // still passes, and its terminator goes to text[n].
      unsigned limit = m->kind == RNET_KIND_MODSET ? RNET_MODSET_TEXT_MAX + 1 : RNET_MODSET_ACK_TEXT_MAX + 1;
      if (n >= limit || int(n) > len - 18) return -1;
      if (m->kind == RNET_KIND_MODSET_ACK) m->text_status = p[11];
      m->text_length = uint16_t(n);
      memcpy(m->text, p + 14, n);
      m->text[n] = '\0';
      return 0;
    }
    default:
      return -1;
  }
}

// Clears the scalar fields (the arrays at the end are written only within their counts).
static void clear_msg(RNetProtoMsg *m) {
  // Covers only what is declared before samples. A new scalar field belongs there too, or it would
  // keep its value from an earlier message.
  memset(m, 0, offsetof(RNetProtoMsg, samples));
  m->text[0] = '\0';
}

int rnet_proto_decode(const uint8_t *p, int len, uint32_t magic, RNetProtoMsg *m) {
  // These refusals come before the clearing, so m still holds its earlier message; only the return
  // value tells.
  if (!p || !m || len < RNET_PROTO_MIN_DATAGRAM) return -1;
  clear_msg(m);
  if (decode_fields(p, len, magic, m) == 0) return 0;
  clear_msg(m);  // a refused datagram leaves no count or field behind
  return -1;
}

void rnet_proto_pack_row(const uint8_t row16[16], uint8_t packed10[10]) {
  // The order is not ascending: 10 comes before 8 and 9, so byte 10 of the row lands in slot 4 and
  // bytes 8 and 9 in slots 5 and 6. Bytes 0..3 and 13..15 are not carried. The table in
  // rnet_proto_unpack_row has to stay identical, and both peers have to use the same one.
  static const int order[9] = {4, 5, 6, 7, 10, 8, 9, 11, 12};
  for (int i = 0; i < 9; i++) packed10[i] = row16[order[i]];
  packed10[9] = 0;
}

void rnet_proto_unpack_row(const uint8_t packed10[10], uint8_t row16[16]) {
  static const int order[9] = {4, 5, 6, 7, 10, 8, 9, 11, 12};
  // Writes nine bytes only: 0..3 and 13..15 of row16 keep what the caller had there, so the caller
  // has to set them. The tenth packed byte is ignored.
  for (int i = 0; i < 9; i++) row16[order[i]] = packed10[i];
}

const char *rnet_version_string(void) { return "0.1.0"; }

const char *rnet_admit_stall_name(int code) {
  // The position is the code, so a new name has to go at its code's index and the bound 8 has to
  // grow with it. A code outside the table gives "unknown", not null.
  static const char *const names[8] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                       "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
  return code >= 0 && code < 8 ? names[code] : "unknown";
}

}  // extern "C"
