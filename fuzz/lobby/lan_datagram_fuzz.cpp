// Serverless-room input from outside: a Direct-IP datagram at the host or at
// a joined guest (from the known peer or from a stranger), a LAN beacon
// announcement at the listener, or a room file's bytes read and rewritten.
// The first byte chooses the door and the sender; the rest is the input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lan_beacon.h"
#include "net/lobby/lan_room.h"
#include "net/lobby/lan_room_file.h"

namespace {

RNetLanDirectHost *g_host;
RNetLanDirectGuest *g_guest;
RNetLanBeacon *g_listener;
std::string g_file;

RNetLanRoom base_room() {
  RNetLanRoom r{};
  snprintf(r.game, sizeof r.game, "Tindral");
  snprintf(r.version, sizeof r.version, "1.0");
  snprintf(r.endpoint, sizeof r.endpoint, "127.0.0.1:9");
  snprintf(r.host_name, sizeof r.host_name, "Ana");
  snprintf(r.password, sizeof r.password, "pw");
  return r;
}

std::string g_dir;

// The room file's folder goes when the run ends (the file, its lock, nothing else).
void remove_folder() {
  if (g_dir.empty()) return;
  unlink(g_file.c_str());
  unlink((g_file + ".lock").c_str());
  rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RNetLanRoom r = base_room();
  // Port 0 is refused by the host's open, so the host binds an ephemeral
  // loopback port found first.
  for (uint16_t port = 40000; port < 40100 && !g_host; ++port) {
    std::string ep = "127.0.0.1:" + std::to_string(port);
    rnet_lan_direct_host_open(&g_host, ep.c_str(), &r);
  }
  rnet_lan_direct_guest_join_begin("127.0.0.1:9", "Tindral", "1.0", "", "Bo", "127.0.0.1:0", &g_guest);
  if (g_guest) {
    g_guest->joining = 0;
    g_guest->join_result = 0;
  }
  rnet_lan_beacon_listen_open(&g_listener, 0);
  char tmpl[] = "/tmp/lan_fuzz_XXXXXX";
  if (mkdtemp(tmpl)) {
    g_dir = tmpl;
    g_file = g_dir + "/" RNET_LAN_LOBBY_FILE;
    atexit(remove_folder);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  uint8_t sel = data[0];
  const void *body = data + 1;
  int len = (int)(size - 1);
  RNetEndpoint stranger = rnet_os_endpoint_make(0x7F000001u, 9);
  switch (sel & 3) {
    case 0: {
      if (!g_host) return 0;
      RNetLanDirectHost saved = *g_host;
      RNetLanRoom room = base_room();
      if (sel & 4) {  // a seated guest
        g_host->guest = stranger;
        g_host->has_guest = 1;
        snprintf(room.guest_name, sizeof room.guest_name, "Bo");
      }
      if (sel & 8) room.started = 1;
      int rtt = -1;
      rnet_lan_direct_host_handle(g_host, &room, &rtt, body, len, &stranger);
      RNetLanChatLine line;
      while (rnet_lan_direct_host_take_chat(g_host, &line)) {
      }
      *g_host = saved;
      break;
    }
    case 1: {
      if (!g_guest) return 0;
      RNetLanDirectGuest saved = *g_guest;
      RNetLanRoom room = base_room();
      RNetEndpoint from = (sel & 4) ? g_guest->host : rnet_os_endpoint_make(0x7F000001u, 10);
      int rtt = -1;
      rnet_lan_direct_guest_handle(g_guest, &room, &rtt, body, len, &from);
      *g_guest = saved;
      break;
    }
    case 2: {
      if (!g_listener) return 0;
      RNetLanBeacon saved = *g_listener;
      rnet_lan_beacon_listen_inject(g_listener, body, (size_t)len);
      RNetLanBeaconRoom r;
      for (int i = 0; rnet_lan_beacon_get(g_listener, i, &r); ++i) {
      }
      *g_listener = saved;
      break;
    }
    default: {
      if (g_file.empty()) return 0;
      FILE *f = fopen(g_file.c_str(), "wb");
      if (!f) return 0;
      fwrite(body, 1, (size_t)len, f);
      fclose(f);
      RNetLanRoom room;
      rnet_lan_lobby_read(g_file.c_str(), nullptr, nullptr, &room);
      if (sel & 4) rnet_lan_lobby_join(g_file.c_str(), "Tindral", "1.0", "pw", "Bo", &room);
      else rnet_lan_lobby_set_host_slot(g_file.c_str(), 1);
      break;
    }
  }
  return 0;
}
