// The game's netplay callbacks: the environment defaults of a delay-synced
// match, and the checks the host makes before and after the match's set-up.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// SNES_NET_HOST_AUTHORITY=1 and SNES_NET_MODE=delay, each only when unset.
void TndForceDelaySync(void);
// Before the mod selection is committed: the defaults, every guest
// instruction in the interpreter, and the drav-kings check. False with the
// reason in `error`.
int32_t TndPrepareNetplay(int32_t from_lobby, char *error, size_t error_size);
// After the plug-ins are activated: the drav-kings check again.
int32_t TndNetplayReady(char *error, size_t error_size);
// Selects a program with no translated entry.
void TndNetplayInterpreterOnly(void);

}  // extern "C"

namespace tnd {
// The drav-kings plug-in's prequel ROM lookup: the verified ROM's path, or
// null. Empty until that plug-in provides it (then no ROM is found).
using PrequelRomFn = const char *(*)();
void set_prequel_rom(PrequelRomFn fn);
}  // namespace tnd
