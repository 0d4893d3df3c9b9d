// Test kit for save-state transfers and control messages: an in-memory ICE
// bus (stand-in agents linked in pairs, with a tap that can drop, change or
// count every datagram), a blob filler and a pump loop that plays the host
// application's part (take a complete blob, release it).
#pragma once
#include <stdio.h>
#include <string.h>

#include <deque>
#include <functional>
#include <vector>

#include "net/transport/ice_agent_seam.h"
#include "net/transport/session.h"
#include "net/transport/wire_protocol.h"
#include "tests/net/transport/session_support.h"

namespace xfer_test {

struct BusAgent {
  uint32_t state = RNET_ICE_IDLE;
  BusAgent *peer = nullptr;
  std::deque<std::vector<uint8_t>> inbox;
  int index = 0;  // creation order
};

struct Bus {
  std::vector<BusAgent *> agents;
  // Called for every datagram sent; false drops it. The datagram may be changed.
  std::function<bool(BusAgent *from, std::vector<uint8_t> &d)> tap;
};
inline Bus g_bus;

inline BusAgent *ba(RNetIceAgent *a) { return reinterpret_cast<BusAgent *>(a); }
inline RNetIceAgent *bus_create(const RNetIceConfig *, RNetIceEmitFn, void *) {
  auto *a = new BusAgent;
  a->index = int(g_bus.agents.size());
  g_bus.agents.push_back(a);
  return reinterpret_cast<RNetIceAgent *>(a);
}
inline void bus_destroy(RNetIceAgent *a) {
  for (auto &p : g_bus.agents) {
    if (p && p->peer == ba(a)) p->peer = nullptr;
  }
  for (auto &p : g_bus.agents)
    if (p == ba(a)) p = nullptr;
  delete ba(a);
}
inline int bus_gather(RNetIceAgent *a) {
  if (ba(a)->state == RNET_ICE_IDLE) ba(a)->state = RNET_ICE_GATHERING;
  return 0;
}
inline void bus_poll(RNetIceAgent *) {}
inline void bus_push(RNetIceAgent *, const RNetIceSignal *) {}
inline int bus_send(RNetIceAgent *a, const uint8_t *d, int n) {
  BusAgent *f = ba(a);
  if (!f->peer) return -1;
  std::vector<uint8_t> v(d, d + n);
  if (g_bus.tap && !g_bus.tap(f, v)) return n;
  f->peer->inbox.push_back(std::move(v));
  return n;
}
inline int bus_recv(RNetIceAgent *a, uint8_t *buf, int size, int *out) {
  BusAgent *f = ba(a);
  if (f->inbox.empty()) return -1;
  auto d = std::move(f->inbox.front());
  f->inbox.pop_front();
  int n = int(d.size()) < size ? int(d.size()) : size;
  memcpy(buf, d.data(), size_t(n));
  *out = n;
  return 0;
}
inline uint32_t bus_state(RNetIceAgent *a) { return a ? ba(a)->state : 0; }
inline void bus_selected(RNetIceAgent *, char *p, size_t ps, char *l, size_t ls, char *r, size_t rs) {
  snprintf(p, ps, "host");
  snprintf(l, ls, "10.0.0.1:1");
  snprintf(r, rs, "10.0.0.2:2");
}
inline void bus_set_emit(RNetIceAgent *, RNetIceEmitFn, void *) {}
inline void bus_freeze(RNetIceAgent *) {}
inline uint32_t bus_drops(RNetIceAgent *) { return 0; }
inline int bus_zero(RNetIceAgent *) { return 0; }

inline const RNetIceOps kBusOps = {bus_create, bus_destroy,  bus_gather, bus_poll,   bus_push,     bus_send,
                                   bus_recv,   bus_state,    bus_selected, bus_set_emit, bus_freeze, bus_drops,
                                   bus_zero,   bus_zero,     bus_zero,   bus_zero,   bus_zero, nullptr, nullptr};

inline void bus_reset() {
  g_bus.agents.clear();
  g_bus.tap = nullptr;
}

inline void bus_link(BusAgent *a, BusAgent *b) {
  a->peer = b;
  b->peer = a;
  a->state = b->state = RNET_ICE_COMPLETED;
}

// The kind of an encoded datagram.
inline int kind_of(const std::vector<uint8_t> &d) { return d.size() >= 6 ? d[4] | d[5] << 8 : -1; }

// Decodes a datagram the tap sees (false when it does not decode).
inline bool decode(const std::vector<uint8_t> &d, RNetProtoMsg *m) {
  return rnet_proto_decode(d.data(), int(d.size()), RNET_PROTO_MAGIC, m) == 0;
}

inline std::vector<uint8_t> blob(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed | 1u;
  for (auto &b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// One frame of every node: pump; a node holding a complete incoming blob
// copies it into `got` (when given) and releases it, as the host application does.
struct Taken {
  int sender = -1;
  uint8_t op = 0, state_seat = 0;
  std::vector<uint8_t> data;
};
inline void frame(std::vector<session_test::Node *> nodes, std::vector<Taken> *got, bool take) {
  for (auto *n : nodes) {
    rnet_session_pump(n->s);
    if (!take) continue;
    int sender;
    uint8_t op, ss;
    const uint8_t *d;
    uint32_t size;
    while (rnet_session_state_take_ready_from(n->s, &sender, &op, &ss, &d, &size)) {
      if (got && sender != rnet_session_local_slot(n->s)) got->push_back(Taken{sender, op, ss, {d, d + size}});
      rnet_session_state_finish(n->s, 0);
    }
  }
}

}  // namespace xfer_test
