#include "updater/updater_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/platform/child_process.h"
#include "host/update_check.h"
#include "host/platform/exe_names.h"
#include "rebuild/http_fetch.h"
#include "rebuild/zip_unpack.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/hashes.h"
#include "updater/checksums.h"
#include "updater/download_watch.h"
#include "updater/install_tree.h"
#include "updater/progress_line.h"
#include "updater/release_reader.h"
#include "updater/updater_log.h"
#include "updater/updater_report.h"
#include "updater/updater_settings.h"
#include "updater/version_compare.h"

namespace {

constexpr long long kMaxAnswer = 4 << 20;     // latest.json
constexpr long long kMaxList = 1 << 20;       // SHA256SUMS
constexpr long long kMaxSignature = 4096;     // SHA256SUMS.sig
constexpr long long kMaxPackage = 4LL << 30;  // the package

// Where an update keeps what the next run needs to finish it (a player-owned
// folder, so no release overwrites it).
std::string pending_folder(const std::string &dir) { return dir + "/.cache/update"; }

// resume(): the kept package was unusable, the run goes on as usual.
constexpr int kNotResumed = -1;

struct Options {
  bool check = false, launch = false, force = false;
  long wait_pid = 0;
  std::string dir;
};

bool is_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir_no_link(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_text(const std::string &path, long long max) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && (long long)(s.size() + n) <= max) s.append(buf, n);
  std::fclose(f);
  return s;
}

std::string exe_folder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string p(self);
  const size_t slash = p.rfind('/');
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The installation: the updater's folder, or its parent when the updater
// lives in the installation's "updater" folder (no VERSION beside it).
std::string default_dir() {
  std::string d = exe_folder();
  if (is_file(d + "/VERSION")) return d;
  const size_t slash = d.rfind('/');
  return slash == std::string::npos || slash == 0 ? d : d.substr(0, slash);
}

std::string local_version(const std::string &dir) {
  std::string v = read_text(dir + "/VERSION", 4096);
  if (v.empty() && !is_file(dir + "/VERSION")) return "0";
  v = v.substr(0, std::min<size_t>(v.find_first_of("\r\n "), 63));
  return v.empty() ? "0" : v;
}

bool usage(const char *self) {
  std::printf("usage: %s [--check] [--dir DIR] [--wait-pid PID] [--appimage PATH] [--launch] [--force]\n", self);
  std::fflush(stdout);
  return false;
}

bool parse_options(int argc, char **argv, Options *o) {
  const char *self = argc > 0 && argv[0] ? argv[0] : "TindralUpdater";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--check") o->check = true;
    else if (a == "--launch") o->launch = true;
    else if (a == "--force") o->force = true;
    else if (a == "--yes" || a == "--from-temp") continue;  // accepted; nothing to do here
    else if (a == "--dir" && has_value) o->dir = argv[++i];
    else if (a == "--appimage" && has_value) ++i;
    else if (a == "--wait-pid" && has_value) {
      const std::string v = argv[++i];
      if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return usage(self);
      o->wait_pid = std::atol(v.c_str());
    } else {
      return usage(self);
    }
  }
  return true;
}

