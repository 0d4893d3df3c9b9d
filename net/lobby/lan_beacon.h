// LAN discovery: a hosted room is announced once a second by UDP broadcast
// ("RNETBC1" datagrams on port 48777), and every running program listens on
// the same port and keeps the rooms it heard within the last five seconds.
// Only endpoints in the private IPv4 ranges are announced or stored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/os_layer.h"

extern "C" {

#define RNET_LAN_BEACON_PORT 48777
#define RNET_LAN_BEACON_TABLE 32
#define RNET_LAN_BEACON_FRESH_MS 5000u
#define RNET_LAN_BEACON_INTERVAL_MS 1000u
#define RNET_LAN_BEACON_MAX_DATAGRAM 511

struct RNetLanBeaconRoom {
  char id[40];
  char endpoint[64];
  char game[64];
  char version[32];
  char room_name[64];
  int password;
  int players;
  int max_players;
  int started;
};

struct RNetLanBeaconEntry {
  RNetLanBeaconRoom room;
  uint64_t heard_ms;
  int used;
};

struct RNetLanBeacon {
  RNetSocket sock;
  uint16_t port;
  int announcer;
  RNetLanBeaconRoom announce;
  int has_room;
  uint64_t next_send_ms;
  // Where announcements go: the limited broadcast address on the port (a test
  // in the machine's own namespace points it at loopback instead).
  RNetEndpoint target;
  int unsent_logged;  // the announcement's failure was said once
  RNetLanBeaconEntry table[RNET_LAN_BEACON_TABLE];
  int count;
};

// 1 for "a.b.c.d:port" with four decimal octets, a port of 1..65535, nothing
// after it, in 10/8, 172.16/12 or 192.168/16.
int rnet_lan_beacon_endpoint_usable(const char *endpoint);

int rnet_lan_beacon_publish_open(RNetLanBeacon **out, uint16_t port);
int rnet_lan_beacon_publish_set_room(RNetLanBeacon *b, const RNetLanBeaconRoom *room);
int rnet_lan_beacon_publish_set(RNetLanBeacon *b, const char *id, const char *endpoint, const char *room_name);
int rnet_lan_beacon_publish_tick(RNetLanBeacon *b);
int rnet_lan_beacon_format_announce(const RNetLanBeaconRoom *room, char *out, size_t capacity);
int rnet_lan_beacon_listen_open(RNetLanBeacon **out, uint16_t port);
int rnet_lan_beacon_listen_pump(RNetLanBeacon *b);
int rnet_lan_beacon_listen_inject(RNetLanBeacon *b, const void *bytes, size_t length);
int rnet_lan_beacon_count(const RNetLanBeacon *b);
int rnet_lan_beacon_get(const RNetLanBeacon *b, int index, RNetLanBeaconRoom *out);
int rnet_lan_beacon_lookup(const RNetLanBeacon *b, const char *id, char *endpoint_out, size_t capacity);
void rnet_lan_beacon_close(RNetLanBeacon **handle);

}  // extern "C"
