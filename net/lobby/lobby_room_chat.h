// Room and server chat, abuse and desync reports, and the mod readiness of a
// room's members against its mod plan.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lobby_client.h"

extern "C" {

struct RNetLobbyDesyncReport {
  uint32_t tick;
  const char *partition;  // null reads as "?"
  uint32_t mine;
  uint32_t theirs;
  uint32_t is_host;
  const char *mod_exempt;  // null reads as empty
};

int rnet_lobby_send_chat(const char *text);
int rnet_lobby_send_server_chat(const char *text);
int rnet_lobby_chat_count(void);
int rnet_lobby_chat_get(int index, RNetLobbyChatLine *out);
int rnet_lobby_server_chat_count(void);
int rnet_lobby_server_chat_get(int index, RNetLobbyChatLine *out);
int rnet_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note);
int rnet_lobby_report_desync(const RNetLobbyDesyncReport *report);

// Mod readiness; each is 0 outside a room (and the mod checks without a plan).
int rnet_lobby_match_blocked_by_unready(char *name, size_t name_size);
int rnet_lobby_match_blocked_by_mods(char *name, size_t name_size, char *package, size_t package_size);
int rnet_lobby_match_blocked_by_files(char *name, size_t name_size, char *file, size_t file_size);
int rnet_lobby_local_missing_mods(void);
int rnet_lobby_member_mod_readiness(int index, int *missing_mods, int *files_count, char *files, size_t size);

}  // extern "C"
