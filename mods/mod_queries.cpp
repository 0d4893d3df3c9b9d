/*
 * Answers which package version is in use, what an option is set to and which file stands for a
 * resource. resource_path takes the path held by the selection, resolves it and, for a ROM with a
 * known digest, has validate_resource_file check it; if that fails, it turns to a search by
 * digest. Two static maps carry results between calls: file digests keyed by path, and search
 * results keyed by digest. Selections are looked up through feature_entry, which may add entries,
 * so functions that look like plain reads still take a non-const Runtime.
 */
#include "mods/mod_queries.h"

#include <chrono>
#include <map>
#include <system_error>

#include "host/base/paths.h"
#include "mods/mod_runtime.h"
#include "mods/mod_validation.h"
#include "mods/plugin_registry.h"
#include "runtime/cart/rom_identity.h"

namespace Quillon {

namespace fs = std::filesystem;

namespace {

// 64 MiB, or 67,108,864 bytes. A file of exactly that size is still hashed; one byte more is
// refused before its contents are read.
constexpr uint64_t kRomHashLimit = 64ull * 1024 * 1024;
constexpr int64_t kSearchRetryNs = 3'000'000'000;

// size and mtime decide whether sha256 still describes the file. The status text also depends on
// the digest that was expected and on the ROM catalog's generation, so both are kept with it and
// compared separately.
struct HashMemo {
  uint64_t size = 0;
  fs::file_time_type mtime{};
  std::string sha256;
  std::string status_sha256;
  std::string status;
  uint32_t catalog_generation = 0;
};

// An empty path records a miss, and only then does searched_at matter: it holds back the next
// search.
struct Located {
  std::string path;
  int64_t searched_at = 0;
};

std::map<std::string, HashMemo> &Memo() {
  static std::map<std::string, HashMemo> memo;
  return memo;
}

std::map<std::string, Located> &LocatedMap() {
  static std::map<std::string, Located> located;
  return located;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t (*s_now_ns)() = SteadyNs;

int64_t NowNs() { return s_now_ns(); }

bool IsSep(char c) { return c == '/' || c == '\\'; }

// A root-anchored path: "/x" here, "C:\x" or "\\server" as stored on Windows.
bool IsAbsoluteStored(const std::string &p) {
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return true;
  if (!p.empty() && p[0] == '/') return true;
  // Setting bit 0x20 lowers an ASCII letter, so 'C' (0x43) becomes 'c' (0x63) and one range test
  // covers both cases. The separator after the colon is required: "C:\mods" is absolute, "C:mods"
  // is not.
  const char c = p.empty() ? 0 : char(p[0] | 0x20);
  return p.size() >= 3 && c >= 'a' && c <= 'z' && p[1] == ':' && IsSep(p[2]);
}

void SetStatus(std::string *status, const char *text) {
  if (status) *status = text;
}

// The path stored for the resource, following a shared key across packages.
std::string StoredPath(Runtime &runtime, const Package &package, const Feature &feature, const Resource &resource) {
  if (resource.shared_key.empty()) {
    FeatureSelection &fs_entry = feature_entry(runtime, package, feature);
    auto it = fs_entry.resources.find(resource.id);
    return it == fs_entry.resources.end() ? std::string() : it->second;
  }
  // An entry here decides the matter even when its path is empty; the packages are searched only
  // when the key has no entry at all.
  auto shared = runtime.shared_resources.find(resource.shared_key);
  if (shared != runtime.shared_resources.end()) return shared->second;
  // Collect the ids first: selected_package does not change the catalog, but
  // looking selections up may add entries to them.
  std::vector<std::string> ids;
  for (const auto &entry : runtime.packages) ids.push_back(entry.first);
  for (const std::string &id : ids) {
    const Package *other = selected_package(runtime, id);
    if (!other) continue;
    for (const Resource &r : other->resources) {
      if (r.shared_key != resource.shared_key) continue;
      const Feature *owner = find_feature(*other, r.feature);
      if (!owner) continue;
      FeatureSelection &sel = feature_entry(runtime, *other, *owner);
      auto it = sel.resources.find(r.id);
      if (it != sel.resources.end() && !it->second.empty()) {
        // The first non-empty path found is stored under the key, so the next call for this key
        // ends at the lookup above instead of walking the packages again.
        runtime.shared_resources[resource.shared_key] = it->second;
        return it->second;
      }
    }
  }
  return std::string();
}

}  // namespace

void mod_queries_set_clock(int64_t (*now_ns)()) { s_now_ns = now_ns ? now_ns : SteadyNs; }

void mod_queries_reset() {
  Memo().clear();
  LocatedMap().clear();
}

// The pointer leads into runtime.packages, so it must not be kept across a scan, which clears that
// map. Without a usable choice the last key wins, and the order is textual: of "10.0" and "9.0" it
// picks "9.0".
const Package *selected_package(Runtime &runtime, const std::string &package_id) {
  auto installed = runtime.packages.find(package_id);
  if (installed == runtime.packages.end() || installed->second.empty()) return nullptr;
  auto sel = runtime.selections.find(package_id);
  if (sel != runtime.selections.end() && !sel->second.version.empty()) {
    auto v = installed->second.find(sel->second.version);
    if (v != installed->second.end()) return &v->second;
  }
  return &installed->second.rbegin()->second;
}

std::string option_value(Runtime &runtime, const Package &package, const Feature &feature, const Option &option) {
  FeatureSelection &sel = feature_entry(runtime, package, feature);
  auto it = sel.values.find(option.id);
  return it != sel.values.end() ? it->second : option.default_value;
}

// The cheap tests come first (empty path, kind, declared size) and the digest last, since it may
// need the whole file. An empty path passes only when the resource is not required, so a true
// result does not prove that there is a file to open.
bool validate_resource_file(const Resource &resource, const std::string &path, std::string *status) {
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) {
      SetStatus(status, "Not selected");
      return true;
    }
    SetStatus(status, folder ? "Required: select a folder" : "Required: select a file");
    return false;
  }
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || (folder ? !fs::is_directory(st) : !fs::is_regular_file(st))) {
    SetStatus(status, folder ? "Folder not found" : "File not found");
    return false;
  }
  if (!folder && resource.size != 0) {
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size != uint64_t(resource.size)) {
      SetStatus(status, "File size does not match");
      return false;
    }
  }
  if (!resource.normalized_sha256.empty()) {
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size > kRomHashLimit) {
      SetStatus(status, "ROM size is invalid");
      return false;
    }
    // Read before hashing on purpose: if the file is rewritten meanwhile, the memo holds the older
    // time, and the next check sees a difference and hashes again.
    const fs::file_time_type mtime = fs::last_write_time(path, ec);
    if (ec) {
      SetStatus(status, "Cannot read ROM");
      return false;
    }
    auto &memo = Memo();
    auto it = memo.find(path);
    if (it == memo.end() || it->second.size != size || it->second.mtime != mtime) {
      std::string digest;
      if (!sha256_file(path, &digest, nullptr)) {
        SetStatus(status, "Cannot read ROM");
        return false;
      }
      // A fresh entry replaces the old one whole, so its empty status also discards the text
      // written for the previous contents.
      HashMemo entry;
      entry.size = size;
      entry.mtime = mtime;
      entry.sha256 = digest;
      it = memo.insert_or_assign(path, std::move(entry)).first;
    }
    if (it->second.sha256 == resource.normalized_sha256) {
      SetStatus(status, "ROM verified");
      return true;
    }
    // Describing a mismatch means examining the file again, so it is done only for a caller that
    // wants the text; resource_path passes null and skips it. wrong_rom_status_uncached never
    // returns an empty string, so an empty status here means not yet written.
    if (status) {
      HashMemo &entry = it->second;
      const uint32_t generation = rom_catalog().generation;
      if (entry.status.empty() || entry.status_sha256 != resource.normalized_sha256 ||
          entry.catalog_generation != generation) {
        entry.status = wrong_rom_status_uncached(resource, path);
        entry.status_sha256 = resource.normalized_sha256;
        entry.catalog_generation = generation;
      }
      *status = entry.status;
    }
    return false;
  }
  SetStatus(status, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch");
  return true;
}

