// Reading whole files the mod runtime did not write: only regular files are
// opened for reading (the type is checked on the open descriptor, which is
// opened without blocking, so a FIFO or a device is never waited on), and the
// size is capped before anything is allocated.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quillon {

enum class FileReadResult {
  kOk,
  kCannotOpen,   // missing, unreadable, or not a regular file
  kTooLarge,     // more than the limit
  kCannotRead,   // an error while reading
};

// The whole file, when it is a regular file of at most `limit` bytes.
FileReadResult read_regular_file(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> *bytes);

// A piece of outside text fit for a log line or a message: at most `max_bytes`
// of it, control bytes written as \xNN, "..." when cut.
std::string printable_excerpt(std::string_view text, size_t max_bytes = 64);

}  // namespace Quillon
