// Peer session: save-state transfers and state probes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/session_internal.h"

namespace {

// Carries save states between seats in acknowledged chunks, and lets the host first ask by size
// and digest whether the guests already have a state. s->xfer holds one outgoing transfer, one
// incoming per seat, a record of the last transfer per seat, and one probe. Incoming messages
// enter through session_xfer_on_msg, while resends, delayed acknowledgements and time-outs depend
// on session_xfer_drive_sender and session_xfer_drive_probe being called again and again. A
// completed blob stays owned here: the host borrows it through a take function and gives it up
// with a finish function. transfer_stall is derived from these records, so code that ends one has
// to recompute it.
constexpr uint32_t kWindowMin = 32768, kWindowMax = 262144;
// Bursts count chunks per pump, windows count bytes in flight. These bounds apply when a transfer
// starts over ICE; after losses the running values may fall below the minimum.
constexpr uint32_t kBurstMin = 16, kBurstMaxIce = 64;
constexpr uint32_t kLanWindow = 262144, kLanBurst = 128;
constexpr uint32_t kChunkMapLimit = 8388800;  // offsets whose chunk has a map bit
// An incoming transfer that brings no new bytes for this long is dropped, so a
// sender that vanished (or an announcement forged from its address) cannot
// hold the match still for good. Longer than the link cuts a match rides out.
constexpr uint64_t kInboundStallMs = 20000;
// An announcement no chunk followed goes sooner: a sender sends its first
// chunks with it and announces again while a receiver holds nothing, so only
// a forged one (or a sender gone at once) stays alone this long.
constexpr uint64_t kInboundSilentMs = 3000;

// Decides between the two sending styles: over ICE the window, burst and time-out adapt to loss,
// otherwise they keep their fixed LAN values.
bool over_ice(const RNetSession *s) { return s->tr.mode == 2 || s->tr.mode == 3; }
// Zero in the time fields means not yet, so a clock that reads 0 is stored as 1.
uint64_t now_nz(const RNetSession *s) {
  uint64_t n = session_now(s);
  return n ? n : 1;
}
uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int popcount(uint32_t v) { return __builtin_popcount(v); }

// The rollback peer seat, when set, is the only sender transfers and probes are taken from.
bool peer_filter_ok(const RNetSession *s, int seat) { return s->ctrl.rb_peer < 0 || s->ctrl.rb_peer == seat; }

// Picks who gets a state as a bit mask, with 0 for nobody. Op 5 goes to the host alone. Otherwise
// a set rb_peer is the sole candidate, and without one the other playing seats are chosen: from
// seat 0 with seats 1 and 3 playing, the mask is 0b1010.
uint32_t default_receivers(const RNetSession *s, int op) {
  if (op == 5) return 1u;
  int self = s->observer ? -1 : s->cfg.local_seat;
  int peer = s->ctrl.rb_peer;
  if (peer >= 0) {
    if (peer < kSeats && peer < s->cfg.seat_count && peer != self && session_is_playing(s, peer)) return 1u << peer;
    return 0;
  }
  uint32_t mask = 0;
  for (int k = 0; k < s->cfg.seat_count && k < kSeats; k++)
    if (k != self && session_is_playing(s, k)) mask |= 1u << k;
  return mask;
}

// A finished transfer still stalls the match until it is released, since the host has yet to load
// the blob. A probe of size 0 does not stall.
void recompute_stall(RNetSession *s) {
  const RNetXferState &x = s->xfer;
  bool any = x.out.active;
  for (const auto &in : x.in) any = any || in.active;
  s->transfer_stall = (any || (x.probe.active && x.probe.size != 0)) ? 1 : 0;
}

// ---- sending helpers ----
void send_begin(RNetSession *s) {
  const RNetXferOut &o = s->xfer.out;
  uint8_t buf[64];
  int n = rnet_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, o.op,
                                        o.state_seat, o.id, o.size, o.checksum);
  if (n > 0) session_send(s, buf, n);
}

// The count is cumulative from the start of the blob, so a lost acknowledgement is made good by
// the next one.
void send_ack(RNetSession *s, uint32_t id, uint32_t bytes) {
  uint8_t buf[32];
  int n = rnet_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, id, bytes);
  if (n > 0) session_send(s, buf, n);
}

// The answered mask travels along, so a guest that sees its own bit knows its reply arrived and
// keeps quiet.
void send_probe(RNetSession *s) {
  const RNetProbe &p = s->xfer.probe;
  uint8_t buf[48];
  int n = rnet_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, p.op,
                                           p.state_seat, p.size, p.digest, uint8_t(p.answered));
  if (n > 0) session_send(s, buf, n);
}

// Probes carry no id. The reply repeats op, state seat, size and digest so that the host can tell
// which question it answers.
void send_probe_reply(RNetSession *s, int match) {
  const RNetProbe &p = s->xfer.probe;
  uint8_t buf[48];
  int n = rnet_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, p.op,
                                              p.state_seat, uint8_t(match ? 1 : 0), p.size, p.digest);
  if (n > 0) session_send(s, buf, n);
}

// Works from a saved record instead of the live probe, because a guest may need another DONE after
// the probe has been cleared.
void send_probe_done(RNetSession *s, const RNetProbeDone &d) {
  uint8_t buf[48];
  int n = rnet_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, d.op,
                                             d.state_seat, d.size, d.digest);
  if (n > 0) session_send(s, buf, n);
}

// ---- records ----
void clear_probe(RNetSession *s) { memset(&s->xfer.probe, 0, sizeof s->xfer.probe); }

