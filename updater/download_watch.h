// The deadline of a download that does not move on: over every stretch of the
// limit's length (30 seconds unless set), at least kDownloadLeastBytes must
// arrive (or, when the length is known, the rest of the file), however long
// the whole download takes. A link that goes silent, a service that accepts
// and never answers (its TLS handshake never comes) and one that trickles a
// byte now and then all end at the limit. The amount counts every byte
// received since the download began, over all its tries. Time is passed in
// (seconds on any steady clock), so the rule is tested without waiting.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

// 16 KiB in 30 seconds: about half a kilobyte a second, far below any link
// that can bring a release in a reasonable time.
constexpr long long kDownloadLeastBytes = 16 * 1024;

struct DownloadWatch {
  double limit_s = 0;        // the stretch's length; 0: no limit
  double start_s = 0;
  long long received = 0;    // bytes so far, all tries together
  // (time, bytes so far) when the amount grew, at most one every quarter
  // second, kept back to one stretch before now.
  std::vector<std::pair<double, long long>> samples;
  bool stalled = false;      // the limit was reached
  long long last_stretch = 0;  // bytes in the stretch that ended it
};

// Starts watching at `now_s`.
void download_watch_start(DownloadWatch *w, double now_s, double limit_s);
// Adds bytes that arrived (any try).
void download_watch_add(DownloadWatch *w, double now_s, long long bytes);
// Looks at the last stretch at `now_s`; `remaining` is what is left of the
// file when its length is known (negative: unknown). True (and `stalled` set)
// once a stretch brought too little.
bool download_watch_check(DownloadWatch *w, double now_s, long long remaining);
