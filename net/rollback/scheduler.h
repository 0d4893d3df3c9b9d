// The admission scheduler: when the next tick may be admitted, and what to do
// when a remote seat's input for it has not arrived (hold a few milliseconds or
// invent it by holding the seat's last input). It maps sim ticks to wire
// ticks, keeps the input delay D in step with the session, paces the local
// simulation so it does not run ahead of the peers (time sync), proposes delay
// changes from arrival behaviour (auto and adaptive delay), rebuilds the
// arrival cushion after a correction episode and writes the "rbe:" lines.
//
// One scheduler per process, bound to one driver at a time; main thread only.
// A process that runs several drivers side by side (the tests, a bench) gives
// each its own context and selects it before calling in: selecting swaps the
// whole scheduler state, so each driver sees only its own.
//
// Choices this module makes where the design leaves them open:
// - A gap-1 miss whose remote tip is stale (reason "GAP1_LEGACY") in the
//   adaptive mode gets the same short grace as a healthy one (half the
//   measured round trip plus 4 ms below 34 ms, else 20 ms, then the invention
//   grace), not an invention at once. In real-delay mode a gap-1 miss always
//   has a lead of -1, so it is always "stale" by the lead test: inventing at
//   once would switch the gap-1 grace off in the default mode and turn every
//   input that is a few milliseconds late into a mispredict and a replay. The
//   wait stays short (it shrinks to 6 ms after repeated expiries).
// - The recovery burst of the host loop's catch-up budget (netplay/, not this
//   module) when SNES_NET_CATCHUP_CAP is 0: a stored burst grants its frames
//   once on its own, at most the burst itself; the cap of 0 still means no
//   steady catch-up. A player who asks for a recovery burst gets one, and the
//   cap's default of 0 for most peers would otherwise silently void the switch.
#pragma once
#include <cstdint>

#include "net/rollback/session_seam.h"

struct RNetSchedBinding {
  void **session;        // pointer to the session pointer; null disables session work
  int32_t *delay;        // input delay D
  int32_t *prediction;   // prediction depth P
  int32_t *local_seat;   // seat 0 is the match host
  uint32_t sched_flag;   // nonzero raises the auto-delay floor from 3 to 6
  int32_t *enabled;      // nonzero while rollback runs: enables the rollback delay floor
  void *user;
  uint32_t (*now)(void *user);
  uint32_t (*round_trip)(void *user);  // below 4: not measured
  bool (*episode_active)(void *user);
  bool (*tip_holding)(void *user);
  bool (*lockstep)(void *user);
  const char *(*lockstep_tag)(void *user);
  bool (*media_hold)(void *user);
  bool (*desync_hold)(void *user);
  bool (*pre_admit_hold)(void *user, uint32_t sim, uint32_t wire, const char **out_tag);
  uint32_t (*episode_count)(void *user);
  uint64_t (*replay_ticks)(void *user);
};

constexpr uint32_t kSchedStallTagMax = 79;

struct RNetSchedContext;

extern "C" {

// A context of its own for one driver (all clear, unbound), and its end.
RNetSchedContext *rnet_sched_context_create(void);
void rnet_sched_context_destroy(RNetSchedContext *ctx);
// Selects the state later calls work on (null: the process's own).
void rnet_sched_use(RNetSchedContext *ctx);

// Clears all scheduler state and copies the binding (null clears it).
void rnet_sched_bind(const RNetSchedBinding *binding);
// Clears the same state, keeps the binding.
void rnet_sched_reset_session(void);
// After a bind: whether the bound driver keeps its tip playing while a
// correction is verified, which predicting at once needs (a tip that waits a
// round trip for every correction falls behind them). RBE_RB_PREDICT_AT_ONCE=0
// switches predicting at once off (the graces then wait for every late input).
void rnet_sched_allow_predicting_at_once(int allowed);
// Forgets everything, including what survives a bind, the once-per-process
// announcements and the cached switches (tests).
void rnet_sched_process_reset(void);

// 1 in real-delay mode (sim T plays wire T), 0 in zero-delay mode.
int rnet_sched_real_delay_enabled(void);
uint32_t rnet_sched_wire_for_sim(uint32_t sim);
// Pulls the session's committed delay into D.
void rnet_sched_sync_delay_from_session(void);
// 1 to hold this tick, 0 to go on (stats: the slowest expected remote seat).
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetRbSessionStats *stats);
// 1 to hold, 0 to invent the seat's input; out_tag (79 characters) gets the hold tag or the reason.
int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetRbSessionStats *stats, int32_t p,
                              char *out_tag);
void rnet_sched_note_remote_hit(int seat, uint32_t sim, uint32_t wire);
void rnet_sched_post_admit(int invented);
// A mispredicted tick found age ticks behind sim.
void rnet_sched_note_mispredict(uint32_t age);
// A correction episode committed.
void rnet_sched_note_episode_boundary(void);
void rnet_sched_timesync_on_episode_boundary(void);
// Allows invention despite an absurd lead for 2,500 ms.
void rnet_sched_arm_absurd_invent_catchup(void);
void rnet_sched_set_admit_stall(const char *tag);
void rnet_sched_clear_admit_stall(void);
const char *rnet_sched_admit_stall_tag(void);

}  // extern "C"
