/*
 * Runs the life of a rollback driver: a start checks the host table, reads the knobs, builds the
 * core and the input history and binds the scheduler, and one shared teardown undoes this. The
 * core and the scheduler reach back through small callbacks that take the driver as their user
 * pointer and answer from its fields or the host table. Seat numbers, input delay and session are
 * read through the configuration's pointers at the time of use, so the seat helpers follow later
 * changes. Holds are set from outside and steer the scheduler through the lockstep test; the query
 * functions at the end only read.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/rollback/driver_internal.h"
#include "net/rollback/scheduler.h"
#include "runtime/base/env_switch.h"

// ---- Shared helpers ----

uint32_t drv_seat_count(const RNetRbDriver *d) {
  // Without a pointer the match has two seats. A stored count is brought into 1..8, so a seat mask
  // fits one byte: 0 gives 1 and 12 gives 8.
  if (!d->cfg.seat_count) return 2;
  const uint32_t n = *d->cfg.seat_count;
  return n < 2 ? 1 : std::min<uint32_t>(n, 8);
}

// Seat 8 passes although the highest playing seat is 7, so an observer is possible even beside
// eight players. From 9 up the value reads as seat 0.
uint32_t drv_local_seat(const RNetRbDriver *d) {
  if (!d->cfg.local_seat) return 0;
  return *d->cfg.local_seat < 9 ? *d->cfg.local_seat : 0;
}

bool drv_observer(const RNetRbDriver *d) { return drv_local_seat(d) >= drv_seat_count(d); }

// Bit s stands for seat s, and the own seat is taken out unless this side observes. With two seats
// and local seat 0 the mask goes from 0b11 to 0b10, while an observer keeps 0b11. A nonzero
// seat_mask narrows the result further.
uint8_t drv_expected(const RNetRbDriver *d) {
  uint32_t mask = (1u << drv_seat_count(d)) - 1u;
  if (!drv_observer(d)) mask &= ~(1u << drv_local_seat(d));
  if (d->cfg.seat_mask) mask &= d->cfg.seat_mask;
  return static_cast<uint8_t>(mask);
}

int drv_lowest_seat(uint8_t mask) {
  for (int s = 0; s < 8; s++)
    if (mask & (1u << s)) return s;
  return -1;
}

// The session's own sender, never a seat field inside the message: with one
// remote seat the message is that seat's unless the session names another.
int drv_attribute(const RNetRbDriver *d) {
  const uint8_t e = drv_expected(d);
  const int sender = drv_ops().rb_last_take_from ? drv_ops().rb_last_take_from(drv_session(d)) : -1;
  // e & (e - 1) drops the lowest set bit, so zero means exactly one remote seat: 0b100 & 0b011 is
  // 0. An unnamed sender is then taken as that seat, and a sender naming another one gives -1.
  if (e != 0 && (e & (e - 1)) == 0) {
    const int only = drv_lowest_seat(e);
    return sender < 0 || sender == only ? only : -1;
  }
  // With several remote seats an unnamed sender cannot be placed, so the answer is -1. The range
  // is tested first because shifting by a negative count is undefined.
  if (sender < 0 || sender > 7 || !(e & (1u << sender))) return -1;
  return sender;
}

void *drv_session(const RNetRbDriver *d) { return d->cfg.session ? *d->cfg.session : nullptr; }
const RNetRbSessionOps &drv_ops() { return *rnet_rb_session_ops(); }
uint32_t drv_now(const RNetRbDriver *d) { return d->host.now_ms ? d->host.now_ms(d->host.user) : 0; }
int32_t drv_delay(const RNetRbDriver *d) { return d->cfg.input_delay ? *d->cfg.input_delay : 0; }

// Text that begins with "rbe: " goes out as it stands, other text gets the tag in front. No
// newline is added, so callers end their format with one.
void drv_log(const RNetRbDriver *d, const char *fmt, ...) {
  char msg[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char line[4096];
  if (std::strncmp(msg, "rbe: ", 5) == 0) {
    std::memcpy(line, msg, sizeof line);
  } else {
    // "<tag>: <message>", cut at the buffer.
    const char *tag = d->cfg.log_tag ? d->cfg.log_tag : "rnet_rb";
    // Three bytes stay free for the colon, the space and the terminator. A tag of 4093 characters
    // or more thus still gives a terminated line, only with no room for the message.
    size_t n = std::min(std::strlen(tag), sizeof line - 3);
    std::memcpy(line, tag, n);
    line[n++] = ':';
    line[n++] = ' ';
    const size_t m = std::min(std::strlen(msg), sizeof line - 1 - n);
    std::memcpy(line + n, msg, m);
    line[n + m] = '\0';
  }
  if (d->host.log) {
    d->host.log(d->host.user, line);
  } else {
    std::fputs(line, stderr);
  }
}

void drv_set_stall(RNetRbDriver *d, const char *tag) {
  if (!tag) {
    d->stall = nullptr;
    return;
  }
  // The tag is copied, so the caller's string may be temporary. rnet_rb_driver_stall_tag hands out
  // this same buffer, whose text changes with the next stall.
  std::snprintf(d->stall_buf, sizeof d->stall_buf, "%s", tag);
  d->stall = d->stall_buf;
}

const char *drv_stage_name(uint32_t stage) {
  // The stage number is the index, so the order here must match the stage constants.
  static const char *const kNames[] = {"idle", "sealing", "replaying", "verifying", "tiphold"};
  return stage <= 4 ? kNames[stage] : "?";
}

// A tick of play at 60 a second, rounded up.
constexpr uint32_t kHeldTickMs = 17;

// Counts played ticks until a hold is reached. From then on sim stands still, so the time since
// hold_reached_ms is added as ticks, and a cooldown measured on this clock can still run out: 170
// ms adds 10.
uint32_t drv_cooldown_clock(const RNetRbDriver *d) {
  if (!d->hold_set || !d->hold_logged || d->sim < d->hold_tick) return d->sim;
  return d->sim + (drv_now(d) - d->hold_reached_ms) / kHeldTickMs;
}

// Each cause is enough alone: the pin, a hold (but not an end, which goes on predicting), or a
// cooldown while sim is below lockstep_through, where 0 means no cooldown.
bool drv_lockstep_no_invent(const RNetRbDriver *d) {
  return d->lockstep_pinned || (d->hold_set && !d->hold_predicts) || (d->lockstep_through != 0 && d->sim < d->lockstep_through);
}

namespace {

// ---- Knobs ----

struct KnobRead {
  std::string value;
  bool set = false;
  std::string name;  // the variable that was read
};

// "<prefix>_<knob>" when the prefix is given and that variable is set, else "RNET_RB_<knob>".
KnobRead read_knob(const RNetRbDriver *d, const char *knob) {
  KnobRead r;
  // The prefixed variable wins by being set, not by being valid: if SNES_RB_PREDICTION holds text
  // that knob_int rejects, the default applies and RNET_RB_PREDICTION is not consulted. When
  // neither is set, name keeps the RNET_RB_ form.
  if (d->cfg.env_prefix && *d->cfg.env_prefix) {
    r.name = std::string(d->cfg.env_prefix) + "_" + knob;
    EnvSwitch sw(r.name.c_str());
    if (const char *v = sw.value()) {
      r.value = v;
      r.set = true;
      return r;
    }
  }
  r.name = std::string("RNET_RB_") + knob;
  EnvSwitch sw(r.name.c_str());
  if (const char *v = sw.value()) {
    r.value = v;
    r.set = true;
  }
  return r;
}

// A whole decimal integer (optional sign) within lo..hi, else the default.
int64_t knob_int(const RNetRbDriver *d, const char *knob, int64_t fallback, int64_t lo, int64_t hi) {
  const KnobRead r = read_knob(d, knob);
  if (!r.set || r.value.empty()) return fallback;
  const char *p = r.value.c_str();
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (!*p) return fallback;
  int64_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return fallback;
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v is at most 2^40 before the next multiplication by ten and
    // cannot overflow.
    if (v > (int64_t{1} << 40)) return fallback;
  }
  if (neg) v = -v;
  // A value out of range is not clamped: PREDICTION=40 gives the default, not 32.
  return v < lo || v > hi ? fallback : v;
}

void read_knobs(RNetRbDriver *d) {
  int32_t pred_default = 6;
  if (d->cfg.prediction && *d->cfg.prediction > 1) {
    pred_default = *d->cfg.prediction;
  } else if (d->cfg.input_delay) {
    // The delay is held to 2..12 before 4 is added: a delay of 0 gives 6, 3 gives 7 and 20 gives
    // 16.
    pred_default = std::min(std::max(*d->cfg.input_delay, 2), 12) + 4;
  }
  d->prediction = static_cast<int32_t>(knob_int(d, "PREDICTION", pred_default, 1, 32));
  d->snap_interval = static_cast<uint32_t>(knob_int(d, "SNAP_INTERVAL", 1, 1, 16));
  d->episode_timeout = static_cast<uint32_t>(knob_int(d, "EPISODE_TIMEOUT_MS", 2000, 100, 30000));
  d->lockstep_ticks = static_cast<uint32_t>(knob_int(d, "LOCKSTEP_TICKS", 60, 0, 600));
  const KnobRead lockstep = read_knob(d, "LOCKSTEP");
  // Only the first character counts: "0" leaves lockstep off, while "1", "yes" and even "no" pin
  // it.
  d->lockstep_pinned = lockstep.set && !lockstep.value.empty() && lockstep.value[0] != '0';
  if (d->lockstep_pinned) std::snprintf(d->lockstep_reason, sizeof d->lockstep_reason, "%s", lockstep.name.c_str());
  // Comes after the variable so that it has the last word: an observer is pinned even with
  // LOCKSTEP=0, and the logged reason reads "observer".
  if (drv_observer(d)) {
    d->lockstep_pinned = true;
    std::snprintf(d->lockstep_reason, sizeof d->lockstep_reason, "observer");
  }
  if (d->lockstep_pinned)
    drv_log(d, "rbe: LOCKSTEP pinned on — remote input is never predicted (%s)\n", d->lockstep_reason);
  // A negative validation count reads 0; anything unreadable takes the default 0.
  auto count = [&](const char *knob) {
    const int64_t v = knob_int(d, knob, 0, INT64_MIN / 2, INT32_MAX);
    return static_cast<uint32_t>(v < 0 ? 0 : v);
  };
  d->force_fork = count("FORCE_FORK");
  if (d->force_fork) drv_log(d, "rbe: FORCE FORK every %d baseline exchange (validation only)\n", int(d->force_fork));
  d->force_mispredict = count("FORCE_MISPREDICT");
  if (d->force_mispredict)
    drv_log(d, "rbe: FORCE MISPREDICT every %d remote row (validation only)\n", int(d->force_mispredict));
  d->force_boot_fork = static_cast<uint32_t>(knob_int(d, "FORCE_BOOT_FORK", 0, 0, 1));
  d->force_mod_mismatch = static_cast<uint32_t>(knob_int(d, "FORCE_MOD_MISMATCH", 0, 0, 1));
  const KnobRead forced = read_knob(d, "FORCE_MODSET");
  d->have_force_modset = forced.set && !forced.value.empty();
  if (d->have_force_modset) std::snprintf(d->force_modset, sizeof d->force_modset, "%s", forced.value.c_str());
  d->allow_boot_fork = static_cast<uint32_t>(knob_int(d, "ALLOW_BOOT_FORK", 0, 0, 1));
  std::snprintf(d->allow_boot_name, sizeof d->allow_boot_name, "%s", read_knob(d, "ALLOW_BOOT_FORK").name.c_str());
  d->allow_mod_mismatch = static_cast<uint32_t>(knob_int(d, "ALLOW_MOD_MISMATCH", 0, 0, 1));
  std::snprintf(d->allow_mod_name, sizeof d->allow_mod_name, "%s", read_knob(d, "ALLOW_MOD_MISMATCH").name.c_str());
  d->tip_runway = static_cast<uint32_t>(knob_int(d, "TIP_RUNWAY", 12, 0, 32));
  // With the incremental shape this stays false whatever the knob says, and sched_episode then
  // reports the verifying stage as a running episode.
  d->tip_plays_on =
      knob_int(d, "TIP_PLAYS_ON", 1, 0, 1) != 0 && d->cfg.replay_shape == RNET_RB_REPLAY_INLINE;
}

// ---- What the core and the scheduler call ----

bool core_save(void *u, uint32_t tick) {
  auto *d = static_cast<RNetRbDriver *>(u);
  return d->host.snap_save(d->host.user, tick) != 0;
}
bool core_load(void *u, uint32_t tick) {
  auto *d = static_cast<RNetRbDriver *>(u);
  return d->host.snap_load(d->host.user, tick) != 0;
}
uint32_t core_digest(void *u, uint32_t part) {
  auto *d = static_cast<RNetRbDriver *>(u);
  // Part 0 is the master digest. Parts 1 to 3 index the host's array directly, and a higher part
  // is turned away before it could read past the four entries.
  if (part == 0) return d->host.digest_master(d->host.user);
  if (part > 3) return 0;
  uint32_t out[4] = {};
  d->host.digest_parts(d->host.user, out);
  return out[part];
}
// A tick is confirmed only when each expected seat confirms it. With no expected seat the answer
// is false, so a driver without peers confirms nothing.
bool core_confirm(void *u, uint32_t tick) {
  auto *d = static_cast<RNetRbDriver *>(u);
  const uint8_t e = drv_expected(d);
  if (!e) return false;
  for (int s = 0; s < 8; s++)
    if ((e & (1u << s)) && !rnet_hc_confirm_through(&d->hc[s], tick)) return false;
  return true;
}

uint32_t sched_now(void *u) { return drv_now(static_cast<RNetRbDriver *>(u)); }
uint32_t sched_rtt(void *u) { return static_cast<RNetRbDriver *>(u)->rtt_estimate; }
bool sched_episode(void *u) {
  const auto *d = static_cast<RNetRbDriver *>(u);
  const uint32_t st = d->stage;
  // While the digests are checked in the background the tip runs as usual.
  return st == kStageSealing || st == kStageReplaying || (st == kStageVerifying && !d->tip_plays_on);
}
bool sched_tip(void *u) { return static_cast<RNetRbDriver *>(u)->stage == kStageTipHold; }
bool sched_lockstep(void *u) { return drv_lockstep_no_invent(static_cast<RNetRbDriver *>(u)); }
const char *sched_lockstep_tag(void *u) {
  auto *d = static_cast<RNetRbDriver *>(u);
  // A hold or an end is named before the pin. Of the causes in drv_lockstep_no_invent only the
  // cooldown is then left.
  if (d->hold_set) return "session_hold";
  if (d->lockstep_pinned) return "lockstep_pinned";
  return "desync_cooldown";
}
bool sched_gate(void *u, uint32_t sim, uint32_t wire, const char **tag) {
  return drv_pre_admit_hold(static_cast<RNetRbDriver *>(u), sim, wire, tag);
}
uint32_t sched_episodes(void *u) { return static_cast<RNetRbDriver *>(u)->episodes; }
uint64_t sched_replay(void *u) { return static_cast<RNetRbDriver *>(u)->resim_ticks; }

// Start, shutdown and destroy all come through here, so it must cope with a run that is already
// closed: in_resim, core and started are reset to keep a second pass from ending anything twice.
// The scheduler context is selected before the null bind so that the unbinding reaches this
// driver's own context.
void clear_run(RNetRbDriver *d) {
  if (d->in_resim && d->host.resim_end) d->host.resim_end(d->host.user);
  rnet_rb_destroy(d->core);
  d->core = nullptr;
  if (d->started) {
    rnet_sched_use(d->sched);
    rnet_sched_bind(nullptr);
  }
  d->started = false;
  d->sim = 0;
  d->stage = kStageIdle;
  d->in_resim = false;
  d->admit_kind = kAdmitNone;
  d->episodes = 0;
  d->desyncs = 0;
  d->resim_ticks = 0;
  d->have_fork = false;
  d->stall = nullptr;
  drv_ep_reset(d);
}

}  // namespace

// Defined in driver_frame.cpp.
bool drv_core_advance(void *u, uint32_t tick);
bool drv_core_input_row(void *u, uint32_t seat, uint32_t tick, RNetRbInputRow *out);

extern "C" {

RNetRbDriver *rnet_rb_driver_create(void) {
  auto *d = static_cast<RNetRbDriver *>(std::calloc(1, sizeof(RNetRbDriver)));
  if (!d) return nullptr;
  // After calloc these read 0, which is a real seat number, so "none" has to be written as -1.
  // Start repeats this after its own wipe.
  d->inject_slot = -1;
  d->missing_seat = -1;
  for (auto &o : d->owed) o.seat = -1;
  // The context is made once and survives restarts; only destroy releases it.
  d->sched = rnet_sched_context_create();
  if (!d->sched) {
    std::free(d);
    return nullptr;
  }
  return d;
}

void rnet_rb_driver_set_identity(RNetRbDriver *d, uint32_t build, uint32_t content) {
  if (!d) return;
  d->id_build = build;
  d->id_content = content;
}

void rnet_rb_driver_set_modset(RNetRbDriver *d, const char *text, RNetRbModsetFn check, RNetRbModsetFn apply) {
  if (!d) return;
  // This flag, not the stored text, tells whether the agreement is on, since a null text and an
  // empty one are stored alike.
  d->have_modset = text != nullptr;
  std::snprintf(d->modset, sizeof d->modset, "%s", text ? text : "");
  d->ms_check = check;
  d->ms_apply = apply;
}

int rnet_rb_driver_start(RNetRbDriver *d, const RNetRbConfig *cfg, const RNetRbHost *host) {
  if (!d) return 0;
  // The old run is closed while its host table and core are still in place; the wipe below would
  // lose both.
  clear_run(d);
  // Keep what was set before start; zero everything else.
  const uint32_t build = d->id_build, content = d->id_content;
  const bool have_modset = d->have_modset;
  // A copy is needed because the memset also clears the array the text lives in.
  std::string modset(d->modset);
  const RNetRbModsetFn check = d->ms_check, apply = d->ms_apply;
  RNetSchedContext *sched = d->sched;
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  d->sched = sched;
  d->id_build = build;
  d->id_content = content;
  d->have_modset = have_modset;
  std::snprintf(d->modset, sizeof d->modset, "%s", modset.c_str());
  d->ms_check = check;
  d->ms_apply = apply;
  d->inject_slot = -1;
  d->missing_seat = -1;
  for (auto &o : d->owed) o.seat = -1;

  if (!cfg || !host) {
    std::fprintf(stderr, "rnet_rb: driver start with no %s — refused\n", cfg ? "host" : "config");
    return 0;
  }
  d->cfg = *cfg;
  d->host = *host;
  struct Required {
    bool present;
    const char *name;
  } const required[] = {
      {host->snap_save != nullptr, "snap_save"},
      {host->snap_load != nullptr, "snap_load"},
      {host->snap_has != nullptr, "snap_has"},
      {host->snap_oldest != nullptr, "snap_oldest"},
      {host->snap_drop_after != nullptr, "snap_drop_after"},
      {host->publish != nullptr, "publish"},
      {cfg->replay_shape != RNET_RB_REPLAY_INLINE || host->run_tick != nullptr,
       "run_tick (required by RNET_RB_REPLAY_INLINE)"},
      {host->resim_begin != nullptr, "resim_begin"},
      {host->resim_end != nullptr, "resim_end"},
      {host->digest_master != nullptr, "digest_master"},
      {host->digest_parts != nullptr, "digest_parts"},
      {host->decode_sample != nullptr, "decode_sample"},
      {host->neutral_row != nullptr, "neutral_row"},
      {host->request_return_to_lobby != nullptr, "request_return_to_lobby"},
      {host->now_ms != nullptr, "now_ms"},
  };
  // The first missing callback refuses the start before a core exists. run_tick counts only for
  // the inline shape; log, sanitize, admit_sample and boot_digest_noted are not in the table and
  // do not hold up a start.
  for (const auto &r : required) {
    if (r.present) continue;
    drv_log(d, "RB start refused — host callback %s is missing. A driver with a hole in its host would run a rollback "
               "path that cannot work, with no error.\n",
            r.name);
    // Cleared only after the message, which still goes out through the host's own log function.
    d->host = RNetRbHost{};
    return 0;
  }
  // This tests the address of the session slot. The pointer stored there may still be null, which
  // is why the set_rb_peer_slot call further down checks drv_session again.
  if (!cfg->session) {
    drv_log(d, "RB start with no session binding — cfg.session is NULL, so there is no wire to run an episode over.\n");
    return 0;
  }
  read_knobs(d);

  const uint32_t n = drv_seat_count(d);
  RNetRbCoreParams params{};
  params.local_seat = drv_local_seat(d);
  // A negative delay becomes 0 before the cast, where -1 would turn into 4294967295.
  params.input_delay = cfg->input_delay ? static_cast<uint32_t>(std::max(*cfg->input_delay, 0)) : 2;
  params.seal_window = 0;
  params.seat_count = n;
  params.tip_runway = d->tip_runway;
  params.tip_seal_slack = 0;
  // Never below 16: a runway of 12 gives 16, one of 32 gives 32.
  params.light_tip_max_depth = std::max<uint32_t>(16, d->tip_runway);
  params.seat_mask = cfg->seat_mask;
  RNetRbCoreOps ops{};
  // The core passes this pointer back to each callback, so the driver has to outlive the core;
  // clear_run destroys the core before the driver is freed.
  ops.user = d;
  ops.save_state = core_save;
  ops.load_state = core_load;
  ops.advance = drv_core_advance;
  ops.state_digest = core_digest;
  ops.confirm_through = core_confirm;
  ops.input_row = drv_core_input_row;
  d->core = rnet_rb_create(&params, &ops);
  if (!d->core) {
    drv_log(d, "RB start refused — rollback session rejected slot=%u slots=%u\n", drv_local_seat(d), n);
    return 0;
  }

  rnet_ih_reset(&d->hist, n);
  for (auto &hc : d->hc) {
    rnet_hc_set_peer_mask(&hc, 0);
    rnet_hc_reset(&hc);
  }
  for (uint32_t s = 0; s < n; s++) {
    RNetRbInputRow row{};
    host->neutral_row(host->user, static_cast<int>(s), &row);
    // Set after the callback, so the history starts with a present, uninvented row at tick 0
    // whatever the host wrote into these fields.
    row.tick = 0;
    row.present = 1;
    row.invented = 0;
    rnet_ih_set_neutral(&d->hist, s, &row);
    rnet_ih_put(&d->hist, s, &row);
    d->rows[s] = row;
  }

  d->sched_enabled = 1;
  rnet_sched_use(d->sched);
  // The binding carries addresses inside the driver and the configuration's own pointers. What
  // they point to must stay valid until clear_run binds null.
  RNetSchedBinding b{};
  b.session = cfg->session;
  b.delay = const_cast<int32_t *>(cfg->input_delay);
  b.prediction = &d->prediction;
  b.local_seat = reinterpret_cast<int32_t *>(const_cast<uint32_t *>(cfg->local_seat));
  b.sched_flag = cfg->sched_flag;
  b.enabled = &d->sched_enabled;
  b.user = d;
  b.now = sched_now;
  b.round_trip = sched_rtt;
  b.episode_active = sched_episode;
  b.tip_holding = sched_tip;
  b.lockstep = sched_lockstep;
  b.lockstep_tag = sched_lockstep_tag;
  b.desync_hold = sched_lockstep;
  b.pre_admit_hold = sched_gate;
  b.episode_count = sched_episodes;
  b.replay_ticks = sched_replay;
  rnet_sched_bind(&b);
  rnet_sched_allow_predicting_at_once(d->tip_plays_on ? 1 : 0);

  const uint8_t e = drv_expected(d);
  // A fixed peer seat is named only when exactly one remote seat is expected; otherwise the
  // session gets -1.
  if (drv_ops().set_rb_peer_slot && drv_session(d))
    drv_ops().set_rb_peer_slot(drv_session(d), e && !(e & (e - 1)) ? drv_lowest_seat(e) : -1);

  d->stage = kStageIdle;
  d->started = true;
  d->sim = 0;
  d->stall = nullptr;
  // The reach is interval times depth: a snapshot every 2 ticks with a depth of 64 covers 128
  // ticks.
  drv_log(d, "ROLLBACK start slot=%d slots=%d D=%d P=%d snap_interval=%u snap_depth=%u (reach %u ticks) tip_runway=%u\n",
          int(drv_local_seat(d)), int(n), drv_delay(d), d->prediction, d->snap_interval, cfg->snap_depth,
          d->snap_interval * cfg->snap_depth, d->tip_runway);
  if (cfg->replay_shape == RNET_RB_REPLAY_INCREMENTAL)
    drv_log(d, "RB replay shape: incremental (one replayed tick per host iteration)\n");
  return 1;
}

void rnet_rb_driver_shutdown(RNetRbDriver *d) {
  if (!d) return;
  clear_run(d);
}

void rnet_rb_driver_destroy(RNetRbDriver *d) {
  if (!d) return;
  // Must come before the context is destroyed, because clear_run still selects it to unbind.
  clear_run(d);
  rnet_sched_context_destroy(d->sched);
  std::free(d);
}

namespace {

// A later call replaces the earlier hold or end. Resetting hold_logged keeps drv_cooldown_clock on
// plain sim until the new tick is reached and noted.
void set_hold(RNetRbDriver *d, uint32_t tick, bool predicts) {
  if (!d) return;
  d->hold_set = true;
  d->hold_predicts = predicts;
  d->hold_tick = tick;
  d->hold_logged = false;
  drv_log(d, "RB %s set at %u (sim %u)\n", predicts ? "end" : "hold", tick, d->sim);
}

}  // namespace

void rnet_rb_driver_set_hold(RNetRbDriver *d, uint32_t tick) { set_hold(d, tick, false); }
void rnet_rb_driver_set_end(RNetRbDriver *d, uint32_t tick) { set_hold(d, tick, true); }

void rnet_rb_driver_clear_hold(RNetRbDriver *d) {
  if (!d || !d->hold_set) return;
  d->hold_set = false;
  drv_log(d, "RB hold released at %u\n", d->sim);
}

namespace {

// The first remote row still a guess among those the late-input scan looks
// at (past the resolved mark, within the last 128 ticks): its seat and tick,
// or false when there is none. A guess at or below the mark stays marked as
// one when its row comes after the mark passed it, but the peers' digests
// already agreed past it: the state it left is the owner's.
bool first_guess_left(const RNetRbDriver *d, int *seat, uint32_t *tick) {
  const uint8_t e = drv_expected(d);
  const uint32_t r = rnet_rb_resolved_through(d->core);
  // Starts after the resolved mark, but at most 128 ticks back. At sim 500 a mark of 450 starts
  // the scan at 451, a mark of 300 at 372. The test for sim up to 128 keeps the unsigned
  // subtraction from wrapping.
  const uint32_t from = d->sim <= 128 || d->sim - 128 < r + 1 ? r + 1 : d->sim - 128;
  // Seats form the outer loop, so the result is the earliest guess of the lowest seat that has
  // one, not always the oldest guess of all.
  for (int s = 0; s < 8; s++) {
    if (!(e & (1u << s))) continue;
    for (uint32_t t = from; t < d->sim; t++) {
      RNetRbInputRow r{};
      if (rnet_ih_get(&d->hist, static_cast<uint32_t>(s), t, &r) && r.invented) {
        *seat = s;
        *tick = t;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int rnet_rb_driver_hold_settled(const RNetRbDriver *d) {
  // Being settled takes three things in turn: the tick is reached with no episode running, no
  // correction is owed, and no guess is left in the scan window.
  if (!d || !d->started || !d->hold_set || d->sim < d->hold_tick || d->stage != kStageIdle) return 0;
  int seat;
  uint32_t tick;
  // A wrong guess whose owner's row came is no guess any more, but its
  // correction is owed until an episode commits it.
  if (drv_owed_first(d, &seat) != 0xFFFFFFFFu) return 0;
  return first_guess_left(d, &seat, &tick) ? 0 : 1;
}

void rnet_rb_driver_describe_hold(const RNetRbDriver *d, char *out, size_t size) {
  if (!out || size == 0) return;
  if (!d || !d->started || !d->hold_set) {
    std::snprintf(out, size, "no hold");
    return;
  }
  int seat = -1;
  uint32_t tick = 0;
  const bool guess = first_guess_left(d, &seat, &tick);
  const int n = std::snprintf(out, size, "sim %u of %u, stage %s, resolved through %u", d->sim, d->hold_tick,
                              drv_stage_name(d->stage), d->core ? rnet_rb_resolved_through(d->core) : 0u);
  int owed_seat = -1;
  const uint32_t owed = drv_owed_first(d, &owed_seat);
  // snprintf returns the length the text would have had, so n may exceed the buffer. The
  // comparison keeps the pointer and the remaining size valid. An owed correction is reported
  // ahead of a guess.
  if (owed != 0xFFFFFFFFu && n > 0 && size_t(n) < size)
    std::snprintf(out + n, size - size_t(n), ", seat %d's row %u owes a correction", owed_seat, owed);
  else if (guess && n > 0 && size_t(n) < size)
    std::snprintf(out + n, size - size_t(n), ", seat %d's row %u still a guess", seat, tick);
}

void rnet_rb_driver_request_quiesce(RNetRbDriver *d) {
  // Only a drain that has not begun can be started, so repeated requests leave a running or
  // finished one alone.
  if (!d || !d->started || d->drain_state != 0) return;
  drv_begin_drain(d, "host request");
}

int rnet_rb_driver_quiesce_state(const RNetRbDriver *d) { return d ? d->drain_state : 0; }

uint32_t rnet_rb_driver_sim_tick(const RNetRbDriver *d) { return d ? d->sim : 0; }
uint32_t rnet_rb_driver_episode_count(const RNetRbDriver *d) { return d ? d->episodes : 0; }
uint32_t rnet_rb_driver_invent_count(const RNetRbDriver *d) { return d ? d->hist.invented_count : 0; }
uint32_t rnet_rb_driver_promote_count(const RNetRbDriver *d) { return d ? d->hist.promoted_count : 0; }
uint64_t rnet_rb_driver_resim_ticks(const RNetRbDriver *d) { return d ? d->resim_ticks : 0; }
uint32_t rnet_rb_driver_desync_count(const RNetRbDriver *d) { return d ? d->desyncs : 0; }
uint32_t rnet_rb_driver_rtt_estimate_ms(const RNetRbDriver *d) { return d ? d->rtt_estimate : 0; }
uint32_t rnet_rb_driver_confirmed_through(const RNetRbDriver *d) {
  return d && d->core ? rnet_rb_resolved_through(d->core) : 0;
}
uint32_t rnet_rb_driver_confirmed_remaining(const RNetRbDriver *d) {
  if (!d) return 0;
  // Without a core nothing is resolved and the whole run counts as remaining. Otherwise sim 100
  // with 90 resolved gives 10, and a mark at or past sim gives 0 instead of wrapping.
  if (!d->core) return d->sim;
  const uint32_t r = rnet_rb_resolved_through(d->core);
  return d->sim > r ? d->sim - r : 0;
}
int rnet_rb_driver_episode_active(const RNetRbDriver *d) { return d && d->stage != kStageIdle ? 1 : 0; }
int rnet_rb_driver_in_resim(const RNetRbDriver *d) { return d && d->in_resim ? 1 : 0; }
const char *rnet_rb_driver_stall_tag(const RNetRbDriver *d) { return d ? d->stall : nullptr; }
const char *rnet_rb_driver_refusal(const RNetRbDriver *d) { return d ? d->refusal : nullptr; }

int rnet_rb_driver_last_fork(const RNetRbDriver *d, uint32_t *tick, const char **kind) {
  if (!d || !d->have_fork) return 0;
  // The outputs are written only when a fork is known, and either pointer may be null.
  if (tick) *tick = d->fork_tick;
  if (kind) *kind = d->fork_kind ? d->fork_kind : "?";
  return 1;
}

int rnet_rb_driver_fork_digests(const RNetRbDriver *d, uint32_t *local, uint32_t *peer) {
  if (!d || !d->have_fork) return 0;
  if (local) *local = d->fork_local;
  if (peer) *peer = d->fork_peer;
  return 1;
}

void rnet_rb_driver_debug_state(const RNetRbDriver *d, char *buf, uint32_t size) {
  if (!buf || size == 0) return;
  if (!d) {
    std::snprintf(buf, size, "no driver");
    return;
  }
  const uint8_t e = drv_expected(d);
  int n = std::snprintf(buf, size,
                        "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x posts=%x commits=%x "
                        "expect=%x deferred=%d",
                        drv_stage_name(d->stage), rnet_rb_get_epoch_id(d->core), rnet_rb_get_load_tick(d->core),
                        rnet_rb_get_target_tick(d->core), d->sim, d->started ? drv_now(d) - d->stage_start : 0,
                        rnet_rb_all_peer_seal_rows_complete(d->core) ? 1 : 0, d->ep.answered, d->ep.post_mask, d->ep.commits, e, d->follow_pending ? 1 : 0);
  // Appends one entry per expected seat and stops once the buffer is full, since n grows by the
  // untruncated length.
  for (int s = 0; s < 8 && n >= 0 && static_cast<uint32_t>(n) < size; s++) {
    if (!(e & (1u << s))) continue;
    const uint32_t r = rnet_hc_resolved_through(&d->hc[s]);
    // The next tick to agree on, or 0 while the chain holds nothing valid. The two digits after
    // the colon tell whether the own and the peer's digest for it are here: "hc1=40:10" means
    // resolved through 40, with the peer's digest for 41 still awaited.
    const uint32_t next = d->hc[s].valid ? r + 1 : 0;
    const int m = std::snprintf(buf + n, size - n, " hc%d=%u:%d%d", s, r,
                                rnet_hc_local_digest(&d->hc[s], next, nullptr) ? 1 : 0,
                                rnet_hc_peer_digest(&d->hc[s], next, nullptr) ? 1 : 0);
    if (m < 0) break;
    n += m;
  }
}

int rnet_rb_driver_owed_correction(const RNetRbDriver *d, uint32_t tick, int *seat) {
  if (!d) return 0;
  const auto &o = d->owed[tick % kOwedSlots];
  // Ticks that lie kOwedSlots apart share a slot, so the stored tick must match as well; a
  // negative seat marks an empty slot.
  if (o.seat < 0 || o.tick != tick) return 0;
  if (seat) *seat = o.seat;
  return 1;
}

int rnet_rb_driver_knobs(const RNetRbDriver *d, RNetRbKnobs *out) {
  if (!d || !out || !d->started) return 0;
  out->prediction = d->prediction;
  out->snap_interval = d->snap_interval;
  out->episode_timeout_ms = d->episode_timeout;
  out->lockstep_ticks = d->lockstep_ticks;
  out->lockstep_pinned = d->lockstep_pinned ? 1 : 0;
  // This and force_modset point into the driver, so they hold only until the next start or
  // destroy.
  out->lockstep_reason = d->lockstep_reason;
  out->force_fork = d->force_fork;
  out->force_mispredict = d->force_mispredict;
  out->force_boot_fork = d->force_boot_fork;
  out->force_mod_mismatch = d->force_mod_mismatch;
  out->force_modset = d->have_force_modset ? d->force_modset : nullptr;
  out->allow_boot_fork = d->allow_boot_fork;
  out->allow_mod_mismatch = d->allow_mod_mismatch;
  out->tip_runway = d->tip_runway;
  return 1;
}

}  // extern "C"
