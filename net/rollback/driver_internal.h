// The driver's record and the helpers its three files share (driver.cpp:
// lifecycle, knobs, getters; driver_frame.cpp: poll and finish; driver_gates.cpp:
// the admission gates). Not for callers.
#pragma once
#include <cstdint>

#include "net/rollback/driver.h"
#include "net/rollback/hash_consensus.h"
#include "net/rollback/input_history.h"
#include "net/rollback/rb_core.h"

enum : uint32_t { kStageIdle = 0, kStageSealing = 1, kStageReplaying = 2, kStageVerifying = 3, kStageTipHold = 4 };
enum : int { kAdmitNone = 0, kAdmitLive = 1, kAdmitReplay = 2 };

constexpr uint32_t kOwedSlots = 128;
constexpr uint32_t kNameMax = 95;
constexpr uint32_t kModsetMax = 2047;
constexpr uint32_t kModsetWireMax = 1023;

// The correction episode beside the core's record (driver_episode.cpp).
struct DrvNack {
  uint32_t epoch, mismatch, load, frontier;
  int32_t slot;
};
struct DrvEarlyChunk {
  uint32_t epoch, load, target, seat, first, count;
  RNetRbInputRow rows[24];
};
struct DrvEpisode {
  bool initiator;
  uint8_t answered;
  uint32_t begin_ms;
  uint32_t live_tip;
  bool loaded;
  uint32_t cursor;
  uint32_t replay_digest[64];
  uint64_t replay_mask;
  // Baseline.
  bool base_ready;
  uint32_t base_local[4];
  uint8_t base_received;
  uint32_t base_peer[8][4];
  // POST.
  uint8_t post_mask;
  uint32_t post_target[8], post_digest[8];
  uint32_t post_local;
  uint32_t post_first_ms, post_last_ms;
  bool rtt_sampled;
  uint8_t commits;
  uint32_t extends;
  uint32_t tiphold_sim;
  // Pending follow.
  uint32_t pend_epoch, pend_mismatch, pend_load, pend_target, pend_since;
  int32_t pend_slot;
  uint8_t pend_class;
  uint32_t fork_cap;
  uint32_t force_fork_count;
  // Sequences and rings.
  uint32_t next_seq;
  uint32_t highest_seq[8];
  uint32_t seen[32];
  uint32_t seen_count;
  DrvNack nacks[16];
  uint32_t nack_count;
  // Early buffers.
  DrvEarlyChunk early_rows[16];
  uint32_t early_rows_count;
  uint8_t early_post_mask, early_base_mask;
  RNetRbPostMsg early_post[8];
  RNetRbBaselineMsg early_base[8];
  // Counters.
  uint32_t opened_initiator, opened_follower, follows_waited, follows_at_tip, posts_resent, begins_resent, forks;
  uint32_t begins_at_open;  // begins_resent when the episode opened
  // Chain repair, per seat.
  uint32_t chain_tick[8], chain_since[8], chain_reported[8];
};

struct RNetRbDriver {
  RNetRbConfig cfg;
  RNetRbHost host;
  RNetRbCore *core;
  RNetRbInputHistory hist;
  RNetHashConsensus hc[8];

  bool started;
  uint32_t sim;
  RNetRbInputRow rows[8];
  int admit_kind;
  bool in_resim;

  // Knobs.
  int32_t prediction;
  uint32_t snap_interval, episode_timeout, lockstep_ticks, tip_runway;
  // The tip plays on while a correction's seal rows and digests travel (see
  // driver_episode.cpp); only with the inline replay.
  bool tip_plays_on;
  bool lockstep_pinned;
  char lockstep_reason[kNameMax + 1];
  uint32_t force_fork, force_mispredict, force_boot_fork, force_mod_mismatch;
  bool have_force_modset;
  char force_modset[kModsetWireMax + 1];
  uint32_t allow_boot_fork, allow_mod_mismatch;
  char allow_boot_name[kNameMax + 1], allow_mod_name[kNameMax + 1];
  int32_t sched_enabled;
  struct RNetSchedContext *sched;  // this driver's scheduler state

  // Episode bookkeeping the driver keeps without episodes.
  uint32_t stage, stage_start;
  uint32_t episodes, desyncs, rtt_estimate;
  uint64_t resim_ticks;
  uint32_t cooldown_tick, retry_not_before, lockstep_through;
  bool follow_pending;
  struct Owed {
    uint32_t tick;
    int32_t seat;  // -1 empty
  } owed[kOwedSlots];
  uint32_t late_unapplied[5];
  uint32_t observer_begins;

