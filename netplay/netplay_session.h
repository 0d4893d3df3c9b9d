// The desktop host's one netplay match (g_np): the peer session made from
// the configuration, its transport road (direct UDP, the host relay as a UDP
// hub, ICE through the lobby, the host relay over the lobby's ICE agents),
// and the per-frame work the host loop calls: pump, staging, admission,
// publishing the seats' inputs, frame finish, shut-down. Main thread only.
// Every call answers neutrally when no match is active.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/session.h"
#include "netplay/netplay_config.h"

extern "C" {

struct SnesNetplayState {
  RNetSession *session;
  uint16_t staged_input;
  uint32_t staged;
  uint32_t active;
  int32_t seats;
  uint32_t local_seat;
  uint32_t spectating;
  uint32_t second_controls;
  uint32_t admitted;
  uint32_t stage_marked, stage_tick;
  uint16_t published[8];
  uint8_t host_sync_bytes[2];
  uint32_t host_sync_valid;
  uint32_t ice;
  uint32_t ice_hub;
  uint32_t guest_save_root;
  uint32_t sram_sending, sram_synced, sram_host_sent;
  char stun_host[128];
  char turn_host[128], turn_user[192], turn_pass[128];  // the password stays in memory only
  char bind_ip[16];
  uint32_t turn_configured;
  char match_kind[16];
  char lobby_server[256], lobby_id[64];
  char bind[64], peer[64];
  int32_t input_delay;
  int32_t prediction;
  uint32_t relay;
  uint32_t session_id;
  uint32_t is_host;
  int32_t stun_port, turn_port;
  uint32_t match_serial;
  uint32_t frames_finished;
  uint32_t host_authority;
  uint32_t lan_hub;
  char personal_save_root[96];
  // The synced save and load menu (netplay_menu.h).
  uint32_t menu_state;
  uint32_t menu_serial;
  uint32_t menu_state_ms;
  uint32_t hold_tick;
  uint32_t hold_armed;
  uint32_t state_replaced;
  uint32_t resynced;
  uint32_t ctl_cmd, ctl_arg;
  uint32_t ctl_counter;
  uint32_t guest_last_cmd;
  int32_t cursor, cursor_sent;
  uint32_t menu_request;
  uint32_t request_slot;
  uint8_t *pause_blob;
  uint64_t pause_blob_len;
  uint32_t pause_hash;
  uint32_t load_state;
  uint32_t load_slot;
  uint32_t load_applied;
  uint32_t load_cooldown_until;
};

extern SnesNetplayState g_np;

// 0, or -1 refused configuration, -2 session creation failed, -3 a UDP, hub
// or ICE-hub start failed, -4 ICE required but not possible, -5 a spectator
// without the lobby's input relay.
int snes_netplay_start(const SnesNetplayConfig *config);
// Why the last start failed, in words for the player, or "" when it started
// or its failure has no words of its own (its log line says why).
const char *snes_netplay_start_failure(void);
void snes_netplay_shutdown(void);

void snes_netplay_pump(void);
// The match's side road (a direct two-seat UDP match): datagrams that are not
// session messages go to the receiver set here (null drops them); up says
// such a match runs; send puts one datagram to the peer (bytes sent, else -1).
void snes_netplay_set_side_receiver(void (*receiver)(const void *data, int len));
int snes_netplay_side_up(void);
int snes_netplay_side_send(const void *data, int len);
// Pumps only the transport (sends what is due, takes what arrived), for long
// work inside one frame such as a correction's replay; nothing else runs.
void snes_netplay_pump_transport(void);
// Waits at most `ms` milliseconds for a datagram on the match's socket (a
// match over ICE just sleeps); 1 when one is there to take.
int snes_netplay_wait_traffic(int ms);
// The playing seats this side has heard nothing from for `ms` or longer (a
// seat mask; 0 outside a running match), and how long a seat has been silent
// (0 when it was never heard).
uint32_t snes_netplay_silent_seats(uint32_t ms);
uint32_t snes_netplay_seat_silent_ms(int seat);
void snes_netplay_stage_local(uint16_t pad);
void snes_netplay_refresh_local(uint16_t pad);
int snes_netplay_needs_local_sample(void);
int snes_netplay_poll_admit(void);
void snes_netplay_finish_frame(uint32_t a, uint32_t b, uint32_t c);
uint32_t snes_netplay_published_inputs(void);
uint32_t snes_netplay_active_mask(void);

int snes_netplay_is_active(void);  // the match is active and holds a session
int snes_netplay_is_running(void);
int snes_netplay_local_slot(void);
int snes_netplay_is_spectator(void);
int snes_netplay_input_player(void);
int snes_netplay_is_host(void);
int snes_netplay_slot_count(void);
uint32_t snes_netplay_sim_tick(void);
uint32_t snes_netplay_frames_finished(void);
int snes_netplay_input_delay(void);
int snes_netplay_remote_lead(void);
int snes_netplay_input_desync(uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash);
int snes_netplay_ice_failed(void);
const char *snes_netplay_transport_name(void);
uint64_t snes_netplay_clock_ms(void);
// 1 when a peer ended its side of the match with a goodbye.
int snes_netplay_peer_said_bye(void);
int snes_netplay_peer_disconnected(uint32_t timeout_ms);
// Delay play: 1 when every other playing seat's input has come through wire
// tick `wire` and each has acknowledged this seat's through it: a seat that
// staged its last tick's input and holds ours needs nothing more from us.
int snes_netplay_peers_sent_through(uint32_t wire);
int snes_netplay_rollback_active(void);
int snes_netplay_quiesced(void);
int snes_netplay_draining(void);
const char *snes_netplay_refusal(void);
int snes_netplay_host_authority_guest(void);
int snes_netplay_auth_guest_lost(void);
// A host-authority guest's watch on a stall for the host's rows: 1 once it has
// waited three seconds of the host's packets coming (none more than a second
// apart) and the host sends rows it cannot take or rows far ahead of the gap,
// so the host no longer holds the row it needs.
struct SnesAuthLostWatch {
  bool on;
  uint64_t started_ms;
  uint32_t rows_dropped;
};
int snes_netplay_auth_lost_step(SnesAuthLostWatch *w, const RNetSessionStats *st, int input_delay, uint64_t now);
int snes_netplay_state_barrier(void);

void snes_netplay_connect_wait_reset(void);
int snes_netplay_connect_timed_out(uint32_t timeout_ms);

void snes_netplay_request_return_to_lobby(void);
int snes_netplay_return_to_lobby_requested(void);
void snes_netplay_clear_return_to_lobby(void);

typedef void (*SnesNetplayCaptureSyncFn)(RNetInputSample *sample);
typedef void (*SnesNetplayApplySyncFn)(const uint8_t bytes[2], int a, int b);
void snes_netplay_set_sync_byte_hooks(SnesNetplayCaptureSyncFn capture, SnesNetplayApplySyncFn apply);
void snes_netplay_apply_host_sync(void);

// A file that records every published tick ("tick seat0 seat1 ..." in hex),
// named by SNES_NET_PUBLISH_LOG; for comparing two peers after a match.
// The log of a match ends with the final state digests.
void snes_netplay_log_final_digest(void);

// For the synced menu: whether the session runs rollback, and the work after
// the game state was replaced on every seat (staging, admission, the host's
// sync bytes and the published inputs cleared, the first input-delay ticks
// primed with a neutral sample, the netplay audio reset).
int np_session_rollback(void);
void np_session_after_state_change(void);

// Clears the match record and the module's statics (tests).
void snes_netplay_reset_for_tests(void);

}  // extern "C"
