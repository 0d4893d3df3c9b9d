/*
 * Holds the console view, which starts with null callbacks and pointers to constant zeros.
 */
#include "ppu/ppu_console.h"

namespace {
const uint32_t kNoFrame = 0;
const uint8_t kNoHdmaen = 0;
}  // namespace

PpuConsoleView g_ppu_console = {nullptr, nullptr, &kNoFrame, &kNoHdmaen};

void ppu_attach_console(const PpuConsoleView &view) { g_ppu_console = view; }
