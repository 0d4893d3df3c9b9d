/*
 * Adds up the time each stage of the frame loop takes and can keep one row per frame for a CSV
 * file. ProfileStart and ProfileEnd bracket a stage and count nothing until g_profile is set.
 * ProfileAppendFrameTiming turns the running totals into a row, and WriteFrameTimingFile writes
 * the rows out.
 */
#include "host/loop/frame_profile.h"

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "host/base/monotonic_clock.h"

HostStageTiming g_timings[kStageCount];
bool g_profile = false;
uint32_t g_profile_frame = 0;
double g_profile_start_time = 0;
double g_profile_start_thread_cpu = -1;
HostFrameTiming *g_frame_timings = nullptr;
int g_frame_timing_count = 0;
uint32_t g_present_frame = 0;
double g_present_alpha = 1.0;

namespace {
double s_last_totals[kStageCount];
}

extern "C" {

double ProfileStart(void) { return g_profile ? MonotonicSeconds() : 0.0; }

// A start taken while profiling was off is 0.0, so g_profile must not turn on between the two
// calls. The returned time can open the next stage without another clock read.
double ProfileEnd(int stage, double start) {
  if (!g_profile || stage < 0 || stage >= kStageCount) return 0.0;
  const double now = MonotonicSeconds();
  const double d = now - start;
  HostStageTiming &t = g_timings[stage];
  t.total += d;
  if (d > t.longest) {
    t.longest = d;
    t.longest_frame = g_profile_frame;
  }
  t.count++;
  return now;
}

void ProfileAppendFrameTiming(uint32_t frame, double now, double guest_periods) {
  if (!g_frame_timings || g_frame_timing_count >= kFrameTimingMax) return;
  HostFrameTiming &r = g_frame_timings[g_frame_timing_count++];
  r.frame = frame;
  r.present_seconds = now;
  r.guest_periods = guest_periods;
  for (int i = 0; i < kStageCount; i++) {
    // Totals run on from frame to frame, so a row holds the difference from the last one: 0.120 s,
    // then 0.128 s gives 0.008 s.
    r.stage[i] = g_timings[i].total - s_last_totals[i];
    s_last_totals[i] = g_timings[i].total;
  }
}

bool WriteFrameTimingFile(const char *path) {
  FILE *f = std::fopen(path, "w");
  if (!f) return false;
  std::fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
             "hook_ms,events_ms,wait_ms\n",
             f);
  for (int i = 0; g_frame_timings && i < g_frame_timing_count; i++) {
    const HostFrameTiming &r = g_frame_timings[i];
    std::fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds - g_profile_start_time, r.guest_periods);
    // Written in stage order, which the header's columns have to follow.
    for (double s : r.stage) std::fprintf(f, ",%.6f", s * 1000.0);
    std::fputc('\n', f);
  }
  // Closing flushes the buffer, so a full disk can show up here.
  return std::fclose(f) == 0;
}

double ProcessCpuSeconds(void) {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return -1.0;
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds(void) {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1.0;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // extern "C"
