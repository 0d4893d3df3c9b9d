/*
 * The declared variants replace whatever the registry held: the query callbacks are set, the old
 * declarations cleared, and each row with its package is flattened into a zeroed, fixed-size
 * record and registered. Text is cut to its field, and the source ROM and patch named by a row are
 * looked up in its package to supply digests and the patch path.
 */
#include "mods/variant_link.h"

#include <cstring>
#include <string>

#include "mods/mod_runtime_c.h"
#include "overlays/variant_registry.h"

namespace Quillon {

namespace {

// The size must be at least 1, since size - 1 would wrap at 0. With size 4, "abcdef" becomes "abc"
// and the terminator.
void Cut(char *dst, size_t size, const std::string &src) {
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// 64 hexadecimal digits into 32 bytes; false for anything else.
bool Digest(const std::string &hex, uint8_t out[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; i++) {
    int v = 0;
    for (size_t k = 0; k < 2; k++) {
      const char c = hex[2 * i + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      // The first digit of a pair is the high one: "a7" gives 10 * 16 + 7 = 167.
      v = v * 16 + d;
    }
    out[i] = uint8_t(v);
  }
  return true;
}

int FeatureEnabled(const char *package_id, const char *feature) {
  return snes_mod_runtime_feature_enabled_c(package_id, feature);
}

int ResourcePath(const char *package_id, const char *feature, const char *resource, char *buffer, int size) {
  // The size is tested before the cast below, which would turn a negative value into a huge buffer
  // length.
  if (!buffer || size <= 0) return 0;
  return snes_mod_runtime_resource_path_c(package_id, feature, resource, buffer, uint32_t(size));
}

}  // namespace

void publish_to_variant_registry(const std::vector<DeclaredVariant> &variants) {
  // Static storage keeps the pointer given to the registry valid after this function returns.
  static const VariantModQueries kQueries = {FeatureEnabled, ResourcePath};
  snes_variant_set_mod_queries(&kQueries);
  snes_variant_clear_declared();
  for (const DeclaredVariant &d : variants) {
    if (!d.package || !d.row) continue;
    const VariantRow &row = *d.row;
    VariantRecord r;
    // Zeroing first means a lookup that finds no match leaves its digest flag at 0 and its fields
    // empty.
    std::memset(&r, 0, sizeof r);
    Cut(r.id, sizeof r.id, row.id);
    Cut(r.display_name, sizeof r.display_name, row.display_name);
    Cut(r.module, sizeof r.module, row.module);
    Cut(r.save_namespace, sizeof r.save_namespace, row.save_namespace);
    Cut(r.selector_group, sizeof r.selector_group, row.selector_group);
    // The casts keep the low 32 bits, so 0x100000005 would become 5.
    r.selector_order = int32_t(uint32_t(uint64_t(row.selector_order)));
    r.has_selector_wram = row.has_selector_wram ? 1 : 0;
    r.selector_wram_address = row.selector_wram_address;
    r.selector_wram_value = row.selector_wram_value;
    Cut(r.package_id, sizeof r.package_id, d.package->id);
    Cut(r.feature, sizeof r.feature, row.feature);
    Cut(r.source_rom, sizeof r.source_rom, row.source_rom);
    if (!row.source_rom.empty())
      for (const Resource &res : d.package->resources)
        if (res.feature == row.feature && res.id == row.source_rom) {
          r.has_source_sha256 = Digest(res.sha256, r.source_sha256) ? 1 : 0;
          // Digest writes bytes as it goes and may stop halfway, so a refused digest is wiped
          // here.
          if (!r.has_source_sha256) std::memset(r.source_sha256, 0, sizeof r.source_sha256);
          break;
        }
    if (!row.patch.empty())
      for (const PatchRow &p : d.package->patches)
        if (p.feature == row.feature && p.id == row.patch) {
          Cut(r.patch_path, sizeof r.patch_path, (d.package->root / p.file).string());
          r.has_patch_sha256 = Digest(p.target_sha256, r.patch_sha256) ? 1 : 0;
          if (!r.has_patch_sha256) std::memset(r.patch_sha256, 0, sizeof r.patch_sha256);
          break;
        }
    // The record takes eight pokes at most: of eleven in a row, the first eight are copied in
    // order.
    r.boot_poke_count = uint32_t(row.boot_pokes.size() < 8 ? row.boot_pokes.size() : 8);
    for (uint32_t i = 0; i < r.boot_poke_count; i++) {
      r.boot_pokes[i].address = row.boot_pokes[i].address;
      r.boot_pokes[i].value = row.boot_pokes[i].value;
    }
    r.boot_entry = row.boot_entry;
    snes_variant_register_declared(&r);
  }
}

}  // namespace Quillon
