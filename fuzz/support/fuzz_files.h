// Files for the fuzz targets whose loaders read from disk: a private folder
// (in /dev/shm when there is one: rewriting a file on a disk's file system
// flushes it on every close, which would bound a target to a few runs a
// second) and whole-file writes.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

// A new folder "<name>_XXXXXX"; the program ends when none can be made.
inline std::string TempDir(const char *name) {
  std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + std::string(name) + "_XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline bool WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz_support
