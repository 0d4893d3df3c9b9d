/*
 * Mixes the eight voices a second time in floating point and lets that mix replace the hardware
 * one only while the two agree. For each frame, dsp_shadow_process renders the voices, passes both
 * mixes to shadow_verifier_judge and then picks the output. The judge smooths both into level
 * envelopes, stores them as points and compares loudness and shape once a window of 1,024 points
 * is full. Its verdicts set the engaged flag, which lasts between frames in DspShadow beside the
 * streaks and the calibrated gain.
 */
#include "sound/dsp_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/base/env_switch.h"
#include "sound/dsp.h"

namespace {

// QUILLON_AUDIO_SHADOW, read once per process: on unless unset or exactly "0".
EnvSwitch g_shadow_switch("QUILLON_AUDIO_SHADOW");

// Null has to be ruled out before strcmp, which cannot take it. Only the exact text "0" switches
// off: "00" or "off" still count as on.
bool shadow_switched_on() {
  const char *v = g_shadow_switch.value();
  return v && std::strcmp(v, "0") != 0;
}

// Each frame closes 0.75% of the gap to the new magnitude, a time constant of about 133 frames, so
// the points follow loudness rather than the waveform.
constexpr float kEnvelopeRate = 0.0075f;
constexpr float kQuietLevel = 0.002f;
// Must not be less than kLagMax: at lag 56 the shadow series starts at point 56 - 56 = 0, the
// first in the array.
constexpr int kLagCenter = 56;   // first paired hardware point
constexpr int kLagMax = 56;      // lags 0, 2, ... 56 points
constexpr int kLagPairs = kDspShadowPoints - kLagCenter;  // 968 pairs per lag
constexpr uint32_t kMaxRequiredWindows = 16;
constexpr uint32_t kDegradeStreak = 3;

// Pearson correlation of a[j] against b[j] for j < n; false when either
// series is flat.
bool pearson(const DspShadowPoint *a, const DspShadowPoint *b, int n, bool right, double *out) {
  double ma = 0, mb = 0;
  for (int j = 0; j < n; j++) {
    ma += right ? a[j].right : a[j].left;
    mb += right ? b[j].right : b[j].left;
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (int j = 0; j < n; j++) {
    double da = (right ? a[j].right : a[j].left) - ma;
    double db = (right ? b[j].right : b[j].left) - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  // Leaves before a division by almost zero; *out is then unwritten, so callers may read it only
  // after true.
  if (saa <= 1e-12 || sbb <= 1e-12) return false;
  *out = sab / std::sqrt(saa * sbb);
  return true;
}

// Best shape match over the lags, averaged over the channels that vary. Hardware point j meets
// shadow point j - k, which allows for a shadow running ahead. With a varying hardware level but a
// flat shadow no lag counts, and the result is 0.
float window_correlation(const DspShadow *s) {
  const DspShadowPoint *hw = s->hardwarePoints;
  const DspShadowPoint *sh = s->shadowPoints;
  double meanL = 0, meanR = 0;
  for (int i = 0; i < kDspShadowPoints; i++) {
    meanL += hw[i].left;
    meanR += hw[i].right;
  }
  meanL /= kDspShadowPoints;
  meanR /= kDspShadowPoints;
  double var = 0;
  for (int i = 0; i < kDspShadowPoints; i++) {
    var += (hw[i].left - meanL) * (hw[i].left - meanL) + (hw[i].right - meanR) * (hw[i].right - meanR);
  }
  var /= kDspShadowPoints;
  if (var <= 1e-10) return 1.0f;  // a constant level only has its ratio to judge
  bool any = false;
  double best = 0;
  for (int k = 0; k <= kLagMax; k += 2) {
    double sum = 0;
    int valid = 0;
    for (int ch = 0; ch < 2; ch++) {
      double c;
      if (pearson(hw + kLagCenter, sh + kLagCenter - k, kLagPairs, ch == 1, &c)) {
        sum += c;
        valid++;
      }
    }
    if (valid == 0) continue;
    double value = sum / valid;
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? float(best) : 0.0f;
}

// Runs from decoded[i + 2] at t = 0 towards decoded[i + 3]: a counter of $3800 gives i = 3 and t =
// 0.5, halfway from decoded[5] to decoded[6]. The curve's fourth point would be decoded[i + 4],
// past the array's end at i = 15, so c is used twice.
float cubic_sample(const DspVoice &v) {
  int i = v.pitchCounter >> 12;
  float t = float((v.pitchCounter >> 4) & 255) / 256.0f;
  float a = v.decoded[i + 1], b = v.decoded[i + 2], c = v.decoded[i + 3];
  // The Catmull-Rom cubic at the decoded samples' own scale: the Gaussian
  // taps sum to about 2 (weights over 1024) before the final halving, so the
  // hardware sample has that scale too, and so has the noise value used below.
  return 0.5f * (2 * b + (c - a) * t + (2 * a - 5 * b + 3 * c) * t * t + (-a + 3 * b - 2 * c) * t * t * t);
}

// The clamp comes first because converting an out-of-range float to int is undefined.
int to_pcm(float x) { return int(std::clamp(x, -32768.0f, 32767.0f)); }

}  // namespace

extern "C" DspShadow *dsp_shadow_create(void) {
  if (!shadow_switched_on()) return nullptr;
  DspShadow *s = new (std::nothrow) DspShadow();
  if (!s) return nullptr;
  shadow_verifier_init(s);
  s->armed = 1;
  std::fprintf(stderr,
               "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  return s;
}

extern "C" void dsp_shadow_free(DspShadow *shadow) { delete shadow; }

// Keeps armed across the wipe, so restarting the judge does not turn the mixer off. The gain must
// start at 1, since 0 would silence the shadow.
extern "C" void shadow_verifier_init(DspShadow *s) {
  if (!s) return;
  uint32_t armed = s->armed;
  *s = DspShadow();
  s->armed = armed;
  s->levelGain = 1.0f;
  s->requiredWindows = 1;
}

// Returns 0 when no verdict was reached, 1 for a good window and 2 for a bad one.
extern "C" int shadow_verifier_judge(DspShadow *s, float hwL, float hwR, float shL, float shR) {
  const float in[4] = {hwL, hwR, shL, shR};
  for (int i = 0; i < 4; i++) s->envelopes[i] += (std::fabs(in[i]) - s->envelopes[i]) * kEnvelopeRate;
  if (++s->sampleCount < uint32_t(kDspShadowPointFrames)) return 0;
  s->sampleCount = 0;
  uint32_t p = std::min<uint32_t>(s->pointCount, kDspShadowPoints - 1);
  s->hardwarePoints[p] = {s->envelopes[0], s->envelopes[1]};
  s->shadowPoints[p] = {s->envelopes[2], s->envelopes[3]};
  s->pointCount = p + 1;
  if (s->pointCount < uint32_t(kDspShadowPoints)) return 0;

  double hwLevel = 0, shLevel = 0;
  for (int i = 0; i < kDspShadowPoints; i++) {
    hwLevel += (s->hardwarePoints[i].left + s->hardwarePoints[i].right) * 0.5;
    shLevel += (s->shadowPoints[i].left + s->shadowPoints[i].right) * 0.5;
  }
  hwLevel /= kDspShadowPoints;
  shLevel /= kDspShadowPoints;
  if (hwLevel < kQuietLevel) {  // quiet passages are not judged
    s->pointCount = 0;
    return 0;
  }
  float ratio = float(shLevel / hwLevel);
  float correlation = window_correlation(s);
  s->pointCount = 0;
  s->lastCorrelation = correlation;
  s->lastLevelRatio = ratio;

  // Calibration: a steady level offset with a matching shape sets the gain
  // once; the windows it uses are not judged.
  if (!s->gainCalibrated && correlation >= 0.7f && ratio >= 0.2f && ratio <= 5.0f &&
      (ratio < 0.85f || ratio > 1.15f) && s->ratioCount <= 5) {
    // Windows four to six overwrite slots 0 to 2, so the mean covers the latest three. After six
    // without a steady result, calibration is given up and windows are judged as they are.
    uint32_t slot = s->ratioCount >= 3 ? s->ratioCount - 3 : s->ratioCount;
    s->ratioHistory[slot] = ratio;
    s->ratioCount++;
    if (s->ratioCount >= 3) {
      float mean = (s->ratioHistory[0] + s->ratioHistory[1] + s->ratioHistory[2]) / 3.0f;
      bool steady = true;
      for (float r : s->ratioHistory) steady = steady && std::fabs(r / mean - 1.0f) < 0.1f;
      if (steady) {
        // The measured ratio already includes the current gain, hence the division: a gain of 1
        // and a mean ratio of 2 give 0.5.
        s->levelGain = std::clamp(s->levelGain / mean, 0.25f, 4.0f);
        s->gainCalibrated = true;
        s->failStreak = 0;
      }
    }
    return 0;
  }

  bool plausible = ratio >= 0.55f && ratio <= 1.6f;
  bool good = correlation >= 0.5f && plausible;
  if (s->engaged) {
    if (good) {
      // A good window takes back one failure instead of clearing them all, so bad, bad, good, bad,
      // bad still disengages.
      if (s->failStreak > 0) s->failStreak--;
    } else if (++s->failStreak >= kDegradeStreak) {
      std::snprintf(s->message, sizeof s->message,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    double(correlation), double(ratio));
      s->engaged = false;
      s->goodStreak = 0;
      s->failStreak = 0;
      // Every fallback doubles the good windows needed in a row to engage again: 1, 2, 4, 8, then
      // 16 at most.
      s->requiredWindows = std::min(2 * s->requiredWindows, kMaxRequiredWindows);
      s->degradeCount++;
    }
  } else if (good) {
    if (++s->goodStreak >= s->requiredWindows) {
      s->engaged = true;
      s->failStreak = 0;
    }
  } else {
    s->goodStreak = 0;
  }
  s->lowCorrelation = correlation < 0.5f && plausible;
  return good ? 1 : 2;
}

extern "C" void dsp_shadow_process(DspShadow *s, const Dsp *dsp, int mainL, int mainR, int *outL, int *outR) {
  *outL = mainL;
  *outR = mainR;
  if (!s || !s->armed) return;
  float left = 0, right = 0;
  for (const DspVoice &v : dsp->voices) {
    float sample = v.useNoise ? float(dsp->noise) : cubic_sample(v);
    float level = sample * float(v.envelope) / 2048.0f;
    left += level * float(v.volumeLeft) / 64.0f;
    right += level * float(v.volumeRight) / 64.0f;
  }
  float shadowL = left * float(dsp->masterLeft) / 128.0f * s->levelGain;
  float shadowR = right * float(dsp->masterRight) / 128.0f * s->levelGain;
  // Runs while disengaged too, as this is how the shadow earns its way in; a change of engaged
  // already applies to this frame.
  shadow_verifier_judge(s, float(mainL) / 32768.0f, float(mainR) / 32768.0f, shadowL / 32768.0f,
                        shadowR / 32768.0f);
  if (s->message[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", s->message);
    s->message[0] = 0;
  }
  if (s->engaged) {
    *outL = to_pcm(shadowL);
    *outR = to_pcm(shadowR);
  }
}

extern "C" void dsp_shadow_verify_brr(void) {}
extern "C" void dsp_shadow_verify_echo(void) {}
