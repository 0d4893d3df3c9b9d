// Automatch: the lobby service pairs this player with an opponent. The client
// asks for the game's rulesets (queue types), queues for one with the game's
// identity, ROM fingerprint, mod situation and a latency figure, gets an offer
// with a deadline, answers it, and is placed into a room by the server's
// joined message. A 14-byte UDP probe to the endpoint the lobby names gives
// the latency figure. Main thread only (the pump reads the probe reply).
//
// The launcher's netplay callback table calls these.
#pragma once
#include <cstdint>

#include "match_caps.h"

extern "C" {

enum RNetAutomatchState : int {
  kRNetAutomatchIdle = 0,
  kRNetAutomatchQueued = 1,
  kRNetAutomatchOffer = 2,
  kRNetAutomatchAccepted = 3,
  kRNetAutomatchFailed = 4,
};

enum { kRNetAutomatchMaxRulesets = 8, kRNetAutomatchProbeBytes = 14, kRNetAutomatchProbeTimeoutMs = 2000 };

struct RNetAutomatchRuleset {
  char id[48];
  char label[64];
  char caps_summary[96];
  RNetMatchCaps caps;
  char game_version[32];
};

struct RNetAutomatchOffer {
  char opponent[64];
  char opponent_country[8];
  char ruleset_id[48];
  char label[64];
  int est_rtt_ms;
  int accept_secs;  // seconds to answer
};

struct RNetAutomatch {
  int rulesets_received;
  int rulesets_requested;
  int ruleset_count;
  RNetAutomatchRuleset rulesets[kRNetAutomatchMaxRulesets];
  int state;  // RNetAutomatchState
  char ticket_id[40];
  int queued_secs;
  int pool;
  char error[160];
  RNetAutomatchOffer offer;
  uint64_t answer_deadline_ms;  // monotonic; 0 when none
  char probe_host[128];
  int probe_port;
  uint32_t probe_magic;
  int probe_type;
  int probe_rtt_ms;  // -1 until measured; kept across queue entries
  uint32_t probe_nonce;
  uint64_t probe_sent_ms;  // 0 when no probe is outstanding
  uint64_t probe_socket;   // RNetSocket
  int rtt_sent;            // the round trip went out for this queue entry
  int queue_pending;       // an automatch_queue was sent and not yet answered
  int automatch_room;      // the current room came from an offer
  // This build's additions.
  int probe_spent;              // a probe went out for this queue entry (one per entry)
  uint8_t probe_address[16];    // the resolved probe endpoint (RNetEndpoint), replies must come from it
};

// -1 without a game name; 0 when a request is out or was queued.
int rnet_lobby_automatch_request_rulesets(void);
int rnet_lobby_automatch_available(void);
// Why this build cannot queue at all, in words for the player; "" when it can.
const char *rnet_lobby_automatch_unable(void);
int rnet_lobby_automatch_ruleset_count(void);
int rnet_lobby_automatch_ruleset_get(int index, RNetAutomatchRuleset *out);
// Queues for the ruleset (null or empty: the first). mods_enabled: sim-affecting
// mods are on; mod_exempt: mod ids separated by ';' or line feeds. 0 or -1.
int rnet_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *mod_exempt);
int rnet_lobby_automatch_cancel(void);
// Answers the open offer: accepting waits for the room, declining is idle at once.
int rnet_lobby_automatch_accept(int accept);
// 1 with the open offer; its accept_secs are the whole seconds left (0 once passed).
int rnet_lobby_automatch_found_get(RNetAutomatchOffer *out);
int rnet_lobby_automatch_state(void);
int rnet_lobby_automatch_queued_secs(void);
int rnet_lobby_automatch_pool(void);
int rnet_lobby_automatch_room(void);
const char *rnet_lobby_automatch_error(void);
// Fails automatch with the caller's text (null: "automatch failed").
void rnet_lobby_automatch_refuse_local(const char *text);
// The whole record (read-only; tests and tools).
const RNetAutomatch *rnet_lobby_automatch(void);

}  // extern "C"
