// A developer's lobby client on the command line: connects to a lobby
// service, creates or joins a room, chats, readies and starts, and prints
// what the lobby client's record shows as it changes. Two of these against
// the lobby test service play the lobby side of a match by hand.
//
//   lobby_cli --url ws://127.0.0.1:PORT/ --name Ana --create demo --say hi --start
//   lobby_cli --url ws://127.0.0.1:PORT/ --name Bo --join-first --say hello
//
// Accounts: --account signs in (a stored secret file is refreshed; without one
// the browser opens the sign-in page, BROWSER naming the program), then
// presents the session in hello; --handle NAME asks for a new handle;
// --sign-out revokes the secret and forgets it. Automatch: --automatch
// [--ruleset ID] [--answer accept|decline|none] queues and answers the offer.
//
//   lobby_cli --url ws://127.0.0.1:PORT/ --account --secret-file ./netplay_secret --automatch
//
// --seconds N ends the run after N seconds; with --until-eof the run ends when
// standard input closes, N then only bounding a run nobody ends. Each line of
// standard output is written as it is printed, so a script can wait for it.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/account.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_hub_ops.h"
#include "net/lobby/lobby_ice_handover.h"
#include "net/lobby/lobby_probes.h"
#include "net/lobby/lobby_relay_ops.h"
#include "net/transport/host_relay.h"
#include "net/transport/host_ice.h"
#include "net/lobby/lobby_room_chat.h"
#include "net/lobby/lobby_rooms.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: lobby_cli --url URL --name NAME [--game GAME] [--create ROOM | --join ID | --join-first]\n"
               "                 [--password PW] [--say TEXT] [--start] [--seconds N] [--until-eof] [--max-slots N]\n"
               "                 [--input-relay] [--relay-host] [--ice] [--probe] [--probe-bind ADDRESS]\n"
               "                 [--account [--secret-file PATH] [--handle NAME] [--sign-out]]\n"
               "                 [--automatch [--ruleset ID] [--answer accept|decline|none] [--disc-fp HEX]]\n");
}

