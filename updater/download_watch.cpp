#include "updater/download_watch.h"

#include <algorithm>

namespace {

constexpr double kSampleEvery_s = 0.25;

// The amount received by time t (the last sample at or before it).
long long received_at(const DownloadWatch &w, double t) {
  long long at = 0;
  for (const auto &[when, amount] : w.samples) {
    if (when > t) break;
    at = amount;
  }
  return at;
}

}  // namespace

void download_watch_start(DownloadWatch *w, double now_s, double limit_s) {
  *w = DownloadWatch{};
  w->limit_s = limit_s;
  w->start_s = now_s;
  w->samples.emplace_back(now_s, 0);
}

void download_watch_add(DownloadWatch *w, double now_s, long long bytes) {
  if (bytes <= 0) return;
  w->received += bytes;
  // Between samples the amount is counted (and used as the stretch's end) but
  // not noted; a stretch's start then reads a little early, never late.
  if (now_s - w->samples.back().first >= kSampleEvery_s) w->samples.emplace_back(now_s, w->received);
}

bool download_watch_check(DownloadWatch *w, double now_s, long long remaining) {
  if (w->stalled) return true;
  if (w->limit_s <= 0 || now_s - w->start_s < w->limit_s) return false;
  // Samples older than the stretch go, all but the one that gives its start.
  const double from = now_s - w->limit_s;
  while (w->samples.size() > 1 && w->samples[1].first <= from) w->samples.erase(w->samples.begin());
  const long long before = received_at(*w, from);
  const long long in_stretch = w->received - before;
  // A file whose rest is smaller than the least amount must bring its rest.
  long long need = kDownloadLeastBytes;
  if (remaining >= 0) need = std::max(1LL, std::min(need, remaining + in_stretch));
  if (in_stretch >= need) return false;
  w->stalled = true;
  w->last_stretch = in_stretch;
  return true;
}
