// The netplay configuration of one match: built-in defaults, then the
// launcher's launch record, then the SNES_NETPLAY / SNES_NET_ environment.
// The desktop host owns one record for the process and hands it to the
// session start, which copies what it needs.
#pragma once
#include <cstdint>

extern "C" {

struct SnesNetplayConfig {
  uint32_t enabled;            // a match is configured
  int32_t slot;                // local seat (0: the room's host)
  int32_t slots;               // seats of the match
  uint32_t spectator;          // watch through the lobby's input relay
  int32_t spectator_wire_slot; // relay slot a spectator speaks as (slots..255)
  int32_t input_player;        // 1: the second player's bindings feed this seat
  int32_t input_delay;         // ticks
  int32_t prediction;          // rollback depth; 0 leaves it to the engine
  uint32_t rollback;           // 1 rollback, 0 delay-sync
  uint32_t session_id;         // 0 becomes 1 at start
  char bind[64];               // "address:port"
  char peer[64];               // "address:port"; empty: accept the first peer
  uint32_t transport;          // 0 automatic, 1 ICE, 2 LAN
  uint32_t force_turn;         // ICE over relay candidates only
  uint32_t force_input_relay;  // inputs through the lobby server's relay
  uint32_t lan_hub;            // the host relay: one UDP hub on the host's bind
  uint32_t ice_hub;            // the host relay over the lobby's ICE agents
};
static_assert(sizeof(SnesNetplayConfig) == 188, "the configuration record is 188 bytes");

void snes_netplay_config_defaults(SnesNetplayConfig *config);
void snes_netplay_apply_env(SnesNetplayConfig *config);
// The variable as an unsigned decimal; unset or empty gives the fallback.
uint32_t env_u(const char *name, uint32_t fallback);

// Set means present and not empty.
int snes_netplay_env_set(const char *name);
// Set and its first character is not '0'.
int snes_netplay_env_flag(const char *name);

// The game's start-up defaults: SNES_NET_HOST_AUTHORITY=1 and
// SNES_NET_MODE=delay, each only when unset. Whether the player set
// SNES_NET_MODE is remembered first, so a room that asks for rollback still
// gets it unless the player's own environment chose the mode.
void snes_netplay_set_env_defaults(void);
// 1 when SNES_NET_MODE was set by the player (not by the start-up default).
int snes_netplay_mode_set_by_player(void);
// SNES_NET_MODE when the player set it, else null (the start-up default is
// no choice of the player's).
const char *snes_netplay_player_net_mode(void);
// Forgets the remembered start-up state (tests).
void snes_netplay_config_reset_process_state(void);

}  // extern "C"
