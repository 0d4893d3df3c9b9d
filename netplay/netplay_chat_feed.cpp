/*
 * Adapts the launcher's netplay callback table to the chat source the host's chat reads. The
 * install call registers two hooks; when the chat asks for its feed, LobbyFeed wraps the lobby
 * glue's table in one shared record, whose functions get that table back as their user pointer and
 * forward to its callbacks. Seat names come from the same table, filtered to the members that
 * play.
 */
#include "netplay/netplay_chat_feed.h"

#include <cstdio>
#include <cstring>

#include "host/chat/chat_host.h"
#include "host/chat/chat_overlay.h"
#include "netplay/launcher_netplay_callbacks.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_session.h"
#include "netplay/snes_lobby_glue.h"

namespace {

const RecompLauncherCNetplayCallbacks *Table(void *user) {
  return static_cast<const RecompLauncherCNetplayCallbacks *>(user);
}

int Send(void *user, const char *text) {
  const RecompLauncherCNetplayCallbacks *t = Table(user);
  return t && t->cb_chat_send ? t->cb_chat_send(t->user, text) : -1;
}

// A table that can count lines but not fetch them reports 0, so its count never promises a line
// Get cannot deliver.
int Count(void *user) {
  const RecompLauncherCNetplayCallbacks *t = Table(user);
  return t && t->cb_chat_count && t->cb_chat_get ? t->cb_chat_count(t->user) : 0;
}

int Get(void *user, int index, HostChatMessage *out) {
  const RecompLauncherCNetplayCallbacks *t = Table(user);
  if (!t || !t->cb_chat_get || !out) return 0;
  RecompLauncherCNetplayChatLine line{};
  // The line is fetched into a local first, so a failed fetch leaves the caller's message as it
  // was.
  if (!t->cb_chat_get(t->user, index, &line)) return 0;
  *out = HostChatMessage{};
  std::snprintf(out->name, sizeof out->name, "%.63s", line.name);
  std::snprintf(out->text, sizeof out->text, "%.255s", line.text);
  std::snprintf(out->account_id, sizeof out->account_id, "%.39s", line.account);
  out->self = line.mine ? 1 : 0;
  out->system = line.system ? 1 : 0;
  out->seq = uint32_t(line.seq);
  return 1;
}

int CanSend(void *) { return netplay_chat_can_send(); }

HostChatSource s_source{};

const HostChatSource *LobbyFeed() { return netplay_chat_source(snes_host_lobby_callbacks()); }

int LobbyMemberNames(char names[8][64]) {
  return netplay_chat_member_names(snes_host_lobby_callbacks(), snes_netplay_slot_count(), names);
}

}  // namespace

extern "C" {

const HostChatSource *netplay_chat_source(const RecompLauncherCNetplayCallbacks *table) {
  if (!table) return nullptr;
  // The one static record is refilled here, so a pointer from an earlier call speaks for the
  // newest table.
  s_source = HostChatSource{const_cast<RecompLauncherCNetplayCallbacks *>(table), Send, Count, Get, nullptr, CanSend};
  return &s_source;
}

int netplay_chat_member_names(const RecompLauncherCNetplayCallbacks *table, int slot_count, char names[8][64]) {
  if (!table || !table->cb_member_count || !table->cb_member_get) return 0;
  int given = 0;
  const int members = table->cb_member_count(table->user);
  for (int i = 0; i < members; i++) {
    RecompLauncherCNetplayMemberRow row{};
    if (!table->cb_member_get(table->user, i, &row) || row.spectator) continue;
    // With slot_count 2, a member in slot 2 is skipped. Skipped seats are not written, so the
    // caller must initialize names beforehand.
    if (row.slot < 0 || row.slot >= 8 || row.slot >= slot_count || !row.name[0]) continue;
    std::snprintf(names[row.slot], 64, "%.63s", row.name);
    given++;
  }
  return given;
}

void netplay_chat_feed_install(void) {
  HostChatHostHooks hooks{};
  hooks.feed = LobbyFeed;
  hooks.member_names = LobbyMemberNames;
  HostChatSetHooks(&hooks);
  // A LAN room's chat rides the match's link once the start closed the room's sockets.
  static const RecompNetplayMatchLink kLink = {snes_netplay_side_up, snes_netplay_side_send};
  // kLink is static, so its address stays valid after this function returns.
  recomp_netplay_host_set_match_link(&kLink);
  snes_netplay_set_side_receiver(recomp_netplay_host_match_datagram);
}

}  // extern "C"
