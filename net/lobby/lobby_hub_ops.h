// Fills the lobby's host ICE hub entries with the transport's hub.
#pragma once

extern "C" {

// Installs the transport's host ICE hub (create, update, signals, completed
// agents, round trips) into the lobby's service table; other entries stay.
void rnet_lobby_install_host_ice_hub(void);

struct RNetHostIceStatus;
// Copies the hub's status; 1 when the hub runs (host or guest mode), else 0.
int rnet_lobby_host_ice_status(RNetHostIceStatus *out);

}  // extern "C"
