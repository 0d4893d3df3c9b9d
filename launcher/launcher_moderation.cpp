/*
 * Holds the ignored and blocked players in one fixed array and mirrors it in a text file.
 * recomp_moderation_load sets the path and parses the file through ReadFile; recomp_moderation_set
 * changes the array and calls recomp_moderation_save, which writes everything out again. Load has
 * to come first, because saving is refused until the path is known. The queries read only the
 * array, never the file.
 */
#include "launcher/launcher_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"

namespace {

// Sizes include the terminator, so an id has at most 39 characters and a name 63. A stored level
// is 1 (ignored) or 2 (blocked); 0 is not stored.
struct Entry {
  char id[40];
  char name[64];
  int level;
};

struct List {
  Entry entries[kModerationMaxEntries];
  int count = 0;
  bool loaded = false;
  char path[1024] = {};
};

List g_moderation;

// Every line starts with "#", so ReadFile skips the whole header, including the lines that mention
// the section names.
constexpr const char *kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

int Find(const char *id) {
  for (int i = 0; i < g_moderation.count; i++)
    if (std::strcmp(g_moderation.entries[i].id, id) == 0) return i;
  return -1;
}

// Ids and names come from the lobby: no control byte may reach the file,
// where a line feed would start a forged entry. An id also loses "=", "["
// and surrounding blanks, which the reader could not give back.
std::string CleanName(const char *text) { return launcher_strip_controls(text); }

std::string Trim(const std::string &s, bool strip_newlines) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || (strip_newlines && (s[b - 1] == '\r' || s[b - 1] == '\n'))))
    b--;
  return s.substr(a, b - a);
}

// Accepts only ids that ReadFile would give back unchanged. "a=b" would return as "a", "#x" would
// be skipped as a comment and "[x" would be taken for a section line.
bool IdWritable(const char *id) {
  if (!id || !*id || std::strlen(id) > 39) return false;
  for (const char *p = id; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '=' ) return false;
  }
  return id[0] != '[' && id[0] != '#' && id[0] != ';' && Trim(id, true) == id;
}

void Append(const char *id, const char *name, int level) {
  if (g_moderation.count >= kModerationMaxEntries) return;
  Entry &e = g_moderation.entries[g_moderation.count++];
  lm_copy(e.id, id, 39);
  lm_copy(e.name, CleanName(name).c_str(), 63);
  e.level = level;
}

void ReadFile(FILE *f) {
  char line[512];
  int section = 0;
  while (std::fgets(line, sizeof line, f)) {
    const size_t len = std::strlen(line);
    // Lines longer than the buffer: the rest is dropped, not read as a new line.
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    const std::string t = Trim(line, true);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // An unknown section sets 0, and its entries are skipped until a known one follows.
      section = t == "[ignored]" ? 1 : t == "[blocked]" ? 2 : 0;
      continue;
    }
    if (!section) continue;
    const size_t eq = t.find('=');
    // The first "=" splits the line, so "abc = x = y" gives id "abc" and name "x = y". Without
    // one, find returns npos and the whole line is the id, with an empty name.
    const std::string id = Trim(t.substr(0, eq), true);
    const std::string name = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1), true);
    // An overlong id is dropped, not cut, since a cut id could match a different account.
    if (id.empty() || id.size() > 39) continue;
    if (g_moderation.count >= kModerationMaxEntries) break;
    Append(id.c_str(), name.c_str(), section);
  }
}

}  // namespace

