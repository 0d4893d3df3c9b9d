#include "mods/archive_installer.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mods/file_read.h"
#include "mods/manifest_reader.h"
#include "mods/manifest_values.h"
#include "mods/mod_records.h"
#include "mods/mod_runtime.h"
#include "mods/mods_folder_lock.h"
#include "mods/zip_reader.h"

namespace Quillon {

namespace fs = std::filesystem;

namespace {

bool Fail(std::string *error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// A new, empty folder named prefix + ticks in dir; made exclusively, so two
// installs never share one.
bool MakeUniqueFolder(const fs::path &dir, const std::string &prefix, fs::path *made, std::error_code *ec) {
  for (int attempt = 0; attempt < 100; attempt++) {
    const fs::path candidate = dir / (prefix + std::to_string(Ticks() + attempt));
    if (fs::create_directory(candidate, *ec)) {
      *made = candidate;
      return true;
    }
    if (*ec) return false;
  }
  *ec = std::make_error_code(std::errc::file_exists);
  return false;
}

// Writes a new file; never follows a link at the destination.
bool WriteNewFile(const fs::path &path, const std::vector<uint8_t> &data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t *p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  return ::close(fd) == 0 && ok;
}

// Removes the staging folder whatever happens after it was made.
struct StagingGuard {
  fs::path path;
  ~StagingGuard() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool Unpack(std::span<const uint8_t> archive, const std::vector<ZipEntry> &entries, const fs::path &staging,
            std::string *error) {
  std::vector<uint8_t> data;
  for (const ZipEntry &e : entries) {
    const fs::path dest = staging / e.normalized;
    std::error_code ec;
    if (e.is_directory) {
      fs::create_directories(dest, ec);
      if (ec) return Fail(error, "cannot create archive directory: " + ec.message());
      continue;
    }
    if (!zip_read_entry(archive, e, &data, error)) return false;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Fail(error, "cannot create archive parent directory: " + ec.message());
    if (!WriteNewFile(dest, data)) return Fail(error, "cannot extract archive entry: " + printable_excerpt(e.name, 512));
  }
  return true;
}

// What an install put in place, checked before it is called installed: every
// file of the archive (the last entry of a name wins) is a regular file of its
// size, and every folder is a folder. The text names what is missing.
bool CheckInstalled(const fs::path &root, const std::vector<ZipEntry> &entries, std::string *problem) {
  std::map<std::string, const ZipEntry *> last;
  for (const ZipEntry &e : entries) last[e.normalized] = &e;
  size_t missing = 0, files = 0;
  bool manifest_missing = false;
  for (const auto &[path, e] : last) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(root / path, ec);
    bool ok;
    if (e->is_directory) {
      ok = fs::is_directory(st);
    } else {
      ++files;
      ok = fs::is_regular_file(st) && fs::file_size(root / path, ec) == e->size && !ec;
    }
    if (ok) continue;
    ++missing;
    if (path == "manifest.toml") manifest_missing = true;
  }
  if (missing == 0) return true;
  *problem = std::to_string(missing) + " of " + std::to_string(files) + " files are missing or cut short" +
             (manifest_missing ? ", manifest.toml among them" : "");
  return false;
}

// True when dest, once its links are resolved, is a folder two levels below packages.
bool InsidePackages(const fs::path &packages, const fs::path &dest) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::absolute(packages, ec), ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(dest, ec), ec);
  if (ec) return false;
  const fs::path rel = resolved.lexically_relative(root);
  int depth = 0;
  for (const fs::path &part : rel) {
    if (part == ".." || part == "." || part.empty()) return false;
    depth++;
  }
  return depth == 2;
}

}  // namespace

