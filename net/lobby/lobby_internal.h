// What the lobby's own files share: the one client record, the send path and
// the module state around it. Not for callers outside net/lobby.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lobby_client.h"
#include "lobby_json.h"
#include "lobby_net_ops.h"

namespace lobby {

// The process-wide record and module state.
RNetLobbyClient &client();
RNetLobbyNetOps &net_ops();
RNetLobbyIceLaunch &ice_launch();
const RNetLobbyCapsCodec *caps_codec();
void *host_relay();
void *host_hub();
// The session token for this connection's hello: empty unless its issuer is
// the connection's URL; session_withheld says a token was kept back for that.
const char *session_token();
bool session_withheld();
int relay_via_ice_effective();  // the preference, and the hub available

// Send path: queue_send 0 or -1; flush_pending acts after the handshake.
int queue_send(const char *text);
void flush_pending();
int ws_send(const char *text);
bool socket_open();

// Server messages (one JSON object text).
void handle_server_json(std::string_view text);
// Server round trip: a pong arrived; a list request allows the next ping.
void on_pong();
void clear_ping_sent();
// A connection quiet for a moment gets its idle-link ping now (a list request
// expects an answer, so a dead link is found within the ping's deadline).
void probe_quiet_link();
// Queues hello (display name, game name, the session token when allowed) and flushes.
void send_hello();
// An environment setting by its name, else by the configured prefix and the
// suffix (the prefixed name); empty when neither is set.
std::string env_text(const char *name, const char *suffix);
// Configuration read by the message handlers.
bool version_forced();
int seat_limit();
int automatch_seats();
const char *platform_name();
// Room list request and rows.
int queue_list_request();
void on_lobby_list(const lobby_json::Json &msg);
// Leaving a room (also used by need_mods).
void leave_room_state();
// Destroys the agents of the launch hand-over record and clears it.
void ice_launch_discard();
// The ready state with the mod offer member (0 or -1).
int send_set_ready(int ready);
// Launches blocked by the launcher.
bool launch_blocked();

// Missing needed files of the member at that list position, listed in out.
int member_files_missing_count(int index, char *out, size_t size);

// Room-list latency probes.
void list_probes_arm();
void list_probe_on_list();
void list_probe_pump();
void list_probe_on_signal(const lobby_json::Json &msg);
void list_probe_unsupported();
void list_probe_closed();
int list_probe_result(const char *lobby_id);  // -1 none

// Automatch: its server messages (false: not an automatch op), its error
// codes (false: a room-level error), room entry and exit, the probe reply.
bool automatch_on_message(const std::string &op, const lobby_json::Json &msg);
bool automatch_on_error(const lobby_json::Json &msg);
void automatch_on_room_entered();
void automatch_on_room_left();
void automatch_pump();
void automatch_reset_for_tests();
// Whether the latency probe may go out at all (the fuzz target's endpoints
// are made up and must never be looked up or sent to); not reset by tests.
void automatch_set_probe_allowed(bool on);

// Test seams.
void list_probes_set_ice_available_for_tests(int (*fn)(void));
// The address the probes' ICE agents gather on (null: every interface, as players run).
void list_probes_set_bind_address_for_tests(const char *address);
void list_probes_reset_for_tests();
void rooms_reset_for_tests();
void ice_dropped_reset_for_tests();
void set_force_remote_for_tests(bool on);
// The monotonic time the bytes being dispatched reached the socket (the
// kernel's receive stamp), or now when unknown: round trips are timed by it.
uint64_t arrival_ms();
// Makes every read report this receive stamp (wall clock, ms); -1 the system's.
void set_rx_stamp_for_tests(int64_t wall_ms);
// Makes an already connected stream socket the open lobby connection (the
// Upgrade taken as done), so message handling can be driven directly.
void attach_stream_for_tests(int fd, bool secrets_allowed);
// The URL the attached connection counts as reaching (a session's issuer is compared with it).
void set_url_for_tests(const char *url);
void reset_for_tests();

}  // namespace lobby
