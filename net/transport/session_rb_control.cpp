// Peer session: rollback-control inboxes, the SIO side channel, mod sets.
#include <stdio.h>
#include <string.h>

#include "net/transport/session_internal.h"

namespace {

// Sorts the small messages that arrive from other seats into inboxes under s->ctrl, and encodes
// the same kinds for sending. session_ctrl_on_msg routes a decoded message by kind: rollback and
// SIO messages enter bounded rings, while the mod-set text and its acknowledgements sit in single
// slots with an arrived flag or mask. The take functions copy the front entry out and pop it, and
// those for rollback messages and acknowledgements also leave the sender's seat in last_take for
// rnet_session_rb_last_take_from. session_ctrl_init has to run before messages are filtered,
// because the value -1 in rb_peer means any seat.
bool peer_ok(const RNetSession *s, int seat) { return s->ctrl.rb_peer < 0 || s->ctrl.rb_peer == seat; }
// The signed difference keeps the order right when the counter wraps: 0xFFFFFFFF against 1 gives
// -2, so it is the older one. Equal epochs are not older.
bool epoch_older(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// One counter serves the different message kinds, and the log speaks at drops 1, 64, 128 and so
// on, so a host that has stopped draining does not flood it.
void drop_note(RNetSession *s, const char *kind) {
  uint32_t n = ++s->ctrl.dropped;
  if (n == 1 || n % 64 == 0)
    fprintf(stderr,
            "recomp_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host is "
            "not draining rb_* messages between pumps\n",
            kind, 32, n);
}

// A full epoch-ordered inbox makes room by discarding its oldest entry when
// that one belongs to an older epoch than the newcomer; false: drop the newcomer.
template <typename Ring>
bool make_room(RNetSession *s, Ring &r, uint32_t epoch, uint32_t oldest_epoch, const char *kind) {
  if (!r.full()) return true;
  // Just the front entry is compared, and an equal epoch does not yield. With epoch 5 in front, a
  // newcomer of epoch 6 evicts it, while one of epoch 5 or 4 is itself counted as dropped.
  if (epoch_older(oldest_epoch, epoch)) {
    // An eviction is not added to the dropped counter; that counts refused newcomers.
    r.pop();
    return true;
  }
  drop_note(s, kind);
  return false;
}

// Merges a repeat only when the sender and the whole content are equal; a message differing in one
// word, arg, subkind or flag is queued as a separate entry.
void on_sync(RNetSession *s, const RNetProtoMsg &m) {
  auto &r = s->ctrl.sync;
  RNetRbSyncEntry e{{m.rb_words[0], m.rb_words[1], m.rb_words[2], m.rb_words[3]}, m.rb_arg, m.rb_subkind, m.rb_flag,
                    m.seat};
  for (int i = 0; i < r.count; i++) {
    const RNetRbSyncEntry &q = r.at(i);
    if (q.sender == e.sender && memcmp(q.w, e.w, sizeof e.w) == 0 && q.arg == e.arg && q.subkind == e.subkind &&
        q.flag == e.flag)
      return;
  }
  // No field here is compared as an epoch, so nothing tells a stale entry from a live one and a
  // full ring turns the newcomer away.
  if (r.full()) return drop_note(s, "RB_SYNC");
  r.push(e);
}

void on_seal(RNetSession *s, const RNetProtoMsg &m) {
  auto &r = s->ctrl.seal;
  // The header fields identify a repeat, without a look at the rows: a second message for the same
  // span and first index is ignored and the rows already queued stay.
  for (int i = 0; i < r.count; i++) {
    const RNetSealEntry &q = r.at(i);
    if (q.sender == m.seat && q.epoch == m.seal_epoch && q.first == m.seal_first_tick && q.last == m.seal_last_tick &&
        q.owner == m.seal_owner && q.first_index == m.seal_first_index && q.count == m.seal_count)
      return;
  }
  // The front epoch is worked out before make_room looks at the ring, so an empty ring passes 0
  // instead of reading an entry that is not there.
  if (!make_room(s, r, m.seal_epoch, r.count ? r.at(0).epoch : 0, "RB_SEAL_ROWS")) return;
  RNetSealEntry e;
  memset(&e, 0, sizeof e);
  e.epoch = m.seal_epoch;
  e.first = m.seal_first_tick;
  e.last = m.seal_last_tick;
  e.first_index = m.seal_first_index;
  e.owner = m.seal_owner;
  // This cut bounds the copy below it into the fixed rows array. Rows are kept in their packed
  // form, 10 bytes each, and widened again in the take.
  e.count = m.seal_count <= RNET_MAX_SEAL_ROWS ? m.seal_count : RNET_MAX_SEAL_ROWS;
  memcpy(e.rows, m.seal_rows, size_t(e.count) * 10);
  e.sender = m.seat;
  r.push(e);
}

// Sender, epoch and load tick form the key. A repeat with the same key renews the other four words
// in place, so the host reads the latest values at the old position in the queue.
void on_baseline(RNetSession *s, const RNetProtoMsg &m) {
  auto &r = s->ctrl.baseline;
  for (int i = 0; i < r.count; i++) {
    RNetBaselineEntry &q = r.at(i);
    if (q.sender == m.seat && q.v[0] == m.baseline[0] && q.v[1] == m.baseline[1]) {
      memcpy(&q.v[2], &m.baseline[2], 4 * sizeof(uint32_t));
      return;
    }
  }
  if (!make_room(s, r, m.baseline[0], r.count ? r.at(0).v[0] : 0, "RB_BASELINE")) return;
  RNetBaselineEntry e;
  memcpy(e.v, m.baseline, sizeof e.v);
  e.sender = m.seat;
  r.push(e);
}

// Keyed like a baseline, by sender and the first two words. The latest digest, fourth word and
// commit flag replace the queued ones, so a post resent with its commit flag set updates the
// waiting entry instead of adding another.
void on_post(RNetSession *s, const RNetProtoMsg &m) {
  auto &r = s->ctrl.post;
  for (int i = 0; i < r.count; i++) {
    RNetPostEntry &q = r.at(i);
    if (q.sender == m.seat && q.v[0] == m.post[0] && q.v[1] == m.post[1]) {
      q.v[2] = m.post[2];
      q.v[3] = m.post[3];
      q.commit = m.post_commit;
      return;
    }
  }
  if (!make_room(s, r, m.post[0], r.count ? r.at(0).v[0] : 0, "RB_POST")) return;
  RNetPostEntry e;
  memcpy(e.v, m.post, sizeof e.v);
  e.commit = m.post_commit;
  e.sender = m.seat;
  r.push(e);
}

// Keeps one entry per sender holding its furthest tick, since a later resolved tick covers the
// earlier ones.
void on_resolved(RNetSession *s, const RNetProtoMsg &m) {
  auto &r = s->ctrl.resolved;
  for (int i = 0; i < r.count; i++) {
    RNetResolvedEntry &q = r.at(i);
    if (q.sender == m.seat) {
      // The signed difference survives a wrap and ignores late arrivals: going from 0xFFFFFFF0 to
      // 5 is +21 and is stored, going from 105 to 100 is -5 and is not.
      if (int32_t(m.resolved_tick - q.tick) > 0) q.tick = m.resolved_tick;
      return;
    }
  }
  if (r.full()) return drop_note(s, "RB_RESOLVED");
  r.push(RNetResolvedEntry{m.resolved_tick, m.seat});
}

// Copies at most cap - 1 characters and always terminates, so cap must be at least 1. With cap 8,
// a text of 10 characters keeps its first 7. The source is not read past cap - 1 bytes.
void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A null session counts as not running, so the senders that begin with this test need no null
// check of their own.
bool running(const RNetSession *s) { return s && s->state == RNET_SESSION_RUNNING; }

// Sends an encoded control message: 0 once encoded (a tagged message too
// long for a datagram is quietly not sent), -1 when encoding failed.
int send_encoded(RNetSession *s, const uint8_t *buf, int n) {
  if (n <= 0) return -1;
  session_send(s, buf, n);
  return 0;
}

}  // namespace

// Zero would be a real seat in both fields: a zero rb_peer would shut out every seat but 0, and a
// zero last_take would name seat 0 before anything was taken.
void session_ctrl_init(RNetSession *s) {
  s->ctrl.last_take = -1;
  s->ctrl.rb_peer = -1;
}

// Empties what belongs to the old timeline. SIO records, the mod-set text, its acknowledgements,
// the rb_peer filter and the dropped counter are left alone.
void session_ctrl_on_resync(RNetSession *s) {
  RNetCtrlState &c = s->ctrl;
  c.sync.clear();
  c.seal.clear();
  c.baseline.clear();
  c.post.clear();
  c.commit.clear();
  c.resolved.clear();
  c.last_take = -1;
}

void session_ctrl_on_msg(RNetSession *s, const RNetProtoMsg &m, bool from_host_link) {
  // A message carrying this side's own wire seat is its own echo, and must not come back as a
  // peer's.
  if (m.seat == s->wire_seat) return;
  switch (m.kind) {
    case RNET_KIND_RB_SYNC:
      if (peer_ok(s, m.seat)) on_sync(s, m);
      break;
    case RNET_KIND_RB_SEAL_ROWS:
      // Seal rows, frame commits and resolved ticks skip the peer filter; sync, baseline and post
      // messages pass through it.
      on_seal(s, m);
      break;
    case RNET_KIND_RB_BASELINE:
      if (peer_ok(s, m.seat)) on_baseline(s, m);
      break;
    case RNET_KIND_RB_POST:
      if (peer_ok(s, m.seat)) on_post(s, m);
      break;
    case RNET_KIND_RB_FRAME_COMMIT: {
      auto &r = s->ctrl.commit;
      // The newest commit matters more than the oldest here, so a full ring loses its front entry
      // without a log line or a count.
      if (r.full()) r.pop();
      r.push(RNetCommitEntry{m.commit_tick, m.commit_digest, m.seat});
      break;
    }
    case RNET_KIND_RB_RESOLVED:
      on_resolved(s, m);
      break;
    case RNET_KIND_SIO_MULTI_XFER: {
      auto &r = s->ctrl.sio;
      if (r.full()) r.pop();
      r.push(RNetSioEntry{m.sio_word, m.sio_half1, m.sio_half2, m.sio_small});
      break;
    }
    case RNET_KIND_MODSET:
      // The mod set is the host's to give: seat 0, over the link to it.
      if (s->is_host || m.seat != 0 || !from_host_link) break;
      // A newer text overwrites one the host has not taken yet; there is a single slot, not a
      // queue.
      copy_cut(s->ctrl.modset, sizeof s->ctrl.modset, m.text);
      s->ctrl.modset_arrived = 1;
      break;
    case RNET_KIND_MODSET_ACK:
      // The seat indexes two arrays and sets a mask bit, so it is checked before either use. A
      // second acknowledgement from a seat replaces the first if that is still untaken.
      if (m.seat >= kSeats) break;
      copy_cut(s->ctrl.ack_reason[m.seat], sizeof s->ctrl.ack_reason[m.seat], m.text);
      s->ctrl.ack_status[m.seat] = m.text_status;
      s->ctrl.ack_mask |= 1u << m.seat;
      break;
    default:
      break;
  }
}

extern "C" {

int rnet_session_send_rb_sync(RNetSession *s, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint8_t arg,
                              uint8_t subkind, uint8_t flag) {
  if (!running(s)) return -1;
  uint8_t buf[64];
  return send_encoded(s, buf,
                      rnet_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, w1, w2,
                                                w3, w4, arg, subkind, flag));
}

int rnet_session_send_rb_seal_rows(RNetSession *s, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint8_t owner_seat, uint32_t first_index, const uint8_t *rows, int count) {
  if (!running(s) || !rows) return -1;
  // A negative count becomes an empty message and a large one is cut, which also keeps the loop
  // below inside packed.
  if (count < 0) count = 0;
  if (count > RNET_MAX_SEAL_ROWS) count = RNET_MAX_SEAL_ROWS;
  uint8_t packed[RNET_MAX_SEAL_ROWS][10];
  // Rows come in at 16 bytes and travel at 10. Their ticks need not travel row by row: the
  // receiver rebuilds them from first_index and the row's position.
  for (int i = 0; i < count; i++) rnet_proto_pack_row(rows + 16 * i, packed[i]);
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_encoded(s, buf,
                      rnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat,
                                                     epoch, span_first, span_last, owner_seat, first_index,
                                                     &packed[0][0], count));
}

