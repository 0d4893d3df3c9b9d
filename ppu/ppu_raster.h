// Beam raster capture: records register writes with their beam line while
// the frame runs, and replays them line by line when the frame is drawn.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

extern "C" {

enum : int {
  kPpuRasterMaxEntries = 4096,
  kPpuRasterFieldHead = 76,
  kPpuRasterStateBound = 49320,
};

// True for the addresses the capture records ($2100-$2133 except the data
// and address ports of VRAM, CGRAM and OAM; and $420C).
bool ppu_rasterIsRecordable(uint16_t reg);
// Arms capture on the first call (later calls only clear replaying).
void ppu_rasterBegin(Ppu *ppu);
// Closes the field being recorded (beam passing line 224 to 225).
void ppu_rasterFieldBoundary(void);
// Records one write made during beam line `beam_line` (0-261).
void ppu_rasterRecord(uint16_t reg, uint16_t beam_line, uint8_t value);
// Records one write to `ppu` on the console's current beam line, when `ppu`
// is the console's own picture processor.
void ppu_rasterRecordWrite(const Ppu *ppu, uint16_t reg, uint8_t value);
// Records n writes to `ppu`, of registers base | pattern[(first + i) % 4],
// made on the console's current beam line: what n calls of
// ppu_rasterRecordWrite do.
void ppu_rasterRecordRun(const Ppu *ppu, uint16_t base, const uint8_t pattern[4], unsigned first,
                         const uint8_t *values, size_t n);
// Starts replay: registers set to the start of the field to draw.
void ppu_rasterRenderBegin(Ppu *ppu);
// Applies the writes made up to and including beam line `line`.
void ppu_rasterApplyLine(Ppu *ppu, int line);
// True once per $420C write reached by replay; stores its value.
bool ppu_rasterTakeHdmaen(uint8_t *out);
// Ends replay and brings the registers back to the live state.
void ppu_rasterRenderEnd(Ppu *ppu);
// Disarms capture and forgets both fields (console creation and reset).
void ppu_rasterReset(void);
// "RAS1" blob.
size_t ppu_raster_state_bound(void);
size_t ppu_raster_state_save(uint8_t *buffer, size_t capacity);
bool ppu_raster_state_load(const uint8_t *blob, size_t length);
// JSON summary of both fields; returns the text length.
size_t ppu_rasterDebugDump(char *buffer, size_t size);

}  // extern "C"
