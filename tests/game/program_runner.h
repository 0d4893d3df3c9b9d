// Starts a program as a player would, in a folder of its own: the given
// environment entries first, then this process's environment without its
// QUILLON_ and TND_ switches; standard output and error go to one file.
#pragma once
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

extern char **environ;

inline std::string SlurpFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The exit status (128 + the signal when it was killed, -1 when it did not
// start); the output in *out.
inline int RunProgramIn(const std::filesystem::path &dir, std::vector<std::string> argv, std::vector<std::string> env,
                        std::string *out) {
  for (char **e = environ; *e; e++)
    if (std::string(*e).rfind("QUILLON_", 0) != 0 && std::string(*e).rfind("TND_", 0) != 0) env.push_back(*e);
  std::vector<char *> av, ev;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto &e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const std::string path = (dir / "out.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  *out = SlurpFile(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
