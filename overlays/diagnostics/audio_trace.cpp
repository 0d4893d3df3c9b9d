/*
 * Turns the runtime's audio-trace calls into running totals and four rings that overwrite their
 * oldest entries. audio_trace_install hands the recorder functions to the runtime as a sink; they
 * share one static statistics record, and the sample, event and snapshot counts in it double as
 * write positions of the rings. Record n therefore lies at n modulo the ring size, and a reader
 * can ask for records by number and learn which is the oldest still held. The recorder functions
 * take no lock themselves, while the copying readers do, so the runtime has to call the recorder
 * with the APU mutex held.
 */
#include "overlays/diagnostics/audio_trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"

namespace {

// All of it file-static: the callers serialise the writers (APU mutex).
int s_producer = 0;
AudioTraceStats s_stats;
int16_t s_pcm[kAudioTracePcm][2];
AudioTraceEvent s_events[kAudioTraceEvents];
AudioTracePortEvent s_port_ring[kAudioTracePortEvents];
uint64_t s_port_count = 0;
AudioTraceSnap s_snaps[kAudioTraceSnaps];
// State per port. Pending marks a nonzero value that was applied and not yet read by the SPC;
// fresh makes the next read on that side be logged even if the value is unchanged; last holds the
// value logged before.
uint8_t s_cpu_wr_pending[4], s_spc_rd_fresh[4], s_spc_rd_last[4], s_cpu_rd_fresh[4], s_cpu_rd_last[4],
    s_spc_wr_last[4];
// Number of the event that counts the current run of dropped samples, or -1 when no run is open.
int64_t s_open_drop_event = -1;
uint32_t s_max_consume_chunk = 0;
AudioTraceBeamProbe s_beam_probe = nullptr;
EnvSwitch s_stats_switch("QUILLON_AUDIO_STATS");
int s_stats_mode = -1;  // -1 undecided, 0 off, 1 on
FILE *s_stats_out = nullptr;
bool s_stats_header_written = false;
uint64_t s_last_snap_ms = 0;
uint64_t (*s_clock)(void) = nullptr;

uint64_t NowMs() { return s_clock ? s_clock() : audio_trace_wall_ms(); }

// Stamps the event with the produced count, which is the number of the next sample, so events can
// be lined up with the PCM ring.
void WriteEvent(uint8_t kind, uint32_t data, uint8_t a, uint8_t b) {
  AudioTraceEvent &e = s_events[s_stats.events % kAudioTraceEvents];
  e = AudioTraceEvent{s_stats.produced, data, kind, a, b, uint8_t(s_producer)};
  s_stats.events++;
}

void CloseDropRun() { s_open_drop_event = -1; }

void LogPort(uint8_t kind, int port, uint8_t value) {
  AudioTracePortEvent &p = s_port_ring[s_port_count % kAudioTracePortEvents];
  p = AudioTracePortEvent{s_stats.produced, snes_frame_counter, 0, 0, kind, uint8_t(port), value, 0};
  // The probe fills the two fields in place; without one they stay 0.
  if (s_beam_probe) s_beam_probe(&p.scanline, &p.hclock);
  s_port_count++;
  // Repeats the exchange in the general ring, with the frame number as data, so that port traffic
  // can be read in order with register writes and consumptions.
  WriteEvent(kind, snes_frame_counter, uint8_t(port), value);
}

void StatsLine(uint32_t level) {
  // Decided once, at the first line. Unset, empty or "0" means off, "1" means stderr, and other
  // text is a file to append to; if that file can't be opened, the lines stay off.
  if (s_stats_mode < 0) {
    const char *v = s_stats_switch.value();
    s_stats_mode = 0;
    if (v && *v && std::strcmp(v, "0") != 0) {
      s_stats_out = std::strcmp(v, "1") == 0 ? stderr : std::fopen(v, "a");
      s_stats_mode = s_stats_out ? 1 : 0;
    }
  }
  if (s_stats_mode != 1) return;
  if (!s_stats_header_written) {
    std::fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
               "prod_cpu prod_audio missing_frames priming\n",
               s_stats_out);
    s_stats_header_written = true;
  }
  const AudioTraceStats &s = s_stats;
  std::fprintf(s_stats_out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
               static_cast<unsigned long long>(NowMs()), static_cast<unsigned long long>(s.produced),
               static_cast<unsigned long long>(s.consumed), static_cast<unsigned long long>(s.dropped),
               static_cast<unsigned long long>(s.dropped_audible), static_cast<unsigned long long>(s.drop_runs),
               static_cast<unsigned long long>(s.underflows), static_cast<unsigned long long>(s.consume_calls), level,
               s.hiwater, static_cast<unsigned long long>(s.prod_cpu), static_cast<unsigned long long>(s.prod_audio),
               static_cast<unsigned long long>(s.missing_frames), static_cast<unsigned long long>(s.priming));
  std::fflush(s_stats_out);
}

