#include "runtime/state/save_slots.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "host/base/breadcrumbs.h"
#include "runtime/base/player_notice.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/snapshot.h"

namespace {

char s_save_root[kSaveRootChars + 1] = "saves";
char s_quick_root[kSaveRootChars + 1] = "";

void copy_trimmed(char (&out)[kSaveRootChars + 1], const char *path) {
  std::snprintf(out, sizeof out, "%s", path);
  size_t n = std::strlen(out);
  while (n > 1 && (out[n - 1] == '/' || out[n - 1] == '\\')) out[--n] = 0;
}

void make_dir(const char *path) { ::mkdir(path, 0777); }

// Slot files this process found but could not load (another dump, another
// build, damaged). The first save over one moves it to "<name>.bak" first, so
// a state the program refuses is never lost to the autosave or a menu save.
std::set<std::string> s_refused;

bool regular_file(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// True when the slot may be written: nothing refused is in the way, or it was
// moved aside.
bool keep_refused(const char *name) {
  if (!s_refused.count(name)) return true;
  if (!regular_file(name)) {
    s_refused.erase(name);
    return true;
  }
  const std::string bak = std::string(name) + ".bak";
  if (std::rename(name, bak.c_str()) != 0) {
    player_notice("Unable to keep %s as %s; it was not overwritten", name, bak.c_str());
    return false;
  }
  s_refused.erase(name);
  warning_line("[saves] kept the state that was not loaded as %s", bak.c_str());
  return true;
}

void ensure_root(const char *root) {
  if (std::strncmp(root, "saves/", 6) == 0 || std::strncmp(root, "saves\\", 6) == 0) make_dir("saves");
  make_dir(root);
}

bool has_text(const char *s) { return s && *s; }

}  // namespace

bool save_root_is_contained(const char *path) {
  if (!path) return true;
  const std::string_view p(path);
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return false;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) return false;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

extern "C" {

void RtlSetSaveRoot(const char *path) { copy_trimmed(s_save_root, has_text(path) ? path : "saves"); }

bool RtlSetSessionSaveRoot(const char *path) {
  if (!save_root_is_contained(path)) {
    std::fprintf(stderr, "[saves] refusing save root outside the program's folders: %s\n", path);
    return false;
  }
  RtlSetSaveRoot(path);
  return true;
}

const char *RtlSaveRoot(void) { return s_save_root; }

void RtlSetQuickSaveRoot(const char *path) {
  if (!has_text(path)) {
    s_quick_root[0] = 0;
    return;
  }
  copy_trimmed(s_quick_root, path);
}

void RtlEnsureSaveDir(void) {
  ensure_root(s_save_root);
  if (s_quick_root[0] && std::strcmp(s_quick_root, s_save_root) != 0) ensure_root(s_quick_root);
}

int RtlSaveSlotPath(int slot, char *buffer, size_t size) {
  const RtlGameInfo *g = g_rtl_game_info;
  const char *stem = g && has_text(g->save_stem) ? g->save_stem : nullptr;
  const char *id = g && has_text(g->id) ? g->id : nullptr;
  if (slot == kQuickSaveSlot) {
    const char *root = s_quick_root[0] ? s_quick_root : s_save_root;
    if (stem) return std::snprintf(buffer, size, "%s/%squick.sav", root, stem);
    if (id) return std::snprintf(buffer, size, "%s/%s_quick.sav", root, id);
    return std::snprintf(buffer, size, "%s/quick.sav", root);
  }
  if (stem) return std::snprintf(buffer, size, "%s/%s%d.sav", s_save_root, stem, slot);
  if (id) return std::snprintf(buffer, size, "%s/%s_save%d.sav", s_save_root, id, slot);
  return std::snprintf(buffer, size, "%s/save%d.sav", s_save_root, slot);
}

bool RtlSaveLoad(int command, int slot) {
  RtlEnsureSaveDir();
  char name[128];
  RtlSaveSlotPath(slot, name, sizeof name);
  const bool save = command == 1;
  std::printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot, name);
  host_report_breadcrumb("savestate %s: %s", save ? "save" : "load", name);
  if (save) {
    // A refused file that cannot be moved aside stays, and this save is not made.
    return keep_refused(name) && RtlSaveSnapshot(name);
  }
  if (RtlLoadSnapshot(name)) return true;
  if (regular_file(name)) {
    s_refused.insert(name);
    player_notice("%s was not loaded; it will be kept as %s.bak", name, name);
  }
  return false;
}

}  // extern "C"
