#include "net/transport/ice_xfer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/os_layer.h"

namespace {

const uint8_t kHead[7] = {'R', 'N', 'E', 'T', 'X', 'F', '1'};
constexpr uint8_t kData = 1, kAck = 2, kFail = 3;
constexpr uint64_t kGoBackMs = 200;
constexpr uint64_t kConnectMs = 25000;
constexpr uint32_t kWindowStep = 8192;
constexpr uint32_t kRepeatsForLoss = 3;
constexpr uint64_t kRelayStallMs = 5000;  // a direct path not up by then is retried over the relay
// The receiver's names of the chunks it holds past its count: a byte count,
// then one bit per chunk from the one after the count's (lowest bit first).
constexpr int kNamesMaxBytes = RNET_XFER_TRACKED / 8;
constexpr uint64_t kNoAnswerMinMs = 250;  // no acknowledgement moving anything for this long (or two round trips) is a loss
constexpr uint32_t kLaterChunksForLoss = 3;  // a chunk with this many later ones held is lost

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void set_failed(RNetIceXfer *x, const char *reason) {
  if (x->failed) return;
  x->failed = 1;
  size_t n = strnlen(reason, sizeof x->failure - 1);
  memcpy(x->failure, reason, n);
  x->failure[n] = 0;
}

void send_fail(RNetIceXfer *x) {
  uint8_t d[9 + 80];
  memcpy(d, kHead, 7);
  d[7] = kFail;
  size_t n = strnlen(x->failure, 80);
  d[8] = uint8_t(n);
  memcpy(d + 9, x->failure, n);
  rnet_ice_agent_send(x->agent, d, int(9 + n));
}

// The acknowledgement of the gap-free count, naming the chunks held past it
// (of the blob being received) when there are any.
void send_ack(RNetIceXfer *x, uint32_t id, uint64_t got) {
  uint8_t d[21 + kNamesMaxBytes];
  memcpy(d, kHead, 7);
  d[7] = kAck;
  put32(d + 8, id);
  put64(d + 12, got);
  int len = 20;
  if (x->recv_active && x->recv_id == id && x->recv_map && got < x->recv_total) {
    const uint64_t chunks = (x->recv_total + RNET_XFER_CHUNK - 1) / RNET_XFER_CHUNK;
    const uint64_t first = got / RNET_XFER_CHUNK + 1;
    uint8_t names[kNamesMaxBytes] = {};
    int used = 0;
    for (uint64_t k = first; k < chunks && k < first + RNET_XFER_TRACKED; k++) {
      if (!((x->recv_map[k >> 3] >> (k & 7)) & 1u)) continue;
      const uint64_t bit = k - first;
      names[bit >> 3] |= uint8_t(1u << (bit & 7));
      used = int(bit >> 3) + 1;
    }
    if (used) {
      d[20] = uint8_t(used);
      memcpy(d + 21, names, size_t(used));
      len = 21 + used;
    }
  }
  rnet_ice_agent_send(x->agent, d, len);
}

// The chunk index of an offset, and its slot in the sender's tracking.
uint64_t chunk_index(uint64_t offset) { return offset / RNET_XFER_CHUNK; }
uint32_t slot_of(uint64_t chunk) { return uint32_t(chunk % RNET_XFER_TRACKED); }

// Sends the chunk at offset (the cursor's, unless a lost one is sent again),
// noting the send in the chunk's slot.
void send_chunk_at(RNetIceXfer *x, RNetIceXferSend &e, uint64_t offset, uint64_t now) {
  uint64_t left = e.length - offset;
  uint16_t n = uint16_t(left < RNET_XFER_CHUNK ? left : RNET_XFER_CHUNK);
  const uint32_t slot = slot_of(chunk_index(offset));
  if (offset >= e.sent_end) {
    e.chunk_sends[slot] = 1;
    e.chunk_held[slot] = 0;
    e.sent_end = offset + n;
  } else if (e.chunk_sends[slot] < 255) {
    e.chunk_sends[slot]++;
  }
  e.chunk_sent_ms[slot] = now ? now : 1;
  uint8_t d[30 + RNET_XFER_CHUNK];
  memcpy(d, kHead, 7);
  d[7] = kData;
  put32(d + 8, e.id);
  put64(d + 12, e.length);
  put64(d + 20, offset);
  d[28] = uint8_t(n);
  d[29] = uint8_t(n >> 8);
  if (n) memcpy(d + 30, e.data + offset, n);
  rnet_ice_agent_send(x->agent, d, 30 + n);
  e.last_send_ms = now;
  e.sent_once = 1;
}

void send_chunk(RNetIceXfer *x, RNetIceXferSend &e, uint64_t now) {
  uint64_t left = e.length - e.cursor;
  send_chunk_at(x, e, e.cursor, now);
  e.cursor += left < RNET_XFER_CHUNK ? left : RNET_XFER_CHUNK;
}

void drop_receive(RNetIceXfer *x) {
  free(x->recv_data);
  x->recv_data = nullptr;
  free(x->recv_map);
  x->recv_map = nullptr;
  x->recv_total = x->recv_got = 0;
  x->recv_id = 0;
  x->recv_active = 0;
}

void pop_send(RNetIceXfer *x) {
  free(x->queue[0].data);
  memmove(&x->queue[0], &x->queue[1], sizeof x->queue[0] * (RNET_XFER_QUEUE - 1));
  memset(&x->queue[RNET_XFER_QUEUE - 1], 0, sizeof x->queue[0]);
  x->queue_count--;
}

void on_data(RNetIceXfer *x, uint32_t id, uint64_t total, uint64_t offset, const uint8_t *bytes, uint16_t n) {
  if (total > RNET_XFER_MAX_BLOB) {  // also every negative length, read as signed
    set_failed(x, "package too large");
    send_fail(x);  // the sender would otherwise resend into a silent peer
    drop_receive(x);
    return;
  }
  if (x->done_id != 0 && id == x->done_id && !(x->recv_active && x->recv_id == id)) {
    send_ack(x, id, x->done_length);  // our final ACK was lost: the sender may let the blob go
    return;
  }
  if (!x->recv_active || x->recv_id != id) {
    drop_receive(x);
    if (total) {
      const uint64_t chunks = (total + RNET_XFER_CHUNK - 1) / RNET_XFER_CHUNK;
      x->recv_data = static_cast<uint8_t *>(malloc(size_t(total)));
      x->recv_map = static_cast<uint8_t *>(calloc(size_t((chunks + 7) / 8), 1));
      if (!x->recv_data || !x->recv_map) {
        drop_receive(x);
        set_failed(x, "out of memory");
        return;
      }
    }
    x->recv_total = total;
    x->recv_id = id;
    x->recv_active = 1;
  }
  if (offset < x->recv_got) {  // already held
    send_ack(x, id, x->recv_got);
    return;
  }
  if (offset > x->recv_total || n > x->recv_total - offset) {
    set_failed(x, "chunk overrun");
    drop_receive(x);
    return;
  }
  // A chunk ahead of a gap is kept when it sits where the sender cuts them
  // (every chunk but the last is whole), so the gap's resend completes the run.
  const uint64_t index = offset / RNET_XFER_CHUNK;
  const bool whole = offset % RNET_XFER_CHUNK == 0 &&
                     n == (x->recv_total - offset < RNET_XFER_CHUNK ? x->recv_total - offset : RNET_XFER_CHUNK);
  if (offset != x->recv_got && !whole) {
    send_ack(x, id, x->recv_got);
    return;
  }
  if (n) memcpy(x->recv_data + offset, bytes, n);
  if (whole && x->recv_map) x->recv_map[index >> 3] |= uint8_t(1u << (index & 7));
  if (offset == x->recv_got) x->recv_got += n;
  // Over every whole chunk already held past the count.
  while (x->recv_map && x->recv_got < x->recv_total && x->recv_got % RNET_XFER_CHUNK == 0) {
    const uint64_t i = x->recv_got / RNET_XFER_CHUNK;
    if (!((x->recv_map[i >> 3] >> (i & 7)) & 1u)) break;
    const uint64_t left = x->recv_total - x->recv_got;
    x->recv_got += left < RNET_XFER_CHUNK ? left : RNET_XFER_CHUNK;
  }
  send_ack(x, id, x->recv_got);
  if (x->recv_got >= x->recv_total) {
    if (x->completed_count < RNET_XFER_COMPLETED) {
      x->completed[x->completed_count++] = RNetIceXferBlob{x->recv_data, x->recv_total};
      x->recv_data = nullptr;
    }
    x->done_id = id;
    x->done_length = x->recv_total;
    drop_receive(x);
  }
}

void halve_window(RNetIceXferSend &e) {
  e.window = (e.window > 2 * RNET_XFER_WINDOW ? e.window : 2 * RNET_XFER_WINDOW) / 2;
}

// Clears the slot of a chunk the count passed, for the chunk after it that takes the slot.
void clear_slot(RNetIceXferSend &e, uint32_t slot) {
  e.chunk_held[slot] = e.chunk_sends[slot] = 0;
  e.chunk_sent_ms[slot] = 0;
}

// A chunk's answer came: its round trip when it was sent once.
void note_round_trip(RNetIceXferSend &e, uint32_t slot, uint64_t now) {
  if (e.chunk_sends[slot] != 1 || e.chunk_sent_ms[slot] == 0 || now < e.chunk_sent_ms[slot]) return;
  const uint64_t sample = now - e.chunk_sent_ms[slot];
  const uint64_t rtt = e.rtt_ms ? (7 * uint64_t(e.rtt_ms) + sample) / 8 : sample;
  e.rtt_ms = uint32_t(rtt ? rtt : 1);
}

// An acknowledgement that names the chunks held past the count: the count
// and the names are taken, the window grows by a chunk for each chunk newly
// held, and the slots the count passed are cleared for the chunks after them.
void on_named_ack(RNetIceXferSend &e, uint64_t got, const uint8_t *names, int names_len, uint64_t now) {
  uint64_t delivered = 0;
  if (got > e.acked) {
    for (uint64_t k = chunk_index(e.acked); k < chunk_index(got) + (got % RNET_XFER_CHUNK ? 1 : 0); k++) {
      const uint32_t slot = slot_of(k);
      if (!e.chunk_held[slot]) {
        delivered++;
        note_round_trip(e, slot, now);
      }
      clear_slot(e, slot);
    }
    e.acked = got;
  }
  const uint64_t first = chunk_index(got) + 1;
  for (int b = 0; b < names_len * 8; b++) {
    if (!((names[b >> 3] >> (b & 7)) & 1u)) continue;
    const uint64_t k = first + uint64_t(b);
    if (k * RNET_XFER_CHUNK >= e.sent_end) break;  // never sent: a confused receiver
    const uint32_t slot = slot_of(k);
    if (!e.chunk_held[slot]) {
      e.chunk_held[slot] = 1;
      delivered++;
      note_round_trip(e, slot, now);
    }
    if (k + 1 > e.held_end) e.held_end = k + 1;
  }
  if (!delivered) return;
  e.progress_ms = now;
  const uint64_t grown = uint64_t(e.window) + delivered * RNET_XFER_CHUNK;
  e.window = uint32_t(grown < RNET_XFER_WINDOW_MAX ? grown : RNET_XFER_WINDOW_MAX);
}

void on_ack(RNetIceXfer *x, uint32_t id, uint64_t got, const uint8_t *names, int names_len, uint64_t now) {
  if (x->queue_count == 0) return;
  RNetIceXferSend &e = x->queue[0];
  if (e.id != id || got > e.length || got < e.acked) return;
  // The names: a byte count of 1..32, then that many bytes (anything else names nothing).
  const bool named = names_len >= 2 && names[0] >= 1 && names[0] <= kNamesMaxBytes && names_len >= 1 + names[0];
  if (named && !e.names_held) {
    e.names_held = 1;
    e.cursor = e.cursor > e.sent_end ? e.cursor : e.sent_end;  // every chunk sent is tracked in its slot
    e.progress_ms = now;
  }
  if (e.names_held) {
    on_named_ack(e, got, named ? names + 1 : nullptr, named ? names[0] : 0, now);
    if (e.cursor < got) e.cursor = got;
    if (e.acked >= e.length && (e.length > 0 || e.sent_once)) pop_send(x);
    return;
  }
  if (got == e.acked) {
    // The receiver holds chunks past a gap: the chunk at the count was lost.
    // It alone goes again (the receiver keeps what came after it), and the
    // window halves, once per loss: not again before the count passes what
    // was in flight when it was seen.
    if (e.cursor > e.acked && ++e.repeats == kRepeatsForLoss && e.acked >= e.recover_to) {
      e.recover_to = e.cursor;
      halve_window(e);
      send_chunk_at(x, e, e.acked, now);
    }
  } else {
    if (got % RNET_XFER_CHUNK == 0 && got > 0) note_round_trip(e, slot_of(chunk_index(got) - 1), now);
    for (uint64_t k = chunk_index(e.acked); k < chunk_index(got); k++) clear_slot(e, slot_of(k));
    e.acked = got;
    e.repeats = 0;
    // Inside a recovery, a count that stops short of its end is the next gap.
    if (got < e.recover_to && got < e.cursor) send_chunk_at(x, e, got, now);
    e.window = e.window + kWindowStep < RNET_XFER_WINDOW_MAX ? e.window + kWindowStep : RNET_XFER_WINDOW_MAX;
  }
  if (e.cursor < got) e.cursor = got;
  if (e.acked >= e.length && (e.length > 0 || e.sent_once)) pop_send(x);
}

void on_datagram(RNetIceXfer *x, const uint8_t *d, int len, uint64_t now) {
  if (len < 8 || memcmp(d, kHead, 7) != 0) return;
  if (d[7] == kFail) {
    char reason[81] = "";
    if (len > 8) {
      size_t n = d[8] > 80 ? 80 : d[8];
      if (size_t(len) >= 9 + n) {
        memcpy(reason, d + 9, n);
        reason[n] = 0;
      }
    }
    set_failed(x, reason[0] ? reason : "peer failed");
  } else if (d[7] == kAck) {
    if (len >= 20) on_ack(x, get32(d + 8), get64(d + 12), d + 20, len - 20, now);
  } else if (d[7] == kData) {
    if (len <= 29) return;
    uint16_t n = uint16_t(d[28] | (d[29] << 8));
    if (30 + int(n) > len || n > RNET_XFER_CHUNK) return;
    on_data(x, get32(d + 8), get64(d + 12), get64(d + 20), d + 30, n);
  }
}

// The sender toward a receiver that names what it holds: every hole it knows
// of is repaired, at most once a round trip, before new chunks go.
void send_repairing(RNetIceXfer *x, RNetIceXferSend &e, uint64_t now) {
  const uint64_t rtt = e.rtt_ms ? e.rtt_ms : kGoBackMs;
  const uint64_t no_answer = 2 * rtt > kNoAnswerMinMs ? 2 * rtt : kNoAnswerMinMs;
  const uint64_t first = chunk_index(e.acked), end = chunk_index(e.sent_end + RNET_XFER_CHUNK - 1);
  if (e.sent_end > e.acked && now - e.progress_ms >= no_answer) {
    // Nothing came back for a while: everything not held goes again.
    for (uint64_t k = first; k < end; k++)
      if (!e.chunk_held[slot_of(k)]) e.chunk_sent_ms[slot_of(k)] = 0;
    halve_window(e);
    e.recover_to = e.sent_end;
    e.progress_ms = now;
  }
  int budget = RNET_XFER_BURST;
  for (uint64_t k = first; k < end && budget > 0; k++) {
    const uint32_t slot = slot_of(k);
    if (e.chunk_held[slot]) continue;
    const uint64_t sent = e.chunk_sent_ms[slot];
    const uint64_t age = sent && now >= sent ? now - sent : UINT64_MAX;
    // Sent once and passed by three that arrived: lost. A repair waits a
    // round trip and a half for its answer, as a chunk with none after it does.
    const bool passed = e.chunk_sends[slot] == 1 && e.held_end >= k + 1 + kLaterChunksForLoss && age >= rtt;
    if (sent != 0 && !passed && age < rtt + rtt / 2) continue;
    // A loss takes a quarter off the window, once per recovery.
    if (e.acked >= e.recover_to) {
      const uint32_t reduced = e.window - e.window / 4;
      e.window = reduced > RNET_XFER_WINDOW ? reduced : RNET_XFER_WINDOW;
      e.recover_to = e.sent_end;
    }
    send_chunk_at(x, e, k * RNET_XFER_CHUNK, now);
    budget--;
  }
  while (budget > 0 && e.cursor < e.length && e.cursor < e.acked + e.window &&
         chunk_index(e.cursor) < first + RNET_XFER_TRACKED) {
    send_chunk(x, e, now);
    budget--;
  }
}

void send_window(RNetIceXfer *x, uint64_t now) {
  if (x->failed || x->queue_count == 0) return;
  RNetIceXferSend &e = x->queue[0];
  if (e.length == 0) {
    // One empty chunk, repeated after the go-back time until it is acknowledged.
    if (!e.sent_once || now - e.last_send_ms >= kGoBackMs) send_chunk(x, e, now);
    return;
  }
  if (e.acked >= e.length) return;
  if (e.window == 0) e.window = RNET_XFER_WINDOW_START;
  if (e.names_held) return send_repairing(x, e, now);
  // Chunks out and nothing sent for the go-back time (the window is full and
  // no acknowledgement opened it): a loss, even inside a recovery.
  if (e.cursor > e.acked && now - e.last_send_ms >= kGoBackMs) {
    e.recover_to = e.cursor;
    e.cursor = e.acked;
    halve_window(e);
  }
  for (int sent = 0; sent < RNET_XFER_BURST && e.cursor < e.length && e.cursor < e.acked + e.window; sent++)
    send_chunk(x, e, now);
}

// The one restart into relay-only, when the direct path failed or has not
// come up: only with a TURN server whose allocation did not fail.
bool relay_restart(RNetIceXfer *x, uint32_t state, uint64_t now) {
  if (x->relay_restarted || rnet_ice_relay_fallback_off() || !rnet_ice_agent_has_turn(x->agent) ||
      rnet_ice_agent_is_force_relay(x->agent) || rnet_ice_agent_relay_status(x->agent) != RNET_ICE_RELAY_ALLOCATED ||
      rnet_ice_agent_peer_relay(x->agent) == RNET_ICE_PEER_RELAY_NONE)
    return false;
  if (state != RNET_ICE_FAILED && now - x->open_ms < kRelayStallMs) return false;
  x->relay_restarted = 1;
  if (rnet_ice_agent_restart_force_relay(x->agent) != 0) return false;
  fprintf(stderr, "rnet_xfer: %s — trying again over the TURN relay\n",
          state == RNET_ICE_FAILED ? "ICE failed" : "no direct path yet");
  x->open_ms = now;
  return true;
}

}  // namespace

