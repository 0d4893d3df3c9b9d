#include "host/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/base/paths.h"
#include "host/platform/child_process.h"
#include "host/platform/exe_names.h"
#include "launcher/launcher_records.h"
#include "runtime/base/regular_file.h"

#ifndef TINDRAL_RELEASE_PAGE_URL
#define TINDRAL_RELEASE_PAGE_URL ""
#endif
#ifndef TINDRAL_COMMUNITY_URL
#define TINDRAL_COMMUNITY_URL ""
#endif

namespace {

constexpr const char *kFallbackVersion = "3.2.2";
constexpr long kCheckWaitMs = 60000;

// What the launcher shows (read on its thread only).
char g_local_version[32];
char g_version_label[48];
char g_action_note[1024];
char g_netplay_notice[320];
char g_check_updater[2100];
char g_check_root[2048];

// What the check thread hands over: copied into the shown texts on the
// launcher's thread before a frame (refresh_texts), never written while drawn.
std::mutex s_lock;
std::condition_variable s_idle;
TndCheckTexts s_pending;
bool s_pending_set = false;
unsigned s_generation = 0;  // a newer seeding's check replaces an older one's answer
int s_running = 0;
std::string s_search_folder;  // tests

std::string s_release_page, s_community;
RecompLauncherCLink kLinks[2];

std::string setting(const char *env, const char *built_in) {
  const char *v = std::getenv(env);
  return v && *v ? std::string(v) : std::string(built_in);
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void copy_text(char *out, size_t size, const char *text) { std::snprintf(out, size, "%s", text ? text : ""); }

// The start of a small file of the installation, cut at the first of `stops`
// ("" when it cannot be read as a regular file).
void read_first_word(const std::string &path, char *out, size_t size, const char *stops) {
  out[0] = 0;
  FILE *f = OpenRegularFile(path.c_str());
  if (!f) return;
  const size_t n = std::fread(out, 1, size - 1, f);
  std::fclose(f);
  out[n] = 0;
  out[std::strcspn(out, stops)] = 0;
}

// Why the last update started from here did not finish ("" when it did):
// shown before the check's note for as long as this launcher runs.
std::string s_update_failure;

// The release an update cut short was bringing ("" when none is pending): its
// files and the old release's are mixed until the update is completed.
std::string s_pending_release;

void set_note(const char *note) {
  std::string text;
  if (!s_pending_release.empty())
    text = "An update to v" + s_pending_release +
           " did not finish: the game's files are partly from that release. Press Update game / Atualizar jogo to "
           "complete it; it needs no download. ";
  if (!s_update_failure.empty()) text += "The update did not finish: " + s_update_failure + " ";
  copy_text(g_action_note, sizeof g_action_note, (text + note).c_str());
}

// An update cut short leaves its marker (the release's tag first) until every
// file is replaced and the version file says the new release.
void read_pending_update(const std::string &root, const char *installed) {
  s_pending_release.clear();
  char tag[64];
  read_first_word(root + "/.cache/update/pending", tag, sizeof tag, "\r\n");
  const char *version = tag[0] == 'v' || tag[0] == 'V' ? tag + 1 : tag;
  for (const char *c = version; *c; ++c)
    if (!std::isalnum((unsigned char)*c) && *c != '.' && *c != '-' && *c != '+') return;  // not a tag we wrote
  if (*version && std::strcmp(version, installed) != 0) s_pending_release = version;
}

// Takes the reason the updater left (printable text only, at most 600
// characters) and removes the file, so it is shown once.
void take_update_failure(const std::string &root) {
  s_update_failure.clear();
  const std::string path = root + "/" + kTndUpdateFailedFile;
  char text[601] = "";
  size_t n = 0;
  // The updater's (or its window's) words ride in the environment too, for an
  // installation where the file could not be written; they are taken once.
  if (const char *said = std::getenv(kTndUpdateFailedEnv)) {
    copy_text(text, sizeof text, said);
    n = std::strlen(text);
    unsetenv(kTndUpdateFailedEnv);
    std::remove(path.c_str());
  } else {
    FILE *f = OpenRegularFile(path.c_str());
    if (!f) return;
    n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
  }
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)text[i] < ' ' || (unsigned char)text[i] >= 0x7f) text[i] = text[i] == '\n' ? ' ' : '?';
  s_update_failure = text;
  std::remove(path.c_str());
}

