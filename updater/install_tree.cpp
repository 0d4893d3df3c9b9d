#include "updater/install_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "updater/progress_line.h"
#include "updater/updater_log.h"

int32_t g_copied = 0, g_kept = 0, g_failed = 0;
long g_kill_after_files = 0;
TndProgress *g_copy_progress = nullptr;

namespace {

// What the player or the program made in the installation. Under mods/ only
// the selection file is the player's: a release may bring packages (the
// game's own plug-ins), and the packages a player installed are never in a
// release, so copying over the tree leaves them as they are. The program's own
// settings and records are here too, so that an update never resets them.
constexpr const char *kOwnedFiles[] = {
    "rom.cfg", "config.ini", "keybinds.ini", "logging.ini", "mods/preloaded/state.toml", "last_run_report.json",
    "netplay_identity.txt", "netplay_lan_lobby.txt", "installed-build.txt", "version.txt", "recomp/funcs.h",
    "config.local.ini", "launcher-window.ini", "moderation.ini", "boss_rush_ranking.cfg", "netplay_secret",
    "rom_identity.txt", "input.ini", "updater.log",
};
constexpr const char *kOwnedPrefixes[] = {
    "saves/", "build/", "build-", "src/gen/", ".cache/", ".tools/", "screenshots/", "msu1/", "patches/",
};
constexpr const char *kOwnedSuffixes[] = {".sfc", ".smc", ".srm", ".sav", ".msu", ".pcm", ".ips", ".bps"};

bool is_dir_path(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_dir(const char *dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir);
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // the same order on every machine
  return names;
}

// The file that says which release is installed: written after every other one.
constexpr const char *kVersionFile = "VERSION";

// The errors of the files not replaced, in order, for the run's last words.
std::vector<int> s_failures;

void update_progress() {
  if (g_copy_progress) progress_update(g_copy_progress, g_copied + g_kept + g_failed, 0);
  if (g_kill_after_files > 0 && g_copied >= g_kill_after_files) raise(SIGKILL);  // tests: a cut-short run
}

void fail(const std::string &rel, int error, const std::string &detail = "") {
  ++g_failed;
  s_failures.push_back(error);
  progress_break(g_copy_progress);
  say("  could not replace %s: %s", rel.c_str(), detail.empty() ? std::strerror(error) : detail.c_str());
}

// How a folder of the installation is written into.
enum class Folder { kMissing, kFolder, kFollowedLink, kRefused };

// A link in the installation is followed only to a folder of this user that
// no one else may write to: one the player made (mods/ on another disk), never
// one that would let another user's files take the release's place.
Folder classify(const std::string &path, std::string *why) {
  struct stat lst;
  if (lstat(path.c_str(), &lst) != 0) return Folder::kMissing;
  if (S_ISDIR(lst.st_mode)) return Folder::kFolder;
  if (!S_ISLNK(lst.st_mode)) {
    *why = "a file stands where the release has a folder";
    return Folder::kRefused;
  }
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  target[n > 0 ? n : 0] = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = std::string("it is a link to ") + target + ", which does not exist";
    return Folder::kRefused;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::string("it is a link to ") + target + ", which is not a folder";
    return Folder::kRefused;
  }
  if (st.st_uid != getuid() || (st.st_mode & 022) != 0) {
    *why = std::string("it is a link to ") + target + ", a folder that others may write to or another user's";
    return Folder::kRefused;
  }
  return Folder::kFollowedLink;
}