// Frees the blob, so a pointer handed out by a take is dead after this. Zeroing the record resets
// the per-seat counts that the next transfer starts from. Cursor value 8 stands for the outgoing
// slot; the incoming slots use the seat number.
void release_out(RNetSession *s) {
  RNetXferOut &o = s->xfer.out;
  free(o.blob);
  memset(&o, 0, sizeof o);
  if (s->xfer.take_cursor == 8) s->xfer.take_cursor = -1;
}

void release_in(RNetSession *s, int k) {
  RNetXferIn &in = s->xfer.in[k];
  // Must come before the record is wiped. The taken mark lets on_begin and on_chunk confirm the
  // full size to a sender that missed the last acknowledgement, although the blob itself is gone.
  if (in.active && in.complete && s->xfer.last[k].present && s->xfer.last[k].id == in.id) s->xfer.last[k].taken = 1;
  free(in.buf);
  memset(&in, 0, sizeof in);
  if (s->xfer.take_cursor == k) s->xfer.take_cursor = -1;
}

void release_all(RNetSession *s) {
  release_out(s);
  for (int k = 0; k < kSeats; k++) release_in(s, k);
}

// The slowest receiver sets the pace: with size 1000 and counts of 400 and 1000 the result is 400.
// With no receivers left it is the full size, which counts as complete.
uint32_t smallest_acked(const RNetXferOut &o) {
  uint32_t m = o.size;
  for (int k = 0; k < kSeats; k++)
    if ((o.receivers >> k) & 1u && o.acked[k] < m) m = o.acked[k];
  return m;
}

void init_congestion(RNetSession *s) {
  RNetXferOut &o = s->xfer.out;
  if (over_ice(s)) {
    // Starts from what earlier transfers in this session learned. With nothing remembered, the
    // zero is raised to 32768 bytes and 16 chunks.
    o.window = clamp_u32(s->xfer.mem_window, kWindowMin, kWindowMax);
    o.burst = clamp_u32(s->xfer.mem_burst, kBurstMin, kBurstMaxIce);
    o.timeout = 80;
  } else {
    o.window = kLanWindow;
    o.burst = kLanBurst;
    o.timeout = 40;
  }
}

void check_out_complete(RNetSession *s) {
  RNetXferOut &o = s->xfer.out;
  if (!o.active || o.complete) return;
  if (smallest_acked(o) < o.size) return;
  o.complete = 1;
  // Success may only raise the remembered values; losses lower them in session_xfer_drive_sender.
  if (over_ice(s)) {
    if (o.window > s->xfer.mem_window) s->xfer.mem_window = o.window;
    if (o.burst > s->xfer.mem_burst) s->xfer.mem_burst = o.burst;
  }
  uint64_t el = session_now(s) - o.start_ms;
  fprintf(stderr, "rnet_state: xfer_id=%u op=%u complete, %u bytes in %llu ms\n", o.id, unsigned(o.op), o.size,
          (unsigned long long)el);
}

void progress_log(RNetSession *s, uint32_t m, uint64_t now) {
  RNetXferOut &o = s->xfer.out;
  // The first line, then at most one every 500 ms while the count moves: a
  // line per acknowledgement would flood the log of an 8 MiB transfer.
  if (o.logged && (m == o.logged_m || now - o.log_ms < 500)) return;
  uint64_t el = now > o.start_ms ? now - o.start_ms : 0;
  // Multiplied in 64 bits, as 8 MiB times 1000 does not fit in 32. Example: 1048576 bytes in 500
  // ms give 2048 KiB/s.
  uint32_t rate = el ? uint32_t(uint64_t(m) * 1000u / el / 1024u) : 0;
  char extra[64] = "";
  int rc = popcount(o.receivers);
  if (rc >= 2) {
    int done = 0;
    for (int k = 0; k < kSeats; k++)
      if ((o.receivers >> k) & 1u && o.acked[k] >= o.size) done++;
    snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", done, rc, o.receivers);
  }
  fprintf(stderr, "rnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", o.id,
          unsigned(o.op), m, o.size, rate, o.window, o.burst, o.timeout, over_ice(s) ? " (ice)" : "", extra);
  o.logged++;
  o.logged_m = m;
  o.log_ms = now;
}

// ---- receiving a transfer ----
bool id_newer(uint32_t id, uint32_t old) {
  // Ids with bit 30 set hold a counter in their low 24 bits, as rnet_session_state_begin builds
  // them for op 5, so two of those are compared within 24 bits and others within 30.
  uint32_t mod = ((id >> 30) & 1u) && ((old >> 30) & 1u) ? (1u << 24) : (1u << 30);
  uint32_t diff = (id - old) & (mod - 1u);
  // An id is newer when it lies at most half the range ahead. From 0x3FFFFFFE to 3 the distance is
  // 5, so 3 is newer; from 7 to 5 the distance is nearly the whole range, so 5 is old.
  return diff != 0 && diff <= mod / 2;
}

void complete_check_in(RNetSession *s, int t) {
  RNetXferIn &in = s->xfer.in[t];
  if (in.gapfree >= in.size && !in.complete) {
    if (rnet_proto_checksum(in.buf, in.size) == in.checksum) {
      in.complete = 1;
    } else {
      // Start the blob over: the sender sees this seat's count fall to 0 after
      // it sent everything and sends the transfer again.
      in.gapfree = 0;
      // The map has to go together with the count, or the next chunk would walk gapfree straight
      // to the end again over the rejected bytes. With its bits cleared, the resent chunks count
      // as progress too.
      memset(in.map, 0, sizeof in.map);
      in.mismatches++;
      fprintf(stderr, "rnet_state: xfer_id=%u from seat %d failed its checksum; asking for it again\n", in.id, t);
    }
  }
  // Sent at once whatever the outcome: the full size tells the sender it is done, a 0 asks for a
  // restart.
  in.ack_ms = now_nz(s);
  in.acked_sent = in.gapfree;
  send_ack(s, in.id, in.gapfree);
}

