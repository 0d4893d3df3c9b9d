// The frame loop's stage timers, the frame-timing log and the numbers the
// present path shares with the loop (present frame and interpolation alpha).
#pragma once
#include <cstdint>

extern "C" {

enum HostStage {
  kStageGuest,
  kStageRaster,
  kStageAcquire,
  kStageCompose,
  kStagePresent,
  kStageTrace,
  kStageHook,
  kStageEvents,
  kStageWait,
  kStageCount
};

struct HostStageTiming {
  double total;
  double longest;
  uint32_t count;
  uint32_t longest_frame;
};

// One record of FRAME_TIMING per present while stage timing is on.
struct HostFrameTiming {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stage[kStageCount];
};
constexpr int kFrameTimingMax = 36000;

extern HostStageTiming g_timings[kStageCount];
extern bool g_profile;
extern uint32_t g_profile_frame;
extern double g_profile_start_time;
extern double g_profile_start_thread_cpu;  // the loop thread's CPU time when stage timing began
extern HostFrameTiming *g_frame_timings;  // null unless FRAME_TIMING names a file
extern int g_frame_timing_count;
extern uint32_t g_present_frame;
extern double g_present_alpha;

double ProfileStart(void);  // 0 while timing is off
// Returns the time it read, where the next stage may start (0 while timing is off).
double ProfileEnd(int stage, double start);
// Appends a frame-timing record with each stage's growth since the previous one.
void ProfileAppendFrameTiming(uint32_t frame, double now, double guest_periods);
// Writes the FRAME_TIMING file (header and one line per record); false when it cannot be opened.
bool WriteFrameTimingFile(const char *path);
// The user plus system time of the process, or -1 when unknown.
double ProcessCpuSeconds(void);
// The CPU time of the calling thread, or -1 when unknown.
double ThreadCpuSeconds(void);

}  // extern "C"
