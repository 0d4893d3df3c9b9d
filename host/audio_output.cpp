/*
 * Feeds the playback device from a replaceable sample source, one fixed block at a time, and plays
 * silence while the source is short. SDL asks AudioStreamCallback for bytes; it fills a staging
 * buffer through AudioOutputFill, which cuts the request out of successive blocks made by
 * ProduceBlock. The block, its offsets, the cushion and the primed flag are guarded by the audio
 * mutex, while the producer's notes and the silence counters are atomics. OpenAudioOutput prepares
 * the block while the stream is still paused, and CloseAudioOutput stops the stream before it
 * frees the buffers.
 */
#include "host/audio_output.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/base/breadcrumbs.h"
#include "host/base/die.h"
#include "host/base/monotonic_clock.h"
#include "host/config/config.h"
#include "host/table_slots.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"

SDL_AudioStream *g_audio_stream = nullptr;
int32_t g_audio_rate_hz = 0;
uint32_t g_audio_device = 0;
int32_t g_frames_per_block = 0;
uint32_t g_audio_request_max = 0;
uint32_t g_audio_prefill = kAudioPrefillStart;
bool g_audio_primed = false;
uint32_t g_audio_underflow_blocks = 0;
int32_t g_sdl_audio_mixer_volume = 128;

namespace {

// An empty ring never reaches the cushion, so with this source ProduceBlock writes the silence
// itself.
int NoRing() { return 0; }
void NoRender(int16_t *out, int frames, int) { std::memset(out, 0, size_t(frames) * 4); }
void NoRate(double) {}
const HostAudioSource kSilent = {NoRing, NoRender, NoRate};
HostAudioSource s_source = kSilent;

// The mixing block and the part of it not yet copied out (byte offsets).
std::vector<int16_t> s_block;
// Equal offsets mean the block is used up, and the next fill produces a new one.
size_t s_block_cur = 0, s_block_end = 0;
// The callback's staging buffer (audio thread only).
uint8_t *s_stage = nullptr;
size_t s_stage_size = 0;
std::atomic<bool> s_first_callback_seen{false};

// The producer's word on its schedule (main thread) and the silences played
// by their cause (audio thread); s_silence_cause is the current silence's,
// -1 while the output plays or its silence is nobody's.
std::atomic<bool> s_producer_waiting{false};
std::atomic<bool> s_producer_correcting{false};
std::atomic<double> s_producer_late_after{0.0};
std::atomic<uint64_t> s_silent_frames[kSilenceCauses];
int s_silence_cause = -1;
std::atomic<double (*)(void)> s_silence_clock{MonotonicSeconds};

// A correction is replayed inside the producer's wait for the peers too
// (the late input that ends the wait starts it): its own work comes first.
int SilenceCauseNow() {
  if (s_producer_correcting.load(std::memory_order_relaxed)) return kSilenceBehindSchedule;
  if (s_producer_waiting.load(std::memory_order_relaxed)) return kSilenceWaitingForPeers;
  // Zero switches the time test off. With a limit of 10.0 seconds, a clock of 10.2 counts as
  // behind schedule and exactly 10.0 does not.
  const double late_after = s_producer_late_after.load(std::memory_order_relaxed);
  return late_after > 0 && s_silence_clock.load()() > late_after ? kSilenceBehindSchedule : kSilenceOnSchedule;
}

// The cushion only grows; the high water follows it. Caller holds the mutex.
void RaiseCushion(uint32_t wanted) {
  wanted = std::min(wanted, kAudioPrefillMax);
  if (wanted <= g_audio_prefill) return;
  g_audio_prefill = wanted;
  // The high water stays at least 2048 frames above the cushion, so the producer has room to fill
  // it. At 48,000 Hz a first raise by one block goes from 2136 to 2936 and sets the mark to 4984.
  g_audio_high_water.store(int32_t(std::max<uint32_t>(g_audio_prefill, 2048) + 2048), std::memory_order_relaxed);
  host_report_breadcrumb("audio: cushion raised to %u frames (largest device request %u)", g_audio_prefill,
                         g_audio_request_max);
}

// The next block: silence until the ring holds the cushion, then rendered.
void ProduceBlock() {
  auto *bytes = reinterpret_cast<uint8_t *>(s_block.data());
  const size_t size = s_block.size() * sizeof(int16_t);
  int level = s_source.ring_available();
  // The level matters only while unprimed. Once playing, blocks are rendered without this test
  // until the ring runs dry.
  if (!g_audio_primed && level < int(g_audio_prefill)) {
    std::memset(bytes, 0, size);
    audio_trace_on_output_underflow(level, unsigned(g_frames_per_block));
    g_audio_underflow_blocks++;
    // Silence before the first sound or after a reset has cause -1; it counts as underflow blocks
    // but is charged to no cause.
    if (s_silence_cause >= 0)
      s_silent_frames[s_silence_cause].fetch_add(uint64_t(g_frames_per_block), std::memory_order_relaxed);
  } else {
    g_audio_primed = true;
    s_silence_cause = -1;
    s_source.render(s_block.data(), g_frames_per_block, 2);
    if (s_source.ring_available() <= 3) {
      // The ring ran dry inside the block: wait for a deeper cushion next time.
      g_audio_primed = false;
      // Judged once, as the silence begins. The silent blocks that follow are all charged to this
      // cause, even if the producer's state changes meanwhile.
      s_silence_cause = SilenceCauseNow();
      RaiseCushion(g_audio_prefill + uint32_t(g_frames_per_block));
    }
  }
  s_block_cur = 0;
  s_block_end = size;
}

// The fill steps of the callback; the caller holds the mutex.
void FillLocked(uint8_t *out, int bytes) {
  uint32_t frames = uint32_t(bytes) / 4;
  if (frames > g_audio_request_max) {
    g_audio_request_max = frames;
    // The cushion must cover the largest request plus one block. With blocks of 800, a request of
    // 1024 needs 1824 and changes nothing at the starting 2136; one of 2048 raises it to 2848.
    RaiseCushion(frames + uint32_t(g_frames_per_block));
  }
  if (s_block.empty()) {  // no device prepared: nothing to play
    std::memset(out, 0, size_t(bytes));
    return;
  }
  const int volume = g_sdl_audio_mixer_volume;
  size_t left = size_t(bytes);
  while (left > 0) {
    // Requests and blocks need not match: 1024 frames take a whole block of 800 and 224 of the
    // next, and the other 576 wait for the next call.
    if (s_block_cur >= s_block_end) ProduceBlock();
    size_t n = std::min(left, s_block_end - s_block_cur);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(s_block.data()) + s_block_cur;
    if (volume >= 128) {
      std::memcpy(out, src, n);
    } else {
      // SDL_MixAudio adds to what is in out, so it has to be zeroed first. At volume 0 it stays
      // zero, yet blocks are still consumed and the sound keeps its place in time.
      std::memset(out, 0, n);
      if (volume > 0) SDL_MixAudio(out, src, SDL_AUDIO_S16LE, Uint32(n), float(volume) / 128.0f);
    }
    out += n;
    s_block_cur += n;
    left -= n;
  }
}

}  // namespace

