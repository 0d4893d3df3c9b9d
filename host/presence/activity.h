// The activity shown in the chat client: what the player does (from the
// launcher or from the game's work RAM), the online room as a party, and the
// join secret friends use to join it.
#pragma once
#include <cstdint>

#include "dc_state.h"

// What the lobby reports of the current room.
struct DcRoomInfo {
  bool in_room = false;
  char room_id[kDcRoomMax] = {};
  bool online = false;  // not a LAN room
  int members = 1;
  int capacity = 5;
  bool spectator = false;
};

struct DcActivityInput {
  bool launcher = false;
  DcRoomInfo room;
  bool room_locked = false;
  // Game mode: the mode byte (work RAM 0x1031), the battle byte (0x1d1a), and the session.
  uint8_t mode = 0, battle = 0;
  bool net_online = false, net_spectator = false;
  const char *version = "3.2.2";
  uint64_t now_s = 0;
};

// Room information from the join id, member counts and capacity the lobby
// reports (a missing count falls back to the join info's, at least 1; a
// capacity below 2 becomes 5).
DcRoomInfo dc_room_info(const char *join_id, int member_count, int join_count, int max_slots, bool spectator);

// The details line of the game from its two work-RAM bytes.
const char *dc_game_details(uint8_t mode, uint8_t battle);

// Builds the activity into dc.activity, with its join secret and state kind;
// the state start moves to now when the kind changes. False (activity empty)
// when it would not fit.
bool dc_build_activity(DcState &dc, const DcActivityInput &in);
