// The in-game chat's feed in a match: the room's chat lines and seat names
// from the launcher's netplay table (a lobby room's chat, or a LAN room's,
// which the match's own link carries once the room's sockets are closed).
// Main thread only.
#pragma once

extern "C" {

struct HostChatSource;
struct RecompLauncherCNetplayCallbacks;

// The chat source over a table (null: none); the same record on every call.
const HostChatSource *netplay_chat_source(const RecompLauncherCNetplayCallbacks *table);
// Seat names of the table's members that play (seat 0 to 7, below the
// match's slot count); how many were given.
int netplay_chat_member_names(const RecompLauncherCNetplayCallbacks *table, int slot_count, char names[8][64]);
// Whether a chat line could be sent now: a LAN room's link (or the match's
// that carries it), else the lobby's connection.
int netplay_chat_can_send(void);
// Gives the host's chat the room's feed and seat names from the lobby glue's
// table, and a LAN room's chat the match's link as its road.
void netplay_chat_feed_install(void);

}  // extern "C"
