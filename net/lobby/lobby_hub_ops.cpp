// The lobby's view of the host ICE hub, mapped onto the transport's hub.
#include "lobby_hub_ops.h"

#include "lobby_internal.h"
#include "net/transport/host_ice.h"

namespace {

RNetHostIce *hub_of(void *h) { return static_cast<RNetHostIce *>(h); }

void *hub_create() { return rnet_host_ice_create(); }

// The handle here is the hub itself. Destroy wants the address of a pointer, so it gets a local
// copy, and the caller's own handle keeps its old value.
void hub_destroy(void *h) {
  RNetHostIce *hub = hub_of(h);
  rnet_host_ice_destroy(&hub);
}

// With the bare hub as handle there is no box to hold the send functions, so they sit in one
// file-wide record that all hubs made here share; the latest update's pair applies.
struct SignalRelay {
  int (*send)(const char *to, int type, int flag, const char *text);
  int (*send_text)(const char *text, void *user);
};
SignalRelay g_relay;

void relay_signal(const char *player_id, int type, int flag, const char *text, void *) {
  if (g_relay.send) g_relay.send(player_id, type, flag, text);
}

int relay_json(const char *json, void *) { return g_relay.send_text ? g_relay.send_text(json, nullptr) : -1; }

void hub_update(void *h, const RNetLobbyHubInput *in) {
  RNetHostIcePeerEntry peers[8];
  // Keeps the count within peers: 9 becomes 8, and a negative count becomes 0.
  int n = in->peer_count < 0 ? 0 : (in->peer_count > 8 ? 8 : in->peer_count);
  for (int i = 0; i < n; i++) peers[i] = {in->peers[i].player_id, in->peers[i].slot};
  // Set before the hub's update so that callbacks made during it find the current functions. The
  // config's user stays null, as the relays ignore it.
  g_relay = {in->send_signal, in->send_text};
  RNetHostIceConfig cfg{};
  cfg.enabled = in->active;
  cfg.is_host = in->is_host;
  cfg.local_seat = in->local_slot;
  cfg.peers = peers;
  cfg.peer_count = n;
  cfg.stun_host = in->stun_host;
  cfg.stun_port = in->stun_port;
  cfg.send_signal = relay_signal;
  cfg.send_json = relay_json;
  rnet_host_ice_update(hub_of(h), &cfg);
}

int hub_push_signal(void *h, const char *sender, int seat, int type, int flag, const char *text) {
  return rnet_host_ice_push_signal(hub_of(h), sender, seat, type, flag, text);
}

RNetIceAgent *hub_take(void *h, const char *player_id) { return rnet_host_ice_take_completed(hub_of(h), player_id); }

int hub_rtt(void *h, int slot) { return rnet_host_ice_peer_rtt_ms(hub_of(h), slot); }

}  // namespace

extern "C" {

int rnet_lobby_host_ice_status(RNetHostIceStatus *out) {
  if (!out) return 0;
  *out = {};
  // The installed create function tells whose handle the lobby holds. Under another adapter it may
  // not point to a bare hub, and the cast below would be wrong; the caller then gets 0 and a
  // cleared record.
  if (!lobby::host_hub() || lobby::net_ops().hub_create != hub_create) return 0;
  rnet_host_ice_status(hub_of(lobby::host_hub()), out);
  return out->mode != 0;
}

void rnet_lobby_install_host_ice_hub(void) {
  // Starts from a copy of the current table, because the whole table is set again below and the
  // entries not named here must survive.
  RNetLobbyNetOps ops = lobby::net_ops();
  ops.hub_create = hub_create;
  ops.hub_destroy = hub_destroy;
  ops.hub_update = hub_update;
  ops.hub_push_signal = hub_push_signal;
  ops.hub_take_completed = hub_take;
  ops.agent_destroy = rnet_host_ice_destroy_agent;
  ops.hub_available = rnet_host_ice_available;
  ops.hub_rtt_ms = hub_rtt;
  rnet_lobby_set_net_ops(&ops);
}

}  // extern "C"
