// The updater's progress as its window shows it, read from the lines the
// updater appends to "updater.log": which stage it is in, how far along the
// whole update is, and how it ended. A pure reading of the text, so the window
// and its tests agree on every stage.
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
};

// Reads the log text of this run (from where it began). `running` says
// whether the updater is still there: a run that ended without one of the
// finishing lines has failed, and its last line says why.
UpdateProgress update_progress_parse(const std::string &log, bool running);
// How far along the update is, 0 to 1, or -1 when no stage tells (the window
// then sweeps).
float update_progress_fraction(const UpdateProgress &p);
