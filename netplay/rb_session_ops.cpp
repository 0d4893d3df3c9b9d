/*
 * Adapts the peer session's functions to the table of calls the rollback engine makes. Each entry
 * casts the engine's opaque pointer back to the session and forwards the call, and the named
 * senders and takers also translate between the engine's message structs and the session's
 * separate arguments. Those senders answer -1 to a message they cannot pack, and those takers
 * write the caller's struct only after the session's take succeeds. The code holds no state of its
 * own.
 */
#include "netplay/rb_session_ops.h"

#include <cstring>

#include "net/transport/session.h"

namespace {

RNetSession *S(void *p) { return static_cast<RNetSession *>(p); }

int SendSync(void *p, const RNetRbSync *m) {
  if (!m) return -1;
  // The slot travels as one byte in which 0xFF means none, so 0 to 254 pass unchanged and anything
  // else, such as -1 or 300, is sent as 0xFF.
  const uint8_t slot = m->slot < 0 || m->slot > 254 ? 0xFF : uint8_t(m->slot);
  return rnet_session_send_rb_sync(S(p), m->epoch, m->tick, m->load, m->target, slot, m->sub_kind, m->flags);
}

int TakeSync(void *p, RNetRbSync *out) {
  uint32_t w[4];
  uint8_t arg = 0, sub = 0, flag = 0;
  if (!rnet_session_take_rb_sync(S(p), &w[0], &w[1], &w[2], &w[3], &arg, &sub, &flag)) return 0;
  *out = RNetRbSync{};
  out->epoch = w[0];
  out->tick = w[1];
  out->load = w[2];
  out->target = w[3];
  // Undoes the packing in SendSync: 0xFF comes back as -1, and 3 comes back as 3.
  out->slot = arg == 0xFF ? -1 : int32_t(arg);
  out->sub_kind = sub;
  out->flags = flag;
  return 1;
}

int SendSeal(void *p, const RNetRbSealChunk *c) {
  // The check comes before the seat is narrowed to a byte, where 256 would turn into 0 and -1 into
  // 255.
  if (!c || c->seat < 0 || c->seat > 7) return -1;
  // Rows past the chunk's capacity are left out of the send.
  const uint32_t n = c->count < kRbSealChunkRows ? c->count : kRbSealChunkRows;
  return rnet_session_send_rb_seal_rows(S(p), c->epoch, c->load, c->target, uint8_t(c->seat), c->first,
                                        reinterpret_cast<const uint8_t *>(c->rows), int(n));
}

int TakeSeal(void *p, RNetRbSealChunk *out) {
  uint8_t rows[kRbSealChunkRows * 16];
  uint8_t owner = 0;
  int count = 0;
  RNetRbSealChunk c{};
  if (!rnet_session_take_rb_seal_rows(S(p), &c.epoch, &c.load, &c.target, &owner, &c.first, rows, &count)) return 0;
  // The count is forced into 0 to kRbSealChunkRows before it sizes the copy; a negative one
  // converted to size_t would become huge.
  if (count < 0) count = 0;
  if (count > int(kRbSealChunkRows)) count = int(kRbSealChunkRows);
  c.seat = owner;
  c.count = uint32_t(count);
  // A row is taken as 16 bytes laid out like the engine's own struct, so changing that struct's
  // size or field order breaks sending and taking alike.
  std::memcpy(c.rows, rows, size_t(count) * 16);
  // The session numbers the rows by their index in the span; the engine's rows carry ticks.
  for (int i = 0; i < count; i++) c.rows[i].tick = c.load + c.first + uint32_t(i);
  *out = c;
  return 1;
}

int SendBaseline(void *p, const RNetRbBaselineMsg *m) {
  if (!m) return -1;
  return rnet_session_send_rb_baseline(S(p), m->epoch, m->load, m->digest[0], m->digest[1], m->digest[2],
                                       m->digest[3]);
}

int TakeBaseline(void *p, RNetRbBaselineMsg *out) {
  // Received into a local first, so a failed take leaves the caller's struct as it was.
  RNetRbBaselineMsg m{};
  if (!rnet_session_take_rb_baseline(S(p), &m.epoch, &m.load, &m.digest[0], &m.digest[1], &m.digest[2],
                                     &m.digest[3]))
    return 0;
  *out = m;
  return 1;
}

int SendPost(void *p, const RNetRbPostMsg *m) {
  if (!m) return -1;
  // The session's call has two more values than the engine's message: they are sent as 0 here, and
  // TakePost passes null for them.
  return rnet_session_send_rb_post(S(p), m->epoch, m->target, m->digest, 0, 0);
}

int TakePost(void *p, RNetRbPostMsg *out) {
  RNetRbPostMsg m{};
  if (!rnet_session_take_rb_post(S(p), &m.epoch, &m.target, &m.digest, nullptr, nullptr)) return 0;
  *out = m;
  return 1;
}

}  // namespace

