// The lobby's view of the host relay, mapped onto the transport's relay.
#include "lobby_relay_ops.h"

#include "lobby_internal.h"
#include "net/transport/host_relay.h"

namespace {

RNetHostRelay *relay_of(void *r) { return static_cast<RNetHostRelay *>(r); }

void *relay_create() { return rnet_host_relay_create(); }

// Each call rebuilds the whole configuration from the lobby's input, starting from zeroes, so no
// setting from an earlier update lingers in cfg. The endpoint string is handed on as a pointer and
// must stay valid for the call.
void relay_update(void *r, const RNetLobbyRelayInput *in) {
  RNetHostRelayConfig cfg{};
  cfg.enabled = in->active;
  cfg.hosting = in->is_host;
  cfg.port = in->local_port;
  cfg.host_endpoint = in->host_endpoint;
  cfg.stun_endpoint = nullptr;  // the built-in public server
  cfg.send_json = in->send;
  cfg.user = in->user;
  rnet_host_relay_update(relay_of(r), &cfg);
}

void relay_release_port(void *r) { rnet_host_relay_release_port(relay_of(r)); }
void relay_leave(void *r) { rnet_host_relay_leave(relay_of(r)); }
void relay_path_cleared(void *r) { rnet_host_relay_path_cleared(relay_of(r)); }
void relay_destroy(void *r) {
  RNetHostRelay *relay = relay_of(r);
  // The destroy call takes the address of a pointer, and here that is a local copy; the lobby's
  // own handle is not changed by it.
  rnet_host_relay_destroy(&relay);
}

// The lobby's relay is ours only when this table made it.
RNetHostRelay *installed_relay() {
  // Comparing the table's create entry with ours tells who made the object; the cast in relay_of
  // would be wrong for a relay from another table.
  return lobby::host_relay() && lobby::net_ops().relay_create == relay_create ? relay_of(lobby::host_relay())
                                                                              : nullptr;
}

}  // namespace

extern "C" {

int rnet_lobby_host_relay_status(RNetHostRelayStatus *out) {
  if (!out) return 0;
  rnet_host_relay_status(installed_relay(), out);
  return out->role != 0;
}

void rnet_lobby_host_relay_release_port(void) { rnet_host_relay_release_port(installed_relay()); }

void rnet_lobby_install_host_relay(void) {
  // Edits a copy of the table and hands it back whole, which is how entries not named here keep
  // their values.
  RNetLobbyNetOps ops = lobby::net_ops();
  ops.relay_create = relay_create;
  ops.relay_update = relay_update;
  ops.relay_release_port = relay_release_port;
  ops.relay_leave = relay_leave;
  ops.relay_path_cleared = relay_path_cleared;
  ops.relay_destroy = relay_destroy;
  rnet_lobby_set_net_ops(&ops);
}

}  // extern "C"