// ---- The recorder behind the runtime's calls.

void SetProducer(int role) { s_producer = role; }

void OnSample(int16_t left, int16_t right, int dropped, int queued) {
  const uint32_t level = uint32_t(queued < 0 ? 0 : queued);
  s_pcm[s_stats.produced % kAudioTracePcm][0] = left;
  s_pcm[s_stats.produced % kAudioTracePcm][1] = right;
  if (dropped) {
    // The open event may be raised only while it is still in the ring. A run opened as event 100
    // keeps its slot until event 16484 is written; the count is then 16485, the distance 16385 is
    // over 16384, and a new event is started instead of changing a stranger's.
    if (s_open_drop_event >= 0 && s_stats.events - uint64_t(s_open_drop_event) <= kAudioTraceEvents) {
      s_events[uint64_t(s_open_drop_event) % kAudioTraceEvents].data++;
    } else {
      // Taken before WriteEvent, which moves the count on.
      s_open_drop_event = int64_t(s_stats.events);
      WriteEvent(kAudioEvDropRun, 1, 0, 0);
      s_stats.drop_runs++;
    }
    s_stats.dropped++;
    // Loudness test on either channel: 256 or -256 does not count as audible, 257 does.
    if (left < -256 || left > 256 || right < -256 || right > 256) s_stats.dropped_audible++;
  } else {
    CloseDropRun();
  }
  // Dropped samples count as produced and are in the PCM ring too. This comes after the drop
  // event, so that the event carries the number of the first sample of its run.
  s_stats.produced++;
  if (s_producer == 2) s_stats.prod_audio++;
  if (s_producer == 1) s_stats.prod_cpu++;
  if (level > s_stats.hiwater) s_stats.hiwater = level;
  s_stats.occupancy = level;
  const uint64_t now = NowMs();
  // The first sample takes a snapshot whatever the clock says. The time is checked here alone, so
  // no snapshot or statistics line appears while no samples arrive.
  if (now - s_last_snap_ms >= 1000 || s_stats.snaps == 0) {
    s_last_snap_ms = now;
    s_snaps[s_stats.snaps % kAudioTraceSnaps] =
        AudioTraceSnap{now, s_stats.produced, s_stats.dropped, s_stats.consumed, level};
    s_stats.snaps++;
    StatsLine(level);
  }
}

void OnRegWrite(uint8_t reg, uint8_t value) {
  WriteEvent(kAudioEvRegWrite, 0, reg, value);
  s_stats.dsp_writes++;
  // 0x4C is the S-DSP's key-on register; a zero written there starts no voice and is not counted.
  if (reg == 0x4C && value) s_stats.key_on_writes++;
  // Ends the run so that drops before and after this write are told apart in the event ring.
  CloseDropRun();
}

// The event keeps the level; the frame count goes into the totals and the largest chunk only.
void OnConsume(uint32_t, uint32_t frames, uint32_t level) {
  WriteEvent(kAudioEvConsume, level, 0, 0);
  s_stats.consumed += frames;
  s_stats.consume_calls++;
  s_stats.occupancy = level;
  if (frames > s_max_consume_chunk) s_max_consume_chunk = frames;
  CloseDropRun();
}

void OnFastForwardDiscard(unsigned frames, int level) {
  // Kept apart from consumed, so whoever works out a queue length from the totals has to take both
  // into account.
  s_stats.ff_discarded += frames;
  s_stats.occupancy = uint32_t(level);
}
void OnUnderflow(int level, unsigned missing) {
  s_stats.underflows++;
  s_stats.missing_frames += missing;
  s_stats.occupancy = uint32_t(level);
}
void OnPriming(int level) {
  s_stats.priming++;
  s_stats.occupancy = uint32_t(level);
}
void OnPace(int flag, int cycles) {
  s_stats.pace_flag = flag != 0;
  s_stats.pace_cycles += uint32_t(cycles);
  s_stats.pace_calls++;
}
void OnGuestSync(int flag, uint64_t cycles) {
  if (flag)
    s_stats.sync_frame_cycles += cycles;
  else
    s_stats.sync_catchup_cycles += cycles;
}

