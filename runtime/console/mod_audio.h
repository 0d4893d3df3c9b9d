// Mod audio voices: mods and game plug-ins register signed 16-bit PCM clips and
// play them on eight voices (volume, speed, optional loop) that the audio
// thread mixes over the console's sound. Everything here is guarded by the APU
// mutex; the mixer runs inside RtlRenderAudio, which holds it.
#pragma once
#include <cstdint>

constexpr int kModAudioClips = 64;
constexpr int kModAudioVoices = 8;
constexpr uint64_t kModAudioMaxClipBytes = 16777216;   // all clips together
constexpr uint64_t kModAudioMaxClipSamples = 8388608;  // frames x channels of one clip

extern "C" {

// Copies the clip; its id 1..64, or 0 (bad arguments, no room, no memory).
uint32_t snes_mod_audio_register_pcm_s16(const int16_t *samples, uint32_t frames, uint32_t rate, uint32_t channels);
// Stops the clip's voices and frees it; unknown ids do nothing.
void snes_mod_audio_unregister(uint32_t clip_id);
// Starts the clip once; 1 when a voice started.
int snes_mod_audio_play(uint32_t clip_id, int32_t gain);
// Starts the clip once; its voice handle, or 0.
int32_t snes_mod_audio_play_voice(uint32_t clip_id, int32_t gain);
// Starts the clip looping over [loop_start, loop_end) (0 = to the clip's end); handle or 0.
int32_t snes_mod_audio_play_loop(uint32_t clip_id, int32_t gain, uint32_t loop_start, uint32_t loop_end);
// Volume in percent (clamped to 0..200); 1 when the handle is live.
int snes_mod_audio_set_voice_gain(int32_t handle, int32_t gain);
// Speed in 1/1024 (clamped to 256..4096); 1 when the handle is live.
int snes_mod_audio_set_voice_pitch(int32_t handle, int32_t pitch);
// Stops the voice when the handle is live.
void snes_mod_audio_stop_voice(int32_t handle);
// 1 while the handle's start still plays.
int snes_mod_audio_voice_active(int32_t handle);
// Stops every voice (clips stay); every earlier handle goes stale.
void snes_mod_audio_stop_all(void);
// Counts stop-alls, readable without the lock: a changed value means the
// caller's handles are gone.
uint32_t snes_mod_audio_reset_generation(void);
// Adds the active voices into count interleaved frames (1 or 2 channels) at
// the given output rate; the caller holds the APU mutex.
void snes_mod_audio_mix(int16_t *out, int32_t count, uint32_t output_rate, uint32_t channels);

}  // extern "C"

// The common body of the play calls.
int32_t start_voice(uint32_t clip_id, int32_t gain, uint32_t loop, uint32_t loop_start, uint32_t loop_end);
// Unregisters every clip and clears the counters (tests).
void snes_mod_audio_clear_for_tests();
// Bytes held by registered clips (tests).
uint64_t snes_mod_audio_clip_bytes();
