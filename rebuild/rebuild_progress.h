// What the deferred rebuild is doing, read from its log: the stage, the build
// step counter ("[n/m]" lines), whether it failed or handed over to the game,
// and the last lines of output, for the progress window a player watches.
#pragma once
#include <string>
#include <vector>

enum class RebuildStage { kWaiting, kConfiguring, kBuilding, kStarting, kFailed, kStopped };

struct RebuildProgress {
  RebuildStage stage = RebuildStage::kWaiting;
  int step = 0, steps = 0;           // the build's last "[step/steps]", 0 when none yet
  std::string failure;               // the script's failure line ("Build failed. ...")
  std::vector<std::string> tail;     // the last output lines, oldest first
  // The build's errors as the compiler and the tools said them (a line with
  // "error:" and the two after it, "FAILED:", "CMake Error"), first first, at
  // most kRebuildErrorLines: what a failed build shows instead of its tail.
  std::vector<std::string> errors;
};
constexpr size_t kRebuildErrorLines = 24;

// Reads the log text the rebuild wrote (from where it began); `failed_marker`:
// the failure marker file exists; `script_alive`: the script (or the game it
// became) still runs. Keeps at most `tail_lines` lines of output.
RebuildProgress rebuild_progress_parse(const std::string &log, bool failed_marker, bool script_alive,
                                       size_t tail_lines = 12);
// The status line shown for it ("Building: step 120 of 410", ...).
std::string rebuild_progress_status(const RebuildProgress &p, const char *game_name);
// The window's heading and the sentence under it: while it builds, that the
// game starts by itself; once it failed or stopped, what happened and what the
// player does next.
std::string rebuild_progress_heading(const RebuildProgress &p, const char *game_name);
std::string rebuild_progress_advice(const RebuildProgress &p, const char *game_name);
// The bar's fill from 0 to 1, below 0 when unknown (then it sweeps).
float rebuild_progress_fraction(const RebuildProgress &p);
// The log from byte `offset` on, at most the last `cap` bytes of it ("" when it cannot be read).
std::string rebuild_log_read(const char *path, long offset, size_t cap = 64 * 1024);
