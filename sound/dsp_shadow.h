// Optional float shadow mixer of the S-DSP and its verifier. When switched on
// (QUILLON_AUDIO_SHADOW), each frame the eight voices are re-mixed in floating
// point with cubic interpolation; the verifier compares loudness envelopes of
// the hardware mix and the shadow mix over windows of 65,536 frames, calibrates
// a level correction, engages the shadow mix after enough matching windows and
// falls back to the hardware mix after repeated mismatches.
#pragma once
#include <cstdint>

struct Dsp;

constexpr int kDspShadowPoints = 1024;     // envelope points per judged window
constexpr int kDspShadowPointFrames = 64;  // frames between envelope points

struct DspShadowPoint {
  float left;
  float right;
};

struct DspShadow {
  float envelopes[4];  // smoothed |x|: hardware L, hardware R, shadow L, shadow R
  DspShadowPoint hardwarePoints[kDspShadowPoints];
  DspShadowPoint shadowPoints[kDspShadowPoints];
  uint32_t pointCount;   // points in the current window
  uint32_t sampleCount;  // frames since the last point
  uint32_t failStreak;   // mismatch score while engaged
  float levelGain;       // level correction applied to the shadow mix
  bool gainCalibrated;
  float ratioHistory[3];
  uint32_t ratioCount;
  bool engaged;              // the shadow mix replaces the hardware main mix
  uint32_t requiredWindows;  // consecutive good windows needed to engage (1..16)
  uint32_t goodStreak;
  uint64_t degradeCount;
  char message[160];  // pending fallback message; empty when none
  float lastCorrelation, lastLevelRatio;
  bool lowCorrelation;  // plausible level but correlation below 0.5
  uint32_t armed;       // non-zero once created
};

extern "C" {

// Null when QUILLON_AUDIO_SHADOW is unset or "0" (or allocation fails);
// otherwise an armed mixer, announced with one line on standard error.
DspShadow *dsp_shadow_create(void);
void dsp_shadow_free(DspShadow *shadow);
// Clears everything before `armed`; levelGain 1, requiredWindows 1.
void shadow_verifier_init(DspShadow *shadow);
// Called after the voices and master volume; writes the main pair to use.
void dsp_shadow_process(DspShadow *shadow, const Dsp *dsp, int mainL, int mainR, int *outL, int *outR);
// Feeds one frame of both mixes (scaled to +-1.0). 0: window filling,
// discarded or used for calibration; 1: judged good; 2: judged bad.
int shadow_verifier_judge(DspShadow *shadow, float hwL, float hwR, float shL, float shR);
// Exported placeholders; they do nothing.
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);

}  // extern "C"
