// A room's texts from outside: the first byte chooses the door (a LAN room's
// mod plan, the game's "match_caps" keys, a mod set over a plan), the rest is
// the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "netplay/netplay_host_internal.h"
#include "netplay/snes_lobby_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  RNetMatchCaps caps{};
  static char out[4096];
  switch (data[0] % 3) {
    case 0: {
      RNetLanRoom room{};
      std::snprintf(room.mod_plan, sizeof room.mod_plan, "%s", text.c_str());
      recomp_netplay_lan_room_caps(&room, &caps);
      recomp_netplay_expand_wanted_set(&caps, out, sizeof out);
      break;
    }
    case 1: {
      snes_caps_parse(text.c_str(), &caps, nullptr);
      SnesLobbyCaps c;
      snes_lobby_caps_from_rnet(&caps, &c);
      if (c.widescreen_extra < 0 || c.widescreen_extra > kSnesLobbyWsExtraMax) __builtin_trap();
      char json[256];
      snes_caps_write(&caps, json, sizeof json, nullptr);
      break;
    }
    default: {
      // A plan of two rows and the input as the mod set.
      caps.valid = 1;
      caps.mod_plan_count = 2;
      std::snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "hud");
      std::snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "1.2");
      std::snprintf(caps.mod_plan[1].id, sizeof caps.mod_plan[1].id, "%.95s", text.c_str());
      std::snprintf(caps.mod_plan[1].f, sizeof caps.mod_plan[1].f, "%.191s", text.c_str());
      std::snprintf(caps.mod_set, sizeof caps.mod_set, "%s", text.c_str());
      if (recomp_netplay_expand_wanted_set(&caps, out, sizeof out) == 1 && std::strlen(out) >= sizeof out) __builtin_trap();
      break;
    }
  }
  return 0;
}
