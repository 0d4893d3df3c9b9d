/*
 * Unpacks a zip in two passes over its entries: the first checks each name with name_is_safe and
 * each stored mode with entry_mode, the second creates folders and writes files. The split means a
 * refused entry leaves the destination untouched. A failure in the second pass leaves what was
 * already written, so clearing it falls to the caller.
 */
#include "rebuild/zip_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <vector>

namespace {

// Walks the name part by part, so "a/../b" is refused while "a..b" passes. A colon at index 1 is
// refused as a drive prefix, as in "C:x".
bool name_is_safe(const std::string &name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos || name.find(':') == 1) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The Unix mode stored in the entry's external attributes (0 when none).
mode_t entry_mode(zip_t *za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return 0;
  // The high 16 bits are the Unix mode: 0x81ED0000 gives 0100755, a regular file with execute
  // bits.
  return opsys == ZIP_OPSYS_UNIX ? mode_t(attr >> 16) : 0;
}

// For "d/a/b.txt" this makes "d" and then "d/a"; the last part is left to the caller. Because
// lstat does not follow links, a link standing where a folder belongs fails, and that includes the
// parts of dest itself.
bool make_parents(const std::string &path) {
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/') continue;
    std::string p = path.substr(0, i);
    if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

bool zip_unpack(const char *zip_path, const char *dest, std::string *err, const char *what) {
  std::string the = "the ", The = "The ";
  the += what;
  The += what;
  int zerr = 0;
  zip_t *za = zip_open(zip_path, ZIP_RDONLY, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    *err = std::string("Failed to read " + the + ": ") + zip_error_strerror(&e) + ".";
    zip_error_fini(&e);
    return false;
  }
  zip_int64_t count = zip_get_num_entries(za, 0);
  // Every name and kind is checked before anything is written.
  for (zip_int64_t i = 0; i < count; i++) {
    const char *n = zip_get_name(za, zip_uint64_t(i), 0);
    std::string name = n ? n : "";
    if (!name_is_safe(name)) {
      *err = The + " has an entry that leaves its folder: " + name.substr(0, 120);
      zip_discard(za);
      return false;
    }
    mode_t m = entry_mode(za, zip_uint64_t(i)) & S_IFMT;
    if (m != 0 && m != S_IFREG && m != S_IFDIR) {
      *err = The + " holds a link or special file, which is refused: " + name.substr(0, 120);
      zip_discard(za);
      return false;
    }
  }
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < count; i++) {
    // The name cannot be null or empty here, since the first pass refused both; name.back() below
    // relies on it.
    std::string name = zip_get_name(za, zip_uint64_t(i), 0);
    std::string out = std::string(dest) + "/" + name;
    if (!make_parents(out)) {
      *err = "Failed to create a folder for " + name.substr(0, 120);
      zip_discard(za);
      return false;
    }
    mode_t m = entry_mode(za, zip_uint64_t(i));
    if (name.back() == '/' || (m & S_IFMT) == S_IFDIR) {
      if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
        *err = "Failed to create folder " + name.substr(0, 120);
        zip_discard(za);
        return false;
      }
      continue;
    }
    mode_t perm = (m & 0111) ? 0755 : 0644;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    zip_file_t *zf = fd >= 0 ? zip_fopen_index(za, zip_uint64_t(i), 0) : nullptr;
    bool ok = zf != nullptr;
    while (ok) {
      zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
      if (got < 0) ok = false;
      if (got <= 0) break;
      // A short write counts as failure and is not resumed.
      ok = write(fd, buf.data(), size_t(got)) == got;
    }
    if (zf) zip_fclose(zf);
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
      *err = "Failed to unpack " + name.substr(0, 120) + " from " + the + ".";
      zip_discard(za);
      return false;
    }
  }
  zip_discard(za);
  return true;
}
