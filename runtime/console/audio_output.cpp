/*
 * Turns the sound unit's sample ring into stereo output at the host's rate, nudging the resampling
 * step to hold the ring near kRenderTargetFill. RtlRenderAudio renders the console's audio, mixes
 * MSU-1 and mod audio into it, blends out of a fast-forward and remembers the last frame it put
 * out. When the ring runs short, the console's audio fades to silence, waits for a refill and
 * fades in again. The fast-forward, reset, rate and statistics calls share this state with the
 * renderer under the APU lock.
 */
#include "runtime/console/audio_output.h"

#include <algorithm>
#include <cmath>

#include "runtime/console/mod_audio.h"
#include "runtime/console/snes.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "sound/apu.h"
#include "sound/dsp.h"
#include "sound/msu1.h"

uint8_t g_audio_fast_forward = 0;
uint32_t g_audio_recovery_frames = 0;
uint32_t g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0, g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0, g_audio_last_output_r = 0;

namespace {

double s_render_output_rate = kDspOutputRate;
double s_render_phase = 0.0;
double s_render_occ_ema = -1.0;
double s_render_ratio = 1.0;
uint8_t s_render_priming = 1;
uint8_t s_render_starved = 1;
int s_render_fade_pos = 0;
int s_render_fade_out = kRenderFadeSteps;
int16_t s_render_hold_l = 0, s_render_hold_r = 0;

constexpr double kMinOutputRate = 8000.0;
constexpr double kMaxOutputRate = 192000.0;
constexpr double kRateCorrection = 0.05;
constexpr double kRatioMin = 0.995, kRatioMax = 1.005;
constexpr double kOccupancyWeight = 0.05;

Dsp *console_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

// Pacing on the emulation thread counts the ring through this.
int ring_available_for_pacing() {
  Dsp *dsp = console_dsp();
  return dsp ? int(dsp_available(dsp)) : 0;
}

void install_pacing_ring() { host_set_ring_available_fn(&ring_available_for_pacing); }

int16_t saturate(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }

// Frames [from, n) become the held frame fading out over what is left of the
// fade-out; once it reaches 0 the hold itself is silence.
void fill_fading_hold(int16_t *out, int from, int n) {
  for (int i = from; i < n; ++i) {
    int16_t l = 0, r = 0;
    if (s_render_fade_out > 0) {
      --s_render_fade_out;
      l = int16_t(s_render_hold_l * s_render_fade_out / kRenderFadeSteps);
      r = int16_t(s_render_hold_r * s_render_fade_out / kRenderFadeSteps);
      if (s_render_fade_out == 0) s_render_hold_l = s_render_hold_r = 0;
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

// How many of n frames the ring can supply at this step and phase.
int renderable_frames(uint32_t avail, int n, double step) {
  // Interpolation reads a frame and the one after it, so both must be in the ring. With 10
  // available, step 1 and phase 0, a request for 20 fails this test; room is then 8, and 8 / 1 + 1
  // = 9 frames fit, the last reading frames 8 and 9.
  if (double(avail) >= double(int((n - 1) * step + s_render_phase)) + 2) return n;
  if (avail < 2) return 0;
  const double room = double(avail) - 2 - s_render_phase;
  if (room <= 0) return 0;
  return std::min(n, int(room / step) + 1);
}

// Steps 1-7: the console's own audio, resampled from the ring.
void render_console(Dsp *dsp, int16_t *out, int n) {
  // A null dsp counts as an empty ring, so the peeks and the advance below are not reached.
  const uint32_t avail = dsp ? dsp_available(dsp) : 0;
  if (s_render_priming) {
    // Even a full ring waits until the fade-out has ended, so the fade-in starts from silence.
    if (avail < kRenderTargetFill || s_render_fade_out > 0) {
      fill_fading_hold(out, 0, n);
      audio_trace_on_output_priming(int(avail));
      return;
    }
    s_render_priming = 0;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_occ_ema = avail;
  }
  s_render_occ_ema = s_render_occ_ema < 0 ? double(avail)
                                          : s_render_occ_ema + (double(avail) - s_render_occ_ema) * kOccupancyWeight;
  // An average fill 5% above target gives 1.0025, which drains the ring slightly faster; from 10%
  // off, the ratio stays at its limit.
  s_render_ratio = std::clamp(1.0 + (s_render_occ_ema - kRenderTargetFill) / kRenderTargetFill * kRateCorrection,
                              kRatioMin, kRatioMax);
  const double step = kDspOutputRate / s_render_output_rate * s_render_ratio;
  const int count = renderable_frames(avail, n, step);
  for (int i = 0; i < count; ++i) {
    const double pos = i * step + s_render_phase;
    const uint32_t k = uint32_t(pos);
    const double f = pos - k;
    int16_t l0, r0, l1, r1;
    dsp_peek(dsp, k, &l0, &r0);
    dsp_peek(dsp, k + 1, &l1, &r1);
    int16_t l = saturate(std::trunc(l0 + f * (l1 - l0)));
    int16_t r = saturate(std::trunc(r0 + f * (r1 - r0)));
    if (s_render_starved) {
      const int g = std::min(s_render_fade_pos, kRenderFadeSteps);
      l = int16_t(l * g / kRenderFadeSteps);
      r = int16_t(r * g / kRenderFadeSteps);
      if (++s_render_fade_pos >= kRenderFadeSteps) s_render_starved = 0;
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  if (count > 0) {
    // Taken after the fade-in gain, so running dry in mid-fade starts the fade-out from the level
    // just rendered.
    s_render_hold_l = out[2 * (count - 1)];
    s_render_hold_r = out[2 * (count - 1) + 1];
    const double end = count * step + s_render_phase;
    // Whole frames leave the ring and the fraction carries over: 3 frames at step 0.75 from phase
    // 0.5 end at 2.75, so 2 are consumed and the next call starts at 0.75.
    const int consumed = int(end);
    dsp_advance(dsp, consumed);
    s_render_phase = end - consumed;
  }
  if (count < n) {
    s_render_priming = 1;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_phase = 0.0;
    s_render_fade_out = kRenderFadeSteps;
    audio_trace_on_output_underflow(int(avail), unsigned(n - count));
    fill_fading_hold(out, count, n);
  }
}

// Recovery: the first frames after a fast-forward blend from the last sample heard.
void recovery_crossfade(int16_t *out, int n) {
  const int frames = int(std::min<uint32_t>(g_audio_recovery_remaining, uint32_t(n)));
  for (int i = 0; i < frames; ++i) {
    // The weights add up to 128: at r = 128 the anchor has 127 of them, at 65 each side has 64,
    // and at 1 the new audio has all. The count lasts across calls, so the blend may span several
    // buffers.
    const int r = int(g_audio_recovery_remaining--);
    out[2 * i] = int16_t((out[2 * i] * (129 - r) + g_audio_recovery_anchor_l * (r - 1)) / 128);
    out[2 * i + 1] = int16_t((out[2 * i + 1] * (129 - r) + g_audio_recovery_anchor_r * (r - 1)) / 128);
  }
}

void restart_recovery() {
  g_audio_recovery_frames = kRecoveryCalls;
  g_audio_recovery_anchor_l = g_audio_last_output_l;
  g_audio_recovery_anchor_r = g_audio_last_output_r;
  g_audio_recovery_remaining = kRecoveryCrossfade;
}

}  // namespace

extern "C" {

void RtlRenderAudio(int16_t *out, int n, int channels) {
  ApuLockGuard lock;
  if (n <= 0 || !out) return;
  render_console(console_dsp(), out, n);
  msu1_mix(out, n, kMsu1TrackRate / s_render_output_rate * s_render_ratio);
  snes_mod_audio_mix(out, n, uint32_t(s_render_output_rate + 0.5), uint32_t(channels));
  // Runs last so the blend also covers the mixed-in tracks; the frame stored below is then the one
  // really put out, as a later anchor needs.
  recovery_crossfade(out, n);
  g_audio_last_output_l = out[2 * (n - 1)];
  g_audio_last_output_r = out[2 * (n - 1) + 1];
}

void RtlSetAudioOutputRate(double rate) {
  install_pacing_ring();
  // The negated range test refuses NaN too; the old rate then stays.
  if (!(rate >= kMinOutputRate && rate <= kMaxOutputRate)) return;
  ApuLockGuard lock;
  s_render_output_rate = rate;
}

double RtlAudioOutputRate(void) {
  ApuLockGuard lock;
  return s_render_output_rate;
}

void RtlAudioSetFastForward(int on) {
  ApuLockGuard lock;
  if (!on && !g_audio_fast_forward && g_audio_recovery_frames == 0) return;
  if (on) {
    g_audio_fast_forward = 1;
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
    return;
  }
  if (g_audio_fast_forward) {
    g_audio_fast_forward = 0;
    restart_recovery();
  }
  Dsp *dsp = console_dsp();
  const uint32_t dropped = dsp ? dsp_trimSamples(dsp, int(kRenderTargetFill)) : 0;
  msu1_trim(kMsu1PrimeFrames);
  if (dropped > 0) {
    audio_trace_on_fast_forward_discard(dropped, int(dsp_available(dsp)));
    restart_recovery();
  } else {
    // Recovery ends after kRecoveryCalls calls in a row that drop nothing; a drop restarts both
    // the count and the blend.
    --g_audio_recovery_frames;
  }
}

}  // extern "C"

void rtl_audio_output_reset() {
  install_pacing_ring();
  ApuLockGuard lock;
  s_render_phase = 0.0;
  s_render_occ_ema = -1.0;
  s_render_ratio = 1.0;
  s_render_priming = 1;
  s_render_starved = 1;
  s_render_fade_pos = 0;
  // The held frame is kept, so with the fade-out rearmed the next render fades it to silence
  // instead of cutting it off.
  s_render_fade_out = kRenderFadeSteps;
  g_audio_fast_forward = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
}

AudioRenderStats rtl_audio_render_stats() {
  ApuLockGuard lock;
  return {s_render_phase,   s_render_occ_ema,  s_render_ratio,   s_render_priming != 0,
          s_render_starved != 0, s_render_fade_pos, s_render_fade_out};
}
