// A developer's lobby client on the command line: connects to a lobby
// service, creates or joins a room, chats, readies and starts, and prints
// what the lobby client's record shows as it changes. Two of these against
// the lobby test service play the lobby side of a match by hand.
//
//   lobby_cli --url ws://127.0.0.1:PORT/ --name Ana --create demo --say hi --start
//   lobby_cli --url ws://127.0.0.1:PORT/ --name Bo --join-first --say hello
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
               "                 [--password PW] [--say TEXT] [--start] [--seconds N] [--max-slots N]\n"
               "                 [--input-relay] [--relay-host] [--ice] [--probe]\n");
}

}  // namespace

int main(int argc, char **argv) {
  std::string url, name = "player", game = "Tindral", create, join, password, say;
  bool join_first = false, start = false, input_relay = false, relay_host = false, ice = false;
  int max_slots = 2;
  bool probe = false;  // measure the listed rooms' hosts over ICE
  int probes_reported = 0;
  double seconds = 10;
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
    else if (a == "--max-slots") max_slots = std::atoi(next().c_str());
    else if (a == "--input-relay") input_relay = true;
    else if (a == "--relay-host") relay_host = true;
    else if (a == "--ice") ice = true;
    else if (a == "--probe") probe = true;
    else {
      usage();
      return 2;
    }
  }
  RNetLobbyConfig cfg{game.c_str(), "1.0", "snes", max_slots, 2, nullptr};
  rnet_lobby_configure(&cfg);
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
  int r = rnet_lobby_connect(url.empty() ? nullptr : url.c_str());
  if (r != 0) {
    std::printf("lobby_cli: connect failed (%d)\n", r);
    return 1;
  }
  const RNetLobbyClient *c = rnet_lobby_client();
  bool asked_room = false, said = false, started = false, launched = false;
  int members = -1, chats = 0, rooms = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    rnet_lobby_pump();
    if (!rnet_lobby_connected()) {
      std::printf("lobby_cli: disconnected (error %d)\n", rnet_lobby_connect_error());
      return 1;
    }
    if (!rnet_lobby_ready()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!asked_room) {
      std::printf("lobby_cli: connected to %s as %s (player id %s, tls %d)\n", rnet_lobby_url(), name.c_str(),
                  rnet_lobby_player_id(), c->tls);
      asked_room = true;
      if (probe) rnet_lobby_request_list();
      if (!create.empty())
        rnet_lobby_create(create.c_str(), nullptr, "1.0", password.c_str(), nullptr, &caps, max_slots);
      else if (!join.empty())
        rnet_lobby_join(join.c_str(), password.c_str(), nullptr);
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
      // The hub's agents must all be connected before an ICE launch.
      RNetHostIceStatus st{};
      ice_up = rnet_lobby_host_ice_status(&st) && st.completed_count >= max_slots - 1;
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
  return launched || !start ? 0 : 1;
}
