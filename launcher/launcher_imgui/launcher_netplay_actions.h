// The netplay screens' work, as plain functions over the model: connect and
// list, refresh, the host's local addresses, the netplay layer's error codes
// turned into texts, taking a match start, joining (a list row, a password,
// an address, an invite), the footers' host and automatch actions, the match
// start's delay and prediction choice, the dialogs' submit steps and the
// network settings file. Everything goes through the model's netplay table;
// a null slot skips its step. The views and dialogs call these at the moment
// of a click, so tests can run them against a fake table without a frame.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct RecompLauncherCNetplayCallbacks;

// The network settings file, relative to the working folder.
extern const char *const kNpNetworkSettingsPath;

// netplay_enabled with a table.
bool np_available(const LauncherModel *model);
// The game medium may be used online (true unless a disc note says why not).
bool np_disc_ok(const LauncherModel *model);
// Signed in to an account with a non-empty handle; the handle when `handle` is given.
bool np_signed_in(const LauncherModel *model, const char **handle = nullptr);

void np_connect_and_list(LauncherModel *model);
void np_refresh_lobby_list(LauncherModel *model);
void np_refresh_host_ip(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table);
void np_try_launch(LauncherModel *model);
void np_join_selected(LauncherModel *model);
// "Join from Invite": the clipboard's text through the host's invite reader.
void np_join_from_clipboard_invite(LauncherModel *model);
void np_join_from_invite_text(LauncherModel *model, const char *text);
void lobby_pick_game_rom(LauncherModel *model);
void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme *theme);

void np_save_network_settings(const LauncherModel *model);
void np_load_network_settings(LauncherModel *model);

// One frame of the pending invite (any view); `now` in seconds.
void np_invite_step(LauncherModel *model, double now);

// ---- Footers

// The Netplay page's footer is the compact Actions menu below this width:
// 708, or 888 in online mode when the host reads invites.
float np_footer_compact_below(const LauncherModel *model);
void np_host_action(LauncherModel *model);
void np_automatch_action(LauncherModel *model);
// The host's match start: latency budget of the other members' latencies
// (the highest plus, with two or more, the second highest; unknown counts 0).
int32_t np_latency_budget(const int32_t *latencies, int count);
// The input delay for a budget: rollback the one-way trip in 60 Hz frames,
// ceil(L / 2 / 16.7 ms), 2 at least and 10 at most (4 for 0, unknown);
// delay-based 4 for 0, else min(ceil(L / 33), 17) + 3.
int32_t np_start_input_delay(int32_t budget_ms, bool rollback);
// Rollback's prediction: min(max(delay, 2) + 4, 16).
int32_t np_start_prediction(int32_t delay);
// Rollback is used: the room chose it and SNES_NET_MODE is not "delay" or "lockstep".
bool np_start_uses_rollback(bool room_rollback, const char *net_mode_env);
// Where the host's start reads the player's SNES_NET_MODE: a program that
// puts a default mode into its own environment installs the reader that
// tells the player's choice from that default, as its match does (null:
// the environment as it stands).
void np_set_player_net_mode(const char *(*player_net_mode)(void));
// PLAY for the room's host: the delay and prediction, ready, and the start request.
void np_lobby_host_start(LauncherModel *model);
// The lobby footer's Leave Lobby.
void np_leave_lobby(LauncherModel *model);

// ---- Dialog steps

// A port text is digits only and 1..65535.
bool np_port_text_valid(const char *text);
// "Create Lobby" may be pressed: a valid port, a known address and a usable medium.
bool np_host_create_enabled(const LauncherModel *model);
// "Create Lobby": true when the room was created and the dialog closes; else
// the reason is in `status` (or the model's host_dialog_message).
bool np_host_create(LauncherModel *model, char *status, size_t status_size);
// The seat count the Host Lobby dialog offers, clamped to 2..min(limit, 8).
int32_t np_host_clamp_players(const LauncherModel *model);
void np_network_settings_apply(LauncherModel *model);
bool np_join_password_submit(LauncherModel *model);
bool np_join_direct_submit(LauncherModel *model);
bool np_automatch_queue(LauncherModel *model, const char *ruleset_id);
bool np_report_send(LauncherModel *model);

// The report reasons: label shown and identifier sent (index clamped to 0..6).
int np_report_reason_count();
const char *np_report_reason_label(int index);
const char *np_report_reason_id(int index);
