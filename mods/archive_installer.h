// Installing a ".snesmod" archive: the whole archive is read and checked
// (the ZIP subset of zip_reader.h), its manifest is read from memory, the
// files are unpacked into a fresh ".staging-<ticks>" folder in the mods
// directory and the folder is renamed into "packages/<id>/<version>". Until
// that rename the installed catalog is untouched, and every failure removes
// the staging folder; the mods folder is held shared meanwhile (see
// mods_folder_lock.h). What was put in place is checked against the archive
// before the install is called done. Replacing an installed copy keeps it
// until the new one is in place and whole. The caller rescans the catalog
// afterwards.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace Quillon {

struct Runtime;

struct ArchiveInstallOptions {
  // Replace an installed copy of the same id and version (packages received
  // from a match host) instead of refusing it (the launcher's install).
  bool replace = false;
  // When set, the package must carry this id and version.
  std::string expected_id;
  std::string expected_version;
  // Tests: called with the staging folder once every file is unpacked, before
  // it is put in place (what another copy of the program may do meanwhile).
  std::function<void(const std::filesystem::path &staging)> after_unpack;
};

// Installs the archive into runtime.mods_dir; the installed id and version go
// to *id and *version. False with one message in *error.
bool install_archive(Runtime &runtime, const std::filesystem::path &archive, const ArchiveInstallOptions &options,
                     std::string *id, std::string *version, std::string *error);
inline bool install_archive(Runtime &runtime, const std::filesystem::path &archive, std::string *id,
                            std::string *version, std::string *error, bool replace) {
  ArchiveInstallOptions options;
  options.replace = replace;
  return install_archive(runtime, archive, options, id, version, error);
}

}  // namespace Quillon
