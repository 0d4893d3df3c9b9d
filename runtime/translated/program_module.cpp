/*
 * Keeps a fixed array of pointers to translated programs, finds them by id or index, checks a ROM
 * image against one of them, and points the dispatcher at the chosen one's tables. Only the
 * pointers are stored, so a module and its id must outlive their registration. Selecting a module
 * tests neither registration nor the ROM; a caller that wants those checks makes them first.
 */
#include "runtime/translated/program_module.h"

#include <cstdio>
#include <cstring>

#include "runtime/base/hashes.h"

namespace {
const SnesProgramModule *s_modules[kProgramModuleRegistrySize]{};
uint32_t s_module_count = 0;
const SnesProgramModule *s_active = nullptr;
}  // namespace

// The dispatcher keeps whatever tables were last selected, since only snes_program_module_select
// changes them.
void snes_program_module_reset() {
  s_module_count = 0;
  s_active = nullptr;
}

extern "C" {

int snes_program_module_register(const SnesProgramModule *module) {
  if (!module || !module->id || !module->id[0]) {
    std::fputs("[program-module] refusing a module with no id\n", stderr);
    return 0;
  }
  // The duplicate test comes first so a clash is reported even when the registry is full.
  if (snes_program_module_find(module->id)) {
    std::fprintf(stderr,
                 "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the "
                 "second is ignored\n",
                 module->id);
    return 0;
  }
  if (s_module_count >= kProgramModuleRegistrySize) {
    std::fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n",
                 unsigned(kProgramModuleRegistrySize), module->id);
    return 0;
  }
  s_modules[s_module_count++] = module;
  return 1;
}

const SnesProgramModule *snes_program_module_find(const char *id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_module_count; ++i) {
    if (std::strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  }
  return nullptr;
}

uint32_t snes_program_module_count(void) { return s_module_count; }

const SnesProgramModule *snes_program_module_at(uint32_t index) {
  return index < s_module_count ? s_modules[index] : nullptr;
}

bool snes_program_module_rom_matches(const SnesProgramModule *module, const uint8_t *image, size_t size) {
  if (!module || !image || size == 0) return false;
  // Comparing sizes first spares the hash on a plain mismatch; with rom_size 0 the digest alone
  // decides.
  if (module->rom_size != 0 && module->rom_size != size) return false;
  uint8_t digest[32];
  sha256_compute(image, size, digest);
  return std::memcmp(digest, module->rom_sha256, sizeof digest) == 0;
}

// A null module, or one whose entries are null, puts the dispatcher back on the link-time program.
void snes_program_module_select(const SnesProgramModule *module) {
  s_active = module;
  if (module) {
    cpu_select_program(module->entries, module->entry_count, module->guards, module->guard_count);
  } else {
    cpu_select_program(nullptr, 0, nullptr, 0);
  }
}

const SnesProgramModule *snes_program_module_active(void) { return s_active; }

}  // extern "C"
