// The Portuguese presentation ("tindral.ptbr.menus"): the game's menus and
// texts in Brazilian Portuguese, made entirely while a frame is drawn. At
// line 1 its line observer recognises known screens from the picture
// processor's own state and writes translated tiles, maps and sprites; at
// line 224 it puts back every value it changed, so emulated state, snapshots
// and state digests are the same with and without it. It also lays out the
// boss-rush title entry and the co-op player-count menu in both languages,
// and it is the point through which other plug-ins' line observers run.
//
// What other plug-ins use:
//   PtbrEnabled()                 choose Portuguese or English texts
//   PtbrPauseLabel(i)             the pause menu's eight labels
//   PtbrDrawPpuFrameObserved(...) draw a frame with your line observer chained
//                                 after this one's work (called on every line)
//   PtbrBlankMap / PtbrDrawBodyText
//                                 BG1 map and body-text writes from inside a
//                                 chained observer; they share this plug-in's
//                                 undo log, so they are undone at line 224 too.
//                                 Both do nothing when the log lacks room.
// Emulation thread only, inside the drawing of a frame.
#pragma once
#include <cstdint>

struct Ppu;

// Called as observer(ppu, line, context) for lines 1 to 224.
using PtbrLineObserver = void (*)(Ppu *ppu, int line, void *context);

// Registers the reset callback, then the presentation plug-in and its draw
// hook with the glue.
void register_ptbr();
void enable_ptbr();
void reset_ptbr();

// True while the presentation is active.
bool PtbrEnabled();

// Pause-menu label 0 to 7 in the current language; "" for any other index.
const char *PtbrPauseLabel(int index);

// Draws one frame (without / with a chained observer). The observed form
// always runs the observer on every line 1 to 224.
void PtbrDrawPpuFrame();
void PtbrDrawPpuFrameObserved(PtbrLineObserver observer, void *context);

// Fills rows x columns of the BG1 tile map from (row, column) with value.
void PtbrBlankMap(Ppu *ppu, int row, int column, int rows, int columns, uint16_t value);
// One line of body text in the game's small font on BG1: two tile rows from
// (row, column), width tiles across, tiles first_tile onwards (2 x width of
// them), map entries attributes | tile.
void PtbrDrawBodyText(Ppu *ppu, int row, int column, int width, int first_tile, uint16_t attributes,
                      const char *text);

// The line observer itself (the draw path passes it to the frame driver).
void PtbrObserveLine(Ppu *ppu, int line, void *user);

// Entries in use in the undo log (0 between frames), and whether the last
// frame was drawn through the line observer (diagnostics, tests).
uint32_t PtbrUndoUsed();
bool PtbrLastFrameObserved();
