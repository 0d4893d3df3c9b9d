// The LAN side of the netplay table: hosting a Direct-IP room with its
// same-machine room file and beacon, joining one by address or through the
// file. Until the LAN room glue arrives the adapter never enters a LAN room:
// creating or joining one is refused, every pump step is idle, and the LAN
// slots answer as outside a room.
#include <cstring>

#include "net/lobby/lan_room_file.h"
#include "netplay/netplay_host_internal.h"

namespace nphost {

bool lan_read_room_file(RNetLanRoom *out) {
  return out && rnet_lan_lobby_read(lan_room_file_path(), game_name(), game_version(), out) == 0;
}

int lan_create(const char *, char *, const char *, const RecompLauncherCSettings *) { return -1; }
int lan_join(const char *, const char *, const char *) { return -1; }
void lan_leave() {}
void lan_close_all() {}
void lan_pump_intake() {}
void lan_pump_listener() {}
void lan_pump_announce() {}
void lan_pump_direct_host() {}
void lan_pump_direct_guest() {}
void lan_follow() {}
void lan_rematch() {}
int lan_request_start(const RNetMatchCaps *) { return -1; }
void lan_launch_steps() {}
bool lan_members_usable() { return false; }
int lan_member_get(int, RecompLauncherCNetplayMemberRow *) { return 0; }
int lan_move_member(int, int) { return -1; }
int lan_kick(int) { return -1; }
int lan_seat_move_self(int) { return -1; }
int lan_seat_swap_request(int) { return -1; }
int lan_seat_swap_incoming(char *, size_t, int *) { return 0; }
int lan_seat_swap_respond(int) { return -1; }
int lan_seat_swap_outgoing() { return 0; }
void lan_seat_swap_clear() {}
int lan_chat_send(const char *) { return -1; }
int lan_chat_count() { return 0; }
int lan_chat_get(int, RecompLauncherCNetplayChatLine *) { return 0; }
bool lan_list_row(RecompLauncherCNetplayLobbyRow *) { return false; }
int lan_beacon_count() { return 0; }
int lan_beacon_get(int, RecompLauncherCNetplayLobbyRow *) { return 0; }
int lan_republish() { return -1; }

}  // namespace nphost