// The nearest folder that exists at or above `path` (a missing one is made in it).
std::string existing_folder(std::string path) {
  struct stat st;
  while (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

int64_t size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

// What the check before an installation gathers: what is refused, which
// folders are written into, and the room each disk must have.
struct Plan {
  std::string refusal;
  std::set<std::string> folders;          // existing folders that receive files or new folders
  std::map<dev_t, int64_t> growth;        // bytes each disk gains
  std::map<dev_t, int64_t> largest;       // the largest file written there (its copy is made beside it)
  std::map<dev_t, std::string> disk_path;
};

void plan_tree(const std::string &src, const std::string &dst, const std::string &rel, Plan *plan) {
  for (const std::string &name : list_dir(src.c_str())) {
    if (!plan->refusal.empty()) return;
    const std::string s = src + "/" + name, d = dst + "/" + name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st, dt;
    if (lstat(s.c_str(), &st) != 0) continue;
    const bool dst_exists = lstat(d.c_str(), &dt) == 0;
    if (S_ISDIR(st.st_mode)) {
      if (TndPlayerOwned((r + "/").c_str())) continue;
      std::string why;
      switch (classify(d, &why)) {
        case Folder::kRefused:
          plan->refusal = r + "/ in the installation cannot take the release's files: " + why;
          return;
        case Folder::kMissing:
          plan->folders.insert(existing_folder(dst));
          break;
        case Folder::kFolder:
        case Folder::kFollowedLink:
          break;
      }
      plan_tree(s, d, r, plan);
      continue;
    }
    if (TndPlayerOwned(r.c_str()) && dst_exists) continue;
    if (dst_exists && S_ISDIR(dt.st_mode)) {
      plan->refusal = r + " in the installation is a folder where the release has a file";
      return;
    }
    const std::string folder = existing_folder(dst);
    plan->folders.insert(folder);
    struct stat fs;
    if (stat(folder.c_str(), &fs) != 0) continue;
    const int64_t size = int64_t(st.st_size);
    plan->growth[fs.st_dev] += std::max<int64_t>(0, size - (dst_exists ? size_of(d) : 0));
    plan->largest[fs.st_dev] = std::max(plan->largest[fs.st_dev], size);
    plan->disk_path.emplace(fs.st_dev, folder);
  }
}

std::string megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1048576.0);
  return text;
}

}  // namespace

int TndCheckInstall(const char *src, const char *dst, int64_t kept_bytes, std::string *why) {
  Plan plan;
  plan_tree(src, dst, "", &plan);
  if (!plan.refusal.empty()) {
    *why = plan.refusal;
    return 0;
  }
  plan.folders.insert(dst);  // the version file, and the kept package under .cache
  for (const std::string &folder : plan.folders) {
    if (access(folder.c_str(), W_OK) == 0) continue;
    const int err = errno;
    *why = folder + " cannot be written: " + std::strerror(err);
    return 0;
  }
  struct stat top;
  if (stat(dst, &top) == 0) {
    plan.growth[top.st_dev] += kept_bytes;
    plan.disk_path.emplace(top.st_dev, dst);
  }
  for (const auto &[dev, growth] : plan.growth) {
    struct statvfs vfs;
    if (statvfs(plan.disk_path[dev].c_str(), &vfs) != 0) continue;
    const int64_t free_bytes = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    const int64_t need = growth + plan.largest[dev];
    if (need <= free_bytes) continue;
    *why = "the disk of " + plan.disk_path[dev] + " is full: the update needs " + megabytes(need) + " and " +
           megabytes(free_bytes) + " are free";
    return 0;
  }
  return 1;
}

int install_tree_failure_cause(void) {
  // The most common; of as many, the first.
  int cause = 0;
  long most = 0;
  for (const int error : s_failures) {
    const long count = std::count(s_failures.begin(), s_failures.end(), error);
    if (count > most) cause = error, most = count;
  }
  return cause;
}

void install_tree_reset(void) {
  g_copied = g_kept = g_failed = 0;
  g_copy_progress = nullptr;
  s_failures.clear();
}

int TndPlayerOwned(const char *rel) {
  if (!rel) return 0;
  for (const char *f : kOwnedFiles)
    if (std::strcmp(rel, f) == 0) return 1;
  for (const char *p : kOwnedPrefixes)
    if (std::strncmp(rel, p, std::strlen(p)) == 0) return 1;
  const char *dot = std::strrchr(rel, '.');
  if (dot)
    for (const char *s : kOwnedSuffixes)
      if (std::strcmp(dot, s) == 0) return 1;
  return 0;
}