void refresh_texts(void *) {
  std::lock_guard<std::mutex> g(s_lock);
  if (!s_pending_set) return;
  set_note(s_pending.note);
  copy_text(g_netplay_notice, sizeof g_netplay_notice, s_pending.netplay_notice);
  s_pending_set = false;
}

void update_check_thread(unsigned generation, std::string updater, std::string root, std::string local) {
  TndCheckTexts t;
  TndRunUpdateCheck(updater.c_str(), root.c_str(), local.c_str(), kCheckWaitMs, &t);
  std::lock_guard<std::mutex> g(s_lock);
  if (generation == s_generation) {
    s_pending = t;
    s_pending_set = true;
  }
  if (--s_running == 0) s_idle.notify_all();
}

int ombrel_action(char *msg, size_t size) {
  copy_text(msg, size, "Close the game and use Update in Ombrel Launcher's library.");
  return 0;
}

int update_action(char *msg, size_t size) { return TndStartUpdater(msg, size); }

}  // namespace

void TndReadInstalledVersion(const char *folder, const char *fallback, char *out, size_t size) {
  copy_text(out, size, fallback);
  char line[32];
  read_first_word(std::string(folder) + "/VERSION", line, sizeof line, "\r\n \t");
  if (line[0]) copy_text(out, size, line);
}

