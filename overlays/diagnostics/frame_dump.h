// The frame dump (--framedump): for every frame in a configured range, files
// that let a frame be inspected outside the program: the presented picture as
// a 32-bit BMP, VRAM, CGRAM and a one-line JSON of the picture processor's
// main registers, and the work RAM with its CRC-32. Every file lands whole
// (written beside and renamed into place). Main thread only.
#pragma once
#include <cstdint>

struct Ppu;

constexpr uint32_t kFrameDumpMaxSide = 16384;
constexpr uint32_t kFrameDumpWramSize = 131072;

// Reads QUILLON_FRAMEDUMP_PIXELS ("1" turns on the picture and picture-processor
// files), _START and _END (the inclusive frame range, any base), creates the
// folder and installs the per-frame hook. Always true (start-up goes on).
bool FrameDump_Init(const char *folder);
// "<folder>/frame_NNNNNN.bmp" of a presented picture, when the pixel switch is
// on, the frame in range and the sizes sane.
void FrameDump_Present(uint32_t frame, const uint32_t *pixels, uint32_t pitch, uint32_t width, uint32_t height);
// "_vram.bin", "_cgram.bin" and "_ppu.json" of the frame, when also
// QUILLON_FRAMEDUMP_VIDEO is "1" (read on every call).
void FrameDump_Ppu(uint32_t frame, const Ppu *ppu);
// The per-frame hook: "frame_NNNNNN.json" (with the work RAM's CRC-32) and
// "_wram.bin" for a frame in range.
void framedump_callback(uint32_t frame, const uint8_t *wram);

// Back to the state before any FrameDump_Init (tests).
void FrameDump_ResetForTests();

extern "C" {
// Offers the frame dump to the desktop host's start-up (--framedump) and
// presentation (each composed frame), and the state trace (STATE_TRACE) to its
// frame loop.
void quillon_desktop_use_frame_dump(void);
}
