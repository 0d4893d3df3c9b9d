// Audio output: turns the S-DSP's output ring (32,040 stereo frames a second)
// into the host device's rate on the audio thread, with priming, fades on
// underflow, a gentle rate correction that keeps the ring half full, the
// fast-forward recovery, and the MSU-1 track and mod voices mixed on top.
//
// Threads: RtlRenderAudio is the host audio callback's entry point and runs on
// that thread; everything else runs on the emulation thread. Both sides hold
// the APU mutex (RtlApuLock) for every touch of the renderer's state.
#pragma once
#include <cstdint>

constexpr double kDspOutputRate = 32040.0;
constexpr uint32_t kRenderTargetFill = 2136;   // ring frames the renderer keeps queued
constexpr int kRenderFadeSteps = 64;
constexpr uint32_t kRecoveryCrossfade = 128;
constexpr uint32_t kRecoveryCalls = 30;

extern "C" {

// Fast-forward recovery (the rollback record carries none of it).
extern uint8_t g_audio_fast_forward;
extern uint32_t g_audio_recovery_frames;
extern uint32_t g_audio_recovery_remaining;
extern int16_t g_audio_recovery_anchor_l, g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l, g_audio_last_output_r;

// Fills frames interleaved stereo 16-bit frames; channels goes to the
// mod-voice mixer (the host passes 2). Audio thread; takes the APU mutex.
void RtlRenderAudio(int16_t *out, int frames, int channels);
// Device rate, 8,000..192,000 Hz; anything else keeps the previous rate.
void RtlSetAudioOutputRate(double rate);
double RtlAudioOutputRate(void);
// Fast-forward on/off; while off after a fast-forward, each call (once a
// frame) trims the ring back to the renderer's target fill and the next
// output crossfades from the last sample heard.
void RtlAudioSetFastForward(int on);

}  // extern "C"

// Back to power-on: not primed, fading in, a 64-step fade-out of the held
// sample, average unset, no recovery, fast-forward off. Console resets and
// snapshot loads call it; takes the APU mutex.
void rtl_audio_output_reset();

// What the renderer holds, for tests and the audio statistics.
struct AudioRenderStats {
  double phase;
  double occupancy_average;  // -1 = unset
  double ratio;              // last rate correction
  bool priming;
  bool starved;
  int fade_in;
  int fade_out;
};
AudioRenderStats rtl_audio_render_stats();
