// Window spans: the columns one layer covers on one line, reaching into the
// widescreen margins, cut by the two windows and marked where they hide it.
#pragma once
#include <cstdint>

struct Ppu;

extern "C" {

// Span record of one layer on one line (lives on the caller's stack).
struct PpuWindows {
  int16_t edges[8];  // ascending; span i covers edges[i] .. edges[i+1] - 1
  uint8_t count;     // spans in use, 1-5
  uint8_t masked;    // bit i: span i hidden (bits from count up are 0)
};

// Layers: 0-3 BG1-BG4, 4 objects, 5 colour window.
// Spans with the layer's windows applied; left/right are the extents asked.
PpuWindows *PpuWindows_CalcWithExtra(PpuWindows *win, const Ppu *ppu, int layer, int line,
                                     int left, int right);
// One unmasked span over the layer's extent.
PpuWindows *PpuWindows_Clear(PpuWindows *win, const Ppu *ppu, int layer, int line);

}  // extern "C"
