// The datagram transport a peer session sends and receives whole datagrams
// through. Modes: 0 idle; 1 one UDP socket, toward a fixed or learnt peer or
// as a hub that learns one endpoint per seat and relays between seats; 2 one
// ICE agent; 3 a hub of up to seven ICE agents (one per guest seat) relaying
// between them. Agents are reached only through the send and receive
// functions the owner stores, so this file knows nothing of the ICE library.
//
// A hub learns and relays only what it has checked: a datagram must decode
// (magic, trailer, session id), its seat byte must be the seat of the endpoint
// or agent it came from, and it is never sent back to that seat. START and
// DELAY_SYNC, which only the host sends, are never relayed from a guest.
#pragma once
#include "net/transport/net_sim.h"
#include "net/transport/os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetIceAgent RNetIceAgent;  // defined by the ICE agent module

// Bytes sent, or negative.
typedef int (*RNetTransportSendFn)(RNetIceAgent *agent, const uint8_t *data, int len);
// 0 when one datagram was delivered (length in *out_len), non-zero when there is none.
typedef int (*RNetTransportRecvFn)(RNetIceAgent *agent, uint8_t *buf, int size, int *out_len);

#define RNET_TRANSPORT_SEATS 8

typedef struct RNetTransport {
  uint32_t mode;  // 0 idle, 1 UDP socket, 2 one ICE agent, 3 ICE hub
  RNetSocket sock;
  RNetEndpoint peer;
  RNetEndpoint pending;
  uint32_t have_peer;
  uint32_t have_pending;
  uint32_t learn;
  uint32_t hub;
  uint32_t seat_known[RNET_TRANSPORT_SEATS];
  RNetEndpoint seat_ep[RNET_TRANSPORT_SEATS];
  // The local address each peer's datagrams came to, network order (0:
  // unknown), for a socket bound to any address: answers leave from it, so a
  // peer that wrote to one of the machine's several addresses hears that one.
  uint32_t peer_local_be;
  uint32_t pending_local_be;
  uint32_t seat_local_be[RNET_TRANSPORT_SEATS];
  uint32_t last_local_be;  // of the datagram just read
  RNetTransportSendFn send_fn;
  RNetTransportRecvFn recv_fn;
  RNetIceAgent *agent;
  RNetIceAgent *hub_agents[RNET_TRANSPORT_SEATS];
  uint32_t hub_cursor;
  RNetNetSim *sim;
  uint32_t sim_tried;
  // What a hub accepts: the protocol magic and session id (checked when
  // filter_sid_set), and the hub's own seat, which no outside datagram may claim.
  uint32_t filter_magic;
  uint32_t filter_sid;
  uint32_t filter_sid_set;
  uint32_t hub_own_seat;
  // Datagrams a hub refused (forged seat byte, unknown or moved sender, not decodable).
  uint64_t refused;
} RNetTransport;

// Zeroes the record; the socket becomes invalid.
void rnet_transport_init(RNetTransport *t);
// Closes the socket (mode 1), forgets peers, seats, functions, agents (not
// destroyed) and the simulator; mode 0. The filter is kept.
void rnet_transport_shutdown(RNetTransport *t);
// UDP socket on bind_text ("host:port", port 0 = any free one); peer_text
// empty or null = learn the peer from the first sender the session accepts.
int rnet_transport_start_lan(RNetTransport *t, const char *bind_text, const char *peer_text);
// UDP hub socket on bind_text: learns one endpoint per seat and relays.
int rnet_transport_start_lan_hub(RNetTransport *t, const char *bind_text);
// ICE hub over agents[1..7] (agents[0] ignored); -1 when all seven are null.
int rnet_transport_start_ice_hub(RNetTransport *t, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn,
                                 RNetIceAgent *const agents[RNET_TRANSPORT_SEATS]);
// Sets what a hub checks before learning or relaying: the magic and the session id.
void rnet_transport_set_filter(RNetTransport *t, uint32_t magic, uint32_t session_id);
// Bytes sent, 0 (a hub with nobody to reach) or -1.
int rnet_transport_send(RNetTransport *t, const void *data, int len);
// One received datagram's length, 0 when nothing waits, -1 on error.
int rnet_transport_recv(RNetTransport *t, void *buf, int size);
// A learning socket transport adopts its pending sender as the peer (called
// by the session once that sender's datagram decoded). 0 when promoted.
int rnet_transport_accept_pending_peer(RNetTransport *t);
// The bound local endpoint of a socket transport; 0 on success.
int rnet_transport_local_endpoint(const RNetTransport *t, RNetEndpoint *out);

#ifdef __cplusplus
}
#endif
