#include "updater/install_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

void update_progress() {
  if (g_copy_progress) progress_update(g_copy_progress, g_copied + g_kept + g_failed, 0);
  if (g_kill_after_files > 0 && g_copied >= g_kill_after_files) raise(SIGKILL);  // tests: a cut-short run
}

void fail(const std::string &rel) {
  ++g_failed;
  progress_break(g_copy_progress);
  say("  could not replace %s", rel.c_str());
}

}  // namespace

void install_tree_reset(void) {
  g_copied = g_kept = g_failed = 0;
  g_copy_progress = nullptr;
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

int copy_file(const char *src, const char *dst) {
  const int in = open(src, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return 0;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return 0;
  }
  const std::string tmp = std::string(dst) + ".tndnew";
  unlink(tmp.c_str());
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return 0;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t off = 0; ok && off < n;) {
      const ssize_t w = write(out, buf + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      off += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  close(in);
  if (fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  fchmodat(AT_FDCWD, tmp.c_str(), st.st_mode & 0777, 0);
  if (ok && rename(tmp.c_str(), dst) == 0) return 1;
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
      // Never through a link in the installation: that would write outside it.
      if (dst_exists && !S_ISDIR(dt.st_mode)) {
        fail(r + "/");
        continue;
      }
      mkdirs(d.c_str());
      TndCopyTree(s.c_str(), d.c_str(), r.c_str());
      continue;
    }
    if (TndPlayerOwned(r.c_str()) && dst_exists) {
      ++g_kept;
    } else if (dst_exists && S_ISDIR(dt.st_mode)) {
      fail(r);
    } else if (copy_file(s.c_str(), d.c_str())) {
      ++g_copied;
    } else {
      fail(r);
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
  if (copy_file(s.c_str(), d.c_str())) ++g_copied;
  else fail(kVersionFile);
  update_progress();
}
