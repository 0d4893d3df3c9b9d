/*
 * Finds the host's folders and converts paths between stored, absolute and canonical forms. ExeDir
 * and WorkingDir supply starting points, GameRoot climbs from them to a marker file, and the
 * exported functions build on these. Text passes through normalise_path before folders are
 * compared, so different spellings of one folder match. Results are computed afresh on each call,
 * so changing the working folder or the executable override can change later answers. The override
 * is the only state kept here, and it has no lock.
 */
#include "host/base/paths.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/base/regular_file.h"

namespace {

std::string s_exe_override;
// Separate from the text because an empty override is still an override: it makes ReadExePath fail
// instead of asking the system.
bool s_has_override = false;

// Copies all or nothing: a text of 3 bytes needs a buffer of 4, and one that does not fit leaves
// an empty string, never a shortened path that could name another file.
bool Fits(const std::string &s, char *out, size_t size) {
  if (!out || size == 0) return false;
  if (s.size() >= size) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

inline bool IsSep(char c) { return c == '/' || c == '\\'; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
bool EqualNoCase(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Linux file names are case-sensitive: /Games/T and /games/t are two folders,
// so path prefixes and folder lists compare bytes exactly. (A system whose
// names fold ASCII case would compare with EqualNoCase.)
constexpr bool kPathNamesFoldCase = false;
bool SamePathText(const char *a, const char *b, size_t n) {
  return kPathNamesFoldCase ? EqualNoCase(a, b, n) : std::memcmp(a, b, n) == 0;
}

// Leading separator, or a drive letter and colon.
bool IsAbsolute(const char *p) {
  if (IsSep(p[0])) return true;
  // p[1] is read only when p[0] is a letter, so an empty string is not read past its terminator.
  // "C:x" counts as absolute too.
  char c = Lower(p[0]);
  return c >= 'a' && c <= 'z' && p[1] == ':';
}

// A regular file that opens for reading (a folder does not count).
bool OpensForReading(const std::string &path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE *f = OpenRegularFile(path.c_str());
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool ReadExePath(std::string *out) {
  if (s_has_override) {
    *out = s_exe_override;
    return !out->empty() && out->size() < 1024;
  }
  char buf[1024];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts silently and adds no terminator, so a completely filled buffer may hold a
  // shortened path and is refused.
  if (n <= 0 || n >= ssize_t(sizeof buf)) return false;
  out->assign(buf, size_t(n));
  return true;
}

// The executable's folder with its trailing separator, when usable.
bool ExeDir(std::string *out) {
  std::string exe;
  if (!ReadExePath(&exe)) return false;
  size_t cut = exe.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  std::string dir = exe.substr(0, cut + 1);
  // A folder beginning with "./" depends on the working folder, so it does not count as usable and
  // callers fall back or fail.
  if (dir == "./" || dir == ".\\" || dir.rfind("./", 0) == 0 || dir.rfind(".\\", 0) == 0) return false;
  *out = dir;
  return true;
}

bool WorkingDir(std::string *out) {
  char buf[1024];
  if (!getcwd(buf, sizeof buf)) return false;
  *out = buf;
  return true;
}

// Trailing separators off, except for a drive root ("C:/") or a bare "/".
std::string TrimSeparators(std::string s) {
  while (s.size() > 1 && IsSep(s.back())) {
    // In "C:/" the separator is part of the root, since "C:" alone would mean the current folder
    // of that drive. A bare "/" is kept by the size test above.
    if (s.size() == 3 && s[1] == ':') break;
    s.pop_back();
  }
  return s;
}

std::string Canonical(const std::string &s) {
  char buf[kQuillonPathMax];
  normalise_path(s.c_str(), buf, sizeof buf);
  return buf;
}

// Climbs from the start folder through at most three parents and stops at the first marker that
// opens. Without a marker the answer is the start folder, not the last one reached. It fails only
// when neither start folder can be found.
bool GameRoot(std::string *root) {
  std::string start;
  if (!ExeDir(&start) && !WorkingDir(&start)) return false;
  std::string folder = TrimSeparators(start);
  const std::string first = folder;
  for (int depth = 0; depth < 4; depth++) {
    for (const char *marker : {"rom_identity.txt", "quillon/quillon_cli.py"}) {
      std::string probe = folder + "/" + marker;
      if (probe.size() > 1099) continue;
      FILE *f = OpenRegularFile(probe.c_str());
      if (f) {
        std::fclose(f);
        *root = folder;
        return true;
      }
    }
    size_t cut = folder.find_last_of("/\\");
    if (cut == std::string::npos) break;
    std::string parent = folder.substr(0, cut);
    // Cutting "/games" leaves nothing and cutting "C:/games" leaves "C:", so both roots get their
    // slash back. At a root the parent then equals the folder, which ends the climb.
    if (cut == 0) parent.assign(1, '/');
    if (parent.size() == 2 && parent[1] == ':') parent.push_back('/');
    if (parent.size() > 1023 || parent == folder) break;
    folder = parent;
  }
  *root = first;
  return true;
}

}  // namespace

extern "C" void quillon_paths_set_exe_path_override(const char *path) {
  s_has_override = path != nullptr;
  s_exe_override = path ? path : "";
}

extern "C" size_t normalise_path(const char *path, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  std::string p(path ? path : "");
  // Longer input is cut without notice, so callers that must not accept a shortened path check the
  // length first.
  if (p.size() > 1023) p.resize(1023);
  for (char &c : p)
    if (c == '\\') c = '/';
  std::string head;
  size_t i = 0;
  // A drive prefix is kept apart from the parts so that ".." cannot remove it. "C:/a" gets the
  // head "C:/" and is absolute; "C:a" gets "C:" and stays relative.
  if (p.size() >= 2 && p[0] != 0 && p[1] == ':') {
    head = p.substr(0, 2);
    i = 2;
  }
  bool absolute = false;
  // Two leading slashes stay two, so a network-style path is not turned into a local one.
  if (head.empty() && p.compare(0, 2, "//") == 0) {
    head.assign(2, '/');
    absolute = true;
    i = 2;
  } else if (i < p.size() && p[i] == '/') {
    head.push_back('/');
    absolute = true;
    i++;
  }
  std::vector<std::string> parts;
  int used = 0;
  // At the last part j is the size and i becomes size + 1, which ends the loop. Parts after the
  // 128th that is neither empty nor "." are dropped.
  while (i <= p.size() && used < 128) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    used++;
    if (part == "..") {
      // "a/../../b" becomes "../b", because a relative path may climb above its start. "/../b"
      // becomes "/b", because nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string r = head;
  for (size_t k = 0; k < parts.size(); k++) {
    // The head already carries its own slash where it needs one, so separators go only between
    // parts.
    if (k) r.push_back('/');
    r += parts[k];
  }
  if (r.empty()) r.assign(1, '.');
  if (r.size() > out_size - 1) r.resize(out_size - 1);
  std::memcpy(out, r.c_str(), r.size() + 1);
  return r.size();
}

extern "C" bool quillon_abspath(const char *path, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!path || !*path || !out || out_size == 0) return false;
  std::string full = path;
  if (!IsAbsolute(path)) {
    std::string cwd;
    if (!WorkingDir(&cwd)) return false;
    full = cwd + "/" + path;
  }
  // Checked before Canonical, which would cut the text at 1023 bytes and yield a different path.
  if (full.size() >= 1024) return false;
  return Fits(Canonical(full), out, out_size);
}

extern "C" bool quillon_exe_path(char *out, size_t out_size) {
  std::string exe;
  if (out && out_size) out[0] = 0;
  return ReadExePath(&exe) && Fits(exe, out, out_size);
}

extern "C" bool quillon_exe_basename(char *out, size_t out_size) {
  std::string exe;
  if (out && out_size) out[0] = 0;
  if (!ReadExePath(&exe)) return false;
  size_t cut = exe.find_last_of("/\\");
  std::string name = cut == std::string::npos ? exe : exe.substr(cut + 1);
  // "Game.EXE" becomes "Game", while a file named just ".exe" keeps its name instead of ending up
  // empty.
  if (name.size() > 4 && EqualNoCase(name.c_str() + name.size() - 4, ".exe", 4)) name.resize(name.size() - 4);
  return Fits(name, out, out_size);
}

extern "C" bool quillon_exe_dir_path(const char *name, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  std::string dir;
  if (!ExeDir(&dir)) return false;
  return Fits(dir + (name ? name : ""), out, out_size);
}

extern "C" bool quillon_anchor_to_exe_dir(void) {
  std::string dir;
  if (!ExeDir(&dir)) return false;
  // Creating a file is the test, since permission bits alone do not reveal a read-only file
  // system.
  std::string probe = dir + ".quillon_write_probe";
  // Never an open that waits: a FIFO of that name counts as not writable.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::printf("[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
                dir.c_str());
    return false;
  }
  ::close(fd);
  // Removed before chdir, because an overridden executable path may be relative to the present
  // working folder.
  std::remove(probe.c_str());
  if (chdir(dir.c_str()) != 0) {
    std::printf("[Launcher] Could not change directory to '%s'.\n", dir.c_str());
    return false;
  }
  std::printf("[Launcher] Config/saves anchored to '%s'.\n", dir.c_str());
  return true;
}

extern "C" bool quillon_game_root_dir(char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  out[0] = 0;
  std::string root;
  return GameRoot(&root) && Fits(root, out, out_size);
}

extern "C" bool quillon_portable_path(const char *path, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!path || !*path || !out || out_size == 0) return false;
  char abs[kQuillonPathMax];
  // When no absolute form can be made, the path is stored in canonical form as given.
  std::string canon = Canonical(quillon_abspath(path, abs, sizeof abs) ? abs : path);
  std::string root;
  if (GameRoot(&root)) {
    // Both sides must be canonical for the byte comparison below to work.
    root = Canonical(root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With root "/g", "/g/roms/a" becomes "roms/a". The slash test keeps "/games/a" from matching,
    // and the length test keeps the root itself absolute. With root "/" every absolute path would
    // be inside, so none is shortened.
    if (root != "/" && canon.size() > root.size() + 1 && canon[root.size()] == '/' &&
        SamePathText(canon.c_str(), root.c_str(), root.size()))
      return Fits(canon.substr(root.size() + 1), out, out_size);
  }
  return Fits(canon, out, out_size);
}

extern "C" void add_dir(char (*dirs)[kQuillonPathMax], int *count, int capacity, const char *folder,
                        const char *sub) {
  if (!dirs || !count || *count >= capacity || !folder || !*folder) return;
  std::string joined = sub ? std::string(folder) + "/" + sub : std::string(folder);
  std::string c = Canonical(joined);
  // Comparing canonical texts lists "/g/./roms" and "/g/roms" once. Links are not resolved, so two
  // names for one folder both stay.
  for (int i = 0; i < *count; i++)
    if (std::strlen(dirs[i]) == c.size() && SamePathText(dirs[i], c.c_str(), c.size())) return;
  std::snprintf(dirs[*count], kQuillonPathMax, "%s", c.c_str());
  (*count)++;
}

extern "C" int quillon_rom_search_dirs(char (*dirs)[kQuillonPathMax], int capacity) {
  if (!dirs || capacity <= 0) return 0;
  // The order is the search priority. At most six folders are added, and fewer when the executable
  // sits in the game root. They are not checked for existence.
  int n = 0;
  std::string s;
  if (GameRoot(&s)) {
    add_dir(dirs, &n, capacity, s.c_str(), nullptr);
    add_dir(dirs, &n, capacity, s.c_str(), "roms");
  }
  if (ExeDir(&s)) {
    s = TrimSeparators(s);
    add_dir(dirs, &n, capacity, s.c_str(), nullptr);
    add_dir(dirs, &n, capacity, s.c_str(), "roms");
  }
  if (WorkingDir(&s)) {
    add_dir(dirs, &n, capacity, s.c_str(), nullptr);
    add_dir(dirs, &n, capacity, s.c_str(), "roms");
  }
  return n;
}

extern "C" bool quillon_resolve_stored_path(const char *stored, char *out, size_t out_size) {
  if (!out || out_size == 0) return false;
  out[0] = 0;
  if (!stored || !*stored) return false;
  const std::string path = stored;
  std::string root;
  const bool have_root = GameRoot(&root);
  if (IsAbsolute(stored)) {
    // An absolute path that opens is returned as spelled, while a relative one is returned in
    // canonical form.
    if (OpensForReading(path)) return Fits(path, out, out_size);
  } else {
    std::vector<std::string> tries;
    if (have_root) tries.push_back(root + "/" + path);
    std::string dir;
    // dir already ends with its separator, so none is added.
    if (ExeDir(&dir)) tries.push_back(dir + path);
    char abs[kQuillonPathMax];
    if (quillon_abspath(stored, abs, sizeof abs)) tries.push_back(abs);
    for (const auto &t : tries)
      if (OpensForReading(t)) return Fits(Canonical(t), out, out_size);
  }
  // Moved files are found again by name in the ROM folders.
  size_t cut = path.find_last_of("/\\");
  // For a stored "D:\old\a.bin" that no longer opens, "a.bin" is looked for in each search folder.
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!name.empty()) {
    // Eight rows are enough for the six folders quillon_rom_search_dirs can add.
    char dirs[8][kQuillonPathMax];
    int n = quillon_rom_search_dirs(dirs, 8);
    for (int i = 0; i < n; i++) {
      std::string t = std::string(dirs[i]) + "/" + name;
      if (OpensForReading(t)) return Fits(t, out, out_size);
    }
  }
  std::string guess = (!IsAbsolute(stored) && have_root) ? Canonical(root + "/" + path) : path;
  // The guess lets a caller name the file it missed. If it is too long, out is left empty.
  Fits(guess, out, out_size);
  return false;
}

extern "C" int MkDir(const char *path) {
  if (!path || !*path) return -1;
  // Parents are not created, and the process's umask narrows the mode.
  return mkdir(path, 0777) == 0 ? 0 : -1;
}
