// The console's lobby glue: describes this game to the netplay host adapter
// (prefix "SNES_NET_", seats as session slots, the mod runtime's operations,
// the game part of the match capabilities, the last state fork), installs
// the lobby seam the match uses, and wraps the lobby client's room calls for
// code that works with the console's capability layout (snes_lobby_caps.h).
// The host start-up calls snes_host_lobby_init once, puts
// snes_host_lobby_callbacks into the launcher's configuration and calls
// snes_host_lobby_shutdown at exit. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "netplay/launcher_netplay_callbacks.h"
#include "netplay/netplay_host.h"
#include "netplay/snes_lobby_caps.h"

extern "C" {

struct SnesHostLobbyIdentity {
  const char *game_name;          // required, non-empty
  const char *game_version;       // the descriptor's version or "dev"
  const char *lan_room_file;      // "netplay_lan_lobby.txt"
  const char *default_room_name;  // "Netplay Lobby"
};

struct SnesHostLobbyOptions {
  int auto_ready_as_guest;
  int ready_after_rematch;
  // May change the console capabilities after the glue filled them.
  void (*extra_caps)(void *user, const RecompLauncherCSettings *settings, SnesLobbyCaps *caps);
  void *extra_caps_user;
  // Non-zero refuses automatch queueing with the reason.
  int (*automatch_gate)(void *user, const char *ruleset_id, char *reason, size_t capacity);
  void *automatch_gate_user;
  const char *cosmetic_allowance;
  int player_limit;  // 2..8; anything else means 8
};

// -1 without an identity or with an empty game name; else the adapter's init.
int snes_host_lobby_init(const SnesHostLobbyIdentity *identity, const SnesHostLobbyOptions *options);
void snes_host_lobby_shutdown(void);
const RecompLauncherCNetplayCallbacks *snes_host_lobby_callbacks(void);
int snes_host_lobby_prepare_rematch(void);
void snes_host_lobby_leave(void);
int snes_host_lobby_disconnect(void);
const char *snes_host_lobby_resume_endpoint(void);
int snes_host_lobby_in_lan(void);
void snes_host_lobby_set_runtime_error(const char *text);
int snes_host_lobby_auto_launch(const char *role, const char *player_name, const char *room_name, int timeout_ms,
                                RecompLauncherCNetplayLaunch *out);
// The configuration the glue handed to the adapter (tests).
const RecompNetplayHostConfig *snes_host_lobby_config(void);
// Forgets the options, the configuration and the lobby's one-time set-up (tests).
void snes_host_lobby_reset_for_tests(void);

// Lobby wrappers; each configures the lobby client with the console defaults first.
void snes_lobby_configure(void);
const char *snes_lobby_default_url(void);
int snes_lobby_connect(const char *url);
// An empty or null version sends "3.2.2".
void snes_lobby_set_game_identity(const char *name, const char *version);
const char *snes_lobby_game_version(void);
int snes_lobby_version_filter_strict(void);
int snes_lobby_create(const char *room_name, const char *game, const char *version, const char *password,
                      const char *bind_endpoint, const SnesLobbyCaps *caps, int slots);
// A static copy of the room's capabilities; cleared when there are none.
const SnesLobbyCaps *snes_lobby_match_caps(void);
int snes_lobby_set_match_caps(const SnesLobbyCaps *caps);
int snes_lobby_request_start(const SnesLobbyCaps *caps);

// Installs the lobby seam of the match (netplay_lobby_seam.h) over the lobby
// client; snes_host_lobby_init does this.
void snes_lobby_install_match_seam(void);

}  // extern "C"
