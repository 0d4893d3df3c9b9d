// Room operations of the lobby client: create, join, leave, the host's kick
// and move, seat moves and swaps, readiness, start, blocked accounts, and the
// room-state queries the launcher reads. Main thread only.
#pragma once
#include <cstddef>

#include "lobby_client.h"
#include "match_caps.h"

extern "C" {

// Fills at most max_rows rows of installed packages for the mod offer; the count.
typedef int (*RNetLobbyModOfferSupplier)(RNetLobbyModPackage *rows, int max_rows, void *context);
void rnet_lobby_set_mod_offer_supplier(RNetLobbyModOfferSupplier supplier, void *context);

// Each op: 0 handed to the send path, -1 refused (nothing sent). A room
// password over a connection that may not carry secrets refuses create and
// join with this error code in the join record.
#define kRNetLobbyPasswordUnencrypted "password_unencrypted"
int rnet_lobby_create(const char *room_name, const char *game_name, const char *game_version, const char *password,
                      const char *host_bind, const RNetMatchCaps *caps, int max_slots);
int rnet_lobby_join(const char *lobby_id, const char *password, const char *guest_bind);
int rnet_lobby_leave(void);
int rnet_lobby_kick(int slot);
int rnet_lobby_move(int from_slot, int to_slot);
int rnet_lobby_seat_move_self(int to_slot);
int rnet_lobby_seat_swap_request(int target_slot);
int rnet_lobby_seat_swap_respond(int accept);
int rnet_lobby_set_ready(int ready);
int rnet_lobby_request_start(const RNetMatchCaps *caps);
// Account names separated by ';'.
int rnet_lobby_set_blocks(const char *list);

// Seats
int rnet_lobby_spectator_slot_base(void);
int rnet_lobby_seat_valid(int seat);
int rnet_lobby_spectator_slot(int index);

// Preferences that survive rooms
int rnet_lobby_set_allow_spectators(int on);
int rnet_lobby_allow_spectators_pref(void);

// Disc fingerprint: 64 hexadecimal characters, stored lower-case; anything else clears it.
void rnet_lobby_set_disc_fp(const char *hex);
const char *rnet_lobby_disc_fp(void);
// This peer has no bootable game image (re-announces readiness when it changes).
void rnet_lobby_set_launch_blocked(int blocked);

// Room-state queries (no traffic)
int rnet_lobby_in_lobby(void);
int rnet_lobby_is_host(void);
const char *rnet_lobby_host_player_id(void);
const RNetLobbyJoinInfo *rnet_lobby_join_info(void);
int rnet_lobby_member_count(void);
int rnet_lobby_member_get(int index, RNetLobbyMember *out);
int rnet_lobby_member_is_host(int index);
int rnet_lobby_member_latency_ms(int slot);
int rnet_lobby_local_ready(void);
int rnet_lobby_all_ready(void);
int rnet_lobby_allow_spectators(void);
int rnet_lobby_max_spectators(void);
int rnet_lobby_spectator_count(void);
int rnet_lobby_local_is_spectator(void);
int rnet_lobby_local_wire_slot(void);
int rnet_lobby_launch_pending(void);
void rnet_lobby_clear_launch_pending(void);
void rnet_lobby_clear_last_error(void);
int rnet_lobby_try_fill_launch(RNetLobbyJoinInfo *out);
int rnet_lobby_seat_swap_incoming(char *asker_name, size_t size, int *asker_slot);
int rnet_lobby_seat_swap_outgoing(void);
void rnet_lobby_seat_swap_clear(void);
int rnet_lobby_need_mods_count(void);
int rnet_lobby_need_mods_get(int index, RNetLobbyModPackage *out);
int rnet_lobby_need_mods_can_transfer(void);

}  // extern "C"
