// A small line-by-line HDMA player for the generic frame driver's drawing: it
// reads a channel's table through host pointers and writes straight into the
// picture processor, one call per line. A channel whose pointer leaves work
// RAM and the ROM image stops instead of reading out of bounds.
#pragma once
#include <cstdint>

extern "C" {

struct DmaChannel;

struct SimpleHdma {
  const uint8_t *table;     // null: finished
  const uint8_t *indir_ptr; // indirect data
  int8_t rep_count;         // line counter (bit 7 repeat)
  uint8_t mode;             // mode | indirect << 6
  uint8_t ppu_addr;         // B-bus address
  uint8_t indir_bank;
};

// Starts a player from a channel record (and takes HDMA off the beam).
void SimpleHdma_Init(SimpleHdma *state, const DmaChannel *channel);
// Host pointer for a 24-bit table or data address.
const uint8_t *SimpleHdma_GetPtr(uint32_t address24);
// Runs one line.
void SimpleHdma_DoLine(SimpleHdma *state);

}  // extern "C"
