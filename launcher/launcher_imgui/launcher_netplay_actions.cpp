/*
 * Carries out the launcher's netplay actions: listing, hosting, joining, inviting, matchmaking,
 * starting, leaving and reporting. Each action reads and writes one LauncherModel and talks to the
 * lobby through the callback table in its netplay field, whose entries are optional and so are
 * tested before use. Results go back through the model: a status text, dialog flags, the view
 * number and, once a match may start, the launch record with pending_action. Hosting runs from
 * np_host_action through np_host_create to np_lobby_host_start, and joining goes through the list,
 * a password dialog, a direct address or np_invite_step. Network settings should be loaded before
 * hosting, because the chosen address and port come from them.
 */
#include "launcher/launcher_imgui/launcher_netplay_actions.h"

#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_imgui/launcher_pick.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/platform/launcher_udp.h"

// Relative to the working directory. np_save_network_settings creates both parent folders before
// it opens the file.
const char *const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

const char *const kConnecting = "Connecting to lobby server…";
const char *const kNoGuestPort = "No free UDP port near 7778. Try again.";

// While this is null, np_lobby_host_start reads the SNES_NET_MODE environment variable instead.
const char *(*s_player_net_mode)(void) = nullptr;  // see np_set_player_net_mode

// Null and empty count the same, so optional strings from the table or the model can be passed
// straight in.
bool set(const char *s) { return s && s[0]; }

// Folds the enabled flag and the null checks on the model and its table into one test: a null
// result means there is nothing to call, and the actions return early on it.
const RecompLauncherCNetplayCallbacks *table(const LauncherModel *m) { return np_available(m) ? m->netplay : nullptr; }

void status(LauncherModel *m, const char *text) { lm_copy(m->netplay_status, text ? text : ""); }

const char *item_word(const LauncherModel *m) { return set(m->item_word) ? m->item_word : "ROM"; }

// A null s gives false, so an id that is absent counts as not LAN. The prefix itself must not be
// null.
bool starts_with(const char *s, const char *prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Joins that succeed record where the room lives and how many it seats.
void joined(LauncherModel *m, const char *id, int32_t row_max) {
  // The id's prefix decides the kind of room: "lan:host:port" is a LAN room and its address is
  // what follows the four prefix characters. Any other id clears the stored address.
  const bool lan = starts_with(id, "lan:");
  m->np_lan_room = lan ? 1 : 0;
  lm_copy(m->np_lan_room_address, lan ? id + 4 : "");
  // A row that reports 0 or 1 seats says nothing useful, so the model's own limit for that kind of
  // room is used. Otherwise the row's count stands, capped at 8: 4 stays 4 and 12 becomes 8.
  m->room_max_players = row_max > 1 ? std::min(row_max, 8) : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

// Pairs a code, compared exactly and case-sensitively, with the sentence shown for it.
struct ErrorText {
  const char *code, *text;
};

// Searched from top to bottom by refusal_text and np_ingest_last_error. The latter copies the
// sentence into a 160-byte buffer, so keep new entries shorter than that.
const ErrorText kRoomErrors[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy dizire-vov-aderad main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"peer_left", "The other player left the match."},
    {"input_desync", "The match was stopped: the players' inputs for one moment no longer agreed. Rejoin to retry."},
    {"left_match", "You left the match."},
    {"host_authority_guest_lost",
     "Fell too far behind the host (the connection stalled for more than about two seconds). Rejoin the room to play "
     "again."},
    {"match_refused", "The match was stopped: the two games did not agree on how it started. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    {"password_unencrypted", "this server is not encrypted; a password cannot be sent"},
    {"too_many_attempts", "Too many wrong passwords for this room: wait 30 seconds, then try again."},
    // The host's doing, and the lobby server's common refusals.
    {"lobby_closed", "The host closed the lobby."},
    {"kicked", "The host removed you from the lobby."},
    {"no_such_lobby", "That lobby is gone: it closed, or its host left."},
    {"lobby_not_found", "That lobby is gone: it closed, or its host left."},
    {"lobby_full", "That lobby is full."},
    {"bad_password", "Incorrect password."},
    {"not_in_lobby", "You are no longer in that lobby."},
    {"slot_taken", "That seat is taken."},
    {"no_such_player", "That player is no longer in the lobby."},
    {"unknown_op", "The lobby server did not understand this game's request (it may run another version)."},
};

// The explanation of the room refusal the table left in its last error, or the fallback.
const char *refusal_text(const RecompLauncherCNetplayCallbacks *np, const char *fallback) {
  // Reads the code without clearing it. An unknown code yields the caller's fallback, unlike
  // np_ingest_last_error, which quotes the unknown code to the player.
  const char *code = np && np->cb_last_error ? np->cb_last_error(np->user) : nullptr;
  if (set(code))
    for (const ErrorText &e : kRoomErrors)
      if (std::strcmp(code, e.code) == 0) return e.text;
  return fallback;
}

// These codes have no fixed sentence in kRoomErrors: their text comes from the model and depends
// on whether relaying through ICE is on.
const char *const kRelayCodes[] = {"ice_not_connected", "host_relay_unproven", "host_relay_spectators",
                                   "relay_unavailable"};

struct Reason {
  const char *label, *id;
};
// The position in this list is what report_reason stores. The number of entries is repeated as 7
// in np_report_reason_count and as the top index 6 in the label, id and send functions, so change
// them together.
const Reason kReasons[] = {{"Harassment", "harassment"},         {"Hate speech", "hate_speech"},
                           {"Threats", "threats"},               {"Sexual content", "sexual_content"},
                           {"Spam", "spam"},                     {"Cheating claim", "cheating_claim"},
                           {"Something else", "other"}};

// One line of the settings file: the key's value when the line is "key=value".
const char *settings_value(const char *line, const char *key) {
  // The '=' must follow the key at once, so "lobby_url2=x" does not match "lobby_url". For
  // "lobby_url=x" n is 9 and the result points at "x". Reading line[n] stays inside the string
  // because the first n characters have already matched.
  const size_t n = std::strlen(key);
  return (std::strncmp(line, key, n) == 0 && line[n] == '=') ? line + n + 1 : nullptr;
}

// A folder that already exists counts as success, which is the normal case on every save after the
// first.
bool make_folder(const char *path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

}  // namespace

bool np_available(const LauncherModel *m) { return m && m->netplay_enabled && m->netplay; }

// The note doubles as the verdict: an empty one means the disc is accepted, and any text is the
// reason it is not. A null model is not accepted.
bool np_disc_ok(const LauncherModel *m) { return m && !set(m->netplay_disc_note); }

// Signed in means account state 2 together with a non-empty handle. *handle is written only when
// the result is true, and it is the table's own pointer, not a copy.
bool np_signed_in(const LauncherModel *m, const char **handle) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_account_state || np->cb_account_state(np->user) != 2 || !np->cb_account_handle) return false;
  const char *h = np->cb_account_handle(np->user);
  if (!set(h)) return false;
  if (handle) *handle = h;
  return true;
}

