// Reads one manifest.toml into a Package and validates the whole package in
// the same call, so a Package that comes out of it satisfies every rule of
// the records. The format is a fixed TOML subset: comments, key = value lines
// (quoted strings, bare integers, bare booleans) and [[array-of-table]]
// headers; nothing else of TOML is understood.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mods/mod_records.h"

namespace Quillon {

// Fills a default-constructed package from the manifest at `path` (the caller
// sets `builtin` and `root`). On false the reason is in *error when given and
// the package holds what was read so far.
// A manifest larger than kManifestSizeLimit is refused unread, and so is one
// that is not a regular file. Keys and section names quoted in a message are
// cut and their control bytes escaped.
bool read_manifest(const std::filesystem::path &path, Package *package, std::string *error);
// The same over manifest text already in memory (an archive's).
bool read_manifest_text(std::string_view text, Package *package, std::string *error);

constexpr uint64_t kManifestSizeLimit = 1024 * 1024;

}  // namespace Quillon
