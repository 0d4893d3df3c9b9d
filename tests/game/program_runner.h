// Starts a program as a player would, in a folder of its own: the given
// environment entries first, then this process's environment without its
// QUILLON_ and TND_ switches; standard output and error go to one file.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/support/program_spawn.h"
#include "tests/support/rom_builder.h"

// The exit status (128 + the signal when it was killed, -1 when it did not
// start); the output in *out.
inline int RunProgramIn(const std::filesystem::path &dir, std::vector<std::string> argv, std::vector<std::string> env,
                        std::string *out) {
  if (!argv.empty()) argv[0] = ProgramLinkedIn(dir, argv[0]).string();
  const pid_t pid = SpawnProgramIn(dir, std::move(argv), std::move(env), {"QUILLON_", "TND_"});
  if (pid < 0) return -1;
  const int status = WaitProgram(pid);
  *out = SlurpFile(dir / "out.txt");
  return status;
}

inline void WriteTextFile(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A 4 MiB guest image written as a HiROM cartridge file with its header; the
// identity a package's manifest and the program's ROM switches name.
struct GuestRomIdentity {
  bool written = false;
  std::string sha256, crc32;
};
inline GuestRomIdentity WriteGuestRom(const std::filesystem::path &file, const std::vector<uint8_t> &image) {
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, image.size(), 0xFF);
  rom.bytes_at(0, image);
  rom.header().rom_size_code = 0x0C;
  const std::vector<uint8_t> built = rom.build();
  GuestRomIdentity id;
  id.written = test_support::WriteFileBytes(file.string(), built);
  uint8_t d[32];
  sha256_compute(built.data(), built.size(), d);
  char sha[65];
  hash_to_hex(d, 32, sha);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_compute(built.data(), built.size()));
  id.sha256 = sha;
  id.crc32 = crc;
  return id;
}