void np_connect_and_list(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  // The name is handed over before connecting, so the connection starts with the player's current
  // name.
  if (m->settings.netplay_name[0] && np->cb_set_player_name) np->cb_set_player_name(np->user, m->settings.netplay_name);
  // Both states are sampled before cb_connect runs, so the call that opens the connection still
  // reports "Connecting" below. A connection that is up or under way is not opened a second time.
  const bool connected = np->cb_connected && np->cb_connected(np->user);
  const bool connecting = np->cb_connecting && np->cb_connecting(np->user);
  if (!connected && !connecting && np->cb_connect) np->cb_connect(np->user);
  if (np->cb_request_list) np->cb_request_list(np->user);
  m->lobby_list_requested = 1;
  if (!connected) status(m, kConnecting);
}

// Mode 1 is the LAN list, which needs no server connection: it sets the scope and asks for rows
// directly. Other modes go through np_connect_and_list.
void np_refresh_lobby_list(LauncherModel *m) {
  if (!m) return;
  if (m->netplay_mode == 1) {
    if (const RecompLauncherCNetplayCallbacks *np = table(m)) {
      if (np->cb_list_scope_set) np->cb_list_scope_set(np->user, 1);
      if (np->cb_request_list) np->cb_request_list(np->user);
    }
    m->lobby_list_requested = 1;
    m->netplay_status[0] = 0;
  } else {
    np_connect_and_list(m);
  }
  // The selection is a row index into the old list, and after a refresh the same index could name
  // another room.
  m->np_room_selected = -1;
}

// Rebuilds the list of local addresses and picks the one to host on. The player's earlier choice
// wins if it is still present, otherwise the first row does.
void np_refresh_host_ip(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  m->host_address_count = 0;
  if (np->cb_local_address_get) {
    // At most eight rows are read, and the first one the table declines ends the list.
    for (int i = 0; i < 8; ++i) {
      RecompLauncherCNetplayAddressRow row;
      std::memset(&row, 0, sizeof row);
      if (!np->cb_local_address_get(np->user, i, &row)) break;
      // The rows are filled by the callback, so the last byte is forced to zero before the text is
      // compared or copied.
      row.address[sizeof row.address - 1] = 0;
      row.adapter[sizeof row.adapter - 1] = 0;
      if (!row.address[0]) continue;
      bool seen = false;
      for (int k = 0; k < m->host_address_count; ++k)
        if (std::strcmp(m->host_addresses[k].address, row.address) == 0) seen = true;
      // An address that appears twice, for example on two adapters, keeps its first row, so the
      // best-first order survives.
      if (!seen) m->host_addresses[m->host_address_count++] = row;
    }
  }
  // The single-address callback is a fallback for when the row callback is absent or gave nothing
  // usable.
  if (m->host_address_count == 0 && np->cb_local_ip) {
    char ip[64] = {};
    // The comma expression terminates the buffer first and then tests for a non-empty text, so
    // both happen only after the callback reported success.
    if (np->cb_local_ip(np->user, ip, sizeof ip) && (ip[sizeof ip - 1] = 0, ip[0])) {
      RecompLauncherCNetplayAddressRow &row = m->host_addresses[m->host_address_count++];
      std::memset(&row, 0, sizeof row);
      lm_copy(row.address, ip);
      lm_copy(row.adapter, "Local network");
    }
  }
  if (m->host_address_count == 0) {
    // np_host_create_enabled compares against this exact word to block hosting, so the two must
    // stay the same. The stored preference is left alone, so it can match again once the network
    // is back.
    lm_copy(m->np_host_address, "Unavailable");
    return;
  }
  // Without the player's choice the shown address counts only when it is not
  // a loopback one (the page starts on 127.0.0.1): the rows come best first
  // and loopback last, and a room on loopback is out of reach from any other
  // machine (its beacon is not even sent).
  const char *want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_address;
  // Rows with an empty address were skipped above, so an empty wish matches none of them and pick
  // stays at 0, the best row.
  if (!m->np_preferred_ip[0] && std::strncmp(want, "127.", 4) == 0) want = "";
  int pick = 0;
  for (int k = 0; k < m->host_address_count; ++k)
    if (std::strcmp(m->host_addresses[k].address, want) == 0) {
      pick = k;
      break;
    }
  lm_copy(m->np_host_address, m->host_addresses[pick].address);
  // The result becomes the preference, so later refreshes stay on this address while it exists. A
  // preferred address that has disappeared is replaced here by the first row.
  lm_copy(m->np_preferred_ip, m->host_addresses[pick].address);
}

