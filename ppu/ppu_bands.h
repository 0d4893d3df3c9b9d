// Widescreen bands, margins and overlay lines: which band remaps a layer on a line, the
// mappings from a layer drawn alone (a scratch line) into the screen's line buffer, the
// span rewrites of the anchor band, BG3 HUD split and margin gap, and the overlay rows.
//
// Columns are screen columns (0-255 the picture); line buffers hold column x at entry
// x + 272. Every mapping store is a priority merge: the larger entry stays.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"
#include "ppu/ppu_window.h"

extern "C" {

// World-mirror slot (0 or 1) of a layer on a line, or -1.
int PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line);
// Elastic slot (0-5) of a layer on a line, or -1.
int PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int line);
// Splits spans at columns 0 and 256 and moves the margins' content outward by the
// layer's gap widths (shifts: 8 per-span layer-column offsets).
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* spans, int16_t* shifts);
// Writes surface row line - 1 of an overlay slot from its capture line.
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line);

}  // extern "C"

// A line range covers start <= line < end and is empty unless start < end.
inline bool ppu_inBand(const uint8_t band[2][4], int layer, int line) {
  const int s = band[0][layer], e = band[1][layer];
  return s < e && s <= line && line < e;
}

// True when overlay slot 0-4 has a surface with a row for the line and a capture
// rectangle whose rows hold line - 1.
bool ppu_overlaySlotActive(const Ppu* ppu, int slot, int line);

// The anchor band of a layer on a line rewrites a single unmasked span into five
// (left part pinned to the left edge, right part to the right edge). False when no
// anchor applies (spans unchanged).
bool ppu_applyAnchorBand(const Ppu* ppu, int layer, int line, PpuWindows* spans, int16_t* shifts);
// The BG3 HUD split: BG3's top lines keep their left and right parts at the widened
// line's edges. False when it does not apply.
bool ppu_applyHudSplit(const Ppu* ppu, int line, PpuWindows* spans, int16_t* shifts);

// Which band mapping a layer takes on a line.
enum PpuBandMapping : int {
  kPpuMapDirect = 0,  // no band: draw straight into the line buffer
  kPpuMapElastic,
  kPpuMapWorldMirror,
  kPpuMapStretch,
  kPpuMapRepeatBand,
  kPpuMapRepeatMask,
  kPpuMapMirror,
};
// The mapping for a layer on a line; *slot receives the elastic or world-mirror slot.
int ppu_bandMappingFor(const Ppu* ppu, int layer, int line, int* slot);
// Maps the scratch line (the layer drawn alone) into dst by the chosen mapping.
void ppu_bandMap(const Ppu* ppu, int mapping, int slot, int layer, const uint16_t* scratch, uint16_t* dst);
