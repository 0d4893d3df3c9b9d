/*
 * Turns the updater's lines into a stage, a status text and a bar position by matching fixed line
 * beginnings. Bytes from the channel go through update_report_take, which collects the spoken
 * lines and the latest counters in the caller's UpdateReport. update_progress_of then reads that
 * whole log again with update_progress_parse and adds the counters where they belong to the
 * current stage. update_progress_fraction makes the bar position from the result. Nothing is
 * remembered outside the report, so reading the same report again gives the same answer.
 */
#include "host/update_progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kTailLines = 12;

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

std::string printable(const std::string &s) {
  std::string out;
  for (char c : s) out += (unsigned char)c >= ' ' && (unsigned char)c < 0x7f ? c : '?';
  return out;
}

}  // namespace

// The last recognised line decides the stage. Other lines change neither stage nor status, but
// they join the tail and may become the reason for a failure. Empty lines and "---- " lines are
// left out of both. A last line without a newline is read too.
UpdateProgress update_progress_parse(const std::string &log, bool running) {
  UpdateProgress p;
  p.status = "Starting the updater...";
  std::string last;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = printable(log.substr(start, end - start));
    start = end + 1;
    if (line.empty() || starts_with(line, "---- ")) continue;
    p.tail.push_back(line);
    if (p.tail.size() > kTailLines) p.tail.erase(p.tail.begin());
    last = line;
    if (starts_with(line, "Waiting for the game to close")) {
      p.stage = UpdateStage::kWaiting;
      p.status = "Waiting for the game to close...";
    } else if (starts_with(line, "Downloading ") && contains(line, "...")) {
      p.stage = UpdateStage::kDownloading;
      p.status = line;
    } else if (starts_with(line, "Checksum OK")) {
      p.stage = UpdateStage::kVerified;
      p.status = "The download matches the release.";
    } else if (starts_with(line, "Installing into ") || starts_with(line, "Completing the interrupted update")) {
      p.stage = UpdateStage::kInstalling;
      p.status = line;
    } else if (starts_with(line, "Updated to ")) {
      p.stage = UpdateStage::kUpdated;
      // The dot must be followed by a space, so the dots inside a version number do not end the
      // sentence.
      const size_t sentence = line.find(". ");  // "Updated to v3.3.0." without what follows
      p.status = (sentence == std::string::npos ? line : line.substr(0, sentence + 1)) + " The game starts again.";
    } else if (starts_with(line, "You already have the newest version")) {
      p.stage = UpdateStage::kUpToDate;
      p.status = line + " The game starts again.";
    }
  }
  // These two stages stand after the process is gone. With any other stage an absent updater means
  // failure, and the last line replaces the status: a log ending in "Disk full" gives "Disk full
  // The game starts again."
  const bool finished = p.stage == UpdateStage::kUpdated || p.stage == UpdateStage::kUpToDate;
  if (!running && !finished) {
    p.stage = UpdateStage::kFailed;
    p.status = (last.empty() ? std::string("The updater ended without a word.") : last) + " The game starts again.";
  }
  return p;
}

// A piece may end anywhere: "say Hel" waits in partial, and a following "lo\n" completes it,
// adding "Hello" to the log.
void update_report_take(UpdateReport *r, const char *bytes, size_t length) {
  r->partial.append(bytes, length);
  size_t start = 0;
  for (size_t end; (end = r->partial.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = r->partial.substr(start, end - start);
    if (starts_with(line, "say ")) {
      r->log += line.substr(4) + "\n";
    } else if (starts_with(line, "progress ")) {
      char label[32];
      long long done = 0, total = 0;
      // The width 31 leaves room for the terminator in label. A line with a missing or negative
      // number changes nothing, so the previous counters stay.
      if (std::sscanf(line.c_str() + 9, "%31s %lld %lld", label, &done, &total) == 3 && done >= 0 && total >= 0) {
        r->label = label;
        r->done = done;
        r->total = total;
      }
    } else if (starts_with(line, "end ")) {
      r->ended = true;
      r->code = std::atoi(line.c_str() + 4);
    }
  }
  // start is just past the last newline, so only the unfinished line is kept; without a newline it
  // is 0 and nothing is erased.
  r->partial.erase(0, start);
  // A line that never ends is not kept without bound.
  if (r->partial.size() > 4096) r->partial.clear();
}

UpdateProgress update_progress_of(const UpdateReport &r, bool running) {
  UpdateProgress p = update_progress_parse(r.log, running);
  // Label and stage must agree because the counters outlive their stage: after "Installing into "
  // the label is still "Downloading" until the first install report, and those byte counts must
  // not be shown as files.
  const bool downloading = p.stage == UpdateStage::kDownloading && r.label == "Downloading";
  const bool installing = p.stage == UpdateStage::kInstalling && r.label == "Installing";
  if (!downloading && !installing) return p;
  char text[96];
  if (downloading) {
    const double mb = 1048576.0;
    // A total of 0 gives no share: stage_fill stays -1 and the bar uses the stage's fixed place.
    // With 3145728 of 12582912 bytes the text is "3.0 of 12.0 MB received" and the fill 0.25.
    if (r.total > 0)
      std::snprintf(text, sizeof text, "%.1f of %.1f MB received", double(r.done) / mb, double(r.total) / mb);
    else
      std::snprintf(text, sizeof text, "%.1f MB received", double(r.done) / mb);
  } else {
    std::snprintf(text, sizeof text, "%lld of %lld files", r.done, r.total);
  }
  p.amount = text;
  if (r.total > 0) p.stage_fill = float(std::min(r.done, r.total)) / float(r.total);
  return p;
}

float update_progress_fraction(const UpdateProgress &p) {
  // A fill of 0 counts as known, so an install at 0 of 120 files gives 0 and not the fixed 0.75.
  if (p.stage_fill >= 0) return p.stage_fill;
  switch (p.stage) {
    case UpdateStage::kStarting: return -1;
    case UpdateStage::kWaiting: return 0.05f;
    case UpdateStage::kDownloading: return 0.15f;
    case UpdateStage::kVerified: return 0.6f;
    case UpdateStage::kInstalling: return 0.75f;
    case UpdateStage::kUpdated:
    case UpdateStage::kUpToDate: return 1;
    case UpdateStage::kFailed: return -1;
  }
  return -1;
}