// Takes one pending error from the table, shows it where the player can act on it, and then clears
// it. A rejected player name reopens the name prompt, a rejected lobby name the host dialog, and
// the rest goes to the status line.
void np_ingest_last_error(LauncherModel *m, const RecompLauncherCNetplayCallbacks *np) {
  if (!m || !np || !np->cb_last_error) return;
  const char *code = np->cb_last_error(np->user);
  if (!set(code)) return;
  char text[160];
  text[0] = 0;
  bool to_status = true;
  if (std::strcmp(code, "name_rejected") == 0) {
    lm_copy(m->name_prompt_message, "That name can't be used. Please pick another one.");
    // With the rejected name wiped, np_host_action asks a player who is not signed in for a new
    // one instead of going on with it.
    m->settings.netplay_name[0] = 0;
    m->np_player_name[0] = 0;
    m->name_prompt_open = 1;
    m->name_prompt_auto_shown = 1;
    to_status = false;
  } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
    lm_copy(m->host_dialog_message, "That lobby name can't be used. Please rename the lobby.");
    m->host_dialog_open = 1;
    to_status = false;
  } else if (std::strcmp(code, "cooldown") == 0) {
    const char *e = np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
    std::snprintf(text, sizeof text, "Matchmaking: %s", set(e) ? e : "Cooldown For Declining");
  } else {
    for (const char *relay : kRelayCodes)
      if (std::strcmp(code, relay) == 0) {
        // The flag is passed on as exactly 0 or 1, and a table without the getter counts as not
        // relaying through ICE.
        const int via_ice = np->cb_relay_via_ice_get ? (np->cb_relay_via_ice_get(np->user) != 0) : 0;
        lm_copy(text, launcher_model_relay_error_text(code, via_ice));
      }
    for (const ErrorText &e : kRoomErrors)
      if (std::strcmp(code, e.code) == 0) lm_copy(text, e.text);
    // A code nobody here knows is still the server's refusal, said as one.
    if (!text[0]) std::snprintf(text, sizeof text, "The lobby server refused that (%s).", code);
  }
  if (to_status) {
    status(m, text);
    std::fprintf(stderr, "launcher: netplay: %s\n", text);
  }
  // Cleared last, because code is the table's own string and is still being read while the text is
  // built above.
  if (np->cb_clear_last_error) np->cb_clear_last_error(np->user);
}

// Turns a start announced by the lobby into a local launch. Nothing changes unless the table fills
// in a record marked valid. It is called directly by np_lobby_host_start when the launch is
// already pending.
void np_try_launch(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_fill_launch) return;
  RecompLauncherCNetplayLaunch launch;
  std::memset(&launch, 0, sizeof launch);
  if (!np->cb_fill_launch(np->user, &launch) || !launch.valid) return;
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", item_word(m));
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: select your %s first.", item_word(m));
    // The refused start is dropped too, otherwise it would stay pending and be refused again on
    // the next attempt.
    if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
    return;
  }
  // This system's mod provider has no netplay mod step: the room's mod set is
  // committed by the host's own launch path.
  m->settings.netplay_launch = launch;
  if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
  // The match starts: what the room said about the last one (its end's
  // reason, a refusal) no longer stands under the seats.
  m->netplay_status[0] = 0;
  // Set last, once the launch record is in the settings, so that whatever acts on it finds the
  // match details complete.
  m->pending_action = 1;
}

