// SuperFX (GSU) coprocessor: the entry points the cartridge calls. Every entry
// point accepts a null record and then does nothing or returns 0.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct SuperFx;

SuperFx *superfx_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void superfx_destroy(SuperFx *gsu);
void superfx_reset(SuperFx *gsu);
void superfx_sync(SuperFx *gsu, uint64_t master_clock);
// Main-CPU access of $3000-$32FF.
uint8_t superfx_cpu_read_io(SuperFx *gsu, uint16_t address);
void superfx_cpu_write_io(SuperFx *gsu, uint16_t address, uint8_t value);
// Game-pak RAM and ROM at offsets the cartridge computes.
uint8_t superfx_cpu_read_ram(SuperFx *gsu, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx *gsu, uint32_t offset, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx *gsu, uint32_t offset);
void superfx_saveload(SuperFx *gsu, StateStream *st);

}  // extern "C"
