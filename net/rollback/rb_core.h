// The rollback core: the bookkeeping of one correction episode that the driver
// owns for a match. It holds the episode's identity (epoch, mismatch, load and
// target ticks), the phase, the sealed input rows of every seat for the
// episode's span with per-seat presence masks (which ticks each seat's owner
// has vouched for), the resolved-through watermark and the tip parameters.
// No networking, no simulation, no logging: it reads rows through one
// operation of the driver's table. Main thread only; every function accepts a
// null core and then returns 0, false or nothing.
#pragma once
#include <cstdint>

#include "net/rollback/input_contract.h"
#include "net/rollback/input_history.h"

constexpr uint32_t kRNetRbMaxWindow = 64;
constexpr uint32_t kRNetRbMaxSeats = 8;
constexpr uint32_t kRNetRbEventSlots = 8;  // capacity 7

enum RNetRbPhase : uint32_t {
  kRbPhaseIdle = 0,
  kRbPhaseSealing = 1,
  kRbPhaseLoading = 2,
  kRbPhaseReplaying = 3,
  kRbPhaseVerifying = 4,
  kRbPhaseTipHold = 5,
  kRbPhaseCommitted = 6,
  kRbPhaseClosed = 7,  // treated like committed
};

struct RNetRbCoreParams {
  uint32_t local_seat;  // == seat_count: observer; above it: refused
  uint32_t input_delay;
  uint32_t seal_window;  // 0 or above 64 reads 64
  uint32_t seat_count;   // 0 reads 2; above 8 reads 8
  uint32_t tip_runway;   // above 32 reads 32
  int32_t tip_seal_slack;  // -1 reads 0; 0 reads 2 with a runway; above 8 reads 8
  uint32_t light_tip_max_depth;  // 0 reads 16; above 32 reads 32
  uint32_t seat_mask;            // 0 means all seats
};

struct RNetRbCoreOps {
  void *user;
  bool (*save_state)(void *user, uint32_t tick);
  bool (*load_state)(void *user, uint32_t tick);      // required
  bool (*advance)(void *user, uint32_t tick);         // required
  uint32_t (*state_digest)(void *user, uint32_t part);
  bool (*confirm_through)(void *user, uint32_t tick);
  bool (*input_row)(void *user, uint32_t seat, uint32_t tick, RNetRbInputRow *out);  // required; the only one called here
  RNetInputContractHooks stick_hooks;  // handed to the stick decision; the driver leaves it empty
};

struct RNetRbEpisode {
  uint32_t epoch;
  uint32_t mismatch_tick;
  uint32_t load_tick;    // snapshot loaded; first sealed tick
  uint32_t target_tick;  // last sealed tick
  int32_t corrected_seat;  // -1 for none
  uint8_t initiator;
  uint8_t from_peer;
  uint8_t corr_flags;  // bit 0: light tip recommended
  uint8_t reserved;
};

constexpr uint8_t kRbCorrLightTip = 1;

// The core's event record: nothing in this program produces or consumes one yet.
struct RNetRbEvent {
  uint32_t kind;
  uint32_t tick;
  uint32_t epoch;
  int32_t seat;
  uint32_t value[3];
};
static_assert(sizeof(RNetRbEvent) == 28, "core events are 28 bytes");

struct RNetRbCore {
  RNetRbCoreParams params;
  RNetRbCoreOps ops;
  uint32_t phase;
  RNetRbEpisode episode;
  RNetRbInputRow *rows;  // seal_window x 8, row (i, s) at [i * 8 + s] for tick seal_base + i
  uint32_t seal_span;
  uint32_t seal_base;
  uint8_t sealed;
  uint64_t presence[kRNetRbMaxSeats];  // bit i: tick seal_base + i vouched for by the seat's owner
  uint32_t resolved_through;
  RNetRbEvent events[kRNetRbEventSlots];
  uint32_t event_read;
  uint32_t event_write;
};

