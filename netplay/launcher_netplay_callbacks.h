// The launcher's one road to online play: a table of function pointers that
// the netplay host adapter fills (lobby client, accounts, LAN rooms) and the
// host puts into the launcher's configuration (recomp_netplay_host_callbacks,
// netplay/netplay_host.h; snes_host_lobby_callbacks for this console).
//
// Slot 0 is a user pointer passed first to every call (null in this build;
// the adapter's slots ignore it). A null slot means the feature is absent:
// callers skip it. The slot order is fixed: 126 pointer-sized slots.
// Null in this build: 43, 44 (the host's "Multitap analog (hack)" choice),
// 49, 53, 54 (two room states that set one flag of the launcher's lobby
// view: 54 answering 1 sets it, else 53's answer), 55, 77 (a guest brings its
// memory card), 78, 79 (the host lets guests bring memory cards), 83 (the
// room may run with the host in the spectator table) and 118 (applying a
// handed-over launch record).
//
// Every slot first looks at the adapter's LAN state (hosting a LAN room,
// joined to one by address or through the same-machine room file) and
// otherwise forwards to the lobby client. Slots called where they make no
// sense (a LAN guest kicking, a non-host changing settings) return -1, or 0
// for the boolean and count slots; they never fail loudly. Short failure
// codes for the player are read through cb_last_error and cleared with
// cb_clear_last_error: "lan_two_seats_only", "unsupported_session_variant",
// "lan_rejoin_failed", "lan_rejoin_timeout", "lan_rejoin_refused",
// "mod_set_mismatch", "mods_unsupported", "host_spectates_unsupported",
// "not_in_seat_table", else the lobby launch's own error code.
//
// Settings (slots 32..42, 114/115, 119..124): a getter returns the room's
// value while in a room with valid capabilities, else the local preference;
// a setter clamps (input delay 2..20; prediction <= 0 -> 0, 1 -> 2, 2..15
// kept, >= 16 -> 16), stores the preference and, as host, republishes; a
// guest of an online room gets -1 (the relay preferences only change the
// preference).
//
// The row records below are what the list slots copy out. Every row is
// cleared first; texts are cut to their width and always terminated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "netplay/netplay_launch_record.h"

