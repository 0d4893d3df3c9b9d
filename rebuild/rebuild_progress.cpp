/*
 * Turns the rebuild script's log into what a progress window shows. rebuild_log_read fetches the
 * text, rebuild_progress_parse walks it line by line into a RebuildProgress, and the remaining
 * functions derive the status line, heading, advice and bar fill from that value alone. Nothing is
 * kept between calls, so each parse starts afresh from the text it is given. The stage lines
 * compared here must match, word for word, what rebuild_script_text makes the script say.
 */
#include "rebuild/rebuild_progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// "[12/345] ..." as ninja prints each step when its output is not a terminal.
bool step_counter(const std::string &line, int *step, int *steps) {
  // "[1/2]" is the shortest counter there can be, hence the five characters. The outputs are
  // written after every check has passed, so a line that is no counter leaves the previous step in
  // place.
  if (line.size() < 5 || line[0] != '[') return false;
  char *end = nullptr;
  long a = std::strtol(line.c_str() + 1, &end, 10);
  if (end == line.c_str() + 1 || *end != '/') return false;
  char *end2 = nullptr;
  long b = std::strtol(end + 1, &end2, 10);
  // Requiring 0 <= a <= b and b > 0 keeps step/steps between 0 and 1 and rules out a division by
  // zero later. The upper bound on b also makes both casts to int lossless.
  if (end2 == end + 1 || *end2 != ']' || a < 0 || b <= 0 || a > b || b > 10000000) return false;
  *step = int(a);
  *steps = int(b);
  return true;
}

// A line the compiler, the linker, ninja or CMake says a failure in.
bool error_line(const std::string &line) {
  return line.find("error:") != std::string::npos || line.find("Error:") != std::string::npos ||
         starts(line, "FAILED: ") || starts(line, "CMake Error") || line.find("undefined reference") != std::string::npos;
}

}  // namespace

// One pass over the log, in which later stage lines replace earlier ones. The marker file and the
// script's liveness are weighed after the loop, because they can overrule what the text says.
RebuildProgress rebuild_progress_parse(const std::string &log, bool failed_marker, bool script_alive,
                                       size_t tail_lines) {
  RebuildProgress p;
  int context = 0;  // lines still kept after an error line (the source line and its marker)
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // A last line without a newline is still parsed, and moving to the end of the log then ends
    // the loop.
    at = nl == std::string::npos ? log.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    // The stage follows the newest matching line. "Starting " is the one that cannot replace a
    // failure already seen.
    if (starts(line, "Waiting for ")) p.stage = RebuildStage::kWaiting;
    else if (line == "Configuring...") p.stage = RebuildStage::kConfiguring;
    else if (line == "Building...") p.stage = RebuildStage::kBuilding;
    else if (starts(line, "Starting ") && p.stage != RebuildStage::kFailed) p.stage = RebuildStage::kStarting;
    else if (starts(line, "Configure failed.") || starts(line, "Build failed.") ||
             starts(line, "The project folder is gone")) {
      p.stage = RebuildStage::kFailed;
      p.failure = line;
    }
    step_counter(line, &p.step, &p.steps);
    const std::string shown = line.size() > 400 ? line.substr(0, 400) + "…" : line;
    const bool error = error_line(line);
    // An error line sets context to 2, so the next two lines are kept too and count it down to 1
    // and 0. Another error among them sets it back to 2. Once the list is full the first errors
    // stay, as later ones often follow from them.
    if ((error || context > 0) && p.errors.size() < kRebuildErrorLines) p.errors.push_back(shown);
    context = error ? 2 : context > 0 ? context - 1 : 0;
    p.tail.push_back(shown);
    // Dropping the oldest line after each push keeps the newest tail_lines; with 0 the tail stays
    // empty.
    if (p.tail.size() > tail_lines) p.tail.erase(p.tail.begin());
  }
  // The marker file counts even when the text given here holds no failure line, so a generic
  // reason is filled in.
  if (failed_marker && p.stage != RebuildStage::kFailed) {
    p.stage = RebuildStage::kFailed;
    if (p.failure.empty()) p.failure = "The build failed.";
  }
  // After "Starting " the end of the script is normal, since the game may simply have been closed.
  // In any other unfinished stage a dead script means the build was cut short.
  if (!script_alive && p.stage != RebuildStage::kFailed && p.stage != RebuildStage::kStarting)
    p.stage = RebuildStage::kStopped;
  return p;
}

