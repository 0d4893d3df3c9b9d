/*
 * Records how a netplay match runs and reports why it waits, lags or ends. Note calls and the pump
 * begin and end pair gather counters in s_d; with SNES_NET_DIAG on, the tick writes them with the
 * session's statistics to a JSONL file for the match, a summary line first and samples after it.
 * Reports on waits, backlog, slow work and disconnects go to stderr as text whether or not that
 * switch is on. The begin and end calls must alternate, as each measures from the other's stamp.
 * The shared state has no lock, so the calls belong on one thread.
 */
#include "netplay/netplay_diag.h"

#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "net/transport/ice_agent.h"
#include "net/transport/os_layer.h"
#include "net/transport/wire_protocol.h"
#include "netplay/netplay_session.h"
#include "netplay/rollback_host.h"
#include "overlays/osd.h"

namespace {

// Pump gaps, pump durations and named operations shorter than this are not treated as slow.
constexpr uint64_t kSlowMs = 250;
// Shortest time between two log lines of the same slow kind; each kind has its own stamp in Diag.
constexpr uint64_t kSlowEveryMs = 5000;

// Two lifetimes mix here: frames, catchup, presents, draw_skips and the frame_ms fields are zeroed
// after each sample line, while the totals and the pump and operation maxima run on until the
// whole record is cleared.
struct Diag {
  uint32_t frames, catchup, presents;
  double frame_ms_sum, frame_ms_max;
  uint32_t catchup_total, draw_skips, draw_skips_total;
  // A wait_start_ms of 0 means no wait is being timed.
  uint64_t wait_start_ms, wait_report_ms;
  uint32_t wait_ready_mask;
  bool wait_reported;
  uint64_t backlog_report_ms;
  int32_t backlog_level;
  uint64_t start_ms;
  uint64_t pump_start_ms, pump_end_ms;
  uint64_t pump_gap_ms, pump_gap_max_ms, last_slow_pump_gap_ms;
  uint64_t pump_duration_ms, pump_duration_max_ms;
  uint64_t slow_op_ms, slow_op_max_ms;
  uint64_t slow_gap_report_ms, slow_duration_report_ms, slow_op_report_ms;
  uint32_t slow_report_flags;
  // Set at the end of a pump, so the first pump after a clear has no earlier end to measure a gap
  // from.
  uint32_t pump_seen;
  uint32_t disconnect_logged;
  char slow_op_name[48], slow_op_max_name[48];
} s_d;

FILE *g_diag_file = nullptr;
// The match serial the open file belongs to; a different serial makes OpenFile start a new file.
uint32_t g_diag_file_session = 0;
bool g_diag_summary_written = false;
uint64_t g_diag_last_write_ms = 0;
bool g_diag_mkdir_done = false;
bool s_redirected = false;
int s_diag_on = -1;
int s_interval_ms = -1;
char s_path[160];

uint64_t Now() { return rnet_os_monotonic_ms(); }

// The variable is read once and the answer kept, so a later change to the environment has no
// effect until np_diag_reset_for_tests.
bool DiagOn() {
  if (s_diag_on < 0) {
    const char *v = std::getenv("SNES_NET_DIAG");
    s_diag_on = v && *v && *v != '0' ? 1 : 0;
  }
  return s_diag_on == 1;
}

// Turns samples per second into a whole number of milliseconds, read once: the default 2 gives
// 500, and 30 gives 33. Text without a number parses as 0 and is raised to 1, which gives 1000 and
// keeps the division away from zero.
uint32_t IntervalMs() {
  if (s_interval_ms < 0) {
    const char *v = std::getenv("SNES_NET_DIAG_HZ");
    long hz = 2;
    if (v && *v) hz = std::strtol(v, nullptr, 10);
    if (hz < 1) hz = 1;
    if (hz > 30) hz = 30;
    s_interval_ms = int(1000 / hz);
  }
  return uint32_t(s_interval_ms);
}

void MakeFolders() {
  if (g_diag_mkdir_done) return;
  // Set before the attempt, so the folders are tried once. The mkdir results are ignored because
  // an existing folder also returns an error; a real failure shows when the file is opened.
  g_diag_mkdir_done = true;
  ::mkdir("saves", 0755);
  ::mkdir("saves/netplay", 0755);
}

// A JSON string's inside: quote and backslash escaped, other control bytes dropped, cut.
std::string Json(const char *text, size_t cut) {
  std::string out;
  size_t n = 0;
  // n counts source bytes, dropped ones included, so escaping can make the result up to twice as
  // long as cut. Null text gives an empty string.
  for (const char *p = text ? text : ""; *p && n < cut; p++, n++) {
    // As a signed char, a UTF-8 byte above 0x7F would be negative, fail the 0x20 test below and be
    // dropped.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    }
  }
  return out;
}

bool Active() { return snes_netplay_is_active() != 0; }

// Without a session the result is all zeros, so callers need no null check of their own.
RNetSessionStats Stats() {
  RNetSessionStats st;
  std::memset(&st, 0, sizeof st);
  if (g_np.session) rnet_session_get_stats(g_np.session, &st);
  return st;
}

const char *IceStateName(const RNetSessionStats &st) {
  if (!g_np.ice) return "idle";
  const char *n = rnet_ice_state_name(st.ice_state);
  return n && *n ? n : "idle";
}

bool IceConnected(const RNetSessionStats &st) { return g_np.ice && (st.ice_state == 3 || st.ice_state == 4); }

// Failure outranks a path name left in the statistics. The result may point into st, so it is
// valid only as long as the caller's copy.
const char *IcePath(const RNetSessionStats &st) {
  if (!g_np.ice) return "lan";
  if (st.ice_state == 5) return "failed";
  if (st.path[0]) return st.path;
  return IceConnected(st) ? "unknown" : "pending";
}

const char *StallName(const RNetSessionStats &st) {
  const char *n = rnet_admit_stall_name(int(st.last_stall_code));
  return n && *n ? n : "unknown";
}

uint64_t PeerRxAge(const RNetSessionStats &st) { return st.ms_since_rx; }

// now: the moment the sample was taken, so the stamps keep the interval.
void WriteSummary(const RNetSessionStats &st, uint64_t now) {
  // The match's fixed facts go into one line of JSON. Free text such as the lobby id passes
  // through Json, so a quote or line break in it cannot split the record.
  char path_copy[16];
  std::snprintf(path_copy, sizeof path_copy, "%s", IcePath(st));
  std::fprintf(g_diag_file,
               "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
               "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
               "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
               "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
               "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
               uint32_t(now), Json(g_np.match_kind[0] ? g_np.match_kind : "unknown", 78).c_str(),
               Json(g_np.lobby_server, 278).c_str(), Json(g_np.lobby_id, 78).c_str(), g_np.is_host ? 1 : 0,
               int(g_np.local_seat), g_np.session_id, int(g_np.input_delay), g_np.relay ? 1 : 0,
               g_np.ice ? "ice" : "lan", Json(g_np.bind, 78).c_str(), Json(g_np.peer, 78).c_str(),
               g_np.turn_configured ? 1 : 0, Json(g_np.stun_host, 138).c_str(), unsigned(g_np.stun_port),
               Json(g_np.turn_host, 138).c_str(), unsigned(g_np.turn_port), IceStateName(st), Json(path_copy, 15).c_str(),
               np_diag_ice_nat(path_copy), Json(g_np.ice ? st.local_addr : "", 95).c_str(),
               Json(g_np.ice ? st.remote_addr : "", 95).c_str());
}

// Writes one sample and then starts a new counting interval. During rollback the engine's stall
// tag is preferred, with the session's stall name as the fallback when there is no tag.
void WriteSample(const RNetSessionStats &st, uint64_t now) {
  const char *path = IcePath(st);
  const bool rb = snes_netplay_rollback_active() != 0;
  std::fprintf(
      g_diag_file,
      "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\",\"ice_nat\":\"%s\","
      "\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,\"sim_tick\":%u,\"frames_finished\":%u,"
      "\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,"
      "\"admit_ok\":%u,\"remote_lead\":%d,\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,"
      "\"desync_tick\":%u,\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u,\"is_host\":%d,"
      "\"host_authority\":%d,\"backlog\":%d,\"resend_rows\":%u,\"rows_dropped\":%u,\"auth_buffer\":%d,"
      "\"input_jumps\":%u,\"presend\":%u,\"frames\":%u,\"catchup\":%u,\"catchup_total\":%u,\"draw_skips\":%u,"
      "\"draw_skips_total\":%u,\"ready_mask\":%u,\"presents\":%u,\"frame_ms_avg\":%.2f,\"frame_ms_max\":%.2f,"
      "\"pump_gap_max_ms\":%llu,\"pump_dur_max_ms\":%llu}\n",
      uint32_t(now), int(g_np.local_seat), snes_netplay_transport_name(), IceStateName(st), Json(path, 15).c_str(),
      np_diag_ice_nat(path), std::strcmp(path, "relay") == 0 ? 1 : 0, Json(g_np.ice ? st.local_addr : "", 95).c_str(),
      Json(g_np.ice ? st.remote_addr : "", 95).c_str(), st.running ? 1 : 0, snes_netplay_sim_tick(),
      g_np.frames_finished, unsigned(st.delay), rb && snes_netplay_rb_stall_tag() ? snes_netplay_rb_stall_tag()
                                                                                  : StallName(st),
      st.current_stall_ms, st.longest_stall_ms, st.stall_episodes, st.stall_run, st.admitted_ticks, st.remote_lead,
      st.highest_remote_tick, (unsigned long long)PeerRxAge(st), st.bye_received ? 1 : 0, st.input_desync ? 1 : 0,
      st.desync_tick, st.transfer_busy ? 1 : 0, unsigned(st.transfer_op), st.accepted_datagrams, st.bundles_sent,
      g_np.is_host ? 1 : 0, g_np.host_authority ? 1 : 0, st.worst_guest_lag, st.samples_resent, st.inputs_dropped,
      snes_netplay_host_authority_guest() ? 0 : -1, st.change_skips, st.auth_refreshes, s_d.frames, s_d.catchup,
      s_d.catchup_total, s_d.draw_skips, s_d.draw_skips_total, unsigned(st.ready_mask), s_d.presents,
      s_d.frames ? s_d.frame_ms_sum / s_d.frames : 0.0, s_d.frame_ms_max, (unsigned long long)s_d.pump_gap_max_ms,
      (unsigned long long)s_d.pump_duration_max_ms);
  // Cleared only after the line is written, so the next average and maximum cover their own
  // interval: 30 frames summing to 480 ms print as 16.00, and the next sample starts from 0.
  s_d.frames = s_d.catchup = s_d.presents = s_d.draw_skips = 0;
  s_d.frame_ms_sum = s_d.frame_ms_max = 0;
}

// Keeps the file while the match serial is unchanged, else closes it and opens a new one, which
// again needs its summary line. When opening fails, the match simply has no file yet and a later
// tick tries again.
bool OpenFile() {
  if (g_diag_file && g_diag_file_session == g_np.match_serial) return true;
  if (g_diag_file) std::fclose(g_diag_file);
  g_diag_file = nullptr;
  g_diag_summary_written = false;
  MakeFolders();
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm tmv;
  // If local time cannot be formatted, the monotonic clock in milliseconds stands in, so the file
  // name still has a stamp.
  if (!localtime_r(&now, &tmv) || !strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tmv))
    std::snprintf(stamp, sizeof stamp, "%llu", (unsigned long long)Now());
  std::snprintf(s_path, sizeof s_path, "saves/netplay/net_diag_%s_%s_slot%d.jsonl", stamp,
                g_np.is_host ? "host" : "guest", int(g_np.local_seat));
  g_diag_file = std::fopen(s_path, "w");
  if (!g_diag_file) {
    s_path[0] = 0;
    return false;
  }
  g_diag_file_session = g_np.match_serial;
  std::fprintf(stderr, "snes_netplay: diag writing %s (SNES_NET_DIAG_HZ interval %ums)\n", s_path, IntervalMs());
  return true;
}

