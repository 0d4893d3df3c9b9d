// The console globals, kept apart from the console's code so that a component
// reading g_snes links without the whole console.
#include "runtime/console/snes.h"

Snes *g_snes = nullptr;
Cpu *g_snes_cpu = nullptr;
Dma *g_dma = nullptr;
uint32_t snes_frame_counter = 0;
uint8_t g_quillon_last_hdmaen = 0;
