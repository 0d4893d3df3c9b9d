// The audio trace: an in-memory flight recorder of the sound path. It counts
// and records each S-DSP sample (the last 65,536 kept), drops, register
// writes, consumptions by the audio output, underflows, primings, pacing and
// guest synchronisation, and the exchanges through the four audio ports (with
// frame and beam position); once a second it takes a snapshot and, with
// QUILLON_AUDIO_STATS, prints a statistics line. Recording runs under the APU
// mutex held by its callers; readers take the mutex for their copy.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kAudioTracePcm = 65536;
constexpr uint32_t kAudioTraceEvents = 16384;
constexpr uint32_t kAudioTracePortEvents = 65536;
constexpr uint32_t kAudioTraceSnaps = 512;
constexpr uint32_t kAudioTraceMinQuantum = 534;
constexpr uint32_t kAudioTraceWavRate = 32040;

// Event kinds.
enum : uint8_t {
  kAudioEvRegWrite = 1,
  kAudioEvDropRun = 2,
  kAudioEvConsume = 3,
  kAudioEvCpuPortWrite = 4,
  kAudioEvSpcPortRead = 5,
  kAudioEvSpcPortWrite = 6,
  kAudioEvCpuPortRead = 7,
  kAudioEvCpuPortApply = 8,
};

struct AudioTraceBrrMismatch {
  uint32_t set;
  int16_t t;
  uint8_t u, v;
  int32_t x, y, p, q;
};

struct AudioTraceStats {
  uint64_t produced, prod_cpu, prod_audio, dropped, drop_runs, dropped_audible, consumed, ff_discarded, underflows,
      priming, missing_frames, consume_calls, dsp_writes, key_on_writes;
  uint32_t hiwater, occupancy;
  uint64_t events, snaps, pace_cycles, pace_calls;
  uint32_t pace_flag;
  uint64_t sync_frame_cycles, sync_catchup_cycles, cpu_port_writes, spc_port_reads, spc_port_reads_logged,
      spc_port_writes, cpu_port_reads_logged;
  uint64_t port_overwrites[4];
  uint64_t shadow_count;
  double shadow_sum_sq, shadow_peak;
  uint64_t faithful_count;
  double faithful_sum_sq, faithful_peak;
  uint64_t brr_count;
  double brr_sum_sq, brr_peak;
  AudioTraceBrrMismatch brr_first_mismatch;
  uint64_t echo_count;
  double echo_sum_sq, echo_peak;
};
static_assert(sizeof(AudioTraceStats) == 368, "the statistics record is 368 bytes");

struct AudioTraceEvent {
  uint64_t sample;
  uint32_t data;
  uint8_t kind, a, b, producer;
};
static_assert(sizeof(AudioTraceEvent) == 16, "an event is 16 bytes");

struct AudioTracePortEvent {
  uint64_t sample;
  uint32_t frame;
  uint16_t scanline, hclock;
  uint8_t kind, port, value, reserved;
};
static_assert(sizeof(AudioTracePortEvent) == 24, "a port event is 24 bytes");

struct AudioTraceSnap {
  uint64_t wall_ms, produced, dropped, consumed;
  uint32_t occupancy;
};
static_assert(sizeof(AudioTraceSnap) == 40, "a snapshot is 40 bytes");

typedef void (*AudioTraceBeamProbe)(uint16_t *scanline, uint16_t *hclock);

// Puts the recorder behind the runtime's audio-trace calls.
void audio_trace_install(void);
// Installs it when QUILLON_AUDIO_STATS or QUILLON_AUDIO_TRACE is set (the
// program's start-up): a recorder makes the audio unit run each piece of
// work when it is due, which costs time, so it is asked for.
void audio_trace_install_from_switches(void);

// Divergence and comparison reports of diagnostic mixers (their meaning is the caller's).
void audio_trace_on_shadow_div(double a, double b);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(int16_t t, uint8_t u, uint8_t v, int32_t x, int32_t y, int32_t p, int32_t q);
void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);

uint64_t audio_trace_wall_ns(void);
// The largest consumption seen, at least 534 frames.
uint32_t audio_trace_consume_quantum(void);
void audio_trace_sample_clocks(uint64_t *produced, uint64_t *consumed);
void audio_trace_get_stats(AudioTraceStats *out);
// Copies records numbered from max(from, oldest retained) on, oldest first, at
// most `max`; the count. `oldest` (and `total`) when given.
int audio_trace_copy_events(uint64_t from, int max, AudioTraceEvent *out, uint64_t *oldest);
int audio_trace_copy_port_events(uint64_t from, int max, AudioTracePortEvent *out, uint64_t *oldest,
                                 uint64_t *total);
int audio_trace_copy_snaps(uint64_t from, int max, AudioTraceSnap *out, uint64_t *oldest);
// Writes up to `samples` (0: all retained) pairs from sample clock `start`
// (negative: the oldest retained) as a 32,040 Hz stereo 16-bit WAV; 0 or -1.
int audio_trace_dump_wav(const char *path, int64_t start, uint64_t samples, uint64_t *out_first,
                         uint64_t *out_count);

// Test seams: forget everything (the program never does); the millisecond clock.
void AudioTraceResetForTests(void);
void AudioTraceSetClockForTests(uint64_t (*now_ms)(void));
