#include "runtime/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FILE *OpenRegularFile(const char *path) {
  if (!path || !*path) {
    errno = ENOENT;
    return nullptr;
  }
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // Regular files never block; the flag goes so that reads behave as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

const char *RegularFileReason(int error) {
  return error == EINVAL ? "not a regular file" : std::strerror(error);
}
