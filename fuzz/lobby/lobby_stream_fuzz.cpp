// Any bytes a lobby server sends after the Upgrade go through the client's
// receive path whole: the frame decoder, then every server message into the
// client record (and the chat filter), over a real socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "net/lobby/chat_filter.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 60000) return 0;
  lobby::automatch_set_probe_allowed(false);  // no made-up endpoint is ever looked up or sent to
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  lobby::attach_stream_for_tests(sv[0], true);
  size_t at = 0;
  while (at < size) {
    ssize_t n = write(sv[1], data + at, size - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  for (int i = 0; i < 3 && rnet_lobby_connected(); i++) rnet_lobby_pump();
  close(sv[1]);  // then the end of the stream
  rnet_lobby_pump();
  const RNetLobbyClient *c = rnet_lobby_client();
  if (c->member_count > 12 || c->chat_count > 64 || c->signal_count > 32 || c->missing_count > 16 ||
      c->caps.mod_plan_count > 16 || c->room_count > 32 || c->online_count > 64)
    __builtin_trap();
  if (std::memchr(c->player_id, 0, sizeof c->player_id) == nullptr) __builtin_trap();
  lobby::reset_for_tests();
  return 0;
}
