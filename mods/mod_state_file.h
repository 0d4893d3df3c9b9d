// state.toml in the mods directory: the player's saved selection (versions,
// feature switches, option values, picked resource files, shared resource
// files). Written in one fixed layout through the shared file replacer (a
// temporary file of its own, synced, renamed over the old file); read
// leniently, including the older layout whose resource blocks carry no
// feature id.
#pragma once
#include <istream>
#include <string>
#include <string_view>

namespace Quillon {

struct Runtime;

// A double-quoted TOML string with \t \n \r \" \\ escaped; parse_string reverses it.
std::string quote_toml(std::string_view text);
// Writes the saved selection; false with the reason in runtime.last_error.
bool save_state(Runtime &runtime);
// Applies a state file to runtime.selections and runtime.shared_resources
// (both expected empty). Malformed lines are skipped silently.
void read_state(Runtime &runtime, std::istream &in);

}  // namespace Quillon
