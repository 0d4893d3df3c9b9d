/*
 * Keeps the one process-wide mod state and takes it from start-up to play. Initialization clears
 * leftovers, scans the packages folder and then reads the stored selections against that catalog.
 * A commit validates and saves the selections, then puts the chosen music pack, translation and
 * variants into effect; activation runs the plug-ins which that commit resolved. Commit and
 * activation do nothing until initialization has succeeded. A temporary session works on the live
 * selections while a snapshot keeps the ones to return to.
 */
#include "mods/mod_runtime.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "mods/file_read.h"
#include "mods/manifest_reader.h"
#include "mods/coverage_link.h"
#include "overlays/variant_registry.h"
#include "mods/manifest_values.h"
#include "mods/mod_queries.h"
#include "mods/mod_state_file.h"
#include "mods/mods_folder_lock.h"
#include "mods/plugin_registry.h"
#include "mods/translation/translation_engine.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/cart.h"

namespace Quillon {

namespace fs = std::filesystem;

namespace {

// Hands the caller the message already in last_error, so a failing step must set last_error before
// it returns through here.
bool Fail(Runtime &runtime, std::string *error) {
  if (error) *error = runtime.last_error;
  return false;
}

// The target is copied from the running game, so runtime.game_id and runtime.rom_sha256 must be
// set before the scan that calls this. root stays empty, as there is no install folder.
Package BuiltinPackage(const Runtime &runtime) {
  Package p;
  p.builtin = true;
  p.format_version = 1;
  p.id = kBuiltinPackageId;
  p.version = kBuiltinPackageVersion;
  p.name = "Developer diagnostics";
  p.author = "quillon";
  p.description = "Local diagnostics shared by every SNES game.";
  p.targets.push_back(Target{runtime.game_id, runtime.rom_sha256});
  Feature f;
  f.id = "capture";
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during "
      "play and on exit.";
  p.features.push_back(std::move(f));
  return p;
}

void Skip(Runtime &runtime, const fs::path &manifest, std::string message) {
  // Only the printed text is shortened; the record below keeps the full message. It is moved there
  // last because the print still reads it.
  std::fprintf(stderr, "mods: skipped package %s: %s\n", printable_excerpt(manifest.string(), 512).c_str(),
               printable_excerpt(message, 512).c_str());
  runtime.skipped.push_back(SkippedPackage{manifest, std::move(message)});
}

// One version folder: read, check and store its package, or skip it.
void ScanVersion(Runtime &runtime, const fs::path &outer, const fs::path &inner) {
  const fs::path manifest = inner / "manifest.toml";
  std::error_code ec;
  if (!fs::is_regular_file(manifest, ec)) return;
  Package p;
  std::string message;
  if (!read_manifest(manifest, &p, &message)) return Skip(runtime, manifest, message);
  // The folder names must repeat the manifest: id "demo" with version "1.2" is accepted only from
  // packages/demo/1.2. This keeps the catalog's keys and the places on disk in step.
  if (outer.filename().string() != p.id || inner.filename().string() != p.version)
    return Skip(runtime, manifest, "package directory does not match manifest: " + manifest.string());
  if (p.id == kBuiltinPackageId)
    return Skip(runtime, manifest,
                "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
  p.root = inner;
  // Copied out first, so that the map key does not refer to a string inside the record being
  // moved.
  std::string version = p.version;
  runtime.packages[p.id].insert_or_assign(std::move(version), std::move(p));
}

// True when `path` lies inside `root` once both are made canonical.
bool InsideFolder(const fs::path &path, const fs::path &root) {
  if (root.empty() || path.empty()) return false;
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return false;
  // For root /m/p, the path /m/p/a gives "a" and is inside, while /m/q gives "../q" and is
  // outside. The root itself gives "." and counts as inside. Comparing whole components keeps
  // /m/pack from passing as part of /m/p.
  const fs::path rel = p.lexically_relative(r);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Runtime &state() {
  static Runtime runtime;
  return runtime;
}

// A fresh Runtime is not enough: the plug-in registry, the coverage link and the variant registry
// keep their state elsewhere and are reset one by one.
void mod_runtime_reset_for_tests() {
  state() = Runtime{};
  plugin_registry_reset();
  coverage_link_reset();
  set_variant_publisher(nullptr);
  snes_variant_reset_for_tests();
}

namespace {

void remove_leftover(const fs::path &path, const std::string &name) {
  std::error_code gone;
  fs::remove_all(path, gone);
  std::fprintf(stderr, "mods: removed %s, left by an install or a save that did not finish\n",
               printable_excerpt(name, 80).c_str());
}

// A ".replaced-N" folder is an installed copy that a replace moved aside and
// did not get to remove or put back: when no whole copy of that package took
// its place, it goes back; otherwise it is the leftover.
void settle_replaced(const fs::path &mods_dir, const fs::path &aside, const std::string &name) {
  Package p;
  std::string why;
  // The id and version become parts of a path whose folder may be deleted below, so both must be
  // valid before they are joined to it.
  if (!read_manifest(aside / "manifest.toml", &p, &why) || !valid_id(p.id) || !valid_version(p.version)) {
    std::fprintf(stderr, "mods: %s is no package (%s); left as it is\n", printable_excerpt(name, 80).c_str(),
                 printable_excerpt(why, 200).c_str());
    return;
  }
  const fs::path dest = mods_dir / "packages" / p.id / p.version;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(dest / "manifest.toml", ec))) return remove_leftover(aside, name);
  // The destination is cleared first because a directory cannot be renamed onto one that still has
  // contents.
  if (fs::exists(fs::symlink_status(dest, ec))) fs::remove_all(dest, ec);  // no package: a cut-short copy
  // The package's own folder may be gone as well, and the rename would fail without a parent to
  // move into.
  fs::create_directories(dest.parent_path(), ec);
  fs::rename(aside, dest, ec);
  std::fprintf(stderr, "mods: %s %s %s, which a replace moved aside and did not put back\n",
               ec ? "could not restore" : "restored", p.id.c_str(), p.version.c_str());
}

}  // namespace

void remove_mod_leftovers(const fs::path &mods_dir) {
  // The staging and replaced folders are touched only while no install of
  // any copy of the program holds the folder.
  ModsFolderLock lock;
  // Failing to get the lock does not end the clean-up; it only leaves the staging and replaced
  // folders alone. Temporary state files are judged by their process id instead.
  const bool alone = lock.try_exclusive(mods_dir);
  std::error_code ec;
  for (fs::directory_iterator it(mods_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The entry itself is examined, not what a link points to, so a link with one of these names
    // is neither a directory nor a regular file here and is left alone.
    const fs::file_status st = fs::symlink_status(it->path(), ec);
    if (ec) break;
    if (name.rfind(".staging-", 0) == 0) {
      if (alone && fs::is_directory(st)) remove_leftover(it->path(), name);
    } else if (name.rfind(".replaced-", 0) == 0) {
      if (alone && fs::is_directory(st)) settle_replaced(mods_dir, it->path(), name);
    } else if (name.rfind("state.toml.tmp", 0) == 0 && fs::is_regular_file(st)) {
      // A temporary file of a process still running is its write in progress.
      const long pid = std::strtol(name.c_str() + 14, nullptr, 10);
      // The prefix "state.toml.tmp" is 14 characters long, so "state.toml.tmp4321" yields 4321.
      // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it does not;
      // another error, such as lacking permission to signal it, leaves the file in place. A name
      // without a usable number counts as a leftover.
      if (pid <= 0 || pid == long(::getpid()) || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        remove_leftover(it->path(), name);
    }
  }
}

namespace {

// Option values in state.toml are outside input (edited by hand, left by
// another version): one that does not suit its option is dropped, so the
// manifest's default applies, and the player is told.
void check_stored_values(Runtime &rt) {
  // selected_package only looks entries up and adds none, so calling it does not disturb this walk
  // over the selections.
  for (auto &[package_id, sel] : rt.selections) {
    const Package *p = selected_package(rt, package_id);
    if (!p) continue;
    for (auto &[feature_id, f] : sel.features) {
      for (auto it = f.values.begin(); it != f.values.end();) {
        const Option *o = find_option(*p, feature_id, it->first);
        std::string why;
        // A value whose option the package version in use does not declare is kept, as there is
        // nothing to check it against. Packages that are not installed keep their values for the
        // same reason.
        if (!o || validate_option_value(*o, it->second, &why)) {
          ++it;
          continue;
        }
        // Said once, with the notices of the commit that follows (on the
        // terminal and in the window).
        const std::string text =
            printable_excerpt(p->name + ": " + why + "; the default (" + o->default_value + ") is used", 200);
        rt.load_notices.push_back(text);
        // erase returns the next element, which is why the loop header does not advance the
        // iterator itself.
        it = f.values.erase(it);
      }
    }
  }
}

}  // namespace

bool mod_runtime_initialize(const fs::path &mods_dir, const std::string &game_id, const std::string &rom_sha256,
                            std::string *error) {
  Runtime &rt = state();
  // Whatever an earlier initialization left is dropped before the arguments are checked, so a
  // failed call does not leave the previous game's mods in force.
  rt = Runtime{};
  rt.mods_dir = mods_dir;
  rt.game_id = game_id;
  rt.rom_sha256 = rom_sha256;
  if (game_id.empty() || !valid_sha256(rom_sha256)) {
    if (error) *error = "invalid SNES mod target identity";
    return false;
  }
  // Runs before the scan so that a package put back from a ".replaced-" folder is already in the
  // catalog this time.
  remove_mod_leftovers(mods_dir);
  if (!scan(rt, &rt.last_error)) return Fail(rt, error);
  rt.selections.clear();
  rt.shared_resources.clear();
  const fs::path state_file = mods_dir / "state.toml";
  std::error_code ec;
  // No state file is a normal start with nothing selected. The link itself is tested, so a
  // dangling link counts as present and goes on to the read instead of passing for a missing file.
  if (fs::exists(fs::symlink_status(state_file, ec))) {
    // Read only as a regular file: a FIFO or a device of that name must not
    // hold start-up.
    std::vector<uint8_t> bytes;
    if (read_regular_file(state_file, kStateFileLimit, &bytes) != FileReadResult::kOk) {
      rt.last_error = "cannot read mod state";
      return Fail(rt, error);
    }
    std::istringstream in{std::string(bytes.begin(), bytes.end())};
    read_state(rt, in);
    // Needs both the scanned catalog and the selections just read: the chosen version decides
    // which option declarations apply.
    check_stored_values(rt);
  }
  refresh_validation(rt);
  publish_variants(rt);
  rt.initialized = true;
  rt.last_error.clear();
  return true;
}

// Rebuilds the catalog from disk, which invalidates Package pointers obtained earlier. A bad
// package ends up in runtime.skipped and the scan goes on; only failing to create or list the
// packages folder itself makes it return false.
bool scan(Runtime &runtime, std::string *error) {
  runtime.packages.clear();
  runtime.skipped.clear();
  const fs::path packages = runtime.mods_dir / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  fs::directory_iterator end;
  for (fs::directory_iterator it(packages, ec); !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    const fs::path outer = it->path();
    std::error_code inner_ec;
    for (fs::directory_iterator v(outer, inner_ec); !inner_ec && v != end; v.increment(inner_ec)) {
      std::error_code version_ec;
      if (v->is_directory(version_ec)) ScanVersion(runtime, outer, v->path());
    }
    // A package folder that cannot be listed is one broken package, not a broken catalog.
    if (inner_ec) Skip(runtime, outer, "cannot scan mods directory: " + inner_ec.message());
  }
  if (ec) {
    if (error) *error = "cannot scan mods directory: " + ec.message();
    return false;
  }
  // Added after the walk, so the built-in package is in the catalog even when the folder is empty.
  // ScanVersion has already turned away folders claiming its id.
  runtime.packages[kBuiltinPackageId].insert_or_assign(kBuiltinPackageVersion, BuiltinPackage(runtime));
  return true;
}

// Loads the first table that works, going through the packages in catalog order, then their
// features and resources in manifest order. A table that is outside its package or fails to load
// adds a notice and the search goes on.
void select_translation(Runtime &rt) {
  // The ids are copied because the calls in the loop may add entries to the runtime while it runs.
  std::vector<std::string> ids;
  for (const auto &entry : rt.packages) ids.push_back(entry.first);
  for (const std::string &id : ids) {
    const Package *p = selected_package(rt, id);
    if (!p) continue;
    for (const Feature &f : p->features) {
      if (!feature_state(rt, *p, f)) continue;
      for (const Resource &r : p->resources) {
        if (r.feature != f.id || r.identity != kTextTableIdentity) continue;
        const std::string path = resource_path(rt, *p, f, r);
        if (path.empty()) continue;
        // The stored path is tested, not the resolved one, because resource_path has already
        // joined a relative path to the package root. A path stored as "../other/table" therefore
        // still has to pass InsideFolder.
        if (!stored_path_is_absolute(stored_resource_path(rt, *p, f, r)) && !InsideFolder(path, p->root)) {
          add_notice(rt, "Translation not used: " + p->name);
          continue;
        }
        // The previous translation is undone before the new table is loaded, so the two never
        // overlap.
        xlate::restore_and_drop();
        std::string language;
        if (const Option *o = find_option(*p, f.id, "language")) language = option_value(rt, *p, f, *o);
        if (!snes_text_xlate_init_c(path.c_str(), language.c_str())) {
          std::fprintf(stderr, "mods: translation of %s not used: %s\n", p->id.c_str(),
                       printable_excerpt(snes_text_xlate_last_error_c(), 512).c_str());
          add_notice(rt, "Translation not used: " + p->name);
          continue;
        }
        // Without a language option the table's own default is the language.
        if (language.empty()) snes_text_xlate_set_language_c(xlate::state().default_language.c_str());
        std::fprintf(stderr, "mods: translation %s from %s\n", xlate::state().language.c_str(), p->id.c_str());
        return;
      }
    }
  }
  // Reached when no table was loaded: a translation from an earlier commit must not stay in force.
  xlate::restore_and_drop();
}

bool mod_runtime_commit(const std::string &rom_path, std::string *error) {
  Runtime &rt = state();
  // Without a working mod state there is nothing to apply, so this reports success and touches
  // neither the state file nor the environment.
  if (!rt.initialized) return true;
  // An empty path skips the ROM comparison. Otherwise the digest must equal the one given at
  // initialization, since the catalog was set up for that ROM.
  if (!rom_path.empty()) {
    std::string digest;
    if (!sha256_file(rom_path, &digest, &rt.last_error)) return Fail(rt, error);
    if (digest != rt.rom_sha256) {
      rt.last_error = "The selected ROM does not match this mod catalog target.";
      return Fail(rt, error);
    }
  }
  rt.validation = validate(rt);
  if (!rt.validation.ok) {
    rt.last_error = "Resolve the highlighted mod conflicts before Play.";
    return Fail(rt, error);
  }
  if (!save_state(rt)) return Fail(rt, error);
  // Set only after validation and saving have both succeeded, so activation does not pick up
  // plug-ins from a selection that was refused.
  rt.committed = rt.validation;

  rt.notices.clear();
  // Notices from loading are moved in after the clear, which would otherwise wipe them, and ahead
  // of this commit's own, so they come first under the limit in add_notice.
  for (std::string &text : rt.load_notices) add_notice(rt, std::move(text));
  rt.load_notices.clear();
  std::string msu1;
  std::vector<std::string> ids;
  for (const auto &entry : rt.packages) ids.push_back(entry.first);
  for (const std::string &id : ids) {
    const Package *p = selected_package(rt, id);
    if (!p) continue;
    selection_entry(rt, *p);  // an unchosen version becomes the one in use
    for (const Feature &f : p->features) {
      // Writes the default into an unchosen feature and, for the built-in
      // package, hands the state to the coverage capture.
      if (!feature_state(rt, *p, f)) continue;
      for (const Resource &r : p->resources) {
        if (r.feature != f.id || r.identity != kMsu1PackIdentity) continue;
        const std::string path = resource_path(rt, *p, f, r);
        std::string status;
        if (!validate_resource_file(r, path, &status)) {
          rt.last_error = status;
          return Fail(rt, error);
        }
        // The first pack found wins. This test follows the validation, so a faulty pack of a later
        // enabled feature still fails the commit. An empty path here belongs to an optional pack
        // that was not chosen.
        if (!msu1.empty() || path.empty()) continue;
        // A pack the player picked (an absolute path) is theirs to choose;
        // one the package names relatively must stay inside the package.
        if (!stored_path_is_absolute(stored_resource_path(rt, *p, f, r)) && !InsideFolder(path, p->root)) {
          add_notice(rt, "Music pack not used: " + p->name);
          std::fprintf(stderr, "mods: MSU-1 pack %s is outside the folder of package %s; not used\n",
                       printable_excerpt(path, 512).c_str(), p->id.c_str());
          continue;
        }
        msu1 = path;
      }
    }
  }
  // The variable is removed when no pack is chosen; otherwise the pack of an earlier commit would
  // go on playing.
  if (!msu1.empty()) {
    if (setenv("QUILLON_MSU1", msu1.c_str(), 1) != 0) {
      rt.last_error = "cannot set MSU-1 resource environment";
      return Fail(rt, error);
    }
  } else if (unsetenv("QUILLON_MSU1") != 0) {
    rt.last_error = "cannot clear MSU-1 resource environment";
    return Fail(rt, error);
  }
  env_switch_reset();  // cached readers see the new value
  select_translation(rt);
  publish_variants(rt);
  rt.last_error.clear();
  return true;
}

void mod_runtime_activate_plugins() {
  Runtime &rt = state();
  if (!rt.initialized) return;
  // Emptied before the reset and activation functions run: what those register is kept, and what
  // an earlier activation registered does not pile up.
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  synthetic_sram_size() = 0;
  // Index walk: a reset callback may register more reset callbacks.
  auto &resets = reset_callbacks();
  for (size_t i = 0; i < resets.size(); i++)
    if (resets[i]) resets[i]();
  // A copy: an activation function may reach the runtime.
  const std::vector<ResolvedPlugin> plugins = rt.committed.plugins;
  for (const ResolvedPlugin &p : plugins)
    if (p.activate) p.activate();
}

bool mod_runtime_begin_temporary() {
  Runtime &rt = state();
  if (!rt.initialized) return false;
  // A second call keeps the first snapshot. Taking a new one would save the temporary selections
  // as if they were the player's own.
  if (rt.temporary_active) return true;
  rt.saved_selections = rt.selections;
  rt.temporary_active = true;
  return true;
}

void mod_runtime_end_temporary() {
  Runtime &rt = state();
  if (!rt.temporary_active) return;
  // Worked out while temporary_active and saved_selections still hold, because selection_to_save
  // reads both along with the live selections.
  Selections restored = selection_to_save(rt);
  rt.selections = std::move(restored);
  rt.saved_selections.clear();
  rt.temporary_active = false;
  // The last commit belonged to the temporary session, so its plug-ins are dropped; another commit
  // is needed before activation runs any.
  rt.committed = Validation{};
  rt.cosmetic_allow.clear();
  refresh_validation(rt);
}

// Resource paths picked during a temporary session are kept, and everything else comes from the
// snapshot. If the session sets an option to "true" and picks a ROM file, the file is saved and
// the option keeps its earlier value. Each feature's resource map is replaced whole, so a path
// removed during the session is removed from the result too.
Selections selection_to_save(const Runtime &runtime) {
  if (!runtime.temporary_active) return runtime.selections;
  Selections saved = runtime.saved_selections;
  for (const auto &[package_id, sel] : runtime.selections)
    for (const auto &[feature_id, f] : sel.features) saved[package_id].features[feature_id].resources = f.resources;
  return saved;
}

void add_notice(Runtime &runtime, std::string text) {
  // Once kMaxNotices is reached, further texts are dropped silently, so the earliest ones are
  // those shown.
  if (runtime.notices.size() < kMaxNotices) runtime.notices.push_back(std::move(text));
}

void mod_boundary_exception(const char *name, const char *message) {
  if (!name) name = "(unknown)";
  if (!message) message = "unknown exception";
  std::fprintf(stderr, "mods: %s failed: %s\n", name, message);
  // Building the string may itself throw when memory is short, so the line is printed first and a
  // second exception is swallowed here.
  try {
    state().last_error = std::string("Mods are unavailable: ") + message;
  } catch (...) {
    // Out of memory while reporting: the printed line has to do.
  }
}

bool read_file(const fs::path &path, std::vector<uint8_t> *bytes, std::string *error, uint64_t limit) {
  switch (read_regular_file(path, limit, bytes)) {
    case FileReadResult::kOk:
      return true;
    case FileReadResult::kCannotOpen:
      if (error) *error = "cannot open " + path.string();
      return false;
    case FileReadResult::kTooLarge:
      if (error) *error = "archive is too large";
      return false;
    case FileReadResult::kCannotRead:
      break;
  }
  if (error) *error = "cannot read " + path.string();
  return false;
}

bool sha256_file(const fs::path &path, std::string *hex, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes, error)) return false;
  // The digest leaves out a copier header, so the same ROM dumped with and without one gives the
  // same text. With a header of 512 bytes, a file of 1,049,088 bytes has its last 1,048,576
  // hashed.
  const size_t skip = cart_copier_header_size(bytes.data(), bytes.size());
  uint8_t digest[32];
  sha256_compute(bytes.data() + skip, bytes.size() - skip, digest);
  // 32 digest bytes make 64 hex digits, plus one place for the terminating zero.
  char text[65];
  hash_to_hex(digest, sizeof digest, text);
  *hex = text;
  return true;
}

}  // namespace Quillon
