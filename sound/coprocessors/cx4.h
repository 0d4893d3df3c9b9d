// CX4 (HG51B) coprocessor: two instruction cache pages loaded from cartridge
// memory, 3 KiB of data RAM, a 1,024-entry data ROM computed from closed
// forms, DMA, a byte-wide bus port with wait states and an interrupt line.
// Every entry point accepts a null record and then does nothing or returns 0.
// Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/base/state_stream.h"

extern "C" {

constexpr uint32_t kCx4DataRamBytes = 3072;
constexpr uint32_t kCx4DataRomEntries = 1024;
constexpr uint32_t kCx4DataRomFileBytes = 3072;
constexpr uint32_t kCx4RunRingEntries = 4096;
constexpr uint32_t kCx4MasterHz = 21477272;
constexpr uint32_t kCx4ChipHz = 20000000;
constexpr uint32_t kCx4StateBytes = 1024 + 3072 + 112 + 84 + 32 + 1 + 8 + 4;

struct Cx4Registers {
  uint16_t pb;  // program block (15 bits)
  uint8_t pc;
  bool n, z, c, v, i;
  uint32_t a;  // 24 bits
  uint16_t p;  // page register (15 bits)
  uint64_t mul;  // 48 bits
  uint32_t mdr, romData, ramData, mar, dpr;
  uint32_t gpr[16];
};

struct Cx4Io {
  uint8_t lock, halt, irqDisable, romFlag;
  uint8_t vectors[32];
  uint8_t romWait, ramWait;
  uint8_t suspendEnable, suspendDuration;
  uint8_t cacheEnable, cachePage;
  uint8_t cacheLock[2];
  uint32_t cacheAddress[2];
  uint32_t cacheBase;
  uint16_t cachePb;
  uint8_t cachePc;
  uint8_t dmaEnable;
  uint32_t dmaSource, dmaTarget;
  uint16_t dmaLength;
  uint8_t busEnable, busReading, busWriting, busPending;
  uint32_t busAddress;
};

struct Cx4RunEntry {
  uint32_t sequence;
  uint16_t pb, pc;
  uint32_t cacheBase;
};

struct Cx4 {
  uint16_t programRam[2][256];
  uint32_t dataRom[kCx4DataRomEntries];
  uint8_t dataRomLoaded;
  uint8_t dataRam[kCx4DataRamBytes];
  // Slack behind data RAM: translated code reads words through the pointer
  // cx4_ram_ptr gives, and a word at the window's last byte reaches one past.
  uint8_t dataRamSlack[8];
  Cx4Registers r;
  Cx4Io io;
  uint32_t stack[8];
  uint8_t irqPending;
  uint8_t *rom;
  uint32_t romSize;
  uint8_t *ram;
  uint32_t ramSize;
  uint64_t lastSync;
  int64_t owed;
  uint32_t remainder;
  uint8_t inSync;
  Cx4RunEntry ring[kCx4RunRingEntries];
  uint32_t ringCount;
  uint64_t instructionsExecuted;
  uint32_t rdromHits;
  uint8_t rdromWarned;
  uint8_t rdromMap[kCx4DataRomEntries / 8];
  uint32_t rdromBlockHits[4];
  uint16_t rdromLowest, rdromHighest;
  uint8_t rdromRangeValid;
};

Cx4 *cx4_create(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void cx4_destroy(Cx4 *cx4);
// Power-on state; the clock is anchored at `master_clock` (the console's time
// now), so the next sync runs only the time after the reset.
void cx4_reset(Cx4 *cx4, uint64_t master_clock);
void cx4_sync(Cx4 *cx4, uint64_t master_clock);
// Main-CPU window $6000-$7FFF of the system banks.
uint8_t cx4_read(Cx4 *cx4, uint16_t address);
void cx4_write(Cx4 *cx4, uint16_t address, uint8_t value);
// Non-zero while a cache page load, a DMA or a bus access is in progress.
int cx4_owns_bus(Cx4 *cx4);
// What the main CPU reads at $FFC0-$FFFF of banks $00/$80 while the chip owns the bus.
uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t address);
// A pointer into data RAM for an address of the main-CPU RAM window, else null.
uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address);
// The chip's state block; a short stream is refused and leaves the chip as it
// was, and loaded indexes and counters are kept in range.
void cx4_saveload(Cx4 *cx4, StateStream *st);
// The master clock of the last sync (it travels with the execution state).
void cx4_saveload_clock(Cx4 *cx4, StateStream *st);

uint8_t cx4_irq_pending(const Cx4 *cx4);
void cx4_irq_acknowledge(Cx4 *cx4);
uint8_t cx4_firmware_loaded(const Cx4 *cx4);
uint8_t cx4_locked(const Cx4 *cx4);
uint64_t cx4_instructions_executed(const Cx4 *cx4);
uint32_t cx4_rdrom_hits(const Cx4 *cx4);
uint32_t cx4_rdrom_block_hits(const Cx4 *cx4, int block);
uint32_t cx4_rdrom_distinct(const Cx4 *cx4);
void cx4_rdrom_index_range(const Cx4 *cx4, uint16_t *lowest, uint16_t *highest);
uint32_t cx4_run_ring_count(const Cx4 *cx4);
uint32_t cx4_run_ring_copy(const Cx4 *cx4, Cx4RunEntry *out, uint32_t count);

// Data ROM: computed from its closed forms, optionally checked against a dump.
void cx4_synthesize_data_rom(Cx4 *cx4);
bool cx4_load_firmware(Cx4 *cx4, const char *rom_path);
bool cx4_verify_against_file(Cx4 *cx4, const char *path);

}  // extern "C"

// Internal to the chip's files.
void cx4_step(Cx4 *cx4, uint32_t cycles);
void cx4_halt(Cx4 *cx4);
bool cx4_cache(Cx4 *cx4);
void cx4_execute(Cx4 *cx4);
uint8_t cx4_bus_read(Cx4 *cx4, uint32_t address);
void cx4_bus_write(Cx4 *cx4, uint32_t address, uint8_t value);
uint32_t cx4_bus_wait(const Cx4 *cx4, uint32_t address);
