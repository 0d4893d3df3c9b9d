// The two-instance self-test: one instance hosts a room, the other joins it
// by name, and both drive the launcher's table like a player until the room
// starts and the launch record is filled. The room is a lobby room, or a LAN
// room without any server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_records.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_rooms.h"
#include "netplay/netplay_host_internal.h"

namespace {

using nphost::now_ms;
using nphost::sleep_ms;

// The launcher table's answer to a LAN join that found no room (no room file
// yet, or none in it), and how long a guest waits before it asks again.
constexpr int kNoRoomThere = -3;
constexpr uint64_t kJoinRetryMs = 100;

struct Run {
  const RecompLauncherCNetplayCallbacks *t;
  const char *role;
};

// The program's standard error is fully buffered; whoever watches a self-test
// (a test, a script) reads its stages while it runs, so each goes out at once.
void Stage(const Run &r, const char *stage) {
  const RecompLauncherCNetplayCallbacks *t = r.t;
  const char *err = t->cb_last_error(t->user);
  std::fprintf(stderr, "[netplay selftest] role=%s stage=%s members=%d ready=%d in_lobby=%d error=%s\n", r.role, stage,
               t->cb_member_count(t->user), t->cb_all_ready(t->user), t->cb_in_lobby(t->user), err ? err : "");
  std::fflush(stderr);
}

// The LAN form ("lan-host", "lan-guest"): no lobby. The host creates a LAN
// room on SNES_NET_AUTO_BIND and starts it once a guest sits; the guest joins
// SNES_NET_AUTO_PEER by address (falling back to the room file; "file" joins
// through the room file alone), or else the first LAN row of the room list
// that carries the room's name. Both programs may start at the same moment:
// a guest that finds no room there yet tries again until the deadline.
int LanAutoLaunch(const Run &run, bool host, const char *room_name, uint64_t deadline,
                  RecompLauncherCSettings *settings, RecompLauncherCNetplayLaunch *out) {
  const RecompLauncherCNetplayCallbacks *t = run.t;
  if (host) {
    char bind[64] = "0.0.0.0:7777";
    if (const char *b = std::getenv("SNES_NET_AUTO_BIND"); b && b[0]) std::snprintf(bind, sizeof bind, "%.63s", b);
    if (t->cb_create(t->user, room_name, bind, "", settings, 1, 2) != 0) {
      Stage(run, "create_failed");
      return -5;
    }
    Stage(run, "lan_hosting");
  }
  const char *peer = std::getenv("SNES_NET_AUTO_PEER");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "LAN - %s", room_name);
  bool joined = false, start_sent = false;
  int no_room_tries = 0;
  uint64_t next_join = 0;
  while (!t->cb_launch_pending(t->user)) {
    t->cb_pump(t->user);
    if (!host && !joined && now_ms() >= next_join) {
      char id[40] = {};
      if (peer && std::strcmp(peer, "file") == 0) {
        std::snprintf(id, sizeof id, "lan:");
      } else if (peer && peer[0]) {
        std::snprintf(id, sizeof id, "lan:%.35s", peer);
      } else {
        RecompLauncherCNetplayLobbyRow row;
        for (int i = 0, n = t->cb_list_count(t->user); i < n && !id[0]; i++)
          if (t->cb_list_get(t->user, i, &row) && std::strncmp(row.id, "lan:", 4) == 0 &&
              std::strcmp(row.name, wanted) == 0)
            std::snprintf(id, sizeof id, "%s", row.id);
      }
      if (id[0]) {
        const int rc = t->cb_join(t->user, id, "", nullptr);
        if (rc == kNoRoomThere) {
          if (no_room_tries++ == 0) {
            std::fprintf(stderr, "[netplay selftest] role=%s join %s: no room there yet; trying again\n", run.role, id);
            std::fflush(stderr);
          }
          next_join = now_ms() + kJoinRetryMs;
        } else if (rc != 0) {
          std::fprintf(stderr, "[netplay selftest] role=%s join %s failed (%d)\n", run.role, id, rc);
          Stage(run, "join_failed");
          return -7;
        } else {
          joined = true;
          Stage(run, "lan_joined");
        }
      }
    }
    if (!host && joined && !t->cb_in_lobby(t->user)) {
      Stage(run, "lan_room_lost");
      return -6;
    }
    if (host && !start_sent && t->cb_all_ready(t->user)) {
      start_sent = true;
      if (t->cb_request_start(t->user, settings) != 0) {
        Stage(run, "start_failed");
        return -9;
      }
      Stage(run, "start_sent");
    }
    if (now_ms() >= deadline) {
      if (!host && !joined && no_room_tries)
        std::fprintf(stderr, "[netplay selftest] role=%s found no room in %d tries\n", run.role, no_room_tries);
      Stage(run, "launch_timeout");
      return -10;
    }
    sleep_ms(10);
  }
  if (!t->cb_fill_launch(t->user, out)) {
    Stage(run, "invalid_launch");
    return -11;
  }
  std::fprintf(stderr, "[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", run.role,
               out->local_slot, out->session_id, out->bind_endpoint, out->peer_endpoint);
  return 0;
}

}  // namespace

