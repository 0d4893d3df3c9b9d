#include "net/transport/transport.h"

#include <errno.h>
#include <string.h>

#include "net/transport/wire_protocol.h"

namespace {

// However busy a socket or agent is, one receive call reads at most this many
// datagrams before it reports "nothing", so a flood of refused datagrams
// cannot hold the caller's frame.
constexpr int kMaxReadsPerCall = 256;
// Linux charges each queued datagram's bookkeeping to the receive buffer, so
// 256 KiB would hold only about 180 full state chunks, less than the 234 of
// one LAN transfer window that a peer pumping once a frame must absorb; 1 MiB
// holds a window (the kernel caps it at net.core.rmem_max).
constexpr int kRecvBufBytes = 1048576;

enum class HubVerdict { kRelay, kPass, kRefuse };

void reset(RNetTransport *t) {
  if (t->mode == 1) rnet_os_socket_destroy(&t->sock);
  if (rnet_os_socket_valid(t->sock)) rnet_os_socket_destroy(&t->sock);
  t->mode = 0;
  t->have_peer = 0;
  t->have_pending = 0;
  t->learn = 0;
  t->hub = 0;
  memset(t->seat_known, 0, sizeof t->seat_known);
  memset(t->seat_ep, 0, sizeof t->seat_ep);
  t->peer_local_be = t->pending_local_be = t->last_local_be = 0;
  memset(t->seat_local_be, 0, sizeof t->seat_local_be);
  t->send_fn = nullptr;
  t->recv_fn = nullptr;
  t->agent = nullptr;
  memset(t->hub_agents, 0, sizeof t->hub_agents);
  t->hub_cursor = 0;
  rnet_netsim_destroy(t->sim);
  t->sim = nullptr;
  t->sim_tried = 0;
}

int bind_socket(RNetTransport *t, const char *bind_text) {
  if (!t || !bind_text) return -1;
  reset(t);
  rnet_os_startup();
  char host[256];
  uint16_t port = 0;
  RNetEndpoint ep;
  if (rnet_os_parse_hostport(bind_text, host, sizeof host, &port) != 0) return -1;
  if (rnet_os_resolve_sockaddr(host, port, &ep) != 0) return -1;
  t->sock = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(t->sock)) return -1;
  // Without address reuse: with it a second program bound to the same port
  // (another copy of the game on the default port) shares it silently, the
  // newest socket takes every datagram and the first match hears nothing
  // again. A taken port fails the bind; a closed one binds again at once,
  // since a datagram socket leaves nothing behind that holds the port.
  rnet_os_setsockopt_recvbuf(t->sock, kRecvBufBytes);
  // Bound to any address, the socket learns which of the machine's addresses
  // each datagram came to (the route alone would pick one source for every answer).
  if (ep.addr_be == 0) rnet_os_set_local_address_info(t->sock);
  if (rnet_os_bind(t->sock, &ep) != 0 || rnet_os_set_nonblocking(t->sock) != 0) {
    const int error = rnet_os_last_error();
    rnet_os_socket_destroy(&t->sock);
    errno = error;  // the caller says why the bind failed
    return -1;
  }
  t->mode = 1;
  return 0;
}

// Decides what a hub does with a datagram that came from seat `from_seat` (ICE
// hub; -1 for a socket hub) or endpoint `from` (socket hub). On kRelay the
// claimed seat is stored in *seat.
HubVerdict hub_judge(RNetTransport *t, const uint8_t *data, int len, const RNetEndpoint *from, int from_seat,
                     int *seat) {
  if (len < RNET_PROTO_MIN_DATAGRAM) return HubVerdict::kPass;
  RNetProtoMsg msg;
  if (rnet_proto_decode(data, len, t->filter_magic, &msg) != 0) return HubVerdict::kPass;
  if (t->filter_sid_set && msg.session_id != t->filter_sid) return HubVerdict::kPass;
  // Host-only kinds carry no seat byte; a guest's copy is handed up (the host's
  // session ignores it) but never relayed.
  if (msg.kind == RNET_KIND_START || msg.kind == RNET_KIND_DELAY_SYNC) return HubVerdict::kPass;
  int s = msg.seat;
  if (s >= RNET_TRANSPORT_SEATS) return HubVerdict::kPass;  // observers are heard, not relayed
  if (uint32_t(s) == t->hub_own_seat) return HubVerdict::kRefuse;
  if (from_seat >= 0) {
    if (s != from_seat) return HubVerdict::kRefuse;
  } else {
    for (int k = 0; k < RNET_TRANSPORT_SEATS; k++)
      if (k != s && t->seat_known[k] && rnet_os_endpoint_equal(&t->seat_ep[k], from)) return HubVerdict::kRefuse;
    if (t->seat_known[s] && !rnet_os_endpoint_equal(&t->seat_ep[s], from)) return HubVerdict::kRefuse;
  }
  *seat = s;
  return HubVerdict::kRelay;
}

