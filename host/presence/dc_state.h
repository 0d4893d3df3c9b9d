// The presence state: one process-wide record for the connection to the chat
// client's local IPC, the activity last built and sent, and the room a join
// from the client or a pasted invite left for the launcher.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kDcRecvBuffer = 64 * 1024;
constexpr size_t kDcActivityMax = 1536;
constexpr size_t kDcRoomMax = 48;

struct DcState {
  int fd = -1;                 // the open socket, -1 when disconnected
  uint64_t next_connect = 0;   // ms: no attempt before this
  uint64_t last_send = 0;      // ms of the last activity sent
  bool sent_once = false;      // an activity has been sent on this process
  unsigned char recv[kDcRecvBuffer];
  size_t recv_len = 0;
  char last_activity[kDcActivityMax] = {};
  char activity[kDcActivityMax] = {};
  uint64_t state_start = 0;    // seconds since 1970 when the state kind began
  char state_kind[32] = {};    // "room", "launcher", "online" or "offline"
  char join_secret[128] = {};
  char pending_join[kDcRoomMax] = {};
  char looked_up_room[kDcRoomMax] = {};
  int room_locked = 0;
  bool connected = false, ready = false, registered = false;
  uint32_t nonce = 0;
  int enabled = -1;            // -1 until TND_DISCORD is read
  uint64_t last_frame = 0;     // ms of the last per-frame update
  uint64_t last_poll = 0;      // ms of the last launcher poll
  bool framed_once = false, polled_once = false;
};

extern DcState g_dc;

// Back to the state of a fresh process (closes an open socket); for tests.
void dc_reset();
