/*
 * Keeps a table of PCM clips and a table of voices that play them, and mixes the busy voices into
 * an output buffer. Voices refer to clips by one-based id, so 0 can mean a free voice. Starting a
 * voice stamps it with a new generation, which is packed into the handle, and the handle calls
 * look the voice up again through voice_for. The control calls take the APU lock themselves, while
 * the mixer takes none and relies on its caller holding it. The mixer also frees a voice that runs
 * out or whose clip is gone.
 */
#include "runtime/console/mod_audio.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/services/host_services.h"

namespace {

struct ModAudioClip {
  int16_t *samples;  // own copy, interleaved by frame; null = free slot
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

struct ModAudioVoice {
  uint32_t clip;      // 0 = free
  // The high half is the frame index and the low half the fraction: 0x180000000 is frame 1.5.
  uint64_t position;  // 32.32 frames
  int32_t gain;       // percent, 0..200
  int32_t pitch;      // 1/1024 units
  uint32_t loop;
  uint32_t loop_start;
  uint32_t loop_end;  // exclusive
  uint32_t generation;
};

ModAudioClip s_clips[kModAudioClips];
ModAudioVoice s_voices[kModAudioVoices];
// Equals the sum of clip_bytes over the occupied slots, so it must change together with s_clips.
uint64_t s_clip_bytes = 0;
uint32_t s_voice_generation = 0;
// Index of the voice where the search for one to replace begins when none is free.
int s_replace_cursor = 0;
// Read without the lock by callers that watch for stop-alls.
std::atomic<uint32_t> s_reset_generation{0};

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;

uint64_t clip_bytes(const ModAudioClip &c) { return uint64_t(c.frames) * c.channels * 2; }

// The voice a live handle names, or null for a stale or malformed one.
ModAudioVoice *voice_for(int32_t handle) {
  // A handle holds the voice number 1..8 in its low 4 bits and 27 bits of generation above them.
  // The first start in voice 1 gives 17: 17 & 0xF is 1 and 17 >> 4 is 1. A voice that was
  // restarted has another generation, so its old handle fails here.
  if (handle <= 0) return nullptr;
  const int number = handle & 0xF;
  if (number < 1 || number > kModAudioVoices) return nullptr;
  ModAudioVoice &v = s_voices[number - 1];
  if (v.clip == 0 || (v.generation & 0x7FFFFFF) != uint32_t(handle) >> 4) return nullptr;
  return &v;
}

int32_t clamp_gain(int32_t g) { return std::clamp(g, 0, 200); }

// Does no bounds check: the caller keeps frame below c.frames and channel below c.channels.
int16_t sample_at(const ModAudioClip &c, uint32_t frame, uint32_t channel) {
  return c.samples[uint64_t(frame) * c.channels + channel];
}

// Interpolation term of one channel: (next - this) * f / 2^32, toward zero.
int64_t lerp_term(const ModAudioClip &c, uint32_t k, uint32_t channel, uint64_t f, bool has_next) {
  // The clip's last frame has no successor to read, so its value is held. Otherwise a difference
  // of -3 at half a frame gives -1, not -2.
  if (!has_next) return 0;
  const int64_t d = int64_t(sample_at(c, k + 1, channel)) - sample_at(c, k, channel);
  return d * int64_t(f) / (int64_t(1) << 32);
}

int16_t saturate(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

extern "C" {

uint32_t snes_mod_audio_register_pcm_s16(const int16_t *samples, uint32_t frames, uint32_t rate, uint32_t channels) {
  if (!samples || frames == 0 || (channels != 1 && channels != 2) || rate < kMinRate || rate > kMaxRate) return 0;
  // The limit counts samples, not frames, so a stereo clip may have at most 4194304 frames.
  if (uint64_t(frames) * channels > kModAudioMaxClipSamples) return 0;
  const uint64_t bytes = uint64_t(frames) * channels * 2;
  ApuLockGuard lock;
  if (s_clip_bytes + bytes > kModAudioMaxClipBytes) return 0;
  int slot = -1;
  for (int i = 0; i < kModAudioClips && slot < 0; ++i)
    if (!s_clips[i].samples) slot = i;
  if (slot < 0) return 0;
  auto *copy = static_cast<int16_t *>(std::malloc(bytes));
  if (!copy) return 0;
  std::memcpy(copy, samples, bytes);
  s_clips[slot] = {copy, frames, rate, channels};
  s_clip_bytes += bytes;
  // The id is the slot index plus one, which leaves 0 free to report failure.
  return uint32_t(slot + 1);
}

void snes_mod_audio_unregister(uint32_t clip_id) {
  if (clip_id < 1 || clip_id > kModAudioClips) return;
  ApuLockGuard lock;
  ModAudioClip &c = s_clips[clip_id - 1];
  if (!c.samples) return;
  // The voices must go before the samples are freed, and a later clip that reuses the slot gets
  // the same id, which a leftover voice would then play.
  for (ModAudioVoice &v : s_voices)
    if (v.clip == clip_id) v = {};
  // Has to come before the slot is cleared, since the size is computed from its frames and
  // channels.
  s_clip_bytes -= clip_bytes(c);
  std::free(c.samples);
  c = {};
}

// Drops the handle, so the caller cannot change or stop this voice by itself later.
int snes_mod_audio_play(uint32_t clip_id, int32_t gain) { return start_voice(clip_id, gain, 0, 0, 0) ? 1 : 0; }

int32_t snes_mod_audio_play_voice(uint32_t clip_id, int32_t gain) { return start_voice(clip_id, gain, 0, 0, 0); }

int32_t snes_mod_audio_play_loop(uint32_t clip_id, int32_t gain, uint32_t loop_start, uint32_t loop_end) {
  return start_voice(clip_id, gain, 1, loop_start, loop_end);
}

int snes_mod_audio_set_voice_gain(int32_t handle, int32_t gain) {
  ApuLockGuard lock;
  ModAudioVoice *v = voice_for(handle);
  if (!v) return 0;
  v->gain = clamp_gain(gain);
  return 1;
}

int snes_mod_audio_set_voice_pitch(int32_t handle, int32_t pitch) {
  ApuLockGuard lock;
  ModAudioVoice *v = voice_for(handle);
  if (!v) return 0;
  // The range is a quarter to four times normal speed, with 1024 as normal.
  v->pitch = std::clamp(pitch, 256, 4096);
  return 1;
}

void snes_mod_audio_stop_voice(int32_t handle) {
  ApuLockGuard lock;
  // Clearing sets clip to 0, which voice_for rejects, so the handle is stale from here on.
  if (ModAudioVoice *v = voice_for(handle)) *v = {};
}

int snes_mod_audio_voice_active(int32_t handle) {
  ApuLockGuard lock;
  return voice_for(handle) ? 1 : 0;
}

void snes_mod_audio_stop_all(void) {
  ApuLockGuard lock;
  // s_voice_generation keeps counting, so a voice started after this does not match a handle given
  // out before it.
  for (ModAudioVoice &v : s_voices) v = {};
  s_replace_cursor = 0;
  s_reset_generation.fetch_add(1, std::memory_order_relaxed);
}

uint32_t snes_mod_audio_reset_generation(void) { return s_reset_generation.load(std::memory_order_relaxed); }

// Works frame by frame: it starts from the samples already in out, adds each busy voice in 64
// bits, and saturates once at the end, so loud voices can cancel out before any clipping.
void snes_mod_audio_mix(int16_t *out, int32_t count, uint32_t output_rate, uint32_t channels) {
  if (!out || count <= 0 || output_rate < kMinRate || output_rate > kMaxRate || (channels != 1 && channels != 2))
    return;
  const bool stereo_out = channels == 2;
  for (int32_t i = 0; i < count; ++i) {
    int64_t left = out[size_t(i) * channels];
    int64_t right = stereo_out ? out[size_t(i) * 2 + 1] : 0;
    for (ModAudioVoice &v : s_voices) {
      if (v.clip == 0) continue;
      if (v.clip > kModAudioClips || !s_clips[v.clip - 1].samples) {
        v = {};
        continue;
      }
      const ModAudioClip &c = s_clips[v.clip - 1];
      if (v.position >> 32 >= c.frames) {
        v = {};
        continue;
      }
      const uint32_t k = uint32_t(v.position >> 32);
      const uint64_t f = v.position & 0xFFFFFFFF;
      const bool has_next = uint64_t(k) + 1 < c.frames;
      int64_t value;
      // A stereo clip going to mono output is averaged: 100 and 51 give 75.
      if (!stereo_out && c.channels == 2) {
        const int64_t sum = int64_t(sample_at(c, k, 0)) + sample_at(c, k, 1) + lerp_term(c, k, 0, f, has_next) +
                            lerp_term(c, k, 1, f, has_next);
        value = sum / 2;
      } else {
        value = sample_at(c, k, 0) + lerp_term(c, k, 0, f, has_next);
      }
      if (stereo_out) {
        // A mono clip feeds its one channel to both sides.
        const uint32_t rc = c.channels == 2 ? 1 : 0;
        const int64_t r = sample_at(c, k, rc) + lerp_term(c, k, rc, f, has_next);
        right += r * v.gain / 100;
      }
      left += value * v.gain / 100;

      // Frames to move per output frame, in 32.32. A 24000 Hz clip at 48000 Hz output steps
      // 0x80000000, half a frame; pitch 2048 doubles that to one whole frame.
      const uint64_t step = (uint64_t(c.rate) << 32) / output_rate;
      const uint64_t pitch = v.pitch > 0 ? uint64_t(v.pitch) : 1024;
      const uint64_t advance = (step * pitch) >> 10;
      const uint64_t next = v.position + advance;
      if (next < v.position) {  // carried out of 64 bits
        v = {};
        continue;
      }
      v.position = next;
      if (v.loop) {
        if ((v.position >> 32) >= v.loop_end) {
          // Taking off the loop length keeps the fraction: in a loop of 100..200, 200.25 becomes
          // 100.25. A step longer than the loop can still land outside, and then the voice
          // restarts at loop_start: in 10..12, 15.5 becomes 13.5 and so 10.0.
          v.position -= uint64_t(v.loop_end - v.loop_start) << 32;
          const uint64_t nk = v.position >> 32;
          if (nk < v.loop_start || nk >= v.loop_end) v.position = uint64_t(v.loop_start) << 32;
        }
      } else if ((v.position >> 32) >= c.frames) {
        v = {};  // finished
      }
    }
    out[size_t(i) * channels] = saturate(left);
    if (stereo_out) out[size_t(i) * 2 + 1] = saturate(right);
  }
}

}  // extern "C"

int32_t start_voice(uint32_t clip_id, int32_t gain, uint32_t loop, uint32_t loop_start, uint32_t loop_end) {
  ApuLockGuard lock;
  if (clip_id < 1 || clip_id > kModAudioClips || !s_clips[clip_id - 1].samples) return 0;
  const ModAudioClip &c = s_clips[clip_id - 1];
  gain = clamp_gain(gain);
  uint32_t start = loop_start, end = loop_end;
  if (loop) {
    // An end of 0 or past the clip becomes the clip's end, and a start at or past that end becomes
    // 0. With 1000 frames, start 1200 and end 0 give 0..1000. The mixer relies on end not
    // exceeding the frame count.
    end = loop_end != 0 && loop_end < c.frames ? loop_end : c.frames;
    start = loop_start >= end ? 0 : loop_start;
    if (end - start < 2) return 0;
  }
  int chosen = -1;
  for (int i = 0; i < kModAudioVoices && chosen < 0; ++i)
    if (s_voices[i].clip == 0) chosen = i;
  if (chosen < 0) {
    // With no free voice, the first one-shot from the cursor on is replaced, so loops give way
    // last. If the cursor is 0 and voices 0 and 1 loop, voice 2 is taken and the cursor moves to
    // 3, which spreads the replacements.
    for (int n = 0; n < kModAudioVoices && chosen < 0; ++n) {
      const int i = (s_replace_cursor + n) % kModAudioVoices;
      if (!s_voices[i].loop) chosen = i;
    }
    if (chosen < 0) chosen = s_replace_cursor;  // every voice loops
    s_replace_cursor = (chosen + 1) % kModAudioVoices;
  }
  const uint32_t generation = ++s_voice_generation;
  // Playback begins at frame 0 even for a loop, so frames before loop_start are heard once as an
  // intro.
  s_voices[chosen] = {clip_id, 0, gain, 1024, loop, start, end, generation};
  // The mask keeps the sign bit clear and the voice number is at least 1, so a successful handle
  // is positive.
  return int32_t(((generation << 4) & 0x7FFFFFF0) | uint32_t(chosen + 1));
}

void snes_mod_audio_clear_for_tests() {
  ApuLockGuard lock;
  for (ModAudioVoice &v : s_voices) v = {};
  for (ModAudioClip &c : s_clips) {
    std::free(c.samples);
    c = {};
  }
  s_clip_bytes = 0;
  // Generations start over here, so handles from before the call may match new voices.
  s_voice_generation = 0;
  s_replace_cursor = 0;
}

uint64_t snes_mod_audio_clip_bytes() {
  ApuLockGuard lock;
  return s_clip_bytes;
}
