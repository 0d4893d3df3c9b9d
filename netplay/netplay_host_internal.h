// The netplay host adapter's shared state and the steps its files share: the
// adapter (netplay_host.cpp), the launcher's table (netplay_callbacks.cpp),
// launch planning (launch_planning.cpp) and the LAN room glue
// (netplay_host_lan.cpp). One instance per process; main thread only.
#pragma once
#include "net/transport/least_rtt.h"
#include <cstddef>
#include <cstdint>

#include "net/lobby/lan_beacon.h"
#include "net/lobby/lan_room.h"
#include "netplay/netplay_host.h"

namespace nphost {

constexpr int kDefaultInputDelay = 6;
constexpr int kDownloadQueue = 16;
constexpr int kAskedSlots = 32;
constexpr int kLocalAddresses = 16;

// The list scope words.
enum Scope { kScopeAny = 0, kScopeLan = 1, kScopeOnline = 2 };

// One line of the LAN chat ring.
struct LanChatLine {
  char sender_id[40];
  char name[64];
  char text[256];
  bool mine;
  int seq;
};
constexpr int kLanChatRing = 64;

// The LAN room state; the LAN room glue (netplay_host_lan.cpp) owns what these
// mean. The handles are closed by lan_close_all before the record is cleared.
struct LanState {
  bool hosting = false;        // hosting a LAN room
  bool joined = false;         // the guest of a LAN room, either way
  bool joined_direct = false;  // that guest joined a Direct-IP host (else through the room file)
  bool launch_armed = false;   // a LAN start was armed; `launch` holds it
  RNetLanRoom room{};
  RecompLauncherCNetplayLaunch launch{};
  RNetLanDirectHost *direct_host = nullptr;
  RNetLanDirectGuest *direct_guest = nullptr;
  RNetLanBeacon *announcer = nullptr;
  RNetLanBeaconRoom last_beacon{};
  bool has_last_beacon = false;
  char peer_endpoint[64] = {};
  char password[64] = {};
  char bind_endpoint[64] = {};
  bool rejoin_pending = false;
  uint64_t rejoin_deadline = 0;
  uint64_t rejoin_next_try = 0;  // a re-join whose socket failed tries again then
  bool rejoin_socket_logged = false;
  bool relisten_pending = false;
  bool relisten_logged = false;
  uint64_t relisten_next = 0;
  unsigned last_session_id = 0;
  bool start_seen = false;
  bool guest_via_file = false;  // the host's guest seated itself through the room file
  char file_guest_written[64] = {};  // the guest line this host last wrote to the room file
  bool swap_incoming = false;
  int swap_outgoing = 0;  // 0 none, 1 asked, 2 accepted, -1 refused
  LanChatLine chat[kLanChatRing] = {};
  int chat_head = 0;   // oldest line
  int chat_count = 0;
  int chat_seq = 0;
  int guest_rtt_ms = -1;
  RNetLeastRtt guest_rtt{};  // the pings behind guest_rtt_ms
};

struct DownloadEntry {
  char id[96];
  char version[32];
};

struct State {
  bool inited = false;
  RecompNetplayHostConfig config{};
  int session_variant = 0;
  const RecompNetplayModOps *mods = nullptr;
  LanState lan;
  // Lobby preferences.
  int input_delay = kDefaultInputDelay;
  int rollback = 1;
  int prediction = 0;
  int force_turn = 0;
  int force_input_relay = 0;
  int last_room_slots = 2;
  int list_scope = kScopeAny;
  char lobby_url[256] = {};
  char account_url[256] = {};  // the lobby URL the accounts were last initialised on
  char own_name[64] = {};      // the name the player chose (the lobby shows it unless an account names them)
  bool handle_named = false;   // the lobby's display name is the signed-in account's handle
  bool account_path_set = false;
  char synced_url[256] = {};
  bool secret_path_given = false;
  char resume_endpoint[64] = {};
  char runtime_error[64] = {};
  char public_ip[16] = {};
  char local_ips[kLocalAddresses][64] = {};
  char local_names[kLocalAddresses][64] = {};
  int local_ip_count = 0;
  bool local_ips_read = false;
  // Mod sets.
  char published_set[4096] = {};
  char failed_set[4096] = {};
  DownloadEntry downloads[kDownloadQueue] = {};
  int download_count = 0;
  int download_next = 0;
  char asked[kAskedSlots][128] = {};  // "id@version" the player asked the host for
  int asked_count = 0;
  // The pump.
  uint32_t pump_count = 0;
  bool desync_reported = false;
  bool offer_known = false;
  char offer_text[4640] = {};
  bool listener_tried = false;
  RNetLanBeacon *listener = nullptr;  // the LAN discovery listener, opened once by the pump
  bool beacon_open_logged = false;
  bool beacon_refusal_logged = false;
  // Launch planning's memory.
  char mismatch_memory[1024] = {};
  uint32_t refused_session = 0;
  bool refused_any = false;
  // Player name buffer handed out by cb_player_name.
  char name_out[64] = {};
  char lan_file[1024] = {};
  bool lan_file_tried = false;
};

State &S();

// Texts and numbers.
void copy(char *out, size_t capacity, const char *text);
int clamp(int v, int lo, int hi);
int hold_delay(int v);        // 2..20
int norm_prediction(int v);   // <= 0 -> 0, 1 -> 2, >= 16 -> 16
const char *game_name();      // "Game" when empty
const char *game_version();   // "0.0.0" when empty
// The adapter's room limit: the room slot limit, else the player limit, else
// 2; below 3 it is 2; above 8 it is 8.
int room_limit();
bool variant_supported(int id);
void set_error(const char *code);

// Room state, LAN first.
bool in_lan();                // hosting or joined a LAN room
bool online_room();           // in an online room (not LAN)
bool online_host();
bool seated_guest();          // an online room's guest that is no spectator

// Launch planning (launch_planning.cpp).
void ParseLanPlan(const char *text, RNetMatchCaps *caps);
void build_caps(const RecompLauncherCSettings *settings, RNetMatchCaps *out);
const RNetMatchCaps *room_caps();
int expand_wanted_set(const RNetMatchCaps *caps, char *out, size_t capacity);  // 1, 0, -1
bool room_mods_ready();
void refuse_launch(uint32_t session_id, const char *code, const char *message);
int fill_launch(RecompLauncherCNetplayLaunch *out);

// The adapter's steps (netplay_host.cpp).
void mod_set_sync();
int mod_offer_rows(RNetLobbyModPackage *rows, int max_rows);
void download_step();
// A package asked of the host by the player: 0 sent, -2 busy, -1 refused.
int request_package(const char *id, const char *version);
bool was_asked(const char *id, const char *version);
int push_match_caps();
// The ready state re-sent with its mod offer.
int resend_ready();
// The per-frame pump (cb_pump).
int pump();
// The accounts follow the lobby URL, the session goes to the lobby with its
// issuer, and the display name follows the account (the handle while signed
// in, else the player's own name); the pump's first steps, also run at once
// when the URL changes.
void sync_accounts();
// The player's own name: the one given, else the stored one, else "Player".
const char *own_name();
// The self-test's clock and sleep (replaced by tests).
uint64_t now_ms();
void sleep_ms(int ms);

// The same-machine room file's path (resolved once beside the program).
const char *lan_room_file_path();

// The LAN room glue (netplay_host_lan.cpp): hosting a Direct-IP room with its
// same-machine room file and beacon, joining one by address or through the
// file, and the LAN side of every table slot. Each returns what the table
// slot of the same name returns for a LAN room.
bool lan_read_room_file(RNetLanRoom *out);
int lan_create(const char *room_name, char *bind_endpoint, const char *password,
               const RecompLauncherCSettings *settings);
int lan_join(const char *row_id, const char *password, const char *bind_endpoint);
void lan_leave();
void lan_close_all();           // the room's sockets (the discovery listener stays)
void lan_shutdown();            // lan_close_all and the discovery listener
void lan_pump_intake();         // queued chat lines and seat-swap requests
void lan_pump_listener();       // the discovery listener (opened once)
void lan_pump_announce();       // the beacon while hosting
void lan_pump_direct_host();    // the guest's datagrams, pings
void lan_pump_direct_guest();   // pings unless a rejoin is pending
void lan_follow();              // a joiner follows the room
void lan_rematch();             // the LAN part of prepare_rematch
int lan_request_start(const RNetMatchCaps *caps);
void lan_launch_steps();        // before cb_launch_pending reads the armed flag
bool lan_members_usable();
int lan_member_get(int index, RecompLauncherCNetplayMemberRow *out);
int lan_move_member(int from_seat, int to_seat);
int lan_kick(int seat);
int lan_seat_move_self(int seat);
int lan_seat_swap_request(int seat);
int lan_seat_swap_incoming(char *name, size_t capacity, int *seat);
int lan_seat_swap_respond(int accept);
int lan_seat_swap_outgoing();
void lan_seat_swap_clear();
int lan_chat_send(const char *text);
// Whether lan_chat_send has a road now (the room's link, or the match's).
int lan_chat_can_send();
int lan_chat_count();
int lan_chat_get(int index, RecompLauncherCNetplayChatLine *out);
void lan_push_chat(const RNetLanChatLine &line);  // a line into the LAN chat ring
// The room's chat on the match's link while a LAN match runs (netplay_host_lan_chat.cpp).
bool lan_match_chat_linked();
int lan_match_chat_send(const char *text);
// The same-machine LAN row and the beacon rows of the room list (beacons
// whose endpoint equals the LAN row's are left out).
bool lan_list_row(RecompLauncherCNetplayLobbyRow *out);
int lan_beacon_count();
int lan_beacon_get(int index, RecompLauncherCNetplayLobbyRow *out);
// A LAN host republishes its room (delay, rollback, prediction, variant,
// mod plan) to the file, the beacon and the Direct-IP guest; 0 or -1.
int lan_republish();

}  // namespace nphost

