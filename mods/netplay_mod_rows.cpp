/*
 * Reads package facts out of the shared runtime state and hands them to the netplay layer as plain
 * C values. The extern "C" functions do the reading inside mod_boundary_int and fill the caller's
 * buffers; the Op functions drop the netplay layer's user pointer and forward to these or to other
 * runtime entry points. Row queries take one step more: CopyRows has them fill a small local
 * array, then moves that into the wider netplay rows.
 */
#include "mods/netplay_mod_rows.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "mods/mod_boundary.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_validation.h"
#include "mods/netplay_mod_set.h"

namespace {

using namespace Quillon;

// A zeroed row, or false when the id or version would not fit.
bool FillRow(SnesModRow *row, const std::string &id, const std::string &version, const std::string &name,
             const std::string &detail) {
  // The copies below add no terminator of their own; this zero fill supplies it.
  std::memset(row, 0, sizeof *row);
  // One byte stays free for the terminator: an id of 95 characters fits, while one of 96 refuses
  // the whole row, since a cut id could name another package.
  if (id.size() >= sizeof row->id || version.size() >= sizeof row->version) return false;
  std::memcpy(row->id, id.data(), id.size());
  std::memcpy(row->version, version.data(), version.size());
  const std::string &shown = name.empty() ? id : name;
  if (shown.size() < sizeof row->name) std::memcpy(row->name, shown.data(), shown.size());
  // Unlike the name, which is left out when too long, the detail is cut to its first 191
  // characters.
  std::snprintf(row->detail, sizeof row->detail, "%s", detail.c_str());
  return true;
}

// At most 16 rows of the runtime, copied into the netplay layer's wider rows.
int CopyRows(int (*source)(SnesModRow *, int), RecompNetplayModRow *rows, int capacity) {
  if (!rows || capacity < 1) return 0;
  SnesModRow mine[16];
  const int n = source(mine, capacity < 16 ? capacity : 16);
  for (int i = 0; i < n; i++) {
    std::memset(&rows[i], 0, sizeof rows[i]);
    std::memcpy(rows[i].id, mine[i].id, sizeof mine[i].id);
    std::memcpy(rows[i].version, mine[i].version, sizeof mine[i].version);
    std::memcpy(rows[i].name, mine[i].name, sizeof mine[i].name);
    std::memcpy(rows[i].detail, mine[i].detail, sizeof mine[i].detail);
  }
  return n;
}

int OpPlanRows(void *, RecompNetplayModRow *rows, int capacity) {
  return CopyRows(snes_mod_runtime_plan_rows_c, rows, capacity);
}
int OpInstalledRows(void *, RecompNetplayModRow *rows, int capacity) {
  return CopyRows(snes_mod_runtime_installed_rows_c, rows, capacity);
}
int OpEffectiveSet(void *, char *out, uint32_t size) { return snes_mod_runtime_effective_set_c(out, size); }
void OpSetAllow(void *, const char *allow) { snes_mod_runtime_set_cosmetic_allow_c(allow); }
// Every code but a match becomes 1; which difference it was survives only in the error text.
// OpAdopt passes its code on unchanged.
int OpCheck(void *, const char *host, char *error, uint32_t size) {
  return snes_mod_runtime_check_set_c(host, error, size) == kSnesModSetMatch ? 0 : 1;
}
int OpAdopt(void *, const char *host, char *error, uint32_t size) {
  return snes_mod_runtime_adopt_set_c(host, error, size);
}
int OpHave(void *, const char *id, const char *version, char *name, uint32_t size) {
  return snes_mod_runtime_have_package_c(id, version, name, size);
}
int OpUnapproved(void *, char *out, uint32_t size) { return snes_mod_runtime_unapproved_cosmetics_c(out, size); }
int OpExempted(void *, char *out, uint32_t size) { return snes_mod_runtime_exempted_packages_c(out, size); }
int OpMissing(void *, const char *id, char *list, uint32_t size) {
  return snes_mod_runtime_missing_files_c(id, list, size);
}

}  // namespace