// Joins the highlighted room. A room with a password stops here and opens the dialog, and
// np_join_password_submit then finishes the join from the same selected index.
void np_join_selected(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  if (m->np_room_selected < 0) return status(m, "Select a lobby from the server list.");
  RecompLauncherCNetplayLobbyRow row;
  // The row is zeroed first, so fields the callback leaves alone read as no password and no seat
  // count.
  std::memset(&row, 0, sizeof row);
  if (!np->cb_list_get || !np->cb_list_get(np->user, m->np_room_selected, &row))
    return status(m, "Selected lobby is no longer available.");
  row.id[sizeof row.id - 1] = 0;
  if (row.password) {
    m->join_password[0] = 0;
    m->join_password_open = 1;
    return;
  }
  if (!np->cb_join) return;
  char bind[64];
  // The guest's local UDP endpoint is prepared before the join because its text is an argument of
  // cb_join. Failure here means the lobby is not contacted at all.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) return status(m, kNoGuestPort);
  const int r = np->cb_join(np->user, row.id, "", bind);
  // In the join results 0 is success, -3 means nobody answered at a LAN address, and -2, used by
  // the password paths, means the password was missing or wrong.
  if (r == -3) return status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  if (r != 0) return status(m, "Could not join lobby.");
  joined(m, row.id, row.max_slots);
}

// Accepting the text does not join anything yet: the code comes back through poll_external_join,
// and np_invite_step does the work. Empty text and a refused message both end in the same hint.
void np_join_from_invite_text(LauncherModel *m, const char *text) {
  if (!m || !m->invite_accept) return;
  if (set(text) && m->invite_accept(m->invite_user, text) == 1) return;  // the external-join poll takes it from here
  status(m, "No room invite in the clipboard. Copy your friend's whole invite message, then press Join from Invite.");
}

void np_join_from_clipboard_invite(LauncherModel *m) { np_join_from_invite_text(m, ImGui::GetClipboardText()); }

void lobby_pick_game_rom(LauncherModel *m) {
  if (!m) return;
  char title[64];
  std::snprintf(title, sizeof title, "Select %s", item_word(m));
  const char *const *patterns = nullptr;
  int count = 0;
  const char *filter = nullptr;
  // Patterns set on the model take priority over the profile's. Count and filter are taken from
  // the same source as the patterns, and with neither source the picker gets none.
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    patterns = m->rom_patterns, count = m->rom_pattern_count, filter = m->rom_picker_filter;
  } else if (m->profile && m->profile->rom_patterns && m->profile->rom_pattern_count > 0) {
    patterns = m->profile->rom_patterns, count = m->profile->rom_pattern_count, filter = m->profile->picker_filter;
  }
  request_rom_picker(m, title, patterns, count, filter, false);
}

// A read-only input rather than a plain label, so the text can still be selected and copied. The
// darker background marks it as not editable.
void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme *theme) {
  const LauncherTheme &th = theme ? *theme : launcher_theme_default();
  LauncherColour bg = th.control;
  bg.r *= 0.65f, bg.g *= 0.65f, bg.b *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, ui_col(th.text_muted));
  // The normal, hovered and active states get the same colour, so the field does not light up as
  // an editable one would.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_col(bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ui_col(bg));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ui_col(bg));
  ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
  // Must equal the number of pushes above, or the style stack goes out of balance for whatever is
  // drawn next.
  ImGui::PopStyleColor(4);
}

// Writes the three keys that np_load_network_settings reads. Failure is silent: without the
// folders or the file the settings simply last for this session.
void np_save_network_settings(const LauncherModel *m) {
  if (!m || !make_folder("saves") || !make_folder("saves/netplay")) return;
  FILE *f = std::fopen(kNpNetworkSettingsPath, "wb");
  if (!f) return;
  std::fprintf(f, "lobby_url=%s\n", m->np_lobby_url);
  // Without an explicit preference the address currently shown is saved, and it counts as the
  // preference on the next load.
  std::fprintf(f, "preferred_ip=%s\n", m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_address);
  std::fprintf(f, "preferred_port=%s\n", m->np_port);
  std::fclose(f);
}

// Keys may come in any order, unknown lines are ignored, and an empty value leaves the model's
// current one in place. A missing file is not an error: the relay options and the address refresh
// still run.
void np_load_network_settings(LauncherModel *m) {
  if (!m) return;
  if (FILE *f = std::fopen(kNpNetworkSettingsPath, "rb")) {
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
      if (char *lf = std::strchr(line, '\n')) *lf = 0;
      // Cutting at '\r' as well lets a file with Windows line ends load without a stray character
      // at the end of a value.
      if (char *cr = std::strchr(line, '\r')) *cr = 0;
      const char *v;
      if ((v = settings_value(line, "lobby_url")) && v[0]) {
        lm_copy(m->np_lobby_url, v);
      } else if ((v = settings_value(line, "preferred_ip")) && v[0]) {
        // Both fields are set, so the saved address is shown at once and also counts as the
        // player's choice in np_refresh_host_ip.
        lm_copy(m->np_host_address, v);
        lm_copy(m->np_preferred_ip, v);
      } else if ((v = settings_value(line, "preferred_port")) && v[0]) {
        lm_copy(m->np_port, v);
      }
    }
    std::fclose(f);
    if (const RecompLauncherCNetplayCallbacks *np = table(m))
      if (m->np_lobby_url[0] && np->cb_set_url) np->cb_set_url(np->user, m->np_lobby_url);
  }
  if (const RecompLauncherCNetplayCallbacks *np = table(m)) {
    // Relaying is switched on at every load and does not depend on the file.
    if (np->cb_relay_via_ice_set) np->cb_relay_via_ice_set(np->user, 1);
    if (np->cb_relay_host_set) np->cb_relay_host_set(np->user, 1);
  }
  // Runs last, because it checks the address just loaded against the ones this machine has now and
  // replaces it if it is gone.
  np_refresh_host_ip(m);
}

