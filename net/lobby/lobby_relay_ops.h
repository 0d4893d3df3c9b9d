// Fills the lobby's host relay entries with the transport's host relay (port
// opening, reachability probe and endpoint announcement).
#pragma once

extern "C" {

// Installs the transport's host relay (create, update, release at launch,
// leave, path cleared) into the lobby's service table; other entries stay.
void rnet_lobby_install_host_relay(void);

struct RNetHostRelayStatus;
// Copies the lobby's host relay status; 1 when its role is not off, else 0.
int rnet_lobby_host_relay_status(RNetHostRelayStatus *out);
// Asks the lobby's host relay to release the port it opened (the mapping stays for the match).
void rnet_lobby_host_relay_release_port(void);

}  // extern "C"
