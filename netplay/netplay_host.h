// The netplay host adapter: the one module between a game's host program and
// the lobby client, the player accounts and the serverless LAN rooms. A
// console glue describes the game once in a RecompNetplayHostConfig and calls
// recomp_netplay_host_init; from then on the launcher and the in-game chat
// overlay drive every online and LAN feature through the callback table that
// recomp_netplay_host_callbacks returns (launcher_netplay_callbacks.h). The
// adapter owns the LAN room state, the launch record a started match produces
// and the lobby preferences, and keeps everything turning through one
// per-frame pump (the table's cb_pump). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/netplay_mod_rows.h"
#include "net/lobby/match_caps.h"
#include "netplay/launcher_netplay_callbacks.h"
#include "netplay/netplay_launch_record.h"

extern "C" {

struct RecompLauncherCSettings;

// One connection type this build can run.
struct RecompNetplaySessionVariant {
  int id;
  const char *label;
};

// The game's description, copied whole at initialisation. The texts and
// tables it points at must outlive the adapter. Every function gets `user`
// first.
struct RecompNetplayHostConfig {
  const char *game_name;          // required, non-empty
  const char *game_version;       // readers fall back to "0.0.0"
  const char *disc_fingerprint;   // optional
  const char *default_room_name;  // a created room's name when none is given
  const char *lan_room_file;      // empty or null: "netplay_lan_lobby.txt"
  const char *platform;           // the lobby's platform word
  const char *env_prefix;         // prefix of the lobby client's switches
  int player_limit;               // 2..8
  int seats_are_session_slots;    // 1: the session's slots are the lobby seats
  int input_player;               // copied into every launch record
  int (*resolve_path)(void *user, const char *name, char *out, size_t capacity);  // non-zero: ok
  void (*store_name)(void *user, const char *name);
  int (*load_name)(void *user, char *out, size_t capacity);  // non-zero: ok
  const RNetLobbyCapsCodec *caps_codec;
  void (*fill_caps)(void *user, const RecompLauncherCSettings *settings, RNetMatchCaps *caps);
  void (*launch_filled)(void *user, const RNetMatchCaps *caps, RecompLauncherCNetplayLaunch *launch);
  const RecompNetplayModOps *mod_ops;  // null: a build without mod support
  // Non-zero refuses queueing for automatch, with the reason.
  int (*automatch_gate)(void *user, const char *ruleset_id, char *reason, size_t capacity);
  const char *cosmetic_allowance;
  // Non-zero when a state fork was seen.
  int (*last_fork)(void *user, uint32_t *tick, const char **label, uint32_t *local_digest, uint32_t *peer_digest);
  int auto_ready_as_guest;
  int ready_after_rematch;
  void *user;
  const RecompNetplaySessionVariant *session_variants;
  int session_variant_count;
  int default_session_variant;  // 0 without variants, else one of their ids
  int room_slot_limit;          // <= 0: the player limit
  int default_rollback_threshold;  // <= 0: no opinion
};

// A soft return's request: the host program's record of where to resume.
struct RecompNetplaySoftReturn {
  int soft_return;
  const char *resume_endpoint;
};

// 0, or -1 for a missing record, an empty game name, or a default session
// variant that is not among the variants (only 0 without any).
int recomp_netplay_host_init(const RecompNetplayHostConfig *config);
// Leaves any room, disconnects the lobby, closes the LAN listener.
void recomp_netplay_host_shutdown(void);
// Leaves any room and disconnects the lobby client.
int recomp_netplay_host_disconnect(void);
// Leaves the current room, LAN or online.
void recomp_netplay_host_leave(void);
// Makes the room ready for another match after one ended; the result of
// re-sending the ready state.
int recomp_netplay_host_prepare_rematch(void);
// prepare_rematch, then marks the request a soft return (with the resume
// endpoint when one is known).
void recomp_netplay_host_begin_soft_return(RecompNetplaySoftReturn *request, int soft);
const char *recomp_netplay_host_resume_endpoint(void);
int recomp_netplay_host_in_lan(void);
// Stores a short failure code for the launcher (cut to 63; null clears).
void recomp_netplay_host_set_runtime_error(const char *text);
// The table, or null before initialisation.
const RecompLauncherCNetplayCallbacks *recomp_netplay_host_callbacks(void);
// The self-test of two instances: drives the table like a player would
// (role "host" or "guest" through the lobby; "lan-host" or "lan-guest" in a
// LAN room without the lobby, see netplay_selftest.cpp) until a launch is
// filled. 0 with the record filled; -1 refused arguments, -2 connect failed,
// -3 handshake lost, -4 no welcome, -5 create failed, -6 lobby or LAN room lost, -7 join failed, -8 ready failed, -9 start
// failed, -10 no launch in time, -11 the launch could not be filled.
int recomp_netplay_host_auto_launch(const char *role, const char *player_name, const char *room_name, int timeout_ms,
                                    RecompLauncherCNetplayLaunch *out);

// The match's link as a LAN room's chat road (the start closes the room's
// sockets): up says a direct two-seat match runs, send puts one datagram to
// its peer (the bytes sent, else -1). The host program installs it and hands
// every datagram the match heard that was not a session message to
// match_datagram; a LAN room's chat lines then travel on it.
struct RecompNetplayMatchLink {
  int (*up)(void);
  int (*send)(const void *data, int len);
};
void recomp_netplay_host_set_match_link(const RecompNetplayMatchLink *link);
void recomp_netplay_host_match_datagram(const void *data, int len);

// Test seams: the millisecond clock and the sleep of the self-test's polls
// (null restores the OS layer's), and a full reset of the adapter's state.
void recomp_netplay_host_set_clock(uint64_t (*now_ms)(void), void (*sleep_ms)(int ms));
void recomp_netplay_host_reset_for_tests(void);

}  // extern "C"