// One step of the invite sequence, meant to be called repeatedly with a running clock in seconds.
// A polled code becomes pending, the online list is opened, the connection is started once, and
// the room is joined when the connection is up. Each outcome, good or bad, clears invite_pending.
void np_invite_step(LauncherModel *m, double now) {
  if (!m) return;
  if (m->poll_external_join) {
    char code[40] = {};
    if (m->poll_external_join(m->poll_external_join_user, code, sizeof code) && (code[sizeof code - 1] = 0, code[0])) {
      // A newer invite replaces one still pending and restarts its time limit and its connection
      // attempt.
      lm_copy(m->invite_code, code);
      m->invite_pending = 1;
      m->invite_since = now;
      m->invite_connect_started = 0;
    }
  }
  if (!m->invite_pending) return;
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_join) {
    m->invite_pending = 0;
    return;
  }
  if (np->cb_in_lobby && np->cb_in_lobby(np->user)) {
    m->invite_pending = 0;
    return status(m, "Leave your current room first to join the invite.");
  }
  // Moves to the online room list, so the password dialog and the status texts below have their
  // page. Once there, later steps skip this and do not reset the view again.
  if (m->view != 3 || m->netplay_mode != 2) {
    m->netplay_mode = 2;
    m->lobby_list_requested = 0;
    status(m, kConnecting);
    launcher_model_set_view(m, 3);
  }
  if (np->cb_connected && np->cb_connected(np->user)) {
    // Cleared before the attempt, so a failed join is reported once and not repeated at each
    // following step.
    m->invite_pending = 0;
    RecompLauncherCNetplayLobbyRow found;
    std::memset(&found, 0, sizeof found);
    // The list is consulted just for the password flag and the seat count. A room that is not in
    // it is still joined by its id further down.
    if (np->cb_list_count && np->cb_list_get) {
      const int n = np->cb_list_count(np->user);
      for (int i = 0; i < n; ++i) {
        RecompLauncherCNetplayLobbyRow row;
        std::memset(&row, 0, sizeof row);
        if (!np->cb_list_get(np->user, i, &row)) continue;
        row.id[sizeof row.id - 1] = 0;
        if (std::strcmp(row.id, m->invite_code) != 0) continue;
        found = row;
        if (row.password) {
          // Selecting the row is what lets np_join_password_submit find this room when the
          // password is entered.
          m->np_room_selected = i;
          m->join_password[0] = 0;
          m->join_password_open = 1;
          return;
        }
        break;
      }
    }
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) return status(m, kNoGuestPort);
    // Only the id is known here: the join gets it as the row's id text.
    const int r = np->cb_join(np->user, m->invite_code, "", bind);
    // Reached when the room was not in the list, so its password flag could not be seen
    // beforehand.
    if (r == -2) return status(m, "That room needs a password: join it from the list.");
    if (r != 0) return status(m, "Could not join your friend's room (it may be full, closed, or on another version).");
    m->np_lan_room = 0;
    m->np_lan_room_address[0] = 0;
    // If no row matched, found is still all zero, so the model's limit for online rooms applies.
    m->room_max_players = found.max_slots > 1 ? std::min(found.max_slots, 8) : launcher_model_netplay_room_max_players(m, 0);
    m->netplay_status[0] = 0;
    return;
  }
  // Guarded by the flag because this runs at every step while waiting, and each call would request
  // the list again.
  if (!m->invite_connect_started) {
    np_connect_and_list(m);
    m->invite_connect_started = 1;
  }
  // The limit counts from the arrival of the invite and applies only while there is no connection.
  // An invite taken at 100.0 is given up at the first step after 130.0.
  if (now - m->invite_since > 30.0) {
    m->invite_pending = 0;
    status(m, "Could not reach the lobby server to join the invite.");
  } else {
    status(m, "Joining your friend's room…");
  }
}

// ---- Footers

float np_footer_compact_below(const LauncherModel *m) {
  // The wider threshold applies outside LAN mode when the model has an invite handler, the same
  // hook np_join_from_invite_text needs.
  return (m->netplay_mode == 1 || !m->invite_accept) ? 708.0f : 888.0f;
}

// Opens the host dialog after the things it depends on: an accepted disc, then a name. Without a
// name it opens the name prompt and returns, so hosting has to be chosen again afterwards.
void np_host_action(LauncherModel *m) {
  if (!m) return;
  if (!np_disc_ok(m)) return status(m, set(m->netplay_disc_note) ? m->netplay_disc_note : "Mount the supported .cue dump before hosting.");
  const char *handle = nullptr;
  const bool signed_in = np_signed_in(m, &handle);
  if (!signed_in && !m->settings.netplay_name[0]) {
    m->np_player_name[0] = 0;
    m->name_prompt_message[0] = 0;
    m->name_prompt_open = 1;
    return;
  }
  m->host_dialog_lan = m->netplay_mode == 1 ? 1 : 0;
  // A LAN room does not need the lobby server, so only the other modes connect here.
  if (m->netplay_mode != 1) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A room name already entered is kept. The handle is used only when signed_in is true, since
  // np_signed_in leaves it null otherwise.
  if (!m->np_room_name[0])
    std::snprintf(m->np_room_name, sizeof m->np_room_name, "%s's Lobby", signed_in ? handle : m->settings.netplay_name);
  // A password from an earlier room is not carried over into the new one.
  m->host_password[0] = 0;
  m->host_dialog_open = 1;
}