// The text is cut to 255 bytes, which can shorten a long failure line or game name. A null or
// empty name becomes "the game".
std::string rebuild_progress_status(const RebuildProgress &p, const char *game_name) {
  const char *game = game_name && *game_name ? game_name : "the game";
  char text[256];
  switch (p.stage) {
    case RebuildStage::kWaiting: std::snprintf(text, sizeof text, "Waiting for the setup to close…"); break;
    case RebuildStage::kConfiguring: std::snprintf(text, sizeof text, "Preparing the build…"); break;
    case RebuildStage::kBuilding:
      if (p.steps > 0) std::snprintf(text, sizeof text, "Building: step %d of %d", p.step, p.steps);
      else std::snprintf(text, sizeof text, "Building…");
      break;
    case RebuildStage::kStarting: std::snprintf(text, sizeof text, "Done. Starting %s…", game); break;
    case RebuildStage::kFailed: std::snprintf(text, sizeof text, "%s", p.failure.c_str()); break;
    case RebuildStage::kStopped:
      std::snprintf(text, sizeof text, "The rebuild stopped before %s could start.", game);
      break;
  }
  return text;
}

std::string rebuild_progress_heading(const RebuildProgress &p, const char *game_name) {
  const std::string game = game_name && *game_name ? game_name : "the game";
  switch (p.stage) {
    case RebuildStage::kFailed: return "The build of " + game + " failed";
    case RebuildStage::kStopped: return "The build of " + game + " stopped";
    default: return "Building " + game + " from your ROM";
  }
}

// Which output the failure text points to depends on whether parsing collected any error lines;
// otherwise it speaks of the log's tail.
std::string rebuild_progress_advice(const RebuildProgress &p, const char *game_name) {
  const std::string game = game_name && *game_name ? game_name : "the game";
  switch (p.stage) {
    case RebuildStage::kFailed:
      return std::string("Nothing was installed; your ROM, settings and saves are as they were. ") +
             (p.errors.empty() ? "The last lines of the build are below" : "The build's errors are below") +
             ": fix what they name (a missing tool or library, a full disk), then start the setup again (bash "
             "tools/run --setup) and press \"Generate & rebuild\" once more.";
    case RebuildStage::kStopped:
      return "The build ended before it finished (it was stopped, or the computer closed it). Start the setup again "
             "(bash tools/run --setup) and press \"Generate & rebuild\" to build once more.";
    default:
      return "This takes a few minutes. " + game +
             " starts by itself when the build is done; closing this window does not stop the build.";
  }
}

// Step 120 of 410 gives about 0.29. Waiting, configuring, failed and stopped give -1, as does
// building before the first counter.
float rebuild_progress_fraction(const RebuildProgress &p) {
  if (p.stage == RebuildStage::kStarting) return 1.0f;
  if (p.stage == RebuildStage::kBuilding && p.steps > 0) return float(p.step) / float(p.steps);
  return -1.0f;
}

std::string rebuild_log_read(const char *path, long offset, size_t cap) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return {};
  std::string out;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long end = std::ftell(f);
    long from = offset < 0 ? 0 : offset;
    if (end < from) from = 0;  // the log was replaced: read it all
    // With offset 10000, an end at 100000 and a cap of 65536, reading starts at byte 34464 rather
    // than 10000.
    if (end - from > long(cap)) from = end - long(cap);
    if (end > from && std::fseek(f, from, SEEK_SET) == 0) {
      out.resize(size_t(end - from));
      // The second resize trims the text to what was really read, should the file have shrunk
      // since its size was taken.
      out.resize(std::fread(out.data(), 1, out.size(), f));
      // A cut start is not a whole line.
      if (from > offset && from > 0) {
        // Everything up to the first newline goes, so the parser does not take half a line for a
        // whole one. Without a newline nothing is left.
        size_t nl = out.find('\n');
        out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
      }
    }
  }
  std::fclose(f);
  return out;
}
