// An in-memory session bus for driver tests and the bench: each peer's fake
// session holds its local samples, the remote samples delivered to it and the
// rollback-control queues, with the sender of every message recorded as the
// real session would authenticate it. Links can be held (messages wait) or
// filtered (messages dropped). A toy host per peer runs a deterministic
// simulation of a few bytes of state with a snapshot ring.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/rollback/driver.h"
#include "net/rollback/snap_ring.h"

namespace fakebus {

// Declared ahead because Session points at its Bus while Bus lists its Sessions.
struct Bus;

// One envelope serves all kinds: a sender fills the fields its kind uses and leaves the rest
// zeroed. The `from` seat is stamped by the send functions in ops() from the session's own seat,
// never taken from the payload.
struct Msg {
  enum Kind { Input, Sync, Commit, Modset, ModsetAck, Resolved, SealRows, Baseline, Post } kind;
  explicit Msg(Kind k = Input) : kind(k) {}
  int from = 0;
  RNetInputSample sample{};
  RNetRbSync sync{};
  uint32_t tick = 0, digest = 0;
  int refused = 0;
  std::string text;
  RNetRbSealChunk chunk{};
  RNetRbBaselineMsg base{};
  RNetRbPostMsg post{};
};

// The receiving end of the bus. Bus::deliver writes here and the take and peek functions of ops()
// read it back. `bus` must be set before anything is sent.
struct Session {
  Bus *bus = nullptr;
  int seat = 0;
  uint32_t seats = 2;
  int32_t delay = 3;
  bool running = true;
  uint32_t sim = 0;
  // Keyed by wire tick, so iteration and rbegin() follow tick order however the samples arrived.
  std::map<uint32_t, RNetInputSample> local;
  std::map<uint32_t, RNetInputSample> remote[8];
  std::deque<Msg> sync_q, commit_q, resolved_q, seal_q, base_q, post_q;
  // A single slot, not a queue: a second modset arriving before the first is taken replaces it.
  bool have_modset = false;
  std::string modset;
  std::map<int, Msg> acks;  // latest per seat
  // Sender of the last message taken, shared by all the take functions. Read it right after a
  // successful take, since the next one overwrites it; an empty take leaves it as it was.
  int last_from = -1;
  // What this seat presses at a wire tick (the test's script).
  std::function<uint16_t(int seat, uint32_t wire)> script;
  // Counters the tests read.
  uint32_t digest_requests_sent = 0, commits_sent = 0;
  int rb_peer_slot = -2;
  bool peer_silent = false;  // what the session reports of the peer's silence
};

// Routes each message to all sessions but its sender. The sessions are borrowed pointers, kept in
// `peers` and in `in_flight`, so they must outlive the bus traffic.
struct Bus {
  std::vector<Session *> peers;
  uint32_t clock = 1000;
  // Links held from one seat to another: messages wait in `held` until released.
  std::map<std::pair<int, int>, bool> hold;
  // Kept per direction, so holding 0 to 1 leaves 1 to 0 flowing.
  std::map<std::pair<int, int>, std::deque<Msg>> held;
  // Return true to drop a message on its way.
  std::function<bool(int from, int to, const Msg &)> drop;
  // Milliseconds a message spends on its way (0: at once). Messages with
  // different delays overtake each other, which is the reordering.
  std::function<uint32_t(int from, int to, const Msg &)> latency;
  // Keyed by due time on `clock`. Sent at 1000, a message with latency 30 is due at 1030 and a
  // later one with latency 10 at 1010, so the second arrives first. Equal due times keep their
  // sending order.
  std::multimap<uint32_t, std::pair<Session *, Msg>> in_flight;
  // Counts by kind of what was sent (before loss), for the tests.
  std::map<int, uint32_t> sent_kinds;

