/*
 * Puts the transport's host ICE hub behind the untyped hub slots of the lobby's operations table.
 * The handle that create returns is a box holding the hub and the lobby's current send functions;
 * update, push, take and destroy cast it back. Each update with input refreshes those functions,
 * and the hub's outgoing signals and JSON reach them through the box, passed as the callback user.
 */
#include "lobby_host_ice.h"

#include <cstdlib>

#include "net/transport/host_ice.h"

namespace {

// The lobby's send functions carry no user pointer of their own: the
// adapter keeps the current ones beside the hub and hands itself as the user.
struct HubBox {
  RNetHostIce *hub;
  int (*send_signal)(const char *to_player_id, int type, int flag, const char *text);
  int (*send_text)(const char *text, void *user);
};

// A signal is dropped silently when no sender is set; box_json reports that case as -1 instead.
void box_signal(const char *player_id, int type, int flag, const char *text, void *user) {
  auto *b = static_cast<HubBox *>(user);
  if (b->send_signal) b->send_signal(player_id, type, flag, text);
}

int box_json(const char *json, void *user) {
  auto *b = static_cast<HubBox *>(user);
  return b->send_text ? b->send_text(json, nullptr) : -1;
}

void *hub_create() {
  // Zeroed memory leaves both send functions null until the first update with input, which the
  // callbacks test for.
  auto *b = static_cast<HubBox *>(std::calloc(1, sizeof(HubBox)));
  if (!b) return nullptr;
  b->hub = rnet_host_ice_create();
  // A box never leaves here without a hub, so the other slots test only the box.
  if (!b->hub) {
    std::free(b);
    return nullptr;
  }
  return b;
}

void hub_destroy(void *p) {
  auto *b = static_cast<HubBox *>(p);
  if (!b) return;
  // The hub goes first, since it was given this box as its callback user.
  rnet_host_ice_destroy(&b->hub);
  std::free(b);
}

void hub_update(void *p, const RNetLobbyHubInput *in) {
  auto *b = static_cast<HubBox *>(p);
  if (!b) return;
  if (!in) {
    rnet_host_ice_update(b->hub, nullptr);
    return;
  }
  // Stored before the hub runs, so a callback made during the update already uses this call's
  // functions.
  b->send_signal = in->send_signal;
  b->send_text = in->send_text;
  RNetHostIcePeerEntry peers[8];
  // Clamped to the array: a count of 11 gives 8, and -1 gives 0.
  int n = in->peer_count < 0 ? 0 : in->peer_count > 8 ? 8 : in->peer_count;
  for (int i = 0; i < n; i++) peers[i] = RNetHostIcePeerEntry{in->peers[i].player_id, in->peers[i].slot};
  RNetHostIceConfig c{};
  c.enabled = in->active;
  c.is_host = in->is_host;
  c.local_seat = in->local_slot;
  c.peers = peers;
  c.peer_count = n;
  c.stun_host = in->stun_host;
  c.stun_port = in->stun_port;
  c.send_signal = box_signal;
  c.send_json = box_json;
  c.user = b;
  rnet_host_ice_update(b->hub, &c);
}

int hub_push_signal(void *p, const char *sender_id, int sender_slot, int type, int flag, const char *text) {
  auto *b = static_cast<HubBox *>(p);
  return b ? rnet_host_ice_push_signal(b->hub, sender_id, sender_slot, type, flag, text) : -1;
}

RNetIceAgent *hub_take_completed(void *p, const char *player_id) {
  auto *b = static_cast<HubBox *>(p);
  return b ? rnet_host_ice_take_completed(b->hub, player_id) : nullptr;
}

}  // namespace

extern "C" {

void rnet_lobby_fill_host_ice_ops(RNetLobbyNetOps *ops) {
  if (!ops) return;
  ops->hub_create = hub_create;
  ops->hub_destroy = hub_destroy;
  ops->hub_update = hub_update;
  ops->hub_push_signal = hub_push_signal;
  ops->hub_take_completed = hub_take_completed;
  ops->agent_destroy = rnet_host_ice_destroy_agent;
  ops->hub_available = rnet_host_ice_available;
}

}  // extern "C"
