// A .snesmod archive as the installer reads it, without the disk: the central
// directory with its rules, every file entry unpacked (stored or inflated,
// size and CRC-32 checked), and a root manifest read from the unpacked bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mods/manifest_reader.h"
#include "mods/mod_records.h"
#include "mods/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace Quillon;
  const std::span<const uint8_t> archive(data, size);
  std::vector<ZipEntry> entries;
  std::string error;
  if (!zip_read_directory(archive, &entries, &error)) return 0;
  std::vector<uint8_t> bytes;
  for (const ZipEntry &e : entries) {
    if (e.is_directory || !zip_read_entry(archive, e, &bytes, &error)) continue;
    if (e.normalized == "manifest.toml" && bytes.size() <= kManifestSizeLimit) {
      Package package;
      read_manifest_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), &package,
                         &error);
    }
  }
  return 0;
}
