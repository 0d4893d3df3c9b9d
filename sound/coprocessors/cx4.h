// CX4 (HG51B) coprocessor: the entry points the cartridge calls. Every entry
// point accepts a null record and then does nothing or returns 0.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Cx4;

Cx4 *cx4_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
// Loads the data ROM; a null path searches the default places.
bool cx4_load_firmware(Cx4 *cx4, const char *rom_path);
void cx4_destroy(Cx4 *cx4);
void cx4_reset(Cx4 *cx4);
void cx4_sync(Cx4 *cx4, uint64_t master_clock);
// Main-CPU window $6000-$7FFF.
uint8_t cx4_read(Cx4 *cx4, uint16_t address);
void cx4_write(Cx4 *cx4, uint16_t address, uint8_t value);
// Non-zero while the chip owns the cartridge bus (vectors then come from it).
int cx4_owns_bus(Cx4 *cx4);
uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t address);
// A pointer into data RAM for an address of the main-CPU RAM window, else null
// (translated code's ROM pointers use it).
uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address);
void cx4_saveload(Cx4 *cx4, StateStream *st);

}  // extern "C"