// Returns true once queued. A null ruleset is passed on as an empty id, and on failure the table's
// own reason is preferred over the general sentence.
bool np_automatch_queue(LauncherModel *m, const char *ruleset_id) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_automatch_queue) return false;
  if (np->cb_automatch_queue(np->user, ruleset_id ? ruleset_id : "") != 0) {
    const char *e = np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
    status(m, set(e) ? e : "Could not join the automatch queue.");
    return false;
  }
  m->netplay_status[0] = 0;
  return true;
}

// One button with two uses: while state 1 holds, it cancels the search, otherwise it starts one.
// The ruleset dialog opens only when there are at least two to choose from.
void np_automatch_action(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  const int state = np->cb_automatch_state ? np->cb_automatch_state(np->user) : 0;
  if (state == 1) {
    if (np->cb_automatch_cancel) np->cb_automatch_cancel(np->user);
    return;
  }
  if (np->cb_automatch_ruleset_count && np->cb_automatch_ruleset_count(np->user) >= 2) {
    m->automatch_dialog_open = 1;
    return;
  }
  np_automatch_queue(m, "");
}

// Adds the two highest latencies among the guests, which stands for the worst pair. For 40, 90, 60
// first and second go 40/0, 90/40, 90/60, and the result is 150. A single guest counts alone, none
// gives 0, and negative values count as 0.
int32_t np_latency_budget(const int32_t *latencies, int count) {
  int32_t first = 0, second = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t v = std::max<int32_t>(latencies[i], 0);
    if (v > first) second = first, first = v;
    else if (v > second) second = v;
  }
  return count >= 2 ? first + second : first;
}

// Turns the latency budget into frames of input delay. For 150 ms rollback gives (450 + 99) / 100
// = 5, while the other mode gives (150 + 32) / 33 = 5 plus 3, so 8. A budget of 0 or less means no
// measurement and gives 4 in both modes.
int32_t np_start_input_delay(int32_t budget_ms, bool rollback) {
  if (rollback) {
    // Rollback predicts what has not arrived, so the delay only has to cover
    // the one-way trip (half the round trip) in 60 Hz frames, rounded up; a
    // longer one is input lag a correction would have hidden.
    constexpr int32_t kRollbackUnknown = 4, kRollbackMin = 2, kRollbackMax = 10;
    if (budget_ms <= 0) return kRollbackUnknown;
    // The budget is capped at 1000 before multiplying, which keeps the product small. The clamp
    // then takes over: 20 ms computes to 1 and becomes 2, and 1000 ms computes to 30 and becomes
    // 10.
    const int32_t one_way_frames = (std::min(budget_ms, 1000) * 3 + 99) / 100;  // ceil(L / 2 / 16.67 ms)
    return std::clamp(one_way_frames, kRollbackMin, kRollbackMax);
  }
  if (budget_ms <= 0) return 4;
  // Rounds up to steps of 33 ms, at most 17 of them, plus a margin of 3. The result therefore runs
  // from 4 at 1 ms to 20.
  return std::min((budget_ms + 32) / 33, 17) + 3;
}

// Four frames beyond the delay, with the delay taken as at least 2 and the result capped at 16.
// Delay 0 gives 6, delay 5 gives 9, and from 12 on it stays at 16.
int32_t np_start_prediction(int32_t delay) { return std::min(std::max(delay, 2) + 4, 16); }

// Stores the function itself, which is called at each start, so a later change of the player's
// choice is picked up. Passing null goes back to the environment variable.
void np_set_player_net_mode(const char *(*player_net_mode)(void)) { s_player_net_mode = player_net_mode; }

// The mode text can only turn rollback off, by being exactly "delay" or "lockstep". It cannot turn
// it on for a room that has it off, and other values or null leave the room's choice standing.
bool np_start_uses_rollback(bool room_rollback, const char *env) {
  return room_rollback && !(env && (std::strcmp(env, "delay") == 0 || std::strcmp(env, "lockstep") == 0));
}