// Has a side effect: a true answer also stamps the time. Callers therefore test their threshold
// first, or a harmless event would use up the interval. With a last stamp of 1000, 5999 is refused
// and 6000 passes; a stamp of 0 passes at once.
bool Due(uint64_t *last, uint64_t now) {
  if (*last && now - *last < kSlowEveryMs) return false;
  *last = now;
  return true;
}

}  // namespace

extern "C" {

void np_diag_open_log(void) {
  if (!DiagOn()) return;
  const char *keep = std::getenv("SNES_NET_DIAG_KEEP_STDERR");
  // stderr is redirected at most once per process; later matches append to the same log under
  // their own header line.
  if (!(keep && *keep && *keep != '0') && !s_redirected) {
    MakeFolders();
    if (std::freopen("saves/netplay/netplay_log.txt", "a", stderr)) {
      // Without buffering, each message reaches the log as it is printed, even if the process then
      // dies.
      std::setvbuf(stderr, nullptr, _IONBF, 0);
      s_redirected = true;
    }
  }
  // Drops the previous match's counters and one-time flags; start_ms is the base for the session
  // age in the disconnect report.
  s_d = Diag{};
  s_d.start_ms = Now();
  std::fprintf(stderr,
               "\n===== netplay match: role=%s slot=%d host_authority=%d session=%u ticks_ms=%u monotonic_ms=%llu "
               "=====\n",
               g_np.is_host ? "host" : "guest", int(g_np.local_seat), g_np.host_authority ? 1 : 0, g_np.session_id,
               uint32_t(Now()), (unsigned long long)Now());
}

void snes_netplay_diag_tick(void) {
  if (!Active() || !DiagOn()) return;
  const RNetSessionStats st = Stats();
  // The summary names the ICE path, so it waits until the agent has connected, failed or reported
  // a usable path. Samples wait with it, because the summary must be the file's first line.
  if (!g_diag_summary_written && g_np.ice) {
    const bool path_known =
        st.path[0] && std::strcmp(st.path, "pending") != 0 && (IceConnected(st) || std::strcmp(st.path, "unknown") != 0);
    if (!(st.ice_state == 5 || IceConnected(st) || path_known)) return;
  }
  const uint64_t now = Now();
  // The interval holds back samples only; a match whose summary is not written yet, or whose
  // serial differs from the open file's, goes straight on.
  if (g_diag_summary_written && g_diag_file_session == g_np.match_serial && now - g_diag_last_write_ms < IntervalMs())
    return;
  if (!OpenFile()) return;
  if (!g_diag_summary_written) {
    WriteSummary(st, now);
    g_diag_summary_written = true;
  } else {
    WriteSample(st, now);
  }
  // Flushed on every line so the file is complete up to the last sample if the match ends
  // abruptly.
  std::fflush(g_diag_file);
  g_diag_last_write_ms = now;
}

// Catch-up frames count both in the current sample and in the running total; the total is also
// quoted by the backlog messages.
void snes_netplay_note_frame(double frame_ms, int catchup) {
  if (!Active()) return;
  s_d.frames++;
  s_d.frame_ms_sum += frame_ms;
  if (frame_ms > s_d.frame_ms_max) s_d.frame_ms_max = frame_ms;
  if (catchup) {
    s_d.catchup++;
    s_d.catchup_total++;
  }
}

void snes_netplay_note_present(void) {
  if (Active()) s_d.presents++;
}

void snes_netplay_note_draw_skip(void) {
  if (!Active()) return;
  s_d.draw_skips++;
  s_d.draw_skips_total++;
}

// Meant to be called repeatedly while a match starts. The first call only stamps the time; a
// report follows after 3 seconds, then every 5 seconds, or at once when the set of ready seats
// changes. A wait begun at 10000 reports at 13000 and next at 18000, unless a seat becomes ready
// in between.
void snes_netplay_wait_report(void) {
  if (!Active() || g_np.spectating) return;
  const RNetSessionStats st = Stats();
  const uint64_t now = Now();
  if (rnet_session_is_running(g_np.session)) {
    // The closing message appears only if a wait was reported, so a quick start stays silent.
    if (s_d.wait_reported)
      std::fprintf(stderr, "snes_netplay: every seat ready after %llu ms -- starting\n",
                   (unsigned long long)(now - s_d.wait_start_ms));
    s_d.wait_start_ms = s_d.wait_report_ms = 0;
    s_d.wait_reported = false;
    return;
  }
  if (!s_d.wait_start_ms) {
    s_d.wait_start_ms = now;
    return;
  }
  const uint64_t waited = now - s_d.wait_start_ms;
  if (waited < 3000) return;
  if (s_d.wait_reported && now - s_d.wait_report_ms < 5000 && st.ready_mask == s_d.wait_ready_mask) return;
  s_d.wait_reported = true;
  s_d.wait_report_ms = now;
  s_d.wait_ready_mask = st.ready_mask;
  char toast[96];
  if (g_np.local_seat == 0) {
    std::string seats;
    int first = -1, more = 0;
    bool first_silent = false;
    const int n = g_np.seats < 8 ? g_np.seats : 8;
    // Seat 0 is this machine, so the list starts at seat 1; the limit of 8 matches the seats
    // examined elsewhere here.
    for (int s = 1; s < n; s++) {
      const bool ready = st.ready_mask & (1u << s);
      const bool left = st.bye_mask & (1u << s);
      const bool silent = st.seat_rx_age_ms[s] < 0;
      // The first match wins: a ready seat is shown as ready whatever else holds, and one that
      // left is not called silent.
      const char *status = ready ? "ready" : left ? "left" : silent ? "silent (nothing received)" : "heard, not ready";
      char item[64];
      std::snprintf(item, sizeof item, " P%d=%s", s + 1, status);
      // An item that would take the list past 256 bytes is left out whole, but its seat still
      // counts for the toast below.
      if (seats.size() + std::strlen(item) <= 256) seats += item;
      if (!ready) {
        if (first < 0) {
          first = s;
          first_silent = silent;
        } else {
          more++;
        }
      }
    }
    std::fprintf(stderr, "snes_netplay: waiting %llu ms for seats:%s ready_mask=0x%x pkts_rx=%u\n",
                 (unsigned long long)waited, seats.c_str(), unsigned(st.ready_mask), st.accepted_datagrams);
    // The toast names the first seat that is not ready and counts the rest. If seat 1 is ready and
    // seats 2 and 3 are connecting, it reads "Waiting for P3 (connecting) +1 more". With every
    // seat ready but the session not yet running, only the log line is written.
    if (first >= 0) {
      char tail[24] = "";
      if (more) std::snprintf(tail, sizeof tail, " +%d more", more);
      std::snprintf(toast, sizeof toast, "Waiting for P%d%s%s", first + 1,
                    first_silent ? " (no answer yet)" : " (connecting)", tail);
      snes_osd_push(toast, 5500);
    }
  } else {
    // A guest judges by packets alone: if anything was accepted, it takes the host as present and
    // waiting for others.
    const bool silent = st.accepted_datagrams == 0;
    std::fprintf(stderr, "snes_netplay: waiting %llu ms for the host to start (host %s) pkts_rx=%u\n",
                 (unsigned long long)waited,
                 silent ? "silent: nothing received from it" : "heard; it is waiting for the other players",
                 st.accepted_datagrams);
    snes_osd_push(silent ? "Waiting for the host (no answer yet)" : "Waiting for the other players to load", 5500);
  }
}

// Logs one detailed line once the session calls the peer disconnected, then stays quiet until s_d
// is cleared. A timeout of 0 is taken as 1500 ms.
void snes_netplay_log_peer_disconnect(uint32_t timeout_ms) {
  if (!Active() || s_d.disconnect_logged) return;
  const uint32_t t = timeout_ms ? timeout_ms : 1500;
  if (!rnet_session_peer_disconnected(g_np.session, t)) return;
  s_d.disconnect_logged = 1;
  const RNetSessionStats st = Stats();
  bool heard = false;
  for (int s = 0; s < 8; s++)
    if (s != int(g_np.local_seat) && st.seat_rx_age_ms[s] >= 0) heard = true;
  const char *reason;
  uint32_t shown = t;
  uint64_t budget = t;
  // The order decides the reason: a goodbye explains the loss by itself, so no timeout is shown;
  // any earlier packet makes it silence; otherwise the link never came up.
  if (st.bye_received) {
    reason = "received_bye";
    shown = 0;
    budget = 0;
  } else if (st.accepted_datagrams || heard) {
    reason = "packet_silence";
  } else {
    reason = "initial_link_budget";
    // The start-up budget is 60 times the timeout but at least 90000 ms: 1000 and 1500 both give
    // 90000, 2000 gives 120000. The 64-bit product cannot overflow.
    budget = t <= 1500 ? 90000 : uint64_t(t) * 60;
  }
  const bool rb = snes_netplay_rollback_active() != 0;
  // The rollback tag may be null, so the print below replaces a null or empty stall with
  // "unknown".
  const char *stall = rb ? snes_netplay_rb_stall_tag() : StallName(st);
  std::fprintf(stderr,
               "snes_netplay: peer_disconnect_detail reason=%s timeout_ms=%u effective_budget_ms=%llu monotonic_ms=%llu "
               "session=%u slot=%d transport=%s sim=%u frames_finished=%u peer_rx_age_ms=%llu peer_gone=%d "
               "peer_gone_mask=%08x remote_wire=%u remote_lead=%d packets_rx=%u input_bundle_attempts=%u stall=%s "
               "session_age_ms=%llu pump_gap_ms=%llu pump_gap_max_ms=%llu last_slow_pump_gap_ms=%llu "
               "pump_duration_ms=%llu pump_duration_max_ms=%llu slow_operation=%.47s slow_operation_ms=%llu "
               "slow_operation_max_ms=%llu slow_operation_max_name=%.47s\n",
               reason, shown, (unsigned long long)budget, (unsigned long long)Now(), g_np.session_id,
               int(g_np.local_seat), snes_netplay_transport_name(), snes_netplay_sim_tick(), g_np.frames_finished,
               (unsigned long long)PeerRxAge(st), st.bye_received ? 1 : 0, st.bye_mask, st.highest_remote_tick,
               st.remote_lead, st.accepted_datagrams, st.bundles_sent, stall && *stall ? stall : "unknown",
               (unsigned long long)(Now() - s_d.start_ms), (unsigned long long)s_d.pump_gap_ms,
               (unsigned long long)s_d.pump_gap_max_ms, (unsigned long long)s_d.last_slow_pump_gap_ms,
               (unsigned long long)s_d.pump_duration_ms, (unsigned long long)s_d.pump_duration_max_ms,
               s_d.slow_op_name[0] ? s_d.slow_op_name : "none", (unsigned long long)s_d.slow_op_ms,
               (unsigned long long)s_d.slow_op_max_ms, s_d.slow_op_max_name[0] ? s_d.slow_op_max_name : "none");
  std::fflush(stderr);
}

// Remembers the latest and the longest slow operation, which the disconnect report prints later.
// On a tie for the longest, the earlier name stays.
void snes_netplay_note_slow_operation(const char *name, uint64_t ms) {
  if (!Active() || ms < kSlowMs) return;
  const char *n = name && *name ? name : "unknown";
  std::snprintf(s_d.slow_op_name, sizeof s_d.slow_op_name, "%.47s", n);
  s_d.slow_op_ms = ms;
  if (ms > s_d.slow_op_max_ms) {
    s_d.slow_op_max_ms = ms;
    std::snprintf(s_d.slow_op_max_name, sizeof s_d.slow_op_max_name, "%.47s", n);
  }
  // Only the log line is rate limited; the values above were already updated for every slow
  // operation.
  if (Due(&s_d.slow_op_report_ms, Now())) {
    s_d.slow_report_flags |= 4;
    np_diagnostic_slow("operation", n, ms);
  }
}

// Prints unconditionally: the callers here have already checked the threshold, the rate limit and
// that a match is active.
void np_diagnostic_slow(const char *kind, const char *name, uint64_t ms) {
  const RNetSessionStats st = Stats();
  std::fprintf(stderr,
               "snes_netplay: local_slow kind=%s operation=%.47s elapsed_ms=%llu monotonic_ms=%llu session=%u slot=%d "
               "transport=%s sim=%u peer_rx_age_ms=%llu peer_gone=%d remote_wire=%u pump_gap_max_ms=%llu "
               "pump_duration_max_ms=%llu\n",
               kind ? kind : "unknown", name && *name ? name : "unknown", (unsigned long long)ms,
               (unsigned long long)Now(), g_np.session_id, int(g_np.local_seat), snes_netplay_transport_name(),
               snes_netplay_sim_tick(), (unsigned long long)PeerRxAge(st), st.bye_received ? 1 : 0,
               st.highest_remote_tick, (unsigned long long)s_d.pump_gap_max_ms,
               (unsigned long long)s_d.pump_duration_max_ms);
}

// Maps a path name from IcePath to the label written as ice_nat. Without ICE the answer is "lan"
// whatever the path; a null or empty path counts as still pending, and an unlisted name gives
// "unknown".
const char *np_diag_ice_nat(const char *path) {
  if (!g_np.ice) return "lan";
  if (!path || !*path || std::strcmp(path, "pending") == 0) return "pending";
  if (std::strcmp(path, "failed") == 0) return "failed";
  if (std::strcmp(path, "relay") == 0) return "turn";
  if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
  if (std::strcmp(path, "host") == 0) return "host";
  return "unknown";
}

void np_diag_pump_begin(void) {
  if (!Active()) return;
  const uint64_t now = Now();
  s_d.pump_start_ms = now;
  if (!s_d.pump_seen) return;
  // Time spent between pumps, from the last end to this begin: an end at 1000 and a begin at 1300
  // give 300, which passes the 250 ms threshold and is kept as the last slow gap.
  s_d.pump_gap_ms = now - s_d.pump_end_ms;
  if (s_d.pump_gap_ms > s_d.pump_gap_max_ms) s_d.pump_gap_max_ms = s_d.pump_gap_ms;
  if (s_d.pump_gap_ms >= kSlowMs) {
    s_d.last_slow_pump_gap_ms = s_d.pump_gap_ms;
    if (Due(&s_d.slow_gap_report_ms, now)) {
      s_d.slow_report_flags |= 1;
      np_diagnostic_slow("pump_gap", "between_pumps", s_d.pump_gap_ms);
    }
  }
}

void np_diag_pump_end(void) {
  if (!Active()) return;
  const uint64_t now = Now();
  s_d.pump_duration_ms = now - s_d.pump_start_ms;
  if (s_d.pump_duration_ms > s_d.pump_duration_max_ms) s_d.pump_duration_max_ms = s_d.pump_duration_ms;
  // The threshold must come before Due, which would otherwise stamp the time for a pump that was
  // not slow.
  if (s_d.pump_duration_ms >= kSlowMs && Due(&s_d.slow_duration_report_ms, now)) {
    s_d.slow_report_flags |= 2;
    np_diagnostic_slow("pump_duration", "session_pump", s_d.pump_duration_ms);
  }
  // now was read before any report was printed, so the time taken to print counts towards the next
  // gap and not this duration.
  s_d.pump_end_ms = now;
  s_d.pump_seen = 1;
}

// Thresholds are inclusive: 15 frames give level 0, 16 and 47 give 1, 48 gives 2, and 96 or more
// give 3.
int np_diag_backlog_level(int frames) { return frames >= 96 ? 3 : frames >= 48 ? 2 : frames >= 16 ? 1 : 0; }

// A rise in level is logged at once, while the same or a lower level waits until 5 seconds after
// the last line. Going from 20 to 50 frames logs immediately; falling back to 20 does not until
// the time is up. Reaching level 0 logs the recovery once.
void np_diag_backlog(int frames) {
  if (!Active()) return;
  const int level = np_diag_backlog_level(frames);
  const uint64_t now = Now();
  if (level == 0) {
    if (s_d.backlog_level != 0)
      std::fprintf(stderr, "snes_netplay: host_authority backlog recovered (%d frames) sim=%u catchup_total=%u\n",
                   frames, snes_netplay_sim_tick(), s_d.catchup_total);
    s_d.backlog_level = 0;
    return;
  }
  if (level <= s_d.backlog_level && now - s_d.backlog_report_ms < 5000) return;
  s_d.backlog_level = level;
  s_d.backlog_report_ms = now;
  const RNetSessionStats st = Stats();
  std::fprintf(stderr,
               "snes_netplay: host_authority backlog=%d frames role=%s sim=%u remote_lead=%d resend_rows=%u "
               "rows_dropped=%u catchup_total=%u draw_skips=%u monotonic_ms=%llu\n",
               frames, g_np.is_host ? "host(slowest guest)" : "guest", snes_netplay_sim_tick(), st.remote_lead,
               st.samples_resent, st.inputs_dropped, s_d.catchup_total, s_d.draw_skips_total,
               (unsigned long long)now);
}

const char *np_diag_file_path(void) { return g_diag_file ? s_path : ""; }

// Closes the file and makes the next one begin with a summary. The file's serial may stay, since
// OpenFile also requires an open file before reusing it. The counters in s_d are not touched here.
void np_diag_match_end(void) {
  if (g_diag_file) std::fclose(g_diag_file);
  g_diag_file = nullptr;
  g_diag_summary_written = false;
  s_path[0] = 0;
}

// Also forgets the cached switch and interval, so a test can change the environment and have it
// read again. s_redirected stays, as a redirected stderr still points at the log.
void np_diag_reset_for_tests(void) {
  np_diag_match_end();
  s_d = Diag{};
  g_diag_file_session = 0;
  g_diag_last_write_ms = 0;
  g_diag_mkdir_done = false;
  s_diag_on = -1;
  s_interval_ms = -1;
}

// Builds the notice from a mask of silent seats, bit 0 being P1. A mask of 5 with a name only for
// seat 2 and 2400 ms gives "Waiting for P1, P3 Ann (2 s)" if that name is Ann. Each name is cut at
// 40 bytes.
char *snes_netplay_wait_notice_text(uint32_t silent, uint32_t longest_ms, const char *(*name_of)(unsigned seat),
                                    char *out, size_t cap) {
  if (!out || cap == 0) return out;
  char who[256] = "";
  size_t used = 0;
  for (unsigned seat = 0; seat < 8; seat++) {
    if (!(silent & (1u << seat))) continue;
    const char *name = name_of ? name_of(seat) : nullptr;
    const bool named = name && *name;
    const int n = std::snprintf(who + used, sizeof who - used, "%sP%u%s%.40s", used ? ", " : "", seat + 1,
                                named ? " " : "", named ? name : "");
    // snprintf returns the length it wanted, not what it wrote. Clamping to 255 keeps the next
    // write inside who, where a full buffer leaves room for the terminator alone.
    used = std::min(sizeof who - 1, used + size_t(n > 0 ? n : 0));
  }
  // Rounds to the nearest second: 1499 gives 1 and 1500 gives 2. The sum is 64 bits wide, so
  // adding 500 cannot wrap near the 32-bit limit.
  const unsigned seconds = unsigned((uint64_t(longest_ms) + 500) / 1000);
  const int n = std::snprintf(out, cap, "Waiting for %s (%u s)", who, seconds);
  // If the list does not fit in cap, the text is written again with just the number of seats,
  // which is shorter than a list cut in the middle of a name; snprintf still cuts it when cap is
  // smaller yet.
  if (n < 0 || size_t(n) >= cap)
    std::snprintf(out, cap, "Waiting for %d players (%u s)", __builtin_popcount(silent), seconds);
  return out;
}

}  // extern "C"
