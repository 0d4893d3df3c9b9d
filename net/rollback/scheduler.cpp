/*
 * Decides tick by tick whether the game may run on. The pre-admit call can hold a tick for a gate
 * or for pacing, and a missing remote input is then either waited for (1) or allowed to be
 * invented (0). Arrivals, mispredicts and episode boundaries are reported back and feed the pacing
 * debt, the delay proposals and the cushion rebuild. The code works on two live records, one
 * cleared by a bind and one that a bind keeps, and both are swapped when another context is
 * selected. Many of the stored times use 0 for unset, which is why a clock reading of 0 is stored
 * there as 1.
 */
#include "net/rollback/scheduler.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/rollback/rb_log.h"
#include "runtime/base/env_switch.h"

namespace {

constexpr int kSeats = 8;

// ---- Settings: read once per process at first use ----

struct Settings {
  bool loaded = false;
  bool zero_delay = false;
  bool timesync = true;
  bool auto_delay = true;
  bool adapt_delay = true;
  bool gap1_invent = true;
  bool gap1_flat = false;  // RBE_RB_GAP1_GRACE_MS set
  int gap1_cap = 0;
  int invent_floor = 8;
  bool predict_at_once = true;  // RBE_RB_PREDICT_AT_ONCE (see scheduler.h)
  bool cross_os = false;
};

// An integer switch; unset, empty or unreadable takes the default.
int read_int(const char *name, int fallback, bool *present = nullptr) {
  EnvSwitch sw(name);
  const char *v = sw.value();
  if (present) *present = false;
  if (!v || !*v) return fallback;
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Only a value without any leading number falls back; "12ms" still reads as 12.
  if (end == v) return fallback;
  // Set only once a number was read, so an unreadable value counts as absent and does not switch
  // on a mode that depends on the switch being there.
  if (present) *present = true;
  return static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
}

// Once-per-process settings and announcements.
struct Process {
  // Not part of a context: all drivers share the settings, and each announcement is logged once
  // for the process.
  Settings settings;
  bool said_mode = false, said_gap1 = false, said_gap1_split = false, said_grace_floor = false,
       said_auto = false;
};

// What a bind keeps (per scheduler context).
struct Kept {
  // Invention grace per seat, and what it shares.
  struct Grace {
    // One wait of one seat for one wire tick. It begins at the tick's first miss and is replaced
    // when the seat misses another tick.
    bool waiting = false;
    uint32_t wire = 0;
    uint32_t start = 0;
    bool expired = false;
    bool logged = false;
  } grace[kSeats];
  // Average milliseconds between the first misses of neighbouring wire ticks, used as the tick
  // length when a grace is budgeted.
  uint32_t grace_tick_ema = 0;
  uint32_t grace_expire_streak = 0;
  uint32_t grace_off_until = 0;
  // First miss of the current wire.
  bool have_first_miss = false;
  uint32_t first_miss_wire = 0;
  uint32_t first_miss_ms = 0;
  // Auto-delay evaluation.
  uint32_t auto_last_eval = 0;
  uint32_t auto_last_change = 0;
  bool auto_ever_changed = false;
  // The target the last evaluation settled on. After the first change ever, a new one must be
  // backed by two evaluations.
  int auto_remembered = -1;  // none
  uint32_t auto_streak = 0;
};

// Running totals. The periodic lines keep a copy and print the difference, so only a fresh state
// may set these back to 0.
struct Counters {
  uint32_t inv_gap1 = 0, inv_gap2 = 0, inv_gap3 = 0;
  uint32_t gap1_graces = 0, gap1_case_a = 0, gap1_case_b = 0;
  uint32_t inv_tip_stale = 0, inv_runway_empty = 0, inv_gap1_path = 0;
  uint32_t cushion_waits = 0, pcap_stalls = 0, pcap_enters = 0;
  uint32_t misses = 0;  // for the scorecard
  uint32_t debt_added = 0;
};

struct Lead {
  int64_t sum = 0;
  uint32_t n = 0;
  // The extremes make the first sample set both ends; with n at 0 they are meaningless, so the log
  // lines test n before printing them.
  int32_t min = INT_MAX, max = INT_MIN;
  void add(int32_t v) {
    sum += v;
    n++;
    min = std::min(min, v);
    max = std::max(max, v);
  }
};

// Everything a bind and a session reset clear.
struct State {
  RNetSchedBinding b{};
  bool at_once_allowed = false;  // rnet_sched_allow_predicting_at_once
  uint32_t link_rtt = 0;          // the session's measure of the link, from the stats
  // Remote-tip tracking.
  bool tracking = false;
  uint32_t last_tip = 0, tip_changed_ms = 0, tip_ema = 0;
  // Time sync.
  uint32_t tick_ema = 0, last_wire = 0, last_wire_ms = 0;
  // The debt is the milliseconds of waiting still owed, and pace_deadline ends the slice being
  // paid now.
  uint32_t debt = 0, pace_deadline = 0;
  bool pace_logged = false;
  // pegged counts mispredicts in a row that found the debt already at its cap.
  uint32_t pegged = 0, ts_off_until = 0, ahead_streak = 0;
  uint32_t mispredicts = 0, mispredict_age_sum = 0, mispredict_age_max = 0;
  uint32_t notes_applied = 0, suppressed_rb = 0, suppressed_off = 0;
  // Cushion.
  bool rebuild = false;
  uint32_t rebuild_start = 0, absurd_deadline = 0, cushion_line_ms = 0;
  // Auto-delay window.
  uint32_t win_ticks = 0, win_misses = 0;
  int64_t win_lead_sum = 0;
  int32_t win_lead_min = INT_MAX;
  bool win_sampled = false;
  uint32_t win_last_sim = 0;
  // A miss counted in the window whose outcome is still open. An arrival turns it into a lateness
  // sample, and an invention takes the miss back.
  bool miss_pending = false;
  uint32_t miss_pending_ms = 0;
  bool miss_window_counted = false;
  bool have_miss_wire = false;
  uint32_t miss_wire = 0;
  uint32_t late_n = 0, late_sum = 0, late_max = 0;
  // Estimated transit in sixteenths of a tick, so 24 stands for one and a half ticks.
  int32_t transit16 = 0;
  bool have_transit = false;
  // Gap-1 grace.
  uint32_t gap1_shrink_until = 0, gap1_expire_streak = 0;
  // The same wire tick is asked about again while it is held; remembering it makes each tick count
  // once.
  bool have_gap1_wire = false, have_cushion_wire = false;
  uint32_t gap1_wire = 0, cushion_wire = 0;
  // Prediction cap.
  bool frozen = false;
  uint32_t adapt_start = 0, adapt_count = 0, last_pcap_hold = 0, last_bump = 0;
  // Diagnostics.
  Counters c;
  Lead phase_lead, score_lead;
  bool score_sampled = false;
  uint32_t score_last_sim = 0;
  char stall[kSchedStallTagMax + 1] = {};
  bool boot_logged = false;
  uint32_t invent_log_ms = 0, invent_burst = 0;
  uint32_t runway_line_ms = 0, stats_line_ms = 0, cross_line_ms = 0;
  uint32_t score_start = 0, score_episodes = 0;
  uint64_t score_replay = 0;
  Counters score_base, cross_base;
  uint32_t hole_line_ms = 0, hole_need = 0, hole_tip = 0;
  bool hole_logged = false;
};

// The live records, which the functions here read and write directly. The copy inside a selected
// context is out of date until rnet_sched_use stores these back into it.
Process s_proc;
State s;
Kept s_kept;

}  // namespace

