// The program as the match tests start it: rom.sfc and config.ini in its
// folder (the test's, or the seat's below), the test's environment and this
// process's without its QUILLON_, TND_, SNES_ and RNET_ switches (each seat
// sets its own).
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_spawn.h"

// The settings a seat's program reads when its folder has no config.ini of
// the test's: the picture processor's layered renderer, as the settings a
// first run writes choose. A config.ini named on the command line and missing
// leaves every setting off, and the per-pixel renderer then costs a sanitized
// program four times its frame; a match's verdicts do not rest on which of the
// two draws the picture.
inline constexpr const char *kSeatRenderer = "[Graphics]\nNewRenderer = 1\n";
inline void WriteSeatConfig(const std::filesystem::path &dir) {
  if (!std::filesystem::exists(dir / "config.ini")) std::ofstream(dir / "config.ini") << kSeatRenderer;
}

#ifdef TINDRAL_PROGRAM
// The seat's program id, -1 when it did not start; its output goes to out.txt.
// `program` is the test's own link to it (ProgramIn, program_folder.h).
inline pid_t SpawnMatchProgram(const std::filesystem::path &program, const std::filesystem::path &dir,
                               std::vector<std::string> env) {
  WriteSeatConfig(dir);
  return SpawnProgramIn(dir, {program.string(), "--config", "config.ini", "rom.sfc"}, std::move(env),
                        {"QUILLON_", "TND_", "SNES_", "RNET_"});
}
#endif