void OnCpuPortWrite(int port, uint8_t value) {
  // Folds the port to 0..3 here and in the four functions below, since the per-port arrays have
  // four entries: 0x2141 gives 1.
  port &= 3;
  s_stats.cpu_port_writes++;
  LogPort(kAudioEvCpuPortWrite, port, value);
}
void OnCpuPortApply(int port, uint8_t value) {
  port &= 3;
  // Counts values replaced before the SPC read them. Applying 5 and then 6 without a read adds one
  // overwrite; applying 0 and then 6 adds none, because a zero is not marked as pending.
  if (s_cpu_wr_pending[port]) s_stats.port_overwrites[port]++;
  s_cpu_wr_pending[port] = value != 0;
  s_spc_rd_fresh[port] = 1;
  LogPort(kAudioEvCpuPortApply, port, value);
}
void OnSpcPortRead(int port, uint8_t value) {
  port &= 3;
  s_stats.spc_port_reads++;
  s_cpu_wr_pending[port] = 0;
  // Keeps polling loops from flooding the ring: 1000 reads of the same value after one apply add
  // 1000 to spc_port_reads but a single log entry.
  if (s_spc_rd_fresh[port] || value != s_spc_rd_last[port]) {
    s_spc_rd_fresh[port] = 0;
    s_spc_rd_last[port] = value;
    s_stats.spc_port_reads_logged++;
    LogPort(kAudioEvSpcPortRead, port, value);
  }
}
void OnSpcPortWrite(int port, uint8_t value) {
  port &= 3;
  s_stats.spc_port_writes++;
  // Set even when the value repeats and is not logged below, so the CPU's next read still shows
  // that the port was written.
  s_cpu_rd_fresh[port] = 1;
  if (value != s_spc_wr_last[port]) {
    s_spc_wr_last[port] = value;
    LogPort(kAudioEvSpcPortWrite, port, value);
  }
}
void OnCpuPortRead(int port, uint8_t value) {
  port &= 3;
  // Same filter as for the SPC's reads, but reads that are filtered out are not counted here
  // either.
  if (s_cpu_rd_fresh[port] || value != s_cpu_rd_last[port]) {
    s_cpu_rd_fresh[port] = 0;
    s_cpu_rd_last[port] = value;
    s_stats.cpu_port_reads_logged++;
    LogPort(kAudioEvCpuPortRead, port, value);
  }
}

template <typename T>
int CopyRing(const T *ring, uint64_t capacity, uint64_t total, uint64_t from, int max, T *out, uint64_t *oldest_out) {
  // With 20000 records written to a ring of 16384, the oldest held is number 3616, and a request
  // from 0 starts there. A request from 19990 for 100 records returns 10.
  const uint64_t oldest = total > capacity ? total - capacity : 0;
  if (oldest_out) *oldest_out = oldest;
  const uint64_t start = from > oldest ? from : oldest;
  // The oldest number is already stored by now, so a call without an output buffer can be used to
  // ask for it.
  if (max <= 0 || start >= total || !out) return 0;
  const uint64_t n = std::min<uint64_t>(total - start, uint64_t(max));
  for (uint64_t i = 0; i < n; i++) out[i] = ring[(start + i) % capacity];
  return int(n);
}

// Writes low byte first, as WAV requires. Once ok is false nothing more is written, so the caller
// can test it once at the end.
void Put16(FILE *f, uint16_t v, bool *ok) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  *ok = *ok && std::fwrite(b, 1, 2, f) == 2;
}
void Put32(FILE *f, uint32_t v, bool *ok) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  *ok = *ok && std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace

void audio_trace_install(void) {
  AudioTraceSink sink{};
  sink.set_producer = SetProducer;
  sink.on_cpu_port_write = OnCpuPortWrite;
  sink.on_cpu_port_read = OnCpuPortRead;
  sink.on_cpu_port_apply = OnCpuPortApply;
  sink.on_spc_port_read = OnSpcPortRead;
  sink.on_spc_port_write = OnSpcPortWrite;
  sink.on_guest_sync = OnGuestSync;
  sink.on_pace = OnPace;
  sink.on_output_priming = OnPriming;
  sink.on_output_underflow = OnUnderflow;
  sink.on_fast_forward_discard = OnFastForwardDiscard;
  sink.on_reg_write = OnRegWrite;
  sink.on_sample = OnSample;
  sink.on_consume = OnConsume;
  diag_set_audio_trace_sink(&sink);
}

