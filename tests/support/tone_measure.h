// The pitch and level of a recorded periodic wave: the mean span between
// rising zero crossings, leaving out spans longer than 1.5 times the median
// (a gap of silence on a busy machine would otherwise stretch the average).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct ToneMeasure {
  double hz = 0;    // 0 when fewer than two crossings
  int periods = 0;  // spans that counted
  int peak = 0;     // largest magnitude
};

inline ToneMeasure MeasureTone(const std::vector<int16_t> &samples, double rate) {
  ToneMeasure m;
  std::vector<size_t> spans;
  size_t last = 0;
  bool seen = false;
  for (size_t i = 1; i < samples.size(); i++) {
    m.peak = std::max(m.peak, std::abs(int(samples[i])));
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (seen) spans.push_back(i - last);
      last = i;
      seen = true;
    }
  }
  if (spans.empty()) return m;
  std::vector<size_t> sorted = spans;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double limit = 1.5 * double(sorted[sorted.size() / 2]);
  double total = 0;
  for (size_t s : spans)
    if (double(s) <= limit) total += double(s), m.periods++;
  if (m.periods) m.hz = rate * m.periods / total;
  return m;
}
