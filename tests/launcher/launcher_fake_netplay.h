// A recording fake of the launcher's netplay callback table: the test sets
// the answers (connection, rooms, members, results of join and create, the
// error code, the account and automatch state) and reads back every call the
// screens made, in order, as "name(arg,...)" lines. The table's user pointer
// is the fake, so two fakes never share state.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/launcher_netplay_callbacks.h"

// Stands in for the network side of the launcher with a table of lambdas that capture nothing:
// each gets the fake back through the user pointer, then reads its plain fields or appends to
// calls. Nothing moves on by itself: a successful create or join leaves in_lobby, members and
// rooms as they were, so a test changes those fields between steps. Only a few callbacks write
// state besides the log, such as the two clear calls and the answer to a swap request. Pointers
// handed out point into the fake's own strings, so the fake must outlive the screens that use its
// table.
struct FakeNetplay {
  // Answers.
  int connected = 0, connecting = 0, in_lobby = 0, is_host = 0, launch_pending = 0, launch_valid = 1;
  // Returned unchanged, after the call has been logged, so a test of a failing join, create or
  // start still finds the attempt in calls.
  int join_result = 0, create_result = 0, start_result = 0, name_rejected = 0;
  int account_available = 0, account_state = 0;
  std::string account_handle, account_error, default_url = "wss://lobby.test/ws";
  std::string last_error, automatch_error, end_reason;
  int link = -1;  // slot 55's answer; -1: live while connected, else closed
  int automatch_available = 1, automatch_state = 0, automatch_queue_result = 0, ruleset_count = 0, pool = 0;
  int relay_via_ice = 0, lobby_mods_missing = 0;
  std::vector<RecompLauncherCNetplayLobbyRow> rooms;
  std::vector<RecompLauncherCNetplayMemberRow> members;
  std::vector<RecompLauncherCNetplayAddressRow> addresses;
  std::vector<RecompLauncherCNetplayOnlineRow> online;
  std::string local_ip;
  int chat_report_result = 0;
  // The room's seats (0: slot absent).
  int lobby_max_slots = 0, allow_spectators = 0, max_spectators = 0, spectator_base = 0;
  bool seat_slots = true;  // move_member, seat_move_self, seat_swap_request
  int move_result = 0, move_self_result = 0, swap_request_result = 0;
  std::string swap_asker;  // a pending incoming swap request when not empty
  int swap_asker_slot = -1;
  int room_delay = 6, room_prediction = 10, room_rollback = 1;  // the room's match settings
  // What the screens did.
  std::vector<std::string> calls;
  std::string last_create_endpoint;
  // The text given to cb_set_blocks is kept here because its log line is a bare "set_blocks()".
  std::string last_blocks;

  // Value-initialised, so a slot that build() does not assign holds no garbage pointer.
  RecompLauncherCNetplayCallbacks table{};

  FakeNetplay() { build(); }
  // A copied table would still carry the original's address in its user pointer, and calls made
  // through the copy would be recorded in the original.
  FakeNetplay(const FakeNetplay &) = delete;

