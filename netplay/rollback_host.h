// The console's side of the rollback engine: one driver and one snapshot
// ring per match, the host table that saves and loads the machine through
// the runtime's rollback blob, runs a replayed frame with the seats' pads,
// keeps resimulated frames unheard and undrawn, digests the state, and turns
// wire samples into 12-bit pad words. The session glue binds it to the match
// and calls it around every frame. Module state, main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/rollback/driver.h"

extern "C" {

typedef void (*SnesRbOnInputsFn)(uint32_t tick, const uint16_t *words, uint32_t seat_count);
typedef void (*SnesRbOnSyncBytesFn)(const uint8_t *bytes);

struct SnesRbBinding {
  void **session;
  const int32_t *local_seat;
  const int32_t *seat_count;
  const int32_t *input_delay;
  const int32_t *prediction;
  uint32_t sched_flag;
  SnesRbOnInputsFn on_inputs;
  SnesRbOnSyncBytesFn on_sync_bytes;
};

// Runs one replayed frame (pad input word, tick); null restores RtlRunFrame.
typedef void (*SnesRbReplayFrameFn)(uint32_t pad_word, uint32_t tick);
void snes_netplay_rb_set_replay_frame(SnesRbReplayFrameFn fn);
void snes_netplay_rb_set_modset(const char *text, RNetRbModsetFn check, RNetRbModsetFn apply);
void snes_netplay_rb_set_identity(uint32_t build, uint32_t content);
void snes_netplay_rb_set_default(int flag);
int snes_netplay_rb_enabled(void);
void snes_netplay_rb_bind(const SnesRbBinding *binding);
// 1 started, 0 refused (logged).
int snes_netplay_rb_start(void);
void snes_netplay_rb_shutdown(void);
// The ring depth a start takes (SNES_RB_SNAP_DEPTH, then RNET_RB_SNAP_DEPTH: 16..240, else 40).
uint32_t snes_netplay_rb_snap_depth_setting(void);

int snes_netplay_rb_poll_admit(void);
void snes_netplay_rb_finish_frame(void *user, uint32_t a, uint32_t b, uint32_t c);
void snes_netplay_rb_stage_local(uint16_t pad);

int snes_netplay_rb_draining(void);
int snes_netplay_rb_quiesced(void);
uint32_t snes_netplay_rb_sim_tick(void);
void snes_netplay_rb_set_hold(uint32_t tick);
// The match's last tick: the ticks before it are played as ever, guessing a late seat's inputs.
void snes_netplay_rb_set_end(uint32_t tick);
void snes_netplay_rb_clear_hold(void);
int snes_netplay_rb_hold_settled(void);
void snes_netplay_rb_describe_hold(char *out, size_t size);
uint32_t snes_netplay_rb_episode_count(void);
uint32_t snes_netplay_rb_invent_count(void);
uint32_t snes_netplay_rb_promote_count(void);
uint64_t snes_netplay_rb_resim_ticks(void);
uint32_t snes_netplay_rb_desync_count(void);
uint32_t snes_netplay_rb_rtt_estimate_ms(void);
uint32_t snes_netplay_rb_confirmed_through(void);
uint32_t snes_netplay_rb_confirmed_remaining(void);
int snes_netplay_rb_episode_active(void);
const char *snes_netplay_rb_stall_tag(void);
const char *snes_netplay_rb_refusal(void);
int snes_netplay_rb_last_fork(uint32_t *tick, const char **kind);
int snes_netplay_rb_fork_digests(uint32_t *local, uint32_t *peer);

// The host table and the ring the adapter gives the driver, for tests and
// the resimulation bench (the ring is null until a start).
RNetRbHost snes_netplay_rb_host_table(void);
struct RbeSnapRing *snes_netplay_rb_ring(void);
// Creates a ring of the given depth without a driver (bench and tests).
int snes_netplay_rb_ring_only(uint32_t depth);
// The pad input word of the published words (seats 0 and 1, the top two bits set).
uint32_t snes_netplay_rb_pad_word(void);

// The rollback self-test (QUILLON_RB_PROBE = period[:depth]).
int snes_rb_probe_armed_setting(void);
void snes_rb_probe_run_after_frame(uint32_t inputs);
// Runs / failures so far.
void snes_rb_probe_counts(int *runs, int *failures);
// Forgets the setting read once and the counts (tests).
void snes_rb_probe_reset_for_tests(void);

// Forgets everything, the driver too (tests).
void snes_netplay_rb_reset_for_tests(void);

}  // extern "C"
