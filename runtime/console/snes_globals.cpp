// The console globals, kept apart from the console's code so that a component
// reading g_snes links without the whole console.
#include "runtime/console/snes.h"

#include "ppu/ppu_console.h"

Snes *g_snes = nullptr;
Cpu *g_snes_cpu = nullptr;
Dma *g_dma = nullptr;
uint32_t snes_frame_counter = 0;
uint8_t g_quillon_last_hdmaen = 0;

namespace {

Ppu *ConsolePpu() { return g_snes ? g_snes->ppu : nullptr; }

void ConsoleBeam(uint16_t *h, uint16_t *line) {
  *h = g_snes ? g_snes->beam_h : 0;
  *line = g_snes ? g_snes->beam_v : 0;
}

// Before main, so the picture processor reads this console from the first write.
[[maybe_unused]] const bool kPpuAttached =
    (ppu_attach_console({ConsolePpu, ConsoleBeam, &snes_frame_counter, &g_quillon_last_hdmaen}), true);

}  // namespace