void on_begin(RNetSession *s, const RNetProtoMsg &m, bool host_link) {
  int t = m.seat;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  // Op 5 is the one transfer that runs from a guest to the host; the others run from the host to
  // the guests.
  if (m.state_op == 5) {
    if (!s->is_host || t == 0 || !session_is_playing(s, t)) return;
  } else {
    // Only the host sends states to the guests: seat 0, over the link to it.
    if (s->is_host || t != 0 || !host_link) return;
  }
  // Limits the allocation below to the largest allowed blob. Id 0 is refused, and the sender skips
  // it when its counter wraps.
  if (m.size < 1 || m.size > RNET_STATE_BLOB_MAX || m.transfer_id == 0) return;
  RNetXferLast &rec = s->xfer.last[t];
  RNetXferIn &in = s->xfer.in[t];
  if (rec.present && rec.id == m.transfer_id) {
    // A repeated announcement means the sender has not heard from this seat, so it is answered
    // with the current count and the buffer is left alone. The same id with other details is
    // ignored.
    if (rec.size == m.size && rec.checksum == m.digest && rec.op == m.state_op && rec.state_seat == m.state_seat) {
      if (rec.taken)
        send_ack(s, rec.id, rec.size);
      else if (in.active && in.id == rec.id)
        send_ack(s, in.id, in.complete ? in.size : in.gapfree);
    }
    return;
  }
  // A delayed BEGIN of an earlier transfer must not throw away the one in progress.
  if (rec.present && !id_newer(m.transfer_id, rec.id)) return;
  // A new transfer from t.
  RNetXferState &x = s->xfer;
  // The arriving state settles the question the probe asked: on a guest for the host's probe, on
  // the host for its own probe if this seat was the sole one asked.
  if (x.probe.active && (!x.probe.ours || x.probe.expected == (1u << t))) clear_probe(s);
  if (x.out.active && x.out.receivers == (1u << t)) release_out(s);  // both started at once: theirs wins
  // A newer transfer replaces whatever this seat had sent before, even a finished blob that was
  // not taken.
  release_in(s, t);
  uint8_t *buf = static_cast<uint8_t *>(calloc(m.size, 1));
  // The seat's record still names the previous transfer here, so the sender's repeated BEGIN is
  // tried afresh instead of being recognised as known.
  if (!buf) {
    recompute_stall(s);
    return;
  }
  in.active = 1;
  in.op = m.state_op;
  in.state_seat = m.state_seat;
  in.id = m.transfer_id;
  in.size = m.size;
  in.checksum = m.digest;
  in.buf = buf;
  in.begin_ms = now_nz(s);
  in.progress_ms = in.begin_ms;
  // From now on a repeat of this BEGIN takes the branch for known ids above. The last two zeros
  // mean not taken yet and no late acknowledgement sent.
  rec = RNetXferLast{1, m.transfer_id, m.size, m.digest, m.state_op, m.state_seat, 0, 0};
  s->transfer_stall = 1;
  in.ack_ms = now_nz(s);
  send_ack(s, in.id, 0);
}

void on_chunk(RNetSession *s, const RNetProtoMsg &m) {
  int t = m.seat;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  RNetXferIn &in = s->xfer.in[t];
  RNetXferLast &rec = s->xfer.last[t];
  uint64_t now = now_nz(s);
  if (!in.active || in.id != m.transfer_id) {
    // The sender missed our last acknowledgements of a blob already released.
    if (rec.present && rec.taken && rec.id == m.transfer_id && (rec.late_ack_ms == 0 || now - rec.late_ack_ms >= 20)) {
      rec.late_ack_ms = now;
      send_ack(s, rec.id, rec.size);
    }
    return;
  }
  // Chunks still on their way after completion mean the sender may have missed the final count, so
  // it is repeated, at most once in 20 ms.
  if (in.complete) {
    if (now - in.ack_ms >= 20) {
      in.ack_ms = now;
      send_ack(s, in.id, in.size);
    }
    return;
  }
  uint32_t off = m.chunk_offset, len = m.chunk_length;
  // Written as a subtraction so that offset plus length cannot overflow. With size 1000, offset
  // 900 and length 200 the remaining 100 is too small and the chunk is ignored.
  if (len == 0 || off > in.size || len > in.size - off) return;
  // Moves this transfer from the short silent limit to the longer stall limit in
  // expire_stalled_in.
  in.chunk_seen = 1;
  memcpy(in.buf + off, m.chunk, len);
  if (off < kChunkMapLimit) {
    uint32_t idx = off / kXferChunk;
    if (idx < kXferMaxChunks) {
      // A chunk already held does not renew the stall timer, so repeats of old data cannot keep a
      // transfer alive.
      if (!((in.map[idx >> 3] >> (idx & 7)) & 1u)) in.progress_ms = now;
      in.map[idx >> 3] |= uint8_t(1u << (idx & 7));
    }
  }
  // Advance over every chunk already held, whatever order they came in.
  for (;;) {
    // With chunks 0, 2 and 3 held the count stands after chunk 0; once chunk 1 arrives it jumps
    // past chunk 3 in one go.
    uint32_t idx = in.gapfree / kXferChunk;
    if (in.gapfree >= in.size || idx >= kXferMaxChunks || !((in.map[idx >> 3] >> (idx & 7)) & 1u)) break;
    // Taken in 64 bits so it cannot wrap, then cut to the size because the last chunk may be
    // short.
    uint64_t next = uint64_t(idx + 1) * kXferChunk;
    in.gapfree = next < in.size ? uint32_t(next) : in.size;
  }
  if (in.gapfree >= in.size) {
    complete_check_in(s, t);  // acknowledges the whole blob only once its checksum agreed
    return;
  }
  // Over ICE each accepted chunk is acknowledged, which feeds the sender's window growth. On a LAN
  // one count per few milliseconds is enough, and flush_acks sends what is left over.
  if (over_ice(s) || now - in.ack_ms > 3) {
    in.ack_ms = now;
    in.acked_sent = in.gapfree;
    send_ack(s, in.id, in.gapfree);
  }
}

