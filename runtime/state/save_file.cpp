#include "runtime/state/save_file.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

constexpr SaveFileOps kDefaultOps{DefaultOpen, DefaultWrite, DefaultFlush, DefaultCommit,
                                  DefaultClose, DefaultRename, DefaultRemove};
SaveFileOps s_ops = kDefaultOps;

}  // namespace

void save_file_set_ops(const SaveFileOps *ops) { s_ops = ops ? *ops : kDefaultOps; }
const SaveFileOps &save_file_ops() { return s_ops; }

bool save_file_exists(const char *path) {
  FILE *f = s_ops.open(path, "rb");
  if (!f) return false;
  s_ops.close(f);
  return true;
}

SaveFileStep save_file_publish(const char *path, const void *data, size_t size, bool keep_backup) {
  const std::string tmp = std::string(path) + ".tmp";
  const std::string bak = std::string(path) + ".bak";
  FILE *f = s_ops.open(tmp.c_str(), "wb");
  if (!f) return SaveFileStep::kCreate;
  bool ok = (size == 0 || s_ops.write(data, size, f) == size) && s_ops.flush(f) == 0;
  ok = ok && s_ops.commit(f) == 0;
  ok = s_ops.close(f) == 0 && ok;
  if (!ok) {
    s_ops.remove(tmp.c_str());
    return SaveFileStep::kWrite;
  }
  bool rotated = false;
  // The backup gives way only to a newer copy: with no current file (a crash
  // left only the backup) it is the one copy on disk and stays until the new
  // file is published.
  if (keep_backup && save_file_exists(path)) {
    s_ops.remove(bak.c_str());
    if (s_ops.rename(path, bak.c_str()) != 0) {
      s_ops.remove(tmp.c_str());
      return SaveFileStep::kRotate;
    }
    rotated = true;
  }
  // Without a backup the rename replaces the old file in one step.
  if (s_ops.rename(tmp.c_str(), path) != 0) {
    if (rotated) s_ops.rename(bak.c_str(), path);
    s_ops.remove(tmp.c_str());
    return SaveFileStep::kPublish;
  }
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
