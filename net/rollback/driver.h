// The rollback driver: turns one running peer session into a rollback match
// of 2 to 8 seats. It admits one tick at a time, hands the host the inputs of
// every seat (the local sample, remote inputs that arrived, inventions for
// late remote seats), finds inventions the wire later contradicts and records
// the correction they owe, keeps the per-tick digest consensus moving, and
// gates the start of a match on a mod-set agreement, an identity exchange and
// a boot digest. It owns no simulation: everything that touches the machine
// goes through the host table. Main thread only.
//
// A mispredict opens a correction episode (sealing, replaying, verifying,
// tip hold) that every playing peer follows; a correction that cannot open
// stays owed in its ring and is retried, then reported lost. The drain lets a
// match end with no episode half done; the chain repair acts on a per-tick
// digest disagreement that no correction explains.
//
// Call sequence: create; set_identity and set_modset (both kept across
// starts); start with the configuration and the host table. Each frame
// poll_admit: on 1 (live) or 2 (replayed) the tick's inputs were published
// through the host table, the host runs that tick and calls finish_frame once.
// To leave: request_quiesce, go on polling until quiesce_state is 2 (drained)
// or 3 (timed out), then shutdown; destroy at the end.
//
// Failures: start returns 0 when it refuses (the reason goes to the log).
// During a match the gates refuse at most once: no tick is admitted after,
// rnet_rb_driver_refusal names the reason ("mod_set_not_agreed" and the
// like) and the host is asked to return to the lobby. A fork of the digests
// is read with rnet_rb_driver_last_fork. Nothing here ends the program.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/rollback/input_history.h"
#include "net/rollback/session_seam.h"

constexpr uint32_t RNET_RB_REPLAY_INLINE = 0;
constexpr uint32_t RNET_RB_REPLAY_INCREMENTAL = 1;

struct RNetRbConfig {
  void **session;          // where the session pointer is found (read on every use)
  const uint32_t *local_seat;
  const uint32_t *seat_count;
  const int32_t *input_delay;
  const int32_t *prediction;  // above 1 overrides the PREDICTION default
  uint32_t sched_flag;
  uint32_t seat_mask;  // 0: every seat
  uint32_t replay_shape;
  const char *part_names[3];
  uint32_t snap_depth;
  const char *log_tag;     // null reads "rnet_rb"
  const char *env_prefix;  // knob prefix ("SNES_RB" on the console)
  uint32_t mispredict_flip;  // 0 selects 0x0040
};

struct RNetRbHost {
  void *user;
  int (*snap_save)(void *user, uint32_t tick);
  int (*snap_load)(void *user, uint32_t tick);
  int (*snap_has)(void *user, uint32_t tick);
  int (*snap_oldest)(void *user, uint32_t *out_tick);
  void (*snap_drop_after)(void *user, uint32_t tick);
  void (*publish)(void *user, uint32_t tick, const RNetRbInputRow *rows, uint32_t seat_count, int replay);
  int (*run_tick)(void *user, uint32_t tick);  // required for the inline replay shape only
  void (*resim_begin)(void *user);
  void (*resim_end)(void *user);
  uint32_t (*digest_master)(void *user);
  void (*digest_parts)(void *user, uint32_t out[4]);
  void (*decode_sample)(void *user, int seat, const RNetInputSample *sample, RNetRbInputRow *out);
  void (*sanitize)(void *user, int seat, RNetRbInputRow *row);
  void (*neutral_row)(void *user, int seat, RNetRbInputRow *out);
  void (*admit_sample)(void *user, int seat, uint32_t tick, const RNetInputSample *sample);
  void (*boot_digest_noted)(void *user, uint32_t tick, const uint32_t *digest);
  void (*request_return_to_lobby)(void *user);
  void (*log)(void *user, const char *text);
  uint32_t (*now_ms)(void *user);
};

// The host's mod-set functions: (host's set, reason out, capacity 96) → 0 yes.
typedef int (*RNetRbModsetFn)(const char *wanted, char *reason, uint32_t capacity);

struct RNetRbDriver;

