// The mod runtime's text files from the player's disk: the same bytes as a
// package's manifest.toml (read and validated) and as the mods folder's
// state.toml (the saved selection, read leniently). Either is refused or read
// without a fault.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "mods/manifest_reader.h"
#include "mods/mod_records.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace Quillon;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (size <= kManifestSizeLimit) {
    Package package;
    std::string error;
    read_manifest_text(text, &package, &error);
  }
  Runtime runtime;
  std::istringstream in{std::string(text)};
  read_state(runtime, in);
  return 0;
}
