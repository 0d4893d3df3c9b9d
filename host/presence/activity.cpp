#include "activity.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "room_invite.h"

namespace {

template <size_t N>
void copy_cut(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

}  // namespace

DcRoomInfo dc_room_info(const char *join_id, int member_count, int join_count, int max_slots, bool spectator) {
  DcRoomInfo r;
  if (!join_id || !join_id[0]) return r;
  r.in_room = true;
  copy_cut(r.room_id, join_id);
  r.online = std::strncmp(join_id, "lan:", 4) != 0;
  r.members = member_count > 0 ? member_count : join_count;
  if (r.members < 1) r.members = 1;
  r.capacity = max_slots < 2 ? 5 : max_slots;
  r.spectator = spectator;
  return r;
}

const char *dc_game_details(uint8_t mode, uint8_t battle) {
  if (mode >= 0x74 && battle) return "Battle";
  if (!battle && (mode == 8 || (mode >= 0x0d && mode <= 0x73))) return "Normal Game";
  if (mode == 4) return "Choosing a drav";
  return "In the menus";
}

bool dc_build_activity(DcState &dc, const DcActivityInput &in) {
  // The version comes from the lobby; a token-shaped one is all a secret or
  // invite can carry, so anything else falls back to ours.
  const char *version = in.version && tnd_invite_token_ok(in.version, 31) ? in.version : "3.2.2";
  const DcRoomInfo &room = in.room;
  std::string details, state;
  const char *kind;
  if (in.launcher) {
    details = room.in_room ? "Online room" : "In the launcher";
    state = room.in_room ? "Waiting for players" : std::string("v") + version;
    kind = room.in_room ? "room" : "launcher";
  } else {
    details = dc_game_details(in.mode, in.battle);
    state = in.net_online ? (in.net_spectator ? "Watching online" : "Playing online") : "Playing offline";
    kind = in.net_online ? "online" : "offline";
  }
  if (std::strcmp(kind, dc.state_kind) != 0) {
    copy_cut(dc.state_kind, kind);
    dc.state_start = in.now_s;
  }

  nlohmann::ordered_json a;
  a["details"] = details;
  a["state"] = state;
  a["timestamps"]["start"] = dc.state_start;
  a["assets"]["large_image"] = "logo";
  a["assets"]["large_text"] = std::string("Tindral Recomp v") + version;
  dc.join_secret[0] = '\0';
  if (room.in_room && room.online) {
    a["party"]["id"] = std::string("tnd-") + room.room_id;
    a["party"]["size"] = {room.members, room.capacity};
    // Only a room id of the lobby's form goes into a secret: the peer's
    // reader would refuse anything else.
    bool joinable = !in.room_locked && !room.spectator && room.members < room.capacity &&
                    tnd_invite_token_ok(room.room_id, kTndRoomIdMax);
    if (joinable) {
      std::snprintf(dc.join_secret, sizeof dc.join_secret, "tnd:%s:%s", version, room.room_id);
      a["secrets"]["join"] = dc.join_secret;
    }
  }
  a["instance"] = false;
  // Replace rather than throw on bytes that are not UTF-8 (a hostile room id).
  std::string text = a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() >= sizeof dc.activity) {
    dc.activity[0] = '\0';
    dc.join_secret[0] = '\0';
    return false;
  }
  std::memcpy(dc.activity, text.c_str(), text.size() + 1);
  return true;
}
