// Datagrams from a hostile peer reach a running pair of sessions (host and
// guest, linked by in-memory stand-in agents): transfers, probes, the
// rollback-control inboxes and mod sets must refuse or take them without a
// fault, whatever their offsets, sizes, seats and ids.
//
// Input: records of [u8 action][u16 length][length bytes]. Action bit 0 picks
// the session that hears the record, bit 1 whether the clock moves 37 ms after
// it, bits 2..4 an application call (start a transfer, probe, answer, take,
// release). The bytes get the magic, the session id and a fresh trailer so
// that most of them pass the decoder and reach the session.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "net/transport/ice_agent_seam.h"
#include "net/transport/os_layer.h"
#include "net/transport/session.h"
#include "net/transport/wire_protocol.h"

namespace {

constexpr uint32_t kSid = 0xF022;

// One end of the in-memory link. Sending appends to the peer's inbox and receiving takes from
// one's own; with no peer set, sends fail.
struct Agent {
  Agent *peer = nullptr;
  std::deque<std::vector<uint8_t>> inbox;
};
Agent *ag(RNetIceAgent *a) { return reinterpret_cast<Agent *>(a); }
std::vector<Agent *> g_made;

// Agents are kept in creation order, and the fuzz loop relies on that: index 0 must belong to seat
// 0 and index 1 to seat 1.
RNetIceAgent *a_create(const RNetIceConfig *, RNetIceEmitFn, void *) {
  g_made.push_back(new Agent);
  return reinterpret_cast<RNetIceAgent *>(g_made.back());
}
// Peers pointing here are cleared before the delete, because the surviving session may still send
// while it is torn down. The slot is nulled, not erased, so the other agent keeps its index.
void a_destroy(RNetIceAgent *a) {
  for (auto *p : g_made)
    if (p && p->peer == ag(a)) p->peer = nullptr;
  for (auto &p : g_made)
    if (p == ag(a)) p = nullptr;
  delete ag(a);
}
int a_zero(RNetIceAgent *) { return 0; }
void a_poll(RNetIceAgent *) {}
void a_push(RNetIceAgent *, const RNetIceSignal *) {}
// A full inbox refuses the datagram, so two sessions answering each other can't grow memory
// without bound.
int a_send(RNetIceAgent *a, const uint8_t *d, int n) {
  Agent *f = ag(a);
  if (!f->peer || f->peer->inbox.size() > 4096) return -1;
  f->peer->inbox.emplace_back(d, d + n);
  return n;
}
// Returns -1 when nothing waits. A datagram longer than the buffer is cut to fit and its remainder
// dropped.
int a_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  Agent *f = ag(a);
  if (f->inbox.empty()) return -1;
  auto &d = f->inbox.front();
  int n = int(d.size()) < size ? int(d.size()) : size;
  memcpy(buf, d.data(), size_t(n));
  *out = n;
  f->inbox.pop_front();
  return 0;
}
// Reports a completed connection from the start, so no signalling is needed before data flows.
uint32_t a_state(RNetIceAgent *) { return RNET_ICE_COMPLETED; }
void a_info(RNetIceAgent *, char *p, size_t ps, char *l, size_t ls, char *r, size_t rs) {
  if (ps) p[0] = 0;
  if (ls) l[0] = 0;
  if (rs) r[0] = 0;
}
void a_emit(RNetIceAgent *, RNetIceEmitFn, void *) {}
void a_freeze(RNetIceAgent *) {}
uint32_t a_drops(RNetIceAgent *) { return 0; }
const RNetIceOps kOps = {a_create, a_destroy, a_zero, a_poll,   a_push, a_send, a_recv, a_state, a_info,
                         a_emit,   a_freeze,  a_drops, a_zero, a_zero, a_zero, a_zero, a_zero, nullptr, nullptr};

// The clock moves only when the fuzz loop moves it, so timeouts depend on the input and not on
// real time.
uint64_t g_now = 1000;
uint64_t now_fn(void *) { return g_now; }
void sample(uint32_t, RNetInputSample *out, void *) { out->length = 1; }
void publish(uint32_t, const RNetInputSample *, uint32_t, void *) {}

RNetSession *make(int seat) {
  RNetSessionConfig c{};
  c.seat_count = 2;
  c.local_seat = uint8_t(seat);
  c.input_delay = 2;
  c.resend_window = 3;
  c.session_id = kSid;
  c.magic = RNET_PROTO_MAGIC;
  RNetSessionCallbacks cb{sample, publish, now_fn, nullptr, nullptr};
  RNetSession *s = rnet_session_create(&c, &cb);
  RNetIceConfig ice{};
  rnet_session_start_ice(s, &ice);
  return s;
}