// A count held back by the 3 ms limit goes out from the pump: otherwise the
// tail of a burst that arrived at once would be acknowledged only after the
// sender's loss time-out made it send again.
void flush_acks(RNetSession *s) {
  uint64_t now = now_nz(s);
  for (auto &in : s->xfer.in) {
    if (!in.active || in.complete || in.gapfree == in.acked_sent || now - in.ack_ms <= 3) continue;
    in.ack_ms = now;
    in.acked_sent = in.gapfree;
    send_ack(s, in.id, in.gapfree);
  }
}

// Drops the incoming transfers that brought nothing new for too long. The
// sender's record goes too, so a sender that comes back with the same
// announcement starts it afresh.
void expire_stalled_in(RNetSession *s) {
  uint64_t now = now_nz(s);
  bool dropped = false;
  for (int k = 0; k < kSeats; k++) {
    RNetXferIn &in = s->xfer.in[k];
    const uint64_t limit = in.chunk_seen ? kInboundStallMs : kInboundSilentMs;
    // The clock is compared before subtracting, as an unsigned difference would turn a progress
    // time in the future into a huge age. Completed blobs do not expire; they wait for the host.
    if (!in.active || in.complete || now < in.progress_ms || now - in.progress_ms < limit) continue;
    fprintf(stderr, "rnet_state: xfer_id=%u from seat %d made no progress for %llu ms at %u/%u bytes; dropped\n",
            in.id, k, (unsigned long long)(now - in.progress_ms), in.gapfree, in.size);
    release_in(s, k);
    memset(&s->xfer.last[k], 0, sizeof s->xfer.last[k]);
    dropped = true;
  }
  if (dropped) recompute_stall(s);
}

void on_ack(RNetSession *s, const RNetProtoMsg &m) {
  int t = m.seat;
  RNetXferOut &o = s->xfer.out;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  // Counts for an earlier transfer, or from a seat that is not or no longer a receiver, must not
  // touch this one.
  if (!o.active || m.transfer_id != o.id || !((o.receivers >> t) & 1u)) return;
  uint32_t v = m.acked_bytes < o.size ? m.acked_bytes : o.size;
  // A count of 0 means a restart only after everything was sent and this seat had reported some
  // progress. The 0 that answers a BEGIN therefore passes without effect.
  if (v == 0 && o.all_sent && o.acked[t] > 0 && o.acked[t] < o.size) {
    // The receiver threw the blob away (its checksum failed): send it again.
    o.acked[t] = 0;
    o.check_ms[t] = now_nz(s);
    // The cursor is shared, so the other receivers see the chunks again as well; they hold them
    // already and merely acknowledge.
    o.cursor = 0;
    o.all_sent = 0;
    o.restarts++;
    fprintf(stderr, "rnet_state: xfer_id=%u seat %d asked for the blob again; resending\n", o.id, t);
    return;
  }
  // Counts only rise here, so acknowledgements that overtake each other on the link do no harm.
  if (v > o.acked[t]) {
    uint32_t before = smallest_acked(o);
    o.acked[t] = v;
    o.check_ms[t] = now_nz(s);
    // Growth waits for the slowest receiver, since a fast one says nothing about the worst link.
    // One step takes the window from 32768 to 40960 and the burst from 16 to 18, and shortens the
    // time-out from 80 to 75 ms.
    if (over_ice(s) && smallest_acked(o) > before) {
      o.window = o.window + 8192 < kWindowMax ? o.window + 8192 : kWindowMax;
      o.burst = o.burst + 2 < kBurstMaxIce ? o.burst + 2 : kBurstMaxIce;
      if (o.timeout > 40) o.timeout = o.timeout - 5 > 40 ? o.timeout - 5 : 40;
    }
  }
  check_out_complete(s);
}

// ---- probes ----
void on_probe(RNetSession *s, const RNetProtoMsg &m, bool host_link) {
  int t = m.seat;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  // Only the host probes (seat 0 over the link to it).
  if (s->is_host || t != 0 || !host_link) return;
  // The host already has this seat's answer, so the datagram is meant for the others. The mask
  // travels in eight bits, hence the limit of 7.
  if (s->wire_seat <= 7 && ((m.answered_mask >> s->wire_seat) & 1u)) return;
  // A transfer under way outranks a question about state, and its end calls for a fresh comparison
  // anyway.
  if (session_xfer_any_active(s)) return;
  RNetProbe &p = s->xfer.probe;
  // Anything but a repeat of the question already answered starts a new pending probe, which the
  // host of this session finds through rnet_session_state_probe_pending.
  if (!p.active || p.ours || p.reply_pending || p.op != m.state_op || p.state_seat != m.state_seat ||
      p.size != m.size || p.digest != m.digest) {
    clear_probe(s);
    p.active = 1;
    p.reply_pending = 1;
    p.op = m.state_op;
    p.state_seat = m.state_seat;
    p.size = m.size;
    p.digest = m.digest;
    p.prober = uint8_t(t);
    s->transfer_stall = p.size != 0;
    return;
  }
  // The question was answered before, so the stored answer goes out again without asking a second
  // time.
  send_probe_reply(s, int(p.reply_match));
}