// Settles the match settings just before starting: rollback first, then the delay measured from
// the guests, then the prediction depth that builds on the delay. They are handed to the table
// before the start request so that it goes out with them.
void np_lobby_host_start(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  if (np->cb_rollback_set) np->cb_rollback_set(np->user, m->np_rollback);
  const char *mode = s_player_net_mode ? s_player_net_mode() : std::getenv("SNES_NET_MODE");
  const bool rollback = np_start_uses_rollback(m->np_rollback != 0, mode);
  int32_t lat[8];
  int n = 0;
  const int members = np->cb_member_count && np->cb_member_get ? np->cb_member_count(np->user) : 0;
  for (int i = 0; i < members && n < 8; ++i) {
    RecompLauncherCNetplayMemberRow row;
    std::memset(&row, 0, sizeof row);
    // The host's own row is left out, because the budget is about the distance to the guests. The
    // loop stops at 8 values, the size of lat.
    if (np->cb_member_get(np->user, i, &row) && !row.local) lat[n++] = row.latency;
  }
  const int32_t budget = np_latency_budget(lat, n);
  // A delay the player set by hand is left as it is, and the same goes for the prediction depth
  // below.
  if (!m->input_delay_manual && np->cb_input_delay_set) {
    m->np_input_delay = np_start_input_delay(budget, rollback);
    np->cb_input_delay_set(np->user, m->np_input_delay);
  }
  if (rollback && !m->input_prediction_manual && np->cb_input_prediction_set) {
    // Derived from the delay in force, whether it was just computed or set by hand, so it has to
    // come second.
    m->np_prediction_depth = np_start_prediction(m->np_input_delay);
    np->cb_input_prediction_set(np->user, m->np_prediction_depth);
  }
  if (np->cb_set_ready)
    np->cb_set_ready(np->user, np->cb_lobby_mods_missing ? np->cb_lobby_mods_missing(np->user) == 0 : 1);
  if (!np->cb_request_start || np->cb_request_start(np->user, &m->settings) != 0)
    return status(m, "Could not start lobby (need at least two players, or server rejected start).");
  // Cleared before np_try_launch, which may write its own refusal into the status.
  m->netplay_status[0] = 0;
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);
  else status(m, "Starting match…");
}

// Resets the room's fields in the model, tells the table, and returns to the room list. The list
// flag goes back to 0 last, marking the rows as not yet requested.
void np_leave_lobby(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np) return;
  m->np_lan_room = 0;
  m->room_info_open = 0;
  m->room_mods_open = 0;
  m->room_max_players = 0;
  if (np->cb_leave) np->cb_leave(np->user);
  launcher_model_set_view(m, 3);
  m->lobby_list_requested = 0;
}

// ---- Dialog steps

bool np_port_text_valid(const char *t) {
  if (!set(t)) return false;
  long v = 0;
  for (const char *p = t; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 65535) return false;
  }
  return v >= 1;
}

// The address field can hold a placeholder word instead of an address, so both words are ruled out
// by name.
bool np_host_create_enabled(const LauncherModel *m) {
  const char *ip = m->np_host_address;
  return np_port_text_valid(m->np_port) && set(ip) && std::strcmp(ip, "Unavailable") != 0 &&
         std::strcmp(ip, "Detecting...") != 0 && np_disc_ok(m);
}

// Keeps the player count between 2 and the room limit, itself at most 8. A request for 12 under a
// limit of 8 gives 8, and 0 gives 2. The lower bound is applied last and wins over a limit below
// 2.
int32_t np_host_clamp_players(const LauncherModel *m) {
  const int32_t limit = std::min(launcher_model_netplay_room_max_players(m, m->host_dialog_lan ? 1 : 0), 8);
  return std::max(2, std::min(m->host_max_players, limit));
}

// Returns true when the room exists. On failure the reason goes to out, except for a rejected
// name, which goes to the host dialog's own message, and a missing table, which leaves out empty.
bool np_host_create(LauncherModel *m, char *out, size_t out_size) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (out && out_size) out[0] = 0;
  if (np && m->np_room_name[0] && np->cb_name_rejected && np->cb_name_rejected(np->user, m->np_room_name)) {
    lm_copy(m->host_dialog_message, "That lobby name can't be used. Please rename the lobby.");
    return false;
  }
  if (!np_disc_ok(m)) {
    lm_copy(out, out_size, set(m->netplay_disc_note) ? m->netplay_disc_note : "Disc TOC not valid for netplay.");
    return false;
  }
  if (!np || !np->cb_create) return false;
  const bool lan = m->host_dialog_lan != 0;
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_address[0] ? m->np_host_address : "127.0.0.1",
                m->np_port[0] ? m->np_port : "7777");
  const int32_t port = launcher_endpoint_port(endpoint);
  const char *port_text = m->np_port[0] ? m->np_port : "7777";
  char port_message[160];
  // Built ahead of the port check because the same text also serves when cb_create answers -4
  // later on.
  if (lan)
    std::snprintf(port_message, sizeof port_message,
                  "Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
  else
    std::snprintf(port_message, sizeof port_message, "No free UDP port near %s. Try again.", port_text);
  if (lan) {
    // A LAN room must get the very port that was entered, so a busy one is refused rather than
    // swapped for another.
    if (!launcher_udp_port_available(port)) return lm_copy(out, out_size, port_message), false;
  } else {
    // An online room may move to another port within the search range of 32. If 7777 is taken and
    // 7778 is returned, the endpoint text is rewritten to carry 7778.
    const int32_t free_port = launcher_udp_find_free_host_port(port, 32);
    if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0))
      return lm_copy(out, out_size, port_message), false;
  }
  const char *room = m->np_room_name[0] ? m->np_room_name : "Netplay Lobby";
  // Stored back into the model, so cb_create and room_max_players below use the same number.
  m->host_max_players = np_host_clamp_players(m);
  if (np->cb_rollback_set) np->cb_rollback_set(np->user, m->np_rollback);
  if (np->cb_input_prediction_set) np->cb_input_prediction_set(np->user, m->np_prediction_depth);
  if (np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  const int r = np->cb_create(np->user, room, endpoint, m->host_password, &m->settings, lan ? 1 : 0, m->host_max_players);
  if (r != 0) {
    lm_copy(out, out_size, r == -4 ? port_message : refusal_text(np, "Could not create lobby."));
    return false;
  }
  endpoint[sizeof endpoint - 1] = 0;
  // Takes the port from the endpoint actually used, which may differ from the one typed. This must
  // come before the save, which writes np_port to the file.
  if (const char *colon = std::strrchr(endpoint, ':')) lm_copy(m->np_port, colon + 1);
  lm_copy(m->np_lan_room_address, endpoint);
  lm_copy(m->np_preferred_ip, m->np_host_address);
  np_save_network_settings(m);
  m->room_max_players = m->host_max_players;
  // A room not created as LAN is also marked as one when the table reports no server connection at
  // this point.
  m->np_lan_room = lan ? 1 : (!np->cb_connected || !np->cb_connected(np->user)) ? 1 : 0;
  m->host_dialog_open = 0;
  return true;
}

