// The hand-over of ICE agents negotiated in the room to the netplay session
// at launch: the host takes its hub's agents, a guest its single agent.
#pragma once

#include "lobby_client.h"

extern "C" {

// Host: copies the held entries (the agents then belong to the caller) and
// returns their count; -1 with an error text when none is pending or the
// capacity is too small (the agents are then kept).
int rnet_lobby_ice_take_hub(RNetLobbyIceLaunchEntry *out, int capacity);
// Guest: the agent (now the caller's), or null with an error text.
RNetIceAgent *rnet_lobby_ice_take_guest_agent(void);
const char *rnet_lobby_ice_launch_error(void);
// Destroys every agent still held.
void rnet_lobby_ice_discard(void);
// Session ICE signals dropped because their sender was not our peer.
int rnet_lobby_ice_signals_dropped(void);

}  // extern "C"