void on_probe_reply(RNetSession *s, const RNetProtoMsg &m) {
  int t = m.seat;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  RNetProbe &p = s->xfer.probe;
  if (p.active && p.ours) {
    // All four details must fit, or a late reply to an earlier probe would be booked as an answer
    // to this one.
    if (!((p.expected >> t) & 1u) || m.state_op != p.op || m.state_seat != p.state_seat || m.size != p.size ||
        m.digest != p.digest)
      return;
    p.answered |= 1u << t;
    // The latest answer counts: a seat that first reported a mismatch can still turn to a match,
    // and the other way round.
    if (m.probe_match)
      p.matched |= 1u << t;
    else
      p.matched &= ~(1u << t);
    return;
  }
  // A guest still answering the probe that ended last missed its DONE, or
  // took a copy of the probe that came after the DONE for a new one (copies
  // go out until the answers are in, and a link can reorder them): either
  // way that probe is over, whatever the guest answered to it this time.
  const RNetProbeDone &d = s->xfer.done;
  if (!p.active && d.present && m.state_op == d.op && m.state_seat == d.state_seat && m.size == d.size &&
      m.digest == d.digest)
    send_probe_done(s, d);
}

void on_probe_done(RNetSession *s, const RNetProtoMsg &m, bool host_link) {
  int t = m.seat;
  if (t >= kSeats || t == s->wire_seat || !peer_filter_ok(s, t)) return;
  if (s->is_host || t != 0 || !host_link) return;
  RNetProbe &p = s->xfer.probe;
  // Ends a probe only once this side has answered it and is repeating the answer; a question still
  // pending stays.
  if (p.active && !p.ours && p.repeating && p.op == m.state_op && p.state_seat == m.state_seat && p.size == m.size &&
      p.digest == m.digest) {
    clear_probe(s);
    recompute_stall(s);
  }
}

// Looks at the outgoing transfer first, then at the incoming ones from seat 0 up. Nothing is
// removed, so repeated calls return the same blob until it is finished.
int take_first(RNetSession *s, int *sender, uint8_t *op, uint8_t *state_seat, const uint8_t **data, uint32_t *size) {
  RNetXferState &x = s->xfer;
  int found = -1;
  if (x.out.active && x.out.complete) {
    found = 8;
  } else {
    for (int k = 0; k < kSeats && found < 0; k++)
      if (x.in[k].active && x.in[k].complete) found = k;
  }
  if (found < 0) return 0;
  // Remembered so that rnet_session_state_finish releases the blob the host was given, not another
  // that completed in the meantime.
  x.take_cursor = found;
  if (found == 8) {
    if (sender) *sender = s->observer ? s->wire_seat : s->cfg.local_seat;
    if (op) *op = x.out.op;
    if (state_seat) *state_seat = x.out.state_seat;
    // The host borrows this memory; it stays valid until the transfer is released.
    if (data) *data = x.out.blob;
    if (size) *size = x.out.size;
  } else {
    const RNetXferIn &in = x.in[found];
    if (sender) *sender = found;
    if (op) *op = in.op;
    if (state_seat) *state_seat = in.state_seat;
    if (data) *data = in.buf;
    if (size) *size = in.size;
  }
  return 1;
}

// The stall flag comes last, so that it reflects the records as they stand after the resync.
void finish_tail(RNetSession *s, int resync) {
  if (resync) rnet_session_hard_resync(s);
  recompute_stall(s);
}

}  // namespace

void session_xfer_init(RNetSession *s) { s->xfer.take_cursor = -1; }

// Also wipes the per-seat records, the id counter and the remembered link speed. The cursor then
// goes back to -1, since 0 would name seat 0.
void session_xfer_free(RNetSession *s) {
  release_all(s);
  memset(&s->xfer, 0, sizeof s->xfer);
  s->xfer.take_cursor = -1;
}

// Counts finished but unreleased blobs as well, unlike session_xfer_incomplete, which asks whether
// data is still moving.
bool session_xfer_any_active(const RNetSession *s) {
  if (s->xfer.out.active) return true;
  for (const auto &in : s->xfer.in)
    if (in.active) return true;
  return false;
}

bool session_xfer_incomplete(const RNetSession *s) {
  if (s->xfer.out.active && !s->xfer.out.complete) return true;
  for (const auto &in : s->xfer.in)
    if (in.active && !in.complete) return true;
  return false;
}

// Only the messages that open or close something on a guest need to know the link they came over.
// Chunks and acknowledgements are matched by transfer id against a record that already exists.
void session_xfer_on_msg(RNetSession *s, const RNetProtoMsg &m, bool from_host_link) {
  switch (m.kind) {
    case RNET_KIND_STATE_BEGIN:
      on_begin(s, m, from_host_link);
      break;
    case RNET_KIND_STATE_CHUNK:
      on_chunk(s, m);
      break;
    case RNET_KIND_STATE_ACK:
      on_ack(s, m);
      break;
    case RNET_KIND_STATE_PROBE:
      on_probe(s, m, from_host_link);
      break;
    case RNET_KIND_STATE_PROBE_REPLY:
      on_probe_reply(s, m);
      break;
    case RNET_KIND_STATE_PROBE_DONE:
      on_probe_done(s, m, from_host_link);
      break;
    default:
      break;
  }
}

void session_xfer_drive_probe(RNetSession *s) {
  RNetProbe &p = s->xfer.probe;
  if (!p.active) return;
  uint64_t now = now_nz(s);
  if (p.ours) {
    // The host repeats its question every 8 ms while an answer is missing. A sent time of 0 sends
    // the first copy at once.
    if ((p.expected & ~p.answered) && (p.sent_ms == 0 || now - p.sent_ms >= 8)) {
      send_probe(s);
      p.sent_ms = now;
    }
  } else if (p.repeating && (p.sent_ms == 0 || now - p.sent_ms >= 50)) {
    send_probe_reply(s, int(p.reply_match));
    p.sent_ms = now;
  }
}

