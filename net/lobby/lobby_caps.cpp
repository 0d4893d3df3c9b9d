// The host's publication of the room's match capabilities.
#include <cstdio>
#include <cstring>

#include "lobby_internal.h"

namespace {

bool hosting() {
  const RNetLobbyClient &c = lobby::client();
  return c.connected && c.sock >= 0 && c.in_room && c.is_host;
}

// Sends the capabilities as they stand in the client record, so callers update the record first.
int publish() {
  RNetLobbyClient &c = lobby::client();
  static char member[4608];
  rnet_lobby_caps_json_build(member, sizeof member, &c.caps, "set_match_caps", lobby::caps_codec(),
                             lobby::relay_via_ice_effective());
  static char frame[4608 + 64];
  // The member text follows the op with no separator, so it has to bring its own leading comma.
  int n = std::snprintf(frame, sizeof frame, "{\"op\":\"set_match_caps\"%s}", member);
  // snprintf returns the full length even when it cuts, so a frame that did not fit is refused
  // here too.
  if (n < 0 || n >= 4352) return -1;
  if (lobby::queue_send(frame) != 0) return -1;
  lobby::flush_pending();
  return 0;
}

}  // namespace

extern "C" {

const RNetMatchCaps *rnet_lobby_match_caps(void) { return &lobby::client().caps; }

int rnet_lobby_set_match_caps(const RNetMatchCaps *caps) {
  if (!caps || !caps->valid || !hosting()) return -1;
  lobby::client().caps = *caps;
  return publish();
}

int rnet_lobby_set_match_live(int live) {
  RNetLobbyClient &c = lobby::client();
  if (!hosting() || !c.caps.valid) return -1;
  // Reduced to 0 or 1 so the comparison holds for any non-zero argument; an unchanged value sends
  // nothing.
  uint32_t want = live ? 1u : 0u;
  if (c.caps.match_live == want) return 0;
  c.caps.match_live = want;
  return publish();
}

int rnet_lobby_match_live(void) {
  const RNetLobbyClient &c = lobby::client();
  return c.in_room && c.caps.valid && c.caps.match_live;
}

}  // extern "C"
