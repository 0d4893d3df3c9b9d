/*
 * Prepares the process for a netplay match and refuses it while a needed ROM is absent.
 * TndPrepareNetplay sets the environment defaults, switches the CPU to the interpreter and then
 * runs the check that TndNetplayReady repeats. The check asks the lookup stored by set_prequel_rom
 * afresh each time, so a ROM selected between the two calls is noticed.
 */
#include "game/glue/netplay_callbacks.h"

#include <cstdio>
#include <cstdlib>

#include "mods/mod_runtime_c.h"
#include "runtime/translated/translated_program.h"

namespace {

tnd::PrequelRomFn s_prequel_rom = nullptr;

// Passed with a count of 0, so this entry is never counted as a translated one; it is there
// because an array needs at least one element.
const CpuDispatchEntry kNoAotDispatch[1] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};
const RamGuard kNoAotGuards[1] = {{0xFFFFFFFFu, 0, 0}};

// True when the drav-kings characters are on and their prequel ROM is missing.
bool DravKingsMissing(char *error, size_t error_size) {
  if (!snes_mod_runtime_feature_enabled_c("tindral.drav-kings", "drav_kings")) return false;
  const char *rom = s_prequel_rom ? s_prequel_rom() : nullptr;
  if (rom && *rom) return false;
  if (error && error_size)
    std::snprintf(error, error_size, "%s",
                  "Drav Kings needs your own Vostrel ROM: select it on the Mods page (every player supplies their "
                  "own copy).");
  return true;
}

}  // namespace

namespace tnd {
void set_prequel_rom(PrequelRomFn fn) { s_prequel_rom = fn; }
}  // namespace tnd

extern "C" {

void TndForceDelaySync(void) {
  // The final 0 tells setenv to leave an existing value alone, so the player's own setting
  // survives repeated calls.
  setenv("SNES_NET_HOST_AUTHORITY", "1", 0);
  setenv("SNES_NET_MODE", "delay", 0);
}

void TndNetplayInterpreterOnly(void) {
  cpu_select_program(kNoAotDispatch, 0, kNoAotGuards, 1);
  std::fprintf(stderr, "netplay: AOT dispatch off (interpreter only, same path as Android)\n");
}

int32_t TndPrepareNetplay(int32_t, char *error, size_t error_size) {
  TndForceDelaySync();
  // Runs before the check, so the interpreter stays selected even when this returns 0.
  TndNetplayInterpreterOnly();
  return DravKingsMissing(error, error_size) ? 0 : 1;
}

int32_t TndNetplayReady(char *error, size_t error_size) { return DravKingsMissing(error, error_size) ? 0 : 1; }

}  // extern "C"