  // Gates.
  uint32_t id_build, id_content;
  uint32_t peer_build[8], peer_content[8];
  uint8_t id_held;
  bool id_sent, id_peer_lacks;
  uint32_t id_last_send;
  bool have_modset;
  char modset[kModsetMax + 1];
  RNetRbModsetFn ms_check, ms_apply;
  bool ms_decided, ms_accepted, ms_sent, ms_started;
  uint8_t ms_confirmed;
  uint32_t ms_start;
  bool boot_taken, boot_wait_logged, boot_settled;
  uint32_t boot_digest, boot_wait_start;
  uint32_t boot_wait_last, boot_waited;  // the last poll of the wait, and the time it counts
  uint32_t peer_boot[8];
  uint8_t boot_received;
  const char *refusal;

  // Hold, drain, diagnostics.
  bool hold_set, hold_logged;
  bool hold_predicts;  // an end (rnet_rb_driver_set_end) rather than a hold
  uint32_t hold_reached_ms;  // set with hold_logged
  uint32_t hold_tick;
  int drain_state;
  uint32_t drain_start, drain_sim;
  const char *drain_reason;
  uint32_t drain_marker_ms, drain_all_held_ms;
  uint8_t drain_markers, drain_acked;
  uint32_t not_opened_draining;
  const char *stall;
  char stall_buf[80];
  bool have_fork;
  uint32_t fork_tick, fork_local, fork_peer;
  const char *fork_kind;
  uint32_t digest_req_ms;
  bool prepared_valid;
  uint32_t prepared_sim;
  int32_t inject_slot;
  uint32_t inject_counter;
  bool inject_seen[8];
  uint32_t inject_last_sim[8];
  int32_t missing_seat;
  uint32_t missing_tick;
  DrvEpisode ep;
};

// Seat arithmetic.
uint32_t drv_seat_count(const RNetRbDriver *d);
uint32_t drv_local_seat(const RNetRbDriver *d);
bool drv_observer(const RNetRbDriver *d);
uint8_t drv_expected(const RNetRbDriver *d);
int drv_lowest_seat(uint8_t mask);
// The seat a message taken from the session belongs to, or -1 to drop it.
int drv_attribute(const RNetRbDriver *d);

void *drv_session(const RNetRbDriver *d);
const RNetRbSessionOps &drv_ops();
uint32_t drv_now(const RNetRbDriver *d);
int32_t drv_delay(const RNetRbDriver *d);
void drv_log(const RNetRbDriver *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void drv_set_stall(RNetRbDriver *d, const char *tag);
const char *drv_stage_name(uint32_t stage);
bool drv_lockstep_no_invent(const RNetRbDriver *d);
// The tick the cool-downs after an abort count in: the simulation's, and at a
// reached hold, where no tick runs, the ticks that would have run since.
uint32_t drv_cooldown_clock(const RNetRbDriver *d);

// Gates (driver_gates.cpp).
bool drv_pre_admit_hold(RNetRbDriver *d, uint32_t sim, uint32_t wire, const char **tag);
void drv_modset_step(RNetRbDriver *d);
void drv_identity_step(RNetRbDriver *d);
void drv_on_identity(RNetRbDriver *d, int seat, const RNetRbSync &m);
void drv_refuse(RNetRbDriver *d, const char *reason);

// Episodes (driver_episode.cpp).
void drv_ep_reset(RNetRbDriver *d);
bool drv_ep_open_initiator(RNetRbDriver *d, uint32_t mismatch, int slot);
bool drv_ep_initiator_waits(RNetRbDriver *d, uint32_t mismatch);
bool drv_ep_tip_extend(RNetRbDriver *d, uint32_t tick, int slot, bool local);
void drv_ep_on_sync(RNetRbDriver *d, int seat, const RNetRbSync &m);
void drv_ep_on_seal_rows(RNetRbDriver *d, int seat, const RNetRbSealChunk &c);
void drv_ep_on_baseline(RNetRbDriver *d, int seat, const RNetRbBaselineMsg &m);
void drv_ep_on_post(RNetRbDriver *d, int seat, const RNetRbPostMsg &m);
void drv_ep_pending_follow_step(RNetRbDriver *d);
void drv_ep_advance(RNetRbDriver *d);
int drv_ep_replay_step(RNetRbDriver *d);
void drv_ep_replay_finished_tick(RNetRbDriver *d);
void drv_ep_chain_check(RNetRbDriver *d);
bool drv_core_advance(void *u, uint32_t tick);
uint32_t drv_replay_to_tip(RNetRbDriver *d, uint32_t from, uint32_t tip);
bool drv_guess_before(const RNetRbDriver *d, uint32_t tick);
bool drv_core_input_row(void *u, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
// A remote seat's row for a tick made from its owner's input in the session
// (none when the input has not come), sanitized as a remote row is.
bool drv_owner_row(const RNetRbDriver *d, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
void drv_record_owed(RNetRbDriver *d, uint32_t tick, int seat);
uint32_t drv_owed_first(const RNetRbDriver *d, int *seat);

// Drain (driver_drain.cpp).
void drv_begin_drain(RNetRbDriver *d, const char *reason);
void drv_on_quiesce(RNetRbDriver *d, int seat, const RNetRbSync &m);
void drv_drain_pump(RNetRbDriver *d, bool peers_alive);
