// Mod readiness: the room's mod plan against what each member announced.
#include <cstdio>
#include <cstring>
#include <string>

#include "lobby_internal.h"
#include "lobby_room_chat.h"

namespace {

RNetLobbyClient &C() { return lobby::client(); }

void put(char *out, size_t size, const char *text) {
  if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

// While the own player id is still empty, no member counts as local.
bool is_local(const RNetLobbyMember &m) { return C().player_id[0] && std::strcmp(m.player_id, C().player_id) == 0; }

bool has_plan() { return C().in_room && C().caps.valid && C().caps.mod_plan_count > 0; }

// Caps the announced count at 16 so that loops over the plan stay within that many entries.
int plan_count() { return C().caps.mod_plan_count > 16 ? 16 : C().caps.mod_plan_count; }

// Plan packages missing from a member's offer; the first in first_missing.
int member_missing_mods(int index, int *first_missing) {
  *first_missing = -1;
  // Without a plan nothing can be missing, so the result is 0 and first_missing stays -1. Indexes
  // from 12 up are also treated that way.
  if (!has_plan() || index < 0 || index >= 12 || index >= C().member_count) return 0;
  int offered = C().member_offer_counts[index];
  if (offered > 16) offered = 16;
  int missing = 0;
  for (int p = 0; p < plan_count(); p++) {
    const char *id = C().caps.mod_plan[p].id;
    bool found = false;
    // Matches by id alone; a differing version does not count as missing. A member with no offers
    // misses the whole plan.
    for (int o = 0; o < offered && !found; o++) found = std::strcmp(C().member_offers[index][o].id, id) == 0;
    if (!found) {
      if (*first_missing < 0) *first_missing = p;
      missing++;
    }
  }
  return missing;
}

// Whole comma-separated item of list.
bool has_item(const char *list, const std::string &item) {
  std::string s = list;
  size_t at = 0;
  while (at <= s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    // Compares the full item, so "a,bc" contains "bc" but not "b". The end > at test keeps an
    // empty item from matching.
    if (s.compare(at, end - at, item) == 0 && end > at) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

namespace lobby {

// Counts the files named both in the plan package's f list and in the nf list of the member's
// offer with the same id. The output joins them as id/file entries separated by semicolons.
int member_files_missing_count(int index, char *out, size_t size) {
  put(out, size, "");
  if (!has_plan() || index < 0 || index >= 12 || index >= C().member_count) return 0;
  int offered = C().member_offer_counts[index];
  // A member without offers yields 0 here; member_missing_mods already reports its packages as
  // missing.
  if (offered <= 0) return 0;
  if (offered > 16) offered = 16;
  std::string list;
  int count = 0;
  for (int p = 0; p < plan_count(); p++) {
    const RNetLobbyModPackage &plan = C().caps.mod_plan[p];
    const RNetLobbyModPackage *row = nullptr;
    for (int o = 0; o < offered && !row; o++)
      if (std::strcmp(C().member_offers[index][o].id, plan.id) == 0) row = &C().member_offers[index][o];
    if (!row || !row->nf[0]) continue;
    std::string f = plan.f;
    size_t at = 0;
    while (at <= f.size()) {
      size_t end = f.find(',', at);
      if (end == std::string::npos) end = f.size();
      std::string item = f.substr(at, end - at);
      at = end + 1;
      // Names in nf that the plan does not list are ignored, because the loop walks the plan's
      // items only.
      if (item.empty() || !has_item(row->nf, item)) continue;
      count++;
      if (!list.empty()) list += ';';
      list += plan.id;
      list += '/';
      list += item;
    }
  }
  // A small buffer shortens the text, but the returned count still covers every file.
  put(out, size, list.c_str());
  return count;
}

}  // namespace lobby

extern "C" {

int rnet_lobby_match_blocked_by_unready(char *name, size_t name_size) {
  put(name, name_size, "");
  if (!C().in_room) return 0;
  int n = 0;
  for (int i = 0; i < C().member_count; i++) {
    const RNetLobbyMember &m = C().members[i];
    if (is_local(m) || m.ready || m.spectator) continue;
    // Only the first blocking member is named, while n goes on counting the rest.
    if (n++ == 0) put(name, name_size, m.display_name);
  }
  return n;
}

int rnet_lobby_match_blocked_by_mods(char *name, size_t name_size, char *package, size_t package_size) {
  put(name, name_size, "");
  put(package, package_size, "");
  int total = 0;
  for (int i = 0; i < C().member_count; i++) {
    if (is_local(C().members[i])) continue;
    int first = -1;
    int n = member_missing_mods(i, &first);
    // Total is still 0 only at the first member lacking something, so name and package describe
    // that one. The result sums packages over members: two members missing 2 and 1 give 3.
    if (n > 0 && total == 0) {
      put(name, name_size, C().members[i].display_name);
      if (package && package_size)
        std::snprintf(package, package_size, "%s@%s", C().caps.mod_plan[first].id, C().caps.mod_plan[first].ver);
    }
    total += n;
  }
  return total;
}

int rnet_lobby_match_blocked_by_files(char *name, size_t name_size, char *file, size_t file_size) {
  put(name, name_size, "");
  put(file, file_size, "");
  int total = 0;
  for (int i = 0; i < C().member_count; i++) {
    const RNetLobbyMember &m = C().members[i];
    if (is_local(m) || m.spectator) continue;
    char list[1024];
    int n = lobby::member_files_missing_count(i, list, sizeof list);
    if (n > 0 && total == 0) {
      put(name, name_size, m.display_name);
      std::string first = list;
      // Keeps the first entry: "a/x;b/y" gives "a/x". Without a semicolon find returns npos and
      // the whole text is used.
      put(file, file_size, first.substr(0, first.find(';')).c_str());
    }
    total += n;
  }
  return total;
}

// Also 0 when the local player is not in the member list.
int rnet_lobby_local_missing_mods(void) {
  for (int i = 0; i < C().member_count; i++)
    if (is_local(C().members[i])) {
      int first;
      return member_missing_mods(i, &first);
    }
  return 0;
}

// Returns 0 for an index outside the member list and leaves the outputs untouched. Otherwise
// returns 1, even if things are missing; each output pointer may be null.
int rnet_lobby_member_mod_readiness(int index, int *missing_mods, int *files_count, char *files, size_t size) {
  if (index < 0 || index >= C().member_count) return 0;
  int first;
  if (missing_mods) *missing_mods = member_missing_mods(index, &first);
  int f = lobby::member_files_missing_count(index, files, size);
  if (files_count) *files_count = f;
  return 1;
}

}  // extern "C"