std::string wrong_rom_status_uncached(const Resource &resource, const std::string &path) {
  char message[256] = {};
  const RomCatalog &catalog = rom_catalog();
  const int32_t kind = snes_rom_identity_check_file(path.c_str(), catalog.entries, catalog.count,
                                                    resource.normalized_sha256.c_str(), nullptr, nullptr, nullptr,
                                                    message, sizeof message);
  // The identity check's own message is used only when it reports a non-zero kind and wrote some
  // text; otherwise the general sentence stands in.
  if (kind != 0 && message[0]) return message;
  return "Wrong ROM: select the original supported version";
}

std::string stored_resource_path(Runtime &runtime, const Package &package, const Feature &feature,
                                 const Resource &resource) {
  return StoredPath(runtime, package, feature, resource);
}

bool stored_path_is_absolute(const std::string &path) { return IsAbsoluteStored(path); }

std::string resource_path(Runtime &runtime, const Package &package, const Feature &feature,
                          const Resource &resource) {
  std::string result = StoredPath(runtime, package, feature, resource);
  // A music pack or translation table named relatively is the package's own, under its root.
  if (!result.empty() && (resource.identity == kMsu1PackIdentity || resource.identity == kTextTableIdentity) &&
      !IsAbsoluteStored(result) &&
      !package.root.empty())
    return (package.root / result).lexically_normal().string();
  if (!result.empty() && resource_is_directory(resource)) {
    if (IsAbsoluteStored(result)) return result;
    char root[kQuillonPathMax];
    if (!quillon_game_root_dir(root, sizeof root) || !root[0]) return result;
    return (fs::path(root) / result).lexically_normal().string();
  }
  if (!result.empty()) {
    char resolved[kQuillonPathMax] = {};
    if (quillon_resolve_stored_path(result.c_str(), resolved, sizeof resolved) || resolved[0]) result = resolved;
    // With no expected digest the path is returned unchecked. With one, a missing or different
    // file falls through to the search.
    if (resource.normalized_sha256.empty() || validate_resource_file(resource, result, nullptr)) return result;
  }
  // From here on, result is the fallback: a stored path that failed its check is still returned
  // when the search finds nothing, so the caller can report on that path.
  if (resource.normalized_sha256.size() != 64) return result;
  auto &located = LocatedMap();
  auto it = located.find(resource.normalized_sha256);
  const int64_t now = NowNs();
  if (it != located.end()) {
    // A remembered hit is checked again, as the file may have changed or gone since. If it fails,
    // the search below runs at once, because the waiting time applies to misses only.
    if (!it->second.path.empty() && validate_resource_file(resource, it->second.path, nullptr))
      return it->second.path;
    // After a miss at 10 s, a call at 12 s returns here (2 s is under 3 s), while one at 13 s
    // searches again.
    if (it->second.path.empty() && now - it->second.searched_at < kSearchRetryNs) return result;
  }
  char found[kQuillonPathMax] = {};
  const bool hit = quillon_rom_locate_sha256_hex(resource.normalized_sha256.c_str(), found, sizeof found);
  located[resource.normalized_sha256] = Located{hit ? std::string(found) : std::string(), now};
  return hit ? std::string(found) : result;
}

}  // namespace Quillon
