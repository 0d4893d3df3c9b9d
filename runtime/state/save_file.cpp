#include "runtime/state/save_file.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/base/regular_file.h"

namespace {

// Reads take regular files only and writes never wait: a FIFO or a device
// where a save is expected is refused at once instead of blocking the program.
FILE *DefaultOpen(const char *path, const char *mode) {
  if (mode[0] == 'r') return OpenRegularFile(path);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}
size_t DefaultWrite(const void *data, size_t size, FILE *f) { return std::fwrite(data, 1, size, f); }
int DefaultFlush(FILE *f) { return std::fflush(f); }
int DefaultCommit(FILE *f) { return ::fsync(::fileno(f)); }
int DefaultClose(FILE *f) { return std::fclose(f); }
int DefaultRename(const char *from, const char *to) { return std::rename(from, to); }
int DefaultRemove(const char *path) { return std::remove(path); }
int DefaultLink(const char *from, const char *to) { return ::link(from, to); }

constexpr SaveFileOps kDefaultOps{DefaultOpen, DefaultWrite, DefaultFlush, DefaultCommit,
                                  DefaultClose, DefaultRename, DefaultRemove, DefaultLink};
SaveFileOps s_ops = kDefaultOps;

// The error of the step that failed; a replaced operation that sets none
// leaves 0 ("no cause known").
int Err(int before) { return errno != before ? errno : 0; }

// A rename is only as lasting as its folder's entry: the folder is forced to
// the device too (best effort; a file system that cannot still has the rename).
void SyncFolderOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Keeps the current file as the backup without ever taking it away: a second
// name for the same bytes, or a copy where the file system has no links. The
// new backup takes the old one's place in one rename, so a kill at any moment
// leaves one or the other.
bool KeepAsBackup(const char *path, const std::string &bak, int *error) {
  const std::string linked = bak + ".tmp";
  s_ops.remove(linked.c_str());
  errno = 0;
  if (s_ops.link(path, linked.c_str()) == 0) {
    if (s_ops.rename(linked.c_str(), bak.c_str()) == 0) {
      // Already one file (a write cut off after its link): the rename kept both names.
      s_ops.remove(linked.c_str());
      return true;
    }
    *error = errno ? errno : EIO;
    s_ops.remove(linked.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  // Larger than any battery RAM or state file; a bigger file is not ours to copy.
  constexpr size_t kCopyLimit = 64u * 1024u * 1024u;
  if (!save_file_read_all(path, kCopyLimit, &bytes)) {
    *error = errno ? errno : EIO;
    return false;
  }
  int copy_error = 0;
  if (save_file_publish(bak.c_str(), bytes.data(), bytes.size(), false, &copy_error) == SaveFileStep::kDone) return true;
  *error = copy_error;
  return false;
}

}  // namespace

void save_file_set_ops(const SaveFileOps *ops) { s_ops = ops ? *ops : kDefaultOps; }
const SaveFileOps &save_file_ops() { return s_ops; }

bool save_file_exists(const char *path) {
  FILE *f = s_ops.open(path, "rb");
  if (!f) return false;
  s_ops.close(f);
  return true;
}

bool save_file_blocked(const char *path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

const char *save_file_cause(int error) { return error == 0 ? "" : error == EINVAL ? "not a regular file" : std::strerror(error); }

SaveFileStep save_file_publish(const char *path, const void *data, size_t size, bool keep_backup, int *error) {
  int unused = 0;
  int &err = error ? *error : unused;
  err = 0;
  const std::string tmp = std::string(path) + ".tmp";
  const std::string bak = std::string(path) + ".bak";
  errno = 0;
  FILE *f = s_ops.open(tmp.c_str(), "wb");
  if (!f) {
    err = Err(0);
    return SaveFileStep::kCreate;
  }
  bool ok = (size == 0 || s_ops.write(data, size, f) == size) && s_ops.flush(f) == 0;
  if (!ok) err = Err(0);
  ok = ok && s_ops.commit(f) == 0;
  if (!ok && !err) err = Err(0);
  const bool closed = s_ops.close(f) == 0;
  if (!closed && ok) err = Err(0);
  if (!ok || !closed) {
    // A short write says nothing itself; a full disk is the usual cause.
    if (!err && size > 0) err = ENOSPC;
    s_ops.remove(tmp.c_str());
    return SaveFileStep::kWrite;
  }
  // The backup gives way only to a newer copy: with no current file it stays
  // as it is (it may be the last copy the player has).
  if (keep_backup && save_file_exists(path) && !KeepAsBackup(path, bak, &err)) {
    s_ops.remove(tmp.c_str());
    return SaveFileStep::kRotate;
  }
  errno = 0;
  if (s_ops.rename(tmp.c_str(), path) != 0) {
    err = Err(0);
    s_ops.remove(tmp.c_str());
    return SaveFileStep::kPublish;
  }
  SyncFolderOf(path);
  return SaveFileStep::kDone;
}

bool save_file_read_all(const char *path, size_t limit, std::vector<uint8_t> *out) {
  out->clear();
  FILE *f = s_ops.open(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long end = ok ? std::ftell(f) : -1;
  ok = end > 0 && uint64_t(end) <= limit && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(size_t(end));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  s_ops.close(f);
  if (!ok) out->clear();
  return ok;
}