int rnet_session_send_rb_baseline(RNetSession *s, uint32_t epoch, uint32_t load_tick, uint32_t master, uint32_t p1,
                                  uint32_t p2, uint32_t p3) {
  if (!running(s)) return -1;
  uint8_t buf[64];
  return send_encoded(s, buf,
                      rnet_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat,
                                                    epoch, load_tick, master, p1, p2, p3));
}

int rnet_session_send_rb_post(RNetSession *s, uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t word4,
                              uint8_t commit) {
  if (!running(s)) return -1;
  uint8_t buf[64];
  return send_encoded(s, buf,
                      rnet_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, epoch,
                                                target_tick, digest, word4, commit));
}

int rnet_session_send_rb_frame_commit(RNetSession *s, uint32_t tick, uint32_t digest) {
  if (!running(s)) return -1;
  uint8_t buf[64];
  return send_encoded(s, buf,
                      rnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                        s->wire_seat, tick, digest));
}

int rnet_session_send_rb_resolved(RNetSession *s, uint32_t tick) {
  if (!running(s)) return -1;
  uint8_t buf[64];
  return send_encoded(
      s, buf, rnet_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, tick));
}

int rnet_session_send_sio_multi_xfer(RNetSession *s, uint8_t small, uint32_t word, uint16_t half1, uint16_t half2) {
  // Unlike the other senders this one also works before the match runs, once a HELLO has been
  // seen, provided the transport has started.
  if (!s || !s->transport_started || (s->state != RNET_SESSION_HELLO_SEEN && s->state != RNET_SESSION_RUNNING)) return -1;
  uint8_t buf[64];
  int n = rnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, small, word,
                                           half1, half2);
  if (n <= 0) return -1;
  session_send(s, buf, n);
  // The second copy covers the loss of one datagram. The inbox does not merge SIO records, so a
  // poll may return the same record twice.
  session_send(s, buf, n);
  return 0;
}