extern "C" {

struct RecompLauncherCSettings;

// One row of the room list (slot 10): server rows, then the same-machine
// LAN row, then LAN beacon rows, as the list scope (slot 100: 0 any, 1 LAN,
// 2 online) chooses.
struct RecompLauncherCNetplayLobbyRow {
  char id[40];         // the lobby's room id; "lan:" and the endpoint for LAN rows
  char name[64];       // LAN rows read "LAN - " and the room name
  char game[64];
  char version[32];
  int32_t players;     // seated players (LAN: 1, or 2 with a guest)
  int32_t max_slots;   // room size (LAN: 2)
  int32_t password;    // the room has a password
  int32_t latency;     // ms, -1 while not measured
  int32_t reserved;
  char country[4];     // the host's country code
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t latency_estimated;  // the host's server round trip plus ours, not a probe
  int32_t room_kind;          // the lobby's room kind
};

// One seat of the current room (slot 19; the chat overlay reads seat, name
// and spectator).
struct RecompLauncherCNetplayMemberRow {
  int32_t slot;        // lobby seat
  char name[64];
  uint8_t reserved0[40];
  int32_t ready;
  int32_t host;        // this member hosts
  int32_t latency;     // ms, -1 when not measured
  int32_t local;       // this member is this player
  uint8_t reserved1[12];
  int32_t spectator;
  uint8_t reserved2[12];
  char country[4];
  int32_t mod_ready_known;   // the room has a mod plan and we hold this member's offer
  int32_t packages_missing;  // plan packages this member lacks
  int32_t files_missing;     // files missing in this member's copies
  char missing_detail[256];  // the missing files, as the lobby words them
};

// One local IPv4 address (slot 28).
struct RecompLauncherCNetplayAddressRow {
  char address[64];  // dotted IPv4
  char adapter[64];
};

// One package the server says this player lacks (slot 47).
struct RecompLauncherCNetplayNeedMod {
  char id[96];
  char version[32];
  char name[64];  // the id when the server gives no name
  uint8_t reserved[8];
};

// One package of the room's mod plan with the local state (slot 58).
struct RecompLauncherCNetplayModRow {
  char id[96];
  char version[32];   // the version the host runs
  char name[64];      // installed name, else the plan's, else the id
  int32_t installed;  // some version is installed here
  char status[96];    // "not installed", "host runs %s; you have another version",
                      // "this build has no mod support", or empty
  uint8_t reserved[8];
  char files[192];    // the package's files the room's mod set names, one per line
  char detail[192];   // the plan's detail text
};

// One room or server chat line (slots 82 and 88).
struct RecompLauncherCNetplayChatLine {
  char name[64];
  char account[40];
  char player_id[40];
  char text[256];
  int32_t mine;    // sent by this player
  int32_t system;  // a server notice
  int32_t seq;     // rises by one per line received
};

// One player online (slot 85).
struct RecompLauncherCNetplayOnlineRow {
  char name[64];
  char account[40];
  char country[4];
  char room_name[64];
  int32_t in_room;
  int32_t hosting;
  int32_t self;  // the row's player id begins with this player's
};

// One automatch ruleset (slot 103).
struct RecompLauncherCNetplayRulesetRow {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[48];
  int32_t kind;  // always 2
};

// The automatch offer (slot 109).
struct RecompLauncherCNetplayOfferRow {
  char opponent[64];
  uint8_t reserved[64];
  char country[4];
  char ruleset_id[64];
  int32_t rtt_ms;        // -1 when the server gives none
  int32_t seconds_left;  // to answer
};

// What slot 55 answers.
enum RecompLauncherCNetplayLobbyLink : int {
  kNpLobbyLinkClosed = 0,     // no connection, or the last one ended before it was live
  kNpLobbyLinkSettingUp = 1,  // connecting, or waiting for the server's welcome and room list
  kNpLobbyLinkLive = 2,       // the welcome and the room list came
  kNpLobbyLinkEndedLive = 3,  // closed; the last connection had been live
  kNpLobbyLinkRefused = 4,    // closed; the server refused this player by policy
};

struct RecompLauncherCNetplayCallbacks {
  void *user;                                                                  // 0
  const char *(*cb_default_url)(void *user);                                   // 1
  int (*cb_set_url)(void *user, const char *url);                              // 2
  int (*cb_connect)(void *user);                                               // 3
  int (*cb_connected)(void *user);                                             // 4
  int (*cb_pump)(void *user);                                                  // 5
  void (*cb_set_player_name)(void *user, const char *name);                    // 6
  const char *(*cb_player_name)(void *user);                                   // 7
  void (*cb_request_list)(void *user);                                         // 8
  int (*cb_list_count)(void *user);                                            // 9
  int (*cb_list_get)(void *user, int index, RecompLauncherCNetplayLobbyRow *out);  // 10
  int (*cb_local_ip)(void *user, char *out, size_t capacity);                  // 11
  int (*cb_external_ip)(void *user, char *out, size_t capacity);               // 12
  int (*cb_create)(void *user, const char *room_name, char *bind_endpoint, const char *password,
                   const RecompLauncherCSettings *settings, int lan, int slots);  // 13
  int (*cb_join)(void *user, const char *row_id, const char *password, const char *bind_endpoint);  // 14
  void (*cb_leave)(void *user);                                                // 15
  int (*cb_in_lobby)(void *user);                                              // 16
  int (*cb_is_host)(void *user);                                               // 17
  int (*cb_member_count)(void *user);                                          // 18
  int (*cb_member_get)(void *user, int index, RecompLauncherCNetplayMemberRow *out);  // 19
  int (*cb_move_member)(void *user, int from_seat, int to_seat);               // 20
  int (*cb_local_ready)(void *user);                                           // 21
  int (*cb_all_ready)(void *user);                                             // 22
  int (*cb_set_ready)(void *user, int ready);                                  // 23
  int (*cb_request_start)(void *user, const RecompLauncherCSettings *settings);  // 24
  int (*cb_launch_pending)(void *user);                                        // 25
  void (*cb_clear_launch_pending)(void *user);                                 // 26
  int (*cb_fill_launch)(void *user, RecompLauncherCNetplayLaunch *out);        // 27
  int (*cb_local_address_get)(void *user, int index, RecompLauncherCNetplayAddressRow *out);  // 28
  int (*cb_kick_member)(void *user, int seat);                                 // 29
  const char *(*cb_last_error)(void *user);                                    // 30
  void (*cb_clear_last_error)(void *user);                                     // 31
  int (*cb_input_delay_get)(void *user);                                       // 32
  int (*cb_input_delay_set)(void *user, int delay);                            // 33
  int (*cb_force_input_relay_get)(void *user);                                 // 34
  int (*cb_force_input_relay_set)(void *user, int flag);                       // 35
  int (*cb_lobby_max_slots)(void *user);                                       // 36
  int (*cb_force_turn_get)(void *user);                                        // 37
  int (*cb_force_turn_set)(void *user, int flag);                              // 38
  int (*cb_rollback_get)(void *user);                                          // 39
  int (*cb_rollback_set)(void *user, int flag);                                // 40
  int (*cb_input_prediction_get)(void *user);                                  // 41
  int (*cb_input_prediction_set)(void *user, int prediction);                  // 42
  int (*cb_multitap_analog_get)(void *user);                                   // 43 (null here)
  int (*cb_multitap_analog_set)(void *user, int flag);                         // 44 (null here)
  int (*cb_connecting)(void *user);                                            // 45
  int (*cb_need_mods_count)(void *user);                                       // 46
  int (*cb_need_mods_get)(void *user, int index, RecompLauncherCNetplayNeedMod *out);  // 47
  int (*cb_need_mods_can_transfer)(void *user);                                // 48
  // 49: why the lobby connection that was open has ended: the server's close
  // reason or the fault this side closed it for ("" when nothing was said).
  const char *(*cb_lobby_end_reason)(void *user);                              // 49
  void (*cb_mod_xfer_cancel)(void *user);                                      // 50
  int (*cb_mod_xfer_progress)(void *user);                                     // 51
  int (*cb_mod_xfer_failed)(void *user, char *out, size_t capacity);           // 52
  int (*cb_room_state_a)(void *user);                                          // 53 (null here)
  int (*cb_room_state_b)(void *user);                                          // 54 (null here)
  // 55: how far the online lobby connection has come, or how the last one
  // ended (RecompLauncherCNetplayLobbyLink); with drop set, a connection that
  // holds no room is closed first (the player left the online pages).
  int (*cb_lobby_link)(void *user, int drop);                                  // 55
  int (*cb_push_match_caps)(void *user);                                       // 56
  int (*cb_lobby_mods_count)(void *user);                                      // 57
  int (*cb_lobby_mods_get)(void *user, int index, RecompLauncherCNetplayModRow *out);  // 58
  int (*cb_lobby_mods_missing)(void *user);                                    // 59
  int (*cb_lobby_mods_download)(void *user);                                   // 60
  int (*cb_lobby_mods_can_download)(void *user);                               // 61
  int (*cb_lobby_mods_download_one)(void *user, int index);                    // 62
  int (*cb_lobby_mods_progress_one)(void *user, int index);                    // 63
  int (*cb_seat_move_self)(void *user, int seat);                              // 64
  int (*cb_seat_swap_request)(void *user, int seat);                           // 65
  int (*cb_seat_swap_incoming)(void *user, char *name, size_t capacity, int *seat);  // 66
  int (*cb_seat_swap_respond)(void *user, int accept);                         // 67
  int (*cb_seat_swap_outgoing)(void *user);                                    // 68
  void (*cb_seat_swap_clear)(void *user);                                      // 69
  int (*cb_allow_spectators_get)(void *user);                                  // 70
  int (*cb_allow_spectators_set)(void *user, int allow);                       // 71
  int (*cb_lobby_allow_spectators)(void *user);                                // 72
  int (*cb_lobby_max_spectators)(void *user);                                  // 73
  int (*cb_lobby_spectator_count)(void *user);                                 // 74
  int (*cb_local_is_spectator)(void *user);                                    // 75
  int (*cb_spectator_slot)(void *user, int index);                             // 76
  void (*cb_memcard_bring_set)(void *user, int flag, int slot);                // 77 (null here)
  int (*cb_memcard_guests_get)(void *user);                                    // 78 (null here)
  void (*cb_memcard_guests_set)(void *user, int flag);                         // 79 (null here)
  int (*cb_chat_send)(void *user, const char *text);                           // 80
  int (*cb_chat_count)(void *user);                                            // 81
  int (*cb_chat_get)(void *user, int index, RecompLauncherCNetplayChatLine *out);  // 82
  int (*cb_host_spectate_ok)(void *user, int slot);                            // 83 (null here)
  int (*cb_online_count)(void *user);                                          // 84
  int (*cb_online_get)(void *user, int index, RecompLauncherCNetplayOnlineRow *out);  // 85
  int (*cb_server_chat_send)(void *user, const char *text);                    // 86
  int (*cb_server_chat_count)(void *user);                                     // 87
  int (*cb_server_chat_get)(void *user, int index, RecompLauncherCNetplayChatLine *out);  // 88
  int (*cb_name_rejected)(void *user, const char *name);                       // 89
  int (*cb_account_available)(void *user);                                     // 90
  int (*cb_account_login_begin)(void *user);                                   // 91
  int (*cb_account_state)(void *user);                                         // 92
  const char *(*cb_account_handle)(void *user);                                // 93
  const char *(*cb_account_username)(void *user);                              // 94
  const char *(*cb_account_error)(void *user);                                 // 95
  void (*cb_account_sign_out)(void *user);                                     // 96
  int (*cb_account_set_handle)(void *user, const char *handle);                // 97
  // 98: reports the room chat lines with these message ids, with the player's
  // note (at most note_size bytes read).
  int (*cb_chat_report)(void *user, const char *const *message_ids, int count, const char *note, size_t note_size);  // 98
  int (*cb_set_blocks)(void *user, const char *blocks);                        // 99
  int (*cb_list_scope_set)(void *user, int scope);                             // 100
  int (*cb_automatch_available)(void *user);                                   // 101
  int (*cb_automatch_ruleset_count)(void *user);                               // 102
  int (*cb_automatch_ruleset_get)(void *user, int index, RecompLauncherCNetplayRulesetRow *out);  // 103
  int (*cb_automatch_queue)(void *user, const char *ruleset_id);               // 104
  int (*cb_automatch_cancel)(void *user);                                      // 105
  int (*cb_automatch_state)(void *user);                                       // 106
  int (*cb_automatch_queued_secs)(void *user);                                 // 107
  int (*cb_automatch_pool)(void *user);                                        // 108
  int (*cb_automatch_found_get)(void *user, RecompLauncherCNetplayOfferRow *out);  // 109
  int (*cb_automatch_accept)(void *user, int accept);                          // 110
  const char *(*cb_automatch_error)(void *user);                               // 111
  int (*cb_session_variant_count)(void *user);                                 // 112
  const char *(*cb_session_variant_label)(void *user, int index, int *id);     // 113
  int (*cb_session_variant_get)(void *user);                                   // 114
  int (*cb_session_variant_set)(void *user, int id);                           // 115
  int (*cb_create_max_slots)(void *user, int lan);                             // 116
  int (*cb_create_default_rollback)(void *user, int players);                  // 117
  // 118: applies a launch record handed to the launcher; nonzero refuses it
  // with the reason in `error`. Null in this build.
  int (*cb_apply_launch_record)(void *user, const char *record, char *error, size_t error_size);  // 118
  int (*cb_relay_host_get)(void *user);                                        // 119
  int (*cb_relay_host_set)(void *user, int prefer);                            // 120
  int (*cb_relay_status)(void *user, char *out, size_t capacity);              // 121
  void (*cb_local_launch_gate_set)(void *user, int open);                      // 122
  int (*cb_relay_via_ice_get)(void *user);                                     // 123
  int (*cb_relay_via_ice_set)(void *user, int via_ice);                        // 124
  int (*cb_room_match_live)(void *user);                                       // 125
};

static_assert(sizeof(RecompLauncherCNetplayCallbacks) == 126 * sizeof(void *), "126 pointer-sized slots");

}  // extern "C"
