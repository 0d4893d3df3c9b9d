// A room's match capabilities: the settings every seat of a match shares, and
// the "match_caps" JSON member that carries them between host, server and guests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lobby_json.h"

extern "C" {

// One package of a mod plan, an offer or a missing list; counts only with id and ver.
struct RNetLobbyModPackage {
  char id[96];
  char ver[32];
  char n[64];    // display name
  char f[192];   // files every player must provide, comma-separated
  char nf[192];  // of those, the files this player lacks
};

struct RNetMatchCaps {
  uint32_t valid;
  int32_t input_delay;       // 2..20, 6 when absent
  int32_t input_prediction;  // 0 = engine's choice, else 2..16
  uint32_t force_turn;
  uint32_t force_input_relay;
  uint32_t relay_host;
  uint32_t relay_via_ice;
  uint32_t rollback;
  int32_t mod_plan_count;    // 0..16
  RNetLobbyModPackage mod_plan[16];
  char mod_set[512];
  char mod_cosmetic_allow[512];
  uint8_t game[68];          // owned by the game's caps codec
  int32_t session_variant;
  uint32_t match_live;
};

// The game's own keys inside "match_caps". write returns the characters
// written (negative or >= capacity is a failure); parse gets the object text.
struct RNetLobbyCapsCodec {
  int (*write)(const RNetMatchCaps *caps, char *out, int capacity, void *user);
  void (*parse)(const char *object_json, RNetMatchCaps *caps, void *user);
  void *user;
};

// Writes the member ,"match_caps":{...} for a frame of the op into out; an
// empty text when the caps are missing, invalid or do not serialise (logged).
// relay_via_ice says whether the host relay is offered over ICE (the client's
// preference and the hub's availability).
void rnet_lobby_caps_json_build(char *out, size_t capacity, const RNetMatchCaps *caps, const char *op,
                                const RNetLobbyCapsCodec *codec, int relay_via_ice);
// Reads a caps object text (must begin with "{"); other texts leave caps untouched.
void rnet_lobby_parse_match_caps_object(const char *text, RNetMatchCaps *caps,
                                        const RNetLobbyCapsCodec *codec);

}  // extern "C"

namespace lobby_json {
// Reads the caps from a parsed object.
void parse_match_caps(const Json &obj, RNetMatchCaps *caps, const RNetLobbyCapsCodec *codec);
// Reads the package array under the key (at most max rows kept); the count.
int parse_mod_pkg_array(const Json &obj, const char *key, RNetLobbyModPackage *rows, int max);
}  // namespace lobby_json

constexpr int kRNetCapsDefaultInputDelay = 6;
