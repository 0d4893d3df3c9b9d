/*
 * Answers every query with an empty result and prints fixed sections marked disabled, so callers
 * need no special case for a recorder that keeps nothing.
 */
#include "overlays/diagnostics/ppudma_record.h"

void ppudma_set_frame_phase(void) {}
const void *ppudma_frame_at(int) { return nullptr; }
const PpuDmaEvent *ppudma_dma_at(int) { return nullptr; }
int ppudma_frame_count(void) { return 0; }
int ppudma_dma_count(void) { return 0; }

int ppudma_dma_collect(uint32_t, PpuDmaEvent *, int, int *evicted) {
  if (evicted) *evicted = 0;
  return 0;
}

void ppudma_dump_json(FILE *out) {
  if (!out) return;
  // Each section ends in a comma, so the caller must print another JSON member afterwards.
  std::fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", out);
  std::fputs("  \"wram_probes\": {\"disabled\":true},\n", out);
  std::fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", out);
}
