// The remembered-game sidecars ("rom.cfg", "disc.cfg"): read at start from
// the current folder and then the executable's folder, written at commit.
// Their content is the stored (root-relative) form of each path, one a line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/base/paths.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/regular_file.h"

namespace {

// Both hooks stay null until lm_set_path_hooks runs, and a null hook leaves paths as they are. Set
// them before the first sidecar is read or written, or stored paths are neither resolved nor made
// portable.
RecompLauncherCPathFn g_portable_path = nullptr;
RecompLauncherCPathFn g_resolve_stored_path = nullptr;

}  // namespace

extern "C" int lm_exe_folder(char *out, size_t size) {
  char exe[kQuillonPathMax];
  if (!out || size == 0 || !quillon_exe_path(exe, sizeof exe)) return 0;
  size_t len = std::strlen(exe);
  if (len < 1 || len > 259) return 0;
  // The later of the two separators wins, so a path that mixes them, such as "/a\b/game", is cut
  // to "/a\b".
  char *cut = std::max(std::strrchr(exe, '/'), std::strrchr(exe, '\\'));
  if (!cut) return 0;
  *cut = 0;
  lm_copy(out, size, exe);
  return 1;
}

extern "C" void lm_set_path_hooks(RecompLauncherCPathFn portable_path, RecompLauncherCPathFn resolve_stored_path) {
  g_portable_path = portable_path;
  g_resolve_stored_path = resolve_stored_path;
}

extern "C" int lm_cache_candidate_path(const char *dir, const char *name, char *out, size_t size) {
  if (!out || size == 0 || !name) return 0;
  size_t n = std::strlen(name);
  // A name that carries its own folder or a drive prefix such as "C:x" is used as it stands, and
  // `dir` is ignored.
  bool has_folder = std::strchr(name, '/') || std::strchr(name, '\\') || (n >= 3 && name[1] == ':');
  int wrote = (has_folder || !dir || !dir[0]) ? std::snprintf(out, size, "%s", name)
                                               : std::snprintf(out, size, "%s/%s", dir, name);
  // snprintf returns the length it needed, so a result equal to `size` means the terminator pushed
  // out a character: "rom.cfg" needs 8 bytes and fails with 7.
  return wrote >= 0 && size_t(wrote) < size ? 1 : 0;
}

extern "C" int lm_try_cached_rom_name(const char *sidecar_name, char out[1024]) {
  if (!sidecar_name || !out) return 0;
  char exe_dir[kQuillonPathMax];
  const char *dirs[2] = {nullptr, lm_exe_folder(exe_dir, sizeof exe_dir) ? exe_dir : nullptr};
  for (int i = 0; i < 2; i++) {
    // A null folder means the current one, so going on without an executable folder would only try
    // the same file again.
    if (i == 1 && !dirs[1]) break;
    char candidate[kQuillonPathMax];
    if (!lm_cache_candidate_path(dirs[i], sidecar_name, candidate, sizeof candidate)) continue;
    FILE *f = OpenRegularFile(candidate);
    if (!f) continue;
    char line[1024];
    // Only the first line counts, even when the writer stored several.
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) continue;
    line[std::strcspn(line, "\r\n")] = 0;
    if (!line[0]) continue;
    char resolved[kQuillonPathMax] = {};
    const char *path = line;
    if (g_resolve_stored_path && g_resolve_stored_path(line, resolved, sizeof resolved) && resolved[0])
      path = resolved;
    // A remembered game that can't be read doesn't end the search; the next folder's sidecar still
    // gets its turn.
    if (!launcher_file_readable(path)) continue;
    lm_copy(out, 1024, path, 1023);
    return 1;
  }
  return 0;
}

extern "C" void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *path) {
  if (!name || !name[0]) return;
  std::string file;
  if (dir && dir[0]) {
    file = dir;
    if (file.back() != '/' && file.back() != '\\') file += '/';
  }
  file += name;
  if (file.size() > 1099) return;
  // An empty path forgets the game: the sidecar is deleted, not left empty.
  if (!path || !path[0]) {
    std::remove(file.c_str());
    return;
  }
  std::string text;
  if (g_portable_path) {
    const char *p = path;
    while (true) {
      const char *lf = std::strchr(p, '\n');
      std::string line(p, lf ? size_t(lf - p) : std::strlen(p));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The reader's 1024-byte line buffer holds at most 1023 characters plus the terminator.
      if (line.size() > 1023) line.resize(1023);
      char stored[kQuillonPathMax] = {};
      if (g_portable_path(line.c_str(), stored, sizeof stored) && stored[0]) line = stored;
      // The break goes before each line once there is text, so "a\r\nb" becomes "a\nb" and the
      // final one is added after the loop.
      if (!text.empty()) text += '\n';
      text += line;
      if (!lf) break;
      p = lf + 1;
    }
    text += '\n';
  } else {
    text = std::string(path) + "\n";
  }
  ReplaceFileContents(file.c_str(), text.data(), text.size());
}