extern "C" {

// Lifecycle.
RNetRbCore *rnet_rb_create(const RNetRbCoreParams *params, const RNetRbCoreOps *ops);
// Back to idle with nothing sealed; the watermark and parameters survive.
void rnet_rb_session_reset(RNetRbCore *c);
void rnet_rb_destroy(RNetRbCore *c);

// Episodes and phases.
void rnet_rb_begin_episode(RNetRbCore *c, const RNetRbEpisode *ep);
void rnet_rb_set_phase(RNetRbCore *c, uint32_t phase);
void rnet_rb_on_post_match(RNetRbCore *c);
void rnet_rb_on_post_diverge(RNetRbCore *c);
// Verifying with rows sealed: raise the watermark, enter tip hold.
bool rnet_rb_enter_tip_hold(RNetRbCore *c);
void rnet_rb_commit_promote_sealed(RNetRbCore *c);
// The larger tick plus the tip seal slack (the larger tick alone on wrap).
uint32_t rnet_rb_suggest_target(const RNetRbCore *c, uint32_t mismatch, uint32_t tip);

// Sealed rows.
void rnet_rb_seal_inputs(RNetRbCore *c, uint32_t first, uint32_t last);
bool rnet_rb_can_extend_target(const RNetRbCore *c, uint32_t tick);
bool rnet_rb_extend_target(RNetRbCore *c, uint32_t tick);
bool rnet_rb_resign_slot_range(RNetRbCore *c, uint32_t seat, uint32_t first, uint32_t last);
// The row's present flag; the row copied when the tick lies in the sealed span.
int rnet_rb_get_sealed_frame(const RNetRbCore *c, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
// Merges a peer's rows; its invented rows never replace real local ones.
bool rnet_rb_apply_peer_seal_rows(RNetRbCore *c, uint32_t epoch, uint32_t base, uint32_t peer_target, uint32_t seat,
                                  uint32_t first, const RNetRbInputRow *rows, uint32_t count);
bool rnet_rb_export_seal_rows_chunk(const RNetRbCore *c, uint32_t seat, uint32_t first, uint32_t max,
                                    RNetRbInputRow *out_rows, uint32_t *out_count);
bool rnet_rb_seat_row_authoritative(const RNetRbCore *c, uint32_t seat, uint32_t tick);
bool rnet_rb_peer_seal_rows_complete(const RNetRbCore *c, uint32_t seat);
uint32_t rnet_rb_expected_peer_mask(const RNetRbCore *c);
bool rnet_rb_all_peer_seal_rows_complete(const RNetRbCore *c);

// Watermark.
uint32_t rnet_rb_resolved_through(const RNetRbCore *c);
void rnet_rb_set_peer_convergence(RNetRbCore *c, uint32_t tick);
void rnet_rb_demote_resolved_through(RNetRbCore *c, uint32_t tick);

// Light tip.
bool rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth);
bool rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
bool rnet_rb_recommend_light_tip(const RNetRbCore *c);

// Stick correction with the default contract parameters and the core's hooks.
int rnet_rb_decide_stick_replace(const RNetRbCore *c, const RNetInputContractRow *old_row,
                                 const RNetInputContractRow *new_row, int analog_rules);

// Events (a ring of 8 slots holding 7).
void rnet_rb_enqueue_event(RNetRbCore *c, const RNetRbEvent *ev);
bool rnet_rb_drain_next_event(RNetRbCore *c, RNetRbEvent *out);
bool rnet_rb_has_pending_events(const RNetRbCore *c);

// Getters.
uint32_t rnet_rb_get_phase(const RNetRbCore *c);
bool rnet_rb_is_active(const RNetRbCore *c);
bool rnet_rb_is_resimulating(const RNetRbCore *c);
bool rnet_rb_is_tip_holding(const RNetRbCore *c);
uint32_t rnet_rb_get_tip_runway(const RNetRbCore *c);
int32_t rnet_rb_get_tip_seal_slack(const RNetRbCore *c);
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRbCore *c);
uint32_t rnet_rb_get_epoch_id(const RNetRbCore *c);
uint32_t rnet_rb_get_mismatch_tick(const RNetRbCore *c);
uint32_t rnet_rb_get_load_tick(const RNetRbCore *c);
uint32_t rnet_rb_get_target_tick(const RNetRbCore *c);
bool rnet_rb_is_observer(const RNetRbCore *c);
int32_t rnet_rb_get_corrected_slot(const RNetRbCore *c);
bool rnet_rb_is_from_peer_notify(const RNetRbCore *c);
uint8_t rnet_rb_get_corr_flags(const RNetRbCore *c);
bool rnet_rb_inputs_sealed(const RNetRbCore *c);
bool rnet_rb_tick_in_sealed_span(const RNetRbCore *c, uint32_t tick);
uint32_t rnet_rb_get_seal_span(const RNetRbCore *c);
uint32_t rnet_rb_get_seal_base_tick(const RNetRbCore *c);

}  // extern "C"