  // Delivers every message whose time has come.
  void pump() {
    // The map is sorted by due time, so the loop can stop at the first entry still in the future.
    // Nothing in the bus advances `clock`: move it first, then pump.
    while (!in_flight.empty() && in_flight.begin()->first <= clock) {
      auto node = in_flight.extract(in_flight.begin());
      deliver(node.mapped().first, node.mapped().second);
    }
  }

  void deliver(Session *to, const Msg &m) {
    switch (m.kind) {
      case Msg::Input:
        // Stored by tick, so a repeated sample overwrites itself, while the queued kinds below
        // keep each copy. `from` indexes an array of eight, so seats must stay within 0 to 7.
        to->remote[m.from][m.sample.tick] = m.sample;
        break;
      case Msg::Sync:
        to->sync_q.push_back(m);
        break;
      case Msg::Commit:
        to->commit_q.push_back(m);
        break;
      case Msg::Resolved:
        to->resolved_q.push_back(m);
        break;
      case Msg::Modset:
        to->have_modset = true;
        to->modset = m.text;
        break;
      case Msg::ModsetAck:
        to->acks[m.from] = m;
        break;
      case Msg::SealRows:
        to->seal_q.push_back(m);
        break;
      case Msg::Baseline:
        to->base_q.push_back(m);
        break;
      case Msg::Post:
        to->post_q.push_back(m);
        break;
    }
  }
  void send(Session *from, const Msg &m) {
    // Counted once per send, not once per receiver: one broadcast to three other peers adds 1.
    sent_kinds[m.kind]++;
    for (Session *to : peers) {
      if (to == from) continue;
      // Loss is decided first, then holding, then latency. A dropped message therefore never waits
      // in `held`, and a held one has not been given a due time.
      if (drop && drop(from->seat, to->seat, m)) continue;
      if (hold[{from->seat, to->seat}]) {
        held[{from->seat, to->seat}].push_back(m);
        continue;
      }
      const uint32_t late = latency ? latency(from->seat, to->seat, m) : 0;
      if (late) {
        in_flight.emplace(clock + late, std::make_pair(to, m));
        continue;
      }
      deliver(to, m);
    }
  }
  // Reopens the link and hands over the waiting messages at once in sending order, without asking
  // `drop` or `latency` again. Messages already in flight on the link are not touched and may
  // arrive later than these.
  void release(int from, int to) {
    hold[{from, to}] = false;
    auto &q = held[{from, to}];
    for (const Msg &m : q)
      for (Session *p : peers)
        if (p->seat == to) deliver(p, m);
    q.clear();
  }
};

inline Session *S(void *p) { return static_cast<Session *>(p); }

// Packs the buttons low byte first: 0x1234 becomes bytes 0x34, 0x12. decode_sample in host_table()
// relies on this order.
inline RNetInputSample sample_of(uint32_t wire, uint16_t buttons) {
  RNetInputSample s{};
  s.tick = wire;
  s.length = 2;
  s.bytes[0] = static_cast<uint8_t>(buttons);
  s.bytes[1] = static_cast<uint8_t>(buttons >> 8);
  s.valid = 1;
  return s;
}

// Builds the session table the driver calls. The lambdas capture nothing, so the same table fits
// every peer; the state comes from `p`, which must be a Session. Sends return 0, takes return 1
// when they filled the output and 0 when nothing was waiting.
inline RNetRbSessionOps ops() {
  RNetRbSessionOps o{};
  o.committed_delay = [](void *p) { return static_cast<uint8_t>(S(p)->delay); };
  // Leaves the delay alone; a test changes it by writing Session::delay.
  o.request_delay_change = [](void *, int) { return 0; };
  o.get_stats = [](void *p, RNetRbSessionStats *out) {
    Session *s = S(p);
    *out = RNetRbSessionStats{};
    out->sim_tick = s->sim;
    out->input_delay = static_cast<uint32_t>(s->delay);
    out->running = s->running;
    // Reports just the lowest other seat that has samples, so with more than two seats the tip and
    // lead describe that one peer.
    for (int seat = 0; seat < 8; seat++) {
      if (seat == s->seat || s->remote[seat].empty()) continue;
      out->remote_tip = s->remote[seat].rbegin()->first;
      // The unsigned difference read as signed lets the lead go negative: tip 5 at sim 8 gives -3.
      out->remote_lead = static_cast<int32_t>(out->remote_tip - s->sim);
      break;
    }
  };
  o.remote_arrival_age_ms = [](void *, int, uint32_t) { return 0xFFFFFFFFu; };
  o.remote_input_present = [](void *p, int seat, uint32_t wire) {
    return seat >= 0 && seat < 8 && S(p)->remote[seat].count(wire) ? 1 : 0;
  };
  o.is_running = [](void *p) { return S(p)->running ? 1 : 0; };
  o.peer_disconnected = [](void *p, uint32_t) { return S(p)->peer_silent ? 1 : 0; };
  o.set_rb_peer_slot = [](void *p, int seat) { S(p)->rb_peer_slot = seat; };
  // Gives the highest tick received, even with gaps below it: if 7 overtakes 6, the tip is 7 while
  // remote_input_present still says 0 for 6.
  o.remote_tip = [](void *p, int seat, uint32_t *out) {
    Session *s = S(p);
    if (seat < 0 || seat >= 8 || seat == s->seat || s->remote[seat].empty()) return 0;
    *out = s->remote[seat].rbegin()->first;
    return 1;
  };
  // Fills and broadcasts this seat's samples up to the delay. At sim 0 with delay 3 it sends ticks
  // 0 to 3; at sim 1 only 4 is new. It refuses a tick other than the current sim.
  o.prepare_local_tip = [](void *p, uint32_t sim) {
    Session *s = S(p);
    if (sim != s->sim) return 0;
    for (uint32_t w = sim; w <= sim + static_cast<uint32_t>(s->delay); w++) {
      // A tick is scripted and sent once. Later calls keep the stored sample, so the local copy
      // stays equal to what the peers were sent.
      if (s->local.count(w)) continue;
      const RNetInputSample smp = sample_of(w, s->script ? s->script(s->seat, w) : 0);
      s->local[w] = smp;
      Msg m{Msg::Input};
      m.from = s->seat;
      m.sample = smp;
      s->bus->send(s, m);
    }
    return 1;
  };
  o.peek_input = [](void *p, int seat, uint32_t wire, RNetInputSample *out) {
    Session *s = S(p);
    // The seat's own samples live in `local`, because the bus never delivers a message back to its
    // sender.
    if (seat == s->seat) {
      auto it = s->local.find(wire);
      if (it == s->local.end()) return 0;
      *out = it->second;
      return 1;
    }
    if (seat < 0 || seat >= 8) return 0;
    auto it = s->remote[seat].find(wire);
    if (it == s->remote[seat].end()) return 0;
    *out = it->second;
    return 1;
  };
  // Unlike peek_input, this refuses the session's own seat and bounds the seat by `seats` rather
  // than by the array size.
  o.peek_remote_input = [](void *p, int seat, uint32_t wire, RNetInputSample *out) {
    Session *s = S(p);
    if (seat == s->seat || seat < 0 || seat >= static_cast<int>(s->seats)) return 0;
    auto it = s->remote[seat].find(wire);
    if (it == s->remote[seat].end()) return 0;
    *out = it->second;
    return 1;
  };
  o.set_sim_tick = [](void *p, uint32_t tick) { S(p)->sim = tick; };
  o.send_rb_sync = [](void *p, const RNetRbSync *msg) {
    Session *s = S(p);
    if (msg->sub_kind == kRbSyncDigestRequest) s->digest_requests_sent++;
    Msg m{Msg::Sync};
    m.from = s->seat;
    m.sync = *msg;
    s->bus->send(s, m);
    return 0;
  };
  o.take_rb_sync = [](void *p, RNetRbSync *out) {
    Session *s = S(p);
    if (s->sync_q.empty()) return 0;
    *out = s->sync_q.front().sync;
    s->last_from = s->sync_q.front().from;
    s->sync_q.pop_front();
    return 1;
  };
  o.send_rb_frame_commit = [](void *p, uint32_t tick, uint32_t digest) {
    Session *s = S(p);
    s->commits_sent++;
    Msg m{Msg::Commit};
    m.from = s->seat;
    m.tick = tick;
    m.digest = digest;
    s->bus->send(s, m);
    return 0;
  };
  o.take_rb_frame_commit = [](void *p, uint32_t *tick, uint32_t *digest) {
    Session *s = S(p);
    if (s->commit_q.empty()) return 0;
    *tick = s->commit_q.front().tick;
    *digest = s->commit_q.front().digest;
    s->last_from = s->commit_q.front().from;
    s->commit_q.pop_front();
    return 1;
  };
  o.take_rb_resolved = [](void *p, uint32_t *tick) {
    Session *s = S(p);
    if (s->resolved_q.empty()) return 0;
    *tick = s->resolved_q.front().tick;
    s->last_from = s->resolved_q.front().from;
    s->resolved_q.pop_front();
    return 1;
  };
  o.send_modset = [](void *p, const char *text) {
    Session *s = S(p);
    Msg m{Msg::Modset};
    m.from = s->seat;
    m.text = text;
    s->bus->send(s, m);
    return 0;
  };
  o.take_modset = [](void *p, char *out, uint32_t capacity) {
    Session *s = S(p);
    // The text needs room for its terminator, so capacity 8 takes at most 7 characters. A longer
    // text stays pending instead of being cut.
    if (!s->have_modset || s->modset.size() >= capacity) return 0;
    std::memcpy(out, s->modset.c_str(), s->modset.size() + 1);
    s->have_modset = false;
    // The modset slot keeps no sender, so seat 0 is reported whoever sent it.
    s->last_from = 0;
    return 1;
  };
  o.send_modset_ack = [](void *p, int refused, const char *reason) {
    Session *s = S(p);
    Msg m{Msg::ModsetAck};
    m.from = s->seat;
    m.refused = refused;
    m.text = reason ? reason : "";
    s->bus->send(s, m);
    return 0;
  };
  o.take_modset_ack = [](void *p, int *refused, char *reason, uint32_t capacity) {
    Session *s = S(p);
    if (s->acks.empty()) return 0;
    // Copied before the erase, which destroys the map entry the fields below are read from.
    const Msg m = s->acks.begin()->second;  // lowest seat first
    s->acks.erase(s->acks.begin());
    *refused = m.refused;
    // A reason longer than the buffer is cut and still terminated, whereas take_modset refuses one
    // that does not fit.
    std::snprintf(reason, capacity, "%s", m.text.c_str());
    s->last_from = m.from;
    return 1;
  };
  o.send_rb_seal_rows = [](void *p, const RNetRbSealChunk *c) {
    Session *s = S(p);
    Msg m{Msg::SealRows};
    m.from = s->seat;
    m.chunk = *c;
    s->bus->send(s, m);
    return 0;
  };
  o.take_rb_seal_rows = [](void *p, RNetRbSealChunk *out) {
    Session *s = S(p);
    if (s->seal_q.empty()) return 0;
    *out = s->seal_q.front().chunk;
    s->last_from = s->seal_q.front().from;
    s->seal_q.pop_front();
    return 1;
  };
  o.send_rb_baseline = [](void *p, const RNetRbBaselineMsg *b) {
    Session *s = S(p);
    Msg m{Msg::Baseline};
    m.from = s->seat;
    m.base = *b;
    s->bus->send(s, m);
    return 0;
  };
  o.take_rb_baseline = [](void *p, RNetRbBaselineMsg *out) {
    Session *s = S(p);
    if (s->base_q.empty()) return 0;
    *out = s->base_q.front().base;
    s->last_from = s->base_q.front().from;
    s->base_q.pop_front();
    return 1;
  };
  o.send_rb_post = [](void *p, const RNetRbPostMsg *b) {
    Session *s = S(p);
    Msg m{Msg::Post};
    m.from = s->seat;
    m.post = *b;
    s->bus->send(s, m);
    return 0;
  };
  o.take_rb_post = [](void *p, RNetRbPostMsg *out) {
    Session *s = S(p);
    if (s->post_q.empty()) return 0;
    *out = s->post_q.front().post;
    s->last_from = s->post_q.front().from;
    s->post_q.pop_front();
    return 1;
  };
  o.send_rb_resolved = [](void *p, uint32_t tick) {
    Session *s = S(p);
    Msg m{Msg::Resolved};
    m.from = s->seat;
    m.tick = tick;
    s->bus->send(s, m);
    return 0;
  };
  o.rb_last_take_from = [](void *p) { return S(p)->last_from; };
  return o;
}

// The toy host: a few bytes of state stepped by every seat's buttons.
struct Host {
  Bus *bus = nullptr;
  int seat = 0;
  uint8_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RbeSnapRing *ring = nullptr;
  RbeSnapCodec codec{};
  std::vector<RNetRbInputRow> last_rows;
  uint32_t last_tick = 0;
  // -1 until the first publish, then the driver's replay flag; 0 means a live tick.
  int last_replay = -1;
  std::map<uint32_t, std::vector<RNetRbInputRow>> published;  // live rows by tick
  int returns_to_lobby = 0;
  std::vector<std::string> lines;
  bool keep_lines = true;
  uint32_t refuse_save_from = 0xFFFFFFFFu;  // snapshots of this tick and later fail
  uint32_t fail_run_at = 0xFFFFFFFFu;       // a replayed run of this tick fails

