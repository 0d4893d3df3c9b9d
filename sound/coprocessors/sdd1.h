// S-DD1 decompressor and memory controller: the entry points the cartridge
// calls. Every entry point accepts a null record and then does nothing,
// returns 0, or reports "unmapped" (kSdd1Unmapped) for the offset queries.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

extern "C" {

struct Sdd1;

constexpr uint32_t kSdd1Unmapped = 0xFFFFFFFFu;

Sdd1 *sdd1_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void sdd1_destroy(Sdd1 *sdd1);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_sync(Sdd1 *sdd1, uint64_t master_clock);
// Registers $4800-$480F.
uint8_t sdd1_read(Sdd1 *sdd1, uint16_t address);
void sdd1_write(Sdd1 *sdd1, uint16_t address, uint8_t value);
// Main-CPU read at $8000-$FFFF of banks $C0-$FF; true when the chip served it.
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t address, uint8_t *out);
// The ROM byte through the bank mapping.
uint8_t sdd1_mmc_read(Sdd1 *sdd1, uint32_t address);
// ROM offsets for the pointer service, or kSdd1Unmapped.
uint32_t sdd1_mmc_offset(Sdd1 *sdd1, uint32_t address);
uint32_t sdd1_lorom_window_offset(Sdd1 *sdd1, uint8_t bank, uint16_t address);
void sdd1_saveload(Sdd1 *sdd1, StateStream *st);

}  // extern "C"
