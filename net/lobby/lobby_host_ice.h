// The host ICE hub of the transport behind the lobby's operations table: the
// hub slots of RNetLobbyNetOps filled with the real hub, for the program's
// glue to install with the rest of its table.
#pragma once
#include "lobby_net_ops.h"

extern "C" {

// Fills ops' hub slots (create, destroy, update, push_signal, take_completed,
// agent_destroy, available) and leaves the other slots as they are.
void rnet_lobby_fill_host_ice_ops(RNetLobbyNetOps *ops);

}  // extern "C"