int rnet_session_send_modset(RNetSession *s, const char *text) {
  if (!running(s) || !text) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_encoded(
      s, buf, rnet_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, text));
}

int rnet_session_send_modset_ack(RNetSession *s, uint8_t status, const char *reason) {
  if (!running(s)) return -1;
  uint8_t buf[256];
  return send_encoded(s, buf,
                      rnet_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat,
                                                   status, reason));
}

int rnet_session_take_rb_sync(RNetSession *s, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4, uint8_t *arg,
                              uint8_t *subkind, uint8_t *flag) {
  if (!s || !s->ctrl.sync.count) return 0;
  RNetRbSyncEntry e = s->ctrl.sync.at(0);
  s->ctrl.sync.pop();
  if (w1) *w1 = e.w[0];
  if (w2) *w2 = e.w[1];
  if (w3) *w3 = e.w[2];
  if (w4) *w4 = e.w[3];
  if (arg) *arg = e.arg;
  if (subkind) *subkind = e.subkind;
  if (flag) *flag = e.flag;
  s->ctrl.last_take = e.sender;
  return 1;
}

int rnet_session_take_rb_seal_rows(RNetSession *s, uint32_t *epoch, uint32_t *span_first, uint32_t *span_last,
                                   uint8_t *owner_seat, uint32_t *first_index, uint8_t *rows, int *count) {
  if (!s || !s->ctrl.seal.count) return 0;
  // This is a reference into the ring, not a copy as in the other takes, so the pop has to wait
  // until the last field has been read.
  const RNetSealEntry &e = s->ctrl.seal.at(0);
  if (epoch) *epoch = e.epoch;
  if (span_first) *span_first = e.first;
  if (span_last) *span_last = e.last;
  if (owner_seat) *owner_seat = e.owner;
  if (first_index) *first_index = e.first_index;
  if (count) *count = e.count;
  if (rows) {
    for (int i = 0; i < e.count; i++) {
      uint8_t *row = rows + 16 * i;
      // The tick goes into the first four bytes in little-endian order, so with first_index 0x100
      // row 2 begins 02 01 00 00.
      uint32_t tick = e.first_index + uint32_t(i);
      row[0] = uint8_t(tick);
      row[1] = uint8_t(tick >> 8);
      row[2] = uint8_t(tick >> 16);
      row[3] = uint8_t(tick >> 24);
      rnet_proto_unpack_row(e.rows[i], row);
    }
  }
  s->ctrl.last_take = e.sender;
  s->ctrl.seal.pop();
  return 1;
}