  // `bus` and `seat` are left for the caller to set; now_ms reads the clock through `bus`.
  explicit Host(uint32_t depth = 64) {
    ring = rbe_snap_ring_create(depth);
    codec.user = this;
    // Hands out a fresh malloc copy of the state, so later ticks cannot alter the snapshot.
    codec.serialise = [](void *u, uint32_t, void **out, uint64_t *size) {
      auto *h = static_cast<Host *>(u);
      *out = std::malloc(sizeof h->state);
      std::memcpy(*out, h->state, sizeof h->state);
      *size = sizeof h->state;
      return 1;
    };
    codec.deserialise = [](void *u, uint32_t, const void *blob, uint64_t size) {
      auto *h = static_cast<Host *>(u);
      // A blob of another size is refused before the state is touched.
      if (size != sizeof h->state) return 0;
      std::memcpy(h->state, blob, size);
      return 1;
    };
  }
  ~Host() { rbe_snap_ring_destroy(ring); }
  // A ring of another depth (the old one and its snapshots are dropped).
  void set_depth(uint32_t depth) {
    rbe_snap_ring_destroy(ring);
    ring = rbe_snap_ring_create(depth);
  }
  // A copy would share the ring, which both destructors would destroy, and its codec would still
  // point at the first host.
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // A replay overwrites the live entry, so after a rollback this holds the corrected digest, while
  // `published` keeps the live rows.
  std::map<uint32_t, uint32_t> digest_at;  // each tick's state after its last run
  // Called before a live tick runs (tests break the machine with it).
  std::function<void(Host &, uint32_t tick)> before_run;

