/*
 * Gathers the lobby's room, the netplay session's state and two bytes of game RAM into one input
 * record, which dc_build_activity turns into the activity held in g_dc. The running game enters
 * through its per-frame call and the launcher through its join poll; each limits its own rate,
 * then updates the activity before it pumps. The invite callbacks share the room and version
 * lookups.
 */
#include "host/glue/presence_glue.h"

#include <cstring>
#include <ctime>

#include "host/presence/activity.h"
#include "host/presence/dc_pump.h"
#include "host/presence/room_invite.h"
#include "launcher/launcher_records.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_rooms.h"
#include "netplay/netplay_session.h"
#include "runtime/services/netplay_services.h"
#include "runtime/translated/translated_program.h"

namespace {

// Milliseconds between updates: 400 ms after the last one, the game's call returns early (under
// 1000) while the launcher's runs (at least 250).
constexpr uint64_t kFrameGapMs = 1000, kPollGapMs = 250;

const char *game_version() {
  const char *v = rnet_lobby_game_version();
  return v && v[0] ? v : "3.2.2";
}

DcRoomInfo current_room() {
  const RNetLobbyJoinInfo *ji = rnet_lobby_join_info();
  if (!ji || !ji->lobby_id[0]) return DcRoomInfo{};
  return dc_room_info(ji->lobby_id, rnet_lobby_member_count(), ji->player_count, ji->max_slots,
                      rnet_lobby_local_is_spectator() != 0);
}

}  // namespace

void dc_update_activity(bool launcher) {
  DcActivityInput in;
  in.launcher = launcher;
  in.room = current_room();
  in.version = game_version();
  in.now_s = static_cast<uint64_t>(std::time(nullptr));
  // The room list is searched only when the room id changes. Clearing the flag first keeps a new
  // room from inheriting the previous one's lock.
  if (launcher && std::strcmp(in.room.room_id, g_dc.looked_up_room) != 0) {
    std::snprintf(g_dc.looked_up_room, sizeof g_dc.looked_up_room, "%s", in.room.room_id);
    g_dc.room_locked = 0;
    int n = rnet_lobby_list_count();
    for (int i = 0; i < n; ++i) {
      RNetLobbyRoom r{};
      if (rnet_lobby_list_get(i, &r) && std::strcmp(r.lobby_id, in.room.room_id) == 0) {
        g_dc.room_locked = r.has_password ? 1 : 0;
        break;
      }
    }
  }
  // The game's updates skip the search above and reuse the flag the launcher's last one left.
  in.room_locked = g_dc.room_locked != 0;
  if (!launcher) {
    in.mode = g_ram[0x1031];
    in.battle = g_ram[0x1d1a];
    in.net_online = snes_netplay_active() != 0;
    in.net_spectator = snes_netplay_is_spectator() != 0;
  }
  dc_build_activity(g_dc, in);
}

extern "C" void TndDiscordFrame(void) {
  if (!dc_enabled()) return;
  uint64_t now = dc_now_ms();
  // framed_once lets the first call through whatever last_frame holds.
  if (g_dc.framed_once && now - g_dc.last_frame < kFrameGapMs) return;
  g_dc.framed_once = true;
  g_dc.last_frame = now;
  dc_update_activity(false);
  dc_pump();
}

extern "C" int poll_external_join(void *, char *out, size_t size) {
  if (dc_enabled()) {
    uint64_t now = dc_now_ms();
    if (!g_dc.polled_once || now - g_dc.last_poll >= kPollGapMs) {
      g_dc.polled_once = true;
      g_dc.last_poll = now;
      dc_update_activity(true);
      dc_pump();
    }
  }
  // A pasted invite waits here too, with presence on or off.
  return dc_take_pending_join(out, size) ? 1 : 0;
}

// The buffer is emptied before the room is checked, so a refusal leaves an empty string rather
// than old text.
extern "C" int room_invite_text(void *, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  DcRoomInfo room = current_room();
  if (!room.in_room || !room.online) return 0;
  return TndRoomInviteFormat(game_version(), room.room_id, out, size);
}

extern "C" int room_invite_accept(void *, const char *text) { return dc_invite_accept(text) ? 1 : 0; }

extern "C" void TndDiscordConfigureLauncher(RecompLauncherCConfig *config) {
  if (!config) return;
  config->poll_external_join = poll_external_join;
  config->poll_external_join_user = nullptr;
  config->invite_text = room_invite_text;
  config->invite_accept = room_invite_accept;
  config->invite_user = nullptr;
}