// True once standard input has closed (anything written to it is read and dropped).
bool input_closed() {
  struct pollfd in = {0, POLLIN, 0};
  char byte;
  return poll(&in, 1, 0) > 0 && read(0, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string url, name = "player", game = "Tindral", create, join, password, say;
  bool join_first = false, start = false, input_relay = false, relay_host = false, ice = false;
  int max_slots = 2;
  bool probe = false;  // measure the listed rooms' hosts over ICE
  std::string probe_bind;
  bool account = false, sign_out = false, automatch = false;
  std::string secret_file, handle, ruleset, answer = "accept";
  std::string disc_fp = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
  int probes_reported = 0;
  double seconds = 10;
  bool until_eof = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--url") url = next();
    else if (a == "--name") name = next();
    else if (a == "--game") game = next();
    else if (a == "--create") create = next();
    else if (a == "--join") join = next();
    else if (a == "--join-first") join_first = true;
    else if (a == "--password") password = next();
    else if (a == "--say") say = next();
    else if (a == "--start") start = true;
    else if (a == "--seconds") seconds = std::atof(next().c_str());
    else if (a == "--until-eof") until_eof = true;
    else if (a == "--max-slots") max_slots = std::atoi(next().c_str());
    else if (a == "--input-relay") input_relay = true;
    else if (a == "--relay-host") relay_host = true;
    else if (a == "--ice") ice = true;
    else if (a == "--probe") probe = true;
    else if (a == "--probe-bind") probe_bind = next();  // the room-list probes' agents gather on this address only
    else if (a == "--account") account = true;
    else if (a == "--secret-file") secret_file = next();
    else if (a == "--handle") handle = next();
    else if (a == "--sign-out") sign_out = true;
    else if (a == "--automatch") automatch = true;
    else if (a == "--ruleset") ruleset = next();
    else if (a == "--answer") answer = next();
    else if (a == "--disc-fp") disc_fp = next();
    else {
      usage();
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RNetLobbyConfig cfg{game.c_str(), "1.0", "snes", max_slots, 2, nullptr};
  rnet_lobby_configure(&cfg);
  if (!probe_bind.empty()) lobby::list_probes_set_bind_address_for_tests(probe_bind.c_str());
  // The room's match settings: the road the match takes is chosen here.
  RNetMatchCaps caps{};
  caps.valid = 1;
  caps.input_delay = 3;
  caps.force_input_relay = input_relay ? 1 : 0;
  caps.relay_host = relay_host || ice ? 1 : 0;
  caps.relay_via_ice = ice ? 1 : 0;
  rnet_lobby_set_relay_via_ice(ice ? 1 : 0);
  if (ice) rnet_lobby_install_host_ice_hub();
  // The host relay opens the port and announces it (host) or probes the announced endpoint (guest).
  else if (relay_host) rnet_lobby_install_host_relay();
  rnet_lobby_set_display_name(name.c_str());
  if (account) {
    if (!secret_file.empty()) rnet_account_set_secret_path(secret_file.c_str());
    rnet_account_init(url.empty() ? rnet_lobby_default_url() : url.c_str());
    if (rnet_account_player_id()[0]) {
      std::printf("lobby_cli: account: stored sign-in for %s, refreshing\n", rnet_account_player_id());
    } else {
      std::printf("lobby_cli: account: signing in through the browser\n");
      rnet_account_login_begin();
    }
  }
  if (automatch) rnet_lobby_set_disc_fp(disc_fp.c_str());
  int r = rnet_lobby_connect(url.empty() ? nullptr : url.c_str());
  if (r != 0) {
    std::printf("lobby_cli: connect failed (%d)\n", r);
    return 1;
  }
  const RNetLobbyClient *c = rnet_lobby_client();
  bool asked_room = false, said = false, started = false, launched = false;
  int account_state = -1, am_state = -1, am_probe = -1;
  bool handle_asked = false, signed_out = false, am_asked = false, am_queued = false, am_room = false;
  bool account_done = !account;
  bool was_in_room = false;  // a room asked for (create, join) was entered
  int members = -1, chats = 0, rooms = -1;
  std::chrono::steady_clock::time_point ice_all_since{};
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (until_eof && input_closed()) break;
    rnet_lobby_pump();
    if (!rnet_lobby_connected()) {
      std::printf("lobby_cli: disconnected (error %d)\n", rnet_lobby_connect_error());
      return 1;
    }
    if (!rnet_lobby_ready()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (account) {
      rnet_account_pump();
      // The worker sets its final state and then clears busy: read busy
      // first, and take a state as reached only once the worker is done, so
      // that the end of a sign-out is never passed over.
      const bool busy = rnet_account_busy() != 0;
      int st = rnet_account_state();
      if (!busy && st != account_state) {
        account_state = st;
        if (st == kRNetAccountSignedIn) {
          std::printf("lobby_cli: account: signed in as %s (chat name %s)\n", rnet_account_handle(),
                      rnet_account_username());
          // One hello presents the session with the handle as the display
          // name: a new name sends it by itself, else it is sent here.
          const bool renamed = std::strcmp(rnet_lobby_display_name(), rnet_account_handle()) != 0;
          rnet_lobby_set_session_token(rnet_account_session_for(rnet_lobby_url()), rnet_lobby_url());
          rnet_lobby_set_display_name(rnet_account_handle());
          if (!renamed) lobby::send_hello();
        } else if (st == kRNetAccountError) {
          std::printf("lobby_cli: account: error: %s\n", rnet_account_error());
        } else if (st == kRNetAccountSignedOut) {
          std::printf("lobby_cli: account: signed out\n");
        }
      }
      if (st == kRNetAccountSignedIn && !busy && !handle.empty() && !handle_asked) {
        handle_asked = true;
        if (rnet_account_set_handle(handle.c_str()) == 0)
          std::printf("lobby_cli: account: handle now %s\n", rnet_account_handle());
        else
          std::printf("lobby_cli: account: handle refused: %s\n", rnet_account_error());
      }
      if (st == kRNetAccountSignedIn && sign_out && !signed_out && !busy) {
        signed_out = true;
        rnet_account_sign_out();
        continue;  // now busy
      }
      account_done = !busy && st != kRNetAccountWorking;
      if (sign_out && signed_out && account_done) break;
    }
    if (automatch && account_done) {
      if (!am_asked) {
        am_asked = true;
        rnet_lobby_automatch_request_rulesets();
      }
      if (!am_queued && rnet_lobby_automatch_available()) {
        am_queued = true;
        RNetAutomatchRuleset rs{};
        for (int i = 0; rnet_lobby_automatch_ruleset_get(i, &rs); i++)
          std::printf("lobby_cli: automatch ruleset %s \"%s\" (%s)\n", rs.id, rs.label, rs.caps_summary);
        if (rnet_lobby_automatch_queue(ruleset.empty() ? nullptr : ruleset.c_str(), 0, nullptr) != 0)
          std::printf("lobby_cli: automatch queue refused: %s\n", rnet_lobby_automatch_error());
      }
      const RNetAutomatch *am = rnet_lobby_automatch();
      if (am->probe_rtt_ms != am_probe) {
        am_probe = am->probe_rtt_ms;
        std::printf("lobby_cli: automatch probe round trip %d ms\n", am_probe);
      }
      int st = rnet_lobby_automatch_state();
      if (st != am_state) {
        am_state = st;
        RNetAutomatchOffer offer{};
        if (st == kRNetAutomatchQueued) {
          std::printf("lobby_cli: automatch queued (pool %d)\n", rnet_lobby_automatch_pool());
        } else if (st == kRNetAutomatchOffer && rnet_lobby_automatch_found_get(&offer)) {
          std::printf("lobby_cli: automatch offer: %s, %s, est %d ms, %d s to answer\n", offer.opponent,
                      offer.label, offer.est_rtt_ms, offer.accept_secs);
          if (answer == "accept" || answer == "decline") {
            rnet_lobby_automatch_accept(answer == "accept");
            std::printf("lobby_cli: automatch answered %s\n", answer.c_str());
          }
        } else if (st == kRNetAutomatchAccepted) {
          std::printf("lobby_cli: automatch accepted, waiting for the room\n");
        } else if (st == kRNetAutomatchFailed) {
          std::printf("lobby_cli: automatch failed: %s\n", rnet_lobby_automatch_error());
        } else if (st == kRNetAutomatchIdle) {
          std::printf("lobby_cli: automatch idle\n");
        }
      }
      if (!am_room && rnet_lobby_automatch_room()) {
        am_room = true;
        std::printf("lobby_cli: automatch room %s, %s\n", c->join.lobby_id, c->is_host ? "hosting" : "guest");
      }
    }
    if (!asked_room) {
      std::printf("lobby_cli: connected to %s as %s (player id %s, tls %d)\n", rnet_lobby_url(), name.c_str(),
                  rnet_lobby_player_id(), c->tls);
      asked_room = true;
      if (probe) rnet_lobby_request_list();
      int asked = 0;
      if (!create.empty())
        asked = rnet_lobby_create(create.c_str(), nullptr, nullptr, password.c_str(), nullptr, &caps, max_slots);
      else if (!join.empty())
        asked = rnet_lobby_join(join.c_str(), password.c_str(), nullptr);
      if (asked != 0) {
        std::printf("lobby_cli: %s refused: %s\n", create.empty() ? "join" : "create",
                    c->join.error_code[0] ? c->join.error_code : "(no reason given)");
        rnet_lobby_disconnect();
        return 1;
      }
    }
    if (c->room_count != rooms) {
      rooms = c->room_count;
      std::printf("lobby_cli: %d room(s) listed\n", rooms);
      for (int i = 0; i < rooms; i++)
        std::printf("lobby_cli:   %s \"%s\" %d/%d\n", c->rooms[i].lobby_id, c->rooms[i].name,
                    c->rooms[i].player_count, c->rooms[i].max_slots);
      if (join_first && !c->in_room && rooms > 0)
        rnet_lobby_join(c->rooms[0].lobby_id, password.c_str(), nullptr);
    }
    if (probe) {
      for (int i = 0; i < kRNetListProbeSlots; i++) {
        const RNetListProbe *p = rnet_lobby_list_probe_slot(i);
        if (!p->active || p->state != 3 || (probes_reported >> i & 1)) continue;
        probes_reported |= 1 << i;
        int measured = 0, shown = -1;
        for (int k = 0; k < c->room_count; k++)
          if (std::strcmp(c->rooms[k].lobby_id, p->lobby_id) == 0) shown = rnet_lobby_list_latency_ms(k, &measured);
        std::printf("lobby_cli: probe %s: round trip %d ms (measured %d, shown %d)\n", p->lobby_id, p->rtt_ms,
                    measured, shown);
      }
    }
    if (join_first && !c->in_room && rooms == 0) {
      static auto last = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(300)) {
        last = std::chrono::steady_clock::now();
        rnet_lobby_request_list();
      }
    }
    if (c->in_room) was_in_room = true;
    if (c->in_room && c->member_count != members) {
      members = c->member_count;
      std::printf("lobby_cli: room %s, %s, %d member(s):\n", c->join.lobby_id, c->is_host ? "hosting" : "guest",
                  members);
      for (int i = 0; i < members; i++)
        std::printf("lobby_cli:   slot %d %s \"%s\"%s\n", c->members[i].slot, c->members[i].player_id,
                    c->members[i].display_name, c->members[i].ready ? " ready" : "");
    }
    if (c->in_room && !said && !say.empty()) {
      said = true;
      rnet_lobby_send_chat(say.c_str());
    }
    while (chats < c->chat_seq) {
      chats++;
      for (int i = 0; i < c->chat_count; i++) {
        const RNetLobbyChatLine &l = c->chat[(c->chat_head + i) % 64];
        if (l.seq == chats) std::printf("lobby_cli: chat <%s> %s%s\n", l.from_name, l.text, l.mine ? " (mine)" : "");
      }
    }
    if (relay_host && !ice) {
      static std::string last;
      RNetHostRelayStatus rs{};
      if (rnet_lobby_host_relay_status(&rs)) {
        char line[512];
        std::snprintf(line, sizeof line, "role %u, step %s, method %s, endpoint %s, announced %s, probed %s, path %s",
                      rs.role, rs.host.step, rs.host.method, rs.host.endpoint, rs.announced, rs.probed, rs.path);
        if (last != line) std::printf("lobby_cli: host relay: %s%s%s\n", line, rs.host.message[0] ? " - " : "",
                                      rs.host.message);
        last = line;
      }
    }
    // Start once every seat is filled and ready (the start refusals say why not).
    bool ice_up = true;
    if (ice) {
      // The hub's agents must all be connected before an ICE launch, and for a
      // second: a guest's own agent completes only once the host's nomination
      // has reached it, and a launch it gets before then is refused there.
      RNetHostIceStatus st{};
      const bool all = rnet_lobby_host_ice_status(&st) && st.completed_count >= max_slots - 1;
      const auto now = std::chrono::steady_clock::now();
      if (!all) ice_all_since = {};
      else if (ice_all_since == std::chrono::steady_clock::time_point{}) ice_all_since = now;
      ice_up = all && now - ice_all_since >= std::chrono::seconds(1);
    }
    if (start && !started && ice_up && c->is_host && c->all_ready && c->join.player_count >= max_slots) {
      started = true;
      if (rnet_lobby_request_start(&caps) != 0) std::printf("lobby_cli: start refused: %s\n", c->join.error_code);
    }
    RNetLobbyJoinInfo launch{};
    if (!launched && rnet_lobby_try_fill_launch(&launch)) {
      launched = true;
      std::printf("lobby_cli: launch: session %d, bind %s, peer %s, server relay %d, host relay %d, ice %d\n",
                  launch.session_id, launch.local_bind, launch.peer_endpoint, launch.server_input_relay,
                  launch.host_transport, launch.ice_launch);
      if (launch.ice_launch) {
        // The session would adopt these; this tool only counts and frees them.
        int taken = 0;
        if (c->is_host) {
          RNetLobbyIceLaunchEntry entries[8];
          taken = rnet_lobby_ice_take_hub(entries, 8);
          for (int i = 0; i < taken; i++) rnet_host_ice_destroy_agent(entries[i].agent);
        } else if (RNetIceAgent *agent = rnet_lobby_ice_take_guest_agent()) {
          taken = 1;
          rnet_host_ice_destroy_agent(agent);
        }
        std::printf("lobby_cli: ice handover: %d agent(s)%s%s\n", taken, taken > 0 ? "" : ", ",
                    taken > 0 ? "" : rnet_lobby_ice_launch_error());
      }
    }
    if (c->join.error_code[0]) {
      static std::string last;
      if (last != c->join.error_code) std::printf("lobby_cli: error %s\n", c->join.error_code);
      last = c->join.error_code;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("lobby_cli: server round trip %d ms\n", rnet_lobby_server_rtt_ms());
  rnet_lobby_disconnect();
  if (automatch && answer == "accept" && !am_room) return 1;
  // A room asked for and never entered (the server's error said why) fails the run.
  if ((!create.empty() || !join.empty() || join_first) && !was_in_room) return 1;
  return launched || !start ? 0 : 1;
}
