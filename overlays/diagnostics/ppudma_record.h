// The PPU/DMA record: the queries of a per-frame recorder of picture-processor
// snapshots, DMA transfers and interrupts. The recorder is switched off in this
// system (the runtime's hooks record nothing): every query returns nothing and
// the crash report's sections say "disabled".
#pragma once
#include <cstdint>
#include <cstdio>

// One DMA transfer as the state dump prints it (20 bytes).
struct PpuDmaEvent {
  uint32_t frame;
  int16_t line;
  uint8_t raster;  // non-zero: during the raster, else from the CPU
  uint8_t channel;
  uint8_t b_to_a;  // non-zero: B bus to A bus
  uint8_t source_bank;
  uint8_t b_register;
  uint8_t reserved;
  uint16_t source;
  uint16_t dest;
  uint32_t bytes;
};
static_assert(sizeof(PpuDmaEvent) == 20, "a DMA record is 20 bytes");

void ppudma_set_frame_phase(void);
const void *ppudma_frame_at(int index);
const PpuDmaEvent *ppudma_dma_at(int index);
int ppudma_frame_count(void);
int ppudma_dma_count(void);
// A frame's DMA records (none); the eviction flag, when given, becomes 0.
int ppudma_dma_collect(uint32_t frame, PpuDmaEvent *out, int max, int *evicted);
// The crash report's three sections.
void ppudma_dump_json(FILE *out);