// A socket hub's part in a datagram it is about to hand up (which came to
// the machine's address `local`): false when it refuses it, else it relays it
// to the other seats (and learns its sender's seat). Under the link simulator
// this runs when the datagram comes due, so that what a guest sends another
// crosses the host's side of the link too, as over a real network where the
// host sits between them.
bool hub_take(RNetTransport *t, const uint8_t *buf, int n, const RNetEndpoint *from, uint32_t local) {
  int seat = -1;
  HubVerdict v = hub_judge(t, buf, n, from, -1, &seat);
  if (v == HubVerdict::kRefuse) {
    t->refused++;
    return false;
  }
  if (v == HubVerdict::kRelay) {
    t->seat_ep[seat] = *from;
    t->seat_local_be[seat] = local;
    t->seat_known[seat] = 1;
    t->have_peer = 1;
    for (int k = 0; k < RNET_TRANSPORT_SEATS; k++) {
      if (k == seat || uint32_t(k) == t->hub_own_seat || !t->seat_known[k]) continue;
      if (rnet_os_endpoint_equal(&t->seat_ep[k], from)) continue;
      rnet_os_sendto_from(t->sock, buf, size_t(n), &t->seat_ep[k], t->seat_local_be[k]);
    }
  }
  return true;
}

int recv_socket(RNetTransport *t, uint8_t *buf, int size, RNetEndpoint *from, int *has_from) {
  if (!rnet_os_socket_valid(t->sock)) return -1;
  for (int reads = 0; reads < kMaxReadsPerCall; reads++) {
    int wb = 0;
    uint32_t local = 0;
    int n = rnet_os_recvfrom_local(t->sock, buf, size_t(size), from, &local, &wb);
    if (n < 0) return wb ? 0 : -1;
    t->last_local_be = local;
    if (t->hub) {
      if (!t->sim && !hub_take(t, buf, n, from, local)) continue;
    } else if (t->have_peer && !rnet_os_endpoint_equal(&t->peer, from)) {
      continue;
    } else if (t->have_peer) {
      t->peer_local_be = local;
    }
    *has_from = 1;
    return n;
  }
  return 0;
}

int recv_ice_hub(RNetTransport *t, uint8_t *buf, int size) {
  if (!t->recv_fn) return -1;
  int reads = 0;
  for (int k = 0; k < RNET_TRANSPORT_SEATS; k++) {
    int c = int((t->hub_cursor + uint32_t(k)) % RNET_TRANSPORT_SEATS);
    if (c == 0 || !t->hub_agents[c]) continue;
    while (reads++ < kMaxReadsPerCall) {
      int len = 0;
      if (t->recv_fn(t->hub_agents[c], buf, size, &len) != 0) break;
      if (len < RNET_PROTO_MIN_DATAGRAM || len > size) continue;
      int seat = -1;
      HubVerdict v = hub_judge(t, buf, len, nullptr, c, &seat);
      if (v == HubVerdict::kRefuse) {
        t->refused++;
        continue;
      }
      if (v == HubVerdict::kRelay) {
        t->seat_known[c] = 1;
        t->have_peer = 1;
        if (t->send_fn)
          for (int o = 1; o < RNET_TRANSPORT_SEATS; o++)
            if (o != c && t->hub_agents[o]) t->send_fn(t->hub_agents[o], buf, len);
      }
      t->hub_cursor = uint32_t(c + 1) % RNET_TRANSPORT_SEATS;
      return len;
    }
  }
  return 0;
}

// One datagram from the socket or agent, before the simulator.
int recv_raw(RNetTransport *t, uint8_t *buf, int size, RNetEndpoint *from, int *has_from) {
  *has_from = 0;
  switch (t->mode) {
    case 1:
      return recv_socket(t, buf, size, from, has_from);
    case 2: {
      if (!t->recv_fn) return -1;
      int len = 0;
      if (t->recv_fn(t->agent, buf, size, &len) != 0) return 0;
      return len > size ? size : len;
    }
    case 3:
      return recv_ice_hub(t, buf, size);
    default:
      return -1;
  }
}

void note_sender(RNetTransport *t, const RNetEndpoint *from) {
  if (t->hub || !t->learn || t->have_peer) return;
  t->pending = *from;
  t->pending_local_be = t->last_local_be;
  t->have_pending = 1;
}

int send_to_seats(RNetTransport *t, const void *data, int len) {
  int result = 0;
  bool any = false;
  for (int k = 1; k < RNET_TRANSPORT_SEATS; k++) {
    int r;
    if (t->mode == 3) {
      if (!t->hub_agents[k]) continue;
      r = t->send_fn(t->hub_agents[k], static_cast<const uint8_t *>(data), len);
    } else {
      if (!t->seat_known[k] || uint32_t(k) == t->hub_own_seat) continue;
      r = rnet_os_sendto_from(t->sock, data, size_t(len), &t->seat_ep[k], t->seat_local_be[k]);
    }
    if (r >= 0) {
      result = r;
      any = true;
    }
  }
  return any ? result : 0;
}

}  // namespace