void session_xfer_drive_sender(RNetSession *s) {
  // The receiving side's upkeep runs here too, ahead of the early return, because a seat that
  // sends nothing still needs it.
  expire_stalled_in(s);
  flush_acks(s);
  RNetXferOut &o = s->xfer.out;
  if (!o.active || o.complete) return;
  const bool ice = over_ice(s);
  const uint32_t t0 = ice ? 80 : 40;
  if (o.window == 0 || o.burst == 0) init_congestion(s);
  uint64_t now = now_nz(s);
  bool any_silent = false;
  for (int k = 0; k < kSeats; k++)
    if ((o.receivers >> k) & 1u && o.acked[k] == 0) any_silent = true;
  // A seat with a count of 0 may have lost the announcement, and without it would ignore the
  // chunks, so BEGIN is repeated.
  if (any_silent && now - o.begin_ms >= t0) {
    send_begin(s);
    o.begin_ms = now;
  }
  uint32_t m = smallest_acked(o);
  if (m >= o.size) {
    check_out_complete(s);
    return;
  }
  bool loss = false;
  for (int k = 0; k < kSeats; k++) {
    if (!((o.receivers >> k) & 1u) || o.acked[k] >= o.size) continue;
    // Before the first acknowledgement the loss clock runs from the start of the transfer.
    uint64_t since = o.check_ms[k] ? o.check_ms[k] : o.start_ms;
    if (now < since || now - since < o.timeout) continue;
    // A seat that made no headway within the time-out pulls the cursor back to its first missing
    // byte, and sending resumes from there. With several late seats the lowest count wins.
    if (o.acked[k] == m || o.acked[k] < o.cursor) {
      loss = true;
      if (o.acked[k] < o.cursor) o.cursor = o.acked[k];
    }
    // Restarts the clock, so one loss is not punished again on the very next pump.
    o.check_ms[k] = now;
  }
  if (loss && ice) {
    // Halves the window but not below 8192, and in the next line the burst but not below 4: 65536
    // becomes 32768, while 10000 becomes 8192. A longer time-out keeps a slow link from looking
    // like a lossy one.
    o.window = (o.window > 16384 ? o.window : 16384) / 2;
    o.burst = (o.burst > 8 ? o.burst : 8) / 2;
    o.timeout = o.timeout + 20 < 180 ? o.timeout + 20 : 180;
    if (s->xfer.mem_window > o.window) s->xfer.mem_window = o.window;
    if (s->xfer.mem_burst > o.burst) s->xfer.mem_burst = o.burst;
  }
  // After a rewind the acknowledgements may overtake the cursor; bytes that every receiver holds
  // are skipped.
  if (o.cursor < m) o.cursor = m;
  // Added in 64 bits to avoid a wrap. With 40000 bytes acknowledged, a window of 32768 and a size
  // of 100000, chunks may start below offset 72768.
  uint64_t lim64 = uint64_t(m) + o.window;
  uint32_t limit = lim64 < o.size ? uint32_t(lim64) : o.size;
  uint8_t buf[RNET_DATAGRAM_MAX];
  for (uint32_t sent = 0; o.cursor < limit && sent < o.burst; sent++) {
    uint32_t len = o.size - o.cursor < kXferChunk ? o.size - o.cursor : kXferChunk;
    int n = rnet_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_seat, o.id,
                                          o.cursor, o.blob + o.cursor, int(len));
    if (n > 0) session_send(s, buf, n);
    o.cursor += len;
  }
  // Lets on_ack read a count that falls back to 0 as a failed checksum.
  if (o.cursor >= o.size) o.all_sent = 1;
  progress_log(s, m, now);
  check_out_complete(s);
}

// Fills in what applies and clears nothing, and receivers_done is built up with or, so the
// structure has to arrive zeroed. An outgoing transfer is reported ahead of incoming ones, and a
// probe only when neither exists.
void session_xfer_stats(const RNetSession *s, RNetSessionStats *o) {
  const RNetXferState &x = s->xfer;
  if (x.out.active) {
    o->transfer_busy = 1;
    o->transfer_op = x.out.op;
    o->transfer_sending = 1;
    o->transfer_size = x.out.size;
    o->transfer_done = smallest_acked(x.out);
    o->transfer_receivers = x.out.receivers;
    for (int k = 0; k < kSeats; k++)
      if ((x.out.receivers >> k) & 1u && x.out.acked[k] >= x.out.size) o->receivers_done |= 1u << k;
  } else {
    bool found = false;
    for (int k = 0; k < kSeats && !found; k++) {
      if (!x.in[k].active) continue;
      found = true;
      o->transfer_busy = 1;
      o->transfer_op = x.in[k].op;
      o->transfer_size = x.in[k].size;
      o->transfer_done = x.in[k].complete ? x.in[k].size : x.in[k].gapfree;
    }
    if (!found) {
      o->transfer_busy = x.probe.active;
      if (x.probe.active) o->transfer_op = x.probe.op;
    }
  }
  o->inbound_mask = uint8_t(rnet_session_state_inbound_mask(s));
  if (x.probe.active && x.probe.ours) {
    o->probe_expected = x.probe.expected;
    o->probe_answered = x.probe.answered & x.probe.expected;
  }
}

