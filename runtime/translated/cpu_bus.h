// Register-file bus accessors: byte and word accesses by bank and address with
// the console's routing, their paced variants, access times and the battery-RAM
// rule. The C entry points are declared in runtime/translated/translated_program.h.
#pragma once
#include <cstdint>

#include "runtime/translated/translated_program.h"

// Every write through cpu_write8/cpu_write16 is offered here first (the write
// log and the address watch fill it); width is 1 or 2. Null: nobody watches.
using CpuBusWriteObserver = void (*)(uint8_t bank, uint16_t addr, uint16_t value, int width);
void cpu_bus_set_write_observer(CpuBusWriteObserver observer);

// Forgets the cached pace-log switches and the write observer (tests).
void cpu_bus_reset();

// The console view the dispatcher and the accessors share; inert (false, null)
// while no console with a cartridge exists.
bool cpu_bus_has_cart();
// The cartridge's ROM pointer for bank:addr, or null.
uint8_t *cpu_bus_cart_rom_ptr(uint8_t bank, uint16_t addr);
// The loaded ROM image and its size, or null.
const uint8_t *cpu_bus_rom_image(uint32_t *size);
