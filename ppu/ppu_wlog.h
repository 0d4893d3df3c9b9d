// Picture-processor register write log: a diagnostic ring of the last
// 131,072 register writes, each stamped with frame, line and source.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t { kPpuWlogCapacity = 131072 };

// Write sources (g_ppu_wlog_src).
enum : uint8_t { kPpuWlogSrcCpu = 0, kPpuWlogSrcDma = 1, kPpuWlogSrcHdma = 2, kPpuWlogSrcReplay = 3 };

// One logged write (12 bytes).
struct PpuWriteLogEntry {
  uint32_t frame;
  int16_t line;      // draw line stamp; -1 for collected vertical-blank writes
  uint16_t reg;      // $2100-$2133 or $420C
  uint8_t value;
  uint8_t source;    // kPpuWlogSrc*
  uint8_t reserved[2];
};
static_assert(sizeof(PpuWriteLogEntry) == 12, "write log entry layout");

// Source tag of the writes being made now: DMA sets 1/2, the raster replay 3.
extern uint8_t g_ppu_wlog_src;

// Logs one write with the current stamp and source tag.
void ppu_wlog_note_reg(uint16_t reg, uint8_t value);
// Logs n writes, of registers base | pattern[(first + i) % 4], as n calls of
// ppu_wlog_note_reg do.
void ppu_wlog_note_run(uint16_t base, const uint8_t pattern[4], unsigned first, const uint8_t *values, size_t n);
// Called by ppu_runLine at the start of line L: stamps later writes L + 1 in
// the current frame.
void ppu_wlog_note_line(int line);
// Current frame number and the line stamp a write would get now.
void ppu_wlog_position(uint32_t *out_frame, int16_t *out_line);
// Copies frame F's writes (oldest first, at most capacity); evicted (optional)
// tells that some of them may have been overwritten.
int ppu_wlog_collect(uint32_t frame, PpuWriteLogEntry *out, int capacity, int *out_evicted);
// Name of a source tag ("cpu", "dma", "hdma", "replay"; "?" otherwise).
const char *ppu_wlog_source_name(uint8_t source);

}  // extern "C"

// Test support: empties the ring and restores the initial stamp.
void ppu_wlog_clear_for_test();
