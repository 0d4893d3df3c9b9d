// The console's view of a room's match capabilities: the settings every seat
// shares plus the game part (widescreen, its HUD, the aspect choice and the
// widescreen extra columns), converted to and from the lobby's record.
#pragma once
#include <cstdint>

#include "net/lobby/match_caps.h"

extern "C" {

struct SnesLobbyModRow {
  char id[96];
  char version[32];
  char name[64];
  char detail[192];
  char room[192];
};

struct SnesLobbyCaps {
  int32_t valid;
  int32_t widescreen;
  int32_t widescreen_hud;
  int32_t ignore_aspect;
  int32_t input_delay;
  int32_t widescreen_extra;  // columns each side; 0..kSnesLobbyWsExtraMax
  int32_t force_turn;
  int32_t force_input_relay;
  int32_t rollback;
  int32_t input_prediction;
  int32_t mod_count;
  SnesLobbyModRow mod_plan[16];
  char mod_set[512];
  char cosmetic_allow[512];
};

// The most widescreen columns a room may ask for on each side: the picture
// processor draws at most 272, and the host hands the value on in one byte.
constexpr int kSnesLobbyWsExtraMax = 255;

// Clears the whole record and copies the console fields; relay through the
// host, relay over ICE, the session variant and match-live come back cleared.
// A null source gives a cleared result.
void snes_lobby_caps_to_rnet(const SnesLobbyCaps *caps, RNetMatchCaps *out);
void snes_lobby_caps_from_rnet(const RNetMatchCaps *caps, SnesLobbyCaps *out);

// The game part of RNetMatchCaps: four little-endian ints (widescreen,
// widescreen HUD, ignore aspect, extra columns).
void snes_lobby_caps_game_read(const RNetMatchCaps *caps, int32_t *widescreen, int32_t *hud, int32_t *ignore_aspect,
                               int32_t *extra);
void snes_lobby_caps_game_write(RNetMatchCaps *caps, int32_t widescreen, int32_t hud, int32_t ignore_aspect,
                                int32_t extra);

// The codec of the game's keys inside "match_caps".
const RNetLobbyCapsCodec *snes_lobby_caps_codec(void);
int snes_caps_write(const RNetMatchCaps *caps, char *out, int capacity, void *user);
void snes_caps_parse(const char *object_json, RNetMatchCaps *caps, void *user);

}  // extern "C"