void mkdirs(const char *path) {
  std::string p(path ? path : "");
  if (p.size() > 2047) return;
  for (size_t i = 1; i < p.size(); i++)
    if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
  mkdir(p.c_str(), 0755);
}

int copy_file(const char *src, const char *dst, int *error) {
  int unused = 0;
  int &err = error ? *error : unused;
  err = 0;
  const int in = open(src, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return err = errno, 0;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = EINVAL;
    close(in);
    return 0;
  }
  const std::string tmp = std::string(dst) + ".tndnew";
  unlink(tmp.c_str());
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    err = errno;
    close(in);
    return 0;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      ok = n == 0;
      break;
    }
    for (ssize_t off = 0; ok && off < n;) {
      const ssize_t w = write(out, buf + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : ENOSPC;
      ok = w > 0;
      off += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  close(in);
  if (fsync(out) != 0 && ok) ok = false, err = errno;
  if (close(out) != 0 && ok) ok = false, err = errno;
  fchmodat(AT_FDCWD, tmp.c_str(), st.st_mode & 0777, 0);
  if (ok && rename(tmp.c_str(), dst) == 0) return 1;
  if (ok) err = errno;
  unlink(tmp.c_str());
  return 0;
}

int count_files(const char *dir) {
  int n = 0;
  for (const std::string &name : list_dir(dir)) {
    const std::string p = std::string(dir) + "/" + name;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    n += S_ISDIR(st.st_mode) ? count_files(p.c_str()) : 1;
  }
  return n;
}

void TndCopyTree(const char *src, const char *dst, const char *rel) {
  const bool top = !rel || !*rel;
  for (const std::string &name : list_dir(src)) {
    if (top && name == kVersionFile) continue;
    const std::string s = std::string(src) + "/" + name;
    const std::string d = std::string(dst) + "/" + name;
    const std::string r = rel && *rel ? std::string(rel) + "/" + name : name;
    struct stat st, dt;
    if (lstat(s.c_str(), &st) != 0) continue;
    const bool dst_exists = lstat(d.c_str(), &dt) == 0;
    if (S_ISDIR(st.st_mode)) {
      if (TndPlayerOwned((r + "/").c_str())) {
        ++g_kept;
        continue;
      }
      // Never through a link that could write outside the player's own folders.
      std::string why;
      const Folder kind = classify(d, &why);
      if (kind == Folder::kRefused) {
        fail(r + "/", ENOTDIR, why);
        continue;
      }
      if (kind == Folder::kMissing) {
        mkdirs(d.c_str());
        if (!is_dir_path(d)) {
          fail(r + "/", errno ? errno : EIO);
          continue;
        }
      }
      TndCopyTree(s.c_str(), d.c_str(), r.c_str());
      continue;
    }
    int err = 0;
    if (TndPlayerOwned(r.c_str()) && dst_exists) {
      ++g_kept;
    } else if (dst_exists && S_ISDIR(dt.st_mode)) {
      fail(r, EISDIR);
    } else if (copy_file(s.c_str(), d.c_str(), &err)) {
      ++g_copied;
    } else {
      fail(r, err ? err : EIO);
    }
    update_progress();
  }
  if (!top) return;
  const std::string s = std::string(src) + "/" + kVersionFile, d = std::string(dst) + "/" + kVersionFile;
  struct stat st;
  if (lstat(s.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (g_failed > 0) {
    say("  %s keeps the installed version until every file is replaced", kVersionFile);
    return;
  }
  int err = 0;
  if (copy_file(s.c_str(), d.c_str(), &err)) ++g_copied;
  else fail(kVersionFile, err ? err : EIO);
  update_progress();
}
