/*
 * Holds a directory open with an flock on it. Both public ways in go through take, which first
 * drops a lock already held, so a failed call leaves nothing held.
 */
#include "mods/mods_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace Quillon {

bool ModsFolderLock::take(const std::filesystem::path &mods_dir, int how) {
  release();
  const int fd = ::open(mods_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A signal can cut the wait short; only that case tries again.
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool ModsFolderLock::share(const std::filesystem::path &mods_dir) { return take(mods_dir, LOCK_SH); }

bool ModsFolderLock::try_exclusive(const std::filesystem::path &mods_dir) {
  return take(mods_dir, LOCK_EX | LOCK_NB);
}

void ModsFolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  fd_ = -1;
}

}  // namespace Quillon
