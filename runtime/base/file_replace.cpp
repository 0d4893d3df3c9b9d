/*
 * Both public functions go through Replace, differing only in the mode they pass. It resolves the
 * real target, clears leftovers of dead writers, fills a temporary file in the same folder, then
 * sets its mode, flushes, closes and renames it. The first step to fail is remembered by name and
 * error, and the temporary file is then removed.
 */
#include "runtime/base/file_replace.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool Fail(char *why, size_t why_size, const char *step, int err) {
  if (why && why_size) std::snprintf(why, why_size, "%s: %s", step, std::strerror(err));
  return false;
}

// A write may take fewer bytes than asked or be interrupted by a signal, so it continues from
// where it stopped.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// "<name>.tmp<pid>-<n>" beside the target that a writer killed before its
// rename left (its process is gone): nothing reads them, so each write of a
// file takes its own leftovers away. A live process's is its write in progress.
void RemoveLeftovers(const std::string &target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR *d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent *e = ::readdir(d)) {
    const char *name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    char *end = nullptr;
    // For target "save.bin", the name "save.bin.tmp412-0" gives pid 412 and must end after the
    // digits that follow the dash; other names are left alone.
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    if (!end || *end != '-' || pid <= 0 || !std::isdigit((unsigned char)end[1])) continue;
    char *rest = nullptr;
    std::strtol(end + 1, &rest, 10);
    if (*rest || pid == long(::getpid())) continue;
    // Signal 0 only tests for the process. Just ESRCH proves it gone; EPERM, for one, means it
    // lives under another user.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

// mode < 0: an existing file keeps its bits, a new one gets the usual ones.
bool Replace(const char *path, const void *data, size_t size, char *why, size_t why_size, int mode) {
  if (why && why_size) why[0] = 0;
  if (!path || !*path) return Fail(why, why_size, "no path", EINVAL);
  std::string target = path;
  struct stat st;
  bool exists = false;
  if (::lstat(path, &st) == 0) {
    // The rename would replace the link itself, so the target becomes the file behind it, and st
    // is refilled with that file's mode for the fchmod below. A dangling link fails in realpath.
    if (S_ISLNK(st.st_mode)) {
      char real[PATH_MAX];
      if (!::realpath(path, real)) return Fail(why, why_size, "resolve link", errno);
      target = real;
      exists = ::stat(real, &st) == 0;
    } else {
      exists = true;
    }
    if (exists && !S_ISREG(st.st_mode)) return Fail(why, why_size, "not a regular file", EISDIR);
  }

  RemoveLeftovers(target);
  // A name of our own beside the target, made exclusively so that two
  // writers (or a stale leftover) never share it.
  std::string tmp;
  int fd = -1;
  // Only a name already taken moves on to the next number, up to 99; any other error ends the
  // call.
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    tmp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode >= 0 ? mode : 0666);
    if (fd < 0 && errno != EEXIST) return Fail(why, why_size, "create temporary file", errno);
  }
  if (fd < 0) return Fail(why, why_size, "create temporary file", EEXIST);

  int err = 0;
  const char *step = nullptr;
  // The mode given to open is cut by the umask, so fchmod sets the exact bits. A new file with
  // mode below 0 skips it and keeps 0666 less the umask.
  if (!WriteAll(fd, static_cast<const char *>(data), size)) {
    err = errno, step = "write";
  } else if (mode >= 0 ? ::fchmod(fd, static_cast<mode_t>(mode)) != 0
                       : exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
    err = errno, step = "keep permissions";
  } else if (::fsync(fd) != 0) {
    err = errno, step = "flush";
  }
  if (::close(fd) != 0 && !step) err = errno, step = "close";
  // Renaming comes after the flush and close, so the target's name never points at data that
  // failed to reach the disk. The error is saved before unlink can change errno.
  if (!step && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno, step = "rename";
  if (step) {
    ::unlink(tmp.c_str());
    return Fail(why, why_size, step, err);
  }
  return true;
}
}  // namespace

bool ReplaceFileContents(const char *path, const void *data, size_t size, char *why, size_t why_size) {
  return Replace(path, data, size, why, why_size, -1);
}

bool ReplacePrivateFileContents(const char *path, const void *data, size_t size, char *why, size_t why_size) {
  return Replace(path, data, size, why, why_size, 0600);
}