  // Matches by prefix: "join(" counts every join, "join(42," only those for id 42. Include the
  // closing parenthesis to pin the last argument, since "set_ready(1" would also match
  // "set_ready(10)". An empty prefix counts all calls.
  int count(const std::string &prefix) const {
    int n = 0;
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  bool called(const std::string &prefix) const { return count(prefix) > 0; }

  // Zeroes the row first, so fields not named here are 0 rather than stack contents. Long texts
  // are cut to fit their arrays and stay terminated; id and name must not be null.
  static RecompLauncherCNetplayLobbyRow room(const char *id, const char *name, int max_slots = 2, int password = 0) {
    RecompLauncherCNetplayLobbyRow r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.players = 1;
    r.max_slots = max_slots;
    r.password = password;
    r.latency = -1;
    return r;
  }
  // Fields other than these three stay zero; a test that needs more sets them on the returned row
  // before adding it to members.
  static RecompLauncherCNetplayMemberRow member(int latency, int local, int ready = 1) {
    RecompLauncherCNetplayMemberRow r;
    std::memset(&r, 0, sizeof r);
    r.latency = latency;
    r.local = local;
    r.ready = ready;
    return r;
  }

 private:
  static FakeNetplay &F(void *u) { return *static_cast<FakeNetplay *>(u); }
  void log(const std::string &s) { calls.push_back(s); }
  // Building a std::string from null is undefined, so null becomes visible text. It also keeps
  // null and empty apart in the log: "set_url((null))" against "set_url()".
  static std::string S(const char *s) { return s ? s : "(null)"; }

  void build() {
    RecompLauncherCNetplayCallbacks &t = table;
    t.user = this;
    // The pointer is valid only until the test next changes default_url; the other text answers
    // work the same way.
    t.cb_default_url = [](void *u) { return F(u).default_url.c_str(); };
    // log returns nothing, so the comma operator supplies the 0 that the callback answers. The
    // other one-line setters use the same form.
    t.cb_set_url = [](void *u, const char *url) { return F(u).log("set_url(" + S(url) + ")"), 0; };
    t.cb_connect = [](void *u) { return F(u).log("connect()"), 0; };
    t.cb_connected = [](void *u) { return F(u).connected; };
    t.cb_connecting = [](void *u) { return F(u).connecting; };
    t.cb_lobby_end_reason = [](void *u) { return F(u).end_reason.c_str(); };
    // A plain query is not logged, so polling does not fill calls; any nonzero drop is logged as 1
    // and changes neither link nor connected. A link of 0 or more wins over connected: with link 0
    // and connected 1 the answer is 0.
    t.cb_lobby_link = [](void *u, int drop) {
      if (drop) F(u).log("lobby_link(1)");
      if (F(u).link >= 0) return F(u).link;
      return F(u).connected ? int(kNpLobbyLinkLive) : int(kNpLobbyLinkClosed);
    };
    t.cb_pump = [](void *u) { return (void)u, 0; };
    t.cb_set_player_name = [](void *u, const char *n) { F(u).log("set_player_name(" + S(n) + ")"); };
    t.cb_request_list = [](void *u) { F(u).log("request_list()"); };
    t.cb_list_count = [](void *u) { return int(F(u).rooms.size()); };
    // An index outside the list answers 0 and leaves the caller's row untouched. The member and
    // online getters follow the same rule.
    t.cb_list_get = [](void *u, int i, RecompLauncherCNetplayLobbyRow *out) {
      if (i < 0 || i >= int(F(u).rooms.size())) return 0;
      *out = F(u).rooms[size_t(i)];
      return 1;
    };
    t.cb_list_scope_set = [](void *u, int scope) { return F(u).log("list_scope_set(" + std::to_string(scope) + ")"), 0; };
    // With no address set, the buffer still receives an empty string, and the 0 tells the caller
    // there is none.
    t.cb_local_ip = [](void *u, char *out, size_t cap) {
      std::snprintf(out, cap, "%s", F(u).local_ip.c_str());
      return F(u).local_ip.empty() ? 0 : 1;
    };
    // Logged before the range check, so a probe past the end is recorded too: reading two
    // addresses until the answer is 0 leaves three lines.
    t.cb_local_address_get = [](void *u, int i, RecompLauncherCNetplayAddressRow *out) {
      F(u).log("local_address_get(" + std::to_string(i) + ")");
      if (i < 0 || i >= int(F(u).addresses.size())) return 0;
      *out = F(u).addresses[size_t(i)];
      return 1;
    };
    // The settings pointer is ignored and does not show in the log. Room "R" with a null endpoint,
    // an empty password, lan 1 and 2 slots reads "create(R,(null),,1,2)".
    t.cb_create = [](void *u, const char *room, char *ep, const char *pw, const RecompLauncherCSettings *, int lan,
                     int slots) {
      F(u).last_create_endpoint = S(ep);
      F(u).log("create(" + S(room) + "," + S(ep) + "," + S(pw) + "," + std::to_string(lan) + "," +
               std::to_string(slots) + ")");
      return F(u).create_result;
    };
    t.cb_join = [](void *u, const char *id, const char *pw, const char *bind) {
      const std::string b = S(bind);
      // The bind endpoint's port varies with what is free: only its form is recorded.
      const bool guest = b.rfind("0.0.0.0:", 0) == 0 && std::atoi(b.c_str() + 8) >= 7778 && std::atoi(b.c_str() + 8) <= 7809;
      F(u).log("join(" + S(id) + "," + S(pw) + "," + (guest ? "guest" : b) + ")");
      return F(u).join_result;
    };
    t.cb_leave = [](void *u) { F(u).log("leave()"); };
    t.cb_in_lobby = [](void *u) { return F(u).in_lobby; };
    t.cb_is_host = [](void *u) { return F(u).is_host; };
    t.cb_member_count = [](void *u) { return int(F(u).members.size()); };
    t.cb_member_get = [](void *u, int i, RecompLauncherCNetplayMemberRow *out) {
      if (i < 0 || i >= int(F(u).members.size())) return 0;
      *out = F(u).members[size_t(i)];
      return 1;
    };
    t.cb_set_ready = [](void *u, int r) { return F(u).log("set_ready(" + std::to_string(r) + ")"), 0; };
    // Does not raise launch_pending, whatever start_result says; the test sets that field when the
    // launch should arrive.
    t.cb_request_start = [](void *u, const RecompLauncherCSettings *) {
      return F(u).log("request_start()"), F(u).start_result;
    };
    t.cb_launch_pending = [](void *u) { return F(u).launch_pending; };
    t.cb_clear_launch_pending = [](void *u) {
      F(u).log("clear_launch_pending()");
      F(u).launch_pending = 0;
    };
    // The result is the pending flag, not the validity, which travels inside the zeroed struct.
    // Filling does not clear the flag, so repeated calls give the same answer until
    // cb_clear_launch_pending runs.
    t.cb_fill_launch = [](void *u, RecompLauncherCNetplayLaunch *out) {
      std::memset(out, 0, sizeof *out);
      out->valid = F(u).launch_valid;
      return F(u).launch_pending;
    };
    // No error is reported as null here, whereas cb_account_error answers with an empty string.
    t.cb_last_error = [](void *u) { return F(u).last_error.empty() ? nullptr : F(u).last_error.c_str(); };
    t.cb_clear_last_error = [](void *u) {
      F(u).log("clear_last_error()");
      F(u).last_error.clear();
    };
    // Only recorded: cb_input_delay_get keeps answering room_delay. The rollback and prediction
    // setters leave their fields alone in the same way.
    t.cb_input_delay_set = [](void *u, int d) { return F(u).log("input_delay_set(" + std::to_string(d) + ")"), 0; };
    t.cb_rollback_set = [](void *u, int f) { return F(u).log("rollback_set(" + std::to_string(f) + ")"), 0; };
    t.cb_input_prediction_set = [](void *u, int p) {
      return F(u).log("input_prediction_set(" + std::to_string(p) + ")"), 0;
    };
    t.cb_lobby_mods_missing = [](void *u) { return F(u).lobby_mods_missing; };
    t.cb_online_count = [](void *u) { return int(F(u).online.size()); };
    t.cb_online_get = [](void *u, int i, RecompLauncherCNetplayOnlineRow *out) {
      if (i < 0 || i >= int(F(u).online.size())) return 0;
      *out = F(u).online[size_t(i)];
      return 1;
    };
    t.cb_name_rejected = [](void *u, const char *) { return F(u).name_rejected; };
    t.cb_account_available = [](void *u) { return F(u).account_available; };
    t.cb_account_login_begin = [](void *u) { return F(u).log("account_login_begin()"), 0; };
    t.cb_account_state = [](void *u) { return F(u).account_state; };
    t.cb_account_handle = [](void *u) { return F(u).account_handle.c_str(); };
    t.cb_account_error = [](void *u) { return F(u).account_error.c_str(); };
    // Records the first id and the count, not the whole list. With n of 0 the array is not read
    // and the id shows as "(null)". The note's length is ignored, so the note must be terminated.
    t.cb_chat_report = [](void *u, const char *const *ids, int n, const char *note, size_t) {
      F(u).log("chat_report(" + S(n > 0 ? ids[0] : nullptr) + "," + std::to_string(n) + "," + S(note) + ")");
      return F(u).chat_report_result;
    };
    t.cb_set_blocks = [](void *u, const char *b) {
      F(u).last_blocks = S(b);
      return F(u).log("set_blocks()"), 0;
    };
    t.cb_automatch_available = [](void *u) { return F(u).automatch_available; };
    t.cb_automatch_ruleset_count = [](void *u) { return F(u).ruleset_count; };
    t.cb_automatch_queue = [](void *u, const char *id) {
      return F(u).log("automatch_queue(" + S(id) + ")"), F(u).automatch_queue_result;
    };
    t.cb_automatch_cancel = [](void *u) { return F(u).log("automatch_cancel()"), 0; };
    t.cb_automatch_state = [](void *u) { return F(u).automatch_state; };
    t.cb_automatch_pool = [](void *u) { return F(u).pool; };
    t.cb_automatch_error = [](void *u) { return F(u).automatch_error.empty() ? nullptr : F(u).automatch_error.c_str(); };
    t.cb_relay_via_ice_get = [](void *u) { return F(u).relay_via_ice; };
    t.cb_relay_via_ice_set = [](void *u, int v) { return F(u).log("relay_via_ice_set(" + std::to_string(v) + ")"), 0; };
    t.cb_lobby_max_slots = [](void *u) { return F(u).lobby_max_slots; };
    t.cb_lobby_allow_spectators = [](void *u) { return F(u).allow_spectators; };
    t.cb_lobby_max_spectators = [](void *u) { return F(u).max_spectators; };
    t.cb_spectator_slot = [](void *u, int) { return F(u).spectator_base; };
    t.cb_move_member = [](void *u, int a, int b) {
      return F(u).log("move_member(" + std::to_string(a) + "," + std::to_string(b) + ")"), F(u).move_result;
    };
    t.cb_seat_move_self = [](void *u, int seat) {
      return F(u).log("seat_move_self(" + std::to_string(seat) + ")"), F(u).move_self_result;
    };
    t.cb_seat_swap_request = [](void *u, int seat) {
      return F(u).log("seat_swap_request(" + std::to_string(seat) + ")"), F(u).swap_request_result;
    };
    // Without a pending asker the name and slot outputs are left unwritten.
    t.cb_seat_swap_incoming = [](void *u, char *name, size_t cap, int *slot) {
      if (F(u).swap_asker.empty()) return 0;
      std::snprintf(name, cap, "%s", F(u).swap_asker.c_str());
      *slot = F(u).swap_asker_slot;
      return 1;
    };
    // Accepting and refusing both end the pending request, and neither moves anyone in members;
    // swap_asker_slot keeps its old value.
    t.cb_seat_swap_respond = [](void *u, int accept) {
      F(u).swap_asker.clear();
      return F(u).log("seat_swap_respond(" + std::to_string(accept) + ")"), 0;
    };
    t.cb_input_delay_get = [](void *u) { return F(u).room_delay; };
    t.cb_input_prediction_get = [](void *u) { return F(u).room_prediction; };
    t.cb_rollback_get = [](void *u) { return F(u).room_rollback; };
    t.cb_kick_member = [](void *u, int seat) { return F(u).log("kick_member(" + std::to_string(seat) + ")"), 0; };
    t.cb_relay_host_set = [](void *u, int v) { return F(u).log("relay_host_set(" + std::to_string(v) + ")"), 0; };
  }
};