int rnet_session_take_rb_baseline(RNetSession *s, uint32_t *epoch, uint32_t *load_tick, uint32_t *master,
                                  uint32_t *p1, uint32_t *p2, uint32_t *p3) {
  if (!s || !s->ctrl.baseline.count) return 0;
  RNetBaselineEntry e = s->ctrl.baseline.at(0);
  s->ctrl.baseline.pop();
  // The order of the pointers must match the order of the words in v, which arrive as epoch, load
  // tick and then the four digests.
  uint32_t *outs[6] = {epoch, load_tick, master, p1, p2, p3};
  for (int i = 0; i < 6; i++)
    if (outs[i]) *outs[i] = e.v[i];
  s->ctrl.last_take = e.sender;
  return 1;
}

int rnet_session_take_rb_post(RNetSession *s, uint32_t *epoch, uint32_t *target_tick, uint32_t *digest,
                              uint32_t *word4, uint8_t *commit) {
  if (!s || !s->ctrl.post.count) return 0;
  RNetPostEntry e = s->ctrl.post.at(0);
  s->ctrl.post.pop();
  uint32_t *outs[4] = {epoch, target_tick, digest, word4};
  for (int i = 0; i < 4; i++)
    if (outs[i]) *outs[i] = e.v[i];
  if (commit) *commit = e.commit;
  s->ctrl.last_take = e.sender;
  return 1;
}