extern "C" {

int rnet_ice_xfer_open(RNetIceXfer **xfer, const RNetIceConfig *config, RNetIceEmitFn emit, void *user) {
  if (!xfer) return -1;
  *xfer = nullptr;
  if (!config) return -1;
  auto *x = static_cast<RNetIceXfer *>(calloc(1, sizeof(RNetIceXfer)));
  if (!x) return -1;
  x->emit = emit;
  x->user = user;
  x->agent = rnet_ice_agent_create(config, emit, user);
  if (!x->agent || rnet_ice_agent_start_gathering(x->agent) != 0) {
    rnet_ice_agent_destroy(x->agent);
    free(x);
    return -1;
  }
  x->open_ms = rnet_os_monotonic_ms();
  x->next_id = 1;
  *xfer = x;
  return 0;
}

void rnet_ice_xfer_close(RNetIceXfer **xfer) {
  if (!xfer || !*xfer) return;
  RNetIceXfer *x = *xfer;
  rnet_ice_agent_destroy(x->agent);
  for (uint32_t i = 0; i < x->queue_count; i++) free(x->queue[i].data);
  for (uint32_t i = 0; i < x->completed_count; i++) free(x->completed[i].data);
  free(x->recv_data);
  free(x);
  *xfer = nullptr;
}

void rnet_ice_xfer_push_signal(RNetIceXfer *xfer, const RNetIceSignal *signal) {
  if (xfer && signal) rnet_ice_agent_push_signal(xfer->agent, signal);
}

void rnet_ice_xfer_pump(RNetIceXfer *x) {
  if (!x || !x->agent || x->failed) return;
  rnet_ice_agent_poll(x->agent);
  uint32_t state = rnet_ice_agent_state(x->agent);
  uint64_t now = rnet_os_monotonic_ms();
  if (state != RNET_ICE_CONNECTED && state != RNET_ICE_COMPLETED && relay_restart(x, state, now)) return;
  if (state == RNET_ICE_FAILED) {
    RNetIceAgent *a = x->agent;
    set_failed(x, rnet_ice_no_path_reason(rnet_ice_agent_has_turn(a), rnet_ice_agent_relay_status(a),
                                          rnet_ice_agent_peer_relay(a),
                                          rnet_ice_agent_is_force_relay(a) || x->relay_restarted,
                                          rnet_ice_relay_fallback_off()));
    return;
  }
  if (state != RNET_ICE_CONNECTED && state != RNET_ICE_COMPLETED) {
    if (now - x->open_ms >= kConnectMs) set_failed(x, "ICE connect timed out");
    return;
  }
  uint8_t buf[2048];
  int len = 0;
  while (!x->failed && rnet_ice_agent_recv(x->agent, buf, sizeof buf, &len) == 0) on_datagram(x, buf, len, now);
  send_window(x, now);
}

uint32_t rnet_ice_xfer_state(const RNetIceXfer *x) { return x && x->agent ? rnet_ice_agent_state(x->agent) : 0; }

void rnet_ice_xfer_path(const RNetIceXfer *x, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (x && x->agent) rnet_ice_agent_selected_info(x->agent, out, size, nullptr, 0, nullptr, 0);
  if (!out[0]) {
    strncpy(out, "unknown", size - 1);
    out[size - 1] = 0;
  }
}

int rnet_ice_xfer_queue_blob(RNetIceXfer *x, void *data, int64_t length) {
  if (!data && length != 0) return -1;
  if (!x || x->failed || x->queue_count >= RNET_XFER_QUEUE || length < 0 ||
      uint64_t(length) > RNET_XFER_MAX_BLOB) {
    free(data);
    return -1;
  }
  RNetIceXferSend &e = x->queue[x->queue_count++];
  memset(&e, 0, sizeof e);
  e.data = static_cast<uint8_t *>(data);
  e.length = uint64_t(length);
  e.id = x->next_id++;
  if (x->next_id == 0) x->next_id = 1;
  return 0;
}

int rnet_ice_xfer_send_idle(const RNetIceXfer *x) { return !x || x->queue_count == 0; }

int rnet_ice_xfer_take_blob(RNetIceXfer *x, uint8_t **data, uint64_t *length) {
  if (!x || !data || !length || x->completed_count == 0) return 0;
  *data = x->completed[0].data;
  *length = x->completed[0].length;
  memmove(&x->completed[0], &x->completed[1], sizeof x->completed[0] * (RNET_XFER_COMPLETED - 1));
  x->completed[RNET_XFER_COMPLETED - 1] = RNetIceXferBlob{nullptr, 0};
  x->completed_count--;
  return 1;
}

int rnet_ice_xfer_progress(const RNetIceXfer *x) {
  if (!x) return -1;
  if (x->failed) return -2;
  if (x->recv_active && x->recv_total > 0) return int(x->recv_got * 100 / x->recv_total);
  if (x->queue_count == 0) return x->completed_count > 0 ? 0 : -1;
  const RNetIceXferSend &e = x->queue[0];
  return e.length ? int(e.acked * 100 / e.length) : 0;
}

int rnet_ice_xfer_failed(const RNetIceXfer *x, char *out, size_t size) {
  if (!x || !x->failed) return 0;
  if (out && size) {
    size_t n = strnlen(x->failure, size - 1);
    memcpy(out, x->failure, n);
    out[n] = 0;
  }
  return 1;
}

void rnet_ice_xfer_fail(RNetIceXfer *x, const char *reason) {
  if (!x) return;
  set_failed(x, reason && reason[0] ? reason : "transfer failed");
  if (x->agent) send_fail(x);
}

}  // extern "C"