extern "C" {

int rnet_session_state_begin(RNetSession *s, int op, int state_seat, const void *data, uint32_t size) {
  if (!s || s->state != RNET_SESSION_RUNNING || s->observer || !data || size < 1 || size > RNET_STATE_BLOB_MAX) return -1;
  if (state_seat < 0 || state_seat > 255) return -1;
  // Mirrors the check in on_begin: op 5 needs a sender other than seat 0, the other ops need seat
  // 0.
  if (op == 5) {
    if (s->cfg.local_seat == 0) return -1;
  } else if (s->cfg.local_seat != 0 || op < 0 || op > 6 || op == 5) {
    return -1;
  }
  // Busy while a transfer runs either way; a finished one not yet released gives way.
  if (session_xfer_incomplete(s)) return -1;
  uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  RNetXferState &x = s->xfer;
  clear_probe(s);
  release_out(s);
  // The blob is copied because chunks are read from it over many pumps, long after the caller may
  // have reused its buffer.
  uint8_t *copy = static_cast<uint8_t *>(malloc(size));
  if (!copy) {
    recompute_stall(s);
    return -1;
  }
  memcpy(copy, data, size);
  uint32_t id = x.id_counter + 1;
  if (id == 0) id = 1;
  x.id_counter = id;
  // Counter in the low 24 bits, sender seat above it, bit 30 as the mark. Seat 2 with counter 5
  // gives 5 + 16777216 + 1073741824 = 1090519045. id_newer relies on this layout.
  if (op == 5) id = (x.id_counter % (1u << 24)) + (uint32_t(s->cfg.local_seat - 1) % 64u) * (1u << 24) + (1u << 30);
  RNetXferOut &o = x.out;
  o.active = 1;
  o.blob = copy;
  o.op = uint8_t(op);
  o.state_seat = uint8_t(state_seat);
  o.receivers = receivers;
  o.id = id;
  o.size = size;
  o.checksum = rnet_proto_checksum(copy, size);
  o.cursor = 0;
  o.start_ms = now_nz(s);
  s->transfer_stall = 1;
  init_congestion(s);
  send_begin(s);
  o.begin_ms = now_nz(s);
  // The first chunks leave right behind the announcement instead of waiting for the next pump.
  session_xfer_drive_sender(s);
  return 0;
}

int rnet_session_state_busy(const RNetSession *s) {
  if (!s) return 0;
  const RNetProbe &p = s->xfer.probe;
  // The host is busy while an answer is missing. A probe answered in full no longer counts, even
  // before it is finished.
  if (p.active && p.ours && (p.expected & ~p.answered)) return 1;
  // A mismatch waiting for its state holds admission through the stall flag, not here.
  if (p.active && !p.ours && (p.reply_pending || (p.repeating && p.reply_match))) return 1;
  return session_xfer_incomplete(s) ? 1 : 0;
}

int rnet_session_state_take_ready(RNetSession *s, uint8_t *op, uint8_t *state_seat, const uint8_t **data,
                                  uint32_t *size) {
  return s ? take_first(s, nullptr, op, state_seat, data, size) : 0;
}

int rnet_session_state_take_ready_from(RNetSession *s, int *sender, uint8_t *op, uint8_t *state_seat,
                                       const uint8_t **data, uint32_t *size) {
  return s ? take_first(s, sender, op, state_seat, data, size) : 0;
}

void rnet_session_state_finish(RNetSession *s, int resync) {
  if (!s) return;
  RNetXferState &x = s->xfer;
  int c = x.take_cursor;
  // The slot may have been released or reused by a newer transfer since the take, so the cursor is
  // trusted only if it still points at a finished blob.
  bool fresh = (c == 8 && x.out.active && x.out.complete) ||
               (c >= 0 && c < kSeats && x.in[c].active && x.in[c].complete);
  if (!fresh) {
    c = -1;
    if (x.out.active && x.out.complete) c = 8;
    for (int k = 0; k < kSeats && c < 0; k++)
      if (x.in[k].active && x.in[k].complete) c = k;
  }
  // If no finished blob is found at all, the call acts as an abort and drops the unfinished
  // transfers in both directions.
  if (c == 8)
    release_out(s);
  else if (c >= 0)
    release_in(s, c);
  else
    release_all(s);
  x.take_cursor = -1;
  finish_tail(s, resync);
}

void rnet_session_state_finish_from(RNetSession *s, int seat, int resync) {
  if (!s) return;
  // Here -1 means everything, and this side's own seat means the outgoing transfer. An observer
  // has no such seat, so for it the number selects an incoming slot.
  if (seat == -1)
    release_all(s);
  else if (!s->observer && seat == s->cfg.local_seat)
    release_out(s);
  else if (seat >= 0 && seat < kSeats)
    release_in(s, seat);
  finish_tail(s, resync);
}

int rnet_session_state_drop_peer(RNetSession *s, int seat) {
  if (!s || seat < 0 || seat >= kSeats) return 0;
  int hit = 0;
  RNetXferOut &o = s->xfer.out;
  if (o.active && ((o.receivers >> seat) & 1u)) {
    o.receivers &= ~(1u << seat);
    hit = 1;
    // The seat that left may have been the one holding the transfer up: with counts of 400 and
    // 1000 out of 1000, removing the first completes it.
    check_out_complete(s);
  }
  RNetProbe &p = s->xfer.probe;
  if (p.active && p.ours && ((p.expected >> seat) & 1u)) {
    // The seat leaves all three masks, so a probe waiting for it alone counts as answered from now
    // on.
    p.expected &= ~(1u << seat);
    p.answered &= ~(1u << seat);
    p.matched &= ~(1u << seat);
    hit = 1;
  }
  return hit;
}

int rnet_session_state_progress(const RNetSession *s, int seat, uint32_t *acked, uint32_t *size) {
  if (!s || seat < 0 || seat >= kSeats) return 0;
  const RNetXferOut &o = s->xfer.out;
  if (!o.active || !((o.receivers >> seat) & 1u)) return 0;
  if (acked) *acked = o.acked[seat];
  if (size) *size = o.size;
  return 1;
}

uint32_t rnet_session_state_pending_receivers(const RNetSession *s) {
  if (!s || !s->xfer.out.active) return 0;
  const RNetXferOut &o = s->xfer.out;
  uint32_t mask = 0;
  for (int k = 0; k < kSeats; k++)
    if ((o.receivers >> k) & 1u && o.acked[k] < o.size) mask |= 1u << k;
  return mask;
}

// Finished blobs keep their bit until they are released.
uint32_t rnet_session_state_inbound_mask(const RNetSession *s) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (int k = 0; k < kSeats; k++)
    if (s->xfer.in[k].active) mask |= 1u << k;
  return mask;
}

