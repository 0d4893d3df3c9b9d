// How executable files are named on this platform: Linux programs carry no
// suffix (where the Windows build appends ".exe"). Every composed program
// name (the updater, a relaunch) goes through this one constant.
#pragma once
#include <cstddef>
#include <cstdio>

constexpr const char *kHostExeSuffix = "";

// "<stem><suffix>" into out (cut to fit, always terminated); false when cut.
inline bool host_exe_file_name(const char *stem, char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  const int n = std::snprintf(out, out_size, "%s%s", stem ? stem : "", kHostExeSuffix);
  return n >= 0 && size_t(n) < out_size;
}
