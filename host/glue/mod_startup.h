// The mod runtime's part in start-up: the host's ROM catalog (the
// descriptor's, plus the expected dump when the catalog lacks it), the
// runtime on "mods/preloaded", the commit of the player's selection for the
// chosen ROM and the plug-ins' activation once the console exists.
#pragma once
#include <cstdint>

#include "runtime/cart/rom_identity.h"

struct DesktopGameDescriptor;

extern "C" {

extern const SnesRomRevision *g_rom_catalog;
extern int32_t g_rom_catalog_count;
extern bool g_mods_ready;
extern char g_mod_state_path[1100];

// The catalog copy with one spare entry for the expected dump, handed to the mod runtime.
void HostPrepareRomCatalog(const DesktopGameDescriptor *game);
// Starts the mod runtime when the game names its catalog id; sets g_mods_ready.
void HostStartModRuntime(const DesktopGameDescriptor *game, bool config_given);
// Commits the selection for the ROM; false (after "mods: plan rejected: ...")
// when the runtime refuses it. True when the runtime is not ready.
bool HostCommitMods(const char *rom_path);
// Reset callbacks, then the activations of the enabled plug-ins.
void HostActivateMods(void);

}  // extern "C"
