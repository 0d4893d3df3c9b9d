// The transport services the lobby drives (the host relay, the host ICE hub),
// reached through one table so that the lobby links without them and the
// netplay glue installs the real ones.
// Every slot may be null: the step that needs it is then skipped.
#pragma once
#include <cstdint>

#include "lobby_client.h"

extern "C" {

// One step's input for the host relay (port opening and reachability).
struct RNetLobbyRelayInput {
  int active;
  int is_host;
  uint16_t local_port;
  const char *host_endpoint;
  uint16_t second_port;
  int (*send)(const char *text, void *user);
  void *user;
};

struct RNetLobbyHubPeer {
  char player_id[40];
  int slot;
};

// One step's input for the host ICE hub.
struct RNetLobbyHubInput {
  int active;
  int is_host;
  int local_slot;
  RNetLobbyHubPeer peers[8];
  int peer_count;
  const char *stun_host;
  uint16_t stun_port;
  int (*send_signal)(const char *to_player_id, int type, int flag, const char *text);
  int (*send_text)(const char *text, void *user);
};

struct RNetLobbyNetOps {
  void *(*relay_create)(void);
  void (*relay_update)(void *relay, const RNetLobbyRelayInput *input);
  void (*relay_release_port)(void *relay);
  void (*relay_leave)(void *relay);
  void (*relay_path_cleared)(void *relay);
  void *(*hub_create)(void);
  void (*hub_destroy)(void *hub);
  void (*hub_update)(void *hub, const RNetLobbyHubInput *input);
  int (*hub_push_signal)(void *hub, const char *sender_id, int sender_slot, int type, int flag, const char *text);
  RNetIceAgent *(*hub_take_completed)(void *hub, const char *player_id);
  void (*agent_destroy)(RNetIceAgent *agent);
  int (*hub_available)(void);
  // Drops every held early signal.
  void (*hold_clear)(void);
  // The hub's measured round trip to a seat in ms, or -1.
  int (*hub_rtt_ms)(void *hub, int slot);
  // Frees the host relay object (the lobby's reset; leave has already run).
  void (*relay_destroy)(void *relay);
};

// Installs the table (copied; null clears every slot).
void rnet_lobby_set_net_ops(const RNetLobbyNetOps *ops);

}  // extern "C"