extern "C" {

void quillon_host_set_audio_source(const HostAudioSource *source) {
  // Works on a copy whose null slots are filled before the lock is taken, so the audio thread
  // never sees a half-filled table.
  HostAudioSource s = source ? *source : kSilent;
  FillSlot(s.ring_available, kSilent.ring_available);
  FillSlot(s.render, kSilent.render);
  FillSlot(s.set_output_rate, kSilent.set_output_rate);
  std::lock_guard<std::recursive_mutex> lock(host_audio_mutex());
  s_source = s;
}

int32_t AudioFramesPerBlock(int rate) { return int32_t((int64_t(rate) * 534 + 16020) / 32040); }

int32_t AudioMixerVolume(int volume) {
  volume = std::clamp(volume, 0, 100);
  return (volume * 128 + 48) / 100;
}

void AudioSetMixerVolume(int32_t volume) {
  std::lock_guard<std::recursive_mutex> lock(host_audio_mutex());
  g_sdl_audio_mixer_volume = std::clamp(volume, 0, 128);
}

void AudioOutputPrepare(int rate) {
  std::lock_guard<std::recursive_mutex> lock(host_audio_mutex());
  // At least one frame, because an empty block is how FillLocked recognises that no device is
  // prepared.
  g_frames_per_block = std::max<int32_t>(1, AudioFramesPerBlock(rate));
  s_block.assign(size_t(g_frames_per_block) * 2, 0);
  s_block_cur = s_block_end = 0;
  g_audio_request_max = 0;
  g_audio_prefill = kAudioPrefillStart;
  g_audio_high_water.store(int32_t(kAudioHighWaterStart), std::memory_order_relaxed);
  g_audio_primed = false;
  g_audio_underflow_blocks = 0;
  g_audio_callback_count.store(0, std::memory_order_relaxed);
  s_silence_cause = -1;
  for (auto &f : s_silent_frames) f.store(0, std::memory_order_relaxed);
}

void AudioOutputFill(uint8_t *out, int bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(host_audio_mutex());
  g_audio_callback_count.fetch_add(1, std::memory_order_relaxed);
  FillLocked(out, bytes);
}

void AudioStreamCallback(void *, SDL_AudioStream *stream, int additional_amount, int) {
  if (additional_amount <= 0) return;
  if (size_t(additional_amount) > s_stage_size) {
    auto *grown = static_cast<uint8_t *>(std::realloc(s_stage, size_t(additional_amount)));
    // A failed realloc leaves the old buffer and its size valid; this request gets no data and the
    // next one tries again.
    if (!grown) return;
    s_stage = grown;
    s_stage_size = size_t(additional_amount);
  }
  bool expected = false;
  if (s_first_callback_seen.compare_exchange_strong(expected, true))
    host_report_breadcrumb("first audio callback (len=%d)", additional_amount);
  AudioOutputFill(s_stage, additional_amount);
  if (stream) SDL_PutAudioStreamData(stream, s_stage, additional_amount);
}

void ResetAudioTimeline(void) {
  RtlApuLock();
  s_block_cur = s_block_end;
  g_audio_primed = false;
  s_silence_cause = -1;
  RtlApuUnlock();
  // Done after the mutex is released: SDL holds the stream's lock during the callback, which then
  // takes the mutex, so clearing inside it would take the two locks in opposite order.
  if (g_audio_stream) SDL_ClearAudioStream(g_audio_stream);
}

void AudioNoteProducerWaiting(bool waiting) { s_producer_waiting.store(waiting, std::memory_order_relaxed); }

void AudioNoteProducerCorrecting(bool correcting) {
  s_producer_correcting.store(correcting, std::memory_order_relaxed);
}

void AudioNoteProducerLateAfter(double seconds) { s_producer_late_after.store(seconds, std::memory_order_relaxed); }

// Null brings back the default clock, so the pointer SilenceCauseNow calls is never null.
void AudioSetSilenceClock(double (*now)(void)) { s_silence_clock.store(now ? now : MonotonicSeconds); }

uint64_t AudioSilentFrames(int cause) {
  return cause >= 0 && cause < kSilenceCauses ? s_silent_frames[cause].load(std::memory_order_relaxed) : 0;
}

void SetAudioPaused(bool paused) {
  if (!g_audio_stream) return;
  if (paused)
    SDL_PauseAudioStreamDevice(g_audio_stream);
  else
    SDL_ResumeAudioStreamDevice(g_audio_stream);
}

namespace {
// Stops the device's callback for good before exit handlers and static
// destructors free what it reads (the mixing block, the stage buffer).
void StopAudioStream(void) {
  // Can be reached from CloseAudioOutput, the die hook and atexit in one run; after the first call
  // the null stream makes the others return at once.
  if (!g_audio_stream) return;
  SDL_PauseAudioStreamDevice(g_audio_stream);
  SDL_DestroyAudioStream(g_audio_stream);  // waits for a running callback
  g_audio_stream = nullptr;
  g_audio_device = 0;
  g_audio_rate_hz = 0;
}
}  // namespace

bool OpenAudioOutput(void) {
  int count = 0;
  SDL_AudioDeviceID *ids = SDL_GetAudioPlaybackDevices(&count);
  host_report_breadcrumb("audio outputs: %d device(s)", count);
  for (int i = 0; ids && i < count && i < 8; i++) {
    const char *name = SDL_GetAudioDeviceName(ids[i]);
    host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "(unnamed)");
  }
  SDL_free(ids);

  SDL_AudioSpec want{SDL_AUDIO_S16LE, 2, int(g_config.audio_freq)};
  g_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, AudioStreamCallback, nullptr);
  if (!g_audio_stream) {
    host_report_breadcrumb("audio device open FAILED: %s; continuing without sound", SDL_GetError());
    std::printf("Failed to open audio device (%s); starting without sound\n", SDL_GetError());
    return false;
  }
  g_audio_device = SDL_GetAudioStreamDevice(g_audio_stream);
  host_die_set_before_exit(StopAudioStream);
  static bool s_atexit_registered = false;
  // The device may be opened more than once, but the exit handler is registered only once; a
  // failed registration is tried again at the next open.
  if (!s_atexit_registered) s_atexit_registered = std::atexit(StopAudioStream) == 0;
  SDL_AudioSpec source{}, device{};
  if (!SDL_GetAudioStreamFormat(g_audio_stream, &source, nullptr)) source = want;
  int device_frames = 0;
  if (!SDL_GetAudioDeviceFormat(g_audio_device, &device, &device_frames)) device = source;
  // The stream converts to the device: the console renders at the source rate.
  s_source.set_output_rate(double(source.freq));
  g_audio_rate_hz = source.freq;
  // The stream opens paused, so no callback asks for sound before the block has its size.
  AudioOutputPrepare(source.freq);
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", device.freq,
                         want.freq, source.channels, device_frames, g_frames_per_block);
  return true;
}

void CloseAudioOutput(void) {
  // Must precede the lock: destroying the stream waits for a running callback, and that callback
  // may itself be waiting for this mutex.
  StopAudioStream();
  host_die_set_before_exit(nullptr);
  std::lock_guard<std::recursive_mutex> lock(host_audio_mutex());
  s_block.clear();
  s_block.shrink_to_fit();
  s_block_cur = s_block_end = 0;
  // The staging buffer is used by the audio thread without the mutex, so it may be freed only now
  // that the stream is gone.
  std::free(s_stage);
  s_stage = nullptr;
  s_stage_size = 0;
}

}  // extern "C"
