// The lobby client: the program's one WebSocket connection to the online lobby
// service, its state record, and the operations the launcher and the netplay
// glue call. Everything runs on the thread that calls rnet_lobby_pump.
#pragma once
#include <cstddef>
#include <cstdint>

#include "match_caps.h"
#include "net/transport/least_rtt.h"
#include "ws_frame.h"

extern "C" {

struct RNetLobbyConfig {
  const char *game_name;
  const char *game_version;
  const char *platform_name;
  int seat_limit;
  int automatch_seats;
  const char *env_prefix;
};

struct RNetLobbyRoom {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[32];
  int player_count;
  int max_slots;
  int has_password;
  char host_country[4];
  int allow_spectators;
  int max_spectators;
  int spectator_count;
  int live;
};

struct RNetLobbyOnlinePlayer {
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int hosting;
  char tag[12];
  char account[40];
  char game_name[64];
};

struct RNetLobbyJoinInfo {
  int valid;
  char lobby_id[40];
  int session_id;
  int local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char local_bind[64];
  char peer_endpoint[64];
  int player_count;
  int max_slots;
  int local_spectator;
  int allow_spectators;
  int max_spectators;
  int spectator_count;
  int spectator_slot_base;
  int spectator_relay_base;
  int server_input_relay;
  int host_transport;
  int ice_launch;
  int host_spectates;
  char error_code[64];
};

struct RNetLobbyMember {
  int slot;
  char player_id[40];
  char display_name[64];
  int ready;
  int spectator;
  char country[4];
  char path[8];
  int path_fresh;
};

struct RNetLobbyChatLine {
  char from_player_id[40];
  char from_account[40];
  char from_name[64];
  char text[256];
  char message_id[40];
  int mine;
  int system;
  int seq;
};

struct RNetLobbySignal {
  int type;
  int flag;
  char text[2048];
};

struct RNetTurnCredentials {
  int valid;
  char stun_host[128];
  int stun_port;
  char turn_host[128];
  int turn_port;
  char username[192];
  char password[128];  // held in memory only, never logged
  unsigned ttl_secs;
  int64_t received_at;  // wall-clock seconds
};

// An ICE agent of the transport, opaque here.
struct RNetIceAgent;

struct RNetLobbyIceLaunchEntry {
  int slot;
  char player_id[40];
  RNetIceAgent *agent;
};

struct RNetLobbyIceLaunch {
  int active;
  int is_host;
  int agent_count;
  RNetLobbyIceLaunchEntry entries[8];
  RNetIceAgent *guest_agent;
  uint64_t capture_ms;
  char refusal[200];
};

enum { kRNetLobbyPendingSlots = 8, kRNetLobbyMaxText = 12288 };
// The frame input holds the largest frame a 16-bit length can announce.
enum { kRNetLobbyFrameInput = 65540 };

// How far the connection has come; the phases before Upgrading run in the
// pump so that a dead host never holds up the caller.
enum RNetLobbyPhase : int {
  kRNetLobbyClosed = 0,
  kRNetLobbyTcpConnecting = 1,
  kRNetLobbyTlsHandshake = 2,
  kRNetLobbyUpgrading = 3,
  kRNetLobbyOpen = 4,
};

struct RNetLobbyClient {
  // Connection
  int sock;
  int connected;
  int handshaken;
  // Identity
  char player_id[40];
  char display_name[64];
  // Target
  char host[128];
  int port;
  char path[128];
  char url[256];
  // Upgrade response
  char upgrade[4096];
  uint64_t upgrade_length;
  char handshake_key[25];
  // Frame input
  uint8_t frame_in[kRNetLobbyFrameInput];
  uint64_t frame_fill;
  // Room list
  RNetLobbyRoom rooms[32];
  int room_host_rtt_ms[32];
  int room_count;
  // Online players
  RNetLobbyOnlinePlayer online[64];
  int online_count;
  // Current room
  int in_room;
  int is_host;
  char host_player_id[40];
  char local_bind_endpoint[64];
  char game_name[64];
  char game_version[32];
  RNetLobbyJoinInfo join;
  RNetLobbyMember members[12];
  int member_count;
  RNetLobbyChatLine chat[64];
  RNetLobbyChatLine server_chat[64];
  int server_chat_head;
  int server_chat_count;
  int server_chat_seq;
  int swap_incoming;
  char swap_asker_id[40];
  char swap_asker_name[64];
  int swap_asker_slot;
  int swap_outgoing;
  int chat_head;
  int chat_count;
  int chat_seq;
  int local_ready;
  int all_ready;
  int launch_pending;
  RNetMatchCaps caps;
  RNetLobbyModPackage member_offers[12][16];
  int member_offer_counts[12];
  // Missing mods
  RNetLobbyModPackage missing[16];
  int missing_count;
  int missing_can_transfer;
  char missing_lobby_id[40];
  char missing_host_player_id[40];
  // Pending texts
  char pending[kRNetLobbyPendingSlots][kRNetLobbyMaxText];
  int pending_count;
  // Transmit
  RNetWsTx tx;
  int send_failed;
  char send_failure[96];
  // Signal queue
  RNetLobbySignal signals[32];
  int signal_read;
  int signal_write;
  int signal_count;
  // TURN credentials
  RNetTurnCredentials turn;
  int turn_requested;
  // Member latency
  int member_latency[12];
  // A guest's own round trips to the host through the lobby (its beacons'
  // answers): the least of recent ones is its latency, as the answer waits
  // for the host's next pump, a launcher frame or more.
  RNetLeastRtt beacon_rtt;
  // Beacon
  uint64_t next_beacon_ms;
  // Connection set-up (this build's additions)
  int phase;           // RNetLobbyPhase
  int tls;             // wss://
  int secrets_allowed; // session token, TURN and room passwords may be sent
  uint64_t connect_started_ms;
  int connect_error;   // the last set-up failure, as rnet_lobby_connect's codes
  // Receiving (this build's additions): the message being assembled from
  // fragments, the close handshake, and the bytes one pump may read.
  uint8_t message_in[kRNetLobbyFrameInput];
  uint64_t message_fill;
  int message_opcode;  // text or binary while a fragmented message is open, else 0
  int close_sent;
  uint64_t bytes_read; // since the connection opened
  uint64_t rx_arrival_ms; // monotonic time the bytes being dispatched reached the socket (0: unknown)
  // How the last connection ended, kept across disconnection and cleared by
  // connect: why, in words for the player (the server's close reason, the
  // fault this client closed it for, a set-up that failed); the code of the
  // server's close frame (0 when none came); and whether it had become live.
  char end_reason[160];
  int end_code;
  int ended_live;
  // Liveness (this build's additions): the server's room list arrived on this
  // connection (after its welcome: the connection is live); when bytes last
  // arrived (monotonic ms); an idle-link ping that is out (its send time, 0 none).
  int list_received;
  uint64_t last_rx_ms;
  uint64_t link_ping_ms;
};
// At most this many bytes are read from the socket in one pump, so a flooding
// server cannot hold the caller's frame; the rest waits for the next pump.
enum { kRNetLobbyPumpReadBudget = 131072 };

// A connection that dies without a close (a path that drops everything, a
// laptop that slept, a NAT that forgot the connection) is found by a
// WebSocket ping (RFC 6455 5.5.2) once nothing has arrived for the idle time;
// when nothing at all arrives within the deadline after it, the connection is
// dropped as lost. A room-list request on a quiet connection sends the ping at
// once, so a refresh finds a dead link within the deadline.
enum : uint64_t { kRNetLobbyIdlePingMs = 25000, kRNetLobbyPongDeadlineMs = 20000, kRNetLobbyQuietBeforeProbeMs = 2000 };

// After this side sends its close, the sending half is shut and what the
// server still sends is read and dropped until it closes, for at most this
// long and this many bytes: a close that finds bytes unread would reach the
// server as a reset (RFC 6455 7.1.1: the server closes the TCP connection first).
enum : uint64_t { kRNetLobbyLingerMs = 2000, kRNetLobbyLingerBytes = 1u << 20 };

// How far the lobby connection has come, or how the last one ended.
enum RNetLobbyLink : int {
  kRNetLobbyLinkClosed = 0,     // none, or the last one ended before it was live
  kRNetLobbyLinkSettingUp = 1,  // TCP, TLS, the Upgrade, or waiting for the welcome and the room list
  kRNetLobbyLinkLive = 2,       // the welcome and the room list came
  kRNetLobbyLinkEndedLive = 3,  // closed; the last connection had been live
  kRNetLobbyLinkRefused = 4,    // closed; the server refused this client by policy (close code 1008)
};

// Configuration and identity
void rnet_lobby_configure(const RNetLobbyConfig *config);
void rnet_lobby_set_game_identity(const char *game_name, const char *game_version);
const char *rnet_lobby_game_version(void);
void rnet_lobby_set_caps_codec(const RNetLobbyCapsCodec *codec);
const char *rnet_lobby_default_url(void);
void rnet_lobby_set_display_name(const char *name);
const char *rnet_lobby_display_name(void);
const char *rnet_lobby_player_id(void);
// The account session token and the lobby URL of the server that issued it:
// hello presents the token only on a connection to exactly that URL (null or
// empty token: none).
void rnet_lobby_set_session_token(const char *token, const char *issuer_url);

// Connection. 0: connecting (the pump finishes TCP, TLS and the Upgrade);
// -1 an unusable URL; -2 name resolution failed; -3 no address accepted the
// connection. Failures after 0 are logged, close the connection and leave
// their code in rnet_lobby_connect_error: -3 no address connected in time,
// -4 the Upgrade failed or was not answered in time, -5 TLS failed (set-up,
// certificate or handshake). Every failure leaves its player text in
// rnet_lobby_end_reason.
int rnet_lobby_connect(const char *url);
void rnet_lobby_disconnect(void);
int rnet_lobby_connected(void);
int rnet_lobby_ready(void);
const char *rnet_lobby_url(void);
int rnet_lobby_connect_error(void);
// Why the last connection ended or could not be made, in words for the
// player; empty while connected and when nothing was said.
const char *rnet_lobby_end_reason(void);
// How far the connection has come (RNetLobbyLink).
int rnet_lobby_link(void);
int rnet_lobby_server_rtt_ms(void);
void rnet_lobby_pump(void);

// Messages
int rnet_lobby_send_signal(int type, int flag, const char *text);
int rnet_lobby_send_signal_to(const char *to_player_id, int type, int flag, const char *text);
int rnet_lobby_poll_signal(int *type, int *flag, char *text, size_t size);
void rnet_lobby_chat_clear(void);
int rnet_lobby_request_list(void);
int rnet_lobby_list_count(void);
int rnet_lobby_list_get(int index, RNetLobbyRoom *out);
int rnet_lobby_online_count(void);
int rnet_lobby_online_get(int index, RNetLobbyOnlinePlayer *out);
int rnet_lobby_version_filter_strict(void);
// The host's round trip to the server plus ours; -1 when either is unknown.
int rnet_lobby_list_latency_estimate_ms(int index);
// A measured round trip when there is one (measured := 1), else the estimate.
int rnet_lobby_list_latency_ms(int index, int *measured);
int rnet_lobby_request_turn_credentials(void);
const RNetTurnCredentials *rnet_lobby_turn_credentials(void);
const RNetMatchCaps *rnet_lobby_match_caps(void);
int rnet_lobby_set_match_caps(const RNetMatchCaps *caps);
int rnet_lobby_set_match_live(int live);
int rnet_lobby_match_live(void);
void rnet_lobby_set_relay_via_ice(int on);
int rnet_lobby_relay_via_ice(void);
void rnet_lobby_set_relay_host_pref(int on);
int rnet_lobby_relay_host_pref(void);
// Whether secrets may go over this connection (TLS, or a loopback or LAN
// host, or the plain-text setting).
int rnet_lobby_secrets_allowed(void);

// The whole state record (read-only for callers; tests and the launcher glue read it).
const RNetLobbyClient *rnet_lobby_client(void);

}  // extern "C"