void pause_if_interactive(bool skip) {
  if (skip || isatty(STDIN_FILENO) != 1) return;  // nothing waits without a terminal
  std::printf("\nPress Enter to close.\n");
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

int rm_entry(const char *path, const struct stat *, int kind, struct FTW *) {
  if (kind == FTW_DP) rmdir(path);
  else unlink(path);
  return 0;
}

// A run holds its temporary folder locked while it lives (the lock goes with
// the process however it ends).
int lock_folder(const std::string &dir, int how) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, how) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Earlier runs' folders of this user (never another user's, never through a
// link), and only stale ones: a folder whose run still lives (it holds the
// folder's lock, or the process its name gives is there) is that run's.
void remove_stale_folders(const std::string &tmp_root, const std::string &mine) {
  DIR *d = opendir(tmp_root.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (std::strncmp(e->d_name, "tnd-update-", 11) != 0) continue;
    const std::string p = tmp_root + "/" + e->d_name;
    struct stat st;
    if (p == mine || lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const long pid = std::strtol(e->d_name + 11, nullptr, 10);
    if (pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
    const int fd = lock_folder(p, LOCK_EX | LOCK_NB);
    if (fd < 0) continue;
    rm_tree(p.c_str());
    close(fd);
  }
  closedir(d);
}

// A request to stop (the window's Cancel, Ctrl-C): downloads and waits end at
// once; the replacing of files, once begun, finishes first.
volatile sig_atomic_t g_cancel = 0;
void on_cancel(int) { g_cancel = 1; }
constexpr const char *kCancelled = "The update was cancelled. Nothing was changed.";

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One download: its progress line (when shown), the deadline of a download
// that does not move on (over all its tries), and the digest of the bytes as
// they are written.
struct Fetch {
  TndProgress *line = nullptr;
  DownloadWatch watch;
  Sha256State sha{};
  int code = 0;
};

int on_download(void *user, long long done, long long total) {
  Fetch *f = static_cast<Fetch *>(user);
  if (f->line) progress_update(f->line, done, 0);
  if (g_cancel) return 1;
  return download_watch_check(&f->watch, now_s(), total > 0 ? std::max(0LL, total - done) : -1) ? 1 : 0;
}

void on_data(void *user, const void *bytes, size_t length) {
  Fetch *f = static_cast<Fetch *>(user);
  if (!bytes) {
    sha256_init(&f->sha);  // a retry writes the file again from its start
  } else {
    sha256_update(&f->sha, bytes, length);
    download_watch_add(&f->watch, now_s(), (long long)length);
  }
}

// Before each try: none starts once the download is given up.
int may_try(void *user) {
  Fetch *f = static_cast<Fetch *>(user);
  return !g_cancel && !download_watch_check(&f->watch, now_s(), -1);
}

// Downloads `url` to `file`, at most `max_bytes` (refused before the body is
// read when the server announces more), ended when a stretch of the stall
// limit brings too little (a silent link or service, a trickle). True on
// success; `cause` names what went wrong otherwise.
bool fetch(const UpdaterSettings &s, const char *url, const std::string &file, long long max_bytes, Fetch *f,
           std::string *cause) {
  HttpOptions o;
  o.https_only = true;
  o.ca_file = s.ca_file.c_str();
  o.user_agent = "TindralUpdater";
  o.connect_timeout_s = std::min(20L, s.stall_s);
  o.max_bytes = max_bytes;
  o.progress = on_download;
  o.progress_user = f;
  o.data = on_data;
  o.data_user = f;
  o.may_try = may_try;
  o.may_try_user = f;
  download_watch_start(&f->watch, now_s(), double(s.stall_s));
  f->code = http_download_with(url, file.c_str(), 3, 1, o);
  if (f->code == 0 && is_file(file)) return true;
  char text[200];
  if (g_cancel)
    std::snprintf(text, sizeof text, "it was cancelled");
  else if (f->watch.stalled && f->watch.last_stretch == 0)
    std::snprintf(text, sizeof text, "nothing arrived for %ld seconds", s.stall_s);
  else if (f->watch.stalled)
    std::snprintf(text, sizeof text, "only %lld bytes arrived in %ld seconds (the least is %lld)",
                  f->watch.last_stretch, s.stall_s, kDownloadLeastBytes);
  else if (f->code == kHttpTooLarge)
    std::snprintf(text, sizeof text, "it is larger than the release says (more than %lld bytes)", max_bytes);
  else
    std::snprintf(text, sizeof text, "%s", f->code == 0 ? "the file was not written" : http_result_text(f->code));
  *cause = text;
  return false;
}

// What to do about the files that were not replaced, by their usual cause.
const char *advice_for(int error) {
  switch (error) {
    case ETXTBSY:
    case EBUSY:
      return "Some files are in use. Close every game window and run the updater again.";
    case EROFS:
      return "The installation is on a read-only file system. Make it writable and run the updater again.";
    case ENOSPC:
    case EDQUOT:
      return "The disk is full. Free some space and run the updater again.";
    case EACCES:
    case EPERM:
      return "Some files cannot be written (permission denied). Give your user write access to the installation "
             "and run the updater again.";
    default:
      return "Some files could not be replaced (see above). Mend the cause and run the updater again.";
  }
}

// The reason an update did not finish rides with the game it starts again
// too, for an installation where no file can be written.
void launch_game(const std::string &dir, const std::string &failure = "") {
  char name[64];
  host_exe_file_name("TindralRecomp", name, sizeof name);
  if (!failure.empty()) setenv(kTndUpdateFailedEnv, failure.c_str(), 1);
  child_spawn_session({dir + "/" + name}, dir.c_str());  // a game that does not start is not reported
  unsetenv(kTndUpdateFailedEnv);
}

// The run after the options: everything that needs the temporary folder.
class Run {
 public:
  Run(const Options &o, const UpdaterSettings &s) : o_(o), s_(s) {}
  ~Run() {
    if (!tmp_.empty()) rm_tree(tmp_.c_str());
    if (tmp_lock_ >= 0) close(tmp_lock_);
    updater_log_close();
  }
  int go();
  // After the run: an update started by the game (--launch) that did not
  // finish starts the game again with its reason left for the launcher.
  int finish(int code);

 private:
  int fail(const char *text) {
    say("%s", text);
    failure_ = failure_.empty() ? text : failure_ + " " + text;
    if (!o_.check) pause_if_interactive(false);
    return 1;
  }
  // Says what went wrong before the failure line that ends the run.
  void cause(const char *format, const std::string &why) {
    char line[600];
    std::snprintf(line, sizeof line, format, why.c_str());
    say("%s", line);
    failure_ = line;
  }
  std::string tmp(const char *name) const { return tmp_ + "/" + name; }
  int install(const TndRelease &r);
  int verify(const TndRelease &r);
  int resume();
  int copy_over(const std::string &source, const char *tag);
  void keep_for_the_next_run(const TndRelease &r);

  const Options &o_;
  const UpdaterSettings &s_;
  std::string tmp_;
  int tmp_lock_ = -1;
  std::string failure_;  // what this run's failure said, for the launcher
  char digest_[65] = "";  // the verified package's
};

int Run::go() {
  const char *t = std::getenv("TMPDIR");
  std::string root = t && *t ? t : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A fresh private folder: a name chosen in advance in a shared folder could be planted.
  std::string tmpl = root + "/tnd-update-" + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    char text[2200];
    std::snprintf(text, sizeof text, "Could not create a temporary folder in %s.", root.c_str());
    return fail(text);
  }
  tmp_ = tmpl;
  tmp_lock_ = lock_folder(tmp_, LOCK_EX);
  if (!o_.check) {
    remove_stale_folders(root, tmp_);
    updater_log_open(o_.dir.c_str());
    say("Tindral Recompiled updater");
  }
  const std::string local = local_version(o_.dir);

  // An update that a kill or a locked file cut short is finished first, from
  // the package it kept, before anything else is asked of the network.
  if (!o_.check && is_file(pending_folder(o_.dir) + "/pending")) {
    const int resumed = resume();
    if (resumed != kNotResumed) return resumed;
  }

  TndRelease r;
  const std::string answer_file = tmp("latest.json");
  std::string answer, why;
  Fetch query;
  if (!TndUrlAllowed(s_.release_url.c_str(), nullptr, 0)) {
    why = "the release address is not an https address";
  } else if (fetch(s_, s_.release_url.c_str(), answer_file, kMaxAnswer, &query, &why) &&
             (answer = read_text(answer_file, kMaxAnswer)).empty()) {
    why = "the answer was empty";
  }
  if (!why.empty()) {
    if (g_cancel) return fail(kCancelled);
    cause("The release query failed: %s.", why);
    char line[300];
    std::snprintf(line, sizeof line, "Could not reach %s. Check your internet connection and try again.",
                  s_.service_name.c_str());
    return fail(line);
  }
  char parse_why[300] = "";
  int missing = 0;
  if (!TndParseRelease(answer.data(), answer.size(), s_.download_host.c_str(), &r, parse_why, sizeof parse_why,
                       &missing)) {
    cause("The latest release cannot be used: %s.", parse_why);
    // Only a release without this platform's files has no package for it;
    // one refused for what it says is refused as such.
    return fail(missing ? "The latest release has no package for this platform."
                        : "The latest release was refused. Nothing was changed.");
  }

  if (o_.check) {
    std::printf("local=%s\nlatest=%s\n", local.c_str(), r.tag);
    std::fflush(stdout);
    return TndVersionNewer(r.tag, local.c_str()) ? 10 : 0;
  }
  say("Installed: %s    Latest: %s", local.c_str(), r.tag);
  if (!TndVersionNewer(r.tag, local.c_str()) && !o_.force) {
    say("You already have the newest version.");
    if (o_.launch) launch_game(o_.dir);
    else pause_if_interactive(false);
    return 0;
  }
  if (!o_.force && is_file(o_.dir + "/installed-build.txt")) {
    fail("This copy was installed by Ombrel Launcher: update it from Ombrel (or pass --force).");
    return 3;
  }
  if (!o_.force && is_dir_no_link(o_.dir + "/.git"))
    return fail("This folder is a Git checkout; update it with git instead (or pass --force).");
  if (o_.wait_pid > 0) {
    say("Waiting for the game to close...");
    // Files are never replaced under a running game.
    if (!wait_for_pid(o_.wait_pid, s_.wait_ms)) {
      if (g_cancel) return fail(kCancelled);
      return fail("The game is still running. Close it and run the updater again. Nothing was changed.");
    }
  }
  const int verified = verify(r);
  return verified != 0 ? verified : install(r);
}

int Run::finish(int code) {
  if (o_.check || !o_.launch) return code;
  const std::string report = o_.dir + "/" + kTndUpdateFailedFile;
  if (code == 0) {
    std::remove(report.c_str());
    return code;
  }
  mkdirs((o_.dir + "/.cache").c_str());
  const std::string text = failure_.empty() ? "The updater ended without a reason." : failure_;
  ReplaceFileContents(report.c_str(), text.data(), text.size());
  launch_game(o_.dir, text);
  return code;
}

int Run::verify(const TndRelease &r) {
  say("Downloading %s...", r.package_name);
  const std::string sums = tmp("SHA256SUMS"), package = tmp(r.package_name);
  std::string list, why;
  Fetch sums_fetch;
  if (!fetch(s_, r.checksum_url, sums, kMaxList, &sums_fetch, &why)) {
    if (g_cancel) return fail(kCancelled);
    cause("The checksum list could not be downloaded: %s.", why);
    return fail("The download failed. Nothing was changed.");
  }
  if ((list = read_text(sums, kMaxList)).empty()) {
    cause("The checksum list could not be downloaded: %s.", "it is empty");
    return fail("The download failed. Nothing was changed.");
  }
  // The release says how large the package is: a longer body is refused
  // before it is read, and the digest is taken as the file is written.
  TndProgress line;
  progress_begin(&line, "Downloading", r.package_size, 1, nullptr);
  progress_update(&line, 0, 1);
  Fetch body;
  body.line = &line;
  if (!fetch(s_, r.package_url, package, r.package_size > 0 ? r.package_size : kMaxPackage, &body, &why)) {
    progress_break(&line);
    if (g_cancel) return fail(kCancelled);
    cause("The package could not be downloaded: %s.", why);
    return fail("The download failed. Nothing was changed.");
  }
  struct stat st;
  progress_end(&line, stat(package.c_str(), &st) == 0 ? int64_t(st.st_size) : 0);
  uint8_t d[32];
  sha256_final(&body.sha, d);
  hash_to_hex(d, 32, digest_);
  if (s_.signing_key.empty()) {
    say("No release key is set: the package is checked against the release checksum only.");
  } else {
    const std::string sig_file = tmp("SHA256SUMS.sig");
    if (!r.signature_url[0]) return fail("The release is not signed. Nothing was changed.");
    Fetch sig_fetch;
    if (!fetch(s_, r.signature_url, sig_file, kMaxSignature, &sig_fetch, &why)) {
      if (g_cancel) return fail(kCancelled);
      cause("The release signature could not be downloaded: %s.", why);
      return fail("The download failed. Nothing was changed.");
    }
    const std::string sig = read_text(sig_file, kMaxSignature);
    char bad[128];
    if (!TndVerifySignature(s_.signing_key.c_str(), list.data(), list.size(), sig.data(), sig.size(), bad, sizeof bad)) {
      cause("The release signature is not valid (%s).", bad);
      return fail("Nothing was changed.");
    }
    say("Release signature OK.");
  }
  char want[65];
  if (!TndExpectedDigest(list.data(), list.size(), r.package_name, want)) {
    cause("The checksum list does not name %s.", r.package_name);
    return fail("The download does not match the release checksum. Nothing was changed.");
  }
  if (std::strcmp(want, digest_) != 0) {
    cause("The package's SHA-256 is %s.", std::string(digest_, 16) + "..., not the listed " + std::string(want, 16) + "...");
    return fail("The download does not match the release checksum. Nothing was changed.");
  }
  say("Checksum OK (%.16s...).", digest_);
  return 0;
}

int Run::install(const TndRelease &r) {
  const std::string unpacked = tmp("package"), package = tmp(r.package_name);
  mkdirs(unpacked.c_str());
  TndProgress line;
  progress_begin(&line, "Unpacking", 0, 0, "");
  progress_update(&line, 0, 1);
  std::string why;
  if (!zip_unpack(package.c_str(), unpacked.c_str(), &why, "package")) {
    progress_break(&line);
    char text[700];
    std::snprintf(text, sizeof text, "Could not unpack the package (%s). Nothing was changed.", why.c_str());
    return fail(text);
  }
  progress_end(&line, 0);
  std::string stem = r.package_name;
  stem = stem.substr(0, stem.rfind('.'));
  const std::string source = is_dir_no_link(unpacked + "/" + stem) ? unpacked + "/" + stem : unpacked;
  if (g_cancel) return fail(kCancelled);
  // Everything that would stop the copy half-way is found before the first file.
  struct stat pst;
  const int64_t kept = stat(package.c_str(), &pst) == 0 ? int64_t(pst.st_size) : 0;
  if (!TndCheckInstall(source.c_str(), o_.dir.c_str(), kept, &why)) {
    char text[2400];
    std::snprintf(text, sizeof text, "The update cannot be installed: %s. Nothing was changed.", why.c_str());
    return fail(text);
  }
  keep_for_the_next_run(r);
  return copy_over(source, r.tag);
}

// What the next run needs to finish this update if this one is cut short: the
// verified package and its digest, kept in the installation until the
// version file, written last, says the update is complete.
void Run::keep_for_the_next_run(const TndRelease &r) {
  const std::string keep = pending_folder(o_.dir);
  rm_tree(keep.c_str());
  mkdirs(keep.c_str());
  const std::string kept = keep + "/" + r.package_name;
  char marker[1400];
  const int n = std::snprintf(marker, sizeof marker, "%s\n%s\n%s\n", r.tag, digest_, r.package_name);
  if (!copy_file(tmp(r.package_name).c_str(), kept.c_str()) ||
      !ReplaceFileContents((keep + "/pending").c_str(), marker, size_t(n))) {
    // Not fatal: the version file is still written last, so the next run sees
    // the old version and installs the release again.
    say("  could not keep the package for an interrupted update (%s)", keep.c_str());
  }
}

int Run::copy_over(const std::string &source, const char *tag) {
  say("Installing into %s...", o_.dir.c_str());
  install_tree_reset();
  TndProgress copying;
  progress_begin(&copying, "Installing", count_files(source.c_str()), 0, "files");
  progress_update(&copying, 0, 1);
  g_copy_progress = &copying;
  // The version file comes last (TndCopyTree), so an installation cut short
  // never claims the new version.
  TndCopyTree(source.c_str(), o_.dir.c_str(), "");
  g_copy_progress = nullptr;
  progress_end(&copying, g_copied + g_kept + g_failed);
  say("%d files updated, %d player files kept, %d failed.", g_copied, g_kept, g_failed);
  if (g_cancel) say("The update was asked to stop while its files were being replaced; that finished first.");
  if (g_failed > 0) return fail(advice_for(install_tree_failure_cause()));
  rm_tree(pending_folder(o_.dir).c_str());
  say("Updated to %s. The launcher now runs Generate & rebuild by itself to build the new version from your ROM.",
      tag);
  if (o_.launch) launch_game(o_.dir);
  else pause_if_interactive(false);
  return 0;
}

// The next run after an update was cut short: the kept package, checked
// against the digest it was verified with, is unpacked and copied again.
int Run::resume() {
  const std::string keep = pending_folder(o_.dir);
  const std::string marker = read_text(keep + "/pending", 4096);
  const size_t a = marker.find('\n'), b = a == std::string::npos ? a : marker.find('\n', a + 1);
  const size_t c = b == std::string::npos ? b : marker.find('\n', b + 1);
  const std::string tag = a == std::string::npos ? "" : marker.substr(0, a);
  const std::string digest = b == std::string::npos ? "" : marker.substr(a + 1, b - a - 1);
  const std::string name = c == std::string::npos ? "" : marker.substr(b + 1, c - b - 1);
  // An installation that has moved on since (another release put in place by
  // hand) is not taken back to the kept one.
  if (!tag.empty() && !TndVersionNewer(tag.c_str(), local_version(o_.dir).c_str())) {
    rm_tree(keep.c_str());
    return kNotResumed;
  }
  char got[65] = "";
  if (tag.empty() || digest.size() != 64 || !TndAssetNameAllowed(name.c_str()) ||
      !digest_file((keep + "/" + name).c_str(), got) || digest != got) {
    say("The package kept from an interrupted update is damaged; the release is downloaded again.");
    rm_tree(keep.c_str());
    return kNotResumed;
  }
  say("Completing the interrupted update to %s...", tag.c_str());
  if (o_.wait_pid > 0) {
    say("Waiting for the game to close...");
    if (!wait_for_pid(o_.wait_pid, s_.wait_ms))
      return fail(g_cancel ? "The update was cancelled." : "The game is still running. Close it and run the updater again.");
  }
  const std::string unpacked = tmp("package");
  mkdirs(unpacked.c_str());
  std::string why;
  if (!zip_unpack((keep + "/" + name).c_str(), unpacked.c_str(), &why, "package")) {
    char text[700];
    std::snprintf(text, sizeof text, "Could not unpack the kept package (%s).", why.c_str());
    return fail(text);
  }
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string source = is_dir_no_link(unpacked + "/" + stem) ? unpacked + "/" + stem : unpacked;
  if (!TndCheckInstall(source.c_str(), o_.dir.c_str(), 0, &why)) {
    char text[2400];
    std::snprintf(text, sizeof text, "The interrupted update cannot be completed: %s.", why.c_str());
    return fail(text);
  }
  return copy_over(source, tag.c_str());
}

}  // namespace

