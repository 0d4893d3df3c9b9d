// Register-file bus accessors: byte and word accesses by bank and address with
// the console's routing, their paced variants, access times and the battery-RAM
// rule. The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include <cstdint>

#include "runtime/cart/cart.h"
#include "runtime/interp/interp816_profile.h"
#include "runtime/services/game_services.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

// Every write through cpu_write8/cpu_write16 is offered here first (the write
// log and the address watch fill it); width is 1 or 2. Null: nobody watches.
using CpuBusWriteObserver = void (*)(uint8_t bank, uint16_t addr, uint16_t value, int width);
void cpu_bus_set_write_observer(CpuBusWriteObserver observer);
// The installed observer (null when nobody watches); read on every write.
extern CpuBusWriteObserver g_cpu_bus_write_observer;

// Master clocks of one byte access at a 24-bit address with the FastROM switch
// off or on: banks $40-$7F 8; banks $C0-$FF and $80-$BF at $8000 and above 6
// with the switch, else 8; the low halves of the other banks by offset: 8 below
// $2000, 6 to $3FFF, 12 to $41FF, 6 to $5FFF, 8 to $7FFF.
constexpr int cpu_region_speed_at(uint32_t addr24, bool fastrom) {
  const uint32_t bank = addr24 >> 16 & 0xFF, off = addr24 & 0xFFFF;
  if (bank & 0x40) return (bank & 0x80) && fastrom ? 6 : 8;
  if (off & 0x8000) return (bank & 0x80) && fastrom ? 6 : 8;
  if (off < 0x2000) return 8;
  if (off < 0x4000) return 6;
  if (off < 0x4200) return 12;
  if (off < 0x6000) return 6;
  return 8;
}
inline int cpu_region_speed_inline(uint32_t addr24) { return cpu_region_speed_at(addr24, g_memsel != 0); }

// The same by 4 KiB bus page (kBusPageShift), for the pages the bus page table
// maps: every such page has one speed throughout (only the I/O pages at
// $4000-$4FFF of the low banks do not, and those are never mapped).
struct CpuPageSpeeds {
  uint8_t by_memsel[2][4096];  // [FastROM on][addr24 >> 12]
};
constexpr CpuPageSpeeds cpu_page_speeds_build() {
  CpuPageSpeeds t{};
  for (int fast = 0; fast < 2; ++fast)
    for (uint32_t page = 0; page < 4096; ++page) t.by_memsel[fast][page] = uint8_t(cpu_region_speed_at(page << 12, fast));
  return t;
}
inline constexpr CpuPageSpeeds kCpuPageSpeeds = cpu_page_speeds_build();

// The work-RAM store of cpu_write8 once the address is known to be work RAM
// (WRAM offset `offset` of bank:addr) and no write observer is installed: the
// bus note, the store, the stage-window hook and the debug call point.
inline void cpu_wram_store8(CpuState *cpu, Cart *cart, uint32_t addr24, uint32_t offset, uint8_t value) {
  if (cart) cart->cpu_bus_note = addr24;
  const uint8_t old = cpu->ram[offset];
  cpu->ram[offset] = value;
  if (g_stage_window_store_hook && offset >= 0x1E72 && offset <= 0x1E79) {
    g_stage_window_store_hook(offset, g_interp816_cur_pc);
  }
  debug_on_wram_write_byte(offset, old, value);
}

// cpu_read8 of an audio port (bank:addr in a low bank, $2140-$217F) while a
// console exists, without the decoding: a wait on the sound CPU reads one
// every pass.
uint8_t cpu_read_audio_port(CpuState *cpu, uint8_t bank, uint16_t addr);

// Forgets the cached pace-log switches and the write observer (tests).
void cpu_bus_reset();

// The console view the dispatcher and the accessors share; inert (false, null)
// while no console with a cartridge exists.
bool cpu_bus_has_cart();
// The cartridge's ROM pointer for bank:addr, or null.
uint8_t *cpu_bus_cart_rom_ptr(uint8_t bank, uint16_t addr);
// The loaded ROM image and its size, or null.
const uint8_t *cpu_bus_rom_image(uint32_t *size);
