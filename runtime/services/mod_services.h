// Mod-runtime services the frame loop, the register services, the cartridge and
// the picture processor call. The mod runtime installs its implementation with
// mod_services_install; until then each call does nothing and returns 0. No
// exception from an installed function crosses into the console.
#pragma once
#include <cstdint>

extern "C" {

// Runs every registered mod frame callback once (once per frame).
void snes_mod_runtime_frame_tick_c(void);
// Offers a CPU audio-port write ($2140-$217F) to the mod filters; 1 when one consumed it.
int snes_mod_runtime_filter_apu_write_c(unsigned address, unsigned value);
// Battery-RAM size a mod asked for on a cartridge without one; 0 when none.
int snes_mod_runtime_synthetic_sram_size_c(void);
// Notes a VRAM data-port byte write so the translation pass re-applies its patches.
void snes_text_xlate_on_vram_write_c(unsigned vram_word_address, unsigned unused);
// 1 when a mod needs those notes now, else 0: the picture processor then
// hands it each byte written to the port instead of moving a DMA as a block.
int snes_text_xlate_watches_vram_c(void);

struct ModRuntimeServices {
  void (*frame_tick)(void);
  int (*filter_apu_write)(unsigned address, unsigned value);
  int (*synthetic_sram_size)(void);
  void (*on_vram_write)(unsigned vram_word_address, unsigned unused);
  // Whether on_vram_write needs the notes now; absent, it always does.
  int (*watches_vram)(void);
};
// Installs the implementation (copied); null restores the do-nothing defaults.
void mod_services_install(const ModRuntimeServices *services);

}  // extern "C"