void rm_tree(const char *dir) {
  if (dir && *dir) nftw(dir, rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int wait_for_pid(long pid, long timeout_ms) {
  if (pid <= 0) return 1;
  const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, int(timeout_ms))) < 0 && errno == EINTR && !g_cancel) {
    }
    close(fd);
    return rc > 0 ? 1 : 0;
  }
  if (errno == ESRCH) return 1;  // already gone
  // No process descriptors: ask every 50 ms whether it is still there.
  for (long waited = 0; waited < timeout_ms && !g_cancel; waited += 50) {
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return 1;
    struct timespec ts{0, 50 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

int TndUpdaterRun(int argc, char **argv) {
  // A window that went away must not end the run: its pipe then fails quietly.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction cancel {};
  cancel.sa_handler = on_cancel;  // no SA_RESTART: a wait or a pause ends at once
  sigemptyset(&cancel.sa_mask);
  sigaction(SIGTERM, &cancel, nullptr);
  sigaction(SIGINT, &cancel, nullptr);
  updater_report_open();
  Options o;
  if (!parse_options(argc, argv, &o)) return 2;
  if (o.dir.empty()) o.dir = default_dir();
  while (o.dir.size() > 1 && o.dir.back() == '/') o.dir.pop_back();
  const UpdaterSettings s = updater_settings();
  int code;
  {
    Run run(o, s);
    code = run.finish(run.go());
  }
  updater_report_end(code);
  updater_report_close();
  return code;
}
