// Direct-IP rooms: a two-seat room without any server. The host listens on a
// UDP port, one guest joins by address, and both trade short "RNETDJ1" text
// datagrams (join, room and capability updates, chat, seat swap, start, kick)
// until the host starts the match on a new peer session.
//
// Returns: 0 success, -1 socket failure (or no known peer), -7 bad arguments or
// a message that would exceed 2,048 bytes, unless a function says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/os_layer.h"

extern "C" {

// The room record, shared with the same-machine room file.
struct RNetLanRoom {
  char room_name[96];
  char game[64];
  char version[32];
  char endpoint[64];
  char host_name[64];
  char guest_name[64];
  char password[64];
  int started;
  int host_slot;  // 1 when the host sits in seat 1, else 0
  int input_delay;
  int rollback;
  int input_prediction;
  unsigned int session_id;
  int session_variant;
  char mod_plan[512];
};

#define RNET_LAN_CHAT_QUEUE 16
#define RNET_LAN_DIRECT_MAX_DATAGRAM 2048

struct RNetLanChatLine {
  char sender_id[64];
  char sender_name[64];
  char text[256];
};

struct RNetLanChatQueue {
  RNetLanChatLine lines[RNET_LAN_CHAT_QUEUE];
  int head;
  int count;
};

// Password attempts remembered per sender address (the host refuses further
// attempts from an address that failed too often, for a while).
#define RNET_LAN_DIRECT_ATTEMPT_SLOTS 16
#define RNET_LAN_DIRECT_ATTEMPT_LIMIT 5
#define RNET_LAN_DIRECT_ATTEMPT_WINDOW_MS 30000u

struct RNetLanAttempt {
  uint32_t addr_be;
  int failures;
  uint64_t first_ms;  // start of the counting window
  uint64_t last_ms;
};

struct RNetLanDirectHost {
  RNetSocket sock;
  RNetEndpoint guest;
  int has_guest;
  // The local addresses (network order, 0: the route's choice) the guest's
  // datagrams, and the one being answered, came to.
  uint32_t guest_local_be;
  uint32_t reply_local_be;
  char bind_endpoint[64];
  RNetLanChatQueue chat;
  int swap_request;
  RNetLanAttempt attempts[RNET_LAN_DIRECT_ATTEMPT_SLOTS];
};

struct RNetLanDirectGuest {
  RNetSocket sock;
  RNetEndpoint host;
  char endpoint[64];
  RNetLanChatQueue chat;
  int swap_result_ready;
  int swap_accepted;
  int join_result;  // 1 pending, else the sticky outcome
  uint64_t last_join_ms;
  char join_request[RNET_LAN_DIRECT_MAX_DATAGRAM];
  int join_request_len;
  char game[64];
  char version[32];
  char name[64];
  int joining;
};

// Cleans a chat text into out (CR/LF to spaces, other control bytes dropped,
// at most 255 characters): its length, or -7 when nothing remains.
int rnet_lan_direct_clean_chat(const char *text, char *out, size_t out_size);

// Host side.
int rnet_lan_direct_host_open(RNetLanDirectHost **out, const char *bind_endpoint, const RNetLanRoom *room);
void rnet_lan_direct_host_close(RNetLanDirectHost **handle);
// Reads every waiting datagram; 1 when the room changed (a guest joined or left).
int rnet_lan_direct_host_pump(RNetLanDirectHost *h, RNetLanRoom *room, int *rtt_ms);
int rnet_lan_direct_host_ping(RNetLanDirectHost *h);
int rnet_lan_direct_host_notify_room(RNetLanDirectHost *h, const RNetLanRoom *room);
int rnet_lan_direct_host_notify_caps(RNetLanDirectHost *h, const RNetLanRoom *room);
int rnet_lan_direct_host_notify_start(RNetLanDirectHost *h, const RNetLanRoom *room);
int rnet_lan_direct_host_notify_kick(RNetLanDirectHost *h);
int rnet_lan_direct_host_notify_close(RNetLanDirectHost *h);
int rnet_lan_direct_host_send_chat(RNetLanDirectHost *h, const char *sender_id, const char *sender_name,
                                   const char *text);
int rnet_lan_direct_host_take_chat(RNetLanDirectHost *h, RNetLanChatLine *out);
int rnet_lan_direct_host_take_swap_request(RNetLanDirectHost *h);
int rnet_lan_direct_host_send_swap_result(RNetLanDirectHost *h, int accepted);
// The port the host socket is bound to (for a tool that binds port 0 it is refused; kept for logs).
int rnet_lan_direct_host_port(const RNetLanDirectHost *h);

// Guest side. Join outcomes: 0 joined, 1 waiting, -1 refused (other reason),
// -2 "full", -3 "password", -4 "identity", -5 "started", -6 time-out, -7 bad arguments,
// -8 "too many attempts, wait" (the host's lock-out after five wrong passwords).
int rnet_lan_direct_guest_join_begin(const char *host_endpoint, const char *game, const char *version,
                                     const char *password, const char *name, const char *bind_endpoint,
                                     RNetLanDirectGuest **out);
int rnet_lan_direct_guest_join_poll(RNetLanDirectGuest *g, RNetLanRoom *room);
int rnet_lan_direct_guest_join(const char *host_endpoint, const char *game, const char *version,
                               const char *password, const char *name, const char *bind_endpoint, int timeout_ms,
                               RNetLanRoom *room, RNetLanDirectGuest **out);
// -1 receive error or no socket, 0 nothing of note, 1 START, 2 KICK or CLOSE, 3 round trip measured.
int rnet_lan_direct_guest_pump(RNetLanDirectGuest *g, RNetLanRoom *room, int *rtt_ms);
int rnet_lan_direct_guest_ping(RNetLanDirectGuest *g);
int rnet_lan_direct_guest_send_chat(RNetLanDirectGuest *g, const char *sender_id, const char *text);
int rnet_lan_direct_guest_send_swap_request(RNetLanDirectGuest *g);
int rnet_lan_direct_guest_take_chat(RNetLanDirectGuest *g, RNetLanChatLine *out);
int rnet_lan_direct_guest_take_swap_result(RNetLanDirectGuest *g, int *accepted);
int rnet_lan_direct_guest_leave(RNetLanDirectGuest *g);
void rnet_lan_direct_guest_close(RNetLanDirectGuest **handle);

// The room's chat on another road (a match's own link, once the start has
// closed the room's sockets), in the room's own messages. Build: "CHAT" with
// the sender's name, or "CHATREQ" when sender_name is null; the datagram's
// length, or -7 (an empty cleaned text, a message over capacity). Read: 1 for
// a "CHAT" or "CHATREQ" with a non-empty cleaned text (a request leaves the
// name empty and sets *request), 0 for anything else.
int rnet_lan_direct_chat_build(char *out, int capacity, const char *sender_id, const char *sender_name,
                               const char *text);
int rnet_lan_direct_chat_read(const void *data, int len, RNetLanChatLine *out, int *request);

// One received datagram through the host's or the joined guest's handling, as
// the pumps do for each they read (also the entry point for fuzzing).
int rnet_lan_direct_host_handle(RNetLanDirectHost *h, RNetLanRoom *room, int *rtt_ms, const void *data, int len,
                                const RNetEndpoint *from);
int rnet_lan_direct_guest_handle(RNetLanDirectGuest *g, RNetLanRoom *room, int *rtt_ms, const void *data, int len,
                                 const RNetEndpoint *from);

}  // extern "C"
