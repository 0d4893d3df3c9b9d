// Game variants: other program modules of the translated program, started
// from their own source ROM or a patched copy of the launched ROM, each with
// its own save folder and up to three save profiles. The registry holds up
// to 32: built-in ones the title registers and declared ones the mod runtime
// publishes from the packages' manifests. It checks whether a declared
// variant can run, prepares the chosen one for launch, remembers the last
// choice, and offers an in-game selector band (variant_selector.h).
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct RtlGameInfo;
struct SnesProgramModule;

extern "C" {

struct VariantBootPoke {
  uint32_t address;  // 24-bit bus address
  uint8_t value;
};

struct VariantRecord {
  // Declared part (filled by the publisher, copied whole).
  char id[64];
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  int32_t selector_order;
  uint32_t has_selector_wram;
  uint32_t selector_wram_address;  // a work-RAM offset, below 0x20000 to take effect
  uint8_t selector_wram_value;
  char package_id[64];
  char feature[64];
  char source_rom[64];  // resource id; empty: the launched ROM
  uint8_t source_sha256[32];
  uint32_t has_source_sha256;
  char patch_path[1024];  // empty: no patch
  uint8_t patch_sha256[32];
  uint32_t has_patch_sha256;
  VariantBootPoke boot_pokes[8];
  uint32_t boot_poke_count;
  uint32_t boot_entry;  // 0: none
  // Registry part.
  uint32_t builtin;
  uint32_t ready;
  char status[160];  // empty when ready, else the reason
  const SnesProgramModule *program_module;
};

// What the registry asks of the mod runtime (installed by the mod runtime's
// publisher; until then no feature is enabled and no resource is known).
struct VariantModQueries {
  int (*feature_enabled)(const char *package_id, const char *feature);
  // 1 with the path in the buffer, 0 when the resource has no file.
  int (*resource_path)(const char *package_id, const char *feature, const char *resource, char *buffer, int size);
};
void snes_variant_set_mod_queries(const VariantModQueries *queries);

VariantRecord *snes_variant_register_builtin(const char *id, const char *display_name, const char *module,
                                             const char *group, int32_t order, uint32_t has_selector_wram,
                                             uint32_t wram_address, uint8_t wram_value);
VariantRecord *snes_variant_register_declared(const VariantRecord *declared);
void snes_variant_clear_declared(void);
uint32_t snes_variant_count(void);
VariantRecord *snes_variant_at(uint32_t index);
VariantRecord *snes_variant_find(const char *id);
VariantRecord *snes_variant_active(void);
int snes_variant_active_profile(void);
void snes_variant_bind_game_info(const char *module, const RtlGameInfo *info);
const RtlGameInfo *snes_variant_game_info_for(const VariantRecord *record);
void snes_variant_refresh(const uint8_t *launched_rom, size_t length);
int snes_variant_save_root(const VariantRecord *record, int profile, const char *base, char *buffer, size_t size);
int snes_variant_load_last_selection(const char *base, char *id, size_t size, int *profile);
int snes_variant_store_last_selection(const char *base, const VariantRecord *record, int profile);
int snes_variant_prepare(const char *id, int profile, const uint8_t *launched_rom, size_t length, uint8_t **image,
                         size_t *image_length, int *owned, char *error, size_t error_size);

}  // extern "C"

// A save namespace becomes a folder name only when it passes the package id
// rule (1 to 96 of a-z, 0-9, '.', '-', '_', not starting or ending with '.').
bool variant_namespace_valid(const char *name);
// Empties the registry, the bindings, the active variant and the selector (tests).
void snes_variant_reset_for_tests();
