// S-DD1 decompressor and memory controller: the entry points the cartridge
// calls. Every entry point accepts a null record and then does nothing,
// returns 0, or reports "unmapped" (kSdd1Unmapped) for the offset queries.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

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

// The DMA engine's side. A general DMA channel (0-7) reading from banks
// $C0-$FF is armed here when it starts; while the chip decompresses for it,
// the engine takes each byte from the chip instead of the A bus.
// Arms channel `channel` at the 24-bit source for `length` bytes (0: 65,536).
void sdd1_dma_init(Sdd1 *sdd1, int channel, uint32_t source, uint16_t length);
// True while the channel is decompressing with bytes left.
bool sdd1_dma_active(Sdd1 *sdd1, int channel);
// The channel's next decompressed byte.
uint8_t sdd1_dma_get_byte(Sdd1 *sdd1, int channel);
// Mirror of a main-CPU write to the DMA register window ($4300-$437F); the
// chip keeps the source ($43x2-$43x4) and length ($43x5/$43x6) of each channel.
void sdd1_dma_channel_write(Sdd1 *sdd1, uint16_t address, uint8_t value);

}  // extern "C"
