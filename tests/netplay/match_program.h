// The program as the match tests start it: rom.sfc and config.ini in its
// folder, the test's environment and this process's without its QUILLON_,
// TND_, SNES_ and RNET_ switches (each seat sets its own).
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_spawn.h"

#ifdef TINDRAL_PROGRAM
// The seat's program id, -1 when it did not start; its output goes to out.txt.
// `program` is the test's own link to it (ProgramIn, program_folder.h).
inline pid_t SpawnMatchProgram(const std::filesystem::path &program, const std::filesystem::path &dir,
                               std::vector<std::string> env) {
  return SpawnProgramIn(dir, {program.string(), "--config", "config.ini", "rom.sfc"}, std::move(env),
                        {"QUILLON_", "TND_", "SNES_", "RNET_"});
}
#endif