// The scheduler state of one driver while another is selected.
struct RNetSchedContext {
  State state;
  Kept kept;
};

namespace {

RNetSchedContext s_default;             // the process's own, while no context is selected
RNetSchedContext *s_current = nullptr;  // the selected one (null: the process's own)

// ---- Binding reads ----

uint32_t now() { return s.b.now ? s.b.now(s.b.user) : 0; }
// The round trip: the link's own, measured on the input stream from the
// first tick on (the least time from a tick's first send to its
// acknowledgement), else the binding's (the correction exchanges', which
// come only with corrections).
uint32_t rtt_raw() {
  // A reading below 4 ms counts as no measurement, here and in rtt_measured.
  if (s.link_rtt >= 4) return s.link_rtt;
  return s.b.round_trip ? s.b.round_trip(s.b.user) : 0;
}
bool rtt_measured() { return rtt_raw() >= 4; }
int32_t D() { return s.b.delay ? *s.b.delay : 0; }
int32_t P_bound() { return s.b.prediction ? *s.b.prediction : 0; }
bool episode_active() { return s.b.episode_active && s.b.episode_active(s.b.user); }
bool tip_holding() { return s.b.tip_holding && s.b.tip_holding(s.b.user); }
bool lockstep() { return s.b.lockstep && s.b.lockstep(s.b.user); }
bool media_hold() { return s.b.media_hold && s.b.media_hold(s.b.user); }
bool desync_hold() { return s.b.desync_hold && s.b.desync_hold(s.b.user); }
void *session() { return s.b.session ? *s.b.session : nullptr; }
int local_seat() { return s.b.local_seat ? *s.b.local_seat : -1; }
const RNetRbSessionOps &ops() { return *rnet_rb_session_ops(); }

// The round trip the waits use: the measured one when it is trustworthy and
// above the synthetic one derived from the delay.
uint32_t rtt() {
  const int32_t d = D();
  const uint32_t synth = d > 0 ? static_cast<uint32_t>(std::clamp(d * 17 / 4, 8, 24)) : 17;
  const uint32_t raw = rtt_raw();
  return raw >= 4 && raw > synth ? raw : synth;
}

// The unsigned difference stays right when the millisecond clock wraps. A time of 0 means it never
// happened, so the answer is false.
bool since(uint32_t then, uint32_t ms) { return then != 0 && now() - then < ms; }

// ---- Settings ----

const Settings &settings() {
  Settings &st = s_proc.settings;
  if (st.loaded) return st;
  st.loaded = true;
  st.zero_delay = read_int("RBE_RB_ZERO_DELAY", 0) != 0;
  st.timesync = read_int("RBE_RB_TIMESYNC", 1) != 0;
  st.auto_delay = read_int("RBE_RB_AUTO_DELAY", 1) != 0;
  st.adapt_delay = read_int("RBE_RB_ADAPT_DELAY", 1) != 0;
  st.gap1_invent = read_int("RBE_RB_GAP1_INVENT", 1) != 0;
  // Whether the switch is there matters as well as its value: an explicit 0 selects the flat mode
  // and invents a gap of one at once, while an absent switch leaves the adaptive mode on.
  st.gap1_cap = std::clamp(read_int("RBE_RB_GAP1_GRACE_MS", 0, &st.gap1_flat), 0, 40);
  st.invent_floor = std::clamp(read_int("RBE_RB_INVENT_GRACE_MS", 8), 0, 200);
  st.predict_at_once = read_int("RBE_RB_PREDICT_AT_ONCE", 1) != 0;
  EnvSwitch diag_switch("RBE_CROSS_OS_PACING_DIAG");
  const char *diag = diag_switch.value();
  st.cross_os = diag && std::strcmp(diag, "1") == 0;
  return st;
}

bool real_delay() {
  const bool zero = settings().zero_delay;
  if (!s_proc.said_mode) {
    s_proc.said_mode = true;
    if (zero)
      rnet_rb_log("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no "
                  "cushion, permanent pred_depth 1)\n");
    else
      rnet_rb_log("rbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is a "
                  "real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
  }
  return !zero;
}

// A rollback peer whose delay is shorter than the link's one-way transit
// (half the measured round trip) gets every remote input late by the
// difference: a grace cannot be long enough, and only costs the frame. So
// does one whose delay covers the transit by less than a frame: the remote
// seat samples on its own frame, which falls anywhere within a frame of this
// one's, and an input comes late as often as not. It predicts such an input
// at once, up to the prediction depth.
bool may_predict_at_once() { return s.at_once_allowed && settings().predict_at_once; }

// The length of a tick for weighing the delay against the transit: the
// measured one, but never longer than a frame of the console's 60 Hz. Ticks
// held back by waits measure longer; counting those would let a few waits
// turn predicting off, and the graces and pacing that follow slow the
// match further.
uint32_t frame_tick() { return s.tick_ema ? std::min<uint32_t>(s.tick_ema, 17) : 17; }

bool predicting_at_once() {
  if (!may_predict_at_once() || !real_delay() || !s.b.enabled || !*s.b.enabled ||
      !rtt_measured())
    return false;
  const uint32_t tick = frame_tick();
  // At a round trip of 120 ms and a 17 ms tick the limit is 60 + 17 = 77 ms. A delay of 2 covers
  // 34 ms, so the peer predicts; a delay of 5 covers 85 ms, so it waits.
  return static_cast<uint32_t>(std::max(D(), 0)) * tick < rtt_raw() / 2 + tick;
}

// The lead below which this peer runs ahead of the remote seat. While it
// predicts, a lead below 0 is what the link's transit costs a delay shorter
// than it (the remote seat sees the same), and the remote seat's frame phase
// a tick more (it samples on its own frame, up to a frame after this one's,
// beyond the transit rounded up); only a lead below that share, by more than
// a tick, is this peer being ahead. Counting the phase as running ahead
// paced every seat of a hub against the slowest of the others' phases, and
// the whole match with it: eight seats at 57 ticks a second.
int32_t ahead_below() {
  if (!predicting_at_once()) return 0;
  const uint32_t tick = frame_tick();
  const int32_t transit = rtt_measured() ? static_cast<int32_t>((rtt_raw() / 2 + tick - 1) / tick) : 0;
  // With a 120 ms round trip and a 17 ms tick the transit rounds up to 4 ticks. Delay 2 then gives
  // min(0, -2) - 2 = -4, so a lead of -5 is the first that counts as ahead.
  return std::min(0, D() - transit) - 2;
}


bool timesync_active() {
  if (!settings().timesync) return false;
  if (s.ts_off_until != 0) {
    // The signed difference keeps working across a clock wrap. The off period has no timer and
    // ends at the first call made after it.
    if (static_cast<int32_t>(now() - s.ts_off_until) < 0) return false;
    s.ts_off_until = 0;
  }
  return true;
}

int invent_floor() {
  const int floor = settings().invent_floor;
  if (!s_proc.said_grace_floor) {
    s_proc.said_grace_floor = true;
    rnet_rb_log("rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
                "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
                "short cap)\n",
                floor);
  }
  return floor;
}

void set_stall(const char *tag) {
  if (!tag) tag = "";
  std::snprintf(s.stall, sizeof s.stall, "%s", tag);
}

void copy_tag(char *out, const char *tag) {
  // The caller's buffer must hold kSchedStallTagMax + 1 bytes; a longer tag is cut.
  if (out) std::snprintf(out, kSchedStallTagMax + 1, "%s", tag ? tag : "");
}

// ---- Diagnostics ----

double transit_ticks() { return s.have_transit ? s.transit16 / 16.0 : -1.0; }

void cross_os_line(const RNetRbSessionStats *fresh) {
  if (!settings().cross_os) return;
  if (since(s.cross_line_ms, 1000)) return;
  s.cross_line_ms = now() ? now() : 1;
  RNetRbSessionStats st{};
  // The pre-admit call passes the stats it has. After an admit there are none, so they are fetched
  // from the session, or stay 0 without one.
  if (fresh) {
    st = *fresh;
  } else if (session() && ops().get_stats) {
    ops().get_stats(session(), &st);
  }
  const uint32_t tip_age = s.tracking ? now() - s.tip_changed_ms : 0;
  const Counters &c = s.c, &b = s.cross_base;
  rnet_rb_log("rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
              "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
              "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
              "linux", local_seat(), st.sim_tick, st.remote_tip, st.remote_lead, D(), P_bound(), s.tip_ema, tip_age,
              s.debt, c.debt_added - b.debt_added, c.inv_gap1 - b.inv_gap1, c.inv_gap2 - b.inv_gap2,
              c.inv_gap3 - b.inv_gap3, c.gap1_graces - b.gap1_graces, c.inv_tip_stale - b.inv_tip_stale,
              c.inv_runway_empty - b.inv_runway_empty, c.cushion_waits - b.cushion_waits, s.stall[0] ? s.stall : "-",
              s.frozen ? 1 : 0, s.rebuild ? 1 : 0);
  s.cross_base = s.c;
}

void admit_stats_line() {
  // Stalls call this on every poll, so the limit to one line in 5 seconds sits here and not at the
  // callers.
  if (since(s.stats_line_ms, 5000)) return;
  s.stats_line_ms = now() ? now() : 1;
  const Counters &c = s.c;
  rnet_rb_log("rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u "
              "tip_ema=%u invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u "
              "pcap_stalls=%u pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u "
              "suppressed_rb=%u suppressed_off=%u debt_ms=%u debt_added=%u\n",
              c.inv_gap1, c.inv_gap2, c.inv_gap3, c.gap1_graces, c.gap1_case_a, c.gap1_case_b, s.tip_ema,
              c.inv_runway_empty, c.inv_tip_stale, c.inv_gap1_path, c.cushion_waits, c.pcap_stalls, c.pcap_enters,
              s.frozen ? 1 : 0, D(), P_bound(), s.rebuild ? 1 : 0, s.mispredicts, s.notes_applied, s.suppressed_rb,
              s.suppressed_off, s.debt, c.debt_added);
}

void periodic_lines(uint32_t sim, uint32_t wire, const RNetRbSessionStats *st) {
  const uint32_t t = now();
  if (!since(s.runway_line_ms, 1000)) {
    s.runway_line_ms = t ? t : 1;
    const uint32_t depth = wire > st->remote_tip ? wire - st->remote_tip : 0;
    // The unsigned difference read as signed goes negative once the wire is past the tip: tip 98
    // and wire 100 give -2.
    const int32_t runway = static_cast<int32_t>(st->remote_tip - wire);
    rnet_rb_log("rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
                "cushion=%d rtt=%u rtt_raw=%u\n",
                sim, wire, st->remote_tip, D(), P_bound(), depth, st->remote_lead, runway, s.rebuild ? 1 : 0, rtt(),
                rtt_raw());
    const Lead &l = s.phase_lead;
    rnet_rb_log("rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
                "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
                "suppressed_off=%u D=%d\n",
                local_seat(), sim, st->remote_lead, l.n ? static_cast<int>(l.sum / l.n) : 0, l.n ? l.min : 0,
                l.n ? l.max : 0, s.debt, s.c.debt_added, s.mispredicts,
                s.mispredicts ? s.mispredict_age_sum / s.mispredicts : 0, s.mispredict_age_max, s.notes_applied,
                s.suppressed_rb, s.suppressed_off, D());
    s.phase_lead = Lead{};
  }
  // The first call only takes the baselines, since the scorecard prints growth and needs a period
  // of at least 30 seconds behind it.
  if (s.score_start == 0) {
    s.score_start = t ? t : 1;
    s.score_episodes = s.b.episode_count ? s.b.episode_count(s.b.user) : 0;
    s.score_replay = s.b.replay_ticks ? s.b.replay_ticks(s.b.user) : 0;
    s.score_base = s.c;
    return;
  }
  if (t - s.score_start < 30000) return;
  const uint32_t episodes = s.b.episode_count ? s.b.episode_count(s.b.user) : 0;
  const uint64_t replay = s.b.replay_ticks ? s.b.replay_ticks(s.b.user) : 0;
  const uint32_t ep = episodes - s.score_episodes;
  const double depth_avg = ep ? static_cast<double>(replay - s.score_replay) / ep : 0.0;
  uint32_t slack_n = 0, slack_min = UINT32_MAX, slack_max = 0;
  uint64_t slack_sum = 0;
  if (session() && ops().remote_arrival_age_ms) {
    for (int seat = 0; seat < kSeats; seat++) {
      if (seat == local_seat()) continue;
      const uint32_t age = ops().remote_arrival_age_ms(session(), seat, wire);
      // This value is skipped because it would swamp both the average and the maximum.
      if (age == 0xFFFFFFFFu) continue;
      slack_n++;
      slack_sum += age;
      slack_min = std::min(slack_min, age);
      slack_max = std::max(slack_max, age);
    }
  }
  const Lead &l = s.score_lead;
  rnet_rb_log("rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
              "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
              (t - s.score_start) / 1000.0, ep, depth_avg, s.c.inv_gap1_path - s.score_base.inv_gap1_path,
              s.c.inv_tip_stale - s.score_base.inv_tip_stale, s.c.misses - s.score_base.misses,
              l.n ? static_cast<double>(l.sum) / l.n : 0.0, l.n ? l.min : 0, l.n ? l.max : 0,
              slack_n ? static_cast<double>(slack_sum) / slack_n : 0.0, slack_n ? slack_min : 0, slack_max, slack_n,
              transit_ticks(), D(), s.rebuild ? 1 : 0);
  s.score_start = t ? t : 1;
  s.score_episodes = episodes;
  s.score_replay = replay;
  s.score_base = s.c;
  s.score_lead = Lead{};
}

// ---- Auto and adaptive delay ----

bool may_decrease() {
  // These two limits apply to lowering alone: 30 seconds must pass after the last hold at the
  // prediction cap and after the last delay change. Raising the delay is not held back by them.
  if (since(s.last_pcap_hold, 30000)) return false;
  if (s_kept.auto_ever_changed && since(s_kept.auto_last_change, 30000)) return false;
  return true;
}

void auto_delay() {
  const Settings &st = settings();
  if (!st.auto_delay || !session() || !real_delay()) return;
  if (!s_proc.said_auto) {
    s_proc.said_auto = true;
    rnet_rb_log("rbe: auto delay ON (D provisioned from arrival misses/lateness, host-proposed; "
                "RBE_RB_AUTO_DELAY=0 off)\n");
  }
  const uint32_t t = now();
  if (s_kept.auto_last_eval != 0 && t - s_kept.auto_last_eval < 5000) return;
  s_kept.auto_last_eval = t ? t : 1;
  // The window is copied out and cleared before the checks below, so an evaluation that gives up
  // discards its samples instead of mixing them into the next one.
  const uint32_t ticks = s.win_ticks, misses = s.win_misses;
  const int64_t lead_sum = s.win_lead_sum;
  const int32_t lead_min = s.win_lead_min;
  const uint32_t late_n = s.late_n, late_sum = s.late_sum, late_max = s.late_max;
  s.win_ticks = s.win_misses = 0;
  s.win_lead_sum = 0;
  s.win_lead_min = INT_MAX;
  s.late_n = s.late_sum = s.late_max = 0;
  if (media_hold()) return;
  if (ticks < 120) {
    s_kept.auto_streak = 0;
    return;
  }
  const int32_t d = D();
  const int64_t lead_avg16 = lead_sum * 16 / ticks;
  // Transit is taken as the delay less the average lead less one tick, in sixteenths. Delay 5 with
  // an average lead of 2 gives 80 - 32 - 16 = 32, or two ticks. The clamp keeps it between 0 and
  // 12 ticks.
  const int32_t sample = static_cast<int32_t>(std::clamp<int64_t>(int64_t{d} * 16 - lead_avg16 - 16, 0, 192));
  s.transit16 = s.have_transit ? (7 * s.transit16 + sample) / 8 : sample;
  s.have_transit = true;
  // The check comes this late because the other seats need the transit estimate as well, for their
  // own cushion.
  if (local_seat() != 0) return;  // only the match host proposes

  // In a window of 300 ticks, 7 misses read 23 and can raise the delay, while 6 read 20 and
  // cannot. The rounded figure serves the other direction, where it has to be 0.
  const uint32_t per_mille = misses * 1000 / ticks;
  const uint32_t per_mille_rounded = (misses * 1000 + ticks / 2) / ticks;
  int32_t target = d;
  if (per_mille >= 21 && late_n >= 1) {
    const uint32_t tick = std::max<uint32_t>(s.tick_ema ? s.tick_ema : 17, 1);
    const uint32_t late_avg = late_sum / late_n;
    // The average lateness rounded up to whole ticks: 20 ms at a 17 ms tick gives 2.
    const int32_t tt = static_cast<int32_t>((late_avg + tick - 1) / tick);
    const int32_t a = std::min(tt, 2);
    const int32_t b = 1 - lead_min;
    // The first choice covers the lateness by at most 2 ticks; if that would not lift the lowest
    // lead to 1, up to 4 ticks are added. Delay 4 with lateness 2 and a lowest lead of -2 has a =
    // 2 and b = 3, so the target is 7.
    target = d + (b <= a ? a : std::min(b, 4));
  } else if (per_mille_rounded == 0 && lead_min >= 3) {
    // Gives back what the lowest lead has beyond 2 ticks: delay 8 with a lowest lead of 5 becomes
    // 5.
    target = d - lead_min + 2;
  }
  // The floor keeps a lowered delay from going too far; it never raises a
  // delay the player chose below it.
  const int32_t floor = std::min(s.b.sched_flag ? 6 : 3, std::max(d, 2));
  // A delay of 8 has the floor 3, or 6 with the binding's flag, and a delay of 2 has the floor 2.
  target = std::clamp(target, floor, 16);

  int &remembered = s_kept.auto_remembered;
  uint32_t &streak = s_kept.auto_streak;
  if (target == d) {
    streak = 0;
    remembered = d;
    return;
  }
  // Two evaluations that both want less delay agree on the more careful one: at delay 8, a
  // remembered 5 and a new 4 give 5. The agreement counts towards the streak even though the
  // numbers differ.
  if (target < d && remembered >= 0 && remembered < d) {
    target = std::max(target, remembered);
    remembered = target;
    streak++;
  } else if (target == remembered) {
    streak++;
  } else {
    // A differing target starts the count over. Only before the first change ever may a single
    // evaluation go through.
    remembered = target;
    streak = 1;
    if (s_kept.auto_ever_changed) return;  // wait for the next evaluation to agree
  }
  if (streak < (s_kept.auto_ever_changed ? 2u : 1u)) return;
  if (target < d && !may_decrease()) return;
  // A refused request leaves the streak alone, so the same target can be proposed again at the
  // next evaluation.
  if (!ops().request_delay_change || !ops().request_delay_change(session(), target)) return;
  s_kept.auto_last_change = t ? t : 1;
  s_kept.auto_ever_changed = true;
  streak = 0;
  rnet_rb_log("rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f "
              "lead_min=%d transit_est=%.2f ticks)\n",
              d, target, misses, ticks, per_mille, late_n ? late_sum / late_n : 0, late_max, late_n,
              static_cast<double>(lead_sum) / ticks, lead_min, transit_ticks());
}

void adaptive_bump() {
  if (!settings().adapt_delay || !session() || local_seat() != 0 || media_hold()) return;
  const uint32_t t = now();
  // The window starts at a freeze and lasts 5 seconds; a later freeze opens a new one and is its
  // first.
  if (s.adapt_start == 0 || t - s.adapt_start > 5000) {
    s.adapt_start = t ? t : 1;
    s.adapt_count = 1;
  } else {
    s.adapt_count++;
  }
  // The third freeze in a window asks for one more tick of delay, at most once in 10 seconds and
  // up to a delay of 16.
  if (s.adapt_count < 3 || since(s.last_bump, 10000) || D() > 15) return;
  if (!ops().request_delay_change || !ops().request_delay_change(session(), D() + 1)) return;
  rnet_rb_log("rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", D(), D() + 1, P_bound());
  s.last_bump = t ? t : 1;
  s.adapt_start = t ? t : 1;
  s.adapt_count = 0;
}

// ---- Cushion ----

bool absurd_armed() { return s.absurd_deadline != 0 && static_cast<int32_t>(now() - s.absurd_deadline) < 0; }

// Ends the rebuild that an episode boundary starts. Until the lead is back in range, the miss path
// holds instead of inventing, except during an armed catchup.
void cushion_check(int32_t lead) {
  if (!s.rebuild || episode_active()) return;
  const int32_t d = D();
  const int32_t p = P_bound() > 0 ? P_bound() : 4;
  const int32_t low = std::max(d, 0);
  // Prediction depth 4 and delay 3 accept a lead from 3 to 7. A lead above that does not count as
  // a rebuilt cushion either.
  const int32_t high = std::max(p + d, low + 2);
  int32_t achievable = d - 1;
  // On a link with real transit the lead may never reach the full delay. Delay 5 with a transit of
  // 2 ticks gives 5 - 1 - 2 = 2, and a lead of 2 is enough once the rebuild has lasted 400 ms.
  if (s.have_transit) achievable = std::min(achievable, std::max(1, d - 1 - (s.transit16 + 8) / 16));
  const uint32_t held = now() - s.rebuild_start;
  if (lead >= low && lead <= high) {
    rnet_rb_log("rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
  } else if (lead >= achievable && lead <= high && held >= 400) {
    rnet_rb_log("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n", lead,
                achievable, d, transit_ticks(), held);
  } else {
    if (lead > high && !since(s.cushion_line_ms, 1000)) {
      s.cushion_line_ms = now() ? now() : 1;
      if (absurd_armed())
        rnet_rb_log("rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n", lead, high);
      else
        rnet_rb_log("rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", lead, high);
    }
    return;
  }
  // All three go together: a start time or deadline left over would be applied to the next
  // rebuild.
  s.rebuild = false;
  s.rebuild_start = 0;
  s.absurd_deadline = 0;
}

// ---- Invention grace ----

enum class Grace { Hold, Now, Expired };

Grace invent_grace(int seat, uint32_t wire, uint32_t cap, bool count_expire) {
  const int floor = invent_floor();
  // A floor of 0 switches the waiting off altogether.
  if (seat < 0 || seat >= kSeats || floor == 0) return Grace::Now;
  const uint32_t t = now();
  if (s_kept.grace_off_until != 0) {
    if (static_cast<int32_t>(t - s_kept.grace_off_until) < 0) return Grace::Now;
    s_kept.grace_off_until = 0;
  }
  auto &g = s_kept.grace[seat];
  if (!g.waiting || g.wire != wire) {
    // The previous wait was replaced before it ran out, so the run of expiries is broken.
    if (g.waiting && !g.expired) s_kept.grace_expire_streak = 0;
    // Two waits on neighbouring wire ticks are one tick apart, which makes their distance a
    // measure of the tick. Gaps above 250 ms are pauses and stay out of the average.
    if (g.waiting && wire == g.wire + 1) {
      const uint32_t iv = t - g.start;
      if (iv >= 1 && iv <= 250) s_kept.grace_tick_ema = s_kept.grace_tick_ema ? (3 * s_kept.grace_tick_ema + iv) / 4 : iv;
    }
    g = {};
    g.waiting = true;
    g.wire = wire;
    g.start = t;
    // The first miss of a tick holds without looking at the budget, so even a tiny budget costs
    // one more poll.
    return Grace::Hold;
  }
  const uint32_t r = rtt();
  const uint32_t delay_ms = static_cast<uint32_t>(std::max(D(), 0)) * (s_kept.grace_tick_ema ? s_kept.grace_tick_ema : 17);
  // Round trip 40, floor 8, delay 3 at 17 ms and cap 20 go as follows: one and a half trips are
  // 60, half the 51 ms of delay cuts that to 25, 80 changes nothing, and the cap leaves 20. The
  // caller's cap comes last, so it can go below the floor.
  uint32_t budget = std::max<uint32_t>(r * 3 / 2, static_cast<uint32_t>(floor));
  budget = std::min(budget, std::max<uint32_t>(20, delay_ms / 2));
  budget = std::min(budget, 80u);
  budget = std::min(budget, cap);
  if (!g.logged) {
    g.logged = true;
    rnet_rb_log("rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
                "wire=%u\n",
                budget, floor, r, rtt_raw(), s_kept.grace_tick_ema, delay_ms, cap, seat, wire);
  }
  if (t - g.start < budget) return Grace::Hold;
  // Each wait counts once, and only for callers that ask. Fifteen expiries in a row switch the
  // grace off for 5 seconds, as the waiting then costs time without bringing the input.
  if (!g.expired && count_expire) {
    if (++s_kept.grace_expire_streak >= 15) {
      s_kept.grace_off_until = t + 5000;
      if (s_kept.grace_off_until == 0) s_kept.grace_off_until = 1;
      s_kept.grace_expire_streak = 0;
      rnet_rb_log("rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
    }
  }
  g.expired = true;
  return Grace::Expired;
}

// ---- Remote miss ----

// A hold while the input should already be here (wire below the remote tip)
// reports the hole in the remote stream instead of the hold's own tag.
void hold_tag(const char *tag, bool hole_check, int seat, uint32_t sim, uint32_t wire, const RNetRbSessionStats *st,
              char *out_tag) {
  if (hole_check && wire < st->remote_tip) {
    int64_t first_present = -1;
    if (session() && ops().remote_input_present) {
      // The search for the end of the hole stops 256 ticks on, which bounds the work when the tip
      // is far ahead.
      for (uint32_t w = wire + 1; w <= st->remote_tip && w - wire <= 256; w++) {
        if (ops().remote_input_present(session(), seat, w)) {
          first_present = w;
          break;
        }
      }
    }
    // With wire 100 missing and 104 the first one present, the hole ends at 103. If nothing is
    // found it is reported up to the tip.
    const uint32_t hole_end = first_present >= 0 ? static_cast<uint32_t>(first_present) - 1 : st->remote_tip;
    const uint32_t red_lo = st->remote_tip - static_cast<uint32_t>(std::max(D(), 2));
    // A new hole or a moved tip is logged at once; the same one repeats at most once a second.
    const bool changed = !s.hole_logged || wire != s.hole_need || st->remote_tip != s.hole_tip;
    if (changed || !since(s.hole_line_ms, 1000)) {
      s.hole_logged = true;
      s.hole_line_ms = now() ? now() : 1;
      s.hole_need = wire;
      s.hole_tip = st->remote_tip;
      rnet_rb_log("rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                  "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
                  seat, sim, wire, st->remote_tip, hole_end, hole_end - wire + 1, static_cast<int>(first_present),
                  st->remote_lead, red_lo, wire >= red_lo ? 1 : 0, tag);
    }
    tag = "wire_hole";
  }
  set_stall(tag);
  copy_tag(out_tag, tag);
}

// Only does the accounting for an invention and makes no row itself. The path picks one counter
// and the gap another, so each invention shows up in two breakdowns.
int invent(uint32_t sim, uint32_t wire, const RNetRbSessionStats *st, uint32_t gap, const char *reason,
           const char *path, char *out_tag) {
  if (std::strcmp(path, "stale") == 0) s.c.inv_tip_stale++;
  else if (std::strcmp(path, "runway") == 0) s.c.inv_runway_empty++;
  else s.c.inv_gap1_path++;
  if (gap <= 1) s.c.inv_gap1++;
  else if (gap == 2) s.c.inv_gap2++;
  else s.c.inv_gap3++;
  const uint32_t t = now();
  bool log = true;
  const char *suffix = "";
  if (s.invent_log_ms != 0 && t - s.invent_log_ms < 50) {
    // Within 50 ms of the last logged line only each sixteenth invention is logged, which keeps a
    // burst from flooding the log.
    log = ++s.invent_burst % 16 == 0;
    suffix = " (burst)";
  } else {
    s.invent_burst = 0;
  }
  if (log) {
    s.invent_log_ms = t ? t : 1;
    rnet_rb_log("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire,
                st->remote_tip, D(), gap, st->remote_lead, reason, suffix);
  }
  // The tick goes ahead without its input, so its miss is taken out of the delay window again. The
  // count may already be 0, because an evaluation can clear the window in between.
  if (s.miss_pending) {
    if (s.win_misses > 0) s.win_misses--;
    s.miss_pending = false;
  }
  copy_tag(out_tag, reason);
  set_stall("");
  return 0;
}

void count_gap1_grace(uint32_t wire) {
  if (s.have_gap1_wire && s.gap1_wire == wire) return;
  s.have_gap1_wire = true;
  s.gap1_wire = wire;
  s.c.gap1_graces++;
  admit_stats_line();
}

void clear_state_keep_binding() {
  const RNetSchedBinding b = s.b;
  s = State{};
  s.b = b;
}

}  // namespace

extern "C" {

// Only the state record is cleared; graces and the auto delay's memory carry over. The permission
// to predict at once is cleared too, so it has to be given after the bind. With a null binding the
// reads fall back to defaults.
void rnet_sched_bind(const RNetSchedBinding *binding) {
  s = State{};
  if (binding) s.b = *binding;
}

void rnet_sched_reset_session(void) {
  const bool allowed = s.at_once_allowed;
  clear_state_keep_binding();
  s.at_once_allowed = allowed;
}

void rnet_sched_allow_predicting_at_once(int allowed) { s.at_once_allowed = allowed != 0; }

// Forgets the settings as well, so the switches are read afresh at the next use. A selected
// context is deselected without the live values being stored in it.
void rnet_sched_process_reset(void) {
  s = State{};
  s_kept = Kept{};
  s_proc = Process{};
  s_current = nullptr;
  env_switch_reset();
}

// The caller owns the context and releases it with the destroy call; the result is null when
// memory runs out.
RNetSchedContext *rnet_sched_context_create(void) { return new (std::nothrow) RNetSchedContext(); }

void rnet_sched_context_destroy(RNetSchedContext *ctx) {
  if (!ctx) return;
  if (s_current == ctx) {
    s = State{};
    s_kept = Kept{};
    // With this pointer left standing, the next rnet_sched_use would store the live records into
    // freed memory.
    s_current = nullptr;
  }
  delete ctx;
}

void rnet_sched_use(RNetSchedContext *ctx) {
  if (ctx == s_current) return;
  // The live records have to be stored before the next ones are loaded over them, or all changes
  // since the last switch would be lost.
  if (s_current) {
    s_current->state = s;
    s_current->kept = s_kept;
  } else {
    s_default.state = s;
    s_default.kept = s_kept;
  }
  RNetSchedContext &next = ctx ? *ctx : s_default;
  s = next.state;
  s_kept = next.kept;
  s_current = ctx;
}

int rnet_sched_real_delay_enabled(void) { return real_delay() ? 1 : 0; }

uint32_t rnet_sched_wire_for_sim(uint32_t sim) {
  if (real_delay()) return sim;
  // In the zero-delay mode, simulated tick 100 with delay 3 plays wire tick 103.
  return sim + static_cast<uint32_t>(std::clamp(D(), 0, 255));
}

void rnet_sched_sync_delay_from_session(void) {
  if (!session() || !s.b.delay || !ops().committed_delay) return;
  // A committed 2 is kept: the start's own table never goes below 4, so a 2
  // is the player's choice, made by hand for every seat.
  const uint32_t committed = ops().committed_delay(session());
  if (committed < 2) return;
  if (static_cast<int32_t>(committed) != *s.b.delay) {
    rnet_rb_log("rbe: delay committed %d → %u (session)\n", *s.b.delay, committed);
    *s.b.delay = static_cast<int32_t>(committed);
  }
}

// Returns 1 to hold the tick and 0 to go on. The remote tip is tracked before any hold can return,
// so its age stays right during a stall. The lead statistics, the delay evaluation and the cushion
// check run only for calls that are not held.
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetRbSessionStats *st) {
  if (!st) return 0;
  // A 0 means no new measure, so the last one stays in use.
  if (st->link_rtt_ms) s.link_rtt = st->link_rtt_ms;
  const uint32_t t = now();
  // Remote-tip tracking.
  if (!s.tracking) {
    s.tracking = true;
    s.last_tip = st->remote_tip;
    s.tip_changed_ms = t;
  } else if (st->remote_tip != s.last_tip) {
    const uint32_t iv = t - s.tip_changed_ms;
    // Three parts old to one part new. Gaps above 250 ms are left out, so that a pause does not
    // pass for a slow remote seat.
    if (iv >= 1 && iv <= 250) s.tip_ema = s.tip_ema ? (3 * s.tip_ema + iv) / 4 : iv;
    s.last_tip = st->remote_tip;
    s.tip_changed_ms = t;
  }
  // The admission gates.
  const char *gate_tag = nullptr;
  if (s.b.pre_admit_hold && s.b.pre_admit_hold(s.b.user, sim, wire, &gate_tag)) {
    set_stall(gate_tag && *gate_tag ? gate_tag : "pre_admit_hold");
    cross_os_line(st);
    return 1;
  }
  // Time-sync pacing: pay the debt a few milliseconds per new wire tick.
  const bool media = media_hold();
  if (!episode_active() && timesync_active()) {
    // Time spent in a media hold is no phase error, so any debt is dropped instead of being paid
    // afterwards.
    if (media) {
      s.debt = 0;
      s.pace_deadline = 0;
      s.pace_logged = false;
    } else {
      if (wire != s.last_wire) {
        if (s.last_wire != 0 && wire == s.last_wire + 1) {
          const uint32_t iv = t - s.last_wire_ms;
          if (iv >= 1 && iv <= 250) s.tick_ema = s.tick_ema ? (7 * s.tick_ema + iv) / 8 : iv;
        }
        s.last_wire = wire;
        s.last_wire_ms = t;
        if (s.debt) {
          const uint32_t before = s.debt;
          // A debt of 20 ms is paid over four wire ticks as 6, 6, 6 and 2, which spreads the
          // slowdown out.
          const uint32_t shave = std::min<uint32_t>(s.debt, 6);
          s.debt -= shave;
          s.pace_deadline = t + shave;
          if (s.debt == 0 || !s.pace_logged) {
            rnet_rb_log("rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", before, s.tick_ema);
            s.pace_logged = true;
          }
        }
      }
      // Polls of the same wire tick come back here until the slice is over; they do not take a
      // second slice, as last_wire already matches.
      if (s.pace_deadline != 0 && static_cast<int32_t>(t - s.pace_deadline) < 0) {
        set_stall("timesync_pace");
        cross_os_line(st);
        return 1;
      }
      s.pace_deadline = 0;
    }
  }
  // Lead statistics.
  s.phase_lead.add(st->remote_lead);
  // One sample for each simulated tick, while phase_lead above also takes repeated polls of the
  // same tick.
  if (!s.score_sampled || s.score_last_sim != sim) {
    s.score_sampled = true;
    s.score_last_sim = sim;
    s.score_lead.add(st->remote_lead);
  }
  // Ahead debt: this peer runs ahead of the remote seat.
  if (timesync_active() && !media && !episode_active() && !tip_holding() && !lockstep() &&
      st->remote_lead < ahead_below()) {
    s.ahead_streak++;
    // The first 7 calls in a row that run ahead are tolerated, then the 8th, 12th, 16th and so on
    // add debt. At a 17 ms tick each adds 8 ms, up to a cap of 51.
    if (s.ahead_streak >= 8 && s.ahead_streak % 4 == 0) {
      const uint32_t add = s.tick_ema ? std::min<uint32_t>(std::max<uint32_t>(4, s.tick_ema / 2), 12) : 8;
      const uint32_t cap = s.tick_ema ? 3 * s.tick_ema : 50;
      s.debt = std::min(s.debt + add, cap);
      s.c.debt_added += add;
    }
  } else {
    s.ahead_streak = 0;
  }
  periodic_lines(sim, wire, st);
  auto_delay();
  // Each simulated tick enters the delay window once. Leads beyond 31 ticks either way are left
  // out, since one of them would distort the average and the minimum.
  if ((!s.win_sampled || s.win_last_sim != sim) && !episode_active() && !tip_holding() && st->remote_lead >= -31 &&
      st->remote_lead <= 31) {
    s.win_sampled = true;
    s.win_last_sim = sim;
    s.win_ticks++;
    s.win_lead_sum += st->remote_lead;
    s.win_lead_min = std::min(s.win_lead_min, st->remote_lead);
  }
  cushion_check(st->remote_lead);
  return 0;
}

namespace {
// A miss is weighed against the trip of the seat that missed, when the stats
// carry it (through the hub for another guest), for the length of the call;
// the pre-admit's reading of the link comes back after it.
struct SeatPath {
  uint32_t kept;
  explicit SeatPath(uint32_t seat_rtt) : kept(s.link_rtt) {
    if (seat_rtt) s.link_rtt = seat_rtt;
  }
  ~SeatPath() { s.link_rtt = kept; }
  SeatPath(const SeatPath &) = delete;
  SeatPath &operator=(const SeatPath &) = delete;
};
}  // namespace

// Works from the strictest rule to the loosest: lockstep, the start of the match, the prediction
// cap and the cushion can hold before anything is invented, then comes predicting at once, then
// the graces. It is asked again for the same tick while it holds, so the waits are measured from
// the tick's first miss and the counters guard against repeats.
int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetRbSessionStats *st, int32_t p,
                              char *out_tag) {
  copy_tag(out_tag, "");
  if (!st) return 1;
  // Stays in scope to the end of the function, so every return below puts the link's own trip
  // back.
  const SeatPath path(st->link_rtt_ms);
  const uint32_t t = now();
  const int32_t d = D();
  const int32_t lead = st->remote_lead;
  const uint32_t tip = st->remote_tip;
  // The auto delay's window counts the miss, and its lateness once it comes.
  // A peer able to predict counts only a miss past its prediction depth: one
  // within it costs no more than a guess, which a longer delay would only
  // trade for input lag.
  auto count_for_auto_delay = [&] {
    s.win_misses++;
    s.miss_pending = true;
    s.miss_pending_ms = t ? t : 1;
    s.miss_window_counted = true;
  };
  // Repeated polls of one wire tick are a single miss.
  if (!s.have_miss_wire || s.miss_wire != wire) {
    s.have_miss_wire = true;
    s.miss_wire = wire;
    s.c.misses++;
    s.miss_window_counted = false;
    if (!may_predict_at_once()) count_for_auto_delay();
  }
  // Lockstep forbids invention.
  if (lockstep()) {
    const char *tag = nullptr;
    if (s.b.lockstep_tag) {
      tag = s.b.lockstep_tag(s.b.user);
    } else if (media_hold()) {
      tag = "media";
    } else if (desync_hold()) {
      tag = "desync_hold";
    }
    hold_tag(tag && *tag ? tag : "lockstep_no_invent", true, seat, sim, wire, st, out_tag);
    return 1;
  }
  // No invention until the peer is past the delay prefix.
  if (static_cast<int64_t>(tip) <= std::max(d, 2)) {
    if (!s.boot_logged) {
      s.boot_logged = true;
      rnet_rb_log("rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                  "rematch dig asymmetry)\n",
                  sim, wire, tip, d);
    }
    // With delay 3 the remote tip has to reach 4 before anything may be invented, and with delay 0
    // it has to reach 3.
    hold_tag("boot_tip_wait", false, seat, sim, wire, st, out_tag);
    return 1;
  }
  // A gap of 0 means the tip is at or past this tick, so the input is missing from inside the
  // stream and not merely late.
  const uint32_t gap = wire > tip ? wire - tip : 0;
  // Prediction cap.
  if (int64_t{tip} + p < int64_t{wire}) {
    // Tip 100 with depth 4 allows guesses up to wire 104, and 105 stalls. From here on the miss
    // costs time, so a peer that may predict counts it too.
    if (!s.miss_window_counted) count_for_auto_delay();
    s.last_pcap_hold = t ? t : 1;
    s.c.pcap_stalls++;
    // Entered once for each freeze, however often the tick is polled; rnet_sched_post_admit ends
    // it. The adaptive bump therefore counts freezes and not polls.
    if (!s.frozen) {
      s.frozen = true;
      s.c.pcap_enters++;
      rnet_rb_log("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, p, gap, d);
      adaptive_bump();
    }
    admit_stats_line();
    hold_tag("pcap_freeze", false, seat, sim, wire, st, out_tag);
    return 1;
  }
  // Cushion rebuild after an episode.
  if (s.rebuild && !episode_active()) {
    const int32_t pp = p > 0 ? std::max(p, 2) : 4;
    // An armed catchup with a lead above this bound falls through to the invention rules below
    // instead of holding for the cushion.
    if (absurd_armed() && lead > pp + d) {
      set_stall("absurd_catchup");
    } else {
      if (s.absurd_deadline != 0 && !absurd_armed()) s.absurd_deadline = 0;
      hold_tag("cushion_rebuild", true, seat, sim, wire, st, out_tag);
      return 1;
    }
  }
  // No grace here: waiting could not bring the input in time. The path only chooses the counter.
  if (predicting_at_once()) return invent(sim, wire, st, gap, "PREDICT", gap <= 1 ? "gap1" : "runway", out_tag);
  const Settings &cfg = settings();
  if (!s_proc.said_gap1) {
    s_proc.said_gap1 = true;
    rnet_rb_log("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n",
                cfg.gap1_invent ? "ON" : "OFF", cfg.gap1_invent ? "" : "; RBE_RB_GAP1_INVENT=0");
  }
  // Kept apart from the state record, so the time of the first miss survives a bind.
  if (!s_kept.have_first_miss || s_kept.first_miss_wire != wire) {
    s_kept.have_first_miss = true;
    s_kept.first_miss_wire = wire;
    s_kept.first_miss_ms = t;
  }
  const uint32_t waited = t - s_kept.first_miss_ms;

  if (!cfg.gap1_invent && lead >= 1) {
    // Four round trips, held between 150 and 400 ms: a trip of 17 waits 150, a trip of 50 waits
    // 200.
    const uint32_t wait = std::min<uint32_t>(400, std::max<uint32_t>(150, 4 * rtt()));
    if (waited < wait) {
      if (!s.have_cushion_wire || s.cushion_wire != wire) {
        s.have_cushion_wire = true;
        s.cushion_wire = wire;
        s.c.cushion_waits++;
      }
      if (gap == 1) count_gap1_grace(wire);
      hold_tag("tip_stale_wait", true, seat, sim, wire, st, out_tag);
      return 1;
    }
    return invent(sim, wire, st, gap, "TIP_STALE", "stale", out_tag);
  }

  if (cfg.gap1_invent && gap == 1) {
    uint32_t cap = 0;
    const char *reason = "GAP1_LEGACY";
    if (cfg.gap1_flat) {
      if (!s_proc.said_gap1_split) {
        s_proc.said_gap1_split = true;
        rnet_rb_log("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; adaptive split disabled)\n",
                    cfg.gap1_cap);
      }
      if (cfg.gap1_cap == 0) return invent(sim, wire, st, gap, reason, "gap1", out_tag);
      cap = static_cast<uint32_t>(cfg.gap1_cap);
      // The short cap ends when its time is up, and also when the round trip is no longer
      // measured, since it rests on that measure.
      if (s.gap1_shrink_until != 0 && (static_cast<int32_t>(t - s.gap1_shrink_until) >= 0 || !rtt_measured()))
        s.gap1_shrink_until = 0;
      if (s.gap1_shrink_until != 0) cap = std::min<uint32_t>(cap, 6);
    } else {
      if (!s_proc.said_gap1_split) {
        s_proc.said_gap1_split = true;
        rnet_rb_log("rbe: gap1 invent grace: adaptive split (healthy/advancing tip waits a few ms; stale tip "
                    "invents now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
      }
      const uint32_t fresh_window = s.tip_ema ? 3 * s.tip_ema : 51;
      // With an average of 17 ms between tip moves the window is 51, so a tip that moved up to 25
      // ms ago is healthy and one of 26 ms is stale. The result changes the logged reason and the
      // counter, while the cap below is the same for both.
      const bool healthy = s.tracking && lead >= 1 && 2 * (t - s.tip_changed_ms) < fresh_window;
      if (healthy) {
        reason = "GAP1_PHASE";
        s.c.gap1_case_a++;
      } else {
        s.c.gap1_case_b++;
      }
      // A stale tip gets the same short grace as a healthy one (see the header).
      if (media_hold()) return invent(sim, wire, st, gap, reason, "gap1", out_tag);
      const uint32_t raw = rtt_raw();
      // Half the trip plus 4 ms for a short link, so a trip of 20 waits 14. From 34 ms on, or
      // without a measure, the cap is 20.
      cap = raw >= 4 && raw < 34 ? raw / 2 + 4 : 20;
    }
    // Expiries are not counted in the shared streak, because this path keeps its own below, and
    // that one shortens the wait instead of switching it off.
    const Grace g = invent_grace(seat, wire, cap, false);
    if (g == Grace::Hold) {
      count_gap1_grace(wire);
      hold_tag("gap1_grace", false, seat, sim, wire, st, out_tag);
      return 1;
    }
    if (g == Grace::Expired) {
      if (rtt_measured()) {
        // Ten expiries without an arrival in between start one second of the 6 ms cap, which the
        // flat-cap branch above applies.
        if (++s.gap1_expire_streak >= 10) {
          s.gap1_shrink_until = t + 1000;
          if (s.gap1_shrink_until == 0) s.gap1_shrink_until = 1;
          s.gap1_expire_streak = 0;
          rnet_rb_log("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT "
                      "only)\n",
                      6u, 1000u);
        }
      } else {
        s.gap1_expire_streak = 0;
      }
    }
    return invent(sim, wire, st, gap, reason, "gap1", out_tag);
  }

  if (gap >= 2) {
    const uint32_t raw = rtt_raw();
    // A deeper gap waits a full round trip from the first miss, and at least 40 ms: a trip of 90
    // waits 90.
    const uint32_t wait = raw >= 4 ? std::max<uint32_t>(40, raw) : 40;
    if (waited < wait) {
      hold_tag("depth_stale_wait", false, seat, sim, wire, st, out_tag);
      return 1;
    }
  }
  // This grace starts counting only here, so after the wait above has run out its first call still
  // holds once, unless graces are off. Its expiries do count towards switching them off.
  if (invent_grace(seat, wire, 12, true) == Grace::Hold) {
    hold_tag("runway_grace", true, seat, sim, wire, st, out_tag);
    return 1;
  }
  return invent(sim, wire, st, gap, "RUNWAY_EMPTY", "runway", out_tag);
}

void rnet_sched_note_remote_hit(int, uint32_t, uint32_t) {
  if (s.miss_pending) {
    const uint32_t late = now() - s.miss_pending_ms;
    // A wait of 2 seconds or more is an interruption and says nothing about the delay needed, so
    // it is left out of the lateness.
    if (late < 2000) {
      s.late_sum += late;
      s.late_max = std::max(s.late_max, late);
      s.late_n++;
    }
    s.miss_pending = false;
  }
  // Any arrival shows that waiting can still pay, so the run of expiries starts over.
  s.gap1_expire_streak = 0;
}

void rnet_sched_post_admit(int invented) {
  set_stall("");
  // An admitted tick ends the freeze, whether its input arrived or was invented.
  if (s.frozen) {
    s.frozen = false;
    rnet_rb_log("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", D(), s.c.pcap_enters);
  }
  if (invented) admit_stats_line();
  cross_os_line(nullptr);
}

void rnet_sched_note_mispredict(uint32_t age) {
  s.mispredicts++;
  s.mispredict_age_sum += age;
  s.mispredict_age_max = std::max(s.mispredict_age_max, age);
  if (!settings().timesync) return;
  // A peer that predicts expects mispredicts from the link's transit; they
  // say nothing about its phase (the ahead rule paces it).
  if (episode_active() || tip_holding() || media_hold() || predicting_at_once()) {
    s.suppressed_rb++;
    return;
  }
  if (!timesync_active()) {
    s.suppressed_off++;
    return;
  }
  // At a 17 ms tick the base is 21 ms, and each tick of age beyond the delay adds a quarter of it.
  // Age 6 at delay 2 gives 21 + 4 * 21 / 4 = 42, and the debt is held to a cap of 51.
  const uint32_t per = s.tick_ema ? s.tick_ema * 5 / 4 : 20;
  const uint32_t cap = s.tick_ema ? 3 * s.tick_ema : 50;
  const uint32_t dd = D() > 0 ? static_cast<uint32_t>(D()) : 2;
  const uint32_t added = age > dd ? per + (age - dd) * per / 4 : per;
  if (s.debt >= cap) {
    // Eighteen notes in a row at the cap mean that pacing does not cure the mispredicts, so the
    // debt is dropped and pacing rests for 10 seconds.
    if (++s.pegged >= 18) {
      s.debt = 0;
      s.pegged = 0;
      s.ts_off_until = now() + 10000;
      if (s.ts_off_until == 0) s.ts_off_until = 1;
      s.pace_deadline = 0;
      rnet_rb_log("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                  "skew)\n");
      return;
    }
  } else {
    s.pegged = 0;
  }
  s.debt = std::min(s.debt + added, cap);
  s.c.debt_added += added;
  s.notes_applied++;
}

void rnet_sched_note_episode_boundary(void) {
  // A boundary during a running rebuild keeps the first start time, so the 400 ms that ease the
  // cushion's goal are not pushed back.
  if (!s.rebuild) {
    s.rebuild = true;
    s.rebuild_start = now() ? now() : 1;
  }
  s.pegged = 0;
}

void rnet_sched_timesync_on_episode_boundary(void) { rnet_sched_note_episode_boundary(); }

void rnet_sched_arm_absurd_invent_catchup(void) {
  // Lets the miss path invent during a rebuild for 2.5 seconds while the lead is too high. A
  // completed rebuild clears it early.
  s.absurd_deadline = now() + 2500;
  if (s.absurd_deadline == 0) s.absurd_deadline = 1;
  rnet_rb_log("rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)\n",
              2500u);
}

void rnet_sched_set_admit_stall(const char *tag) { set_stall(tag); }
void rnet_sched_clear_admit_stall(void) { set_stall(""); }
// Points into the live record, so the text changes with the next stall or context switch; copy it
// to keep it.
const char *rnet_sched_admit_stall_tag(void) { return s.stall; }

}  // extern "C"
