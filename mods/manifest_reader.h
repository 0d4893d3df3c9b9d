// Reads one manifest.toml into a Package and validates the whole package in
// the same call, so a Package that comes out of it satisfies every rule of
// the records. The format is a fixed TOML subset: comments, key = value lines
// (quoted strings, bare integers, bare booleans) and [[array-of-table]]
// headers; nothing else of TOML is understood.
#pragma once
#include <filesystem>
#include <string>

#include "mods/mod_records.h"

namespace Quillon {

// Fills a default-constructed package from the manifest at `path` (the caller
// sets `builtin` and `root`). On false the reason is in *error when given and
// the package holds what was read so far.
bool read_manifest(const std::filesystem::path &path, Package *package, std::string *error);

}  // namespace Quillon