  // Runs the tick the driver just published.
  void run() {
    if (before_run && last_replay == 0) before_run(*this, last_tick);
    for (const auto &r : last_rows) {
      // Even bytes mix in the low button byte, odd ones the high byte, wrapping at 256. With
      // buttons 0x0100, state[1] = 2 becomes 2 * 31 + 1 + 1 = 64. Each row builds on the previous
      // one's result, so row order matters and must match on all peers.
      for (int i = 0; i < 8; i++) state[i] = static_cast<uint8_t>(state[i] * 31 + (r.buttons >> (i % 2 ? 8 : 0)) + i);
    }
    digest_at[last_tick] = digest();
  }
  // FNV-1a over the eight state bytes, so byte order counts as well as the values.
  uint32_t digest() const {
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : state) h = (h ^ b) * 16777619u;
    return h;
  }
  // Matches the text anywhere in a logged line, not just at its start.
  bool has(const std::string &prefix) const {
    for (const auto &l : lines)
      if (l.find(prefix) != std::string::npos) return true;
    return false;
  }
};

inline Host *H(void *u) { return static_cast<Host *>(u); }

// Builds the driver's view of one host. The table keeps the raw pointer, so the host must outlive
// it.
inline RNetRbHost host_table(Host *h) {
  RNetRbHost t{};
  t.user = h;
  t.snap_save = [](void *u, uint32_t tick) {
    if (tick >= H(u)->refuse_save_from) return 0;
    return rbe_snap_ring_save(H(u)->ring, tick, &H(u)->codec) ? 1 : 0;
  };
  t.snap_load = [](void *u, uint32_t tick) { return rbe_snap_ring_load(H(u)->ring, tick, &H(u)->codec); };
  t.snap_has = [](void *u, uint32_t tick) { return rbe_snap_ring_has(H(u)->ring, tick) ? 1 : 0; };
  t.snap_oldest = [](void *u, uint32_t *out) {
    // With an empty ring there is no oldest tick, so `out` is left unwritten.
    if (!rbe_snap_ring_count(H(u)->ring)) return 0;
    *out = rbe_snap_ring_oldest_tick(H(u)->ring);
    return 1;
  };
  t.snap_drop_after = [](void *u, uint32_t tick) { rbe_snap_ring_drop_after(H(u)->ring, tick); };
  // Stores the rows for the run that follows. run() works from these saved values, so publish must
  // come before run_tick for the same tick.
  t.publish = [](void *u, uint32_t tick, const RNetRbInputRow *rows, uint32_t n, int replay) {
    Host *h = H(u);
    h->last_rows.assign(rows, rows + n);
    h->last_tick = tick;
    h->last_replay = replay;
    if (!replay) h->published[tick] = h->last_rows;
  };
  t.run_tick = [](void *u, uint32_t tick) {
    // Returns before run(), so the state and digest_at stay as the previous tick left them. The
    // test looks at the tick alone, whether the run is live or replayed.
    if (tick == H(u)->fail_run_at) return 0;
    H(u)->run();
    return 1;
  };
  t.resim_begin = [](void *) {};
  t.resim_end = [](void *) {};
  t.digest_master = [](void *u) { return H(u)->digest(); };
  t.digest_parts = [](void *u, uint32_t out[4]) {
    // The whole digest comes first, then three raw state bytes. A difference limited to state[3]
    // to state[7] shows only in out[0].
    out[0] = H(u)->digest();
    out[1] = H(u)->state[0];
    out[2] = H(u)->state[1];
    out[3] = H(u)->state[2];
  };
  t.decode_sample = [](void *, int, const RNetInputSample *s, RNetRbInputRow *out) {
    *out = RNetRbInputRow{};
    out->buttons = static_cast<uint16_t>(s->bytes[0] | (s->bytes[1] << 8));
  };
  // A zeroed row means no buttons, the same result as decoding a sample of zero bytes.
  t.neutral_row = [](void *, int, RNetRbInputRow *out) { *out = RNetRbInputRow{}; };
  t.request_return_to_lobby = [](void *u) { H(u)->returns_to_lobby++; };
  t.log = [](void *u, const char *text) {
    if (H(u)->keep_lines) H(u)->lines.emplace_back(text);
  };
  // Hosts on one bus share its clock, so time stands still until the test moves it.
  t.now_ms = [](void *u) { return H(u)->bus->clock; };
  return t;
}

}  // namespace fakebus