int TndFindUpdater(char *updater, size_t updater_size, char *folder, size_t folder_size) {
  if (updater && updater_size) updater[0] = 0;
  if (folder && folder_size) folder[0] = 0;
  // Only the executable's own folder: a parent or the working folder could
  // hold a planted program that would run at every start.
  std::string dir = s_search_folder;
  if (dir.empty()) {
    char exe[kQuillonPathMax];
    if (!quillon_exe_dir_path("", exe, sizeof exe)) return 0;
    dir = exe;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  char name[64];
  host_exe_file_name("TindralUpdater", name, sizeof name);
  std::string u = dir + "/updater/" + name;
  if (!exists(u)) u = dir + "/" + name;
  if (!exists(u) || access(u.c_str(), X_OK) != 0 || !exists(dir + "/VERSION")) return 0;
  if (u.size() >= updater_size || dir.size() >= folder_size) return 0;
  copy_text(updater, updater_size, u.c_str());
  copy_text(folder, folder_size, dir.c_str());
  return 1;
}

void TndRunUpdateCheck(const char *updater, const char *folder, const char *local, long wait_ms, TndCheckTexts *out) {
  const char *shown = local && *local ? local : "?";
  out->netplay_notice[0] = 0;
  std::snprintf(out->note, sizeof out->note,
                "Installed: v%s. Could not check for updates. Online play needs the same version on every player.",
                shown);
  ChildPipe child;
  char cwd[2048];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  if (!child_spawn_reading({updater, "--check", "--dir", folder}, cwd, &child, /*with_stderr=*/true)) return;
  const long long deadline = child_clock_ms() + wait_ms;
  std::string text;
  child_read_until(&child, &text, 511, deadline);
  const int code = child_finish_by(&child, deadline);

  std::string latest;
  const size_t at = text.find("latest=");
  if (at != std::string::npos) {
    size_t p = at + 7;
    if (p < text.size() && (text[p] == 'v' || text[p] == 'V')) p++;
    latest = text.substr(p, std::min<size_t>(text.find_first_of("\r\n ", p) - p, 63));
    for (char &c : latest)
      if ((unsigned char)c < ' ' || c == 0x7f) c = '?';  // shown as it stands, never as control text
  }
  if (code == 0) {
    std::snprintf(out->note, sizeof out->note,
                  "Installed: v%s (up to date). Online play needs the same version on every player.", shown);
  } else if (code == 10 && !latest.empty()) {
    std::snprintf(out->note, sizeof out->note,
                  "Installed: v%s. New version v%s is available! Update to play online (online rooms only match "
                  "players on the same version).",
                  shown, latest.c_str());
    std::snprintf(out->netplay_notice, sizeof out->netplay_notice,
                  "You have v%s, but v%s is out: online players are on the new version, so their rooms do not appear "
                  "here and yours would not appear to them. Netplay is disabled until you update (main page: Update "
                  "game / Atualizar jogo).",
                  shown, latest.c_str());
  }
}

int TndStartUpdater(char *msg, size_t size) {
  char updater[2100], folder[2048];
  if (!TndFindUpdater(updater, sizeof updater, folder, sizeof folder)) {
    std::snprintf(msg, size, "The updater was not found beside the game. Download the newest release from %s",
                  s_release_page.empty() ? setting("TND_RELEASE_PAGE_URL", TINDRAL_RELEASE_PAGE_URL).c_str()
                                         : s_release_page.c_str());
    return 0;
  }
  // The progress window (the installed game in its window mode) starts the
  // updater and follows it; without one the updater starts alone. Either
  // lives in its own session, outliving this process, which it waits for.
  const std::string pid = std::to_string((unsigned long)getpid());
  char game[64];
  host_exe_file_name("TindralRecomp", game, sizeof game);
  const std::string program = std::string(folder) + "/" + game;
  int started = -1;
  if (exists(program) && access(program.c_str(), X_OK) == 0)
    started = child_spawn_session({program, "--update-progress", updater, pid, folder}, folder);
  if (started < 0) started = child_spawn_session({updater, "--wait-pid", pid, "--dir", folder, "--launch"}, folder);
  if (started < 0) {
    std::snprintf(msg, size, "Could not start the updater (error %lu).", (unsigned long)errno);
    return 0;
  }
  copy_text(msg, size, "Updater started; the game closes now.");
  return 1;
}

void TndConfigureLauncherUpdate(RecompLauncherCConfig *config) {
  if (!config) return;
  char updater[2100], root[2048];
  const int found = TndFindUpdater(updater, sizeof updater, root, sizeof root);

  s_community = setting("TND_COMMUNITY_URL", TINDRAL_COMMUNITY_URL);
  s_release_page = setting("TND_RELEASE_PAGE_URL", TINDRAL_RELEASE_PAGE_URL);
  kLinks[0] = {"Discord: online matches & news", s_community.c_str(),
               "Find online matches and news about Tindral Recompiled.", 1};
  kLinks[1] = {"Release notes & downloads", s_release_page.c_str(), nullptr, 0};
  config->links = kLinks;
  config->link_count = 2;

  {
    std::lock_guard<std::mutex> g(s_lock);
    ++s_generation;  // an older seeding's check no longer speaks
    s_pending_set = false;
  }
  g_netplay_notice[0] = 0;
  config->netplay_notice = g_netplay_notice;
  config->refresh_texts = refresh_texts;
  config->refresh_texts_user = nullptr;
  if (!found) return;  // no button and no note without an updater

  TndReadInstalledVersion(root, kFallbackVersion, g_local_version, sizeof g_local_version);
  std::snprintf(g_version_label, sizeof g_version_label, "v%s", g_local_version);
  config->version_text = g_version_label;
  // The launcher's host-action button is the update button.
  if (exists(std::string(root) + "/installed-build.txt")) {
    config->action_label = "Update with Ombrel Launcher";
    config->action_callback = ombrel_action;
  } else {
    config->action_label = "Update game / Atualizar jogo";
    config->action_callback = update_action;
  }
  take_update_failure(root);
  read_pending_update(root, g_local_version);
  char checking[96];
  std::snprintf(checking, sizeof checking, "Installed: v%s. Checking for updates...",
                g_local_version[0] ? g_local_version : "?");
  set_note(checking);
  config->action_note = g_action_note;
  copy_text(g_check_updater, sizeof g_check_updater, updater);
  copy_text(g_check_root, sizeof g_check_root, root);
  if (std::getenv("TND_NO_UPDATE_CHECK")) return;  // set at all, even empty
  unsigned generation;
  {
    std::lock_guard<std::mutex> g(s_lock);
    generation = s_generation;
    ++s_running;
  }
  std::thread(update_check_thread, generation, std::string(g_check_updater), std::string(g_check_root),
              std::string(g_local_version))
      .detach();
}

void TndUpdateSetSearchFolderForTests(const char *folder) { s_search_folder = folder ? folder : ""; }

void TndUpdateCheckJoinForTests(void) {
  std::unique_lock<std::mutex> g(s_lock);
  s_idle.wait(g, [] { return s_running == 0; });
}

void TndUpdateResetForTests(void) {
  TndUpdateCheckJoinForTests();
  std::lock_guard<std::mutex> g(s_lock);
  s_pending_set = false;
  s_generation = 0;
  s_search_folder.clear();
  g_local_version[0] = g_version_label[0] = g_action_note[0] = g_netplay_notice[0] = 0;
  s_update_failure.clear();
  s_pending_release.clear();
  g_check_updater[0] = g_check_root[0] = 0;
}