bool install_archive(Runtime &runtime, const fs::path &archive_path, const ArchiveInstallOptions &options,
                     std::string *id_out, std::string *version_out, std::string *error) {
  if (archive_path.extension() != ".snesmod") return Fail(error, "SNES mod archives must use the .snesmod extension");
  std::vector<uint8_t> archive;
  if (!read_file(archive_path, &archive, error, kArchiveFileLimit)) return false;

  std::vector<ZipEntry> entries;
  if (!zip_read_directory(archive, &entries, error)) return false;
  const ZipEntry *manifest_entry = nullptr;
  for (const ZipEntry &e : entries)
    if (!e.is_directory && e.normalized == "manifest.toml") manifest_entry = &e;
  if (!manifest_entry) return Fail(error, "archive has no root manifest.toml");

  // The manifest is read from the archive itself, so a package that would be
  // refused leaves nothing on disk at all.
  std::vector<uint8_t> manifest_bytes;
  if (manifest_entry->size > kManifestSizeLimit) return Fail(error, "manifest is larger than 1 MiB");
  if (!zip_read_entry(archive, *manifest_entry, &manifest_bytes, error)) return false;
  Package package;
  if (!read_manifest_text(std::string_view(reinterpret_cast<const char *>(manifest_bytes.data()),
                                           manifest_bytes.size()),
                          &package, error))
    return false;
  if (package.id == kBuiltinPackageId)
    return Fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
  if (!valid_id(package.id) || !valid_version(package.version))
    return Fail(error, "manifest is missing required package fields");
  if ((!options.expected_id.empty() && package.id != options.expected_id) ||
      (!options.expected_version.empty() && package.version != options.expected_version))
    return Fail(error, "the archive holds " + package.id + " " + package.version + ", not the " +
                           options.expected_id + " " + options.expected_version + " that was asked for");

  const fs::path packages = runtime.mods_dir / "packages";
  const fs::path dest = packages / package.id / package.version;
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(dest, ec));
  // A folder without its manifest is no package (the scan skips it): what an
  // install cut short left, which a new install replaces.
  const bool broken = exists && !fs::is_regular_file(fs::symlink_status(dest / "manifest.toml", ec));
  if (exists && !broken && !options.replace)
    return Fail(error, package.id + " " + package.version + " is already installed");

  fs::create_directories(runtime.mods_dir, ec);
  // Held until the package is in place, so that no other copy of the program
  // sweeps the staging folder away as a leftover.
  ModsFolderLock lock;
  if (!lock.share(runtime.mods_dir))
    std::fprintf(stderr, "mods: the mods folder cannot be locked; installing without the lock\n");
  StagingGuard staging;
  if (!MakeUniqueFolder(runtime.mods_dir, ".staging-", &staging.path, &ec))
    return Fail(error, "cannot create staging directory: " + ec.message());
  if (!Unpack(archive, entries, staging.path, error)) return false;
  if (options.after_unpack) options.after_unpack(staging.path);

  fs::create_directories(dest.parent_path(), ec);
  if (ec) return Fail(error, "cannot publish installed package: " + ec.message());
  if (!InsidePackages(packages, dest))
    return Fail(error, "cannot publish installed package: its folder would lie outside mods/packages");
  // The old copy moves aside and comes back if the new one cannot take its place.
  fs::path aside;
  if (exists) {
    if (!MakeUniqueFolder(runtime.mods_dir, ".replaced-", &aside, &ec))
      return Fail(error, "cannot replace the installed package: " + ec.message());
    fs::remove(aside, ec);
    fs::rename(dest, aside, ec);
    if (ec) return Fail(error, "cannot replace the installed package: " + ec.message());
  }
  const auto put_back = [&] {
    if (aside.empty()) return;
    std::error_code back;
    fs::rename(aside, dest, back);
  };
  fs::rename(staging.path, dest, ec);
  if (ec) {
    put_back();
    return Fail(error, "cannot publish installed package: " + ec.message());
  }
  staging.path.clear();
  std::string problem;
  if (!CheckInstalled(dest, entries, &problem)) {
    std::error_code gone;
    fs::remove_all(dest, gone);
    put_back();
    fs::remove(dest.parent_path(), gone);  // the id's folder goes when it held only this (not empty: it stays)
    return Fail(error, "the package was not installed whole (" + problem + "); nothing was installed");
  }
  if (!aside.empty()) fs::remove_all(aside, ec);  // a leftover only costs space
  if (id_out) *id_out = package.id;
  if (version_out) *version_out = package.version;
  return true;
}

}  // namespace Quillon
