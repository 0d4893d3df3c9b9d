// S-DD1 decompressor and memory controller of type-8 boards: maps 1 MiB ROM
// blocks into banks $C0-$FF (and can fold the LoROM banks $20-$3F/$A0-$BF),
// and decompresses ROM data for the main CPU's DMA, or for plain CPU reads.
// A transfer's whole block is decoded when its first byte is asked for.
// Every entry point accepts a null record and then does nothing, returns 0,
// or reports "unmapped" (kSdd1Unmapped) for the offset queries.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

constexpr uint32_t kSdd1Unmapped = 0xFFFFFFFFu;
constexpr int kSdd1Channels = 8;

// One DMA channel's decompression.
struct Sdd1DmaChannel {
  uint8_t active;
  uint32_t start_source;    // 24 bits
  uint32_t current_source;  // after decoding: just past the compressed bytes consumed
  uint32_t remaining;       // bytes the transfer still takes (1..65,536 while active)
  uint8_t buffer_valid;
  uint8_t *buffer;  // the decoded block (owned)
  uint32_t buffer_size;
  uint32_t position;
  uint32_t resume_at;  // after a load: bytes of the block already taken (decoded again, then skipped)
};

// A CPU-read record, fed by the mirror of the channel's DMA registers.
struct Sdd1CpuRead {
  uint32_t source;  // 24 bits, from $43x2-$43x4
  uint16_t length;  // from $43x5/$43x6 (0: 65,536)
  uint8_t armed;
  uint8_t *buffer;  // owned
  uint32_t buffer_size;
  uint32_t position;
};

struct Sdd1 {
  uint8_t dma_enable;     // $4800
  uint8_t decomp_enable;  // $4801
  uint8_t mmc[4];         // $4804-$4807: bits 0-3 the 1 MiB block, bit 7 the fold bit
  uint8_t *rom;           // the cartridge's image (not owned)
  uint32_t rom_size;
  Sdd1DmaChannel channel[kSdd1Channels];
  Sdd1CpuRead cpu_read[kSdd1Channels];
};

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
// The channel's start source address (0 for a channel above 7).
uint32_t sdd1_dma_src_addr(Sdd1 *sdd1, int channel);

// Decoding outside a transfer. Output lengths are 16-bit, 0 meaning 65,536.
// Decodes `length` bytes from a memory buffer whose first byte is the header;
// input bytes past input_size read as 0.
void sdd1_decompress(uint8_t *output, const uint8_t *input, uint32_t input_size, uint16_t length);
// Decodes min(length, output_size, 65,535) bytes from ROM at a 24-bit address
// through the bank mapping; returns how many (0 for bad arguments or no ROM).
uint32_t sdd1_decompress_to_buf(Sdd1 *sdd1, uint32_t address, uint32_t length, uint8_t *output,
                                uint32_t output_size);
// As above, from a copy of the ROM bytes at the mapped offset (the address
// must map into the ROM); returns how many bytes were decoded.
uint32_t sdd1_test_decompress(Sdd1 *sdd1, uint32_t address, uint32_t length, uint8_t *output, uint32_t output_size);

}  // extern "C"
