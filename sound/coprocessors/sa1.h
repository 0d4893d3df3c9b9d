// SA-1 coprocessor: the entry points the cartridge calls. Every entry point
// accepts a null record and then does nothing or returns 0 (null pointers).
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

struct Sa1;

Sa1 *sa1_create(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size);
void sa1_destroy(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
// The main CPU's last cartridge address (24 bits), handed over before each sync.
void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address);
void sa1_sync(Sa1 *sa1, uint64_t master_clock);
// Every main-CPU access to the cartridge.
uint8_t sa1_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
// Direct pointer for the cartridge's ROM-pointer service, or null.
uint8_t *sa1_cpu_memory_ptr(Sa1 *sa1, uint8_t bank, uint16_t address);
void sa1_saveload(Sa1 *sa1, StateStream *st);

}  // extern "C"
