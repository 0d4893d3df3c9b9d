// What the netplay match needs of the online lobby, as a table the lobby glue
// installs. Without a table (or with a null slot) the lobby counts as not
// connected: an ICE match cannot start and a direct match is played.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/session.h"
#include "netplay/snes_lobby_caps.h"

extern "C" {

struct SnesNetplayTurnCredentials {
  int32_t valid;
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char turn_user[192];
  char turn_pass[128];
};


struct SnesNetplayLobbyOps {
  int (*connected)(void);
  int (*in_room)(void);
  int (*is_host)(void);
  void (*pump)(void);
  // Asks the server for TURN credentials (answered over later pumps).
  void (*request_turn)(void);
  // 1 with the credentials once present.
  int (*turn_credentials)(SnesNetplayTurnCredentials *out);
  // 1 with the oldest queued ICE signal from the peer (removed from the queue).
  int (*take_signal)(uint32_t *type, uint8_t *flag, char *text, size_t capacity);
  int (*send_signal)(uint32_t type, uint8_t flag, const char *text);
  const char *(*url)(void);
  const char *(*room_id)(void);
  void (*set_match_live)(int live);
  // The host relay over ICE: a guest's connected agent to the host; the
  // host's connected agents to its guests (count written); a hand-over error.
  RNetIceAgent *(*take_host_agent)(void);
  int (*take_hub_agents)(RNetIceAdoptEntry *entries, int capacity);
  const char *(*handover_error)(void);
  void (*destroy_agent)(RNetIceAgent *agent);
  // The room's capabilities (1 when valid) and the player-facing error line.
  int (*match_caps)(SnesLobbyCaps *out);
  void (*set_runtime_error)(const char *text);
  // After a match: the room made ready for another one; the endpoint of the
  // LAN room to resume ("" when none).
  int (*prepare_rematch)(void);
  const char *(*resume_endpoint)(void);
};

// Copied; null removes the table.
void snes_netplay_set_lobby_ops(const SnesNetplayLobbyOps *ops);
const SnesNetplayLobbyOps *snes_netplay_lobby_ops(void);

}  // extern "C"
