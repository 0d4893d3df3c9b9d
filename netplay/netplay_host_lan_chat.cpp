// A LAN room's chat during its match. The start closes the room's sockets
// (the match's socket takes the host's port), so the room's own chat
// messages ("CHATREQ" from the guest, "CHAT" from the host) travel on the
// match's link instead: the host program gives the adapter the link's send
// and hands it every datagram the match heard that was not the session's.
// The lines go into the room's LAN chat ring as the room's socket would put
// them. Main thread only.
#include <cstdio>
#include <cstring>

#include "net/lobby/lan_room.h"
#include "net/lobby/lobby_client.h"
#include "netplay/netplay_host_internal.h"

namespace nphost {
namespace {

RecompNetplayMatchLink s_link{};

const char *MyName() {
  const char *n = rnet_lobby_display_name();
  return n ? n : "";
}

// The room's own link is gone and the match's is up.
bool MatchCarries() {
  const LanState &l = S().lan;
  if (!s_link.up || !s_link.send || !s_link.up()) return false;
  // A guest of the room file has no chat, as in the room.
  if (l.hosting) return l.direct_host == nullptr && !l.guest_via_file;
  return l.joined_direct && l.direct_guest == nullptr;
}

int Send(const char *sender_id, const char *sender_name, const char *text) {
  char datagram[RNET_LAN_DIRECT_MAX_DATAGRAM];
  const int n = rnet_lan_direct_chat_build(datagram, sizeof datagram, sender_id, sender_name, text);
  return n > 0 && s_link.send(datagram, n) == n ? 0 : -1;
}

}  // namespace

bool lan_match_chat_linked() { return MatchCarries(); }

int lan_match_chat_send(const char *text) {
  if (!MatchCarries()) return -1;
  const char *me = MyName();
  if (!S().lan.hosting) return Send(me, nullptr, text);
  const char *name = me[0] ? me : "Host";
  if (Send(me, name, text) != 0) return -1;
  RNetLanChatLine own{};
  copy(own.sender_id, sizeof own.sender_id, me);
  copy(own.sender_name, sizeof own.sender_name, name);
  char clean[256];
  rnet_lan_direct_clean_chat(text, clean, sizeof clean);
  copy(own.text, sizeof own.text, clean);
  lan_push_chat(own);
  return 0;
}

}  // namespace nphost

using namespace nphost;

extern "C" {

void recomp_netplay_host_set_match_link(const RecompNetplayMatchLink *link) { s_link = link ? *link : RecompNetplayMatchLink{}; }

void recomp_netplay_host_match_datagram(const void *data, int len) {
  if (!MatchCarries()) return;
  RNetLanChatLine line{};
  int request = 0;
  if (!rnet_lan_direct_chat_read(data, len, &line, &request)) return;
  const LanState &l = S().lan;
  if (l.hosting != (request != 0)) return;  // the host hears requests, its guest the room's lines
  if (request) {
    // The room names its guest, as the room's socket would; the line goes back to the guest.
    copy(line.sender_name, sizeof line.sender_name, l.room.guest_name[0] ? l.room.guest_name : "Player");
    Send(line.sender_id, line.sender_name, line.text);
  }
  lan_push_chat(line);
}

}  // extern "C"
