// Questions asked of the installed packages and the selection: the package
// version in use, the current value of an option, the file a resource stands
// for and whether that file is the right one. ROM checks are memoised by path
// (size and last-write time) and ROM searches by digest (a miss is retried
// after 3 seconds). Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_records.h"

namespace Quillon {

struct Runtime;

// The clock of the ROM search's 3-second memory (steady nanoseconds); null
// restores the steady clock. For tests.
void mod_queries_set_clock(int64_t (*now_ns)());
// Forgets every file hash and ROM search result. For tests.
void mod_queries_reset();

// The chosen version when it is installed, else the greatest installed
// version text in byte order; null when the id has none.
const Package *selected_package(Runtime &runtime, const std::string &package_id);
// The stored value of the option (even when empty), else its default.
std::string option_value(Runtime &runtime, const Package &package, const Feature &feature, const Option &option);
// True when the file at path satisfies the resource; the player's status text
// goes to *status when given.
bool validate_resource_file(const Resource &resource, const std::string &path, std::string *status);
// Why the file is not the resource's expected ROM, for the player.
std::string wrong_rom_status_uncached(const Resource &resource, const std::string &path);
// The path the selection holds for the resource (its own or the shared one), unresolved.
std::string stored_resource_path(Runtime &runtime, const Package &package, const Feature &feature,
                                 const Resource &resource);
// A path anchored at a root ("/x", or "C:\x" and "\\server" as stored on Windows).
bool stored_path_is_absolute(const std::string &path);
// The path to use for the resource (possibly empty): the stored or shared
// path, resolved like stored paths (an MSU-1 pack's relative path from the
// package's root), else a ROM found by its digest.
std::string resource_path(Runtime &runtime, const Package &package, const Feature &feature,
                          const Resource &resource);

}  // namespace Quillon