int rnet_session_state_probe(RNetSession *s, int op, int state_seat, uint32_t size, uint32_t digest) {
  if (!s || s->observer || s->cfg.local_seat != 0 || s->state != RNET_SESSION_RUNNING) return -1;
  if (op < 0 || op > 6 || op == 5 || state_seat < 0 || state_seat > 255 || size > RNET_STATE_BLOB_MAX) return -1;
  if (session_xfer_any_active(s)) return -1;
  const RNetProbe &old = s->xfer.probe;
  // A question still waiting for answers blocks a new one; an answered probe is simply replaced.
  if (old.active && old.ours && (old.expected & ~old.answered)) return -1;
  uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  clear_probe(s);
  s->xfer.done = RNetProbeDone{};  // the finished record is the last probe's only
  RNetProbe &p = s->xfer.probe;
  p.active = p.ours = 1;
  p.expected = receivers;
  p.op = uint8_t(op);
  p.state_seat = uint8_t(state_seat);
  p.size = size;
  p.digest = digest;
  // A probe with a size holds the match still until it is settled, so that both sides compare the
  // same moment; one of size 0 does not.
  s->transfer_stall = size != 0;
  session_xfer_drive_probe(s);
  return 0;
}

int rnet_session_state_probe_take_reply(RNetSession *s, int *all_match) {
  if (!s) return 0;
  const RNetProbe &p = s->xfer.probe;
  if (!p.active || !p.ours || (p.expected & ~p.answered)) return 0;
  // Unanimous or nothing: with seats 1 and 2 expected and only seat 1 matching, 0b0010 differs
  // from 0b0110 and the result is 0. The probe stays until it is finished.
  if (all_match) *all_match = (p.matched & p.expected) == p.expected;
  return 1;
}

int rnet_session_state_probe_take_reply_from(RNetSession *s, int seat, int *match) {
  if (!s || seat < 0 || seat >= kSeats) return 0;
  const RNetProbe &p = s->xfer.probe;
  if (!p.active || !p.ours || !((p.expected >> seat) & 1u) || !((p.answered >> seat) & 1u)) return 0;
  if (match) *match = int((p.matched >> seat) & 1u);
  return 1;
}

int rnet_session_state_probe_replies(const RNetSession *s, uint32_t *expected, uint32_t *answered, uint32_t *matched) {
  if (!s || !s->xfer.probe.active || !s->xfer.probe.ours) return 0;
  const RNetProbe &p = s->xfer.probe;
  if (expected) *expected = p.expected;
  // Masked so that the caller sees no bits of seats outside the expected set.
  if (answered) *answered = p.answered & p.expected;
  if (matched) *matched = p.matched & p.expected;
  return 1;
}

int rnet_session_state_probe_pending(const RNetSession *s, uint8_t *op, uint8_t *state_seat, uint32_t *size,
                                     uint32_t *digest) {
  if (!s) return 0;
  const RNetProbe &p = s->xfer.probe;
  if (!p.active || p.ours || !p.reply_pending) return 0;
  if (op) *op = p.op;
  if (state_seat) *state_seat = p.state_seat;
  if (size) *size = p.size;
  if (digest) *digest = p.digest;
  return 1;
}

int rnet_session_state_probe_reply(RNetSession *s, int match) {
  if (!s) return -1;
  RNetProbe &p = s->xfer.probe;
  // A second answer to the same probe is refused, because the first has cleared the pending flag.
  if (!p.active || p.ours || !p.reply_pending) return -1;
  send_probe_reply(s, match);
  p.reply_pending = 0;
  p.reply_match = match ? 1 : 0;
  // For ops 1 and 4 a match ends the probe on this side straight away, without waiting for DONE.
  // With size 0 either answer does.
  bool clears = p.op == 1 || p.op == 4;
  if (p.size == 0) {
    if (clears) clear_probe(s);
  } else if (match && clears) {
    clear_probe(s);
  } else {
    // Repeated until DONE or the state ends the probe. A mismatch waits for
    // the state, but its answer may have been to a copy of a probe the host
    // has finished, which sends none: the repeats let the host say so.
    p.repeating = 1;
    p.sent_ms = now_nz(s);
  }
  recompute_stall(s);
  return 0;
}

void rnet_session_state_probe_finish(RNetSession *s) {
  if (!s) return;
  RNetProbe &p = s->xfer.probe;
  // DONE goes out only after a unanimous match. Guests that reported a mismatch are waiting for
  // the state itself, and its BEGIN ends their probe.
  if (p.active && p.ours && p.size != 0 && (p.answered & p.expected) == p.expected && (p.matched & p.expected) == p.expected) {
    RNetProbeDone d{1, p.op, p.state_seat, p.size, p.digest};
    send_probe_done(s, d);
    // Kept so that on_probe_reply can repeat the DONE to a guest that missed it; the next probe
    // erases it.
    s->xfer.done = d;
  }
  clear_probe(s);
  recompute_stall(s);
}

}  // extern "C"
