// Widescreen and extension settings: the margins beside the console's 256 columns, the
// HUD and sprite rules, per-layer band settings (clamp, repeat, stretch, mirror, anchor,
// world mirror, elastic, gap, inset), window expansion, the mode-2 layer capture and the
// surfaces bound beside the frame (HD mode 7, five overlays, the line enhancer).
//
// Setters clamp or refuse as documented; a refused band is stored as off, so a failed
// call never leaves a half-valid band. Layers are 0-3 (BG1-BG4); a layer or slot out of
// range makes a band setter do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ppu/ppu.h"

extern "C" {

// ---- Margins ----
// ws_extra, ws_left and ws_right become min(extra & 0xFFFF, 272); per-layer band settings
// are cleared (HUD settings, hints, layer mask and captures stay).
void PpuSetExtraSpace(Ppu* ppu, uint32_t extra);
// ws_extra = min(extra & 0xFFFF, 272), both current margins 0, bands cleared.
void PpuSetExtraSpaceCentered(Ppu* ppu, uint32_t extra);
// Current margins clamped to 0..ws_extra; side value clamped to 0..16.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int side);
// QUILLON_WS_EXTRA: -1 when unset or empty, else min(decimal value, 272); read once.
int PpuWsExtraOverride(void);
// Test support: the next PpuWsExtraOverride reads the environment again.
void PpuWsExtraOverrideResetForTest(void);

// ---- HUD and sprites ----
void PpuSetWidescreenHudSplit(Ppu* ppu, int split, int x0, int x1);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamBand(Ppu* ppu, int band, int x0, int x1);
void PpuSetWsHudOamShift(Ppu* ppu, int count);
void PpuSetWsHudOamShiftRange(Ppu* ppu, int start, int count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int start, int count);
// 16-byte masks (bit n%8 of byte n/8 for sprite n); null disables and clears.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask);
void PpuSetWidescreenBg3Widen(Ppu* ppu, int line);
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask);

// ---- Layer modes and bands ----
void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask);
void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right);
// Off (all zeros) when x0 is 0, start >= end or x0 >= x1.
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int start, int end, int x0, int x1);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int x0, int x1);
// Valid when start < end and world x0 < world x1 (16-bit); else off.
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int start, int end, int world_x0, int world_x1);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int world_x0,
                                              int world_x1);
// Valid when start < end, 1-8 segments with 0 <= src x0 < src x1 <= 256, dst x0 < dst x1,
// and each destination starting at or after the previous one's end; else off.
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int start, int end, const PpuElasticSegment* segments,
                                      int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int start, int end,
                                          const PpuElasticSegment* segments, int count);
// Builds an elastic band that stretches source columns a..b into the left margin and
// c..d into the right one (current margins); false (band off) when a, b, c, d are not
// ordered inside the picture.
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int start, int end, int a, int b,
                                               int c, int d);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int which);

// ---- Mode-2 capture ----
// 0 captures BG1, 1 BG2 (stored as 1 and 2); anything else turns capture off.
int PpuSetMode2LayerCapture(Ppu* ppu, int which);
// The 224 x 256 capture rows while capture is on, else null.
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu);

// ---- Surfaces and callbacks ----
// Binds (null pixels: unbinds) the HD mode 7 surface: width 256-800 and even, pixels and
// pitch multiples of 4, height 1-240, scale 1-4, pitch >= 4 x width x scale and
// buffer_bytes >= pitch x height x scale. False when refused (binding unchanged).
bool PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, size_t buffer_bytes, uint64_t pitch, uint32_t width,
                           uint32_t height, uint32_t scale);
// Binds overlay slot 0-4: pitch 1,024-3,200 bytes and a multiple of 4, height 1-240 rows
// (no row at or past it is ever written). Null pixels clear the slot's surface and capture.
bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch, uint32_t height);
// Capture rectangle of a slot, clipped to columns -272..528 and rows 0..240; flags bit 0
// makes it exclusive. False when the clipped rectangle is empty or the slot is out of range.
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int flags);
// Sprite range of slot 4 (needs its rectangle): start below 128, count 1..128 - start.
bool PpuSetOverlayOamRange(Ppu* ppu, int start, int count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
// The user pointer is kept only with a non-null callback.
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* user);

}  // extern "C"
