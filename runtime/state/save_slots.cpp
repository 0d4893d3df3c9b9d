#include "runtime/state/save_slots.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/breadcrumbs.h"
#include "runtime/base/player_notice.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_file.h"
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
// build, damaged). The first save over one moves it aside first, into the
// newest of a few kept generations ("<name>.bak", then "<name>.bak.2" ...), so
// a state the program refuses is never lost to the autosave or a menu save;
// a later run whose ROM loads a kept state takes it back into the slot.
std::set<std::string> s_refused;

constexpr int kKeptGenerations = 8;

std::string kept_name(const std::string &name, int generation) {
  return generation == 1 ? name + ".bak" : name + ".bak." + std::to_string(generation);
}

bool regular_file(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A FIFO, a device or a socket where a slot file belongs (a folder cannot be
// replaced and fails the write with its reason).
bool special_file(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::vector<uint8_t> bytes_of(const std::string &path) {
  std::vector<uint8_t> bytes;
  save_file_read_all(path.c_str(), kSnapshotMaxFileSize, &bytes);
  return bytes;
}

// True when the slot may be written: nothing refused is in the way, or it was
// moved aside.
bool keep_refused(const char *name) {
  if (!s_refused.count(name)) return true;
  if (!regular_file(name)) {
    s_refused.erase(name);
    return true;
  }
  const std::string slot = name;
  // A state already kept (the same bytes) needs no second copy.
  const std::vector<uint8_t> refused = bytes_of(slot);
  for (int g = 1; g <= kKeptGenerations && !refused.empty(); g++) {
    const std::string kept = kept_name(slot, g);
    if (regular_file(kept.c_str()) && bytes_of(kept) == refused) {
      s_refused.erase(name);
      return true;
    }
  }
  const std::string oldest = kept_name(slot, kKeptGenerations);
  if (regular_file(oldest.c_str()))
    player_notice("%s, the oldest of %d kept states that were not loaded, gives way", oldest.c_str(), kKeptGenerations);
  for (int g = kKeptGenerations - 1; g >= 1; g--) {
    const std::string from = kept_name(slot, g), to = kept_name(slot, g + 1);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      player_notice("Unable to keep %s as %s (%s); %s was not overwritten", from.c_str(), to.c_str(),
                    std::strerror(errno), name);
      return false;
    }
  }
  const std::string bak = kept_name(slot, 1);
  if (std::rename(name, bak.c_str()) != 0) {
    player_notice("Unable to keep %s as %s (%s); it was not overwritten", name, bak.c_str(), std::strerror(errno));
    return false;
  }
  s_refused.erase(name);
  warning_line("[saves] kept the state that was not loaded as %s", bak.c_str());
  return true;
}

// Two names trade their files in one step where the file system can, else
// through a third name.
bool exchange(const std::string &a, const std::string &b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  const std::string middle = a + ".swap";
  if (std::rename(a.c_str(), middle.c_str()) != 0) return false;
  if (std::rename(b.c_str(), a.c_str()) != 0) {
    std::rename(middle.c_str(), a.c_str());
    return false;
  }
  return std::rename(middle.c_str(), b.c_str()) == 0;
}

// A slot this game refused: a state kept from it earlier that this game loads
// is its own, taken back into the slot (the refused one trades places with it
// and stays kept). True when one was loaded.
bool take_back(const char *name) {
  const std::string slot = name;
  for (int g = 1; g <= kKeptGenerations; g++) {
    const std::string kept = kept_name(slot, g);
    if (!regular_file(kept.c_str()) || !RtlLoadSnapshot(kept.c_str())) continue;
    if (exchange(slot, kept)) {
      player_notice("%s holds a state this game does not load; it is kept as %s, and this game's own state kept "
                    "there was loaded",
                    name, kept.c_str());
    } else {
      // Loaded all the same; the files stay where they are, and the refused
      // one is moved aside before anything is saved over it.
      s_refused.insert(name);
      player_notice("%s holds a state this game does not load; this game's own state %s was loaded", name,
                    kept.c_str());
    }
    return true;
  }
  return false;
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
    if (!keep_refused(name)) return false;
    if (special_file(name)) player_notice("%s is not a save file (a FIFO or a device); the state replaces it", name);
    return RtlSaveSnapshot(name);
  }
  if (RtlLoadSnapshot(name)) return true;
  if (special_file(name)) {
    player_notice("%s is not a save file (a FIFO or a device); it was not loaded, and a save replaces it", name);
    return false;
  }
  if (regular_file(name)) {
    if (take_back(name)) return true;
    s_refused.insert(name);
    player_notice("%s was not loaded; it will be kept as %s.bak", name, name);
  }
  return false;
}

}  // extern "C"
