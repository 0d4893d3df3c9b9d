/*
 * Reads a file through one descriptor from open to last byte, so the checks and the data concern
 * the same file even if the path is replaced meanwhile. A second helper makes text printable.
 */
#include "mods/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileReadResult read_regular_file(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> *bytes) {
  bytes->clear();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return FileReadResult::kCannotOpen;
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileReadResult::kCannotOpen;
  if (uint64_t(st.st_size) > limit) return FileReadResult::kTooLarge;
  // Regular files never block; the flag only mattered for the open.
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  bytes->resize(size_t(st.st_size));
  size_t done = 0;
  // The file may change while it is read: stop at the end it has now and
  // never take more than the limit.
  for (;;) {
    // A full buffer does not prove the end was reached. With 100 bytes and a limit of 1000, the
    // first read fills 100, the buffer grows to 1000, the next read returns 0 and the final resize
    // gives 100.
    if (done == bytes->size()) {
      if (done >= limit) {
        // At the limit, one extra byte tells a file of exactly that size from a longer one.
        uint8_t probe;
        const ssize_t n = ::read(f.fd, &probe, 1);
        if (n > 0) return FileReadResult::kTooLarge;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      bytes->resize(std::min<uint64_t>(limit, done + 65536));
    }
    const ssize_t n = ::read(f.fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes->clear();
      return FileReadResult::kCannotRead;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  bytes->resize(done);
  return FileReadResult::kOk;
}

std::string printable_excerpt(std::string_view text, size_t max_bytes) {
  std::string out;
  const bool cut = text.size() > max_bytes;
  // Unsigned, so bytes from 0x80 up are not negative and pass unchanged; a newline becomes \x0a.
  for (unsigned char c : text.substr(0, max_bytes)) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(char(c));
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace Quillon