extern "C" {

void rnet_transport_init(RNetTransport *t) {
  if (!t) return;
  memset(t, 0, sizeof *t);
  t->sock = RNET_OS_INVALID_SOCKET;
  t->filter_magic = RNET_PROTO_MAGIC;
}

void rnet_transport_shutdown(RNetTransport *t) {
  if (t) reset(t);
}

int rnet_transport_start_lan(RNetTransport *t, const char *bind_text, const char *peer_text) {
  if (bind_socket(t, bind_text) != 0) return -1;
  if (peer_text && *peer_text) {
    char host[256];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
      reset(t);
      return -1;
    }
    t->have_peer = 1;
    t->learn = 0;
  } else {
    t->have_peer = 0;
    t->learn = 1;
  }
  return 0;
}

int rnet_transport_start_lan_hub(RNetTransport *t, const char *bind_text) {
  if (bind_socket(t, bind_text) != 0) return -1;
  t->have_peer = 0;
  t->learn = 0;
  t->hub = 1;
  t->hub_own_seat = 0;
  return 0;
}

int rnet_transport_start_ice_hub(RNetTransport *t, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn,
                                 RNetIceAgent *const agents[RNET_TRANSPORT_SEATS]) {
  if (!t || !send_fn || !recv_fn || !agents) return -1;
  reset(t);
  bool any = false;
  for (int k = 1; k < RNET_TRANSPORT_SEATS; k++) {
    t->hub_agents[k] = agents[k];
    any = any || agents[k];
  }
  if (!any) {
    memset(t->hub_agents, 0, sizeof t->hub_agents);
    return -1;
  }
  t->mode = 3;
  t->send_fn = send_fn;
  t->recv_fn = recv_fn;
  t->have_peer = 0;
  t->learn = 0;
  t->hub = 1;
  t->hub_own_seat = 0;
  return 0;
}

void rnet_transport_set_filter(RNetTransport *t, uint32_t magic, uint32_t session_id) {
  if (!t) return;
  t->filter_magic = magic;
  t->filter_sid = session_id;
  t->filter_sid_set = 1;
}

int rnet_transport_send(RNetTransport *t, const void *data, int len) {
  if (!t || !data || len <= 0) return -1;
  switch (t->mode) {
    case 3:
      if (!t->send_fn) return -1;
      return send_to_seats(t, data, len);
    case 2:
      if (!t->send_fn) return -1;
      return t->send_fn(t->agent, static_cast<const uint8_t *>(data), len);
    case 1:
      if (!rnet_os_socket_valid(t->sock)) return -1;
      if (t->hub) return send_to_seats(t, data, len);
      if (!t->have_peer) return -1;
      return rnet_os_sendto_from(t->sock, data, size_t(len), &t->peer, t->peer_local_be);
    default:
      return -1;
  }
}

int rnet_transport_recv(RNetTransport *t, void *out, int size) {
  if (!t || !out || size <= 0) return -1;
  auto *buf = static_cast<uint8_t *>(out);
  RNetEndpoint from;
  int has_from = 0;
  if (t->mode == 3) return recv_raw(t, buf, size, &from, &has_from);
  if (!t->sim_tried) {
    t->sim_tried = 1;
    t->sim = rnet_netsim_create();
  }
  if (!t->sim) {
    int n = recv_raw(t, buf, size, &from, &has_from);
    if (n > 0 && has_from) note_sender(t, &from);
    return n;
  }
  rnet_netsim_heartbeat(t->sim);
  const bool socket_hub = t->mode == 1 && t->hub;
  uint8_t local[RNET_NETSIM_SLOT_BYTES];
  int n = 0;
  for (int reads = 0; reads < kMaxReadsPerCall; reads++) {
    n = recv_raw(t, local, int(sizeof local), &from, &has_from);
    if (n <= 0) break;
    if (rnet_netsim_hold(t->sim, local, n, has_from ? &from : nullptr, t->last_local_be)) continue;
    if (socket_hub && !hub_take(t, local, n, &from, t->last_local_be)) continue;
    if (n <= size) {
      memcpy(buf, local, size_t(n));
      if (has_from) note_sender(t, &from);
      return n;
    }
    n = 0;  // does not fit: discarded; fall through to the due queue
    break;
  }
  for (int reads = 0; reads < kMaxReadsPerCall; reads++) {
    RNetEndpoint due_from;
    memset(&due_from, 0, sizeof due_from);
    uint32_t due_local = 0;
    int d = rnet_netsim_due(t->sim, buf, size, &due_from, &due_local);
    if (d <= 0) break;
    if (socket_hub && !hub_take(t, buf, d, &due_from, due_local)) continue;
    if (due_from.family != 0) {
      t->last_local_be = due_local;
      note_sender(t, &due_from);
    }
    return d;
  }
  return n < 0 ? -1 : 0;
}

int rnet_transport_accept_pending_peer(RNetTransport *t) {
  if (!t || t->mode != 1 || t->hub || !t->learn || t->have_peer || !t->have_pending) return -1;
  t->peer = t->pending;
  t->peer_local_be = t->pending_local_be;
  t->have_peer = 1;
  t->have_pending = 0;
  return 0;
}

int rnet_transport_local_endpoint(const RNetTransport *t, RNetEndpoint *out) {
  if (!t || !out || t->mode != 1) return -1;
  return rnet_os_local_endpoint(t->sock, out);
}

}  // extern "C"