// The first record byte sets the blob size: 2 gives 2 * 80 + 1 = 161 bytes, and 255 gives 20401,
// exactly the static buffer. Calls 0 and 7 do nothing.
void app_call(RNetSession *s, int call, const uint8_t *d, uint16_t n) {
  static uint8_t blob[255 * 80 + 1];
  uint32_t size = n ? uint32_t(d[0]) * 80 + 1 : 1;
  switch (call) {
    case 1:
      rnet_session_state_begin(s, rnet_session_local_slot(s) ? 5 : (n > 1 ? d[1] % 7 : 0), 0, blob, size);
      break;
    case 2:
      rnet_session_state_probe(s, n > 1 ? d[1] % 7 : 6, 0, size, 7);
      break;
    case 3:
      rnet_session_state_probe_reply(s, n > 1 ? d[1] & 1 : 1);
      break;
    case 4: {
      const uint8_t *data;
      uint32_t got = 0;
      // Reading the last byte proves the reported length lies within readable memory; changing
      // blob keeps the read from being optimized away.
      if (rnet_session_state_take_ready(s, nullptr, nullptr, &data, &got) && got && data[got - 1] == 0xA5)
        blob[0] ^= 1;  // reads the whole blob's end
      rnet_session_state_finish(s, n > 1 ? d[1] & 1 : 0);
      break;
    }
    case 5:
      rnet_session_state_drop_peer(s, n ? d[0] % 9 : 1);
      rnet_session_state_probe_finish(s);
      break;
    case 6: {
      uint8_t rows[24 * 16];
      int count = 0;
      char text[64];
      uint8_t st;
      while (rnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, rows, &count)) {
      }
      while (rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      }
      rnet_session_take_modset(s, text, sizeof text);
      rnet_session_take_modset_ack(s, &st, text, sizeof text);
      // Covers -1 to 8, so slots beyond the two seats are tried too: a byte of 10 gives -1, 19
      // gives 8.
      rnet_session_set_rb_peer_slot(s, n ? int(d[0] % 10) - 1 : -1);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  rnet_ice_ops_install(&kOps);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  g_now = 1000;
  // Drops the null slots left by the previous input, so the new agents land at 0 and 1 again.
  g_made.clear();
  RNetSession *s[2] = {make(0), make(1)};
  if (g_made.size() == 2 && g_made[0] && g_made[1]) {
    g_made[0]->peer = g_made[1];
    g_made[1]->peer = g_made[0];
  }
  // Lets the sessions exchange their opening traffic over 60 ms of fake time before any input
  // bytes arrive.
  for (int i = 0; i < 6; i++) {
    rnet_session_pump(s[0]);
    rnet_session_pump(s[1]);
    g_now += 10;
  }
  size_t p = 0;
  uint8_t buf[RNET_DATAGRAM_MAX];
  while (p + 3 <= size) {
    uint8_t action = data[p];
    // Little-endian length: bytes 10 01 (hex) mean 0x0110, or 272. A length running past the input
    // is cut to what remains, so p never passes size.
    uint16_t n = uint16_t(data[p + 1] | data[p + 2] << 8);
    p += 3;
    if (n > size - p) n = uint16_t(size - p);
    const uint8_t *rec = data + p;
    p += n;
    RNetSession *to = s[action & 1];
    Agent *inbox = g_made.size() == 2 ? g_made[action & 1] : nullptr;
    // The lower bound leaves room for the stamped fields and the upper one keeps the copy inside
    // buf. Records outside it are not delivered but still drive the application call.
    if (n >= RNET_PROTO_MIN_DATAGRAM && n <= RNET_DATAGRAM_MAX && inbox) {
      memcpy(buf, rec, n);
      uint32_t magic = RNET_PROTO_MAGIC, sid = kSid;
      for (int i = 0; i < 4; i++) buf[i] = uint8_t(magic >> (8 * i));
      for (int i = 0; i < 4; i++) buf[6 + i] = uint8_t(sid >> (8 * i));
      // Computed last, since it covers the magic and session id just written; only the four
      // trailer bytes are left out.
      uint32_t sum = rnet_proto_checksum(buf, size_t(n) - 4);
      for (int i = 0; i < 4; i++) buf[n - 4 + i] = uint8_t(sum >> (8 * i));
      // Goes straight into the hearing session's own inbox, as if its peer had sent it.
      inbox->inbox.emplace_back(buf, buf + n);
    }
    // Runs before the pump, so the datagram meets the state this call has just set up. Action 0x0D
    // picks the guest and call 3, with no clock step.
    app_call(to, (action >> 2) & 7, rec, n);
    rnet_session_pump(to);
    rnet_session_pump(s[(action & 1) ^ 1]);
    if (action & 2) g_now += 37;
  }
  rnet_session_destroy(s[0]);
  rnet_session_destroy(s[1]);
  return 0;
}