void audio_trace_install_from_switches(void) {
  static EnvSwitch s_trace_switch("QUILLON_AUDIO_TRACE");
  const char *stats = s_stats_switch.value(), *trace = s_trace_switch.value();
  // Either switch installs the recorder, but only QUILLON_AUDIO_STATS makes StatsLine print; with
  // the trace switch alone it records silently.
  if ((stats && *stats && std::strcmp(stats, "0") != 0) || (trace && *trace && std::strcmp(trace, "0") != 0))
    audio_trace_install();
}

void audio_trace_on_shadow_div(double a, double b) {
  s_stats.shadow_peak = std::fmax(s_stats.shadow_peak, std::fmax(std::fabs(a), std::fabs(b)));
  // The mean of the two channels' squares, so a pair of 1.0 and 0.0 adds 0.5 and sum over count
  // stays comparable with the one-channel reports below.
  s_stats.shadow_sum_sq += (a * a + b * b) * 0.5;
  s_stats.shadow_count++;
}
void audio_trace_on_faithful_div(double x) {
  s_stats.faithful_peak = std::fmax(s_stats.faithful_peak, std::fabs(x));
  s_stats.faithful_sum_sq += x * x;
  s_stats.faithful_count++;
}
void audio_trace_on_echo_div(double x) {
  s_stats.echo_peak = std::fmax(s_stats.echo_peak, std::fabs(x));
  s_stats.echo_sum_sq += x * x;
  s_stats.echo_count++;
}
void audio_trace_on_brr_compare(int16_t t, uint8_t u, uint8_t v, int32_t x, int32_t y, int32_t p, int32_t q) {
  // Scales 16-bit sample units to 1.0 at full scale: a difference of 16384 gives 0.5.
  const double d = (double(x) - double(y)) / 32768.0;
  s_stats.brr_peak = std::fmax(s_stats.brr_peak, std::fabs(d));
  s_stats.brr_sum_sq += d * d;
  s_stats.brr_count++;
  // Keeps the first mismatch only; set stays 1 afterwards and blocks later ones.
  if (x != y && !s_stats.brr_first_mismatch.set) s_stats.brr_first_mismatch = AudioTraceBrrMismatch{1, t, u, v, x, y, p, q};
}
void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) { s_beam_probe = probe; }

