/*
 * Keeps one process-wide copy of an operations table, handed out by pointer while a flag marks it
 * installed, and picks the sentence for a path that failed for good. The two parts share no state:
 * the sentence depends on its arguments alone.
 */
#include "net/transport/ice_agent_seam.h"

#include <stdlib.h>

namespace {
RNetIceOps g_ops;
bool g_installed = false;
}  // namespace

extern "C" {

void rnet_ice_ops_install(const RNetIceOps *ops) {
  if (!ops) {
    // Only the flag falls; g_ops keeps its entries, so a pointer fetched earlier still reads the
    // old table.
    g_installed = false;
    return;
  }
  g_ops = *ops;
  g_installed = true;
}

const RNetIceOps *rnet_ice_ops(void) { return g_installed ? &g_ops : nullptr; }

int rnet_ice_relay_fallback_off(void) {
  const char *off = getenv("RNET_ICE_NO_RELAY_FALLBACK");
  return off && *off && *off != '0';
}

const char *rnet_ice_no_path_reason(int has_turn, uint32_t relay_status, uint32_t peer_relay, int relay_only,
                                    int fallback_off) {
  // The first match wins: after a failed allocation, relay_only and fallback_off no longer change
  // the text.
  const bool own_relay_failed = relay_status == RNET_ICE_RELAY_FAILED;
  if (own_relay_failed && peer_relay == RNET_ICE_PEER_RELAY_OFFERED)
    return "no path to the peer, directly or over its TURN relay; this side's relay refused this session's "
           "credentials or did not answer";
  if (own_relay_failed)
    return "no direct path to the peer, and the TURN relay refused this session's credentials or did not answer";
  if (has_turn && peer_relay == RNET_ICE_PEER_RELAY_NONE)
    return "no path to the peer, directly or over this side's TURN relay; the peer has no relay of its own";
  if (!has_turn) return "no direct path to the peer, and no TURN relay is configured";
  if (relay_only) return "the connection checks failed over the TURN relay as well";
  if (fallback_off) return "no direct path to the peer (the relay fallback is switched off)";
  return "no direct path to the peer";
}

}  // extern "C"
