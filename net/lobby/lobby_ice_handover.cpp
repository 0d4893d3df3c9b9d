// Taking the room's negotiated ICE agents at launch.
#include "lobby_ice_handover.h"

#include <cstdio>
#include <cstring>

#include "lobby_internal.h"

namespace {

// Keeps the first refusal: a general message from here does not replace a more specific one
// already recorded.
void store_error(const char *text) {
  RNetLobbyIceLaunch &l = lobby::ice_launch();
  if (!l.refusal[0]) std::snprintf(l.refusal, sizeof l.refusal, "%s", text);
}

}  // namespace

extern "C" {

int rnet_lobby_ice_take_hub(RNetLobbyIceLaunchEntry *out, int capacity) {
  RNetLobbyIceLaunch &l = lobby::ice_launch();
  if (!l.active || !l.is_host) {
    store_error("no ICE hub handover is pending");
    return -1;
  }
  int n = l.agent_count < 0 ? 0 : (l.agent_count > 8 ? 8 : l.agent_count);
  // Nothing has moved yet: with 3 agents and a capacity of 2 the launch stays pending, and a call
  // with a larger array can still take them.
  if (!out || capacity < n) {
    std::snprintf(l.refusal, sizeof l.refusal, "output array too small for %d seats", n);
    return -1;
  }
  for (int i = 0; i < n; i++) out[i] = l.entries[i];
  // The caller now holds the agents, so the record forgets them without destroying them. This also
  // clears the refusal text, and a second take fails.
  std::memset(&l, 0, sizeof l);
  return n;
}

RNetIceAgent *rnet_lobby_ice_take_guest_agent(void) {
  RNetLobbyIceLaunch &l = lobby::ice_launch();
  if (!l.active || l.is_host || !l.guest_agent) {
    store_error("no ICE guest handover is pending");
    return nullptr;
  }
  RNetIceAgent *agent = l.guest_agent;
  std::memset(&l, 0, sizeof l);
  return agent;
}

const char *rnet_lobby_ice_launch_error(void) { return lobby::ice_launch().refusal; }

void rnet_lobby_ice_discard(void) { lobby::ice_launch_discard(); }

}  // extern "C"