extern "C" {

void recomp_moderation_reset(void) {
  g_moderation.count = 0;
  g_moderation.loaded = false;
  g_moderation.path[0] = 0;
}

void recomp_moderation_load(const char *folder) {
  recomp_moderation_reset();
  // Set before the file is opened, so a missing file leaves an empty list that can still be saved.
  g_moderation.loaded = true;
  std::snprintf(g_moderation.path, sizeof g_moderation.path, "%s/moderation.ini", folder && *folder ? folder : ".");
  FILE *f = std::fopen(g_moderation.path, "rb");
  if (!f) return;
  ReadFile(f);
  std::fclose(f);
}

int recomp_moderation_save(void) {
  if (!g_moderation.loaded) return -1;
  std::string text = kHeader;
  static const char *const kSections[] = {nullptr, "ignored", "blocked"};
  for (int level = 1; level <= 2; level++) {
    bool any = false;
    for (int i = 0; i < g_moderation.count; i++) {
      const Entry &e = g_moderation.entries[i];
      if (e.level != level) continue;
      if (!any) text += std::string("\n[") + kSections[level] + "]\n";
      any = true;
      text += std::string(e.id) + " = " + CleanName(e.name) + "\n";
    }
  }
  if (!ReplaceFileContents(g_moderation.path, text.data(), text.size())) {
    std::fprintf(stderr, "launcher: cannot write %s\n", g_moderation.path);
    return -1;
  }
  return 0;
}

void recomp_moderation_set(const char *id, const char *name, int level) {
  if (!id || !*id) return;
  // An id the file could not hold as its own line is refused rather than cut.
  if (!IdWritable(id)) return;
  const int at = Find(id);
  if (level != 0) {
    // A level outside 0 to 2, such as -1 or 5, is stored as a block.
    if (level < 0 || level > 2) level = 2;
    if (at >= 0) {
      Entry &e = g_moderation.entries[at];
      e.level = level;
      if (name && *name) lm_copy(e.name, CleanName(name).c_str(), 63);
    } else {
      if (g_moderation.count >= kModerationMaxEntries) return;
      Append(id, name, level);
    }
  } else {
    if (at < 0) return;
    // The last entry fills the gap: removing A from A, B, C leaves C, B. Indexes used with
    // recomp_moderation_get are therefore not stable across a removal.
    g_moderation.entries[at] = g_moderation.entries[g_moderation.count - 1];
    g_moderation.count--;
  }
  // The result is not passed on: when the write fails, the change still holds in memory.
  recomp_moderation_save();
}

int recomp_moderation_level(const char *id) {
  if (!id || !*id) return 0;
  const int at = Find(id);
  return at < 0 ? 0 : g_moderation.entries[at].level;
}

// A blocked player counts as ignored too, because level 2 is also at least 1.
int recomp_moderation_is_ignored(const char *id) { return recomp_moderation_level(id) >= 1 ? 1 : 0; }
int recomp_moderation_is_blocked(const char *id) { return recomp_moderation_level(id) == 2 ? 1 : 0; }
int recomp_moderation_count(void) { return g_moderation.count; }

bool recomp_moderation_get(int index, char *id, size_t id_size, char *name, size_t name_size, int *level) {
  if (index < 0 || index >= g_moderation.count) return false;
  const Entry &e = g_moderation.entries[index];
  if (id && id_size) lm_copy(id, id_size, e.id);
  if (name && name_size) lm_copy(name, name_size, e.name);
  if (level) *level = e.level;
  return true;
}

// With blocked ids "ab", "cde" and "f" and size 6, "ab" is written; "cde" would need 2 + 1 + 3 + 1
// = 7 bytes and is left out. From then on written (2) differs from need (6), so "f" is left out as
// well although it would fit. The result is 8, the length of "ab;cde;f", so a buffer of 9 bytes
// holds it all. A null out only measures.
size_t recomp_moderation_blocked_list(char *out, size_t size) {
  size_t need = 0, written = 0;
  if (out && size) out[0] = 0;
  for (int i = 0; i < g_moderation.count; i++) {
    const Entry &e = g_moderation.entries[i];
    if (e.level != 2) continue;
    const size_t sep = need ? 1 : 0;
    const size_t n = std::strlen(e.id);
    // Only whole ids are written, and only while every earlier one fitted.
    if (out && written == need && written + sep + n + 1 <= size) {
      if (sep) out[written++] = ';';
      std::memcpy(out + written, e.id, n);
      written += n;
      out[written] = 0;
    }
    need += sep + n;
  }
  return need;
}

}  // extern "C"
