// The updater's progress as its window shows it, read from what the updater
// says (its lines in "updater.log", or the reports it sends the window that
// started it): which stage it is in, how far along the stage is (the bytes
// received, the files replaced), and how it ended. A pure reading of the
// text, so the window and its tests agree on every stage.
#pragma once
#include <string>
#include <vector>

enum class UpdateStage {
  kStarting,     // nothing said yet
  kWaiting,      // for the game to close
  kDownloading,
  kVerified,     // the checksum (and signature) matched
  kInstalling,
  kUpdated,      // every file replaced; the game starts again
  kUpToDate,     // nothing to install
  kFailed,       // the run ended with a refusal or an error
};

struct UpdateProgress {
  UpdateStage stage = UpdateStage::kStarting;
  std::string status;              // one line for the player
  std::vector<std::string> tail;   // the last lines of the log, printable
  std::string amount;              // "12.3 of 40.0 MB received", "35 of 120 files"; "" when none is known
  float stage_fill = -1;           // how far the stage itself is, 0 to 1; -1 when unknown
};

// The updater's reports as they arrive on its channel ("say <text>",
// "progress <label> <done> <total>", "end <exit code>", one a line).
struct UpdateReport {
  std::string partial;  // a line not yet ended
  std::string log;      // what was said, a line each
  std::string label;    // the last progress line's ("Downloading", "Installing")
  long long done = 0, total = 0;
  bool ended = false;   // the run said its end (a killed updater never does)
  int code = 0;
};
// Takes what arrived (any piece of the stream).
void update_report_take(UpdateReport *report, const char *bytes, size_t length);
// The progress as the reports give it; `running` as for update_progress_parse.
UpdateProgress update_progress_of(const UpdateReport &report, bool running);

// Reads the log text of this run (from where it began). `running` says
// whether the updater is still there: a run that ended without one of the
// finishing lines has failed, and its last line says why.
UpdateProgress update_progress_parse(const std::string &log, bool running);
// How far along the bar is, 0 to 1: the stage's own amount while one is
// known, else the stage's place in the whole update, or -1 when no stage
// tells (the window then sweeps).
float update_progress_fraction(const UpdateProgress &p);
