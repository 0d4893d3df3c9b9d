// The same-machine room file ("netplay_lan_lobby.txt" beside the program): one
// Direct-IP room as text, one field per line, so a second instance on the same
// machine can list and join the room without the network. Every change reads
// and rewrites the whole file under an advisory lock (a ".lock" file beside it);
// the new text goes to a temporary file first and is renamed over the old one,
// so a reader sees either the old or the new file, never a part of one.
//
// Returns: 0 success; -1 no file, a missing line or a write failure; -2 the
// guest seat is taken; -3 wrong password; -4 another magic, an empty endpoint,
// another game or version (publish: game, version or endpoint empty).
#pragma once
#include "net/lobby/lan_room.h"

extern "C" {

#define RNET_LAN_LOBBY_FILE "netplay_lan_lobby.txt"

int rnet_lan_lobby_publish(const char *path, const RNetLanRoom *room);
int rnet_lan_lobby_read(const char *path, const char *game, const char *version, RNetLanRoom *out);
int rnet_lan_lobby_join(const char *path, const char *game, const char *version, const char *password,
                        const char *name, RNetLanRoom *out);
int rnet_lan_lobby_leave(const char *path, int as_host);
int rnet_lan_lobby_kick(const char *path);
int rnet_lan_lobby_set_started(const char *path, int started);
int rnet_lan_lobby_set_host_slot(const char *path, int slot);

}  // extern "C"