void np_network_settings_apply(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = m->netplay;
  // The new address is handed over before np_connect_and_list, so a connection opened there uses
  // it.
  if (np && np->cb_set_url) np->cb_set_url(np->user, m->np_lobby_url);
  np_save_network_settings(m);
  np_connect_and_list(m);
  m->network_dialog_open = 0;
}

// Joins the room chosen by np_join_selected or np_invite_step. Each failure leaves the dialog
// open, so the player can correct the password and submit again.
bool np_join_password_submit(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_list_get || !np->cb_join) return false;
  RecompLauncherCNetplayLobbyRow row;
  std::memset(&row, 0, sizeof row);
  // The row is fetched again, because the list may have changed while the dialog was open.
  if (!np->cb_list_get(np->user, m->np_room_selected, &row)) return status(m, "Selected lobby is no longer available."), false;
  row.id[sizeof row.id - 1] = 0;
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) return status(m, kNoGuestPort), false;
  const int r = np->cb_join(np->user, row.id, m->join_password, bind);
  if (r == -3) return status(m, "No LAN/Direct IP lobby at that address."), false;
  if (r == -2) return status(m, "Incorrect password."), false;
  if (r != 0) return status(m, refusal_text(np, "Could not join lobby.")), false;
  joined(m, row.id, row.max_slots);
  m->join_password_open = 0;
  m->netplay_status[0] = 0;
  return true;
}

// Joins by a typed address, with no list row involved. The "lan:" prefix tells the table what kind
// of id it is, and the password field is shared with the password dialog.
bool np_join_direct_submit(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_join || !m->direct_ip[0] || !np_port_text_valid(m->direct_port)) return false;
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "lan:%s:%s", m->direct_ip, m->direct_port);
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) return status(m, kNoGuestPort), false;
  const int r = np->cb_join(np->user, endpoint, m->join_password, bind);
  if (r == -3)
    return status(m, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                     "the firewall allows the game port."),
           false;
  if (r == -2) return status(m, "Incorrect password."), false;
  if (r != 0)
    return status(m, refusal_text(np, "Could not join (lobby full, already started, or game/version mismatch).")),
           false;
  m->np_lan_room = 1;
  // Skips the four characters of "lan:", the same form that joined stores.
  lm_copy(m->np_lan_room_address, endpoint + 4);
  // There is no row to give a seat count, so the model's LAN limit is used.
  m->room_max_players = launcher_model_netplay_room_max_players(m, 1);
  m->netplay_status[0] = 0;
  m->join_direct_open = 0;
  return true;
}

int np_report_reason_count() { return 7; }

// An index out of range falls back to the first reason, and np_report_reason_id does the same, so
// label and identifier stay a matching pair.
const char *np_report_reason_label(int i) { return kReasons[(i < 0 || i > 6) ? 0 : i].label; }

const char *np_report_reason_id(int i) { return kReasons[(i < 0 || i > 6) ? 0 : i].id; }

bool np_report_send(LauncherModel *m) {
  const RecompLauncherCNetplayCallbacks *np = table(m);
  if (!np || !np->cb_chat_report || !m->report_target[0]) return false;
  if (m->report_reason < 0 || m->report_reason > 6) m->report_reason = 0;
  // The table carries one note per report: the reason's identifier leads it.
  char note[600];
  // With an empty note the format is "%s" alone and the extra argument is ignored, giving "spam".
  // With text it gives "spam: text". A note too long for the buffer is cut off, and the length
  // sent is that of the cut text.
  std::snprintf(note, sizeof note, m->report_note[0] ? "%s: %s" : "%s", np_report_reason_id(m->report_reason),
                m->report_note);
  const char *ids[1] = {m->report_target};
  if (np->cb_chat_report(np->user, ids, 1, note, std::strlen(note)) != 0) {
    // The dialog stays open with this message, so the written note is not lost and can be sent
    // again.
    lm_copy(m->report_status, "Could not send the report. Are you still connected?");
    return false;
  }
  m->report_dialog_open = 0;
  status(m, "Report sent to the moderation queue.");
  return true;
}