uint64_t audio_trace_wall_ns(void) {
  using namespace std::chrono;
  // A steady clock has no fixed starting date, so only differences between two readings mean
  // something.
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t audio_trace_consume_quantum(void) {
  return s_max_consume_chunk > kAudioTraceMinQuantum ? s_max_consume_chunk : kAudioTraceMinQuantum;
}

// Takes no lock, so a caller that needs both counts from the same moment must hold the APU mutex.
void audio_trace_sample_clocks(uint64_t *produced, uint64_t *consumed) {
  if (produced) *produced = s_stats.produced;
  if (consumed) *consumed = s_stats.consumed;
}

void audio_trace_get_stats(AudioTraceStats *out) {
  if (!out) return;
  ApuLockGuard lock;
  *out = s_stats;
}

int audio_trace_copy_events(uint64_t from, int max, AudioTraceEvent *out, uint64_t *oldest) {
  ApuLockGuard lock;
  return CopyRing(s_events, kAudioTraceEvents, s_stats.events, from, max, out, oldest);
}

int audio_trace_copy_port_events(uint64_t from, int max, AudioTracePortEvent *out, uint64_t *oldest,
                                 uint64_t *total) {
  ApuLockGuard lock;
  if (total) *total = s_port_count;
  return CopyRing(s_port_ring, kAudioTracePortEvents, s_port_count, from, max, out, oldest);
}

int audio_trace_copy_snaps(uint64_t from, int max, AudioTraceSnap *out, uint64_t *oldest) {
  ApuLockGuard lock;
  return CopyRing(s_snaps, kAudioTraceSnaps, s_stats.snaps, from, max, out, oldest);
}

int audio_trace_dump_wav(const char *path, int64_t start, uint64_t samples, uint64_t *out_first,
                         uint64_t *out_count) {
  auto fail = [&]() {
    if (out_first) *out_first = 0;
    if (out_count) *out_count = 0;
    return -1;
  };
  if (!path || !*path) return fail();
  // An upper bound, known without looking at the recorder, so that memory is allocated before the
  // mutex is taken. The file is written after it is released, and slow disk work doesn't hold up
  // the sound path.
  const uint64_t cap = samples == 0 ? kAudioTracePcm : std::min<uint64_t>(samples, kAudioTracePcm);
  std::unique_ptr<int16_t[]> pairs(new (std::nothrow) int16_t[cap * 2]);
  if (!pairs) {
    std::fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", static_cast<unsigned long long>(cap));
    return fail();
  }
  uint64_t first, count;
  {
    ApuLockGuard lock;
    const uint64_t produced = s_stats.produced;
    const uint64_t oldest = produced > kAudioTracePcm ? produced - kAudioTracePcm : 0;
    // Clamps the start to what is retained. With 100000 produced, the oldest is 34464: a start of
    // 10 becomes 34464, and a start of 200000 becomes 100000, which gives a count of 0 and a WAV
    // with no samples.
    if (start < 0)
      first = oldest;
    else
      first = std::min<uint64_t>(std::max<uint64_t>(uint64_t(start), oldest), produced);
    count = samples == 0 ? produced - first : std::min<uint64_t>(samples, produced - first);
    count = std::min(count, cap);
    for (uint64_t i = 0; i < count; i++) {
      pairs[2 * i] = s_pcm[(first + i) % kAudioTracePcm][0];
      pairs[2 * i + 1] = s_pcm[(first + i) % kAudioTracePcm][1];
    }
  }
  FILE *f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "audio_trace_dump_wav: cannot open %s\n", path);
    return fail();
  }
  bool ok = std::fwrite("RIFF", 1, 4, f) == 4;
  // The size after this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data header, then 4 per
  // pair. 100 pairs give 436 here and 400 in the data chunk.
  Put32(f, uint32_t(36 + count * 4), &ok);
  ok = ok && std::fwrite("WAVEfmt ", 1, 8, f) == 8;
  // Format chunk of 16 bytes: PCM, two channels, the rate, bytes per second (32040 * 4 = 128160),
  // bytes per pair and bits per sample.
  Put32(f, 16, &ok);
  Put16(f, 1, &ok);
  Put16(f, 2, &ok);
  Put32(f, kAudioTraceWavRate, &ok);
  Put32(f, kAudioTraceWavRate * 4, &ok);
  Put16(f, 4, &ok);
  Put16(f, 16, &ok);
  ok = ok && std::fwrite("data", 1, 4, f) == 4;
  Put32(f, uint32_t(count * 4), &ok);
  for (uint64_t i = 0; i < count * 2; i++) Put16(f, uint16_t(pairs[i]), &ok);
  // fclose stands first so that it runs after a failed write too; it also reports buffered data
  // that could not be written.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    // A partial file is removed, so a file left at this path after a dump to it is complete.
    std::remove(path);
    return fail();
  }
  if (out_first) *out_first = first;
  if (out_count) *out_count = count;
  return 0;
}

void AudioTraceResetForTests(void) {
  s_producer = 0;
  s_stats = AudioTraceStats{};
  std::memset(s_pcm, 0, sizeof(s_pcm));
  std::memset(s_events, 0, sizeof(s_events));
  std::memset(s_port_ring, 0, sizeof(s_port_ring));
  s_port_count = 0;
  std::memset(s_snaps, 0, sizeof(s_snaps));
  for (uint8_t *a : {s_cpu_wr_pending, s_spc_rd_fresh, s_spc_rd_last, s_cpu_rd_fresh, s_cpu_rd_last, s_spc_wr_last})
    std::memset(a, 0, 4);
  s_open_drop_event = -1;
  s_max_consume_chunk = 0;
  s_beam_probe = nullptr;
  // stderr belongs to the process and must stay open; a file opened by StatsLine is closed here.
  if (s_stats_out && s_stats_out != stderr) std::fclose(s_stats_out);
  s_stats_out = nullptr;
  s_stats_mode = -1;
  s_stats_header_written = false;
  s_last_snap_ms = 0;
  s_clock = nullptr;
}

void AudioTraceSetClockForTests(uint64_t (*now_ms)(void)) { s_clock = now_ms; }
