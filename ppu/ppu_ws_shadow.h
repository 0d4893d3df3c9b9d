// Widescreen world-tile shadow: for BG1 and BG2 (shadow layers 0 and 1) a 4,096 x 512
// tile map of the level in world tile coordinates, filled from the game's tilemap writes
// and from each frame's visible tilemap, so the margins can show columns the game has not
// loaded yet or has already overwritten. The background renderers ask it for margin tiles.
//
// All state is process-wide, emulation thread only. A layer is active only in frames for
// which the game side called WsShadowSetWorld or WsShadowSetPeriodicFold before
// WsShadowFrame; inactive layers ignore VRAM writes and the renderer's queries.
#pragma once

#include <cstdint>

struct Ppu;

extern "C" {

enum : int {
  kWsShadowCols = 4096,
  kWsShadowRows = 512,
  kWsShadowStats = 12,  // counters per layer, see WsShadowGetMarginStats
};

// ---- Set-up (layer 0 or 1; others ignored) ----
// Allocates the maps on first use (all freed and the layer zeroed if any fails), marks
// the layer pending, notes the direction of travel and stores the world and scroll position.
void WsShadowSetWorld(int layer, uint32_t world_x, uint32_t world_y);
void WsShadowSetScroll(int layer, int32_t scroll_x, int32_t scroll_y);
// Periodic continuation of tilemap rows for the coming frame (also marks the layer pending).
void WsShadowSetPeriodicFold(int layer);
// Tile shown in margins nothing else fills; 65,536 and above: none.
void WsShadowSetBlankTile(int layer, uint32_t tile);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, uint32_t count);
void WsShadowSetRejectEastEcho(int layer, int on);
void WsShadowSetWestKeep(int layer, int count);           // 0-32 (0 means 12)
void WsShadowSetEastKeep(int layer, int count);           // 0-32
void WsShadowSetRespectGameWrites(int layer, int frames);  // 0-250
// Forgets what the maps hold (valid, guess and tag bits, decks, history); tiles and
// settings stay.
void WsShadowReset(void);

// ---- Game-side tile edits (cells outside the map ignored) ----
void WsShadowPrefillTile(int layer, int column, int row, uint16_t tile);
void WsShadowForceTile(int layer, int column, int row, uint16_t tile);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t tile);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t tile);
void WsShadowInvalidateTile(int layer, int column, int row);
// Edge extension happens inside WsShadowFrame; these do nothing.
void WsShadowExtendEdges(void);
void WsShadowExtendSolidEdges(void);
void WsShadowContinueSeam(void);

// ---- Queries ----
// 1 with the tile when the cell is known, else 0.
int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* tile);
// 2 for a prefilled (guessed) cell, 1 for a seen one, 0 when unknown.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* tile);
// Left/right shadow hits and misses, prefills, guess replacements, left/right fold hits,
// left/right blank-tile hits, left/right fallbacks to VRAM; zeros for a layer above 1.
void WsShadowGetMarginStats(int layer, uint64_t out[kWsShadowStats]);
bool WsShadowLayerActive(int layer);
int32_t WsShadowWorldX(int layer);
int32_t WsShadowWorldY(int layer);
int32_t WsShadowScrollX(int layer);
int32_t WsShadowScrollY(int layer);
// Scroll y in retain-history mode, world y otherwise.
int32_t WsShadowPresentWorldY(int layer);

// ---- Hooks ----
// A tilemap word written to VRAM word address `word_addr` (ppu_write and the word fast path).
void WsShadowOnVramWrite(uint16_t word_addr, uint16_t word);
// Whether WsShadowOnVramWrite would look at a write at all (a layer is on).
bool WsShadowFollowsVramWrites(void);
// The tile word to draw for the tile column starting at picture column x, layer row y,
// given the layer's horizontal scroll, the tilemap entry's VRAM word address and the
// entry found there. Tiles inside the picture come back unchanged.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t map_addr, uint16_t vram_tile);
// Once per frame, by the game side: takes the pending layers, captures the visible tilemap.
void WsShadowFrame(const Ppu* ppu);

// Test support: frees both layers' maps and zeroes every record and counter.
void WsShadowFreeForTest(void);

}  // extern "C"
