// The memory every translated program shares (work RAM, the ROM and battery
// RAM pointers) and the release of the console SnesInit made. Kept apart from
// the interpreter-only program so that another program's SnesInit can link in
// its place.
#include "ppu/ppu.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

extern "C" {
uint8_t g_ram[0x20000];
uint8_t *g_rom = nullptr;
uint8_t *g_sram = nullptr;
uint32_t g_sram_size = 0;
}

void rtl_console_shutdown() {
  Snes *s = g_snes;
  g_snes = nullptr;
  g_snes_cpu = nullptr;
  g_ppu = nullptr;
  g_dma = nullptr;
  g_rom = g_sram = nullptr;
  g_sram_size = 0;
  snes_free(s);
}