// Seat planning, open to tests. The rule, from the lobby's seats to the
// session's slots (the map holds nine entries so that a host seat can sit
// beside eight guests in compact mode; a ninth seat never exists, because
// at most eight seats are kept):
//  1. Seats outside 0..7 and repeats are dropped; at most eight are kept,
//     then sorted ascending.
//  2. Seats as slots: slot n is seat n. The local slot is the local seat as
//     given; each kept seat maps to itself and sets bit `seat` of the mask;
//     the slot count is the highest kept seat + 1, and at least 2.
//  3. Compact slots: slot 0 is the host's seat, then every other kept seat in
//     ascending order. The host's local slot is 0; a guest's is the slot of
//     its seat, -1 when its seat was not kept. The mask has the lowest `count`
//     bits set (a single kept seat gives count 2 and mask 1).
extern "C" {
struct RecompNetplaySeatPlan {
  int local_slot;
  int seat_count;
  int playing_mask;
  int seat_map[9];
};
void recomp_netplay_plan_seats(const int *seats, int count, int host_seat, int local_seat, int is_host,
                               int seats_are_slots, RecompNetplaySeatPlan *plan);
// A LAN room record's capabilities: valid; delay, rollback, prediction and
// variant held to their ranges; the plan text as the mod set and up to 16
// plan rows parsed from its "id@version/detail" entries.
void recomp_netplay_lan_room_caps(const RNetLanRoom *room, RNetMatchCaps *out);
// The wanted-set expansion over given capabilities: 1 expanded, 0 nothing
// usable, -1 unreadable (tests).
int recomp_netplay_expand_wanted_set(const RNetMatchCaps *caps, char *out, size_t capacity);
}
