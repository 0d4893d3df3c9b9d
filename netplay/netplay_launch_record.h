// The launch record of an online match that the launcher's lobby agreed on:
// filled by the launcher netplay table, carried back to the host inside the
// launcher's settings snapshot, and turned into the netplay configuration by
// the host. A record whose `valid` is 0 means no match was agreed.
#pragma once
#include <cstdint>

extern "C" {

struct RecompLauncherCNetplayLaunch {
  int32_t valid;                // 1 in a filled record
  int32_t local_slot;           // this peer's session slot (a spectator: the lobby's local slot)
  int32_t input_player;         // the configuration's input player
  char bind_endpoint[64];       // host:port the session socket binds to
  char peer_endpoint[64];       // host:port of the peer to contact; empty for a LAN host
  uint32_t session_id;          // the room's session id
  int32_t input_delay;          // 2..20
  int32_t input_prediction;     // 0, or 2..16
  int32_t slot_count;           // session slots
  int32_t seat_count;           // playing seats
  int32_t playing_mask;         // bit n: session slot n plays
  int32_t server_input_relay;   // the lobby server relays this match's inputs
  int32_t force_turn;
  int32_t rollback;             // rollback netcode instead of delay-based
  int32_t reserved0;
  int32_t spectator;            // this peer only watches
  int32_t spectator_wire_slot;  // session slot the host's spectator relay gave it
  int32_t reserved1;
  int32_t host_spectates;       // the room's host watches instead of playing
  int32_t seat_map_valid;       // 1 in every filled record
  int32_t seat_map[9];          // session slot -> lobby seat, -1 without a seat
  int32_t session_variant;      // the connection type
  int32_t host_relay;           // the transport is the host relay
  int32_t host_relay_over_ice;  // that relay is carried over ICE
};

}  // extern "C"