extern "C" {

RNetRbDriver *rnet_rb_driver_create(void);
// Both 0: no identity (the exchange is off). Kept across starts.
void rnet_rb_driver_set_identity(RNetRbDriver *d, uint32_t build, uint32_t content);
// A null text switches the mod-set agreement off. Kept across starts.
void rnet_rb_driver_set_modset(RNetRbDriver *d, const char *text, RNetRbModsetFn check, RNetRbModsetFn apply);
// 1 started, 0 refused (the reason is logged).
int rnet_rb_driver_start(RNetRbDriver *d, const RNetRbConfig *cfg, const RNetRbHost *host);
// 0 run nothing, 1 run the live tick just published, 2 run the replayed tick just published.
int rnet_rb_driver_poll_admit(RNetRbDriver *d);
// After every tick that ran on a 1 or a 2, exactly once. The host loop calls it
// with three values (the netplay glue passes its own through); the driver needs
// only itself and reads neither of the other two.
void rnet_rb_driver_finish_frame(RNetRbDriver *d, uint32_t host_a, uint32_t host_b);
void rnet_rb_driver_shutdown(RNetRbDriver *d);
void rnet_rb_driver_destroy(RNetRbDriver *d);

// Hold: no tick at or after `tick` is admitted, and nothing is invented.
void rnet_rb_driver_set_hold(RNetRbDriver *d, uint32_t tick);
// An end: no tick at or after `tick` is admitted, and the ticks before it are
// played as ever, a late seat's inputs guessed; the corrections of the last
// guesses come once the tick is reached (the hold's settled and description
// say when none is left).
void rnet_rb_driver_set_end(RNetRbDriver *d, uint32_t tick);
void rnet_rb_driver_clear_hold(RNetRbDriver *d);
int rnet_rb_driver_hold_settled(const RNetRbDriver *d);
// What a hold still waits for, in words for a log line: the tick, the
// episode stage and the first remote row still a guess.
void rnet_rb_driver_describe_hold(const RNetRbDriver *d, char *out, size_t size);
void rnet_rb_driver_request_quiesce(RNetRbDriver *d);
int rnet_rb_driver_quiesce_state(const RNetRbDriver *d);

// Getters (0 or null for a null driver).
uint32_t rnet_rb_driver_sim_tick(const RNetRbDriver *d);
uint32_t rnet_rb_driver_episode_count(const RNetRbDriver *d);
uint32_t rnet_rb_driver_invent_count(const RNetRbDriver *d);
uint32_t rnet_rb_driver_promote_count(const RNetRbDriver *d);
uint64_t rnet_rb_driver_resim_ticks(const RNetRbDriver *d);
uint32_t rnet_rb_driver_desync_count(const RNetRbDriver *d);
uint32_t rnet_rb_driver_rtt_estimate_ms(const RNetRbDriver *d);
uint32_t rnet_rb_driver_confirmed_through(const RNetRbDriver *d);
uint32_t rnet_rb_driver_confirmed_remaining(const RNetRbDriver *d);
int rnet_rb_driver_episode_active(const RNetRbDriver *d);
int rnet_rb_driver_in_resim(const RNetRbDriver *d);
const char *rnet_rb_driver_stall_tag(const RNetRbDriver *d);
const char *rnet_rb_driver_refusal(const RNetRbDriver *d);
int rnet_rb_driver_last_fork(const RNetRbDriver *d, uint32_t *tick, const char **kind);
int rnet_rb_driver_fork_digests(const RNetRbDriver *d, uint32_t *local, uint32_t *peer);
void rnet_rb_driver_debug_state(const RNetRbDriver *d, char *buf, uint32_t size);
// The correction owed for a tick (1 with the seat), for diagnostics.
int rnet_rb_driver_owed_correction(const RNetRbDriver *d, uint32_t tick, int *seat);
// The knob values the last start read, for diagnostics.
struct RNetRbKnobs {
  int32_t prediction;
  uint32_t snap_interval, episode_timeout_ms, lockstep_ticks;
  int lockstep_pinned;
  const char *lockstep_reason;
  uint32_t force_fork, force_mispredict, force_boot_fork, force_mod_mismatch;
  const char *force_modset;  // null when unset
  uint32_t allow_boot_fork, allow_mod_mismatch, tip_runway;
};
int rnet_rb_driver_knobs(const RNetRbDriver *d, RNetRbKnobs *out);

}  // extern "C"
