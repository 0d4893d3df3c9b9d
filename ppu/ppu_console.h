// What the picture processor reads of the console that drives it: the beam
// (the H/V counter latch of $2137, the line a captured register write belongs
// to), the frame number (the register write log, the widescreen shadow's write
// tags) and the last HDMAEN value (the raster capture's field start). The
// console fills the record when it is linked in (runtime/console/snes_globals.cpp,
// before main); with no console the beam reads 0, nothing is captured and the
// frame number and HDMAEN read 0.
#pragma once
#include <cstdint>

struct Ppu;

struct PpuConsoleView {
  // The console's own picture processor; null when there is no console.
  Ppu *(*ppu)(void);
  // The console's beam: the master clock within the line and the line.
  void (*beam)(uint16_t *h, uint16_t *line);
  // The console's frame counter and its last HDMAEN write (never null).
  const uint32_t *frame;
  const uint8_t *hdmaen;
};

extern PpuConsoleView g_ppu_console;

// The console's view in place of the one with no console.
void ppu_attach_console(const PpuConsoleView &view);

inline uint32_t ppu_console_frame(void) { return *g_ppu_console.frame; }
inline Ppu *ppu_console_ppu(void) { return g_ppu_console.ppu ? g_ppu_console.ppu() : nullptr; }