extern "C" {

RNetRbSessionOps snes_netplay_rb_session_ops(void) {
  RNetRbSessionOps o{};
  o.committed_delay = [](void *p) { return rnet_session_committed_delay(S(p)); };
  o.request_delay_change = [](void *p, int d) { return rnet_session_request_delay_change(S(p), d); };
  o.get_stats = [](void *p, RNetRbSessionStats *out) { rnet_session_get_rb_stats(S(p), out); };
  o.remote_arrival_age_ms = [](void *p, int seat, uint32_t wire) {
    const int64_t age = rnet_session_remote_arrival_age_ms(S(p), seat, wire);
    // 0xFFFFFFFF stands for no usable age, so negative and oversized ages both become it; the
    // greatest real age that passes is 0xFFFFFFFE.
    return age < 0 || age > 0xFFFFFFFE ? 0xFFFFFFFFu : uint32_t(age);
  };
  o.remote_input_present = [](void *p, int seat, uint32_t wire) {
    RNetInputSample s{};
    // A sample that is found but not marked valid counts as absent.
    return rnet_session_peek_remote_input(S(p), seat, wire, &s) && s.valid ? 1 : 0;
  };
  o.is_running = [](void *p) { return rnet_session_is_running(S(p)); };
  o.peer_disconnected = [](void *p, uint32_t t) { return rnet_session_peer_disconnected(S(p), t); };
  o.set_rb_peer_slot = [](void *p, int seat) { rnet_session_set_rb_peer_slot(S(p), seat); };
  o.remote_tip = [](void *p, int seat, uint32_t *out) { return rnet_session_remote_tip(S(p), seat, out); };
  o.seat_rtt_ms = [](void *p, int seat) { return rnet_session_seat_rtt_ms(S(p), seat); };
  o.prepare_local_tip = [](void *p, uint32_t sim) { return rnet_session_prepare_local_tip(S(p), sim); };
  o.peek_input = [](void *p, int seat, uint32_t wire, RNetInputSample *out) {
    return rnet_session_peek_input(S(p), seat, wire, out);
  };
  o.peek_remote_input = [](void *p, int seat, uint32_t wire, RNetInputSample *out) {
    return rnet_session_peek_remote_input(S(p), seat, wire, out);
  };
  o.set_sim_tick = [](void *p, uint32_t tick) { rnet_session_set_sim_tick(S(p), tick); };
  o.send_rb_sync = SendSync;
  o.take_rb_sync = TakeSync;
  // A frame commit travels once and unacknowledged, and with two seats
  // nothing asks for a lost one again (the boot digest of tick 0 then starts
  // unverified): two copies make a lost commit rare. The peer's consensus
  // takes a repeated commit as the same note.
  o.send_rb_frame_commit = [](void *p, uint32_t tick, uint32_t digest) {
    const int rc = rnet_session_send_rb_frame_commit(S(p), tick, digest);
    // The copy goes out only when the first send returned 0, and its own result is ignored, so the
    // caller hears about the first send alone.
    if (rc == 0) rnet_session_send_rb_frame_commit(S(p), tick, digest);
    return rc;
  };
  o.take_rb_frame_commit = [](void *p, uint32_t *tick, uint32_t *digest) {
    return rnet_session_take_rb_frame_commit(S(p), tick, digest);
  };
  o.send_rb_resolved = [](void *p, uint32_t tick) { return rnet_session_send_rb_resolved(S(p), tick); };
  o.take_rb_resolved = [](void *p, uint32_t *tick) { return rnet_session_take_rb_resolved(S(p), tick); };
  o.send_rb_seal_rows = SendSeal;
  o.take_rb_seal_rows = TakeSeal;
  o.send_rb_baseline = SendBaseline;
  o.take_rb_baseline = TakeBaseline;
  o.send_rb_post = SendPost;
  o.take_rb_post = TakePost;
  o.send_modset = [](void *p, const char *text) { return rnet_session_send_modset(S(p), text); };
  o.take_modset = [](void *p, char *out, uint32_t cap) { return rnet_session_take_modset(S(p), out, cap); };
  o.send_modset_ack = [](void *p, int refused, const char *reason) {
    // Whatever the engine passes, the session gets a plain 0 or 1 and a reason that is not null.
    return rnet_session_send_modset_ack(S(p), refused ? 1 : 0, reason ? reason : "");
  };
  o.take_modset_ack = [](void *p, int *refused, char *reason, uint32_t cap) {
    uint8_t status = 0;
    if (!rnet_session_take_modset_ack(S(p), &status, reason, cap)) return 0;
    // The caller may pass null for refused, but reason and cap go to the session as they are.
    if (refused) *refused = status ? 1 : 0;
    return 1;
  };
  o.rb_last_take_from = [](void *p) { return rnet_session_rb_last_take_from(S(p)); };
  return o;
}

void snes_netplay_rb_session_ops_install(void) {
  const RNetRbSessionOps ops = snes_netplay_rb_session_ops();
  rnet_rb_session_ops_install(&ops);
}

}  // extern "C"