extern "C" int recomp_netplay_host_auto_launch(const char *role, const char *player_name, const char *room_name,
                                               int timeout_ms, RecompLauncherCNetplayLaunch *out) {
  const RecompLauncherCNetplayCallbacks *t = recomp_netplay_host_callbacks();
  if (!t || !role || !room_name || !out) return -1;
  const bool lan = std::strcmp(role, "lan-host") == 0 || std::strcmp(role, "lan-guest") == 0;
  const bool host = std::strcmp(role, "host") == 0 || std::strcmp(role, "lan-host") == 0;
  if (!lan && !host && std::strcmp(role, "guest") != 0) return -1;
  const Run run{t, lan ? role : host ? "host" : "guest"};
  const uint64_t deadline = now_ms() + uint64_t(timeout_ms < 1000 ? 60000 : timeout_ms);
  static RecompLauncherCSettings settings;
  std::memset(&settings, 0, sizeof settings);  // a cleared snapshot
  std::memset(out, 0, sizeof *out);
  t->cb_set_player_name(t->user, player_name && player_name[0] ? player_name : host ? "HostTest" : "GuestTest");
  if (lan) return LanAutoLaunch(run, host, room_name, deadline, &settings, out);
  if (t->cb_connect(t->user) != 0) {
    Stage(run, "connect_failed");
    return -2;
  }
  while (!rnet_lobby_player_id()[0]) {
    t->cb_pump(t->user);
    if (!t->cb_connected(t->user)) {
      Stage(run, "handshake_disconnected");
      return -3;
    }
    if (now_ms() >= deadline) {
      Stage(run, "welcome_timeout");
      return -4;
    }
    sleep_ms(10);
  }
  Stage(run, "connected");
  if (host) {
    // SNES_NET_AUTO_BIND moves the host's port (tests running side by side).
    char bind[64] = "0.0.0.0:7777";
    if (const char *b = std::getenv("SNES_NET_AUTO_BIND"); b && b[0]) std::snprintf(bind, sizeof bind, "%.63s", b);
    if (t->cb_create(t->user, room_name, bind, "", &settings, 0, 2) != 0) {
      Stage(run, "create_failed");
      return -5;
    }
  }
  bool joined = false, ready_sent = false, start_sent = false;
  uint64_t next_list = 0;
  while (!t->cb_launch_pending(t->user)) {
    t->cb_pump(t->user);
    if (!t->cb_connected(t->user)) {
      Stage(run, "lobby_disconnected");
      return -6;
    }
    if (!host && !joined) {
      if (now_ms() >= next_list) {
        t->cb_request_list(t->user);
        next_list = now_ms() + 500;
      }
      RecompLauncherCNetplayLobbyRow row;
      for (int i = 0, n = t->cb_list_count(t->user); i < n && !joined; i++) {
        if (!t->cb_list_get(t->user, i, &row)) continue;
        if (std::strcmp(row.game, nphost::game_name()) != 0 || std::strcmp(row.name, room_name) != 0) continue;
        joined = true;
        if (t->cb_join(t->user, row.id, "", nullptr) != 0) {
          Stage(run, "join_failed");
          return -7;
        }
        Stage(run, "join_sent");
      }
    }
    // The guest presses ready once it is seated, as a player would.
    if (!host && joined && !ready_sent && t->cb_in_lobby(t->user)) {
      ready_sent = true;
      if (t->cb_set_ready(t->user, 1) != 0) {
        Stage(run, "ready_failed");
        return -8;
      }
      Stage(run, "ready_sent");
    }
    if (host && t->cb_in_lobby(t->user) && t->cb_member_count(t->user) > 1) {
      if (!ready_sent) {
        ready_sent = true;
        if (t->cb_set_ready(t->user, 1) != 0) {
          Stage(run, "ready_failed");
          return -8;
        }
        Stage(run, "ready_sent");
      } else if (t->cb_all_ready(t->user) && !start_sent) {
        start_sent = true;
        if (t->cb_request_start(t->user, &settings) != 0) {
          Stage(run, "start_failed");
          return -9;
        }
        Stage(run, "start_sent");
      }
    }
    if (now_ms() >= deadline) {
      Stage(run, "launch_timeout");
      return -10;
    }
    sleep_ms(10);
  }
  if (!t->cb_fill_launch(t->user, out)) {
    Stage(run, "invalid_launch");
    return -11;
  }
  std::fprintf(stderr, "[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", run.role,
               out->local_slot, out->session_id, out->bind_endpoint, out->peer_endpoint);
  return 0;
}