extern "C" {

int snes_mod_runtime_plan_rows_c(SnesModRow *rows, int capacity) {
  return mod_boundary_int("snes_mod_runtime_plan_rows_c", [&] {
    Runtime &rt = state();
    if (!rows || capacity < 1 || !rt.initialized) return 0;
    std::vector<std::string> ids;
    for (const auto &entry : rt.selections) ids.push_back(entry.first);
    int n = 0;
    for (const std::string &id : ids) {
      if (n >= capacity) break;
      const Package *p = selected_package(rt, id);
      if (!p) continue;
      std::string features;
      for (const Feature &f : p->features) {
        const bool on = feature_state(rt, *p, f);
        // Keeps what the effective set keeps: with features a and c on, b off and none exempt, the
        // detail becomes "a,c". A package left with no feature gets no row.
        if (p->builtin || !on || feature_exempt(rt, *p, f)) continue;
        if (!features.empty()) features += ",";
        features += f.id;
      }
      if (features.empty()) continue;
      // A row that does not fit is not counted, so the next package reuses its slot.
      if (FillRow(&rows[n], id, p->version, p->name, features)) n++;
    }
    return n;
  });
}

int snes_mod_runtime_installed_rows_c(SnesModRow *rows, int capacity) {
  return mod_boundary_int("snes_mod_runtime_installed_rows_c", [&] {
    Runtime &rt = state();
    if (!rows || capacity < 1 || !rt.initialized) return 0;
    int n = 0;
    for (const auto &[id, versions] : rt.packages) {
      for (const auto &[version, p] : versions) {
        if (n >= capacity) return n;
        if (p.builtin) continue;
        if (FillRow(&rows[n], id, version, p.name, "")) n++;
      }
    }
    return n;
  });
}

int snes_mod_runtime_have_package_c(const char *package_id, const char *version, char *name, uint32_t name_size) {
  if (name && name_size) name[0] = 0;
  return mod_boundary_int("snes_mod_runtime_have_package_c", [&] {
    if (!package_id) return -1;
    const Runtime &rt = state();
    auto it = rt.packages.find(package_id);
    // An id with no versions counts as not installed, which also makes begin() below valid to
    // read.
    if (it == rt.packages.end() || it->second.empty()) return -1;
    if (name && name_size) {
      // The name comes from the map's first version, so it is filled even when the version asked
      // for is absent.
      const Package &first = it->second.begin()->second;
      std::snprintf(name, name_size, "%s", (first.name.empty() ? first.id : first.name).c_str());
    }
    if (!version || !*version) return 1;
    return it->second.count(version) ? 1 : 0;
  });
}

int snes_mod_runtime_missing_files_c(const char *package_id, char *list, uint32_t list_size) {
  if (list && list_size) list[0] = 0;
  return mod_boundary_int("snes_mod_runtime_missing_files_c", [&] {
    if (!package_id) return 0;
    Runtime &rt = state();
    const Package *p = selected_package(rt, package_id);
    if (!p) return 0;
    int count = 0;
    size_t used = 0;
    for (const Feature &f : p->features) {
      for (const Resource &r : p->resources) {
        if (r.feature != f.id || !r.required) continue;
        if (validate_resource_file(r, resource_path(rt, *p, f, r), nullptr)) continue;
        count++;
        // The need is the id, plus a comma after the first. With list_size 8 and "abc" written,
        // "def" needs 4, and 3 + 4 + 1 is 8, so it fits; at 7 it is skipped, though a shorter id
        // later may still go in.
        const size_t need = f.id.size() + (used ? 1 : 0);
        if (list && list_size && used + need + 1 <= list_size) {
          if (used) list[used++] = ',';
          std::memcpy(list + used, f.id.data(), f.id.size());
          used += f.id.size();
          list[used] = 0;
        }
        // One missing file is enough: a feature is counted and listed once.
        break;
      }
    }
    return count;
  });
}

// Filled by position, so the order must follow RecompNetplayModOps, the null slot included.
// Export, free and install need no wrapper because their slots carry no user pointer.
const RecompNetplayModOps g_snes_mods = {
    OpPlanRows,
    OpInstalledRows,
    OpEffectiveSet,
    OpSetAllow,
    OpCheck,
    OpAdopt,
    OpHave,
    OpUnapproved,
    OpExempted,
    snes_mod_runtime_export_package_c,
    snes_mod_runtime_free_blob_c,
    snes_mod_runtime_install_blob_c,
    nullptr,
    OpMissing,
};

}  // extern "C"