int rnet_session_take_rb_frame_commit(RNetSession *s, uint32_t *tick, uint32_t *digest) {
  if (!s || !s->ctrl.commit.count) return 0;
  RNetCommitEntry e = s->ctrl.commit.at(0);
  s->ctrl.commit.pop();
  if (tick) *tick = e.tick;
  if (digest) *digest = e.digest;
  s->ctrl.last_take = e.sender;
  return 1;
}

int rnet_session_take_rb_resolved(RNetSession *s, uint32_t *tick) {
  if (!s || !s->ctrl.resolved.count) return 0;
  RNetResolvedEntry e = s->ctrl.resolved.at(0);
  s->ctrl.resolved.pop();
  if (tick) *tick = e.tick;
  s->ctrl.last_take = e.sender;
  return 1;
}

int rnet_session_rb_last_take_from(const RNetSession *s) { return s ? s->ctrl.last_take : -1; }

uint32_t rnet_session_rb_ctrl_dropped(const RNetSession *s) { return s ? s->ctrl.dropped : 0; }

// Leaves last_take untouched, so polling between a rollback take and the question of who sent it
// does no harm.
int rnet_session_poll_sio_multi_xfer(RNetSession *s, uint8_t *small, uint32_t *word, uint16_t *half1,
                                     uint16_t *half2) {
  if (!s || !s->ctrl.sio.count) return 0;
  RNetSioEntry e = s->ctrl.sio.at(0);
  s->ctrl.sio.pop();
  if (small) *small = e.small;
  if (word) *word = e.word;
  if (half1) *half1 = e.half1;
  if (half2) *half2 = e.half2;
  return 1;
}

int rnet_session_take_modset(RNetSession *s, char *buf, uint32_t capacity) {
  if (!s || !s->ctrl.modset_arrived) return 0;
  s->ctrl.modset_arrived = 0;
  size_t len = strlen(s->ctrl.modset);
  // The terminator needs room too: a text of 10 characters wants a capacity of 11. On a refusal
  // the text stays in its slot but is not offered again until another MODSET arrives.
  if (!buf || len + 1 > capacity) return 0;
  memcpy(buf, s->ctrl.modset, len + 1);
  return 1;
}

int rnet_session_take_modset_ack(RNetSession *s, uint8_t *status, char *buf, uint32_t capacity) {
  if (!s || !s->ctrl.ack_mask) return 0;
  // The test above guarantees a set bit, which __builtin_ctz requires. A mask of 0b0110 yields
  // seat 1 in this call and seat 2 in the next.
  int seat = __builtin_ctz(s->ctrl.ack_mask);
  s->ctrl.ack_mask &= ~(1u << seat);
  s->ctrl.last_take = seat;
  if (status) *status = s->ctrl.ack_status[seat];
  // A zero capacity has to be kept out, because capacity - 1 would wrap to a huge length. The
  // acknowledgement counts as taken even without a buffer.
  if (buf && capacity > 0) {
    size_t len = strlen(s->ctrl.ack_reason[seat]);
    if (len > capacity - 1) len = capacity - 1;
    memcpy(buf, s->ctrl.ack_reason[seat], len);
    buf[len] = 0;
  }
  return 1;
}

void rnet_session_set_rb_peer_slot(RNetSession *s, int seat) {
  if (!s) return;
  // A seat out of range turns the filter off rather than blocking everyone. Entries already queued
  // from other seats are not removed.
  s->ctrl.rb_peer = (seat >= 0 && seat < kSeats) ? seat : -1;
}

}  // extern "C"
